// Frames through plugMain as a host renders them: the output read back from
// the host's framebuffer, the GL state contract after every call, and the GL
// objects an instance leaves behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/EglContext.h"
#include "support/GlContract.h"
#include "support/PluginHost.h"

using namespace ffgl;
using testsupport::PluginLibrary;

namespace {

// Each call that is to be checked is bracketed: bindHost binds the host framebuffer and viewport
// and records the GL state, the plugin call runs, and checkContract compares the state then in
// force with that record. A test calls instantiate once and then frame as often as it needs, and
// TearDown releases whatever instance is still set. Binding or changing GL state between the
// record and the check would be reported as the plugin's doing.
class FrameHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.ok()) << lib.error();
        auto& context = testsupport::sharedContext();
        ASSERT_TRUE(context.ok()) << context.error();
        testsupport::setUnusualPixelStore();
    }
    // Runs after a failed assertion too, so an instance may not exist yet. The instance goes
    // first, while the host framebuffer still exists and is bound; the library is deinitialised
    // last, once no instance is left.
    void TearDown() override {
        if (instance != nullptr) {
            bindHost(hostViewport);
            EXPECT_EQ(lib.callU(FF_DEINSTANTIATE_GL, 0, instance), FF_SUCCESS);
            checkContract();
        }
        host.destroy();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        lib.callU(FF_DEINITIALISE);
    }

    void bindHost(const GLint viewport[4]) {
        glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        expected = testsupport::captureHostState();
    }
    // Compares with the latest bindHost only, so each call into the plugin needs its own bindHost
    // before it.
    void checkContract() { EXPECT_EQ(testsupport::describeViolations(expected), ""); }

    void instantiate(int fbWidth, int fbHeight) {
        ASSERT_TRUE(host.create(fbWidth, fbHeight));
        hostViewport[2] = fbWidth;
        hostViewport[3] = fbHeight;
        bindHost(hostViewport);
        FFGLViewportStruct vp{0, 0, static_cast<uint32_t>(fbWidth), static_cast<uint32_t>(fbHeight)};
        instance = lib.call(FF_INSTANTIATE_GL, testsupport::mixedP(&vp)).PointerValue;
        ASSERT_NE(instance, nullptr);
        // The result is a union read as a pointer, so a failure can arrive as the number FF_FAIL
        // instead of null; both are ruled out.
        ASSERT_NE(reinterpret_cast<uintptr_t>(instance), uintptr_t{FF_FAIL});
        checkContract();
    }

    // One host frame into the given viewport with the given input record.
    uint32_t frame(const GLint viewport[4], FFGLTextureStruct* input, uint32_t inputCount = 1) {
        bindHost(viewport);
        FFGLTextureStruct* inputs[] = {input};
        // With a null input the record's array pointer itself is null, not an array holding a null
        // entry, while the count stays what the caller passed.
        ProcessOpenGLStruct record{inputCount, input != nullptr ? inputs : nullptr, host.framebuffer};
        const uint32_t r = lib.callP(FF_PROCESS_OPENGL, &record, instance);
        checkContract();
        return r;
    }

    PluginLibrary lib;
    testsupport::HostFramebuffer host;
    testsupport::HostGlState expected;
    // The origin stays at 0, 0; the size is filled in when the framebuffer is created, and
    // TearDown binds this viewport for the final call.
    GLint hostViewport[4] = {0, 0, 0, 0};
    // Null means there is nothing to release; a test that deinstantiates by itself has to set it
    // back to null.
    void* instance = nullptr;
};

// Rows are tightly packed at four bytes a pixel, without a bounds check: for w = 61, channel 3 of
// pixel (2, 1) is byte (61 + 2) * 4 + 3 = 255.
uint8_t at(const std::vector<uint8_t>& p, int w, int x, int y, int c) {
    return p[(static_cast<size_t>(y) * w + x) * 4 + c];
}

TEST_F(FrameHost, PassThroughIsBitExact) {
    const int w = 61, h = 37;  // odd sizes catch half-texel errors
    // The framebuffer is 81 x 49, so the picture at offset (13, 9) ends at (74, 46) and still has
    // a margin on every side.
    instantiate(w + 20, h + 12);
    const auto picture = testsupport::testPicture(w, h, 7);
    struct Case {
        const char* what;
        int hardwareW, hardwareH;
        GLint viewport[4];
    };
    const Case cases[] = {
        {"hardware size equals the picture", w, h, {0, 0, w, h}},
        {"hardware size larger than the picture", 128, 64, {0, 0, w, h}},
        {"viewport at an offset", 128, 64, {13, 9, w, h}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const GLuint texture = testsupport::makeTexture(w, h, c.hardwareW, c.hardwareH, picture);
        host.clear(51 / 255.0f, 102 / 255.0f, 153 / 255.0f, 1.0f);  // exact in 8 bits
        FFGLTextureStruct input{static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                                static_cast<uint32_t>(c.hardwareW), static_cast<uint32_t>(c.hardwareH), texture};
        ASSERT_EQ(frame(c.viewport, &input), FF_SUCCESS);
        const auto out = host.read();
        int mismatches = 0;
        for (int y = 0; y < host.height; ++y)
            for (int x = 0; x < host.width; ++x) {
                // Framebuffer pixel to picture pixel: with the viewport at (13, 9), pixel (13, 9)
                // is picture pixel (0, 0), and (12, 9) gives px = -1, which is outside.
                const int px = x - c.viewport[0], py = y - c.viewport[1];
                const bool inside = px >= 0 && py >= 0 && px < w && py < h;
                for (int ch = 0; ch < 4; ++ch) {
                    // Outside the viewport the clear colour must survive: 51 * (ch + 1) gives 51,
                    // 102 and 153, and alpha is 255.
                    const uint8_t want = inside ? at(picture, w, px, py, ch)
                                                : static_cast<uint8_t>(ch == 3 ? 255 : 51 * (ch + 1));
                    mismatches += at(out, host.width, x, y, ch) != want ? 1 : 0;
                }
            }
        EXPECT_EQ(mismatches, 0);
        glDeleteTextures(1, &texture);
    }
}

TEST_F(FrameHost, OtherViewportSizeScalesBilinearly) {
    const int w = 16, h = 12, vw = 40, vh = 30;
    instantiate(vw, vh);
    const auto picture = testsupport::testPicture(w, h, 3);
    const GLuint texture = testsupport::makeTexture(w, h, w, h, picture);
    FFGLTextureStruct input{w, h, w, h, texture};
    const GLint viewport[4] = {0, 0, vw, vh};
    ASSERT_EQ(frame(viewport, &input), FF_SUCCESS);
    const auto out = host.read();
    int worst = 0;
    for (int y = 0; y < vh; ++y)
        for (int x = 0; x < vw; ++x) {
            // Pixel centre mapped to the texture, clamped to the edge like the sampler.
            const double u = (x + 0.5) / vw * w - 0.5, v = (y + 0.5) / vh * h - 0.5;
            // Rounding down matters at the left and bottom edges: x = 0 gives u = 0.5 / 40 * 16 -
            // 0.5 = -0.3, so x0 = -1 and fx = 0.7, and both texels clamp to 0. A plain cast would
            // give x0 = 0 and a negative weight.
            const int x0 = static_cast<int>(std::floor(u)), y0 = static_cast<int>(std::floor(v));
            const double fx = u - x0, fy = v - y0;
            auto texel = [&](int tx, int ty, int c) {
                return static_cast<double>(at(picture, w, std::clamp(tx, 0, w - 1), std::clamp(ty, 0, h - 1), c));
            };
            for (int c = 0; c < 4; ++c) {
                const double want = (1 - fy) * ((1 - fx) * texel(x0, y0, c) + fx * texel(x0 + 1, y0, c)) +
                                    fy * ((1 - fx) * texel(x0, y0 + 1, c) + fx * texel(x0 + 1, y0 + 1, c));
                // Keeps the largest deviation over all pixels and channels, rounded to whole 8-bit
                // steps.
                worst = std::max(worst, static_cast<int>(std::lround(std::abs(want - at(out, vw, x, y, c)))));
            }
        }
    // Filtering hardware rounds its weights; a whole-texel error would be far larger.
    EXPECT_LE(worst, 3);
    glDeleteTextures(1, &texture);
}

TEST_F(FrameHost, FrameWithoutUsableInputIsTransparentBlack) {
    instantiate(32, 24);
    const auto picture = testsupport::testPicture(32, 24, 5);
    const GLuint texture = testsupport::makeTexture(32, 24, 32, 24, picture);
    const GLint viewport[4] = {0, 0, 32, 24};
    struct Case {
        const char* what;
        FFGLTextureStruct record;
        // Separate from the record, so that a count of 0 can be tried with an otherwise valid
        // texture.
        uint32_t count;
        bool nullRecord;
    };
    const Case cases[] = {
        {"no input textures", {32, 24, 32, 24, texture}, 0, false},
        {"null input record", {32, 24, 32, 24, texture}, 1, true},
        {"texture name 0", {32, 24, 32, 24, 0}, 1, false},
        {"a name that is no texture", {32, 24, 32, 24, 60000}, 1, false},
        {"width 0", {0, 24, 32, 24, texture}, 1, false},
        {"height 0", {32, 0, 32, 24, texture}, 1, false},
    };
    // A copy, because frame takes a pointer to a non-const record.
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        // White beforehand, so a call that returned success without drawing would fail the check
        // for zeros, alpha included.
        host.clear(1.0f, 1.0f, 1.0f, 1.0f);
        ASSERT_EQ(frame(viewport, c.nullRecord ? nullptr : &c.record, c.count), FF_SUCCESS);
        const auto out = host.read();
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; }));
    }
    glDeleteTextures(1, &texture);
}

// The framebuffer and the input texture are made before the first count and outlive the second, so
// they cancel out. A single object left behind per instance would add up to 20 over the rounds.
TEST_F(FrameHost, InstancesLeaveNoGlObjectsBehind) {
    ASSERT_TRUE(host.create(32, 24));
    hostViewport[2] = 32;
    hostViewport[3] = 24;
    const auto picture = testsupport::testPicture(32, 24, 9);
    const GLuint texture = testsupport::makeTexture(32, 24, 32, 24, picture);
    glFinish();
    const testsupport::LiveGlNames before = testsupport::countLiveGlNames();
    for (int round = 0; round < 20; ++round) {
        bindHost(hostViewport);
        FFGLViewportStruct vp{0, 0, 32, 24};
        instance = lib.call(FF_INSTANTIATE_GL, testsupport::mixedP(&vp)).PointerValue;
        ASSERT_NE(instance, nullptr);
        ASSERT_NE(reinterpret_cast<uintptr_t>(instance), uintptr_t{FF_FAIL});
        // Every parameter switched on on the way, so that whatever a mode
        // makes on demand is made and must be released too.
        const float values[] = {20.0f, 60.0f, 1.0f, 0.5f, 1.0f, 1.0f};
        for (uint32_t i = 0; i < 6; ++i) {
            // The values rotate by one parameter per round: parameter 0 gets 20 in round 0 and 60
            // in round 1, so six rounds give every parameter each value. The float travels as its
            // bit pattern in the union's integer member.
            SetParameterStruct s{i, testsupport::mixedU(testsupport::bitsOf(values[(i + round) % 6]))};
            lib.callP(FF_SET_PARAMETER, &s, instance);
            FFGLTextureStruct input{32, 24, 32, 24, texture};
            ASSERT_EQ(frame(hostViewport, &input), FF_SUCCESS);
        }
        // Records the state afresh, so the check below covers the deinstantiation alone.
        bindHost(hostViewport);
        ASSERT_EQ(lib.callU(FF_DEINSTANTIATE_GL, 0, instance), FF_SUCCESS);
        // Keeps TearDown from deinstantiating the last round's instance a second time.
        instance = nullptr;
        checkContract();
    }
    glFinish();
    const testsupport::LiveGlNames after = testsupport::countLiveGlNames();
    EXPECT_EQ(after, before) << "before: " << before.describe() << "\nafter: " << after.describe();
    glDeleteTextures(1, &texture);
}

}  // namespace

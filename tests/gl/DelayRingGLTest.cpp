// The delay ring on a real GL context: what the captured frames hold, what is
// drawn, format and size changes, the memory limits as the ring sees them
// through the process-wide byte count, a frame that cannot be made, and the
// byte count of several instances through the frame driver.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "delay/DelayRing.h"
#include "glload/GlLoader.h"
#include "hud/Hud.h"
#include "plugin/Tarvido.h"
#include "support/EglContext.h"
#include "support/GlContract.h"
#include "support/PluginHost.h"

using namespace tarvido;

namespace {

constexpr double k60 = 1000.0 / 60.0;

// Reads a w x h RGBA8 render target.
std::vector<uint8_t> readTarget(const RenderTarget& t) {
    std::vector<uint8_t> out(static_cast<size_t>(t.texture.width) * t.texture.height * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, t.texture.width, t.texture.height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return out;
}

class DelayRingGL : public ::testing::Test {
protected:
    PassResources pass;
    ProgramSet programs;
    HudState hud;
    DelayRing ring;
    testsupport::HostFramebuffer host;
    uint64_t bytesBefore = 0;

    void SetUp() override {
        auto& context = testsupport::sharedContext();
        ASSERT_TRUE(context.ok()) << context.error();
        ASSERT_TRUE(loadGlEntryPoints());
        bytesBefore = ringBytesAllInstances.load();
        glGenVertexArrays(1, &pass.vertexArray);
        ASSERT_TRUE(pass.createSamplers());
        PixelUploadBracket bracket;
        bracket.open();
        bool made = createHudFont(hud) && createHudTextTextures(hud) &&
                    pass.fallbackTexture.create(1, 1, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 0, 4);
        if (made) fillHudTextWithSpaces(hud);
        bracket.close();
        ASSERT_TRUE(made);
        ASSERT_TRUE(programs.buildOutputPrograms());
    }
    void TearDown() override {
        ring.releaseRing();
        EXPECT_EQ(ringBytesAllInstances.load(), bytesBefore);
        programs.release();
        releaseHudTextures(hud);
        pass.fallbackTexture.release();
        pass.releaseSamplers();
        glDeleteVertexArrays(1, &pass.vertexArray);
        host.destroy();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // A panel over the lower-left 12 x 8 pixels: darkened background, no text.
    void showPanel() {
        HudLayout& l = hud.layout;
        l.visible = true;
        l.rect[0] = 0, l.rect[1] = 0, l.rect[2] = 12, l.rect[3] = 8;
        l.origin[0] = 0, l.origin[1] = 8;
        l.cell[0] = 4, l.cell[1] = 8;
        l.grid[0] = 3, l.grid[1] = 1;
    }

    // One host frame in delay mode at nowMs.
    void frame(const DelayInput& input, double nowMs, double delayMs, double interval = k60) {
        if (host.width != input.width || host.height != input.height) {
            host.destroy();
            ASSERT_TRUE(host.create(input.width, input.height));
        }
        glBindVertexArray(pass.vertexArray);
        ring.drawDelayed(pass, programs, hud, input, Viewport{0, 0, input.width, input.height}, host.framebuffer,
                         nowMs, delayMs, interval);
        resetPassState(pass);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
};

TEST_F(DelayRingGL, CapturesAreExactCopiesWithoutThePanelAndTheOutputHasIt) {
    const int w = 37, h = 21, hw = 64, hh = 32;  // hardware size larger than the picture
    showPanel();
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<GLuint> textures;
    for (int i = 0; i < 12; ++i) {
        pictures.push_back(testsupport::testPicture(w, h, 100 + i));
        textures.push_back(testsupport::makeTexture(w, h, hw, hh, pictures.back()));
    }
    const double start = 5000.0, delay = 100.0;  // 6 intervals
    for (int i = 0; i < 12; ++i) {
        const DelayInput input{textures[i], SourceExtent{float(w) / hw, float(h) / hh}, w, h, GL_RGBA8};
        frame(input, start + i * k60, delay);
        EXPECT_EQ(ringBytesAllInstances.load() - bytesBefore, ring.bytes());
    }
    // Every frame in the ring holds the picture of the host frame that
    // captured it, texel for texel: no panel, no marker colour from outside
    // the picture part of the texture.
    ASSERT_EQ(ring.book().ring.size(), 9u);
    for (const RingEntry& e : ring.book().ring) {
        const int i = static_cast<int>(std::lround((e.capturedAt - start) / k60));
        ASSERT_GE(i, 0);
        ASSERT_LT(i, 12);
        EXPECT_EQ(e.frame.texture.internalFormat, static_cast<GLenum>(GL_RGBA8));
        EXPECT_EQ(e.frame.texture.bytes, uint64_t(w) * h * 4);
        EXPECT_TRUE(readTarget(e.frame) == pictures[i]) << "frame captured at host frame " << i;
    }
    // The output is the picture of six frames ago with the panel composed:
    // darker inside the panel rectangle, identical outside it.
    const DelaySummary s = ring.summary();
    EXPECT_NEAR(s.shownMs, 6 * k60, 1e-6);
    EXPECT_FALSE(s.limited);
    EXPECT_FALSE(s.tooBig);
    EXPECT_EQ(s.ringFrames, 9);
    EXPECT_EQ(s.bytes, 9u * w * h * 4);
    const auto out = host.read();
    const auto& want = pictures[11 - 6];
    int outsideMismatch = 0, insideSame = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t p = (static_cast<size_t>(y) * w + x) * 4;
            const bool same = std::memcmp(&out[p], &want[p], 3) == 0;
            if (x < 12 && y < 8)
                insideSame += same ? 1 : 0;
            else
                outsideMismatch += std::memcmp(&out[p], &want[p], 4) != 0 ? 1 : 0;
        }
    EXPECT_EQ(outsideMismatch, 0);
    EXPECT_LT(insideSame, 8) << "the panel darkens its rectangle";
    for (GLuint t : textures) glDeleteTextures(1, &t);
}

TEST_F(DelayRingGL, FloatInputKeepsItsRangeAndAFormatOrSizeChangeStartsANewRing) {
    const int w = 8, h = 4;
    std::vector<float> texels(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = 2.5f + 0.25f * static_cast<float>(i % 5);
    GLuint floatTexture = 0;
    glGenTextures(1, &floatTexture);
    glBindTexture(GL_TEXTURE_2D, floatTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    const GLuint byteTexture = testsupport::makeTexture(w, h, w, h, testsupport::testPicture(w, h, 3));
    const GLuint biggerTexture = testsupport::makeTexture(w + 2, h, w + 2, h, testsupport::testPicture(w + 2, h, 4));

    double now = 1000.0;
    for (int i = 0; i < 5; ++i, now += k60) frame({byteTexture, {}, w, h, GL_RGBA8}, now, 50.0);
    const std::vector<GLuint> byteFrames = [&] {
        std::vector<GLuint> names;
        for (const RingEntry& e : ring.book().ring) names.push_back(e.frame.texture.name);
        return names;
    }();
    ASSERT_EQ(byteFrames.size(), 5u);

    // Same size, float format: the 8-bit frames go, half-float frames come.
    frame({floatTexture, {}, w, h, GL_RGBA16F}, now, 50.0);
    now += k60;
    ASSERT_EQ(ring.book().frames(), 1u);
    EXPECT_EQ(ring.summary().shownMs, 0.0);
    const RingEntry& first = ring.book().ring.front();
    EXPECT_EQ(first.frame.texture.internalFormat, static_cast<GLenum>(GL_RGBA16F));
    EXPECT_EQ(first.frame.texture.bytes, uint64_t(w) * h * 8);
    EXPECT_EQ(ringBytesAllInstances.load() - bytesBefore, uint64_t(w) * h * 8);
    std::vector<float> back(texels.size());
    glBindFramebuffer(GL_FRAMEBUFFER, first.frame.framebuffer);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, back.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_TRUE(back == texels) << "values above 1 survive in half floats";
    glFinish();
    for (GLuint name : byteFrames) EXPECT_EQ(glIsTexture(name), GL_FALSE) << "8-bit frame " << name << " released";

    // The float input of another driver name for the same format keeps it.
    frame({floatTexture, {}, w, h, GL_RGB32F}, now, 50.0);
    now += k60;
    EXPECT_EQ(ring.book().frames(), 2u);

    // Another size: a new ring again.
    frame({biggerTexture, {}, w + 2, h, GL_RGBA8}, now, 50.0);
    ASSERT_EQ(ring.book().frames(), 1u);
    EXPECT_EQ(ring.book().ring.front().frame.texture.width, w + 2);
    EXPECT_EQ(ringBytesAllInstances.load() - bytesBefore, uint64_t(w + 2) * h * 4);

    glDeleteTextures(1, &floatTexture);
    glDeleteTextures(1, &byteTexture);
    glDeleteTextures(1, &biggerTexture);
}

// The rings of other instances, stood in for by bytes added to the process-
// wide count, shrink this ring's capacity and finally switch it off.
TEST_F(DelayRingGL, OtherInstancesBytesLimitTheRing) {
    const int w = 16, h = 8;
    const uint64_t frameBytes = uint64_t(w) * h * 4;
    const GLuint texture = testsupport::makeTexture(w, h, w, h, testsupport::testPicture(w, h, 9));
    const DelayInput input{texture, {}, w, h, GL_RGBA8};
    double now = 0.0;

    uint64_t others = kRingProcessBytes - 5 * frameBytes;  // room for 5 frames
    ringBytesAllInstances.fetch_add(others);
    for (int i = 0; i < 20; ++i, now += k60) frame(input, now, 100.0);
    EXPECT_EQ(ring.book().ring.size(), 5u);
    EXPECT_TRUE(ring.summary().limited);
    EXPECT_NEAR(ring.summary().shownMs, 4 * k60, 1e-6);
    EXPECT_EQ(ringBytesAllInstances.load() - bytesBefore, others + 5 * frameBytes);

    // The others grow: two frames left is too few, the ring is freed and the
    // live picture drawn.
    ringBytesAllInstances.fetch_add(3 * frameBytes);
    others += 3 * frameBytes;
    host.clear(0, 0, 0, 0);
    frame(input, now, 100.0);
    now += k60;
    EXPECT_TRUE(ring.summary().tooBig);
    EXPECT_FALSE(ring.summary().limited);
    EXPECT_EQ(ring.book().frames(), 0u);
    EXPECT_EQ(ringBytesAllInstances.load() - bytesBefore, others);
    EXPECT_TRUE(host.read() == testsupport::testPicture(w, h, 9));

    // They shrink again: the ring runs, unlimited.
    ringBytesAllInstances.fetch_sub(others);
    for (int i = 0; i < 12; ++i, now += k60) frame(input, now, 100.0);
    EXPECT_FALSE(ring.summary().tooBig);
    EXPECT_FALSE(ring.summary().limited);
    EXPECT_EQ(ring.book().ring.size(), 9u);
    glDeleteTextures(1, &texture);
}

TEST_F(DelayRingGL, FrameThatCannotBeMadeReusesTheOldestOrDrawsLive) {
    const int w = 16, h = 8;
    std::vector<GLuint> textures;
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < 10; ++i) {
        pictures.push_back(testsupport::testPicture(w, h, 40 + i));
        textures.push_back(testsupport::makeTexture(w, h, w, h, pictures.back()));
    }
    ASSERT_TRUE(host.create(w, h));
    glBindVertexArray(pass.vertexArray);
    glBindVertexArray(0);
    glFinish();
    const auto namesBefore = testsupport::countLiveGlNames();
    bool fail = true;
    int attempts = 0;
    ring.frameMaker = [&](RenderTarget& t, int fw, int fh, const RingFormat& f, GLuint restore) {
        ++attempts;
        return !fail && makeRingFrame(t, fw, fh, f, restore);
    };

    // Nothing can be made and the ring is empty: the live picture, no capture.
    frame({textures[0], {}, w, h, GL_RGBA8}, 0.0, 100.0);
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(ring.book().frames(), 0u);
    EXPECT_FALSE(ring.summary().limited);
    EXPECT_EQ(ring.summary().shownMs, 0.0);
    EXPECT_TRUE(host.read() == pictures[0]);

    // Three frames made, then creation fails again: the oldest is reused, the
    // delay is limited to what the ring holds.
    fail = false;
    for (int i = 1; i <= 3; ++i) frame({textures[i], {}, w, h, GL_RGBA8}, i * k60, 100.0);
    fail = true;
    for (int i = 4; i < 10; ++i) frame({textures[i], {}, w, h, GL_RGBA8}, i * k60, 100.0);
    EXPECT_EQ(ring.book().ring.size(), 3u);
    EXPECT_TRUE(ring.summary().limited);
    EXPECT_NEAR(ring.summary().shownMs, 2 * k60, 1e-6);
    EXPECT_TRUE(host.read() == pictures[7]);
    EXPECT_EQ(ringBytesAllInstances.load() - bytesBefore, 3u * w * h * 4);

    ring.releaseRing();
    glFinish();
    EXPECT_EQ(testsupport::countLiveGlNames(), namesBefore) << "nothing leaks";
    for (GLuint t : textures) glDeleteTextures(1, &t);
}

// Several instances through their frame driver: the process-wide count is the
// sum of their frames' bytes at every step, and 0 once all are torn down.
TEST(DelayRingInstancesGL, ProcessWideBytesFollowEveryInstance) {
    auto& context = testsupport::sharedContext();
    ASSERT_TRUE(context.ok()) << context.error();
    ASSERT_TRUE(loadGlEntryPoints());
    const uint64_t before = ringBytesAllInstances.load();
    testsupport::HostFramebuffer host;
    ASSERT_TRUE(host.create(24, 16));
    glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
    glViewport(0, 0, 24, 16);
    const GLuint small = testsupport::makeTexture(24, 16, 24, 16, testsupport::testPicture(24, 16, 1));
    const GLuint large = testsupport::makeTexture(40, 30, 40, 30, testsupport::testPicture(40, 30, 2));

    double now = 10000.0;
    struct Instance {
        Tarvido t;
        float delayMs;
        GLuint texture;
        uint32_t w, h;
    };
    // Delays between whole render intervals: the frames needed do not hinge on
    // the last bit of the measured interval.
    Instance instances[3] = {{{}, 90.0f, small, 24, 16}, {{}, 240.0f, large, 40, 30}, {{}, 490.0f, small, 24, 16}};
    const ffgl::FFGLViewportStruct vp{0, 0, 24, 16};
    for (Instance& in : instances) {
        in.t.clock = [&now] { return now; };
        ASSERT_EQ(in.t.initGL(&vp), ffgl::FF_SUCCESS);
        in.t.setFloatParameter(kDelayMs, in.delayMs);
    }
    const testsupport::HostGlState hostState = testsupport::captureHostState();
    auto sumOfInstances = [&] {
        uint64_t sum = 0;
        for (const Instance& in : instances) sum += in.t.delayRing().bytes();
        return sum;
    };
    for (int i = 0; i < 200; ++i) {
        now += k60;
        for (int k = 0; k < 3; ++k) {
            Instance& in = instances[k];
            // Halfway the first instance leaves delay mode; its ring is freed
            // 3000 ms later. The third changes its delay, parking frames.
            if (i == 60 && k == 0) in.t.setFloatParameter(kDelayMs, 0.0f);
            if (i == 100 && k == 2) in.t.setFloatParameter(kDelayMs, 45.0f);
            ffgl::FFGLTextureStruct input{in.w, in.h, in.w, in.h, in.texture};
            ffgl::FFGLTextureStruct* inputs[] = {&input};
            ffgl::ProcessOpenGLStruct record{1, inputs, host.framebuffer};
            ASSERT_EQ(in.t.processOpenGL(&record), ffgl::FF_SUCCESS);
            ASSERT_EQ(ringBytesAllInstances.load() - before, sumOfInstances()) << "frame " << i << " instance " << k;
            EXPECT_GE(in.t.memoryBytes(), in.t.delayRing().bytes());
        }
        if (i == 59) {
            EXPECT_EQ(instances[0].t.delayRing().book().ring.size(), 9u);
            EXPECT_EQ(instances[1].t.delayRing().book().ring.size(), 18u);
            EXPECT_EQ(instances[2].t.delayRing().book().ring.size(), 33u);
            EXPECT_NEAR(instances[1].t.delayRing().summary().shownMs, 14 * k60, 1e-6);
        }
        if (i == 61) EXPECT_EQ(instances[0].t.delayRing().summary().shownMs, 0.0) << "not in delay mode";
    }
    EXPECT_EQ(testsupport::describeViolations(hostState), "");
    // 140 host frames (2333 ms) after leaving delay mode: the ring is still
    // kept for a quick return; the frees come after 3000 ms.
    EXPECT_EQ(instances[0].t.delayRing().book().frames(), 9u);
    EXPECT_EQ(instances[2].t.delayRing().book().ring.size(), 8u);
    EXPECT_EQ(instances[2].t.delayRing().book().spare.size(), 25u);
    const uint64_t firstMemory = instances[0].t.memoryBytes();
    for (int i = 0; i < 45; ++i) {
        now += k60;
        ffgl::FFGLTextureStruct input{24, 16, 24, 16, small};
        ffgl::FFGLTextureStruct* inputs[] = {&input};
        ffgl::ProcessOpenGLStruct record{1, inputs, host.framebuffer};
        ASSERT_EQ(instances[0].t.processOpenGL(&record), ffgl::FF_SUCCESS);
    }
    EXPECT_EQ(instances[0].t.delayRing().book().frames(), 0u);
    EXPECT_EQ(firstMemory - instances[0].t.memoryBytes(), 9u * 24 * 16 * 4);
    EXPECT_EQ(ringBytesAllInstances.load() - before, sumOfInstances());

    for (Instance& in : instances) {
        in.t.deInitGL();
        EXPECT_EQ(in.t.delayRing().book().frames(), 0u);
    }
    EXPECT_EQ(ringBytesAllInstances.load(), before);
    EXPECT_EQ(before, 0u) << "no other test left ring bytes behind";
    glDeleteTextures(1, &small);
    glDeleteTextures(1, &large);
    host.destroy();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace

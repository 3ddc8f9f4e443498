// Every pass that reads the host's input texture, on pictures that fill only
// part of their texture and on textures smaller than the picture the host
// reports: what lies past the picture, or past the texture, never reaches a
// result, and a texture of exactly the picture's size samples as it always did.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "analysis/FrameAnalysis.h"
#include "gl/GlTestHelpers.h"
#include "motion/Warp.h"
#include "plugin/Tarvido.h"
#include "shaders/ShaderSources.h"
#include "support/EglContext.h"

using namespace tarvido;

namespace {

struct Size {
    int w, h;
};

// Bytes of an RGBA8 render target (or float texels of a float one), rows bottom-up.
std::vector<uint8_t> readBytes(const RenderTarget& t, GLenum type) {
    const size_t texel = type == GL_FLOAT ? 16 : 4;
    std::vector<uint8_t> v(static_cast<size_t>(t.texture.width) * t.texture.height * texel);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t.framebuffer);
    glReadPixels(0, 0, t.texture.width, t.texture.height, GL_RGBA, type, v.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return v;
}

class SourceSamplingGL : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gltest::contextReady()) << testsupport::sharedContext().error();
        gltest::drainErrors();
        gltest::defaultPixelStore();
        ASSERT_TRUE(gltest::makePassResources(pass));
        for (Program p : {Program::Luma, Program::TileDiff, Program::State, Program::Warp, Program::OutputCopy,
                          Program::Copy, Program::FlashGrid}) {
            ASSERT_TRUE(linkProgram(programs[p], programDescription(p))) << programDescription(p).file;
        }
    }
    void TearDown() override {
        gltest::releasePassResources(pass);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        set.release();
        programs.release();
        for (GLuint t : textures) glDeleteTextures(1, &t);
        EXPECT_EQ(gltest::drainErrors(), std::vector<GLenum>{});
    }

    // `picture` (w x h) in the lower-left of a hw x hh texture whose other
    // texels are noise from `paddingSeed`.
    GLuint padded(const std::vector<uint8_t>& picture, int w, int h, int hw, int hh, uint32_t paddingSeed) {
        const GLuint t = testsupport::makeTexture(hw, hh, hw, hh, testsupport::testPicture(hw, hh, paddingSeed));
        testsupport::uploadTexture(t, w, h, picture);
        textures.push_back(t);
        return t;
    }

    // The state and motion the warp reads: a camera seen long enough for the
    // full prediction, a frame every 40 ms (the 40 ms prediction of warpOut
    // is one frame ahead), moving by (mx, my) analysis texels per frame.
    void prepareWarp(int inputW, int inputH, float mx, float my) {
        ASSERT_TRUE(set.ensure(inputW, inputH, 0.0, true));
        const float state[8] = {0.0f, 40.0f, 1.0f, 10.0f, 0.0f, 0.5f, 0.0f, 1.0f};
        upload(set.arrivalState[set.current], state);
        std::vector<float> motion(static_cast<size_t>(set.motionForward.texture.width) *
                                  set.motionForward.texture.height * 4);
        for (size_t i = 0; i < motion.size(); i += 4) {
            motion[i] = mx;
            motion[i + 1] = my;
            motion[i + 2] = 1.0f;
            motion[i + 3] = 1.0f;
        }
        upload(set.motionForward, motion.data());
    }
    static void upload(const RenderTarget& t, const float* rgba) {
        glBindTexture(GL_TEXTURE_2D, t.texture.name);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t.texture.width, t.texture.height, GL_RGBA, GL_FLOAT, rgba);
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    // The output passes into a host framebuffer of the viewport's size plus
    // its offset; the picture size is the one the host reported.
    std::vector<uint8_t> warpOut(GLuint input, SourceExtent extent, const Viewport& vp, Size picture) {
        return intoHost(vp, [&](GLuint fb) {
            warpPass(pass, programs[Program::Warp], hud, set, input, extent, vp, fb, picture.w, picture.h, 40.0f,
                     4.0f);
        });
    }
    std::vector<uint8_t> outputCopyOut(GLuint input, SourceExtent extent, const Viewport& vp, Size picture) {
        return intoHost(vp, [&](GLuint fb) {
            outputCopy(pass, programs[Program::OutputCopy], hud, input, extent, vp, fb, picture.w, picture.h);
        });
    }
    std::vector<uint8_t> intoHost(const Viewport& vp, const std::function<void(GLuint)>& draw) {
        testsupport::HostFramebuffer fb;
        EXPECT_TRUE(fb.create(vp.x + vp.width, vp.y + vp.height));
        fb.clear(0.2f, 0.4f, 0.6f, 1.0f);
        draw(fb.framebuffer);
        resetPassState(pass);
        glBindVertexArray(pass.vertexArray);
        std::vector<uint8_t> out = fb.read();
        fb.destroy();
        return out;
    }
    // The plain copy into a w x h RGBA8 target: texel for texel (the delay
    // ring's capture) or scaled.
    std::vector<uint8_t> copyOut(GLuint input, SourceExtent extent, Size target, bool exact) {
        RenderTarget t;
        EXPECT_TRUE(t.create(target.w, target.h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 0, 4, 0));
        ShaderProgram& p = programs[Program::Copy];
        bindTexture(pass, 0, input, pass.linearSampler);
        glUseProgram(p.program);
        glUniform1i(p.uniform("uSrc"), 0);
        glUniform2f(p.uniform("uSrcMax"), extent.sx, extent.sy);
        glUniform1i(p.uniform("uExact"), exact ? 1 : 0);
        glUniform2i(p.uniform("uOrigin"), 0, 0);
        drawPass(t.framebuffer, target.w, target.h, p.program);
        std::vector<uint8_t> out = readBytes(t, GL_UNSIGNED_BYTE);
        resetPassState(pass);
        glBindVertexArray(pass.vertexArray);
        t.release();
        return out;
    }
    // The flash test's 8 x 8 brightness grid of the input.
    std::vector<uint8_t> gridOut(GLuint input, SourceExtent extent) {
        RenderTarget t;
        EXPECT_TRUE(t.create(8, 8, GL_RGBA32F, GL_RGBA, GL_FLOAT, 0, 16, 0));
        ShaderProgram& p = programs[Program::FlashGrid];
        bindTexture(pass, 0, input, pass.linearSampler);
        glUseProgram(p.program);
        glUniform1i(p.uniform("uSrc"), 0);
        glUniform2f(p.uniform("uSrcMax"), extent.sx, extent.sy);
        drawPass(t.framebuffer, 8, 8, p.program);
        std::vector<uint8_t> out = readBytes(t, GL_FLOAT);
        resetPassState(pass);
        glBindVertexArray(pass.vertexArray);
        t.release();
        return out;
    }

    PassResources pass;
    ProgramSet programs;
    HudState hud;  // hidden panel
    AnalysisTargets set;
    std::vector<GLuint> textures;
};

// A repeated camera frame in a texture whose padding changes (hosts recycle
// textures and leave old pictures past the new one) is still a repeat.
TEST_F(SourceSamplingGL, PaddingAloneChangesNoTileOfTheDifference) {
    const struct {
        Size picture, texture;
    } cases[] = {
        {{37, 21}, {64, 32}},    // analysed at its own size
        {{61, 37}, {62, 38}},    // one texel of padding
        {{500, 290}, {512, 512}}, // reduced to 384 x 223
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.picture.w) + "x" + std::to_string(c.picture.h) + " in " +
                     std::to_string(c.texture.w) + "x" + std::to_string(c.texture.h));
        set.release();
        ASSERT_TRUE(set.ensure(c.picture.w, c.picture.h, 0.0, true));
        const auto picture = testsupport::testPicture(c.picture.w, c.picture.h, 3);
        const SourceExtent extent =
            sourceExtentOf(c.picture.w, c.picture.h, c.texture.w, c.texture.h);
        std::vector<uint8_t> lumas[2];
        for (int i = 0; i < 2; ++i) {
            const GLuint input = padded(picture, c.picture.w, c.picture.h, c.texture.w, c.texture.h, 40 + i);
            analyseFrame(pass, programs, set, input, extent, 16.0, i == 0, false);
            lumas[i] = readBytes(set.luma[set.current], GL_FLOAT);
            set.current = 1 - set.current;
        }
        EXPECT_TRUE(lumas[0] == lumas[1]) << "the luma image follows the padding";
        std::vector<float> diff(static_cast<size_t>(set.tileDiff.texture.width) * set.tileDiff.texture.height * 4);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, set.tileDiff.framebuffer);
        glReadPixels(0, 0, set.tileDiff.texture.width, set.tileDiff.texture.height, GL_RGBA, GL_FLOAT, diff.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        int moved = 0;
        for (size_t i = 0; i < diff.size(); i += 4) moved += diff[i] != 0.0f ? 1 : 0;
        EXPECT_EQ(moved, 0) << "tiles with a difference, of " << diff.size() / 4;
    }
}

// The output of every pass is the same whatever the padding holds: moved and
// scaled pictures stop half a texel inside the picture's edges.
TEST_F(SourceSamplingGL, PaddingAloneChangesNoOutputPixel) {
    const Size picture{61, 37}, texture{128, 64};
    const SourceExtent extent = sourceExtentOf(picture.w, picture.h, texture.w, texture.h);
    const auto pixels = testsupport::testPicture(picture.w, picture.h, 8);
    const GLuint a = padded(pixels, picture.w, picture.h, texture.w, texture.h, 50);
    const GLuint b = padded(pixels, picture.w, picture.h, texture.w, texture.h, 51);
    // Motion to the lower left pulls every pixel from up and right, out to the
    // picture's far edges.
    prepareWarp(picture.w, picture.h, -3.0f, -2.0f);
    const struct {
        const char* what;
        std::function<std::vector<uint8_t>(GLuint)> run;
    } passes[] = {
        {"warp, moved", [&](GLuint t) { return warpOut(t, extent, {0, 0, picture.w, picture.h}, picture); }},
        {"warp, enlarged", [&](GLuint t) { return warpOut(t, extent, {0, 0, 150, 100}, picture); }},
        {"output copy, enlarged", [&](GLuint t) { return outputCopyOut(t, extent, {3, 2, 150, 100}, picture); }},
        {"output copy, reduced", [&](GLuint t) { return outputCopyOut(t, extent, {0, 0, 40, 25}, picture); }},
        {"copy, enlarged", [&](GLuint t) { return copyOut(t, extent, {122, 74}, false); }},
        {"flash grid", [&](GLuint t) { return gridOut(t, extent); }},
    };
    for (const auto& p : passes) {
        const std::vector<uint8_t> first = p.run(a);
        const std::vector<uint8_t> second = p.run(b);
        size_t differ = 0;
        for (size_t i = 0; i < first.size(); ++i) differ += first[i] != second[i] ? 1 : 0;
        EXPECT_EQ(differ, 0u) << p.what << ": bytes that follow the padding, of " << first.size();
    }
}

// A host that reports a hardware size smaller than the picture gets the whole
// texture as the picture; the texel-for-texel paths then run past the texture
// on the right and top, and must repeat its edge rather than read outside it.
TEST_F(SourceSamplingGL, ExactCopiesOfATextureSmallerThanThePictureStayInsideIt) {
    const Size real{24, 16}, reported{40, 30};
    const auto pixels = testsupport::testPicture(real.w, real.h, 12);
    const GLuint input = testsupport::makeTexture(real.w, real.h, real.w, real.h, pixels);
    textures.push_back(input);
    const SourceExtent extent = sourceExtentOf(reported.w, reported.h, real.w, real.h);
    ASSERT_EQ(extent.sx, 1.0f);
    ASSERT_EQ(extent.sy, 1.0f);
    prepareWarp(reported.w, reported.h, 0.0f, 0.0f);
    // Pixel (x, y) of the picture: the texel at (x, y) clamped to the texture.
    auto check = [&](const char* what, const std::vector<uint8_t>& out, int outW, int ox, int oy) {
        int wrong = 0;
        for (int y = 0; y < reported.h; ++y)
            for (int x = 0; x < reported.w; ++x) {
                const uint8_t* got = &out[(static_cast<size_t>(y + oy) * outW + x + ox) * 4];
                const int tx = std::min(x, real.w - 1), ty = std::min(y, real.h - 1);
                const uint8_t* want = &pixels[(static_cast<size_t>(ty) * real.w + tx) * 4];
                if (std::memcmp(got, want, 4) != 0 && wrong++ < 3)
                    ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << int(got[0]) << ","
                                  << int(got[1]) << "," << int(got[2]) << "," << int(got[3]) << ", texel (" << tx
                                  << ", " << ty << ") is " << int(want[0]) << "," << int(want[1]) << ","
                                  << int(want[2]) << "," << int(want[3]);
            }
        EXPECT_EQ(wrong, 0) << what;
    };
    check("output copy", outputCopyOut(input, extent, {0, 0, reported.w, reported.h}, reported), reported.w, 0, 0);
    check("output copy at an offset", outputCopyOut(input, extent, {7, 5, reported.w, reported.h}, reported),
          reported.w + 7, 7, 5);
    check("warp", warpOut(input, extent, {0, 0, reported.w, reported.h}, reported), reported.w, 0, 0);
    check("capture", copyOut(input, extent, reported, true), reported.w, 0, 0);
}

// The limit on filtered taps is the texture's own edge where the picture
// fills the texture: the passes then sample exactly as they do without it.
// The reference programs are the same shader texts with the limit lifted.
TEST_F(SourceSamplingGL, TexturesOfThePictureSizeSampleAsWithoutTheLimit) {
    const char* kLimitOpening = "vec2 tapLimit(vec2 extent) {";
    const Program kPasses[] = {Program::Luma, Program::Warp, Program::OutputCopy, Program::Copy, Program::FlashGrid};
    ProgramSet unlimited;
    for (Program p : kPasses) {
        const ProgramDescription& d = programDescription(p);
        // The limit is in the body or in the shared piece it builds on.
        std::string body(shaderSource(d.file)), piece(shaderSource(d.piece));
        std::string& text = body.find(kLimitOpening) != std::string::npos ? body : piece;
        const size_t at = text.find(kLimitOpening);
        ASSERT_NE(at, std::string::npos) << d.file;
        text.insert(at + std::strlen(kLimitOpening), "\n    if (extent.x > -1.0) return vec2(1.0e30);");
        ASSERT_TRUE(unlimited[p].link(body, d.hudHeader, piece)) << d.file;
    }
    const struct {
        Size picture, texture;
        bool limitMatters;
    } cases[] = {{{61, 37}, {61, 37}, false}, {{16, 9}, {16, 9}, false}, {{61, 37}, {64, 40}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.picture.w) + "x" + std::to_string(c.picture.h) + " in " +
                     std::to_string(c.texture.w) + "x" + std::to_string(c.texture.h));
        const auto pixels = testsupport::testPicture(c.picture.w, c.picture.h, 21);
        const GLuint input = padded(pixels, c.picture.w, c.picture.h, c.texture.w, c.texture.h, 60);
        const SourceExtent extent = sourceExtentOf(c.picture.w, c.picture.h, c.texture.w, c.texture.h);
        set.release();
        ASSERT_TRUE(set.ensure(c.picture.w, c.picture.h, 0.0, true));
        const Viewport enlarged{0, 0, 2 * c.picture.w + 3, 2 * c.picture.h + 1};
        const struct {
            Program program;
            std::function<std::vector<uint8_t>()> run;
        } passes[] = {
            {Program::Luma,
             [&] {
                 analyseFrame(pass, programs, set, input, extent, 16.0, true, false);
                 return readBytes(set.luma[set.current], GL_FLOAT);
             }},
            {Program::Warp,
             [&] {
                 prepareWarp(c.picture.w, c.picture.h, -2.5f, 1.5f);  // after the luma pass's state
                 return warpOut(input, extent, {0, 0, c.picture.w, c.picture.h}, c.picture);
             }},
            {Program::OutputCopy, [&] { return outputCopyOut(input, extent, enlarged, c.picture); }},
            {Program::Copy, [&] { return copyOut(input, extent, {enlarged.width, enlarged.height}, false); }},
            {Program::FlashGrid, [&] { return gridOut(input, extent); }},
        };
        for (const auto& p : passes) {
            SCOPED_TRACE(programDescription(p.program).file);
            const std::vector<uint8_t> limited = p.run();
            std::swap(programs[p.program], unlimited[p.program]);
            const std::vector<uint8_t> free = p.run();
            std::swap(programs[p.program], unlimited[p.program]);
            if (c.limitMatters)
                EXPECT_FALSE(limited == free) << "the reference lifts the limit";
            else
                EXPECT_TRUE(limited == free);
        }
    }
    unlimited.release();
}

}  // namespace

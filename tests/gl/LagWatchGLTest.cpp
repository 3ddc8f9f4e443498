// Lag Watch's GPU side on a real context: the code every output program adds
// under the panel (nothing at all while it is off, and within its bounds
// while on), and the camera grid of blue minus luma with its read-back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gl/GlTestHelpers.h"
#include "gpu/AnalysisTargets.h"
#include "gpu/Programs.h"
#include "hud/Hud.h"
#include "lag/LagWatch.h"
#include "motion/FineMotion.h"
#include "motion/Warp.h"
#include "shaders/ShaderSources.h"
#include "support/EglContext.h"

using namespace tarvido;

namespace {

constexpr float kLumaWeights[3] = {0.2126f, 0.7152f, 0.0722f};

// An opaque RGBA float picture with smooth gradients, fine noise and values
// between code values, kept off black and white by `margin`.
std::vector<float> floatPicture(int w, int h, uint32_t seed, float margin) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.08f, 0.08f);
    std::vector<float> p(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* px = &p[(static_cast<size_t>(y) * w + x) * 4];
            const float base[3] = {0.5f + 0.4f * std::sin(x * 0.05f), 0.5f + 0.4f * std::cos(y * 0.07f),
                                   0.5f + 0.4f * std::sin((x + y) * 0.03f)};
            for (int c = 0; c < 3; ++c) px[c] = std::clamp(base[c] + noise(rng), margin, 1.0f - margin);
            px[3] = 1.0f;
        }
    return p;
}

GLuint floatTexture(int w, int h, const std::vector<float>& rgba) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

class LagWatchGL : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gltest::contextReady()) << testsupport::sharedContext().error();
        gltest::drainErrors();
        gltest::defaultPixelStore();
        ASSERT_TRUE(gltest::makePassResources(pass));
        PixelUploadBracket bracket;
        bracket.open();
        const bool made = createHudFont(hud) && createHudTextTextures(hud);
        if (made) fillHudTextWithSpaces(hud);
        bracket.close();
        ASSERT_TRUE(made);
        for (Program p : {Program::OutputCopy, Program::SolidColour, Program::Warp})
            ASSERT_TRUE(linkProgram(programs[p], programDescription(p))) << programDescription(p).file;
        ASSERT_TRUE(linkProgram(fineWarp, fineProgramFiles(FineProgram::Warp)));
    }
    void TearDown() override {
        watch.release();
        gltest::releasePassResources(pass);
        releaseHudTextures(hud);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        set.release();
        programs.release();
        fineWarp.release();
        for (GLuint t : textures) glDeleteTextures(1, &t);
        EXPECT_EQ(gltest::drainErrors(), std::vector<GLenum>{});
    }

    GLuint keep(GLuint t) {
        textures.push_back(t);
        return t;
    }

    void showPanel(int w, int h) {
        uploadHudText(hud, std::string(384, '\x7f'));  // blocks everywhere: ink, edges and background
        HudLayout& l = hud.layout;
        l.visible = true;
        l.rect[0] = 4, l.rect[1] = static_cast<float>(h / 2), l.rect[2] = static_cast<float>(w - 10),
        l.rect[3] = static_cast<float>(h - 3);
        l.origin[0] = 8, l.origin[1] = static_cast<float>(h - 5);
        l.cell[0] = 7, l.cell[1] = 13;
        l.grid[0] = 12, l.grid[1] = 3;
    }

    // The warps' inputs: motion of (mx, my) analysis texels per frame for the
    // standard warp, a forward displacement for the finer one, a camera seen
    // long enough for the full prediction.
    void prepareWarps(int w, int h, float mx, float my) {
        ASSERT_TRUE(set.ensure(w, h, 0.0, true));
        const float state[8] = {0.0f, 40.0f, 1.0f, 10.0f, 0.0f, 0.5f, 0.0f, 1.0f};
        upload(set.arrivalState[set.current], state);
        const RenderTarget& m = set.motionForward;
        std::vector<float> motion(static_cast<size_t>(m.texture.width) * m.texture.height * 4);
        for (size_t i = 0; i < motion.size(); i += 4) {
            motion[i] = mx * (1.0f + 0.3f * std::sin(static_cast<float>(i) * 0.01f));
            motion[i + 1] = my;
            motion[i + 2] = 1.0f;
            motion[i + 3] = 1.0f;
        }
        upload(m, motion.data());
        forward = keep(floatTexture(m.texture.width, m.texture.height, motion));
    }
    static void upload(const RenderTarget& t, const float* rgba) {
        glBindTexture(GL_TEXTURE_2D, t.texture.name);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t.texture.width, t.texture.height, GL_RGBA, GL_FLOAT, rgba);
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    // Draws into a fresh host framebuffer of the viewport's size and reads it.
    std::vector<uint8_t> intoHost(int w, int h, const std::function<void(GLuint)>& draw) {
        testsupport::HostFramebuffer fb;
        EXPECT_TRUE(fb.create(w, h));
        fb.clear(0.2f, 0.4f, 0.6f, 1.0f);
        glBindVertexArray(pass.vertexArray);
        draw(fb.framebuffer);
        resetPassState(pass);
        std::vector<uint8_t> out = fb.read();
        fb.destroy();
        return out;
    }

    struct OutputDraw {
        const char* what;
        Program slot;  // Program::Count: the finer warp
        std::function<void(ShaderProgram&, GLuint)> draw;
    };
    // Every output program, drawing `input` (w x h) with the program given.
    std::vector<OutputDraw> outputDraws(GLuint input, int w, int h) {
        const Viewport exact{0, 0, w, h}, scaled{0, 0, w + 17, h - 9};
        const float colour[4] = {0.3f, 0.55f, 0.8f, 1.0f};
        return {
            {"pass-through copy", Program::OutputCopy,
             [=, this](ShaderProgram& p, GLuint fb) {
                 outputCopy(pass, p, hud, input, SourceExtent{}, exact, fb, w, h);
             }},
            {"scaled copy", Program::OutputCopy,
             [=, this](ShaderProgram& p, GLuint fb) {
                 outputCopy(pass, p, hud, input, SourceExtent{}, scaled, fb, w, h);
             }},
            {"solid colour", Program::SolidColour,
             [=, this](ShaderProgram& p, GLuint fb) { solidColour(pass, p, hud, colour, exact, fb); }},
            {"predict warp", Program::Warp,
             [=, this](ShaderProgram& p, GLuint fb) {
                 warpPass(pass, p, hud, set, input, SourceExtent{}, exact, fb, w, h, 40.0f, 4.0f);
             }},
            {"finer predict warp", Program::Count,
             [=, this](ShaderProgram& p, GLuint fb) {
                 bindTexture(pass, 0, input, pass.linearSampler);
                 bindTexture(pass, 1, forward, pass.linearSampler);
                 bindTexture(pass, 2, set.arrivalState[set.current].texture.name, 0);
                 glUseProgram(p.program);
                 glUniform1i(p.uniform("uSrc"), 0);
                 glUniform1i(p.uniform("uForward"), 1);
                 glUniform1i(p.uniform("uState"), 2);
                 drawWarp(pass, p, hud, set, SourceExtent{}, exact, fb, w, h);
             }},
        };
    }
    ShaderProgram& programFor(Program slot) { return slot == Program::Count ? fineWarp : programs[slot]; }
    const ProgramFiles& filesFor(Program slot) {
        return slot == Program::Count ? fineProgramFiles(FineProgram::Warp) : programDescription(slot);
    }

    // The pass-through output of `input` with the code of value `code` (0: off).
    std::vector<uint8_t> passThrough(GLuint input, int w, int h, float code) {
        hud.watchCode = watchCodeDraw(code);
        auto out = intoHost(w, h, [&](GLuint fb) {
            outputCopy(pass, programs[Program::OutputCopy], hud, input, SourceExtent{}, Viewport{0, 0, w, h}, fb,
                       w, h);
        });
        hud.watchCode = WatchCodeDraw{};
        return out;
    }

    // The camera grid of `input` through the watch's own program, target and
    // read-back: one readCamera requests it, a later one (after the copy has
    // landed) hands it to the correlator.
    GridSample watchGrid(GLuint input, double now) {
        // A host framebuffer to hand over: the capture draws nothing into it,
        // but a draw needs one that is complete.
        testsupport::HostFramebuffer host;
        EXPECT_TRUE(host.create(8, 8));
        glBindVertexArray(pass.vertexArray);
        EXPECT_TRUE(watch.readCamera(pass, input, SourceExtent{}, now, host.framebuffer));
        const int32_t before = watch.gridsFed();
        glFinish();  // the test's own wait, so that the next frame finds the copy landed
        watch.readCamera(pass, input, SourceExtent{}, now + 1.0, host.framebuffer);
        resetPassState(pass);
        host.destroy();
        glBindVertexArray(pass.vertexArray);
        EXPECT_GT(watch.gridsFed(), before);
        return watch.newestGrid();
    }

    PassResources pass;
    ProgramSet programs;
    ShaderProgram fineWarp;
    HudState hud;
    AnalysisTargets set;
    GLuint forward = 0;
    LagWatch watch;
    std::vector<GLuint> textures;
};

// With the watch off every output program draws exactly what it drew before
// the code was added: the reference programs are the same shader texts with
// the code taken out of the panel header. The code at full scale, drawn by the
// same programs, does change the picture (the comparison is not blind).
TEST_F(LagWatchGL, OffLeavesEveryOutputProgramBitExact) {
    const int w = 96, h = 64;
    const std::string header(shaderSource("hud_header.glsl"));
    const std::string call = "composePanel(applyWatch(base))";
    std::string stripped = header;
    const size_t at = stripped.find(call);
    ASSERT_NE(at, std::string::npos);
    stripped.replace(at, call.size(), "composePanel(base)");

    auto pixels = testsupport::testPicture(w, h, 5);
    const GLuint input = keep(testsupport::makeTexture(w, h, w, h, pixels));
    prepareWarps(w, h, -2.5f, 1.5f);
    for (const bool panel : {false, true}) {
        hud.layout.visible = false;
        if (panel) showPanel(w, h);
        for (const OutputDraw& d : outputDraws(input, w, h)) {
            SCOPED_TRACE(std::string(d.what) + (panel ? ", panel shown" : ", panel hidden"));
            const ProgramFiles& files = filesFor(d.slot);
            ShaderProgram reference;
            ASSERT_TRUE(reference.link(shaderSource(files.file), false, stripped + std::string(shaderSource(files.piece))));
            hud.watchCode = WatchCodeDraw{};
            const auto off = intoHost(w + 17, h, [&](GLuint fb) { d.draw(programFor(d.slot), fb); });
            const auto before = intoHost(w + 17, h, [&](GLuint fb) { d.draw(reference, fb); });
            hud.watchCode = watchCodeDraw(1.0f);
            const auto on = intoHost(w + 17, h, [&](GLuint fb) { d.draw(programFor(d.slot), fb); });
            hud.watchCode = WatchCodeDraw{};
            reference.release();
            size_t differ = 0;
            for (size_t i = 0; i < off.size(); ++i) differ += off[i] != before[i] ? 1 : 0;
            EXPECT_EQ(differ, 0u) << "bytes that differ from the output before the code, of " << off.size();
            EXPECT_NE(on, off) << "the code at full scale changes nothing";
        }
    }
}

// The bounds on the pass-through output: the same input drawn with the code
// and without. No channel of any pixel moves by more than 2 code values, the
// mean luma (Rec. 709) of every 16 x 16 block, at every position, by at most
// 0.5; and the code is there (the mean blue moves by the code's value).
TEST_F(LagWatchGL, CodeStaysWithinItsBoundsOnThePassThroughOutput) {
    const int w = 160, h = 112;
    auto eightBit = testsupport::testPicture(w, h, 9);
    for (size_t i = 3; i < eightBit.size(); i += 4) eightBit[i] = 255;  // a camera's picture is opaque
    const struct {
        const char* what;
        GLuint input;
        float minBlueShare;  // of the code's blue the picture's mean must show (clipping takes some)
    } inputs[] = {
        {"8-bit test picture", keep(testsupport::makeTexture(w, h, w, h, eightBit)), 0.8f},
        {"float picture between code values", keep(floatTexture(w, h, floatPicture(w, h, 3, 0.0f))), 0.8f},
        {"float picture off black and white", keep(floatTexture(w, h, floatPicture(w, h, 4, 0.02f))), 0.97f},
    };
    const float codes[] = {1.0f, -1.0f, 0.37f, -0.71f};
    double worstChannel = 0.0, worstBlock = 0.0;
    for (const auto& in : inputs) {
        const auto off = passThrough(in.input, w, h, 0.0f);
        for (const float code : codes) {
            SCOPED_TRACE(std::string(in.what) + ", code " + std::to_string(code));
            const auto on = passThrough(in.input, w, h, code);
            int channel = 0;
            double blueSum = 0.0;
            std::vector<double> luma(static_cast<size_t>(w) * h);
            for (size_t p = 0; p < luma.size(); ++p) {
                double l = 0.0;
                for (int c = 0; c < 3; ++c) {
                    const int d = int(on[p * 4 + c]) - int(off[p * 4 + c]);
                    channel = std::max(channel, std::abs(d));
                    l += kLumaWeights[c] * d;
                }
                EXPECT_EQ(on[p * 4 + 3], off[p * 4 + 3]);
                blueSum += int(on[p * 4 + 2]) - int(off[p * 4 + 2]);
                luma[p] = l;
            }
            double block = 0.0;
            for (int y = 0; y + 16 <= h; ++y)
                for (int x = 0; x + 16 <= w; ++x) {
                    double s = 0.0;
                    for (int j = 0; j < 16; ++j)
                        for (int i = 0; i < 16; ++i) s += luma[static_cast<size_t>(y + j) * w + x + i];
                    block = std::max(block, std::fabs(s / 256.0));
                }
            const double blueMean = blueSum / (static_cast<double>(w) * h);
            std::printf("[ measured ] %s, code %+.2f: largest channel change %d code values, largest 16x16 "
                        "block luma change %.3f code values, mean blue change %+.3f (drawn %+.3f)\n",
                        in.what, code, channel, block, blueMean, kWatchMaxCodeValues * code);
            EXPECT_LE(channel, 2);
            EXPECT_LE(block, 0.5);
            EXPECT_GE(blueMean * code, in.minBlueShare * kWatchMaxCodeValues * code * code);
            worstChannel = std::max(worstChannel, static_cast<double>(channel));
            worstBlock = std::max(worstBlock, block);
        }
    }
    std::printf("[ measured ] over all inputs and codes: channel at most %.0f code values, 16x16 block luma at "
                "most %.3f code values\n", worstChannel, worstBlock);
}

// The camera grid: flat colours read their blue minus luma; a picture with a
// known offset along the code's direction in some cells reads that offset in
// those cells and nothing in the others; and the output with the code, filmed
// as it is drawn, reads back the code's value in every cell. All through the
// watch's own program, target and asynchronous read-back.
TEST_F(LagWatchGL, CameraGridReadsBlueMinusLumaPerCell) {
    ASSERT_TRUE(watch.create());
    watch.start(0.0, 1);
    const int w = 192, h = 96;  // 24 x 12 pixels per cell
    double now = 100.0;

    const struct {
        float r, g, b;
    } flats[] = {{0.5f, 0.5f, 0.5f}, {0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 0.0f}, {0.2f, 0.7f, 0.4f}};
    for (const auto& f : flats) {
        std::vector<float> p(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < p.size(); i += 4) p[i] = f.r, p[i + 1] = f.g, p[i + 2] = f.b, p[i + 3] = 1.0f;
        const GridSample g = watchGrid(keep(floatTexture(w, h, p)), now);
        EXPECT_EQ(g.time, now);
        const float want = f.b - (kLumaWeights[0] * f.r + kLumaWeights[1] * f.g + kLumaWeights[2] * f.b);
        for (int k = 0; k < kGridCells; ++k) EXPECT_NEAR(g.cell[k], want, 1e-5) << "cell " << k;
        now += 20.0;
    }

    // Offsets in code values along the code's direction, by cell (row x 8 + column).
    const struct {
        int cell;
        float codeValues;
    } marked[] = {{0, 2.0f}, {3 * 8 + 2, 1.0f}, {5 * 8 + 7, -2.0f}, {7 * 8 + 4, -0.5f}};
    const auto base = floatPicture(w, h, 11, 0.02f);
    auto coded = base;
    for (const auto& m : marked) {
        const int cx = m.cell % 8, cy = m.cell / 8;
        for (int y = cy * 12; y < (cy + 1) * 12; ++y)
            for (int x = cx * 24; x < (cx + 1) * 24; ++x)
                for (int c = 0; c < 3; ++c)
                    coded[(static_cast<size_t>(y) * w + x) * 4 + c] += m.codeValues / 255.0f * kWatchChromaDirection[c];
    }
    const GridSample plain = watchGrid(keep(floatTexture(w, h, base)), now);
    now += 20.0;
    const GridSample withCode = watchGrid(keep(floatTexture(w, h, coded)), now);
    now += 20.0;
    for (int k = 0; k < kGridCells; ++k) {
        float want = 0.0f;
        for (const auto& m : marked)
            if (m.cell == k) want = m.codeValues;
        EXPECT_NEAR((withCode.cell[k] - plain.cell[k]) * 255.0f, want, 1e-3) << "cell " << k;
    }

    // The loop's first half: the pass-through output with the code, as the
    // camera would take it off the wall (8 bits), read as the camera's grid.
    const GLuint picture = keep(floatTexture(w, h, base));
    for (const float code : {1.0f, -1.0f, 0.5f}) {
        SCOPED_TRACE("code " + std::to_string(code));
        const GLuint outputs[2] = {
            keep(testsupport::makeTexture(w, h, w, h, passThrough(picture, w, h, 0.0f))),
            keep(testsupport::makeTexture(w, h, w, h, passThrough(picture, w, h, code))),
        };
        const GridSample off = watchGrid(outputs[0], now);
        now += 20.0;
        const GridSample on = watchGrid(outputs[1], now);
        now += 20.0;
        double worst = 0.0;
        for (int k = 0; k < kGridCells; ++k) {
            const double read = (on.cell[k] - off.cell[k]) * 255.0;
            worst = std::max(worst, std::fabs(read - kWatchMaxCodeValues * code));
            EXPECT_NEAR(read, kWatchMaxCodeValues * code, 0.1) << "cell " << k;
        }
        std::printf("[ measured ] code %+.2f drawn as %+.2f code values of blue: every cell reads it within %.3f\n",
                    code, kWatchMaxCodeValues * code, worst);
    }
}

}  // namespace

namespace {

// The GPU records: a zero record is no object, create makes the program and
// eight read-back buffers (the grid is captured into them, no target of its
// own), release frees them all and can be repeated; while not watching,
// readCamera draws and requests nothing.
TEST_F(LagWatchGL, RecordsAreMadeAndFreedAndNothingRunsWhileNotWatching) {
    EXPECT_FALSE(watch.created());
    watch.release();  // on a zero record: nothing happens
    const auto texturesBefore = gltest::liveTextures();
    const auto framebuffersBefore = gltest::liveFramebuffers();
    ASSERT_TRUE(watch.create());
    EXPECT_TRUE(watch.created());
    EXPECT_EQ(watch.bytes(), 8u * 1024u);
    for (const ReadbackSlot& s : watch.readbacks().slots) EXPECT_NE(s.buffer, 0u);

    const GLuint input = keep(testsupport::makeTexture(16, 16, 16, 16, testsupport::testPicture(16, 16, 2)));
    testsupport::HostFramebuffer host;
    ASSERT_TRUE(host.create(8, 8));
    glBindVertexArray(pass.vertexArray);
    EXPECT_FALSE(watch.readCamera(pass, input, SourceExtent{}, 10.0, host.framebuffer));
    for (const ReadbackSlot& s : watch.readbacks().slots) EXPECT_FALSE(s.inFlight);

    watch.start(20.0, 5);
    EXPECT_TRUE(watch.readCamera(pass, input, SourceExtent{}, 20.0, host.framebuffer));
    EXPECT_EQ(watch.gridsFed(), 0) << "a grid delivered on the frame that drew it";
    EXPECT_TRUE(std::any_of(std::begin(watch.readbacks().slots), std::end(watch.readbacks().slots),
                            [](const ReadbackSlot& s) { return s.inFlight; }));
    watch.stop(30.0);
    for (const ReadbackSlot& s : watch.readbacks().slots) EXPECT_FALSE(s.inFlight) << "the stop drops copies in flight";
    resetPassState(pass);
    glBindVertexArray(pass.vertexArray);
    host.destroy();

    watch.release();
    watch.release();
    EXPECT_FALSE(watch.created());
    for (const ReadbackSlot& s : watch.readbacks().slots) EXPECT_EQ(s.buffer, 0u);
    // The test's input texture is the only new one.
    EXPECT_EQ(gltest::liveTextures().size(), texturesBefore.size() + 1);
    EXPECT_EQ(gltest::liveFramebuffers(), framebuffersBefore);
}

}  // namespace

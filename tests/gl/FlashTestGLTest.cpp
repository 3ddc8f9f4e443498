// The lag test's GPU side inside the frame driver: the grid pass of the
// input, its read-back into the grid history, the flash output, the label,
// and the grid target's lifetime, with a clock the test drives.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string_view>
#include <vector>

#include "glload/GlLoader.h"
#include "plugin/Tarvido.h"
#include "shaders/ShaderSources.h"
#include "support/EglContext.h"
#include "support/GlContract.h"
#include "support/PluginHost.h"

using namespace tarvido;

namespace {

constexpr double kFrame = 1000.0 / 60.0;

// An RGBA32F texture of hw x hh whose lower-left w x h texels come from
// `colour(x, y)`; the rest is `outside`.
template <class Colour>
GLuint floatTexture(int w, int h, int hw, int hh, Colour colour, const float outside[4]) {
    std::vector<float> texels(static_cast<size_t>(hw) * hh * 4);
    for (int y = 0; y < hh; ++y)
        for (int x = 0; x < hw; ++x) {
            float* t = &texels[(static_cast<size_t>(y) * hw + x) * 4];
            if (x < w && y < h) {
                const std::array<float, 4> c = colour(x, y);
                for (int i = 0; i < 4; ++i) t[i] = c[i];
            } else {
                for (int i = 0; i < 4; ++i) t[i] = outside[i];
            }
        }
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, hw, hh, 0, GL_RGBA, GL_FLOAT, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

std::string_view brokenFlashGrid(std::string_view file) {
    if (file == "flash_grid.frag") return "not GLSL";
    return shaderSource(file);
}

class FlashTestGL : public ::testing::Test {
protected:
    void SetUp() override {
        auto& context = testsupport::sharedContext();
        ASSERT_TRUE(context.ok()) << context.error();
        ASSERT_TRUE(loadGlEntryPoints());
        ASSERT_TRUE(host.create(24, 16));
        glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
        glViewport(0, 0, 24, 16);
        hostState = testsupport::captureHostState();
    }
    void TearDown() override {
        for (GLuint t : textures) glDeleteTextures(1, &t);
        host.destroy();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    void start(Tarvido& t) {
        t.clock = [this] { return now; };
        const ffgl::FFGLViewportStruct vp{0, 0, 24, 16};
        ASSERT_EQ(t.initGL(&vp), ffgl::FF_SUCCESS);
        hostState = testsupport::captureHostState();
    }
    GLuint keep(GLuint texture) {
        textures.push_back(texture);
        hostState = testsupport::captureHostState();
        return texture;
    }
    // One host frame at the current time, then the clock moves on.
    void frame(Tarvido& t, GLuint texture, uint32_t w, uint32_t h, uint32_t hw, uint32_t hh) {
        ffgl::FFGLTextureStruct input{w, h, hw, hh, texture};
        ffgl::FFGLTextureStruct* inputs[] = {&input};
        ffgl::ProcessOpenGLStruct record{1, inputs, host.framebuffer};
        EXPECT_EQ(t.processOpenGL(&record), ffgl::FF_SUCCESS);
        EXPECT_EQ(testsupport::describeViolations(hostState), "");
        now += kFrame;
    }
    std::array<uint8_t, 4> centre() {
        const std::vector<uint8_t> p = host.read();
        const size_t i = (static_cast<size_t>(8) * 24 + 12) * 4;
        return {p[i], p[i + 1], p[i + 2], p[i + 3]};
    }

    testsupport::HostFramebuffer host;
    testsupport::HostGlState hostState;
    std::vector<GLuint> textures;
    double now = 700000.0;
};

TEST_F(FlashTestGL, GridAveragesTheLumaOfEachCell) {
    const float junk[4] = {5.0f, 5.0f, 5.0f, 1.0f};
    struct Case {
        const char* name;
        std::array<float, 4> colour;
        float cell;
    };
    const Case cases[] = {
        {"uniform colour", {0.2f, 0.5f, 0.9f, 1.0f}, 0.299f * 0.2f + 0.587f * 0.5f + 0.114f * 0.9f},
        {"wide range clamped", {7.5f, 7.5f, 7.5f, 1.0f}, 4.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tarvido t;
        start(t);
        const GLuint input = keep(floatTexture(32, 24, 32, 24, [&](int, int) { return c.colour; }, junk));
        t.setFloatParameter(kLagTest, 1.0f);
        const double first = now;
        for (int i = 0; i < 4; ++i) frame(t, input, 32, 24, 32, 24);
        const auto& history = t.lagMeter().gridHistory();
        // Read-backs land a frame or more later; each carries its frame's time.
        ASSERT_GE(history.size(), 1u);
        EXPECT_EQ(history.front().time, first);
        for (size_t i = 1; i < history.size(); ++i) EXPECT_NEAR(history[i].time - history[i - 1].time, kFrame, 1e-6);
        for (const GridSample& g : history)
            for (int k = 0; k < kGridCells; ++k) EXPECT_NEAR(g.cell[k], c.cell, 1e-5) << k;
        t.deInitGL();
    }
}

TEST_F(FlashTestGL, GridCellsFollowThePictureInsideALargerTexture) {
    // 384 x 192 in a 400 x 200 texture: outside the picture everything is 5,
    // inside the lower half is 1 on the left and 0 on the right, the upper half
    // 0.5. The sampling points keep a texel away from every cell border here.
    const float junk[4] = {5.0f, 5.0f, 5.0f, 1.0f};
    const GLuint input = keep(floatTexture(
        384, 192, 400, 200,
        [](int x, int y) -> std::array<float, 4> {
            const float v = y < 96 ? (x < 192 ? 1.0f : 0.0f) : 0.5f;
            return {v, v, v, 1.0f};
        },
        junk));
    Tarvido t;
    start(t);
    t.setFloatParameter(kLagTest, 1.0f);
    for (int i = 0; i < 4; ++i) frame(t, input, 384, 192, 400, 200);
    const auto& history = t.lagMeter().gridHistory();
    ASSERT_GE(history.size(), 1u);
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col) {
            const float want = row < 4 ? (col < 4 ? 1.0f : 0.0f) : 0.5f;
            EXPECT_NEAR(history.back().cell[row * 8 + col], want, 1e-5) << row << "," << col;
        }
    t.deInitGL();
}

TEST_F(FlashTestGL, OutputFlashesAtTestLevelAndTheGridLivesWithTheTest) {
    const GLuint input = keep(testsupport::makeTexture(24, 16, 24, 16, testsupport::testPicture(24, 16, 5)));
    glFinish();
    const auto namesBefore = testsupport::countLiveGlNames();
    Tarvido t;
    start(t);
    frame(t, input, 24, 16, 24, 16);  // pass-through first
    const uint64_t idleBytes = t.memoryBytes();
    EXPECT_EQ(t.lagMeter().grid().framebuffer, 0u);

    t.setFloatParameter(kLagTest, 1.0f);
    t.setFloatParameter(kTestLevel, 0.5f);
    const double start = now;
    frame(t, input, 24, 16, 24, 16);
    EXPECT_NE(t.lagMeter().grid().framebuffer, 0u);
    EXPECT_EQ(t.memoryBytes(), idleBytes + 8 * 8 * 16);
    EXPECT_EQ(t.paramDisplayName(kLagTest), "Lag Test");  // updated before the start
    EXPECT_EQ(centre(), (std::array<uint8_t, 4>{0, 0, 0, 255}));
    frame(t, input, 24, 16, 24, 16);
    EXPECT_EQ(t.paramDisplayName(kLagTest), "Lag Test...");
    while (now < start + 600.0) {
        frame(t, input, 24, 16, 24, 16);
        EXPECT_EQ(centre(), (std::array<uint8_t, 4>{0, 0, 0, 255}));
    }
    frame(t, input, 24, 16, 24, 16);  // the first frame at or after start + 600
    EXPECT_NEAR(centre()[0], 128, 1);
    EXPECT_EQ(centre()[0], centre()[2]);
    EXPECT_EQ(centre()[3], 255);
    EXPECT_EQ(t.lagMeter().edgeCount(), 1);
    t.setFloatParameter(kTestLevel, 1.0f);  // read on every frame
    frame(t, input, 24, 16, 24, 16);
    EXPECT_EQ(centre(), (std::array<uint8_t, 4>{255, 255, 255, 255}));

    // Off: the test stops, the grid goes, the picture passes through again.
    t.setFloatParameter(kLagTest, 0.0f);
    frame(t, input, 24, 16, 24, 16);
    EXPECT_FALSE(t.lagMeter().active());
    EXPECT_EQ(t.lagMeter().grid().framebuffer, 0u);
    EXPECT_EQ(t.memoryBytes(), idleBytes);
    EXPECT_EQ(t.paramDisplayName(kLagTest), "Lag Test");
    t.deInitGL();
    glFinish();
    EXPECT_EQ(testsupport::countLiveGlNames(), namesBefore);  // nothing of the test is left over
}

// A driver that refuses the grid program or the grid target: the test still
// flashes but sees nothing, and the label and the panel say it is the GPU,
// not the camera's aim. The program is rejected through its source; the
// target's storage is refused by the driver itself, because a host left a
// pixel-unpack buffer bound that is too small to source the grid's texels.
TEST_F(FlashTestGL, AGridTheGpuRefusesSaysSoOnTheLabelAndThePanel) {
    struct Case {
        const char* what;
        bool brokenProgram;
        bool refusedTarget;
    };
    const Case cases[] = {{"grid program rejected", true, false}, {"grid target refused", false, true}};
    const GLuint input = keep(testsupport::makeTexture(24, 16, 24, 16, testsupport::testPicture(24, 16, 5)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tarvido t;
        start(t);
        if (c.brokenProgram) t.programs().lookup = &brokenFlashGrid;
        GLuint unpack = 0;
        if (c.refusedTarget) {
            glGenBuffers(1, &unpack);
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpack);
            glBufferData(GL_PIXEL_UNPACK_BUFFER, 16, nullptr, GL_STATIC_DRAW);
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        }
        // One host frame; the host's unpack buffer is bound around it.
        auto testFrame = [&] {
            if (unpack == 0) return frame(t, input, 24, 16, 24, 16);
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpack);
            ffgl::FFGLTextureStruct record{24, 16, 24, 16, input};
            ffgl::FFGLTextureStruct* inputs[] = {&record};
            ffgl::ProcessOpenGLStruct data{1, inputs, host.framebuffer};
            EXPECT_EQ(t.processOpenGL(&data), ffgl::FF_SUCCESS);
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
            // The refusals are the driver's; nothing else may go wrong.
            for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError())
                EXPECT_EQ(e, static_cast<GLenum>(GL_INVALID_OPERATION));
            EXPECT_EQ(testsupport::describeViolations(hostState), "");
            now += kFrame;
        };
        t.setFloatParameter(kLagTest, 1.0f);
        t.setFloatParameter(kShowInfo, 1.0f);
        testFrame();
        EXPECT_EQ(t.paramDisplayName(kLagTest), "Lag Test");  // labelled before the start
        bool flashed = false;
        for (int i = 0; i < 60 * 6; ++i) {
            testFrame();
            ASSERT_EQ(t.paramDisplayName(kLagTest), "Lag: GPU error") << "frame " << i;
            flashed = flashed || std::abs(centre()[0] - 179) <= 1;
        }
        EXPECT_TRUE(flashed);
        EXPECT_EQ(t.programs().flashGridBuilt, !c.brokenProgram);
        EXPECT_EQ(t.lagMeter().grid().framebuffer, 0u);
        EXPECT_TRUE(t.lagMeter().gridHistory().empty());
        EXPECT_GT(t.lagMeter().edgesAnalysed(), 3);
        EXPECT_TRUE(t.lagMeter().summary().noFlash);
        EXPECT_TRUE(t.lagMeter().summary().gpuError);
        const auto& lines = t.hud().lines;
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(lines[3], "LAG GPU refused the test (no measurement)");
        EXPECT_EQ(lines[5], "GPU REFUSED THE LAG TEST: UPDATE GPU DRIVER");
        EXPECT_EQ(t.hud().lineColors[5], static_cast<int>(HudColor::Error));

        // Off: the idle label. A target the driver makes after all, on a
        // later test, clears the error.
        t.setFloatParameter(kLagTest, 0.0f);
        testFrame();
        EXPECT_EQ(t.paramDisplayName(kLagTest), "Lag Test");
        if (unpack != 0) glDeleteBuffers(1, &unpack);
        unpack = 0;
        t.setFloatParameter(kLagTest, 1.0f);
        testFrame();
        testFrame();
        EXPECT_EQ(t.paramDisplayName(kLagTest), c.brokenProgram ? "Lag: GPU error" : "Lag Test...");
        EXPECT_EQ(t.lagMeter().summary().gpuError, c.brokenProgram);
        t.deInitGL();
    }
}

}  // namespace

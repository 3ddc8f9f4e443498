// The info panel through plugMain: what it says in each mode, when it is
// rebuilt, and where it sits. The panel is read back from the host
// framebuffer and its text recognised glyph by glyph: with characters of
// exactly the atlas cell size (20 x 40) every glyph reproduces its bitmap, and
// the red channel of every palette colour is 1, so over a uniform picture the
// red channel gives the glyph's coverage.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "hud/Hud.h"
#include "PanelReader.h"
#include "support/EglContext.h"
#include "support/HostSession.h"
#include "support/VirtualCamera.h"
#include "support/VirtualClock.h"


namespace {

enum : uint32_t { kPredictMs = 0, kDelayMs = 1, kLagTest = 2, kShowInfo = 4, kSmooth = 5 };

constexpr double kFrameMs = 1000.0 / 60.0;

using namespace panelreader;

// A dark picture, uniform in space, whose grey changes with every camera
// frame: the panel's background stays uniform in every cell, and the
// analysis still sees the camera deliver.
testsupport::CameraPicture flickerPicture() {
    return [](int64_t index, int w, int h) {
        const uint8_t grey = index % 2 == 0 ? 0 : 60;
        std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4, grey);
        for (size_t i = 3; i < p.size(); i += 4) p[i] = 255;
        return p;
    };
}

// The camera text of the input line: "--" until the arrival estimate has a
// rate, then that of the 30 fps camera.
bool cameraTextFits(const std::string& text) {
    if (text == "--") return true;
    char* end = nullptr;
    const double fps = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && fps > 28.0 && fps < 32.0;
}

class HudHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.ok()) << lib.error();
        ASSERT_TRUE(testsupport::sharedContext().ok()) << testsupport::sharedContext().error();
        ASSERT_TRUE(testsupport::VirtualClock::interposed());
        // The camera's texture needs the context.
        camera = std::make_unique<testsupport::VirtualCamera>(64, 36, 30.0, flickerPicture());
    }
    void TearDown() override {
        session.deinstantiate();
        camera.reset();
        EXPECT_TRUE(session.violations().empty()) << session.describeViolations();
        lib.callU(ffgl::FF_DEINITIALISE);
    }

    // One host frame at 60 Hz with the camera's current picture.
    void frame(const GLint* viewport = nullptr) {
        camera->update(clock.now());
        ffgl::FFGLTextureStruct record = camera->record();
        ASSERT_EQ(session.frame(&record, viewport), ffgl::FF_SUCCESS);
        clock.advance(kFrameMs);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    PanelText panel(int originX = kOriginX) {
        return readPanel(session.read(), session.framebuffer().width, originX, kOriginTop);
    }
    void set(uint32_t index, float value) { ASSERT_EQ(session.setParameter(index, value), ffgl::FF_SUCCESS); }

    testsupport::PluginLibrary lib;
    testsupport::HostSession session{lib};
    testsupport::VirtualClock clock;
    std::unique_ptr<testsupport::VirtualCamera> camera;
};

struct ModeCase {
    const char* name;
    float predictMs, delayMs, lagTest, smooth;
};

TEST_F(HudHost, PanelShowsTheModeLineInEveryMode) {
    ASSERT_TRUE(session.instantiate(kReadW, kReadH));
    set(kShowInfo, 1.0f);
    // The analysis programs' build, then 16 camera frames for the arrival
    // estimate to settle and give the camera rate.
    frames(48);
    const ModeCase cases[] = {
        {"pass-through, smooth off", 0.0f, 0.0f, 0.0f, 0.0f},
        {"pass-through, smooth on", 0.0f, 0.0f, 0.0f, 1.0f},
        {"delay", 0.0f, 100.0f, 0.0f, 1.0f},
        {"flash test", 50.0f, 100.0f, 1.0f, 1.0f},
        {"predict", 50.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        set(kPredictMs, c.predictMs);
        set(kDelayMs, c.delayMs);
        set(kLagTest, c.lagTest);
        set(kSmooth, c.smooth);
        // Long enough for the time-driven rebuild (266 ms), the thirteen
        // frames of the analysis programs' build and, where the motion runs,
        // the live gain's first figure (8 camera frames measured, on about
        // half the motion ticks).
        frames(40);
        const PanelText p = panel();
        ASSERT_GE(p.lines.size(), 5u) << joined(p);
        EXPECT_EQ(p.lines[0], "QEL TARVIDO 1.1.2");
        EXPECT_EQ(p.colors[0], 0);
        const std::string inputLine = "IN 64x36  RENDER 60.0  CAM ";
        ASSERT_EQ(p.lines[1].rfind(inputLine, 0), 0u) << p.lines[1];
        EXPECT_TRUE(cameraTextFits(p.lines[1].substr(inputLine.size()))) << p.lines[1];
        if (c.lagTest != 0.0f)
            EXPECT_TRUE(p.lines[3] == "LAG not measured (turn on Lag Test)" ||
                        p.lines[3].rfind("LAG measuring... edges ", 0) == 0)
                << p.lines[3];
        else
            EXPECT_EQ(p.lines[3], "LAG not measured (turn on Lag Test)");
        EXPECT_EQ(p.lines[4].rfind("GPU ", 0), 0u) << p.lines[4];
        EXPECT_NE(p.lines[4].find("  VRAM "), std::string::npos) << p.lines[4];
        if (c.lagTest != 0.0f) {
            EXPECT_EQ(p.lines[2], "MODE LAG TEST (flashing)");
            EXPECT_EQ(p.colors[2], 2);
        } else if (c.delayMs > 0.0f) {
            EXPECT_EQ(p.lines[2], "MODE DELAY +100 ms (6.0 frames)");
            EXPECT_EQ(p.colors[2], 1);
        } else if (c.predictMs > 0.0f) {
            // The analysis programs were built on the earlier cases' frames.
            // The live gain is measured by then; the flicker has no motion
            // to push, so the prediction is the held picture: +0.0 dB.
            EXPECT_EQ(p.lines[2], "MODE PREDICT -50 ms (1.5 cam) +0.0 dB");
        } else if (c.smooth != 0.0f) {
            // The 30 fps camera repeats every other host frame: smoothing engages.
            EXPECT_EQ(p.lines[2], "MODE SMOOTH (cam 30.0 -> 60 fps) +0.0 dB");
        } else {
            EXPECT_EQ(p.lines[2], "MODE PASS (no change)");
        }
    }
}

// The input line carries the camera rate the arrival estimate measures, and
// with "Smooth" off a camera repeating every other host frame draws the
// advice to turn it on.
TEST_F(HudHost, CameraRateFromTheArrivalEstimate) {
    ASSERT_TRUE(session.instantiate(kReadW, kReadH));
    set(kSmooth, 0.0f);
    set(kShowInfo, 1.0f);
    frames(120);
    PanelText p = panel();
    ASSERT_GE(p.lines.size(), 5u) << joined(p);
    ASSERT_EQ(p.lines.size(), 6u) << joined(p);
    EXPECT_EQ(p.lines[1], "IN 64x36  RENDER 60.0  CAM 30.0");
    EXPECT_EQ(p.lines[2], "MODE PASS (no change)");
    EXPECT_EQ(p.lines[5], "CAM SLOWER THAN RENDER: TURN ON SMOOTH");
    EXPECT_EQ(p.colors[5], 2);
}

// A host that draws each frame twice, the second time 2 ms later into a small
// preview: the panel's render rate is the host's frame rate, no host frame is
// counted as lost, and the camera rate is still that of the camera.
TEST_F(HudHost, HostDrawingEachFrameTwiceShowsItsOwnFrameRate) {
    ASSERT_TRUE(session.instantiate(kReadW, kReadH));
    set(kSmooth, 0.0f);
    set(kShowInfo, 1.0f);
    const GLint preview[4] = {0, 0, 250, 334};  // below the panel of the output
    for (int i = 0; i < 120; ++i) {
        camera->update(clock.now());
        ffgl::FFGLTextureStruct record = camera->record();
        ASSERT_EQ(session.frame(&record), ffgl::FF_SUCCESS);
        clock.advance(2.0);
        ASSERT_EQ(session.frame(&record, preview), ffgl::FF_SUCCESS);
        clock.advance(kFrameMs - 2.0);
    }
    const PanelText p = panel();
    ASSERT_GE(p.lines.size(), 3u) << joined(p);
    EXPECT_EQ(p.lines[1], "IN 64x36  RENDER 60.0  CAM 30.0");
    for (const std::string& line : p.lines) EXPECT_EQ(line.find("DROPS"), std::string::npos) << joined(p);
}

TEST_F(HudHost, ShowInfoShowsThePanelOnTheFrameItIsSwitchedOn) {
    ASSERT_TRUE(session.instantiate(kReadW, kReadH));
    set(kSmooth, 0.0f);
    frames(3);
    EXPECT_TRUE(panel().lines.empty()) << joined(panel());

    set(kShowInfo, 1.0f);
    frame();
    PanelText p = panel();
    ASSERT_GE(p.lines.size(), 3u) << joined(p);
    EXPECT_EQ(p.lines[0], "QEL TARVIDO 1.1.2");
    EXPECT_EQ(p.lines[2], "MODE PASS (no change)");

    // Off and on again well within the 250 ms between timed rebuilds.
    set(kShowInfo, 0.0f);
    frame();
    EXPECT_TRUE(panel().lines.empty()) << joined(panel());
    set(kShowInfo, 1.0f);
    frame();
    p = panel();
    ASSERT_GE(p.lines.size(), 3u) << joined(p);
    EXPECT_EQ(p.lines[0], "QEL TARVIDO 1.1.2");
}

// A host frame without a usable input draws nothing, panel included; the
// next frame with input shows the panel again, without waiting for the next
// timed rebuild.
TEST_F(HudHost, PanelIsBackOnTheFrameAfterAFrameWithoutInput) {
    struct Case {
        const char* what;
        bool record;  // an input record at all
        uint32_t name, width, height;
    };
    const Case cases[] = {
        {"no input record", false, 0, 0, 0},
        {"texture name 0", true, 0, 64, 36},
        {"width 0", true, 1, 0, 36},
        {"height 0", true, 1, 64, 0},
    };
    ASSERT_TRUE(session.instantiate(kReadW, kReadH));
    set(kSmooth, 0.0f);
    set(kShowInfo, 1.0f);
    frames(20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frame();  // the panel stays up over frames with input
        ASSERT_GE(panel().lines.size(), 5u) << joined(panel());
        ffgl::FFGLTextureStruct empty = camera->record();
        if (c.name == 0) empty.Handle = 0;
        if (c.width == 0) empty.Width = 0;
        if (c.height == 0) empty.Height = 0;
        ASSERT_EQ(session.frame(c.record ? &empty : nullptr), ffgl::FF_SUCCESS);
        clock.advance(kFrameMs);
        EXPECT_TRUE(panel().lines.empty()) << joined(panel());
        frame();
        const PanelText p = panel();
        ASSERT_GE(p.lines.size(), 5u) << "the panel blinked off: " << joined(p);
        EXPECT_EQ(p.lines[0], "QEL TARVIDO 1.1.2");
        EXPECT_EQ(p.lines[2], "MODE PASS (no change)");
    }
}

TEST_F(HudHost, ModeChangeRebuildsAtOnceOtherChangesWithin250Ms) {
    ASSERT_TRUE(session.instantiate(kReadW, kReadH));
    set(kSmooth, 0.0f);
    set(kShowInfo, 1.0f);
    frames(2);
    ASSERT_GE(panel().lines.size(), 3u);
    EXPECT_EQ(panel().lines[2], "MODE PASS (no change)");

    set(kDelayMs, 100.0f);
    frame();
    EXPECT_EQ(panel().lines[2], "MODE DELAY +100 ms (6.0 frames)") << "a new mode shows on its first frame";

    // The same mode with another delay waits for the next timed rebuild.
    set(kDelayMs, 200.0f);
    frame();
    EXPECT_EQ(panel().lines[2], "MODE DELAY +100 ms (6.0 frames)");
    frames(15);  // 16 frames: 267 ms after the last build
    EXPECT_EQ(panel().lines[2], "MODE DELAY +200 ms (12.0 frames)");
}

TEST_F(HudHost, ViewportChangeRebuildsAtOnce) {
    ASSERT_TRUE(session.instantiate(kReadW + 60, kReadH));
    set(kSmooth, 0.0f);
    set(kShowInfo, 1.0f);
    const GLint first[4] = {0, 0, kReadW, kReadH};
    const GLint moved[4] = {60, 0, kReadW, kReadH};
    frame(first);
    ASSERT_GE(panel().lines.size(), 1u);
    EXPECT_EQ(panel().lines[0], "QEL TARVIDO 1.1.2");
    frame(moved);
    const PanelText p = panel(kOriginX + 60);
    ASSERT_GE(p.lines.size(), 3u) << joined(p);
    EXPECT_EQ(p.lines[0], "QEL TARVIDO 1.1.2");
    EXPECT_EQ(p.lines[2], "MODE PASS (no change)");
}

// The panel over a moving picture at two common output sizes, written as PNG
// into the build tree for a look; the pixels it changes stay inside the
// top-left corner of the viewport, within the outer margin.
TEST_F(HudHost, PanelPicturesInsideTheViewport) {
    for (const auto [w, h] : {std::pair{1920, 1080}, std::pair{1280, 720}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        testsupport::VirtualCamera moving(640, 360, 30.0, testsupport::panningPicture(3.0));
        ASSERT_TRUE(session.instantiate(w, h));
        set(kSmooth, 0.0f);
        ffgl::FFGLTextureStruct record{};
        for (int i = 0; i < 20; ++i) {
            moving.update(clock.now());
            record = moving.record();
            ASSERT_EQ(session.frame(&record), ffgl::FF_SUCCESS);
            clock.advance(kFrameMs);
        }
        // The same picture without and with the panel.
        ASSERT_EQ(session.frame(&record), ffgl::FF_SUCCESS);
        const std::vector<uint8_t> plain = session.read();
        set(kShowInfo, 1.0f);
        ASSERT_EQ(session.frame(&record), ffgl::FF_SUCCESS);
        const std::vector<uint8_t> shown = session.read();
        const std::string path =
            std::string(TARVIDO_BUILD_DIR) + "/hud_host_" + std::to_string(w) + "x" + std::to_string(h) + ".png";
        EXPECT_TRUE(testsupport::writePng(path, w, h, shown)) << path;

        int x0 = w, y0 = h, x1 = -1, y1 = -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = (static_cast<size_t>(y) * w + x) * 4;
                if (!std::equal(&plain[i], &plain[i] + 4, &shown[i])) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x);
                    y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
            }
        ASSERT_GE(x1, 0) << "the panel changed nothing";
        const float margin = 0.015f * static_cast<float>(std::min(w, h));
        EXPECT_EQ(x0, static_cast<int>(margin)) << "left edge at the outer margin";
        EXPECT_EQ(y1 + 1, static_cast<int>(std::floor(static_cast<float>(h) - margin))) << "top edge";
        EXPECT_LT(x1, w / 2);
        EXPECT_GT(y0, h / 2);
        session.deinstantiate();
    }
}

}  // namespace

// The frame driver's motion steps on a driven clock: when predict and smooth
// mode start, what they leave in the smoothing state, how a camera that
// catches up ends the smoothing with a back-off, and how engaged smoothing
// rides out a restart of the arrival estimate.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "gl/DrivenPluginGL.h"

using namespace tarvido;

namespace {

constexpr int kW = 96, kH = 54;

class MotionDriverGL : public gltest::DrivenPluginGL {
protected:
    MotionDriverGL() : DrivenPluginGL(kW, kH) {}

    // Host frames until the given mode shows (at most `limit`); how many ran.
    int framesUntil(testsupport::VirtualCamera& camera, int32_t mode, int limit) {
        for (int i = 1; i <= limit; ++i) {
            frame(camera);
            if (plugin.previousMode() == mode) return i;
        }
        return -1;
    }
};

TEST_F(MotionDriverGL, PredictStartsOnTheThirteenthFrameWithTheNetPrediction) {
    testsupport::VirtualCamera camera(kW, kH, 60.0, testsupport::filmedScene(testsupport::translatingScene(0.06), 60));
    plugin.setFloatParameter(kPredictMs, 30.5f);
    plugin.setFloatParameter(kDelayMs, 10.0f);
    for (int i = 1; i <= 12; ++i) {
        frame(camera);
        EXPECT_EQ(plugin.previousMode(), kModePassThrough) << i;  // programs still being built
    }
    EXPECT_FALSE(plugin.analysisTargets().allocated);
    frame(camera);
    EXPECT_EQ(plugin.previousMode(), kModePredict);
    EXPECT_TRUE(plugin.analysisTargets().allocated);
    EXPECT_EQ(plugin.smoothing().predictionMs, 20.5f);
    EXPECT_FALSE(plugin.smoothing().smoothEngaged);
    for (int i = 0; i < 5; ++i) frame(camera);
    EXPECT_EQ(plugin.previousMode(), kModePredict);
    EXPECT_TRUE(plugin.analysisTargets().flowRanLastTick);
}

TEST_F(MotionDriverGL, SlowCameraEngagesSmoothingAndACameraThatCatchesUpBacksOff) {
    // "Smooth" is on by default and nothing else is set.
    testsupport::VirtualCamera slow(kW, kH, 25.0, testsupport::filmedScene(testsupport::translatingScene(0.06), 25));
    const int engagedAfter = framesUntil(slow, kModeSmooth, 120);
    ASSERT_GT(engagedAfter, 13) << "smooth mode never showed";
    EXPECT_TRUE(plugin.smoothing().smoothEngaged);
    EXPECT_EQ(plugin.smoothing().predictionMs, 0.0f);
    EXPECT_TRUE(plugin.analysisTargets().flowRanLastTick);
    // Engaged: every host frame is smooth mode.
    for (int i = 0; i < 30; ++i) {
        frame(slow);
        ASSERT_EQ(plugin.previousMode(), kModeSmooth) << i;
    }

    // A prediction set meanwhile ends the smoothing at once.
    plugin.setFloatParameter(kPredictMs, 25.0f);
    frame(slow);
    EXPECT_EQ(plugin.previousMode(), kModePredict);
    EXPECT_FALSE(plugin.smoothing().smoothEngaged);
    EXPECT_EQ(plugin.smoothing().predictionMs, 25.0f);
    plugin.setFloatParameter(kPredictMs, 0.0f);
    ASSERT_GT(framesUntil(slow, kModeSmooth, 120), 0);

    // The camera catches up with the host: once its measured interval falls
    // below 1.04 render intervals, smoothing ends with a 5 s back-off.
    testsupport::VirtualCamera fast(kW, kH, 60.0, testsupport::filmedScene(testsupport::translatingScene(0.06), 60));
    int ended = -1;
    for (int i = 1; i <= 400 && ended < 0; ++i) {
        frame(fast);
        if (!plugin.smoothing().smoothEngaged) ended = i;
    }
    ASSERT_GT(ended, 0) << "smoothing did not end";
    std::printf("[ measured ] smooth mode after %d host frames; ended %d frames after the camera caught up\n", engagedAfter, ended);
    const double endedAt = nowMs - gltest::kHostFrameMs;
    EXPECT_EQ(plugin.smoothing().backoffUntil, endedAt + 5000.0);
    EXPECT_EQ(plugin.smoothing().lastBackoff, 5000.0);
    EXPECT_EQ(plugin.previousMode(), kModePassThrough);
    // During the back-off nothing is analysed, however slow the camera is
    // again, and the analysis target set is kept for the next probe.
    for (int i = 0; i < 200; ++i) {
        frame(slow);
        ASSERT_EQ(plugin.previousMode(), kModePassThrough) << i;
        ASSERT_FALSE(plugin.smoothing().smoothEngaged) << i;
    }
    EXPECT_TRUE(plugin.analysisTargets().allocated);
    // Switching "Smooth" off and on again lifts the back-off.
    plugin.setFloatParameter(kSmooth, 0.0f);
    frame(slow);
    EXPECT_EQ(plugin.smoothing().backoffUntil, -1.0e12);
    plugin.setFloatParameter(kSmooth, 1.0f);
    EXPECT_GT(framesUntil(slow, kModeSmooth, 120), 0);
}

// A host frame of 300 ms or a new input size while smoothing is engaged
// restarts the arrival estimate: until it has measured the camera again, what
// it holds is its starting point (no repeats, an interval of one host frame or
// of 250 ms), not the camera. Smoothing must not take that for a camera that
// caught up, and the panel must not show it as the camera rate.
struct RestartCase {
    double fps;
    double phaseMs;
    bool newSize;  // else one host frame of 300 ms
};

std::string describe(const RestartCase& c) {
    return std::to_string(static_cast<int>(c.fps)) + " fps, phase " + std::to_string(static_cast<int>(c.phaseMs)) +
           " ms, " +
           (c.newSize ? "new input size" : "300 ms host frame");
}

// Small pictures: the smoothing runs the optical flow on every host frame.
constexpr int kRestartW = 64, kRestartH = 36;

void PrintTo(const RestartCase& c, std::ostream* os) { *os << describe(c); }

class SmoothingRestartGL : public gltest::DrivenPluginGL, public ::testing::WithParamInterface<RestartCase> {
protected:
    SmoothingRestartGL() : DrivenPluginGL(kRestartW, kRestartH) {}

    // The camera figure of the panel's input line, as it would be drawn.
    std::string panelCamera() const {
        const auto& lines = plugin.hud().lines;
        if (lines.size() < 2) return "";
        const size_t at = lines[1].rfind("CAM ");
        return at == std::string::npos ? "" : lines[1].substr(at + 4);
    }
    // A rate measured on this camera: within a fifth of its true rate.
    static bool nearRate(const std::string& text, double fps) {
        char* end = nullptr;
        const double shown = std::strtod(text.c_str(), &end);
        return end != text.c_str() && *end == '\0' && shown > 0.8 * fps && shown < 1.2 * fps;
    }
};

TEST_P(SmoothingRestartGL, SmoothingStaysOnAndThePanelShowsNoRestartValue) {
    const RestartCase c = GetParam();
    SCOPED_TRACE(describe(c));
    plugin.setFloatParameter(kShowInfo, 1.0f);
    testsupport::VirtualCamera camera(kRestartW, kRestartH, c.fps, testsupport::panningPicture(1.0), c.phaseMs);
    testsupport::VirtualCamera resized(48, 27, c.fps, testsupport::panningPicture(1.0), c.phaseMs);

    int engagedAfter = 0;
    for (int i = 1; i <= 240 && plugin.previousMode() != kModeSmooth; ++i) {
        frame(camera);
        engagedAfter = i;
    }
    ASSERT_EQ(plugin.previousMode(), kModeSmooth) << "smoothing never engaged";
    // Engaged, and measured: the panel shows the camera's rate.
    for (int i = 0; i < 90 && !nearRate(panelCamera(), c.fps); ++i) frame(camera);
    ASSERT_EQ(plugin.previousMode(), kModeSmooth);
    ASSERT_TRUE(nearRate(panelCamera(), c.fps)) << panelCamera();

    // The restart: the next frame comes 300 ms late, or shows a picture of
    // another size.
    testsupport::VirtualCamera* shown = &camera;
    if (c.newSize)
        shown = &resized;
    else
        frame(camera, 300.0);
    int lastNotSmooth = 0, firstBackoff = 0, firstWrongCamera = 0;
    std::string wrongCamera;
    for (int i = 1; i <= 75; ++i) {
        frame(*shown);
        if (plugin.previousMode() != kModeSmooth) lastNotSmooth = i;
        if (firstBackoff == 0 && plugin.smoothing().backoffUntil != -1.0e12) firstBackoff = i;
        const std::string cam = panelCamera();
        if (firstWrongCamera == 0 && cam != "--" && !nearRate(cam, c.fps)) {
            firstWrongCamera = i;
            wrongCamera = cam;
        }
    }
    std::printf("[ measured ] %s: smooth after %d frames; after the restart: last frame without smoothing %d, "
                "back-off from frame %d, panel camera %s from frame %d\n",
                describe(c).c_str(), engagedAfter, lastNotSmooth, firstBackoff,
                firstWrongCamera != 0 ? wrongCamera.c_str() : "fine", firstWrongCamera);
    EXPECT_EQ(firstBackoff, 0) << "smoothing backed off";
    EXPECT_LE(lastNotSmooth, 20) << "smoothing was not back within 20 host frames";
    EXPECT_EQ(firstWrongCamera, 0) << "the panel showed the camera at " << wrongCamera;
    EXPECT_TRUE(nearRate(panelCamera(), c.fps)) << "the panel did not measure the camera again: " << panelCamera();
}

INSTANTIATE_TEST_SUITE_P(Restarts, SmoothingRestartGL,
                         ::testing::Values(RestartCase{25.0, 0.0, false}, RestartCase{25.0, 11.0, false},
                                           RestartCase{25.0, 23.0, false}, RestartCase{50.0, 0.0, false},
                                           RestartCase{50.0, 7.0, false}, RestartCase{25.0, 0.0, true},
                                           RestartCase{25.0, 11.0, true}, RestartCase{25.0, 23.0, true},
                                           RestartCase{50.0, 0.0, true}, RestartCase{50.0, 7.0, true}),
                         [](const ::testing::TestParamInfo<RestartCase>& info) {
                             const RestartCase& c = info.param;
                             return std::to_string(static_cast<int>(c.fps)) + "fps_phase" +
                                    std::to_string(static_cast<int>(c.phaseMs)) + (c.newSize ? "_newSize" : "_hitch");
                         });

}  // namespace

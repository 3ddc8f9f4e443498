// The frame driver's motion steps on a driven clock: when predict and smooth
// mode start, what they leave in the smoothing state, and how a camera that
// catches up ends the smoothing with a back-off.

#include <gtest/gtest.h>

#include <vector>

#include "gl/DrivenPluginGL.h"

using namespace tarvido;

namespace {

constexpr int kW = 96, kH = 54;
constexpr double kHostMs = 1000.0 / 60.0;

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
    const double endedAt = nowMs - kHostMs;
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

}  // namespace

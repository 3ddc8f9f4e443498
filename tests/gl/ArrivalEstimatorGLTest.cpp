// The frame-arrival estimator inside the frame driver: a camera that delivers
// at its own rate into a host at another, on a driven clock, and the state
// the GPU keeps (read back after every host frame) and the CPU copies that
// arrive through the asynchronous read-backs.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gl/DrivenPluginGL.h"

using namespace tarvido;

namespace {

struct State {
    float since, interval, isNew, count, seen, dup;
};

class ArrivalEstimatorGL : public gltest::DrivenPluginGL {
protected:
    static constexpr int kW = 64, kH = 36;
    ArrivalEstimatorGL() : DrivenPluginGL(kW, kH) {}
    void SetUp() override {
        DrivenPluginGL::SetUp();
        if (HasFatalFailure()) return;
        // Analysis on every host frame without motion: the panel wants the
        // camera rate, and no smoothing decision interferes.
        plugin.setFloatParameter(kSmooth, 0.0f);
        plugin.setFloatParameter(kShowInfo, 1.0f);
    }
    // The state written by the last analysis tick.
    State state() {
        const AnalysisTargets& set = plugin.analysisTargets();
        float v[8] = {};
        glBindFramebuffer(GL_READ_FRAMEBUFFER, set.arrivalState[1 - set.current].framebuffer);
        glReadPixels(0, 0, 2, 1, GL_RGBA, GL_FLOAT, v);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
        return {v[0], v[1], v[2], v[3], v[4], v[5]};
    }
};

TEST_F(ArrivalEstimatorGL, FirstTickWaitsForTheProgramsAndIsAReset) {
    testsupport::VirtualCamera camera(kW, kH, 25.0, testsupport::noisePicture(1));
    for (int i = 0; i < kLazyProgramCount - 1; ++i) {
        frame(camera, 1000.0 / 60.0);
        EXPECT_FALSE(plugin.analysisTargets().allocated) << "frame " << i;
    }
    EXPECT_EQ(plugin.arrival().analysisRuns, 0u);
    frame(camera, 1000.0 / 60.0);
    ASSERT_TRUE(plugin.analysisTargets().allocated);
    EXPECT_EQ(plugin.arrival().analysisRuns, 1u);
    const State s = state();
    // The reset branch: interval = the first host frame interval.
    EXPECT_FLOAT_EQ(s.since, 0.0f);
    EXPECT_NEAR(s.interval, 1000.0f / 60.0f, 1.0e-3f);  // the clock's last bits at 1.8e12 ms
    EXPECT_FLOAT_EQ(s.count, 1.0f);
    EXPECT_FLOAT_EQ(s.dup, 0.0f);
}

TEST_F(ArrivalEstimatorGL, SettlesOnTheCameraRate) {
    struct Case {
        double cameraFps;
        double wantInterval, wantDup;
        double phaseMs;  // the equal-rate camera delivers just before each host frame
    };
    const Case cases[] = {{25.0, 40.0, 1.0 - 25.0 / 60.0, 3.0},
                          {50.0, 20.0, 1.0 - 50.0 / 60.0, 3.0},
                          {60.0, 1000.0 / 60.0, 0.0, -3.0}};
    const double dt = 1000.0 / 60.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cameraFps) + " fps camera in a 60 Hz host");
        testsupport::VirtualCamera camera(kW, kH, c.cameraFps, testsupport::noisePicture(7), c.phaseMs);
        // A long host frame starts a fresh run for each case.
        nowMs += 400.0;
        int newFrames = 0;
        double worstSince = 0.0;
        for (int i = 0; i < 900; ++i) {
            frame(camera, dt);
            if (!plugin.analysisTargets().allocated) continue;
            const State s = state();
            if (s.isNew > 0.5) {
                ++newFrames;
                // The estimated arrival lies inside the last render interval.
                EXPECT_GE(s.since, 0.0f);
                EXPECT_LE(s.since, 0.95f * static_cast<float>(dt) + 1.0e-4f);
                worstSince = std::max(worstSince, static_cast<double>(s.since));
                if (newFrames > 20) EXPECT_NEAR(s.interval, c.wantInterval, 1.0) << "new frame " << newFrames;
            } else {
                EXPECT_GT(s.since, 0.0f);  // grows on repeated frames
            }
            if (c.wantDup == 0.0) {
                EXPECT_EQ(s.dup, 0.0f);
                EXPECT_EQ(s.since, 0.0f);
            }
        }
        const State s = state();
        // About nine time constants of the repeat share: settled.
        EXPECT_NEAR(s.dup, c.wantDup, 0.02);
        EXPECT_GT(newFrames, 300);
        if (c.wantDup > 0.0) EXPECT_GT(worstSince, 1.0);  // the phase is estimated, not always 0
        // The CPU copies follow through the read-backs, at most a few frames late.
        EXPECT_NEAR(plugin.arrival().cameraIntervalMs, c.wantInterval, 1.0);
        EXPECT_NEAR(plugin.arrival().repeatShare, c.wantDup, 0.03);
        EXPECT_GE(plugin.arrival().readbacksSinceReset, 2u);
    }
}

TEST_F(ArrivalEstimatorGL, LongHostFrameIsAResetTickAndRestartsTheReadbackCount) {
    testsupport::VirtualCamera camera(kW, kH, 30.0, testsupport::noisePicture(2));
    for (int i = 0; i < 60; ++i) frame(camera, 1000.0 / 60.0);
    ASSERT_TRUE(plugin.analysisTargets().allocated);
    const uint32_t runs = plugin.arrival().analysisRuns;
    EXPECT_GE(plugin.arrival().readbacksSinceReset, 2u);
    const double intervalBefore = plugin.arrival().cameraIntervalMs;
    EXPECT_NEAR(intervalBefore, 1000.0 / 30.0, 2.0);

    // The frame after a 300 ms gap: its step is clamped to 250 and it resets.
    frame(camera, 300.0);
    frame(camera, 1000.0 / 60.0);
    EXPECT_EQ(plugin.arrival().analysisRuns, runs + 1);
    EXPECT_EQ(plugin.arrival().readbacksSinceReset, 0u);
    const State s = state();
    EXPECT_FLOAT_EQ(s.interval, 250.0f);
    EXPECT_FLOAT_EQ(s.count, 1.0f);
    // The CPU copies survive the reset; fresh read-backs count again.
    EXPECT_DOUBLE_EQ(plugin.arrival().cameraIntervalMs, intervalBefore);
    for (int i = 0; i < 12; ++i) frame(camera, 1000.0 / 60.0);
    EXPECT_GE(plugin.arrival().readbacksSinceReset, 2u);
}

TEST_F(ArrivalEstimatorGL, TargetSetFollowsTheInputAndIsFreedWhenIdle) {
    testsupport::VirtualCamera small(kW, kH, 30.0, testsupport::noisePicture(4));
    for (int i = 0; i < kLazyProgramCount + 2; ++i) frame(small, 1000.0 / 60.0);
    ASSERT_TRUE(plugin.analysisTargets().allocated);
    EXPECT_EQ(plugin.analysisTargets().lumaW, kW);

    // A new input size: a new set on the next tick, which is a reset tick.
    const uint32_t runs = plugin.arrival().analysisRuns;
    testsupport::VirtualCamera large(800, 400, 30.0, testsupport::noisePicture(5));
    frame(large, 1000.0 / 60.0);
    EXPECT_EQ(plugin.analysisTargets().lumaW, 384);
    EXPECT_EQ(plugin.analysisTargets().lumaH, 192);
    EXPECT_EQ(plugin.arrival().analysisRuns, runs + 1);
    EXPECT_FLOAT_EQ(state().count, 1.0f);

    // Without the panel nothing wants the analysis: the set stays for
    // 5000 ms after the last tick, then goes.
    plugin.setFloatParameter(kShowInfo, 0.0f);
    const double lastTick = nowMs - 1000.0 / 60.0;
    while (nowMs - lastTick <= 5000.0) {
        frame(large, 100.0);
        if (nowMs - 100.0 - lastTick <= 5000.0) ASSERT_TRUE(plugin.analysisTargets().allocated);
    }
    frame(large, 100.0);
    EXPECT_FALSE(plugin.analysisTargets().allocated);
    EXPECT_EQ(plugin.analysisTargets().bytes(), 0u);
}

}  // namespace

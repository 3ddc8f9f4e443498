// A host that calls the plugin twice for one host frame (a preview beside the
// output), on a driven clock: the second call draws the frame's decision once
// more and leaves every stage as the first call left it -- no render interval,
// no analysis tick, no read-back, no flash switch.

#include <gtest/gtest.h>

#include <vector>

#include "gl/DrivenPluginGL.h"

using namespace tarvido;

namespace {

constexpr int kW = 96, kH = 54;

// What a repeated call must leave as it was.
struct StageState {
    int current;
    double lastAnalysisAt;
    size_t intervals;
    double lastRenderAt, renderMedianMs;
    int32_t drops;
    uint32_t analysisRuns, probeCount;
    bool smoothEngaged;
    int32_t previousMode, edgeCount;
    double nextToggleAt;
    size_t pendingEdges;
    bool operator==(const StageState&) const = default;
};

class RepeatedHostCallGL : public gltest::DrivenPluginGL {
protected:
    RepeatedHostCallGL() : DrivenPluginGL(kW, kH) {}

    StageState state() const {
        const RenderTiming& t = plugin.renderTiming();
        return {plugin.analysisTargets().current,
                plugin.analysisTargets().lastAnalysisAt,
                t.renderIntervals.size(),
                t.lastRenderAt,
                t.renderMedianMs,
                t.dropsIn10s,
                plugin.arrival().analysisRuns,
                plugin.smoothing().probeCount,
                plugin.smoothing().smoothEngaged,
                plugin.previousMode(),
                plugin.lagMeter().edgeCount(),
                plugin.lagMeter().nextToggleAt(),
                plugin.lagMeter().pendingEdges().size()};
    }
    // Host frames until `mode` shows; false when it does not within `limit`.
    bool runUntil(testsupport::VirtualCamera& camera, int32_t mode, int limit) {
        for (int i = 0; i < limit; ++i) {
            frame(camera);
            if (plugin.previousMode() == mode) return true;
        }
        return false;
    }

    // In `mode`: each host frame called twice, 2 ms apart, for 30 host frames.
    // The second call draws exactly the picture of the first (the same
    // motion field and arrival state) and changes nothing; the first calls
    // stay analysis ticks of one unbroken run.
    void expectRepeatsDrawTheFrameAgain(testsupport::VirtualCamera& camera, int32_t mode) {
        ASSERT_TRUE(runUntil(camera, mode, 200));
        for (int i = 0; i < 10; ++i) frame(camera);
        const uint32_t runs = plugin.arrival().analysisRuns;
        int differing = 0;
        for (int i = 0; i < 30; ++i) {
            const int currentBefore = plugin.analysisTargets().current;
            frame(camera, 2.0);
            ASSERT_EQ(plugin.previousMode(), mode) << i;
            ASSERT_NE(plugin.analysisTargets().current, currentBefore) << "the first call is an analysis tick";
            const std::vector<uint8_t> first = host.read();
            const StageState before = state();
            host.clear(0, 0, 0, 0);
            call(camera, gltest::kHostFrameMs - 2.0);
            ASSERT_TRUE(state() == before) << "host frame " << i;
            differing += host.read() != first ? 1 : 0;
        }
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(plugin.arrival().analysisRuns, runs) << "no reset: the run goes on";
        EXPECT_NEAR(plugin.renderTiming().renderMedianMs, gltest::kHostFrameMs, 1e-3);  // times near 1.8e12 ms
        EXPECT_EQ(plugin.renderTiming().dropsIn10s, 0);
    }
};

TEST_F(RepeatedHostCallGL, SmoothFrameIsDrawnAgainWithTheSameMotion) {
    // "Smooth" is on by default; a 20 fps camera engages it.
    testsupport::VirtualCamera camera(kW, kH, 20.0, testsupport::panningPicture(2.0, 3));
    expectRepeatsDrawTheFrameAgain(camera, kModeSmooth);
}

TEST_F(RepeatedHostCallGL, PredictFrameIsDrawnAgainWithTheSameMotion) {
    plugin.setFloatParameter(kPredictMs, 40.0f);
    testsupport::VirtualCamera camera(kW, kH, 30.0, testsupport::panningPicture(2.0, 4));
    expectRepeatsDrawTheFrameAgain(camera, kModePredict);
}

// A flash switch due between the two calls of a host frame waits for the next
// host frame: the second call draws the first call's colour, and the switch
// is stamped with the frame that shows it on the output.
TEST_F(RepeatedHostCallGL, FlashColourOfTheFrameAndNoNewEdge) {
    plugin.setFloatParameter(kLagTest, 1.0f);
    testsupport::VirtualCamera camera(kW, kH, 60.0, testsupport::panningPicture(1.0, 5));
    ASSERT_TRUE(runUntil(camera, kModeFlashTest, 5));
    for (int switches = 0; switches < 4; ++switches) {
        SCOPED_TRACE(switches);
        const double toggle = plugin.lagMeter().nextToggleAt();
        while (nowMs + 2 * gltest::kHostFrameMs < toggle) frame(camera);
        frame(camera, toggle - 1.0 - nowMs);  // the next call comes 1 ms before the switch
        const int32_t edges = plugin.lagMeter().edgeCount();
        frame(camera, 2.0);
        const std::vector<uint8_t> first = host.read();
        const StageState before = state();
        EXPECT_EQ(plugin.lagMeter().edgeCount(), edges);
        host.clear(0, 0, 0, 0);
        call(camera, gltest::kHostFrameMs - 2.0);  // 1 ms after the switch was due
        EXPECT_TRUE(state() == before);
        EXPECT_TRUE(host.read() == first) << "the colour of the host frame";
        frame(camera);
        EXPECT_EQ(plugin.lagMeter().edgeCount(), edges + 1) << "the next host frame switches";
        ASSERT_FALSE(plugin.lagMeter().pendingEdges().empty());
        EXPECT_NEAR(plugin.lagMeter().pendingEdges().back().time, toggle - 1.0 + gltest::kHostFrameMs, 1e-3);
        EXPECT_TRUE(host.read() != first);
    }
}

// A host that really renders fast, with the same texture on every frame, is
// measured as it is: after the first few calls none is taken for a repeat.
TEST_F(RepeatedHostCallGL, FastHostIsMeasuredAtItsOwnRate) {
    plugin.setFloatParameter(kSmooth, 0.0f);
    testsupport::VirtualCamera camera(kW, kH, 60.0, testsupport::panningPicture(1.0, 6));
    const double fastMs = 2.0;  // 500 Hz
    for (int i = 0; i < 100; ++i) frame(camera, fastMs);
    EXPECT_NEAR(plugin.renderTiming().renderMedianMs, fastMs, 1e-3);
    const size_t kept = plugin.renderTiming().renderIntervals.size();
    EXPECT_EQ(kept, RenderTiming::kWindow);
    const double last = plugin.renderTiming().lastRenderAt;
    frame(camera, fastMs);
    EXPECT_NEAR(plugin.renderTiming().lastRenderAt, last + fastMs, 1e-3) << "counted as a host frame";
}

}  // namespace

// The smoothing rules as the frame driver applies them, one host frame per
// call: engagement, its two kinds of ending, the back-off and the probe.

#include <gtest/gtest.h>

#include <vector>

#include "motion/Smoothing.h"

using namespace tarvido;

namespace {

constexpr double kRender = 1000.0 / 60.0;

// A 25 fps camera in a 60 Hz host, measured and settled.
SmoothingInputs slowCamera(double now) {
    SmoothingInputs in;
    in.nowMs = now;
    in.renderIntervalMs = kRender;
    in.arrival.cameraIntervalMs = 40.0;
    in.arrival.repeatShare = 0.58;
    in.arrival.readbacksSinceReset = 2;
    in.arrival.framesCounted = 500.0;
    in.analysisReady = true;
    return in;
}

SmoothingInputs fastCamera(double now) {
    SmoothingInputs in = slowCamera(now);
    in.arrival.cameraIntervalMs = kRender;
    in.arrival.repeatShare = 0.3;  // still in the engaged window: only the rate says "caught up"
    return in;
}

TEST(Smoothing, EngagesOnlyOnAFreshMeasurablySlowCamera) {
    struct Case {
        const char* what;
        uint32_t readbacks;
        double share, camera, backoffUntil;
        bool engages;
    };
    const double now = 100000.0;
    const Case cases[] = {
        {"slow camera, two read-backs", 2, 0.58, 40.0, -1.0e12, true},
        {"one read-back since the reset", 1, 0.58, 40.0, -1.0e12, false},
        {"share at the lower bound", 2, 0.02, 40.0, -1.0e12, false},
        {"share just above it", 2, 0.021, 40.0, -1.0e12, true},
        {"share at the upper bound", 2, 0.95, 40.0, -1.0e12, false},
        {"share just below it", 2, 0.949, 40.0, -1.0e12, true},
        {"camera at 1.1 render intervals", 2, 0.58, 1.1 * kRender, -1.0e12, false},
        {"camera just above", 2, 0.58, 1.1 * kRender + 0.01, -1.0e12, true},
        {"not measured yet", 2, 0.58, 0.0, -1.0e12, false},
        {"back-off not over", 2, 0.58, 40.0, now + 0.001, false},
        {"back-off ends now", 2, 0.58, 40.0, now, true},
    };
    for (const Case& c : cases) {
        SmoothingState s;
        s.backoffUntil = c.backoffUntil;
        s.probeCount = 70;
        SmoothingInputs in = slowCamera(now);
        in.arrival.readbacksSinceReset = c.readbacks;
        in.arrival.repeatShare = c.share;
        in.arrival.cameraIntervalMs = c.camera;
        const SmoothingPlan plan = planSmoothing(s, in);
        EXPECT_EQ(s.smoothEngaged, c.engages) << c.what;
        EXPECT_EQ(plan.motion, c.engages) << c.what;
        EXPECT_EQ(s.predictionMs, 0.0f) << c.what;
        if (c.engages) {
            EXPECT_TRUE(plan.analysis) << c.what;
            EXPECT_EQ(s.engagedAt, now) << c.what;
            EXPECT_EQ(s.probeCount, 0u) << c.what;
        }
    }
}

TEST(Smoothing, EndsWithoutBackoffOnRepeatExtremesAndWithItWhenTheCameraCatchesUp) {
    struct Case {
        const char* what;
        double share, camera;
        bool staysEngaged, backsOff;
    };
    const Case cases[] = {
        {"slow camera goes on", 0.58, 40.0, true, false},
        {"hardly any repeats", 0.007, 40.0, false, false},
        {"share at 0.008 keeps it", 0.008, 40.0, true, false},
        {"almost all repeated", 0.971, 40.0, false, false},
        {"share at 0.97 keeps it", 0.97, 40.0, true, false},
        {"camera between 1.04 and 1.1 intervals keeps it", 0.3, 1.07 * kRender, true, false},
        {"camera caught up", 0.3, 1.03 * kRender, false, true},
        {"camera rate lost (0)", 0.3, 0.0, true, false},
    };
    const double engagedAt = 50000.0, now = 52000.0;
    for (const Case& c : cases) {
        SmoothingState s;
        s.smoothEngaged = true;
        s.engagedAt = engagedAt;
        SmoothingInputs in = slowCamera(now);
        in.arrival.repeatShare = c.share;
        in.arrival.cameraIntervalMs = c.camera;
        const SmoothingPlan plan = planSmoothing(s, in);
        EXPECT_EQ(s.smoothEngaged, c.staysEngaged) << c.what;
        EXPECT_EQ(plan.motion, c.staysEngaged) << c.what;
        EXPECT_EQ(s.backoffUntil, c.backsOff ? now + 5000.0 : -1.0e12) << c.what;
        EXPECT_EQ(s.lastBackoff, c.backsOff ? 5000.0 : 0.0) << c.what;
        EXPECT_EQ(s.engagedAt, engagedAt) << c.what;
        if (!c.staysEngaged) {
            // The ending frame probes; the first probe frame counts as one.
            EXPECT_FALSE(plan.motion) << c.what;
            EXPECT_EQ(s.probeCount, c.backsOff ? 0u : 1u) << c.what;
        }
    }
}

TEST(Smoothing, ArrivalSettlesOnTwoReadbacksAndSixteenCountedFrames) {
    struct Case {
        uint32_t readbacks;
        double frames;
        bool settled;
    };
    const Case cases[] = {
        {0, 0.0, false},  {1, 500.0, false}, {2, 0.0, false},  {2, 1.0, false},
        {2, 15.0, false}, {2, 16.0, true},   {3, 15.9, false}, {5, 100000.0, true},
    };
    for (const Case& c : cases) {
        ArrivalSummary a;
        a.cameraIntervalMs = 40.0;
        a.repeatShare = 0.58;
        a.readbacksSinceReset = c.readbacks;
        a.framesCounted = c.frames;
        EXPECT_EQ(arrivalSettled(a), c.settled) << c.readbacks << " read-backs, " << c.frames << " frames";
    }
}

// After a reset the copies hold the estimate's starting point: no repeats, an
// interval of one host frame or of 250 ms, or single measurements against the
// reset frame. Engaged smoothing holds until they have settled.
TEST(Smoothing, EngagedSmoothingHoldsUntilTheRestartedEstimateSettles) {
    struct Case {
        const char* what;
        uint32_t readbacks;
        double frames, share, camera;
        bool staysEngaged, backsOff;
    };
    const Case cases[] = {
        {"reset values, stale read-backs", 0, 0.0, 0.0, kRender, true, false},
        {"reset values, one read-back", 1, 1.0, 0.0, kRender, true, false},
        {"reset of a 300 ms frame, fresh", 2, 1.0, 0.0, 250.0, true, false},
        {"new size, fresh but unsettled", 2, 2.0, 0.0, kRender, true, false},
        {"first intervals one host frame each", 3, 9.0, 0.03, kRender, true, false},
        {"one frame short of settling", 4, 15.0, 0.05, kRender, true, false},
        {"settled: caught up after all", 4, 16.0, 0.05, kRender, false, true},
        {"settled: hardly any repeats", 4, 16.0, 0.007, 40.0, false, false},
        {"settled: still slow", 4, 16.0, 0.2, 40.0, true, false},
        {"a stalled camera need not settle", 2, 1.0, 0.971, 40.0, false, false},
        {"a stale stall is not judged", 1, 1.0, 0.99, 40.0, true, false},
    };
    const double now = 52000.0;
    for (const Case& c : cases) {
        SmoothingState s;
        s.smoothEngaged = true;
        s.engagedAt = 50000.0;
        SmoothingInputs in = slowCamera(now);
        in.arrival.readbacksSinceReset = c.readbacks;
        in.arrival.framesCounted = c.frames;
        in.arrival.repeatShare = c.share;
        in.arrival.cameraIntervalMs = c.camera;
        const SmoothingPlan plan = planSmoothing(s, in);
        EXPECT_EQ(s.smoothEngaged, c.staysEngaged) << c.what;
        EXPECT_EQ(plan.motion, c.staysEngaged) << c.what;
        if (c.staysEngaged) EXPECT_TRUE(plan.analysis) << c.what;
        EXPECT_EQ(s.backoffUntil, c.backsOff ? now + 5000.0 : -1.0e12) << c.what;
    }
}

// Engages on a slow camera, then after `engagedForMs` meets a camera that
// caught up; returns the back-off that ending set.
double engageAndCatchUp(SmoothingState& s, double& now, double engagedForMs) {
    // Wait out any back-off, probing.
    while (!planSmoothing(s, slowCamera(now)).motion) now += kRender;
    const double engagedAt = now;
    EXPECT_EQ(s.engagedAt, engagedAt);
    // Engaged frames in between (one per second is enough for the rules).
    for (double t = engagedAt + 1000.0; t < engagedAt + engagedForMs; t += 1000.0)
        EXPECT_TRUE(planSmoothing(s, slowCamera(t)).motion);
    now = engagedAt + engagedForMs;
    planSmoothing(s, fastCamera(now));
    EXPECT_FALSE(s.smoothEngaged);
    EXPECT_EQ(s.backoffUntil, now + s.lastBackoff);
    return s.lastBackoff;
}

TEST(Smoothing, BackoffDoublesWhileEngagementsEndEarlyAndRestartsAfterALongOne) {
    SmoothingState s;
    double now = 1000.0;
    std::vector<double> backoffs;
    for (int i = 0; i < 6; ++i) backoffs.push_back(engageAndCatchUp(s, now, 2000.0));
    EXPECT_EQ(backoffs, (std::vector<double>{5000, 10000, 20000, 40000, 60000, 60000}));
    // An engagement of exactly 30 s still counts as short.
    EXPECT_EQ(engageAndCatchUp(s, now, 30000.0), 60000.0);
    // One that lasts longer forgets the history.
    EXPECT_EQ(engageAndCatchUp(s, now, 31000.0), 5000.0);
    EXPECT_EQ(engageAndCatchUp(s, now, 1000.0), 10000.0);
    // A new "Smooth" choice lifts the back-off at once.
    s.resetProbe();
    EXPECT_TRUE(planSmoothing(s, slowCamera(now + kRender)).motion);
}

TEST(Smoothing, ProbeRunsTheFirst64FramesThen32Of256InTheInstancePhase) {
    struct Case {
        uint32_t instance;
        uint32_t firstWindowStart;  // probe count at the first analysis after the warm-up
    };
    // Window of 32 where ((count + phase) AND 0xE0) = 0.
    const Case cases[] = {{0, 256}, {1, 203}, {2, 150}, {5, 247}};
    for (const Case& c : cases) {
        SmoothingState s;
        SmoothingInputs in = slowCamera(0.0);
        in.arrival.readbacksSinceReset = 0;  // never engages
        in.probePhase = probePhaseFor(c.instance);
        std::vector<uint32_t> analysed;  // probe count before each analysed frame
        for (uint32_t frame = 0; frame < 64 + 3 * 256; ++frame) {
            const uint32_t before = s.probeCount;
            const SmoothingPlan plan = planSmoothing(s, in);
            EXPECT_FALSE(plan.motion);
            EXPECT_EQ(s.probeCount, before + 1);
            if (plan.analysis) analysed.push_back(before);
            in.nowMs += kRender;
        }
        ASSERT_GE(analysed.size(), 64u + 32u) << c.instance;
        for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(analysed[i], i) << c.instance;
        EXPECT_EQ(analysed[64], c.firstWindowStart) << c.instance;
        // After the warm-up: windows of 32 consecutive frames, 256 apart.
        for (size_t i = 64; i < analysed.size(); ++i) {
            const uint32_t offset = analysed[i] - c.firstWindowStart;
            EXPECT_LT(offset % 256u, 32u) << c.instance << " at " << analysed[i];
        }
        // The 768 frames after the warm-up hold exactly three windows.
        EXPECT_EQ(analysed.size() - 64, 96u) << c.instance;
    }
}

TEST(Smoothing, ProbeFollowsThePanelTheBackoffAndTheLazyBuild) {
    SmoothingState s;
    s.probeCount = 100;
    SmoothingInputs in = slowCamera(1000.0);
    in.arrival.readbacksSinceReset = 0;

    in.showInfo = true;  // the panel wants the analysis on every frame
    SmoothingPlan plan = planSmoothing(s, in);
    EXPECT_TRUE(plan.analysis);
    EXPECT_FALSE(plan.motion);
    EXPECT_EQ(s.probeCount, 0u);

    in.showInfo = false;
    s.probeCount = 100;
    s.backoffUntil = 2000.0;  // blocked: no analysis at all
    plan = planSmoothing(s, in);
    EXPECT_FALSE(plan.analysis);
    EXPECT_EQ(s.probeCount, 0u);

    s.backoffUntil = -1.0e12;
    s.probeCount = 100;  // outside the window for phase 0
    in.analysisReady = false;  // programs still building: keep building
    plan = planSmoothing(s, in);
    EXPECT_TRUE(plan.analysis);
    EXPECT_EQ(s.probeCount, 100u);
    in.analysisReady = true;
    plan = planSmoothing(s, in);
    EXPECT_FALSE(plan.analysis);
    EXPECT_EQ(s.probeCount, 101u);
}

TEST(Smoothing, StandingDownClearsTheEngagementButKeepsTheBackoff) {
    SmoothingState s;
    s.smoothEngaged = true;
    s.probeCount = 9;
    s.backoffUntil = 7000.0;
    s.lastBackoff = 5000.0;
    s.standDown(12.5f);
    EXPECT_FALSE(s.smoothEngaged);
    EXPECT_EQ(s.predictionMs, 12.5f);
    EXPECT_EQ(s.probeCount, 0u);
    EXPECT_EQ(s.backoffUntil, 7000.0);
    EXPECT_EQ(s.lastBackoff, 5000.0);
}

}  // namespace

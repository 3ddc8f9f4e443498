// The CPU copies of the camera's frame-arrival state: which read-back values
// are taken, which run a read-back counts for, and the read-back cadence.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "analysis/ArrivalTracker.h"
#include "analysis/FrameAnalysis.h"

using tarvido::ArrivalTracker;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ArrivalTracker, TakesOnlyValuesInRange) {
    struct Case {
        const char* what;
        float interval, share;
        double wantInterval, wantShare;
    };
    // Start from interval 40 and share 0.5; each case is one read-back.
    const Case cases[] = {
        {"plausible values", 20.0f, 0.17f, 20.0, 0.17f},
        {"interval just above the floor", 0.51f, 0.0f, 0.51f, 0.0},
        {"interval at the floor is refused", 0.5f, 1.0f, 40.0, 1.0},
        {"interval 0.4 from a bad driver", 0.4f, 0.5f, 40.0, 0.5},
        {"negative share", 33.0f, -0.01f, 33.0, 0.5},
        {"share above one", 33.0f, 1.01f, 33.0, 0.5},
        {"not a number", kNaN, kNaN, 40.0, 0.5},
        {"infinities", kInf, kInf, 40.0, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArrivalTracker t;
        t.cameraIntervalMs = 40.0;
        t.repeatShare = 0.5;
        const float values[8] = {3.0f, c.interval, 1.0f, 10.0f, 0.0f, c.share, 0.0f, 1.0f};
        t.consume(values, t.analysisRuns);
        EXPECT_DOUBLE_EQ(t.cameraIntervalMs, c.wantInterval);
        EXPECT_DOUBLE_EQ(t.repeatShare, c.wantShare);
    }
}

TEST(ArrivalTracker, CountsOnlyReadbacksOfTheCurrentRun) {
    ArrivalTracker t;
    t.startRun();
    const uint32_t firstRun = t.analysisRuns;
    const float values[8] = {0.0f, 40.0f, 1.0f, 5.0f, 0.0f, 0.5f, 0.0f, 1.0f};
    t.consume(values, firstRun);
    t.consume(values, firstRun);
    EXPECT_EQ(t.readbacksSinceReset, 2u);

    // A reset: the count restarts, and a copy requested before it still
    // updates the values (they are the newest known) but is not fresh.
    t.startRun();
    EXPECT_EQ(t.readbacksSinceReset, 0u);
    const float later[8] = {0.0f, 20.0f, 1.0f, 5.0f, 0.0f, 0.2f, 0.0f, 1.0f};
    t.consume(later, firstRun);
    EXPECT_EQ(t.readbacksSinceReset, 0u);
    EXPECT_DOUBLE_EQ(t.cameraIntervalMs, 20.0);
    t.consume(later, t.analysisRuns);
    EXPECT_EQ(t.readbacksSinceReset, 1u);

    // A pause without analysis makes the next copies stale as well.
    t.pause();
    EXPECT_EQ(t.readbacksSinceReset, 0u);
}

// The summary carries the frame count of the newest read-back of the current
// run, so a consumer can tell a settled estimate from one just reset.
TEST(ArrivalTracker, SummaryCountsFramesOfTheCurrentRunOnly) {
    ArrivalTracker t;
    t.startRun();
    const uint32_t firstRun = t.analysisRuns;
    const float settled[8] = {3.0f, 40.0f, 0.0f, 120.0f, 10.0f, 0.58f, 0.0f, 1.0f};
    t.consume(settled, firstRun);
    t.consume(settled, firstRun);
    tarvido::ArrivalSummary s = t.summary();
    EXPECT_DOUBLE_EQ(s.cameraIntervalMs, 40.0);
    EXPECT_DOUBLE_EQ(s.repeatShare, 0.58f);
    EXPECT_EQ(s.readbacksSinceReset, 2u);
    EXPECT_DOUBLE_EQ(s.framesCounted, 120.0);

    // A reset forgets the count; a copy from before it brings values but no count.
    t.startRun();
    EXPECT_DOUBLE_EQ(t.summary().framesCounted, 0.0);
    t.consume(settled, firstRun);
    EXPECT_DOUBLE_EQ(t.summary().framesCounted, 0.0);
    const float restarted[8] = {0.0f, 16.67f, 1.0f, 2.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    t.consume(restarted, t.analysisRuns);
    s = t.summary();
    EXPECT_DOUBLE_EQ(s.framesCounted, 2.0);
    EXPECT_EQ(s.readbacksSinceReset, 1u);
    EXPECT_DOUBLE_EQ(s.cameraIntervalMs, 16.67f);

    // A count that is no number is no count; a pause forgets it as a reset does.
    const float corrupt[8] = {0.0f, 40.0f, 1.0f, kNaN, 0.0f, 0.5f, 0.0f, 1.0f};
    t.consume(corrupt, t.analysisRuns);
    EXPECT_DOUBLE_EQ(t.summary().framesCounted, 0.0);
    t.consume(settled, t.analysisRuns);
    EXPECT_DOUBLE_EQ(t.summary().framesCounted, 120.0);
    t.pause();
    EXPECT_DOUBLE_EQ(t.summary().framesCounted, 0.0);
    EXPECT_EQ(t.summary().readbacksSinceReset, 0u);
}

TEST(ArrivalTracker, RequestsOnTheFirstAndEveryFourthEligibleTick) {
    ArrivalTracker t;
    std::string pattern;
    for (int i = 0; i < 10; ++i) pattern += t.readbackDue() ? 'R' : '.';
    EXPECT_EQ(pattern, "R...R...R.");
    // Resets do not restart the cadence.
    t.startRun();
    std::string after;
    for (int i = 0; i < 3; ++i) after += t.readbackDue() ? 'R' : '.';
    EXPECT_EQ(after, "..R");
}

TEST(ArrivalTracker, StateTimeStepIsClampedAndFinite) {
    struct Case {
        double dt;
        float want;
    };
    const Case cases[] = {{16.666666666666668, 16.666666f}, {0.0, 0.0f},   {-5.0, 0.0f},    {250.0, 250.0f},
                          {300.0, 250.0f},                  {1.0e12, 250.0f}, {std::nan(""), 0.0f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(tarvido::stateTimeStep(c.dt), c.want) << c.dt;
}

}  // namespace

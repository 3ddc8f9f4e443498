// What follows Lag Watch's figure: the reference it is compared with, when a
// watched lag becomes a lag result, and when the advice is due and goes.

#include "plugin/WatchFollow.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tarvido;

namespace {

// The default camera interval of 16.7 ms also serves as the tolerance in most cases: from a
// reference of 83 ms, a figure of 99 (16 ms off) changes nothing, while 117 (34 ms off) counts as
// a move.
WatchSummary figure(double lagMs, bool steady = true, double cameraMs = 1000.0 / 60.0) {
    WatchSummary s;
    s.state = WatchState::Figure;
    s.lagMs = lagMs;
    s.steady = steady;
    s.cameraIntervalMs = cameraMs;
    return s;
}

// Sets no lag and no steadiness, so a frame made here gives observe nothing to take or compare.
WatchSummary stateOnly(WatchState state) {
    WatchSummary s;
    s.state = state;
    return s;
}

// One host frame. The test result and the hand move are handed over before observe, so the
// expected values on the right already reflect both.
struct Step {
    double at;                         // host ms
    std::optional<double> testResult;  // a lag test result arrives first
    // Has an effect only while the advice is due: at 3100 ms, with the advice due since 3000, it
    // makes 117 the reference; at 2900 ms, before it is due, 83 stays.
    bool handMove;                     // the crew moves a lag slider first
    WatchSummary seen;
    bool following;
    // Empty means observe must take nothing in this frame, not that the result is left unchecked.
    std::optional<double> taken;  // what observe must give
    // Compared only once there is a reference, so the 0.0 in the steps before the first result is
    // not checked.
    double referenceMs;           // and the reference after it
    bool adviceDue;
};

// The steps run in order on one WatchFollow and build on each other: moving or dropping one shifts
// the 3 s count and the reference for those after it.
struct FollowCase {
    const char* name;
    std::vector<Step> steps;
};

// The 3 s run from the first frame that differs from the reference, both ends exact: 117 first
// seen at 1000 ms is not yet due at 3999 and is due at 4000. The last case sits close to the
// tolerance: 117 against a test result of 100 is 17 ms, just over 16.7, so the advice comes at
// 3200, 3 s after that result arrived at 200.
const FollowCase kCases[] = {
    {"without any result the first steady figure counts as one, whatever the switches",
     {{0, {}, false, stateOnly(WatchState::Starting), false, {}, 0.0, false},
      {100, {}, false, figure(83.0, false), false, {}, 0.0, false},
      {200, {}, false, figure(83.0), false, 83.0, 83.0, false},
      {300, {}, false, figure(84.0), false, {}, 83.0, false}}},
    {"with the follow off a step is told after 3 s: the reference stays",
     {{0, 83.0, false, figure(83.0), false, {}, 83.0, false},
      {1000, {}, false, figure(117.0), false, {}, 83.0, false},
      {3999, {}, false, figure(117.0), false, {}, 83.0, false},
      {4000, {}, false, figure(117.0), false, {}, 83.0, true},
      {9000, {}, false, figure(117.0), false, {}, 83.0, true}}},
    {"following, a step beyond one camera interval is taken once, and no advice comes",
     {{0, 83.0, false, figure(83.0), true, {}, 83.0, false},
      {1000, {}, false, figure(99.0), true, {}, 83.0, false},
      {2000, {}, false, figure(117.0), true, 117.0, 117.0, false},
      {6000, {}, false, figure(117.0), true, {}, 117.0, false},
      {7000, {}, false, figure(83.0), true, 83.0, 83.0, false},
      {12000, {}, false, figure(83.0), true, {}, 83.0, false}}},
    {"advice due, then a follow switched on takes the lag and the advice goes",
     {{0, 83.0, false, figure(117.0), false, {}, 83.0, false},
      {3000, {}, false, figure(117.0), false, {}, 83.0, true},
      {3100, {}, false, figure(117.0), true, 117.0, 117.0, false},
      {9000, {}, false, figure(117.0), true, {}, 117.0, false}}},
    {"the crew moves a slider while the advice is due: the watched lag is the reference",
     {{0, 83.0, false, figure(117.0), false, {}, 83.0, false},
      {3000, {}, false, figure(117.0), false, {}, 83.0, true},
      {3100, {}, true, figure(117.0), false, {}, 117.0, false},
      {9000, {}, false, figure(117.0), false, {}, 117.0, false},
      // The loop moves back: told again, against the lag the crew took.
      {10000, {}, false, figure(83.0), false, {}, 117.0, false},
      {13000, {}, false, figure(83.0), false, {}, 117.0, true}}},
    {"a slider moved while no advice is due changes no reference",
     {{0, 83.0, true, figure(117.0), false, {}, 83.0, false},
      {2900, {}, true, figure(117.0), false, {}, 83.0, false},
      {3000, {}, false, figure(117.0), false, {}, 83.0, true}}},
    {"the camera's own interval is the tolerance",
     {{0, 83.0, false, figure(110.0, true, 40.0), true, {}, 83.0, false},
      {100, {}, false, figure(124.0, true, 40.0), true, 124.0, 124.0, false}}},
    {"a figure that is not steady, or none, moves nothing",
     {{0, 83.0, false, figure(117.0, false), true, {}, 83.0, false},
      {100, {}, false, stateOnly(WatchState::NoCode), true, {}, 83.0, false},
      {200, {}, false, stateOnly(WatchState::Off), true, {}, 83.0, false}}},
    {"a new lag test result is the reference",
     {{0, {}, false, figure(83.0), true, 83.0, 83.0, false},
      {100, {}, false, figure(117.0), true, 117.0, 117.0, false},
      {200, 100.0, false, figure(117.0), false, {}, 100.0, false},
      {3200, {}, false, figure(117.0), false, {}, 100.0, true}}},
};

TEST(WatchFollow, TakesAWatchedLagOnlyWhenItCountsAsANewResultAndAdvisesOtherwise) {
    for (const FollowCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each case, so no reference, advice or 3 s count carries over from the
        // one before.
        WatchFollow follow;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            // Must come before observe: the step with a result of 100 expects that same frame to
            // be judged against 100, not against the earlier 117.
            if (step.testResult) follow.testResult(*step.testResult);
            if (step.handMove) follow.movedByHand();
            const WatchFollow::Frame f = follow.observe(step.at, step.seen, step.following);
            // An ASSERT, because the block below dereferences step.taken, which is undefined on an
            // empty optional. A failure here leaves the whole test, so the remaining cases do not
            // run.
            ASSERT_EQ(f.taken.has_value(), step.taken.has_value());
            if (f.taken) {
                EXPECT_EQ(*f.taken, *step.taken);
                // Whoever reads the result can tell a watched lag from a tested one; a later test
                // result turns this back to false.
                EXPECT_TRUE(follow.resultFromWatch());
            }
            // The guard keeps the first case's steps without a reference from being compared.
            if (follow.hasReference()) EXPECT_EQ(follow.referenceMs(), step.referenceMs);
            EXPECT_EQ(follow.adviceDue(), step.adviceDue);
        }
    }
}

// The advice names the move from the reference and never the lag test; the
// log line comes with the frame.
TEST(WatchFollow, TheAdviceSaysTheMoveFromTheReference) {
    // The fractions show the rounding in the text: 83.2 reads as 83 and 116.6 as 117.
    WatchFollow tested;
    tested.testResult(83.2);
    EXPECT_FALSE(tested.resultFromWatch());
    // The log reports the first figure at once, even with the follow off, while the advice still
    // has to wait for its 3 s.
    EXPECT_EQ(tested.observe(0.0, figure(116.6), false).logLine, "Lag Watch: loop 117 ms");
    // Exactly 3 s after the first differing frame, which makes the advice due; the returned frame
    // is not needed.
    tested.observe(3000.0, figure(116.6), false);
    ASSERT_TRUE(tested.adviceDue());
    EXPECT_EQ(tested.adviceText(true), "LAG MOVED 83 -> 117 ms: SET PREDICT MS");
    EXPECT_EQ(tested.adviceText(false), "LAG MOVED 83 -> 117 ms");
}

// A lag meter result is taken once, by its serial.
TEST(WatchFollow, ALagMeterResultIsTakenOnce) {
    WatchFollow follow;
    LagSummary lag;
    // A summary without a result must not become a reference.
    follow.seeLagMeter(lag);
    EXPECT_FALSE(follow.hasReference());
    lag.hasResult = true;
    lag.lagMedianMs = 83.0;
    // The serial, not the lag value, tells a new result from one already seen.
    lag.resultSerial = 1;
    follow.seeLagMeter(lag);
    EXPECT_TRUE(follow.hasTestResult());
    EXPECT_EQ(follow.referenceMs(), 83.0);
    // A follow moves the reference; the same result seen again does not undo it.
    follow.observe(0.0, figure(117.0), true);
    // 117 is 34 ms from 83 and the follow is on, so one steady frame is enough to take it.
    EXPECT_EQ(follow.referenceMs(), 117.0);
    // Still serial 1: taking it again would put the reference back to 83 on every frame that shows
    // the old result.
    follow.seeLagMeter(lag);
    EXPECT_EQ(follow.referenceMs(), 117.0);
    lag.resultSerial = 2;
    lag.lagMedianMs = 90.0;
    follow.seeLagMeter(lag);
    EXPECT_EQ(follow.referenceMs(), 90.0);
    // The new meter result also replaces where the result came from, which the follow had set to
    // the watch.
    EXPECT_FALSE(follow.resultFromWatch());
}

// The GPU records are tried again 5 s after a refusal.
TEST(WatchFollow, GpuRecordsAreRetriedAfterARefusal) {
    WatchFollow follow;
    EXPECT_TRUE(follow.mayCreate(0.0));
    // Starts the 5 s wait at 1000 ms: 5999 is 4999 ms later and still refused, 6000 is exactly
    // 5000 ms later and allowed.
    follow.created(false, 1000.0);
    EXPECT_TRUE(follow.gpuRefused());
    EXPECT_FALSE(follow.mayCreate(5999.0));
    EXPECT_TRUE(follow.mayCreate(6000.0));
    follow.created(true, 6000.0);
    EXPECT_FALSE(follow.gpuRefused());
    follow.created(false, 7000.0);
    // Lifts the wait at once: 7001 is only 1 ms after the refusal at 7000, yet creating is allowed
    // again.
    follow.forgetGpuFailure();
    EXPECT_TRUE(follow.mayCreate(7001.0));
    // Two calls with the same argument must still give different salts, so the salt cannot depend
    // on the argument alone.
    EXPECT_NE(follow.nextSalt(1.0), follow.nextSalt(1.0));
}

}  // namespace

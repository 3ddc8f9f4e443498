// What follows Lag Watch's figure: the references it is compared with and
// when a watched lag becomes a lag result.

#include "plugin/WatchFollow.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace tarvido;

namespace {

WatchSummary figure(double lagMs, bool steady = true, double cameraMs = 1000.0 / 60.0) {
    WatchSummary s;
    s.state = WatchState::Figure;
    s.lagMs = lagMs;
    s.steady = steady;
    s.cameraIntervalMs = cameraMs;
    return s;
}

WatchSummary stateOnly(WatchState state) {
    WatchSummary s;
    s.state = state;
    return s;
}

struct Step {
    std::optional<double> testResult;  // a lag test result arrives first
    WatchSummary seen;
    bool following;
    std::optional<double> taken;  // what observe must give
    double referenceMs;           // and the advice's reference after it
};

struct FollowCase {
    const char* name;
    std::vector<Step> steps;
};

const FollowCase kCases[] = {
    {"without any result the first steady figure counts as one, whatever the switches",
     {{{}, stateOnly(WatchState::Starting), false, {}, 0.0},
      {{}, figure(83.0, false), false, {}, 0.0},
      {{}, figure(83.0), false, 83.0, 83.0},
      {{}, figure(84.0), false, {}, 83.0}}},
    {"with the switches off a step is only told: the reference stays",
     {{83.0, figure(83.0), false, {}, 83.0},
      {{}, figure(117.0), false, {}, 83.0},
      {{}, figure(117.0), false, {}, 83.0}}},
    {"following, a step beyond one camera interval is taken once",
     {{83.0, figure(83.0), true, {}, 83.0},
      {{}, figure(99.0), true, {}, 83.0},
      {{}, figure(117.0), true, 117.0, 83.0},
      {{}, figure(117.0), true, {}, 83.0},
      {{}, figure(83.0), true, 83.0, 83.0}}},
    {"the camera's own interval is the tolerance",
     {{83.0, figure(110.0, true, 40.0), true, {}, 83.0},
      {{}, figure(124.0, true, 40.0), true, 124.0, 83.0}}},
    {"a figure that is not steady, or none, moves nothing",
     {{83.0, figure(117.0, false), true, {}, 83.0},
      {{}, stateOnly(WatchState::NoCode), true, {}, 83.0},
      {{}, stateOnly(WatchState::Off), true, {}, 83.0}}},
    {"a new lag test result is the reference of both",
     {{{}, figure(83.0), true, 83.0, 83.0},
      {{}, figure(117.0), true, 117.0, 117.0},
      {100.0, figure(117.0), true, 117.0, 100.0},
      {{}, figure(117.0), true, {}, 100.0}}},
};

TEST(WatchFollow, TakesAWatchedLagOnlyWhenItCountsAsANewResult) {
    for (const FollowCase& c : kCases) {
        SCOPED_TRACE(c.name);
        WatchFollow follow;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            if (step.testResult) follow.testResult(*step.testResult);
            const std::optional<double> taken = follow.observe(step.seen, step.following);
            ASSERT_EQ(taken.has_value(), step.taken.has_value());
            if (taken) {
                EXPECT_EQ(*taken, *step.taken);
                EXPECT_EQ(follow.resultMs(), *step.taken);
                EXPECT_TRUE(follow.resultFromWatch());
            }
            if (follow.hasReference()) EXPECT_EQ(follow.referenceMs(), step.referenceMs);
        }
    }
}

TEST(WatchFollow, TheAdviceNamesWhatItComparesWith) {
    WatchFollow watchedOnly;
    ASSERT_TRUE(watchedOnly.observe(figure(83.2), false).has_value());
    EXPECT_EQ(watchAdviceLine(116.6, watchedOnly), "LAG NOW 117 ms (WAS 83 ms): RUN LAG TEST");
    WatchFollow tested;
    tested.testResult(83.0);
    EXPECT_FALSE(tested.resultFromWatch());
    EXPECT_EQ(watchAdviceLine(116.6, tested), "LAG NOW 117 ms (TEST 83 ms): RUN LAG TEST");
}

}  // namespace

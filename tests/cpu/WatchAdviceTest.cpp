// Lag Watch's advice: when it is due, and what its line says.

#include "lag/WatchAdvice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hud/HudText.h"

using namespace tarvido;

namespace {

TEST(WatchAdvice, DueAfterThreeSecondsOfDifference) {
    auto figure = [](double lag, bool steady, double cam = 20.0) {
        WatchSummary s;
        s.state = WatchState::Figure;
        s.lagMs = lag;
        s.steady = steady;
        s.cameraIntervalMs = cam;
        return s;
    };
    struct Frame {
        double t;
        WatchSummary s;
        bool reference;
        bool due;
    };
    const double ref = 83.0;
    const std::vector<Frame> frames = {
        {0, figure(117, true), true, false},      {2999, figure(117, true), true, false},
        {3000, figure(117, true), true, true},    {3100, figure(100, true), true, false},  // 17 ms: within 20
        {3200, figure(117, true), true, false},   {6199, figure(117, true), true, false},
        {6200, figure(117, true), true, true},    {6300, figure(117, false), true, false},  // not steady
        {6400, figure(117, true), true, false},   {9400, figure(117, true), false, false},  // no result
        {9500, figure(117, true), true, false},   {12500, figure(117, true, 40.0), true, false},  // 34 < 40
        {12600, WatchSummary{}, true, false},
    };
    WatchAdvice a;
    for (const Frame& f : frames) EXPECT_EQ(a.observe(f.t, f.s, f.reference, ref), f.due) << f.t;
}

// What the line says: the move, and what to set without a flash where
// something of the plugin's is set from the lag. Never the lag test.
TEST(WatchAdvice, TheLineSaysTheMoveAndWhatToSet) {
    struct Case {
        double referenceMs, watchedMs;
        bool predicting;
        const char* line;
    };
    const Case cases[] = {
        {83.3, 116.6, true, "LAG MOVED 83 -> 117 ms: SET PREDICT MS"},
        {116.6, 83.3, true, "LAG MOVED 117 -> 83 ms: SET PREDICT MS"},
        {83.0, 117.0, false, "LAG MOVED 83 -> 117 ms"},
        {483.0, 508.0, true, "LAG MOVED 483 -> 508 ms: SET PREDICT MS"},
        // Figures out of any loop's range stay within three digits.
        {1e6, -5.0, true, "LAG MOVED 999 -> 0 ms: SET PREDICT MS"},
    };
    for (const Case& c : cases) {
        const std::string line = watchAdviceText(c.referenceMs, c.watchedMs, c.predicting);
        EXPECT_EQ(line, c.line);
        EXPECT_LE(line.size(), static_cast<size_t>(kHudTextCols));
        EXPECT_EQ(line.find("LAG TEST"), std::string::npos);
    }
}

}  // namespace

// Lag Watch's host log lines: when one is written, and what it says.

#include "lag/WatchLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarvido;

namespace {

TEST(WatchLog, LinesForFiguresMovesAndLosses) {
    auto figure = [](double lag) {
        WatchSummary s;
        s.state = WatchState::Figure;
        s.lagMs = lag;
        s.cameraIntervalMs = 20.0;
        return s;
    };
    WatchSummary starting, lost, off;
    starting.state = WatchState::Starting;
    lost.state = WatchState::NoCode;
    struct Frame {
        double t;
        WatchSummary s;
        const char* line;
    };
    const std::vector<Frame> frames = {
        {0, starting, ""},
        {11000, lost, ""},  // never saw the code: says nothing
        {12000, figure(83), "Lag Watch: loop 83 ms"},
        {12500, figure(117), ""},  // within a second of the last line
        {13000, figure(117), "Lag Watch: loop 117 ms (was 83 ms)"},
        {14000, figure(100), ""},  // 17 ms: within one camera interval
        {15000, figure(96), "Lag Watch: loop 96 ms (was 117 ms)"},
        {15500, lost, ""},
        {16000, lost, "Lag Watch: code not seen for 10 s; no figure"},
        {17000, lost, ""},
        {18000, figure(96), "Lag Watch: loop 96 ms"},  // settles again
        {19000, off, ""},
        {20000, figure(96), "Lag Watch: loop 96 ms"},  // switched on again
    };
    WatchLog log;
    for (const Frame& f : frames) EXPECT_EQ(log.observe(f.t, f.s), f.line) << f.t;
}

// A code lost and found again: the loss once, and one line for the code
// found again, with the figure as before or another; where the code was seen
// in a way that gives no figure, the loss line says how.
TEST(WatchLog, AFoundAgainCodeWritesOneLine) {
    auto figure = [](double lag) {
        WatchSummary s;
        s.state = WatchState::Figure;
        s.lagMs = lag;
        s.steady = true;
        s.cameraIntervalMs = 1000.0 / 60.0;
        return s;
    };
    auto lost = [](WatchWhy why) {
        WatchSummary s;
        s.state = WatchState::NoCode;
        s.why = why;
        return s;
    };
    struct Case {
        const char* name;
        std::vector<WatchSummary> frames;  // one every 250 ms
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"found again with the same figure",
         {figure(83), figure(83), lost(WatchWhy::NotSeen), lost(WatchWhy::NotSeen), lost(WatchWhy::NotSeen),
          lost(WatchWhy::NotSeen), lost(WatchWhy::NotSeen), figure(83.4), figure(83), figure(84), figure(83),
          figure(83), figure(82.6), figure(83)},
         {"Lag Watch: loop 83 ms", "Lag Watch: code not seen for 10 s; no figure", "Lag Watch: loop 83 ms"}},
        {"found again with another figure",
         {figure(83), lost(WatchWhy::NotSeen), lost(WatchWhy::NotSeen), lost(WatchWhy::NotSeen),
          lost(WatchWhy::NotSeen), figure(117), figure(117), figure(117), figure(117), figure(117)},
         {"Lag Watch: loop 83 ms", "Lag Watch: code not seen for 10 s; no figure", "Lag Watch: loop 117 ms"}},
        {"lost to two returns",
         {figure(83), lost(WatchWhy::TwoReturns), lost(WatchWhy::TwoReturns), lost(WatchWhy::TwoReturns),
          lost(WatchWhy::TwoReturns), lost(WatchWhy::TwoReturns)},
         {"Lag Watch: loop 83 ms", "Lag Watch: no figure for 10 s (code seen twice)"}},
        {"lost to an inverted code",
         {figure(83), lost(WatchWhy::Inverted), lost(WatchWhy::Inverted), lost(WatchWhy::Inverted),
          lost(WatchWhy::Inverted)},
         {"Lag Watch: loop 83 ms", "Lag Watch: no figure for 10 s (code inverted)"}},
        {"lost to a loop too short",
         {figure(83), lost(WatchWhy::TooShort), lost(WatchWhy::TooShort), lost(WatchWhy::TooShort),
          lost(WatchWhy::TooShort)},
         {"Lag Watch: loop 83 ms", "Lag Watch: no figure for 10 s (loop too short)"}},
        {"a watch that never had a figure says nothing of its losses",
         {lost(WatchWhy::TwoReturns), lost(WatchWhy::NotSeen), lost(WatchWhy::Inverted), lost(WatchWhy::NotSeen),
          lost(WatchWhy::NotSeen)},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WatchLog log;
        std::vector<std::string> lines;
        for (size_t i = 0; i < c.frames.size(); ++i) {
            const std::string line = log.observe(250.0 * static_cast<double>(i), c.frames[i]);
            if (!line.empty()) lines.push_back(line);
        }
        EXPECT_EQ(lines, c.lines);
    }
}

}  // namespace

// Lag Watch's panel line from the decision's summary: the windows the
// correlator judged (fed here as plain values), what the decision makes of
// them, and the line the crew reads: the figure, or why there is none.

#include "lag/WatchPanel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarvido;

namespace {

// Taken from the correlator's own constants, so the windows made here keep the span of its short
// window if those change.
constexpr double kShort = WatchCorrelator::kShortBlocks * WatchCorrelator::kBlockMs;
constexpr double kHostMs = 1000.0 / 60.0;

// A window with one clear return. The reject reason keeps its default, and the decision may build
// a figure from the lag.
WatchWindow clear(double at, double lag, bool inverted = false) {
    WatchWindow w;
    w.at = at;
    w.spanMs = kShort;
    w.clear = true;
    w.lagMs = lag;
    w.inverted = inverted;
    return w;
}
// A window that gives no lag, only the reason why. The decision counts these reasons to name what
// the crew should read.
WatchWindow rejected(double at, WatchReject why, bool inverted = false) {
    WatchWindow w;
    w.at = at;
    w.spanMs = kShort;
    w.reject = why;
    w.inverted = inverted;
    return w;
}

// Windows every half second from `from` for `count` windows.
std::vector<WatchWindow> every(double from, int count, WatchWindow (*make)(double)) {
    // The maker is a plain function pointer, so the lambdas passed in cannot capture anything;
    // cases that need varying windows edit the list afterwards.
    std::vector<WatchWindow> ws;
    // The last window lies at from + 500 * (count - 1): 18 windows from 2000 end at 10500, half a
    // second before those cases are read at 11000.
    for (int i = 0; i < count; ++i) ws.push_back(make(from + 500.0 * i));
    return ws;
}

struct Case {
    const char* name;
    std::vector<WatchWindow> windows;
    // Sets the age of a figure and which windows still fall within the last 10 s.
    double readAt;  // the summary's moment
    const char* line;
    HudColor color;
};

// Built in a function because several cases need loops or lambdas called on the spot to put their
// windows together.
std::vector<Case> cases() {
    std::vector<Case> c;
    c.push_back({"starting: nothing judged yet", {}, 5000.0, "WATCH STARTING", HudColor::Normal});
    c.push_back({"nothing but weak windows for 10 s: no code seen",
                 every(2000.0, 18, [](double t) { return rejected(t, WatchReject::Weak); }), 11000.0,
                 "WATCH: NO CODE SEEN", HudColor::Warning});
    c.push_back({"two returns that are not one loop: the code seen twice",
                 every(2000.0, 18, [](double t) { return rejected(t, WatchReject::Ambiguous); }), 11000.0,
                 "WATCH: CODE SEEN TWICE (no figure)", HudColor::Warning});
    c.push_back({"the first loop seen only in the swapped colours: inverted",
                 every(2000.0, 18,
                       [](double t) {
                           WatchWindow w = rejected(t, WatchReject::Ambiguous);
                           // The reject reason stays Ambiguous, as in the case before; these two
                           // flags alone turn "seen twice" into "inverted".
                           w.inverted = w.earlierAtPart = true;
                           return w;
                       }),
                 11000.0, "WATCH: CODE INVERTED (no figure)", HudColor::Warning});
    c.push_back({"a return nearer than a loop can be: too short",
                 every(2000.0, 18, [](double t) { return rejected(t, WatchReject::TooShort); }), 11000.0,
                 "WATCH: LOOP TOO SHORT (no figure)", HudColor::Warning});
    // Clear inverted windows that never agree on one loop: the code is seen,
    // turned, but no figure settles.
    {
        std::vector<WatchWindow> ws;
        // The lag alternates between 83 and 150 ms, 67 ms apart, so no run of windows agrees on a
        // loop although each one is clear.
        for (int i = 0; i < 18; ++i) ws.push_back(clear(2000.0 + 500.0 * i, i % 2 == 0 ? 83.0 : 150.0, true));
        c.push_back({"inverted windows without a figure", ws, 11000.0, "WATCH: CODE INVERTED (no figure)",
                     HudColor::Warning});
    }
    c.push_back({"one window of two returns among weak ones is chance: no code seen",
                 [] {
                     std::vector<WatchWindow> ws = every(2000.0, 18, [](double t) { return rejected(t, WatchReject::Weak); });
                     // One window of 18, at 4500 ms, is too few to outweigh the weak ones.
                     ws[5].reject = WatchReject::Ambiguous;
                     return ws;
                 }(),
                 11000.0, "WATCH: NO CODE SEEN", HudColor::Warning});
    c.push_back({"the most frequent way names it",
                 [] {
                     std::vector<WatchWindow> ws = every(2000.0, 18, [](double t) { return rejected(t, WatchReject::Ambiguous); });
                     // Two windows too short against sixteen ambiguous: the larger count names the
                     // line, not the first or the latest reason.
                     ws[3].reject = ws[4].reject = WatchReject::TooShort;
                     return ws;
                 }(),
                 11000.0, "WATCH: CODE SEEN TWICE (no figure)", HudColor::Warning});
    c.push_back({"what was seen more than 10 s ago no longer counts",
                 [] {
                     // These four lie at 2000 to 3500 ms. Read at 13600, the last of them is 10.1
                     // s old, just outside the 10 s, and only weak windows are left to count.
                     std::vector<WatchWindow> ws = every(2000.0, 4, [](double t) { return rejected(t, WatchReject::Ambiguous); });
                     for (WatchWindow& w : every(4000.0, 20, [](double t) { return rejected(t, WatchReject::Weak); }))
                         ws.push_back(w);
                     return ws;
                 }(),
                 13600.0, "WATCH: NO CODE SEEN", HudColor::Warning});
    // The last window at 4000 ms is half a second old when read, which shows as 0 s; equal lags
    // give a spread of 0.
    c.push_back({"a figure", every(2000.0, 5, [](double t) { return clear(t, 83.4); }), 4500.0,
                 "WATCH 83 ms (+-0, 0 s)", HudColor::Accent});
    // Read 4.1 s after the last window, so the age shows 4 s. Here inverted windows that agree do
    // give a figure, with the colours noted behind it.
    c.push_back({"a figure from inverted windows says so",
                 every(2000.0, 5, [](double t) { return clear(t, 116.6, true); }), 8100.0,
                 "WATCH 117 ms (+-0, 4 s) CODE INVERTED", HudColor::Accent});
    // A figure lost for 10 s, the windows since then seeing two returns.
    {
        // The last clear window is at 4000 ms, 10.1 s before the reading at 14100, so the figure
        // has just run out and the reason takes its place.
        std::vector<WatchWindow> ws = every(2000.0, 5, [](double t) { return clear(t, 83.0); });
        for (WatchWindow& w : every(4500.0, 22, [](double t) { return rejected(t, WatchReject::Ambiguous); }))
            ws.push_back(w);
        c.push_back({"a figure lost to two returns", ws, 14100.0, "WATCH: CODE SEEN TWICE (no figure)",
                     HudColor::Warning});
    }
    return c;
}

TEST(WatchPanel, TheLineSaysTheFigureOrWhyThereIsNone) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        WatchDecision d;
        // The start time is the base for the first 10 s, so it comes before any window.
        d.start(0.0);
        // Windows go in by rising time, and the summary is read only after all of them.
        for (const WatchWindow& w : c.windows) d.observe(w, kHostMs);
        // Both stage flags are false, so the summary alone decides the line.
        const WatchPanelLine line = watchPanelLine(d.summary(c.readAt), false, false);
        EXPECT_EQ(line.text, c.line);
        EXPECT_EQ(line.color, c.color);
        EXPECT_LE(line.text.size(), static_cast<size_t>(kHudTextCols));
    }
}

// The stage's own states outrank the summary; off says nothing.
TEST(WatchPanel, StageStatesOutrankTheSummaryAndOffSaysNothing) {
    WatchSummary figure;
    figure.state = WatchState::Figure;
    figure.lagMs = 83.0;
    // With both flags set the refusal wins over the pause, even though the summary holds a figure.
    EXPECT_EQ(watchPanelLine(figure, true, true).text, "WATCH: GPU REFUSED (no figure)");
    EXPECT_EQ(watchPanelLine(figure, true, false).color, HudColor::Error);
    EXPECT_EQ(watchPanelLine(figure, false, true).text, "WATCH PAUSED: RENDER BELOW 48 FPS");
    EXPECT_EQ(watchPanelLine(figure, false, true).color, HudColor::Warning);
    EXPECT_EQ(watchPanelLine(WatchSummary{}, false, false).text, "");
    // The longest lines fit the panel's columns.
    WatchSummary longest = figure;
    longest.lagMs = 508.0;
    longest.spreadMs = 99.0;
    // The age is cut, not rounded: 9.9 shows as 9 s, unlike the lag, where 116.6 shows as 117.
    longest.ageS = 9.9;
    longest.inverted = true;
    EXPECT_EQ(watchPanelText(longest), "WATCH 508 ms (+-99, 9 s) CODE INVERTED");
    EXPECT_LE(watchPanelText(longest).size(), static_cast<size_t>(kHudTextCols));
}

}  // namespace

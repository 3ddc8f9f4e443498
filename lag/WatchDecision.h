#pragma once
// Lag Watch's decision: from the correlator's windows to a figure or none,
// and, where there is none, why (what the windows saw instead). What
// follows from it has rooms of its own: the panel's line (WatchPanel), the
// advice (WatchAdvice), the host log (WatchLog) and the pace of a followed
// "Delay ms" (align/DelayPace). A wrong lag is worse than none: a figure needs clear
// windows (see WatchCorrelator) on consecutive judgements of one window
// length, agreeing within half a camera interval: kRunWindows of the short
// length (2 s of judgements, so the newest window shares at most half its
// data with the oldest one of the run), kLongRunWindows of the long one (its
// windows share four fifths of their data or more over any run of up to
// five, so a longer run would add time and little evidence: the window's
// own threshold is what keeps chance out). Otherwise the last figure ages,
// and after kLostMs without a confirmation there is none.
//
// Plain CPU code, no GL; every function takes the host time `now` in ms.

#include <cstdint>
#include <deque>

#include "lag/WatchCorrelator.h"

namespace tarvido {

enum class WatchState : int32_t {
    Off = 0,       // not watching (switched off, or a lag test runs)
    Starting = 1,  // watching, no figure yet, for less than kLostMs
    Figure = 2,    // a figure confirmed within kLostMs
    NoCode = 3,    // no figure for kLostMs (WatchSummary::why says what was seen instead)
};

// Why there is no figure, from the reject reasons of the windows judged in
// the last kLostMs: the code not seen at all, or seen in a way that gives no
// figure. Each tells the crew something else about the chain.
enum class WatchWhy : int32_t {
    NotSeen = 0,     // no window saw the code clearly
    TwoReturns = 1,  // two clear returns that are not one loop and its echoes (two paths to the camera)
    Inverted = 2,    // the code came back with its colour turned, and no figure settled on it
    TooShort = 3,    // the first return is nearer than any loop through a camera can be
};

// What the panel, the log and the follow read about the watch.
struct WatchSummary {
    WatchState state = WatchState::Off;
    double lagMs = 0.0;             // the figure (state Figure)
    double spreadMs = 0.0;          // median absolute deviation of the run it rests on
    double ageS = 0.0;              // seconds since it was last confirmed
    bool steady = false;            // a figure confirmed within kSteadyMs
    double cameraIntervalMs = 0.0;  // the camera interval it was judged with
    uint32_t figureSerial = 0;      // counts new figures (a first one, a move by a whole ms)
    bool inverted = false;          // the figure's code came back with its colour turned (state Figure)
    WatchWhy why = WatchWhy::NotSeen;  // what the windows saw instead of a figure (states Starting, NoCode)
};

class WatchDecision {
public:
    static constexpr int kRunWindows = 5;
    static constexpr int kLongRunWindows = 3;
    static constexpr double kLostMs = 10000.0;
    static constexpr double kSteadyMs = 2000.0;
    static constexpr double kMinAgreeMs = 8.0;
    // Windows of the last kLostMs that must have seen the code in one way
    // (two returns, inverted, too short) before the summary names it as why
    // there is no figure: one window alone may be chance.
    static constexpr int kWhyWindows = 2;

    // Begins watching at `now` (the switch on, a lag test ended): no figure,
    // no runs.
    void start(double now);
    // Stops: the state is Off until the next start.
    void stop();
    // One judged window; `cameraIntervalMs` is the correlator's (0: 1/60 s
    // is assumed). Ignored while stopped.
    void observe(const WatchWindow& w, double cameraIntervalMs);
    // The state at `now`. A figure older than kLostMs is dropped here.
    WatchSummary summary(double now);

private:
    struct Run {
        double spanMs = 0.0;
        std::deque<double> lags;
    };
    Run& runFor(double spanMs);
    // The windows a run of this length needs.
    static int runLength(double spanMs);
    // True with the run's median and spread when its newest runLength lags agree.
    bool settled(const Run& r, double tolerance, double& lag, double& spread) const;

    bool watching_ = false;
    double startedAt_ = 0.0;
    Run runs_[2];
    bool hasFigure_ = false;
    bool everFigure_ = false;
    double lagMs_ = 0.0, spreadMs_ = 0.0, confirmedAt_ = 0.0, cameraMs_ = 0.0;
    uint32_t serial_ = 0;
    // The figure before the one set on the newest moment.
    struct Previous {
        bool has = false, ever = false, inverted = false;
        double lag = 0.0, spread = 0.0, at = 0.0;
    } previous_;
    // The newest settled lag of each window length, by the time of its window.
    double settledAt_[2] = {-1e300, -1e300};
    double settledLag_[2] = {0.0, 0.0};
    bool inverted_ = false;  // of the window that confirmed the figure
    // The windows of the last kLostMs that saw the code without giving a
    // figure of their own, by what they saw.
    struct Seen {
        double at;
        WatchWhy why;
    };
    std::deque<Seen> seen_;
    WatchWhy whyAt(double now);
};

}  // namespace tarvido

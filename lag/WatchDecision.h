#pragma once
// Lag Watch's decision: from the correlator's windows to a figure or none,
// and the rules that follow from it: the panel's state, the advice to run
// the lag test again, the host log lines and the pace at which a followed
// "Delay ms" may move. A wrong lag is worse than none: a figure needs clear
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
#include <string>

#include "lag/WatchCorrelator.h"

namespace tarvido {

enum class WatchState : int32_t {
    Off = 0,       // not watching (switched off, or a lag test runs)
    Starting = 1,  // watching, no figure yet, for less than kLostMs
    Figure = 2,    // a figure confirmed within kLostMs
    NoCode = 3,    // no figure for kLostMs: the code is not seen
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
};

class WatchDecision {
public:
    static constexpr int kRunWindows = 5;
    static constexpr int kLongRunWindows = 3;
    static constexpr double kLostMs = 10000.0;
    static constexpr double kSteadyMs = 2000.0;
    static constexpr double kMinAgreeMs = 8.0;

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
        bool has = false, ever = false;
        double lag = 0.0, spread = 0.0, at = 0.0;
    } previous_;
    // The newest settled lag of each window length, by the time of its window.
    double settledAt_[2] = {-1e300, -1e300};
    double settledLag_[2] = {0.0, 0.0};
};

// The panel's line for a summary: "WATCH 83 ms (+-2, 6 s)", "WATCH STARTING",
// "WATCH: NO CODE SEEN"; empty while Off.
std::string watchPanelText(const WatchSummary& s);

// The advice to run the lag test again: due once a steady watched lag has
// differed from the reference (the lag result) by more than one camera
// interval on every host frame for kHoldMs; any frame without a steady figure,
// without a reference or within the interval starts the hold again.
class WatchAdvice {
public:
    static constexpr double kHoldMs = 3000.0;
    bool observe(double now, const WatchSummary& s, bool haveReference, double referenceMs);

private:
    bool holding_ = false;
    double since_ = 0.0;
};
// "LAG NOW 117 ms (TEST 83 ms): RUN LAG TEST".
std::string watchAdviceText(double watchedMs, double referenceMs);

// The host log: a line when a figure first settles (after the start or after
// the code was lost), when it moves by more than one camera interval from
// the figure last logged, and when a logged figure's code has been lost for
// kLostMs; never two lines within kMinGapMs (a due line waits and then tells
// the state of its own moment). A watch that never saw its code says nothing.
class WatchLog {
public:
    static constexpr double kMinGapMs = 1000.0;
    // The line due on this host frame, without the product's prefix (for
    // example "Lag Watch: loop 117 ms"), or empty.
    std::string observe(double now, const WatchSummary& s);

private:
    bool logged_ = false;  // a figure was logged and its code not lost since
    double loggedLag_ = 0.0;
    bool anyLine_ = false;
    double lastLineAt_ = 0.0;
};

// The pace of a followed "Delay ms": toward its target by at most one host
// frame, at most once every kStepEveryMs (a frame held or skipped now and
// then, never a jump of several). The first move may happen at once.
class WatchDelayFollow {
public:
    static constexpr double kStepEveryMs = 500.0;
    // The delay to use from `now`, given the current one and its target. A
    // host interval that is not a finite figure above 0 moves nothing.
    double step(double now, double currentMs, double targetMs, double hostIntervalMs);

private:
    bool moved_ = false;
    double movedAt_ = 0.0;
};

}  // namespace tarvido

#pragma once
// Everything an instance keeps about Lag Watch besides the stage itself
// (lag/LagWatch): the summary of this host frame, the lag result the watch
// is compared with, the advice's hold, the host log's pace and the retry of
// the stage's GPU records. The frame driver feeds it once per host frame and
// applies what it decides; the panel reads it.
//
// One reference: the last lag result in force, the test's or a watched lag
// taken as one. A steady watched lag is taken as a result when there is none
// yet (it then counts as one for the panel and the follow), and, only where
// a follow will set something from it ("Auto Predict" with a "Predict ms"
// that no hand set, "Align Cams"), when it has moved by more than one camera
// interval from the result. Otherwise the advice tells the crew after 3 s
// ("LAG MOVED 83 -> 117 ms: SET PREDICT MS"), and goes once a follow took
// the watched lag or the crew moved a lag slider by hand ("Predict ms",
// "Delay ms", "Lag ms"), which takes it as the reference the same way
// (nothing is set by it). It never asks for the lag test: that flash is for
// before the doors open.
//
// Plain CPU code, no GL.

#include <cstdint>
#include <optional>
#include <string>

#include "lag/LagMeter.h"
#include "lag/WatchAdvice.h"
#include "lag/WatchDecision.h"
#include "lag/WatchLog.h"

namespace tarvido {

class WatchFollow {
public:
    // The stage's GPU records are tried again this long after a refusal.
    static constexpr double kRetryMs = 5000.0;

    // ---- the stage's GPU records
    // Whether the records may be made at `now` (not within kRetryMs of a
    // refusal).
    bool mayCreate(double now) const { return !(gpuFailed_ && now - gpuFailedAt_ < kRetryMs); }
    // What making them gave at `now`.
    void created(bool ok, double now);
    // The switch is off and the code faded: a refusal is forgotten.
    void forgetGpuFailure() { gpuFailed_ = false; }
    bool gpuRefused() const { return gpuFailed_; }
    // A fresh salt for every start of the code, the same one for the same show.
    uint64_t nextSalt(double now);

    // ---- the reference
    // A new lag test result: the reference from now on.
    void testResult(double lagMs);
    // The lag meter's summary of this host frame: a result it has not seen
    // yet becomes the reference (whether or not the watch runs: it is what
    // the crew set the sliders from).
    void seeLagMeter(const LagSummary& lag);

    // ---- one host frame
    struct Frame {
        std::string logLine;         // the host log's line, without the product's prefix, or empty
        std::optional<double> taken;  // a watched lag taken as a new lag result: set what it sets
    };
    // `following`: a follow sets something from a result taken now ("Auto
    // Predict" where a watched lag may set "Predict ms", or "Align Cams").
    Frame observe(double now, const WatchSummary& s, bool following);
    // The crew moved "Predict ms", "Delay ms" or "Lag ms" by hand: while the
    // advice is due, the watched lag becomes the reference and it goes.
    void movedByHand();

    const WatchSummary& summary() const { return summary_; }
    bool adviceDue() const { return adviceDue_; }
    // The advice's line ("Predict ms" in use or not).
    std::string adviceText(bool predicting) const;
    // When the summary's figure was last confirmed (host ms).
    double confirmedAt(double now) const { return now - 1000.0 * summary_.ageS; }

    bool hasTestResult() const { return hasTest_; }
    bool hasReference() const { return hasResult_; }
    // The last lag result in force, the test's or a watched one.
    double referenceMs() const { return resultMs_; }
    double resultMs() const { return resultMs_; }
    bool resultFromWatch() const { return resultFromWatch_; }

private:
    // Stage.
    bool gpuFailed_ = false;
    double gpuFailedAt_ = 0.0;
    uint32_t starts_ = 0;
    // Reference.
    uint32_t seenTestSerial_ = 0;
    bool hasTest_ = false;
    bool hasResult_ = false;
    double resultMs_ = 0.0;
    bool resultFromWatch_ = false;
    // This host frame and what follows from it.
    WatchSummary summary_;
    WatchAdvice advice_;
    bool adviceDue_ = false;
    WatchLog log_;
};

}  // namespace tarvido

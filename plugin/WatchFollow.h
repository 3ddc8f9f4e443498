#pragma once
// What follows Lag Watch's figure: the lag results it is compared with and
// the moment a watched lag becomes a lag result of its own.
//
// Two references, because they answer two questions:
// - the advice ("LAG NOW 117 ms (TEST 83 ms): RUN LAG TEST") compares the
//   watched lag with the lag test's result, the one the crew measured and set
//   their sliders from; without any test result, with the last watched lag
//   taken as one;
// - the follow ("Auto Predict", "Align Cams") compares it with the last lag
//   result that set the parameters, the test's or a watched one, so that a
//   step is followed once and not on every frame after it.
// A steady watched lag is taken as a result when there is none yet (it then
// counts as one for the panel and the follow), and, only where the user asked
// for automatic behaviour, when it has moved by more than one camera interval
// from the last result. With both switches off nothing moves by itself: the
// panel and the log tell.
//
// Plain CPU code, no GL.

#include <optional>

#include "lag/WatchDecision.h"

namespace tarvido {

class WatchFollow {
public:
    // A new lag test result: the reference of both from now on.
    void testResult(double lagMs);
    // One host frame's summary; `following` is true while "Auto Predict" or
    // "Align Cams" is on. The watched lag to take as a new lag result (its
    // parameters set as a test's result would set them), or nothing.
    std::optional<double> observe(const WatchSummary& s, bool following);

    bool hasTestResult() const { return hasTest_; }
    // The advice's reference: the test's result, else the last watched lag
    // taken as a result; false when there is neither.
    bool hasReference() const { return hasTest_ || hasResult_; }
    double referenceMs() const { return hasTest_ ? testMs_ : resultMs_; }
    // The last lag result taken (the test's or a watched one).
    double resultMs() const { return resultMs_; }
    bool resultFromWatch() const { return resultFromWatch_; }

private:
    bool hasTest_ = false;
    double testMs_ = 0.0;
    bool hasResult_ = false;
    double resultMs_ = 0.0;
    bool resultFromWatch_ = false;
};

// The advice's line for a watched lag against its reference: "(TEST 83 ms)"
// when the reference is the lag test's result, "(WAS 83 ms)" when it is a
// watched lag taken as one.
std::string watchAdviceLine(double watchedMs, const WatchFollow& follow);

}  // namespace tarvido

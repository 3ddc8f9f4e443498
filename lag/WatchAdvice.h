#pragma once
// Lag Watch's advice, for a show that is running: the loop moved away from
// the lag the parameters were set from, and what to do about it without a
// flash (the lag test is for before the doors open). The hold here decides
// when it is due; the frame driver's follow record (plugin/WatchFollow)
// gives it its reference, which a follow ("Auto Predict", "Align Cams") or
// the crew's own move of a slider brings to the watched lag, so that the
// advice goes once it has been acted on.
//
// Plain CPU code, no GL.

#include <string>

#include "lag/WatchDecision.h"

namespace tarvido {

// Due once a steady watched lag has differed from the reference by more than
// one camera interval on every host frame for kHoldMs; any frame without a
// steady figure, without a reference or within the interval starts the hold
// again.
class WatchAdvice {
public:
    static constexpr double kHoldMs = 3000.0;
    bool observe(double now, const WatchSummary& s, bool haveReference, double referenceMs);

private:
    bool holding_ = false;
    double since_ = 0.0;
};

// The advice's line: "LAG MOVED 83 -> 117 ms: SET PREDICT MS" while "Predict
// ms" is in use (it is what the lag sets), "LAG MOVED 83 -> 117 ms" where
// nothing of the plugin's is set from the lag. At most 39 characters.
std::string watchAdviceText(double referenceMs, double watchedMs, bool predicting);

}  // namespace tarvido

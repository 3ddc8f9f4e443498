/*
 * Times how long a steady watched lag has stayed away from its reference, and words the line that
 * reports it.
 */
#include "lag/WatchAdvice.h"

#include <cmath>
#include <cstdio>

namespace tarvido {

bool WatchAdvice::observe(double now, const WatchSummary& s, bool haveReference, double referenceMs) {
    // Without a usable camera interval, the threshold falls back to kAssumedIntervalMs.
    const double interval =
        std::isfinite(s.cameraIntervalMs) && s.cameraIntervalMs > 0.5 ? s.cameraIntervalMs : kAssumedIntervalMs;
    const bool differs = s.state == WatchState::Figure && s.steady && haveReference && std::isfinite(referenceMs) &&
                         std::fabs(s.lagMs - referenceMs) > interval;
    // A clock that went back while the lag still differs restarts the hold at the new time.
    if (!differs || (holding_ && now < since_)) {
        holding_ = differs;
        since_ = now;
        return false;
    }
    if (!holding_) {
        holding_ = true;
        since_ = now;
    }
    return now - since_ >= kHoldMs;
}

std::string watchAdviceText(double referenceMs, double watchedMs, bool predicting) {
    // Whole ms of at most 3 digits each: the loops the watch measures are
    // under 510 ms.
    const long from = std::lround(std::fmin(std::fmax(referenceMs, 0.0), 999.0));
    // Clamped like the other figure: fmax turns NaN into 0, and 1200 prints as 999.
    const long to = std::lround(std::fmin(std::fmax(watchedMs, 0.0), 999.0));
    char text[96];
    std::snprintf(text, sizeof text, "LAG MOVED %ld -> %ld ms%s", from, to, predicting ? ": SET PREDICT MS" : "");
    return text;
}

}  // namespace tarvido

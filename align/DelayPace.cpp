/*
 * Moves a delay toward its target by at most one host interval per step, landing exactly on it
 * once the gap fits.
 */
#include "align/DelayPace.h"

#include <cmath>

namespace tarvido {

double DelayPace::step(double now, double currentMs, double targetMs, double hostIntervalMs) {
    if (!std::isfinite(hostIntervalMs) || hostIntervalMs <= 0.0 || !std::isfinite(targetMs) ||
        !std::isfinite(currentMs) || currentMs == targetMs)
        return currentMs;
    // A clock that went back does not block the move.
    if (moved_ && now - movedAt_ < kStepEveryMs && now >= movedAt_) return currentMs;
    moved_ = true;
    movedAt_ = now;
    const double gap = targetMs - currentMs;
    if (std::fabs(gap) <= hostIntervalMs) return targetMs;
    return currentMs + (gap > 0.0 ? hostIntervalMs : -hostIntervalMs);
}

}  // namespace tarvido

/*
 * Splits a read-back in two: interval and repeat share are kept whatever run they come from, while
 * the count needs a matching run.
 */
#include "analysis/ArrivalTracker.h"

#include <cmath>

namespace tarvido {

void ArrivalTracker::consume(const float values[8], uint32_t tagRun) {
    const double interval = values[1];
    const double share = values[5];
    if (std::isfinite(interval) && interval > 0.5) cameraIntervalMs = interval;
    if (std::isfinite(share) && share >= 0.0 && share <= 1.0) repeatShare = share;
    // An estimate from before a reset still serves.
    if (tagRun != analysisRuns) return;
    ++readbacksSinceReset;
    const double count = values[3];
    framesCounted = std::isfinite(count) ? count : 0.0;
}

}  // namespace tarvido

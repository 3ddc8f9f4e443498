#include "plugin/WatchFollow.h"

#include <cmath>
#include <cstdio>

namespace tarvido {

void WatchFollow::testResult(double lagMs) {
    if (!std::isfinite(lagMs)) return;
    hasTest_ = true;
    testMs_ = lagMs;
    hasResult_ = true;
    resultMs_ = lagMs;
    resultFromWatch_ = false;
}

std::optional<double> WatchFollow::observe(const WatchSummary& s, bool following) {
    if (s.state != WatchState::Figure || !s.steady || !std::isfinite(s.lagMs) || !(s.lagMs > 0.0))
        return std::nullopt;
    if (!hasResult_) {
        hasResult_ = true;
        resultMs_ = s.lagMs;
        resultFromWatch_ = true;
        return s.lagMs;
    }
    const double interval = s.cameraIntervalMs > 0.0 ? s.cameraIntervalMs : kAssumedIntervalMs;
    if (!following || !(std::fabs(s.lagMs - resultMs_) > interval)) return std::nullopt;
    resultMs_ = s.lagMs;
    resultFromWatch_ = true;
    return s.lagMs;
}

std::string watchAdviceLine(double watchedMs, const WatchFollow& follow) {
    if (follow.hasTestResult()) return watchAdviceText(watchedMs, follow.referenceMs());
    char text[64];
    std::snprintf(text, sizeof text, "LAG NOW %ld ms (WAS %ld ms): RUN LAG TEST", std::lround(watchedMs),
                  std::lround(follow.referenceMs()));
    return text;
}

}  // namespace tarvido

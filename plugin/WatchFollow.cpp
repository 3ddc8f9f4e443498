/*
 * Keeps one reference lag and decides on each host frame whether a watched figure replaces it.
 * Test results overwrite it through seeLagMeter, and observe may take a steady watched lag
 * instead. observe also stores the summary that movedByHand and adviceText read later.
 */
#include "plugin/WatchFollow.h"

#include <cmath>

namespace tarvido {

void WatchFollow::created(bool ok, double now) {
    gpuFailed_ = !ok;
    if (!ok) gpuFailedAt_ = now;
}

uint64_t WatchFollow::nextSalt(double now) {
    // The start count sits from bit 40 up, so two starts at the same time still get different
    // salts.
    return (static_cast<uint64_t>(++starts_) << 40) ^ static_cast<uint64_t>(std::llround(std::fabs(now) * 16.0));
}

void WatchFollow::testResult(double lagMs) {
    if (!std::isfinite(lagMs)) return;
    hasTest_ = true;
    hasResult_ = true;
    resultMs_ = lagMs;
    resultFromWatch_ = false;
}

void WatchFollow::seeLagMeter(const LagSummary& lag) {
    // Compared by serial, so a new test with an unchanged lag still replaces a watched reference.
    if (lag.hasResult && lag.resultSerial != seenTestSerial_) testResult(lag.lagMedianMs);
    seenTestSerial_ = lag.resultSerial;
}

WatchFollow::Frame WatchFollow::observe(double now, const WatchSummary& s, bool following) {
    summary_ = s;
    Frame f;
    f.logLine = log_.observe(now, s);
    const bool usable = s.state == WatchState::Figure && s.steady && std::isfinite(s.lagMs) && s.lagMs > 0.0;
    const double interval = s.cameraIntervalMs > 0.0 ? s.cameraIntervalMs : kAssumedIntervalMs;
    // With a 33 ms interval and following on, 117 replaces a reference of 83, but 110 does not.
    if (usable && (!hasResult_ || (following && std::fabs(s.lagMs - resultMs_) > interval))) {
        hasResult_ = true;
        resultMs_ = s.lagMs;
        resultFromWatch_ = true;
        f.taken = s.lagMs;
    }
    // Judged against the reference as it stands after this frame: a lag the
    // follow took is no advice.
    adviceDue_ = advice_.observe(now, s, hasResult_, resultMs_);
    return f;
}

void WatchFollow::movedByHand() {
    if (!adviceDue_) return;
    hasResult_ = true;
    resultMs_ = summary_.lagMs;
    resultFromWatch_ = true;
    adviceDue_ = false;
    advice_ = WatchAdvice{};
}

std::string WatchFollow::adviceText(bool predicting) const {
    return watchAdviceText(resultMs_, summary_.lagMs, predicting);
}

}  // namespace tarvido

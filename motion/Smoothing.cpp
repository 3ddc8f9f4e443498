#include "motion/Smoothing.h"

#include <algorithm>

namespace tarvido {

namespace {
// Ends an engagement because the camera caught up with the host: short
// engagements in a row make the next wait longer.
void backOff(SmoothingState& s, double now) {
    double backoff = kBackoffFirstMs;
    if (now - s.engagedAt <= kShortEngagementMs && s.lastBackoff > 0.0)
        backoff = std::min(2.0 * s.lastBackoff, kBackoffCapMs);
    s.backoffUntil = now + backoff;
    s.lastBackoff = backoff;
}

bool slowCameraSeen(const SmoothingState& s, const SmoothingInputs& in) {
    return in.nowMs >= s.backoffUntil && in.readbacksSinceReset >= 2 && in.repeatShare > 0.02 &&
           in.repeatShare < 0.95 && in.cameraIntervalMs > 1.1 * in.renderIntervalMs;
}

SmoothingPlan probe(SmoothingState& s, const SmoothingInputs& in) {
    if (in.showInfo) {
        s.probeCount = 0;
        return {true, false};
    }
    if (in.nowMs < s.backoffUntil) {
        s.probeCount = 0;
        return {false, false};
    }
    // Until the programs and targets exist, every frame goes on building them.
    if (!in.analysisReady) return {true, false};
    if (s.probeCount < kProbeWarmupFrames) {
        ++s.probeCount;
        return {true, false};
    }
    const uint32_t before = s.probeCount++;
    return {((before + in.probePhase) & kProbeWindowMask) == 0, false};
}
}  // namespace

SmoothingPlan planSmoothing(SmoothingState& s, const SmoothingInputs& in) {
    s.predictionMs = 0.0f;
    const bool fastCamera = in.cameraIntervalMs > 0.5 && in.cameraIntervalMs < 1.04 * in.renderIntervalMs;
    bool engaged = false;
    if (s.smoothEngaged) {
        if (in.repeatShare < 0.008 || in.repeatShare > 0.97) {
            s.smoothEngaged = false;
            s.probeCount = 0;
        } else if (!fastCamera) {
            engaged = true;
        } else {
            s.smoothEngaged = false;
            s.probeCount = 0;
            backOff(s, in.nowMs);
        }
    } else if (slowCameraSeen(s, in)) {
        s.smoothEngaged = true;
        s.engagedAt = in.nowMs;
        engaged = true;
    }
    if (!engaged) return probe(s, in);

    // An engagement that held for long enough forgets earlier back-offs.
    if (in.nowMs - s.engagedAt > kShortEngagementMs) s.lastBackoff = 0.0;
    s.probeCount = 0;
    return {true, true};
}

}  // namespace tarvido

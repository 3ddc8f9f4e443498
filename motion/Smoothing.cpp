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
    const ArrivalSummary& a = in.arrival;
    return in.nowMs >= s.backoffUntil && a.readbacksSinceReset >= kFreshReadbacks && a.repeatShare > 0.02 &&
           a.repeatShare < 0.95 && a.cameraIntervalMs > 1.1 * in.renderIntervalMs;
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

bool arrivalSettled(const ArrivalSummary& a) {
    return a.readbacksSinceReset >= kFreshReadbacks && a.framesCounted >= kSettledFrames;
}

SmoothingPlan planSmoothing(SmoothingState& s, const SmoothingInputs& in) {
    s.predictionMs = 0.0f;
    const ArrivalSummary& a = in.arrival;
    const bool fastCamera = a.cameraIntervalMs > 0.5 && a.cameraIntervalMs < 1.04 * in.renderIntervalMs;
    // The share restarts from 0 and needs some 350 repeated host frames to
    // pass 0.97, so a fresh share that high is a stalled camera, never the
    // reset: that ending need not wait for the interval to settle.
    const bool stalled = a.readbacksSinceReset >= kFreshReadbacks && a.repeatShare > 0.97;
    bool engaged = false;
    if (s.smoothEngaged) {
        if (stalled) {
            s.smoothEngaged = false;
            s.probeCount = 0;
        } else if (!arrivalSettled(a)) {
            // A hitch of the host or a new input size restarted the estimate:
            // what it holds now is its starting point, not the camera.
            engaged = true;
        } else if (a.repeatShare < 0.008) {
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

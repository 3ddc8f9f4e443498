#pragma once
// State of the smoothing of cameras slower than the host: whether it is
// engaged, the back-off after an engagement that ended because the camera
// caught up, and the probe that watches the camera rate meanwhile. Plain CPU
// code; the frame driver calls it once per host frame and the GPU work it
// asks for is the driver's.

#include <cstdint>

#include "analysis/ArrivalTracker.h"

namespace tarvido {

struct SmoothingState {
    bool smoothEngaged = false;
    double engagedAt = 0.0;
    double backoffUntil = -1.0e12;
    double lastBackoff = 0.0;
    uint32_t probeCount = 0;
    float predictionMs = 0.0f;

    // A new "Smooth" choice: the probe starts over and no back-off holds.
    void resetProbe() {
        probeCount = 0;
        backoffUntil = -1.0e12;
        lastBackoff = 0.0;
    }
    // A host frame that is no smoothing candidate (predict, delay, flash
    // test, or "Smooth" off): nothing engaged, the given net prediction.
    void standDown(float netPredictionMs) {
        smoothEngaged = false;
        predictionMs = netPredictionMs;
        probeCount = 0;
    }
};

// Probe phase of the n-th constructed instance (n from 0): spreads the probe
// frames of several instances over the 256-frame cycle.
constexpr uint32_t probePhaseFor(uint32_t instanceNumber) { return (instanceNumber * 53u) % 256u; }

// Freshness of the arrival copies. Two read-backs of the current run make
// them fresh: they no longer come from before the reset.
constexpr uint32_t kFreshReadbacks = 2;
// A reset leaves the estimate at its starting point: no repeated frames and
// an interval of one host frame (or of 250 ms after a long one), and the first
// intervals after it are single measurements against the reset frame. By this
// many counted camera frames the interval has averaged enough of them to have
// seen the repeats of a camera just slower than the host (one host frame in
// ten or so).
constexpr double kSettledFrames = 16.0;

// Whether the copies describe the camera rather than the estimate's starting
// point: fresh, and counted from enough camera frames since the reset.
bool arrivalSettled(const ArrivalSummary& a);

// What a candidate host frame knows when it decides.
struct SmoothingInputs {
    double nowMs = 0.0;
    double renderIntervalMs = 0.0;  // median host frame interval
    ArrivalSummary arrival;         // the camera's arrival as the read-backs tell it
    bool showInfo = false;
    bool analysisReady = false;     // every analysis program built and the target set made
    uint32_t probePhase = 0;
};

// What the candidate host frame runs. Smooth mode needs `motion` and an
// analysis tick; everything else draws the pass-through.
struct SmoothingPlan {
    bool analysis = false;
    bool motion = false;
};

constexpr uint32_t kProbeWarmupFrames = 64;
constexpr uint32_t kProbeWindowMask = 0xE0;  // 32 of every 256 frames
constexpr double kBackoffFirstMs = 5000.0;
constexpr double kBackoffCapMs = 60000.0;
constexpr double kShortEngagementMs = 30000.0;

// One host frame in pass-through mode with "Smooth" on: engages when the
// camera is measurably slower than the host (on fresh copies), ends the
// engagement when almost no (or almost every) host frame repeats a camera
// frame or when the camera has caught up (then with a back-off that doubles
// up to 60 s while engagements keep ending within 30 s), and otherwise
// probes: analysis on every frame with the panel on, none during a back-off,
// else 64 frames and then 32 of every 256 in the instance's phase. The
// endings are judged only on settled copies; until the estimate has settled
// after a reset the engagement holds (only a stalled camera, a repeat share
// above 0.97 in fresh copies, ends it earlier). Sets `predictionMs` to 0.
SmoothingPlan planSmoothing(SmoothingState& s, const SmoothingInputs& in);

}  // namespace tarvido

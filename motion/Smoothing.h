#pragma once
// State of the smoothing of cameras slower than the host: whether it is
// engaged, and the probe that decides it. The engagement rules live with the
// warp; the parameter code only resets the probe when "Smooth" is switched.

#include <cstdint>

namespace tarvido {

struct SmoothingState {
    bool smoothEngaged = false;
    double engagedAt = 0.0;
    double backoffUntil = -1.0e12;
    double lastBackoff = 0.0;
    uint32_t probeCount = 0;
    float predictionMs = 0.0f;

    void resetProbe() {
        probeCount = 0;
        backoffUntil = -1.0e12;
        lastBackoff = 0.0;
    }
};

// Probe phase of the n-th constructed instance (n from 0): spreads the probe
// frames of several instances over the 256-frame cycle.
constexpr uint32_t probePhaseFor(uint32_t instanceNumber) { return (instanceNumber * 53u) % 256u; }

}  // namespace tarvido

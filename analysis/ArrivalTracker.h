#pragma once
// The CPU's view of the camera's frame arrival: copies of the GPU estimate
// that arrive through the asynchronous state read-backs, and the bookkeeping
// that tells fresh copies from ones taken before the last reset. The smoothing
// decision and the info panel read these; nothing here touches GL.

#include <cstdint>

namespace tarvido {

// What the smoothing decision and the panel read of the arrival: the latest
// copies and how far the current run of analysis has come since its reset.
struct ArrivalSummary {
    double cameraIntervalMs = 0.0;     // 0 until a read-back gave a value above 0.5 ms
    double repeatShare = 0.0;
    uint32_t readbacksSinceReset = 0;  // read-backs of the current run
    // New camera frames the state had counted (the reset frame being one) in
    // the latest read-back of the current run; 0 before its first.
    double framesCounted = 0.0;
};

struct ArrivalTracker {
    // Latest accepted copies (0 until a read-back supplies a valid value).
    double cameraIntervalMs = 0.0;
    double repeatShare = 0.0;
    // Raised on every reset tick; a read-back carries the value it was
    // requested under, so one from an earlier run is not counted as fresh.
    uint32_t analysisRuns = 0;
    // Read-backs completed in the current run.
    uint32_t readbacksSinceReset = 0;
    // The frame count of the latest read-back of the current run.
    double framesCounted = 0.0;
    // Analysis ticks that were eligible for a read-back.
    uint32_t readbackCadence = 0;

    // A reset tick starts a new run of analysis.
    void startRun() {
        ++analysisRuns;
        readbacksSinceReset = 0;
        framesCounted = 0.0;
    }
    // A host frame with input but no analysis: what comes back now is stale.
    void pause() {
        readbacksSinceReset = 0;
        framesCounted = 0.0;
    }
    // Counts one eligible tick; true when a read-back should be requested
    // (the first eligible tick and every fourth after it).
    bool readbackDue() { return readbackCadence++ % 4u == 0u; }
    // Takes a completed read-back: texel 0 then texel 1 of the state, eight
    // floats, requested in run `tagRun`. A value outside its range (possible
    // only from a bad driver) leaves its copy unchanged.
    void consume(const float values[8], uint32_t tagRun);

    ArrivalSummary summary() const { return {cameraIntervalMs, repeatShare, readbacksSinceReset, framesCounted}; }
};

}  // namespace tarvido

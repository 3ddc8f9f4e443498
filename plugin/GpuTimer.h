#pragma once
// GPU time of the plugin's own work, from pairs of GL_TIMESTAMP queries
// polled without waiting.

#include <glad/gl.h>

namespace tarvido {

struct GpuTimer {
    bool gpuTimerAvailable = false;
    GLuint gpuQueries[8] = {};    // pair i: [2i] start, [2i + 1] end
    bool gpuPending[4] = {};
    int gpuNext = 0;
    double gpuMs = -1.0;

    // Asks the context for timestamp counter bits; makes the eight queries
    // only where they exist. Never fails.
    void setup();
    // Collects finished pairs, then starts this frame's timing when showInfo is
    // on and the next pair is free. Returns whether this frame is timed.
    bool collectAndStart(bool showInfo);
    // Writes the end timestamp of a timed frame and moves to the next pair.
    void end();
    // Deletes the queries; every figure stays.
    void release();
};

}  // namespace tarvido

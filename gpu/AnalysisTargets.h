#pragma once
// The twenty-six render targets of the analysis, sized from the input picture.

#include "gpu/GlTexture.h"

namespace tarvido {

struct AnalysisSize {
    int lumaW = 0, lumaH = 0, tileW = 0, tileH = 0;
};

// Longer side at most 384 (never enlarged), each side at least 16; tiles of 16.
AnalysisSize analysisSize(int inputWidth, int inputHeight);

constexpr int kTileEdge = 16;
constexpr double kAnalysisRetryMs = 5000.0;

struct AnalysisTargets {
    RenderTarget luma[2], heldLuma[2], arrivalState[2], motion[2];
    RenderTarget residual, tileDiff, residualTiles, residualMean, motionSmooth, motionForward;
    RenderTarget flowPack[4], flowA[4], flowB[4];

    // Bookkeeping kept with the set and reset with it.
    bool allocated = false;
    int lumaW = 0, lumaH = 0;
    int inputW = 0, inputH = 0;
    int current = 0;
    int tileEdge = kTileEdge;
    bool analysedBefore = false;
    bool flowRanLastTick = false;
    double lastAnalysisAt = 0.0;

    // Kept apart: a release does not forget a failed allocation.
    double lastFailedAt = -1.0e12;

    // Makes (or keeps) the set for a W x H input. programsReady is whether
    // every analysis program is built. False with nothing allocated on failure,
    // and no new attempt for 5000 ms after a failed one.
    bool ensure(int inputWidth, int inputHeight, double nowMs, bool programsReady);
    void release();
    // Releases the set when it has been allocated and unused for 5000 ms.
    void releaseIfIdle(double nowMs) {
        if (allocated && nowMs - lastAnalysisAt > kAnalysisRetryMs) release();
    }
    // Sum of the members' byte estimates while allocated, else 0.
    uint64_t bytes() const;
};

}  // namespace tarvido

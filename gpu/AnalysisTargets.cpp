#include "gpu/AnalysisTargets.h"

#include <algorithm>
#include <cmath>

#include "gpu/TargetSet.h"

namespace tarvido {

namespace {
constexpr double kAnalysisMaxSide = 384.0;
constexpr int kAnalysisMinSide = 16;

int scaledSide(int side, double scale) {
    // lround rounds halves away from zero, as the sizes are defined.
    const long v = std::lround(static_cast<double>(side) * scale);
    return std::max(static_cast<int>(v), kAnalysisMinSide);
}
}  // namespace

AnalysisSize analysisSize(int inputWidth, int inputHeight) {
    const int longer = std::max(inputWidth, inputHeight);
    // Never enlarge: a small picture is analysed at its own size.
    const double s = longer > kAnalysisMaxSide ? kAnalysisMaxSide / static_cast<double>(longer) : 1.0;
    AnalysisSize a;
    a.lumaW = scaledSide(inputWidth, s);
    a.lumaH = scaledSide(inputHeight, s);
    a.tileW = (a.lumaW + kTileEdge - 1) / kTileEdge;
    a.tileH = (a.lumaH + kTileEdge - 1) / kTileEdge;
    return a;
}

namespace {
// All twenty-six members with how each is made, in the order they are made
// for an analysis of size `a`: the one list that making, release and the
// byte sum all go through (gpu/TargetSet.h).
template <class Set>
auto members(Set& set, const AnalysisSize& a) {
    return [&set, a](auto&& f) {
        const int w = a.lumaW, h = a.lumaH;
        const TargetShape luma{w, h, GL_R16F, GL_RED, 3, 2}, field{w, h, GL_RGBA16F, GL_RGBA, 0, 8};
        for (int k = 0; k < 2; ++k) {
            f(set.luma[k], luma);
            f(set.heldLuma[k], luma);
            f(set.arrivalState[k], TargetShape{2, 1, GL_RGBA32F, GL_RGBA, 0, 16});
            f(set.motion[k], field);
        }
        f(set.residual, TargetShape{w, h, GL_RG32F, GL_RG, 0, 8});
        f(set.tileDiff, TargetShape{a.tileW, a.tileH, GL_R32F, GL_RED, 0, 4});
        f(set.residualTiles, TargetShape{a.tileW, a.tileH, GL_RG32F, GL_RG, 0, 8});
        f(set.residualMean, TargetShape{1, 1, GL_RG32F, GL_RG, 0, 8});
        f(set.motionSmooth, field);
        f(set.motionForward, TargetShape{w / 2, h / 2, GL_RGBA16F, GL_RGBA, 0, 8});
        for (int n = 0; n < 4; ++n) {
            const TargetShape level{w >> n, h >> n, GL_RGBA16F, GL_RGBA, 0, 8};
            f(set.flowPack[n], level);
            f(set.flowA[n], level);
            f(set.flowB[n], level);
        }
    };
}
}  // namespace

bool AnalysisTargets::ensure(int inputWidth, int inputHeight, double nowMs, bool programsReady) {
    if (!programsReady) return false;
    if (nowMs - lastFailedAt < kAnalysisRetryMs) return false;
    if (allocated && inputW == inputWidth && inputH == inputHeight) return true;

    release();

    const AnalysisSize a = analysisSize(inputWidth, inputHeight);
    if (!makeTargets(members(*this, a))) {
        // Nothing half-made survives, and the back-off holds for any size.
        lastFailedAt = nowMs;
        return false;
    }

    allocated = true;
    lumaW = a.lumaW;
    lumaH = a.lumaH;
    inputW = inputWidth;
    inputH = inputHeight;
    analysedBefore = false;  // the next analysis tick starts from scratch
    tileEdge = kTileEdge;
    return true;
}

void AnalysisTargets::release() {
    releaseTargets(members(*this, AnalysisSize{}));
    allocated = false;
    lumaW = lumaH = 0;
    inputW = inputH = 0;
    current = 0;
    tileEdge = kTileEdge;
    analysedBefore = false;
    flowRanLastTick = false;
    lastAnalysisAt = 0.0;
}

uint64_t AnalysisTargets::bytes() const {
    if (!allocated) return 0;
    return targetBytes(members(*this, AnalysisSize{}));
}

}  // namespace tarvido

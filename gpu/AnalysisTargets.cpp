#include "gpu/AnalysisTargets.h"

#include <algorithm>
#include <cmath>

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
// All twenty-six members, for what applies to each alike (release, the byte
// sum); one list, so that a member added later cannot be missed by either.
template <class Set, class F>
void forEachMember(Set& set, F&& f) {
    for (auto* t : {&set.luma[0], &set.luma[1], &set.heldLuma[0], &set.heldLuma[1], &set.arrivalState[0],
                    &set.arrivalState[1], &set.motion[0], &set.motion[1], &set.residual, &set.tileDiff,
                    &set.residualTiles, &set.residualMean, &set.motionSmooth, &set.motionForward})
        f(*t);
    for (int n = 0; n < 4; ++n) {
        f(set.flowPack[n]);
        f(set.flowA[n]);
        f(set.flowB[n]);
    }
}
}  // namespace

bool AnalysisTargets::ensure(int inputWidth, int inputHeight, double nowMs, bool programsReady) {
    if (!programsReady) return false;
    if (nowMs - lastFailedAt < kAnalysisRetryMs) return false;
    if (allocated && inputW == inputWidth && inputH == inputHeight) return true;

    release();

    const AnalysisSize a = analysisSize(inputWidth, inputHeight);
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    const GLuint restore = static_cast<GLuint>(bound);
    const int w = a.lumaW, h = a.lumaH;

    auto make = [restore](RenderTarget& t, int tw, int th, GLenum internal, GLenum format, int maxLevel,
                          uint64_t bpt) {
        return t.create(tw, th, internal, format, GL_FLOAT, maxLevel, bpt, restore);
    };

    // Made in a fixed order, stopping at the first failure.
    bool ok = true;
    for (int k = 0; k < 2 && ok; ++k) {
        ok = make(luma[k], w, h, GL_R16F, GL_RED, 3, 2) && make(heldLuma[k], w, h, GL_R16F, GL_RED, 3, 2) &&
             make(arrivalState[k], 2, 1, GL_RGBA32F, GL_RGBA, 0, 16) &&
             make(motion[k], w, h, GL_RGBA16F, GL_RGBA, 0, 8);
    }
    ok = ok && make(residual, w, h, GL_RG32F, GL_RG, 0, 8) &&
         make(tileDiff, a.tileW, a.tileH, GL_R32F, GL_RED, 0, 4) &&
         make(residualTiles, a.tileW, a.tileH, GL_RG32F, GL_RG, 0, 8) &&
         make(residualMean, 1, 1, GL_RG32F, GL_RG, 0, 8) && make(motionSmooth, w, h, GL_RGBA16F, GL_RGBA, 0, 8) &&
         make(motionForward, w / 2, h / 2, GL_RGBA16F, GL_RGBA, 0, 8);
    for (int n = 0; n < 4 && ok; ++n) {
        ok = make(flowPack[n], w >> n, h >> n, GL_RGBA16F, GL_RGBA, 0, 8) &&
             make(flowA[n], w >> n, h >> n, GL_RGBA16F, GL_RGBA, 0, 8) &&
             make(flowB[n], w >> n, h >> n, GL_RGBA16F, GL_RGBA, 0, 8);
    }

    if (!ok) {
        // Nothing half-made survives, and the back-off holds for any size.
        release();
        lastFailedAt = nowMs;
        return false;
    }

    allocated = true;
    lumaW = w;
    lumaH = h;
    inputW = inputWidth;
    inputH = inputHeight;
    analysedBefore = false;  // the next analysis tick starts from scratch
    tileEdge = kTileEdge;
    return true;
}

void AnalysisTargets::release() {
    forEachMember(*this, [](RenderTarget& t) { t.release(); });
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
    uint64_t sum = 0;
    forEachMember(*this, [&sum](const RenderTarget& t) { sum += t.texture.bytes; });
    return sum;
}

}  // namespace tarvido

#include "motion/FineMotion.h"
#include <cstdlib>

#include "analysis/FrameAnalysis.h"
#include "hud/Hud.h"
#include "motion/Warp.h"
#include "shaders/ShaderSources.h"

namespace tarvido {

namespace {
// The backward flow stops at level 1: the check only has to find where the
// two flows disagree, and half the analysis size shows that at a quarter of
// the cost of a full pyramid.
constexpr int kBackFinest = 1;

constexpr const char* kFineFiles[kFineProgramCount] = {"fine_checked.frag", "fine_scatter.frag", "fine_warp.frag"};
constexpr bool kFineOutput[kFineProgramCount] = {false, false, true};

GLuint textureOf(const RenderTarget& t) { return t.texture.name; }

void drawInto(const RenderTarget& target, ShaderProgram& program) {
    drawPass(target.framebuffer, target.texture.width, target.texture.height, program.program);
}

template <class Targets, class F>
void forEachFineMember(Targets& t, F&& f) {
    for (int n = kBackFinest; n < kFlowLevels; ++n) {
        f(t.backPack[n]);
        f(t.backA[n]);
        f(t.backB[n]);
    }
    for (auto* m : {&t.checked[0], &t.checked[1], &t.meanTiles, &t.mean, &t.forward}) f(*m);
}
}  // namespace

bool FineTargets::ensure(const AnalysisTargets& set, double nowMs) {
    if (!set.allocated) return false;
    if (nowMs - lastFailedAt < kAnalysisRetryMs) return false;
    if (allocated && lumaW == set.lumaW && lumaH == set.lumaH) return true;
    release();

    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    const GLuint restore = static_cast<GLuint>(bound);
    const int w = set.lumaW, h = set.lumaH;
    const int tw = set.residualTiles.texture.width, th = set.residualTiles.texture.height;
    auto make = [restore](RenderTarget& t, int mw, int mh) {
        return t.create(mw, mh, GL_RGBA16F, GL_RGBA, GL_FLOAT, 0, 8, restore);
    };
    bool ok = true;
    for (int n = kBackFinest; n < kFlowLevels && ok; ++n)
        ok = make(backPack[n], w >> n, h >> n) && make(backA[n], w >> n, h >> n) && make(backB[n], w >> n, h >> n);
    ok = ok && make(checked[0], w, h) && make(checked[1], w, h) && make(meanTiles, tw, th) && make(mean, 1, 1) &&
         make(forward, w, h);
    if (!ok) {
        release();
        lastFailedAt = nowMs;
        return false;
    }
    allocated = true;
    lumaW = w;
    lumaH = h;
    return true;
}

void FineTargets::release() {
    forEachFineMember(*this, [](RenderTarget& t) { t.release(); });
    allocated = false;
    lumaW = lumaH = 0;
    lastUsedAt = 0.0;
}

uint64_t FineTargets::bytes() const {
    if (!allocated) return 0;
    uint64_t sum = 0;
    forEachFineMember(*this, [&sum](const RenderTarget& t) { sum += t.texture.bytes; });
    return sum;
}

bool FinePrograms::buildNext() {
    if (failed) return false;
    if (built < kFineProgramCount) {
        const std::string_view body = lookup != nullptr ? lookup(kFineFiles[built]) : shaderSource(kFineFiles[built]);
        if (body.empty() || !slots[built].link(body, kFineOutput[built])) {
            failed = true;
            return false;
        }
        ++built;
    }
    return built == kFineProgramCount;
}

void FinePrograms::release() {
    for (ShaderProgram& p : slots) p.release();
    built = 0;
    failed = false;
}

bool FineMotion::prepare(const AnalysisTargets& set, double nowMs) {
    if (!programs.ready()) {
        // One program per host frame, as the standard way builds its own.
        programs.buildNext();
        return false;
    }
    if (!targets.ensure(set, nowMs)) return false;
    targets.lastUsedAt = nowMs;
    return true;
}

namespace {
// The held (previous) luma packed on levels 1..3, for the backward flow.
void backPackPass(PassResources& r, ShaderProgram& program, AnalysisTargets& set, FineTargets& t, int level) {
    bindTexture(r, 0, textureOf(set.heldLuma[set.current]), 0);
    glUseProgram(program.program);
    glUniform1i(program.uniform("uLuma"), 0);
    glUniform1i(program.uniform("uLevel"), level);
    drawInto(t.backPack[level], program);
}

// One backward flow step on a level: the newest luma displaced and compared
// with the held one, the roles of the two frames swapped.
void backFlowStep(PassResources& r, ShaderProgram& program, AnalysisTargets& set, FineTargets& t, int level,
                  FlowInit init, const RenderTarget& flowIn, GLuint flowSampler, const RenderTarget& out) {
    const int c = set.current;
    const RenderTarget& pack = t.backPack[level];
    bindTexture(r, 0, textureOf(pack), 0);
    bindTexture(r, 1, textureOf(set.luma[c]), r.mipNearestSampler);
    bindTexture(r, 2, textureOf(flowIn), flowSampler);
    bindTexture(r, 3, textureOf(set.arrivalState[c]), 0);
    glUseProgram(program.program);
    glUniform1i(program.uniform("uCurPack"), 0);
    glUniform1i(program.uniform("uPrevLuma"), 1);
    glUniform1i(program.uniform("uFlowIn"), 2);
    glUniform1i(program.uniform("uState"), 3);
    glUniform1f(program.uniform("uLevel"), static_cast<float>(level));
    glUniform2f(program.uniform("uSize"), static_cast<float>(pack.texture.width),
                static_cast<float>(pack.texture.height));
    glUniform1f(program.uniform("uLambda"), kFlowLambda);
    glUniform1f(program.uniform("uPriorScale"), 1.0f / static_cast<float>(1 << level));
    glUniform1i(program.uniform("uInitMode"), init);
    drawInto(out, program);
}

void backMedianPass(PassResources& r, ShaderProgram& program, FineTargets& t, int level) {
    bindTexture(r, 0, textureOf(t.backB[level]), 0);
    bindTexture(r, 2, 0, 0);  // still held backA[level], which is written now
    glUseProgram(program.program);
    glUniform1i(program.uniform("uSrc"), 0);
    drawInto(t.backA[level], program);
}

// The backward flow, coarse to fine down to level 1, from zero motion: the
// previous tick's motion points the other way and is not a start for it.
void backwardFlow(PassResources& r, ProgramSet& standard, AnalysisTargets& set, FineTargets& t) {
    for (int n = kBackFinest; n < kFlowLevels; ++n) backPackPass(r, standard[Program::Pack], set, t, n);
    for (int n = kFlowLevels - 1; n >= kBackFinest; --n) {
        const bool coarsest = n == kFlowLevels - 1;
        const RenderTarget& in = coarsest ? t.backPack[n] : t.backA[n + 1];  // coarsest: not read
        backFlowStep(r, standard[Program::Flow], set, t, n, coarsest ? kInitZero : kInitCoarser, in,
                     r.linearSampler, t.backA[n]);
        backFlowStep(r, standard[Program::Flow], set, t, n, kInitSameLevel, t.backA[n], 0, t.backB[n]);
        backMedianPass(r, standard[Program::Median], t, n);
    }
}

// checked[c]: the temporally filtered motion with the two-way check folded
// into its confidence.
void checkedPass(PassResources& r, ShaderProgram& program, AnalysisTargets& set, FineTargets& t, bool hasOld) {
    const int c = set.current;
    bindTexture(r, 0, textureOf(set.motion[c]), 0);
    bindTexture(r, 1, textureOf(set.flowA[0]), 0);
    bindTexture(r, 2, textureOf(t.backA[kBackFinest]), r.linearSampler);
    bindTexture(r, 3, textureOf(t.checked[1 - c]), 0);
    bindTexture(r, 4, textureOf(set.arrivalState[c]), 0);
    glUseProgram(program.program);
    glUniform1i(program.uniform("uMotion"), 0);
    glUniform1i(program.uniform("uForward"), 1);
    glUniform1i(program.uniform("uBackward"), 2);
    glUniform1i(program.uniform("uOld"), 3);
    glUniform1i(program.uniform("uState"), 4);
    glUniform1i(program.uniform("uHasOld"), hasOld ? 1 : 0);
    glUniform1f(program.uniform("uBackScale"), static_cast<float>(1 << kBackFinest));
    glUniform2f(program.uniform("uSize"), static_cast<float>(set.lumaW), static_cast<float>(set.lumaH));
    glUniform1f(program.uniform("uX1"), getenv("FM_TOL") ? atof(getenv("FM_TOL")) : 1.0f);
    glUniform1f(program.uniform("uX2"), getenv("FM_OWNCONF") ? atof(getenv("FM_OWNCONF")) : 0.0f);
    glUniform1f(program.uniform("uX3"), getenv("FM_RAWV") ? 1.0f : 0.0f);
    bindTexture(r, 5, textureOf(set.residual), 0);
    bindTexture(r, 6, textureOf(set.residualMean), 0);
    glUniform1i(program.uniform("uResid"), 5);
    glUniform1i(program.uniform("uResidMean"), 6);
    drawInto(t.checked[c], program);
}

// forward: for each texel the displacement that lands on it, the front one
// where several do, background fetched where none does.
void fineScatterPass(PassResources& r, ShaderProgram& program, AnalysisTargets& set, FineTargets& t,
                     float predictionMs, float maxK) {
    bindTexture(r, 0, textureOf(set.motionSmooth), r.linearSampler);
    bindTexture(r, 1, textureOf(t.mean), 0);
    bindTexture(r, 2, textureOf(set.arrivalState[set.current]), 0);
    glUseProgram(program.program);
    glUniform1i(program.uniform("uField"), 0);
    glUniform1i(program.uniform("uMean"), 1);
    glUniform1i(program.uniform("uState"), 2);
    glUniform2f(program.uniform("uSize"), static_cast<float>(set.lumaW), static_cast<float>(set.lumaH));
    glUniform1f(program.uniform("uPredictMs"), predictionMs);
    glUniform1f(program.uniform("uMaxK"), maxK);
    glUniform1f(program.uniform("uX1"), getenv("FM_NOFILL") ? 1.0f : 0.0f);
    glUniform1f(program.uniform("uX2"), getenv("FM_X2") ? atof(getenv("FM_X2")) : 0.0f);
    drawInto(t.forward, program);
}
}  // namespace

void FineMotion::compute(PassResources& r, ProgramSet& standard, AnalysisTargets& set, bool reset,
                         float predictionMs, double nowMs, const MotionTuning& tuning) {
    const bool hasOld = !reset && set.flowRanLastTick;
    targets.lastUsedAt = nowMs;
    computeFlow(r, standard, set, reset);
    backwardFlow(r, standard, set, targets);
    residualPass(r, standard[Program::Residual], set);
    blockAverage(r, standard[Program::BlockAverage], set.residual, set.residualTiles, set.residualMean);
    temporalPass(r, standard[Program::Temporal], set, hasOld, tuning);
    checkedPass(r, programs[FineProgram::Checked], set, targets, hasOld);
    blockAverage(r, standard[Program::BlockAverage], targets.checked[set.current], targets.meanTiles, targets.mean);
    if (getenv("FM_NOCHECK")) spatialPass(r, standard[Program::Spatial], set); else
    spatialPassFrom(r, standard[Program::Spatial], set, targets.checked[set.current]);
    if (getenv("FM_STDSCATTER")) scatterPass(r, standard[Program::Scatter], set, predictionMs, tuning.maxK); else
    fineScatterPass(r, programs[FineProgram::Scatter], set, targets, predictionMs, tuning.maxK);
}

void FineMotion::warp(PassResources& r, ProgramSet& standard, HudState& hud, const AnalysisTargets& set, GLuint input,
                      SourceExtent extent, const Viewport& viewport, GLuint hostFramebuffer, int inputWidth,
                      int inputHeight, float predictionMs, float maxK) {
    if (getenv("FM_STDSCATTER")) { warpPass(r, standard[Program::Warp], hud, set, input, extent, viewport, hostFramebuffer, inputWidth, inputHeight, predictionMs, maxK); return; }
    ShaderProgram& program = programs[FineProgram::Warp];
    bindTexture(r, 0, input, r.linearSampler);
    bindTexture(r, 1, textureOf(targets.forward), 0);
    bindTexture(r, 2, textureOf(set.arrivalState[set.current]), 0);
    bindTexture(r, 3, textureOf(set.luma[set.current]), r.linearSampler);
    glUseProgram(program.program);
    glUniform1i(program.uniform("uSrc"), 0);
    glUniform1i(program.uniform("uForward"), 1);
    glUniform1i(program.uniform("uState"), 2);
    glUniform1i(program.uniform("uLuma"), 3);
    glUniform2f(program.uniform("uSrcMax"), extent.sx, extent.sy);
    glUniform1f(program.uniform("uPredictMs"), predictionMs);
    glUniform1f(program.uniform("uMaxK"), maxK);
    glUniform2f(program.uniform("uMotionSize"), static_cast<float>(set.lumaW), static_cast<float>(set.lumaH));
    const float aspect =
        inputHeight >= 1 ? static_cast<float>(inputWidth) / static_cast<float>(inputHeight) : 1.0f;
    glUniform2f(program.uniform("uAspect"), aspect, 1.0f);
    glUniform1f(program.uniform("uMaxShift"), kWarpMaxShift);
    const bool exact = viewport.width == inputWidth && viewport.height == inputHeight;
    glUniform1i(program.uniform("uExact"), exact ? 1 : 0);
    glUniform2i(program.uniform("uOrigin"), viewport.x, viewport.y);
    glUniform1f(program.uniform("uX1"), getenv("FM_NOGUIDE") ? 1.0f : 0.0f);
    setHudUniforms(program, r, hud);
    glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
    glViewport(viewport.x, viewport.y, viewport.width, viewport.height);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

void FineMotion::release() {
    targets.release();
    programs.release();
    drewLastTick = false;
}

}  // namespace tarvido

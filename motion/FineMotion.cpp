/*
 * Runs the finer motion stage as a chain of single draws over GPU textures, and owns the targets
 * and shader programs that the chain needs. `prepare` comes first on a tick and spreads the
 * program builds over several ticks before it makes the targets; `compute` then runs the passes,
 * and `warp` draws from what they left in `settled` and `record`. The pairs `field`, `record` and
 * `overall` follow the analysis set's `current` index c: a pass takes its history from half 1 - c
 * and writes half c, so it does not read the texture it draws into. Results travel between passes
 * in these textures, so the order of the calls carries the data.
 */
#include "motion/FineMotion.h"

#include "analysis/FrameAnalysis.h"
#include "gpu/TargetSet.h"
#include "motion/Warp.h"

#if defined(TARVIDO_REACH_FIT)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#endif

namespace tarvido {

namespace {
// In FineProgram order. The passes that read the frame-wide residual build
// on the piece the standard temporal pass builds on, the output warp on the
// piece the standard warp builds on.
constexpr ProgramFiles kFineFiles[kFineProgramCount] = {
    {"fine_record.frag", false, "whole_picture.glsl"},
    {"fine_confidence.frag", false, "whole_picture.glsl"},
    {"fine_overall.frag", false, "whole_picture.glsl"},
    {"fine_scatter.frag", false, ""},
    {"fine_warp.frag", true, "warp_common.glsl"},
};

GLuint textureOf(const RenderTarget& t) { return t.texture.name; }

void drawInto(const RenderTarget& target, ShaderProgram& program) {
    drawPass(target.framebuffer, target.texture.width, target.texture.height, program.program);
}

// Every member with how it is made, in the order made, for the analysis
// set's size and tiles: the one list that making, release and the byte sum
// go through (gpu/TargetSet.h). A member added to FineTargets is one line
// here.
struct FineSize {
    int w = 0, h = 0, tilesW = 0, tilesH = 0;
};
template <class Targets>
auto members(Targets& t, const FineSize& s) {
    // The size is copied into the walker while the targets stay a reference, so what `f` does
    // reaches the caller's own object. `Targets` is a template parameter so that the const
    // `bytes()` can walk the same list.
    return [&t, s](auto&& f) {
        const TargetShape field{s.w, s.h, GL_RGBA16F, GL_RGBA, 0, 8};
        f(t.field[0], field);
        f(t.field[1], field);
        // Takes the tile grid of the standard residual, because the same block average program
        // reduces `field` through these tiles to the one texel of `mean`.
        f(t.meanTiles, TargetShape{s.tilesW, s.tilesH, GL_RGBA16F, GL_RGBA, 0, 8});
        f(t.mean, TargetShape{1, 1, GL_RGBA16F, GL_RGBA, 0, 8});
        f(t.forward, field);
        f(t.settled, field);
        // The record is two figures a texel (trust, and pushing's error over
        // holding's), for regions of 2 x 2 texels.
        const TargetShape record{(s.w + 1) / 2, (s.h + 1) / 2, GL_RG16F, GL_RG, 0, 4};
        // Odd sizes round up, so the last column and row still have a region: a set 321 texels
        // wide gets (321 + 1) / 2 = 161 regions across.
        f(t.record[0], record);
        f(t.record[1], record);
        const TargetShape overall{1, 1, GL_RGBA32F, GL_RGBA, 0, 16};
        f(t.overall[0], overall);
        f(t.overall[1], overall);
    };
}
}  // namespace

bool FineTargets::ensure(const AnalysisTargets& set, double nowMs) {
    if (!set.allocated) return false;
    // Tested before anything is made, so a failing allocation is not tried again on every tick.
    // The starting value of `lastFailedAt` lies far in the past, which lets the first attempt
    // through.
    if (nowMs - lastFailedAt < kAnalysisRetryMs) return false;
    if (allocated && lumaW == set.lumaW && lumaH == set.lumaH) return true;
    // The old targets go before the new ones are made, so a change of size does not need memory
    // for both at once. It also leaves `allocated` false if making the new ones fails.
    release();

    const FineSize size{set.lumaW, set.lumaH, set.residualTiles.texture.width, set.residualTiles.texture.height};
    if (!makeTargets(members(*this, size))) {
        lastFailedAt = nowMs;
        return false;
    }
    // Set only after success: the size test above relies on `allocated`, `lumaW` and `lumaH`
    // describing targets that exist.
    allocated = true;
    lumaW = size.w;
    lumaH = size.h;
    return true;
}

void FineTargets::release() {
    releaseTargets(members(*this, FineSize{}));
    allocated = false;
    lumaW = lumaH = 0;
    // `lastFailedAt` is left out of this reset, so a release does not cut short the wait after a
    // failure.
    lastUsedAt = 0.0;
}

uint64_t FineTargets::bytes() const {
    if (!allocated) return 0;
    return targetBytes(members(*this, FineSize{}));
}

FineTuning initialFineTuning() {
    FineTuning t;
#if defined(TARVIDO_REACH_FIT)
    // "name=value,name=value...": any of the curve's knots after the first
    // (e1..e5, the first stays 0) and of the tunables below; a name not
    // known is left out.
    if (const char* text = std::getenv("TARVIDO_FINE_TUNING")) {
        // Each entry points into `t`, so a parsed value lands directly in the tuning that is
        // returned. `init` and `overallWeight` have no entry and keep their defaults.
        struct Named {
            const char* name;
            float* value;
        } named[] = {{"e1", &t.evidenceReach[1]}, {"e2", &t.evidenceReach[2]},  {"e3", &t.evidenceReach[3]},
                     {"e4", &t.evidenceReach[4]}, {"e5", &t.evidenceReach[5]},  {"rise", &t.rise},
                     {"keep", &t.keep},           {"win", &t.win},              {"residualFrom", &t.residualFrom},
                     {"residualTo", &t.residualTo}, {"explainedFrom", &t.explainedFrom},
                     {"explainedTo", &t.explainedTo}, {"persistFrom", &t.persistFrom}, {"persistTo", &t.persistTo},
                     {"holdBlend", &t.holdBlend}, {"ratioWeight", &t.ratioWeight}};
        for (const char* at = text; *at != '\0';) {
            char key[32] = {};
            float value = 0.0f;
            int used = 0;
            // `%n` does not count towards the result, so 2 means that both name and value were
            // read. The width 31 leaves room in `key` for the terminator. At the first malformed
            // entry the parsing stops, and the values set before it stay.
            if (std::sscanf(at, "%31[^=]=%f%n", key, &value, &used) != 2) break;
            for (const Named& n : named)
                if (std::strcmp(n.name, key) == 0) *n.value = value;
            // For "rise=0.2,keep=0.5" the first round uses 8 characters, which leaves `at` on the
            // comma; stepping over it starts the next round at "keep".
            at += used;
            if (*at == ',') ++at;
        }
    }
#endif
    return t;
}

const ProgramFiles& fineProgramFiles(FineProgram p) { return kFineFiles[static_cast<int>(p)]; }

// `built` is both the count of linked programs and the next slot to fill, so the slots fill in
// FineProgram order. The call that links the last one already returns true, and later calls link
// nothing more.
bool FinePrograms::buildNext() {
    if (failed) return false;
    if (built < kFineProgramCount) {
        if (!linkProgram(slots[built], kFineFiles[built], lookup)) {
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
    // Clearing this allows a new attempt from slot 0 after a release; until then a failed build
    // keeps `ready()` false.
    failed = false;
}

bool FineMotion::prepare(const AnalysisTargets& set, double nowMs) {
    if (!programs.ready()) {
        // One program per host frame, as the standard way builds its own.
        programs.buildNext();
        // False even when this call linked the last program. With five programs the first five
        // ticks go to building, and the sixth is the earliest that can make the targets and return
        // true.
        return false;
    }
    if (!targets.ensure(set, nowMs)) return false;
    // Has to follow `ensure`, which may have gone through `release()` and zeroed the stamp. Left
    // at zero, the new targets would look idle for the whole of `nowMs` and `releaseIfIdle` could
    // drop them.
    targets.lastUsedAt = nowMs;
    return true;
}

namespace {
// record[c]: each region's trust after checking the last field's
// extrapolation against the camera frame that came.
void recordPass(PassResources& r, ShaderProgram& program, AnalysisTargets& set, FineTargets& t, bool hasOld,
                const FineTuning& tuning) {
    const int c = set.current;
    bindTexture(r, 0, textureOf(set.flowPack[0]), 0);
    bindTexture(r, 1, textureOf(set.heldLuma[c]), r.mipNearestSampler);
    // The last tick's field, whose push is being checked. This tick's half is not written until
    // the confidence pass, which in turn needs the record made here.
    bindTexture(r, 2, textureOf(t.field[1 - c]), 0);
    bindTexture(r, 3, textureOf(t.record[1 - c]), 0);
    bindTexture(r, 4, textureOf(set.arrivalState[c]), 0);
    bindTexture(r, 5, textureOf(set.residualMean), 0);
    glUseProgram(program.program);
    glUniform1i(program.uniform("uResidMean"), 5);
    glUniform1i(program.uniform("uCur"), 0);
    glUniform1i(program.uniform("uPrev"), 1);
    glUniform1i(program.uniform("uField"), 2);
    glUniform1i(program.uniform("uRecord"), 3);
    glUniform1i(program.uniform("uState"), 4);
    glUniform1i(program.uniform("uHasOld"), hasOld ? 1 : 0);
    glUniform2f(program.uniform("uSize"), static_cast<float>(set.lumaW), static_cast<float>(set.lumaH));
    glUniform1f(program.uniform("uInit"), tuning.init);
    glUniform1f(program.uniform("uRise"), tuning.rise);
    glUniform1f(program.uniform("uKeep"), tuning.keep);
    glUniform1f(program.uniform("uWin"), tuning.win);
    glUniform1f(program.uniform("uRatioWeight"), tuning.ratioWeight);
    drawInto(t.record[c], program);
}

// field[c]: this tick's flow with this tick's confidence, the standard one
// as its floor.
void confidencePass(PassResources& r, ShaderProgram& program, AnalysisTargets& set, FineTargets& t, bool hasOld,
                    const FineTuning& tuning) {
    const int c = set.current;
    bindTexture(r, 0, textureOf(set.motion[c]), 0);
    bindTexture(r, 1, textureOf(set.flowA[0]), 0);
    bindTexture(r, 2, textureOf(set.residual), 0);
    bindTexture(r, 3, textureOf(set.residualMean), 0);
    bindTexture(r, 4, textureOf(t.field[1 - c]), 0);
    bindTexture(r, 5, textureOf(set.arrivalState[c]), 0);
    // This tick's record, not the last one's: a region that has just lost trust is limited on the
    // same tick.
    bindTexture(r, 6, textureOf(t.record[c]), 0);
    glUseProgram(program.program);
    glUniform1i(program.uniform("uRecord"), 6);
    glUniform1i(program.uniform("uMotion"), 0);
    glUniform1i(program.uniform("uFlow"), 1);
    glUniform1i(program.uniform("uResid"), 2);
    glUniform1i(program.uniform("uResidMean"), 3);
    glUniform1i(program.uniform("uOld"), 4);
    glUniform1i(program.uniform("uState"), 5);
    glUniform1i(program.uniform("uHasOld"), hasOld ? 1 : 0);
    glUniform2f(program.uniform("uSize"), static_cast<float>(set.lumaW), static_cast<float>(set.lumaH));
    // All six knots go up as one array. With the fitted values the curve is 0 without evidence and
    // already 1 at the second knot, 0.2.
    glUniform1fv(program.uniform("uEvidenceReach"), kReachKnots, tuning.evidenceReach);
    // Both ramps are pairs of edges. With the fitted values, a residual of 0.01 with the flow and
    // 0.02 without it lies under 0.015 and has a ratio of 2, past 1.4, so it counts as full
    // evidence on both.
    glUniform2f(program.uniform("uResidualRamp"), tuning.residualFrom, tuning.residualTo);
    glUniform2f(program.uniform("uExplainedRamp"), tuning.explainedFrom, tuning.explainedTo);
    drawInto(t.field[c], program);
}

// overall[c]: the persistence of the picture's overall motion, from this
// tick's overall motion.
void overallPass(PassResources& r, ShaderProgram& program, AnalysisTargets& set, FineTargets& t, bool hasOld,
                 const FineTuning& tuning) {
    const int c = set.current;
    // Must hold the average of this tick's `field`, so the block average of that field runs before
    // this pass.
    bindTexture(r, 0, textureOf(t.mean), 0);
    bindTexture(r, 1, textureOf(t.overall[1 - c]), 0);
    bindTexture(r, 2, textureOf(set.arrivalState[c]), 0);
    bindTexture(r, 3, textureOf(set.residualMean), 0);
    glUseProgram(program.program);
    glUniform1i(program.uniform("uMean"), 0);
    glUniform1i(program.uniform("uOld"), 1);
    glUniform1i(program.uniform("uState"), 2);
    glUniform1i(program.uniform("uResidMean"), 3);
    glUniform1i(program.uniform("uHasOld"), hasOld ? 1 : 0);
    glUniform1f(program.uniform("uWeight"), tuning.overallWeight);
    drawInto(t.overall[c], program);
}

// forward: for each texel the displacement that lands on it, the front one
// where several do, its own where none does.
void fineScatterPass(PassResources& r, ShaderProgram& program, AnalysisTargets& set, FineTargets& t,
                     float predictionMs, float maxK, const FineTuning& tuning) {
    bindTexture(r, 0, textureOf(set.motionSmooth), r.linearSampler);
    bindTexture(r, 1, textureOf(t.mean), 0);
    bindTexture(r, 2, textureOf(set.arrivalState[set.current]), 0);
    bindTexture(r, 3, textureOf(t.overall[set.current]), 0);
    glUseProgram(program.program);
    glUniform1i(program.uniform("uOverall"), 3);
    // The persistence compares m . m_before with |m_before|^2. A pan of (4, 0) followed by (4, 0)
    // gives 16 / 16 = 1, above the ramp, and is pushed; a shake from (4, 0) to (-4, 0) gives -1,
    // below it, and is held.
    glUniform2f(program.uniform("uPersistRamp"), tuning.persistFrom, tuning.persistTo);
    glUniform1i(program.uniform("uField"), 0);
    glUniform1i(program.uniform("uMean"), 1);
    glUniform1i(program.uniform("uState"), 2);
    glUniform2f(program.uniform("uSize"), static_cast<float>(set.lumaW), static_cast<float>(set.lumaH));
    glUniform1f(program.uniform("uPredictMs"), predictionMs);
    // Counted in camera intervals, so the reach in time depends on the camera: the default of 4 is
    // about 133 ms at 30 fps.
    glUniform1f(program.uniform("uMaxK"), maxK);
    drawInto(t.forward, program);
}
}  // namespace

void FineMotion::settle(PassResources& r, ProgramSet& standard) {
    // The standard median program keeps x and y and drops the rest: the
    // warp reads only the displacement.
    ShaderProgram& median = standard[Program::Median];
    bindTexture(r, 0, textureOf(targets.forward), 0);
    glUseProgram(median.program);
    glUniform1i(median.uniform("uSrc"), 0);
    drawInto(targets.settled, median);
}

void FineMotion::compute(PassResources& r, ProgramSet& standard, AnalysisTargets& set, bool reset,
                         float predictionMs, double nowMs, const MotionTuning& tuning) {
    // False on a reset tick or when the last tick ran no flow, since the 1 - c halves then hold no
    // motion that leads up to this frame. The temporal, record, confidence and overall passes all
    // get this same flag.
    const bool hasOld = !reset && set.flowRanLastTick;
    targets.lastUsedAt = nowMs;
    computeFlow(r, standard, set, reset);
    residualPass(r, standard[Program::Residual], set);
    blockAverage(r, standard[Program::BlockAverage], set.residual, set.residualTiles, set.residualMean);
    // Writes motion[c], which the confidence pass takes as its floor, and which keeps the standard
    // way's history going.
    temporalPass(r, standard[Program::Temporal], set, hasOld, tuning);
    recordPass(r, programs[FineProgram::Record], set, targets, hasOld, fineTuning);
    confidencePass(r, programs[FineProgram::Confidence], set, targets, hasOld, fineTuning);
    blockAverage(r, standard[Program::BlockAverage], targets.field[set.current], targets.meanTiles, targets.mean);
    overallPass(r, programs[FineProgram::Overall], set, targets, hasOld, fineTuning);
    // Fills `motionSmooth` from the finer field instead of motion[c]; the scatter pass below reads
    // it from there.
    spatialPassFrom(r, standard[Program::Spatial], set, targets.field[set.current]);
    fineScatterPass(r, programs[FineProgram::Scatter], set, targets, predictionMs, tuning.maxK, fineTuning);
    settle(r, standard);
}

// Reads the halves at `current` and the `settled` left by `compute`, so it belongs after that call
// and before `current` moves on.
void FineMotion::warp(PassResources& r, HudState& hud, const AnalysisTargets& set, GLuint input,
                      SourceExtent extent, const Viewport& viewport, GLuint hostFramebuffer, int inputWidth,
                      int inputHeight) {
    ShaderProgram& program = programs[FineProgram::Warp];
    bindTexture(r, 0, input, r.linearSampler);
    bindTexture(r, 1, textureOf(targets.settled), r.linearSampler);
    bindTexture(r, 2, textureOf(set.arrivalState[set.current]), 0);
    bindTexture(r, 3, textureOf(targets.record[set.current]), r.linearSampler);
    glUseProgram(program.program);
    glUniform1i(program.uniform("uSrc"), 0);
    glUniform1i(program.uniform("uForward"), 1);
    glUniform1i(program.uniform("uState"), 2);
    glUniform1i(program.uniform("uRecord"), 3);
    // At 0.3, a region whose push has done no better than holding shows 70% pushed and 30% held
    // picture: values of 100 and 50 would give 85. It is set before `drawWarp`, which makes the
    // draw.
    glUniform1f(program.uniform("uHoldBlend"), fineTuning.holdBlend);
    drawWarp(r, program, hud, set, extent, viewport, hostFramebuffer, inputWidth, inputHeight);
}

// Frees GL objects, so the context that made them must be current. `fineTuning` is kept, while
// clearing `drewLastTick` stops `summary()` from reporting the finer way as drawing.
void FineMotion::release() {
    targets.release();
    programs.release();
    drewLastTick = false;
}

}  // namespace tarvido

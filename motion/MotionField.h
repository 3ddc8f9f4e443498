#pragma once
// The motion stage of an analysis tick: a four-level coarse-to-fine optical
// flow between the previous and the newest camera frame, then its finishing
// into a confident motion field scattered forward in time for the warp.
//
// Everything lives in the analysis target set (its pairs indexed by
// `current`): this stage owns no GL object and keeps its history only in
// `heldLuma`, `motion` and the set's `flowRanLastTick`. Vectors are in texels
// of the analysis size (or of their pyramid level), x right, y up, meaning
// that content moved by +v from the previous camera frame to the newest.
//
// Every pass is one draw: bind the inputs, make the program current, set the
// uniforms, draw into the target at its own size (gpu/Passes.h). The passes
// leave units 0..5 bound and the last target's framebuffer bound; the frame
// driver's end-of-frame reset clears them.

#include "gpu/AnalysisTargets.h"
#include "gpu/Passes.h"
#include "gpu/Programs.h"

namespace tarvido {

// The fixed tuning of the temporal filter and of the prediction reach.
struct MotionTuning {
    float alphaV = 0.35f;    // weight of the newest velocity in the temporal blend
    float confRise = 0.30f;  // blend factor when the confidence grows
    float confFall = 0.70f;  // blend factor when the confidence drops
    float adapt = 1.0f;      // follow real changes of motion at once
    float maxK = 4.0f;       // largest prediction, in camera frame intervals
};

constexpr int kFlowLevels = 4;
constexpr float kFlowLambda = 0.0002f;

// How flow step 1 of a level starts (the shader's uInitMode).
enum FlowInit : int { kInitSameLevel = 0, kInitCoarser = 1, kInitPrior = 2, kInitZero = 3 };

// Passes of the flow, in the order computeFlow runs them. `set` must be
// allocated, its `luma`[current] written this tick with levels 0..3, and its
// `arrivalState`[current] written this tick.
//
// heldLuma[c] = luma of the previous tick on a new camera frame (the current
// luma on a reset tick), else heldLuma[1 - c].
void holdPass(PassResources& r, ShaderProgram& program, AnalysisTargets& set, bool reset);
// flowPack[level] = (luma, d/dx, d/dy, 1) of luma[c] at that mip level.
void packPass(PassResources& r, ShaderProgram& program, AnalysisTargets& set, int level);
// Step 1 writes flowA[level] from `init`; step 2 refines flowA into flowB.
void flowStep1(PassResources& r, ShaderProgram& program, AnalysisTargets& set, int level, FlowInit init);
void flowStep2(PassResources& r, ShaderProgram& program, AnalysisTargets& set, int level);
// flowA[level] = 3 x 3 median of flowB[level]; unit 2 is cleared first so
// that flowA is bound nowhere while it is written.
void medianPass(PassResources& r, ShaderProgram& program, AnalysisTargets& set, int level);

// Passes of the finishing, after the flow.
// residual = (error with the flow, error without motion).
void residualPass(PassResources& r, ShaderProgram& program, AnalysisTargets& set);
// motion[c] from flowA[0], the residual, its frame mean and motion[1 - c].
void temporalPass(PassResources& r, ShaderProgram& program, AnalysisTargets& set, bool hasOld,
                  const MotionTuning& tuning);
// motionSmooth from motion[c].
void spatialPass(PassResources& r, ShaderProgram& program, AnalysisTargets& set);
// motionSmooth from another motion texture of the analysis size (the finer
// way filters its checked motion).
void spatialPassFrom(PassResources& r, ShaderProgram& program, AnalysisTargets& set, const RenderTarget& source);
// motionForward from motionSmooth, pushed by the prediction plus the age of
// the newest camera frame.
void scatterPass(PassResources& r, ShaderProgram& program, AnalysisTargets& set, float predictionMs, float maxK);

// The whole flow: hold, its mip chain, the four packs, then two
// steps and the median per level from coarse to fine. Result in flowA[0].
// The level-3 start is the previous motion only when the flow ran on the
// previous tick and this is no reset tick.
void computeFlow(PassResources& r, ProgramSet& programs, AnalysisTargets& set, bool reset);

// Every motion pass of an analysis tick in fixed order: the flow, the
// residual and its frame mean, the temporal, spatial and scatter passes.
// Needs the set allocated and every analysis program built. Leaves
// heldLuma[c], motion[c] (kept for the next tick) and motionForward (read by
// the warp of the same host frame). predictionMs is the net prediction in
// predict mode, 0 when smoothing.
void computeMotion(PassResources& r, ProgramSet& programs, AnalysisTargets& set, bool reset, float predictionMs,
                   const MotionTuning& tuning = MotionTuning{});

}  // namespace tarvido

/*
 * Measures motion between the held previous camera image and the current one, then filters it and
 * maps it forward, as a chain of GPU passes. computeFlow() refines the flow from the coarsest
 * level to level 0 and leaves it in flowA[0]; computeMotion() adds the residual, the filters in
 * time and space, and the scatter. The passes hand results on only through the shared
 * AnalysisTargets, so each depends on the earlier ones having drawn on the same tick. Paired
 * targets are written in slot `current` and read back from the other slot on the next tick.
 */
#include "motion/MotionField.h"

#include "analysis/FrameAnalysis.h"

namespace tarvido {

namespace {
GLuint textureOf(const RenderTarget& t) { return t.texture.name; }

void drawInto(const RenderTarget& target, ShaderProgram& program) {
    drawPass(target.framebuffer, target.texture.width, target.texture.height, program.program);
}

// glUniform calls act on the program in use, so the caller must have made `program` current first.
void setSize(ShaderProgram& program, const char* name, int width, int height) {
    glUniform2f(program.uniform(name), static_cast<float>(width), static_cast<float>(height));
}
}  // namespace

// Fills heldLuma[c], the image the flow compares the current one with. The last held image is
// offered beside the last tick's luma because on a repeated camera frame luma[1 - c] shows the
// same picture as luma[c], and comparing those two would find no motion.
void holdPass(PassResources& r, ShaderProgram& program, AnalysisTargets& set, bool reset) {
    const int c = set.current;
    // On a reset tick the current luma is held, so this tick measures no motion.
    bindTexture(r, 0, textureOf(reset ? set.luma[c] : set.luma[1 - c]), 0);
    bindTexture(r, 1, textureOf(set.heldLuma[1 - c]), 0);
    bindTexture(r, 2, textureOf(set.arrivalState[c]), 0);
    glUseProgram(program.program);
    glUniform1i(program.uniform("uA"), 0);
    glUniform1i(program.uniform("uB"), 1);
    glUniform1i(program.uniform("uState"), 2);
    drawInto(set.heldLuma[c], program);
}

// Each level is made straight from the current luma rather than from the level above or below, so
// the levels can be packed in any order.
void packPass(PassResources& r, ShaderProgram& program, AnalysisTargets& set, int level) {
    bindTexture(r, 0, textureOf(set.luma[set.current]), 0);
    glUseProgram(program.program);
    glUniform1i(program.uniform("uLuma"), 0);
    glUniform1i(program.uniform("uLevel"), level);
    drawInto(set.flowPack[level], program);
}

namespace {
// Inputs and uniforms both flow steps of a level share.
void bindFlowLevel(PassResources& r, ShaderProgram& program, AnalysisTargets& set, int level) {
    const int c = set.current;
    const RenderTarget& pack = set.flowPack[level];
    bindTexture(r, 0, textureOf(pack), 0);
    bindTexture(r, 1, textureOf(set.heldLuma[c]), r.mipNearestSampler);
    bindTexture(r, 3, textureOf(set.arrivalState[c]), 0);
    glUseProgram(program.program);
    glUniform1i(program.uniform("uCurPack"), 0);
    glUniform1i(program.uniform("uPrevLuma"), 1);
    glUniform1i(program.uniform("uFlowIn"), 2);
    glUniform1i(program.uniform("uState"), 3);
    glUniform1f(program.uniform("uLevel"), static_cast<float>(level));
    setSize(program, "uSize", pack.texture.width, pack.texture.height);
    glUniform1f(program.uniform("uLambda"), kFlowLambda);
    // Level-0 texels to texels of this level.
    glUniform1f(program.uniform("uPriorScale"), 1.0f / static_cast<float>(1 << level));
}
}  // namespace

// flowA[level + 1] already holds the median of the level above, so a level starts from cleaned
// flow, not from the raw second step. The coarsest level has none above it and is given the last
// tick's motion; with kInitZero that texture is still bound, but the mode asks for a start from
// zero.
void flowStep1(PassResources& r, ShaderProgram& program, AnalysisTargets& set, int level, FlowInit init) {
    // The coarsest level starts from the previous tick's motion, the others
    // from the level above; both are read filtered.
    const RenderTarget& in = level == kFlowLevels - 1 ? set.motion[1 - set.current] : set.flowA[level + 1];
    bindTexture(r, 2, textureOf(in), r.linearSampler);
    bindFlowLevel(r, program, set, level);
    // Set after bindFlowLevel because that call makes the program current.
    glUniform1i(program.uniform("uInitMode"), init);
    drawInto(set.flowA[level], program);
}

// Refines the first step's result at the same level. It draws into flowB because flowA[level] is
// its input and cannot be its target as well.
void flowStep2(PassResources& r, ShaderProgram& program, AnalysisTargets& set, int level) {
    bindTexture(r, 2, textureOf(set.flowA[level]), 0);
    bindFlowLevel(r, program, set, level);
    glUniform1i(program.uniform("uInitMode"), kInitSameLevel);
    drawInto(set.flowB[level], program);
}

// Writes the filtered flow back into flowA[level], which makes flowA the result of every level and
// flowB only a stopover. A texture left bound on a unit while it is drawn into risks a GL feedback
// loop, hence the unbinding.
void medianPass(PassResources& r, ShaderProgram& program, AnalysisTargets& set, int level) {
    bindTexture(r, 0, textureOf(set.flowB[level]), 0);
    bindTexture(r, 2, 0, 0);  // still held flowA[level], which is written now
    glUseProgram(program.program);
    glUniform1i(program.uniform("uSrc"), 0);
    drawInto(set.flowA[level], program);
}

// Needs the median of level 0 to be done, since flowA[0] holds the unfiltered first step until
// then.
void residualPass(PassResources& r, ShaderProgram& program, AnalysisTargets& set) {
    const int c = set.current;
    bindTexture(r, 0, textureOf(set.flowPack[0]), 0);
    bindTexture(r, 1, textureOf(set.heldLuma[c]), r.mipNearestSampler);
    bindTexture(r, 2, textureOf(set.flowA[0]), 0);
    bindTexture(r, 3, textureOf(set.arrivalState[c]), 0);
    glUseProgram(program.program);
    glUniform1i(program.uniform("uCurPack"), 0);
    glUniform1i(program.uniform("uPrevLuma"), 1);
    glUniform1i(program.uniform("uFlow"), 2);
    glUniform1i(program.uniform("uState"), 3);
    setSize(program, "uSize", set.lumaW, set.lumaH);
    drawInto(set.residual, program);
}

void temporalPass(PassResources& r, ShaderProgram& program, AnalysisTargets& set, bool hasOld,
                  const MotionTuning& tuning) {
    const int c = set.current;
    bindTexture(r, 0, textureOf(set.flowA[0]), 0);
    bindTexture(r, 1, textureOf(set.residual), 0);
    // The old motion is bound twice, once for exact texels and once through the linear sampler for
    // positions between them; one unit can carry only one sampler.
    bindTexture(r, 2, textureOf(set.motion[1 - c]), 0);
    bindTexture(r, 3, textureOf(set.motion[1 - c]), r.linearSampler);
    bindTexture(r, 4, textureOf(set.arrivalState[c]), 0);
    // The mean has to be this tick's, so blockAverage must run between residualPass and this pass.
    bindTexture(r, 5, textureOf(set.residualMean), 0);
    glUseProgram(program.program);
    glUniform1i(program.uniform("uFlow0"), 0);
    glUniform1i(program.uniform("uResid"), 1);
    glUniform1i(program.uniform("uOld"), 2);
    glUniform1i(program.uniform("uOldLin"), 3);
    glUniform1i(program.uniform("uState"), 4);
    glUniform1i(program.uniform("uResidMean"), 5);
    glUniform1i(program.uniform("uHasOld"), hasOld ? 1 : 0);
    setSize(program, "uSize", set.lumaW, set.lumaH);
    glUniform1f(program.uniform("uAlphaV"), tuning.alphaV);
    glUniform1f(program.uniform("uConfRise"), tuning.confRise);
    glUniform1f(program.uniform("uConfFall"), tuning.confFall);
    glUniform1f(program.uniform("uAdapt"), tuning.adapt);
    drawInto(set.motion[c], program);
}

void spatialPass(PassResources& r, ShaderProgram& program, AnalysisTargets& set) {
    spatialPassFrom(r, program, set, set.motion[set.current]);
}

// The result goes to motionSmooth whatever the source, so the standard and the finer way share
// that target and the last caller's field is the one a scatter reads. The source must therefore
// not be motionSmooth itself.
void spatialPassFrom(PassResources& r, ShaderProgram& program, AnalysisTargets& set, const RenderTarget& source) {
    bindTexture(r, 0, textureOf(source), 0);
    glUseProgram(program.program);
    glUniform1i(program.uniform("uFin"), 0);
    setSize(program, "uSize", set.lumaW, set.lumaH);
    drawInto(set.motionSmooth, program);
}

void scatterPass(PassResources& r, ShaderProgram& program, AnalysisTargets& set, float predictionMs, float maxK) {
    bindTexture(r, 0, textureOf(set.motionSmooth), r.linearSampler);
    bindTexture(r, 1, textureOf(set.arrivalState[set.current]), 0);
    glUseProgram(program.program);
    glUniform1i(program.uniform("uFinal"), 0);
    glUniform1i(program.uniform("uState"), 1);
    // The size sent is that of the forward target, not the luma size the other full-level passes
    // send, because this target has a resolution of its own.
    setSize(program, "uSize", set.motionForward.texture.width, set.motionForward.texture.height);
    glUniform1f(program.uniform("uPredictMs"), predictionMs);
    glUniform1f(program.uniform("uMaxK"), maxK);
    drawInto(set.motionForward, program);
}

void computeFlow(PassResources& r, ProgramSet& programs, AnalysisTargets& set, bool reset) {
    holdPass(r, programs[Program::Hold], set, reset);
    // The hold pass draws only the base level. The flow reads heldLuma through a mipmap sampler,
    // so without this step the coarser levels would compare against an older image.
    generateMipmaps(textureOf(set.heldLuma[set.current]));
    for (int n = 0; n < kFlowLevels; ++n) packPass(r, programs[Program::Pack], set, n);
    // The last motion is a usable start only if flow ran on the previous tick and nothing was
    // reset; otherwise motion[1 - c] may belong to another scene.
    const FlowInit coarsest = !reset && set.flowRanLastTick ? kInitPrior : kInitZero;
    // Runs downward so that the level above is finished before it is read: with three levels the
    // order is 2, 1, 0, where 2 starts from the prior or zero and 1 and 0 from the coarser result.
    for (int n = kFlowLevels - 1; n >= 0; --n) {
        flowStep1(r, programs[Program::Flow], set, n, n == kFlowLevels - 1 ? coarsest : kInitCoarser);
        flowStep2(r, programs[Program::Flow], set, n);
        medianPass(r, programs[Program::Median], set, n);
    }
}

void computeMotion(PassResources& r, ProgramSet& programs, AnalysisTargets& set, bool reset, float predictionMs,
                   const MotionTuning& tuning) {
    // The history is trusted only when the motion ran on the previous tick of
    // an unbroken analysis run.
    const bool hasOld = !reset && set.flowRanLastTick;
    // `reset` goes in as well as being part of hasOld: here it decides what is held and how the
    // coarsest level starts, while hasOld only governs the temporal filter.
    computeFlow(r, programs, set, reset);
    residualPass(r, programs[Program::Residual], set);
    blockAverage(r, programs[Program::BlockAverage], set.residual, set.residualTiles, set.residualMean);
    temporalPass(r, programs[Program::Temporal], set, hasOld, tuning);
    spatialPass(r, programs[Program::Spatial], set);
    scatterPass(r, programs[Program::Scatter], set, predictionMs, tuning.maxK);
}

}  // namespace tarvido

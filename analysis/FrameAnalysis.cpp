/*
 * Runs the analysis as a chain of passes, each reading what the one before it drew: luma, then
 * tile differences, then arrival state. Luma and state are kept in pairs, where `set.current`
 * picks the side written and the other side holds the previous tick. Nothing here changes that
 * index, so the caller has to switch it between ticks. The block average stands apart and reduces
 * a target to one texel in two draws.
 */
#include "analysis/FrameAnalysis.h"

#include <algorithm>

namespace tarvido {

namespace {
// After a long stall the state moves on by this much at most: a gap of 400 ms counts as 250, one
// of 20 ms as 20.
constexpr double kMaxStateStepMs = 250.0;

void lumaPass(PassResources& r, ShaderProgram& p, const AnalysisTargets& set, GLuint input, SourceExtent extent) {
    bindTexture(r, 0, input, r.linearSampler);
    glUseProgram(p.program);
    glUniform1i(p.uniform("uSrc"), 0);
    glUniform2f(p.uniform("uSrcMax"), extent.sx, extent.sy);
    glUniform2f(p.uniform("uDstSize"), static_cast<float>(set.lumaW), static_cast<float>(set.lumaH));
    drawPass(set.luma[set.current].framebuffer, set.lumaW, set.lumaH, p.program);
}

void differencePass(PassResources& r, ShaderProgram& p, const AnalysisTargets& set) {
    const int c = set.current;
    bindTexture(r, 0, set.luma[c].texture.name, 0);
    bindTexture(r, 1, set.luma[1 - c].texture.name, 0);
    glUseProgram(p.program);
    glUniform1i(p.uniform("uA"), 0);
    glUniform1i(p.uniform("uB"), 1);
    glUniform1i(p.uniform("uBlock"), set.tileEdge);
    drawPass(set.tileDiff.framebuffer, set.tileDiff.texture.width, set.tileDiff.texture.height, p.program);
}

// Reads one side of the pair and draws into the other, because sampling a texture while rendering
// into it is undefined in GL.
void statePass(PassResources& r, ShaderProgram& p, const AnalysisTargets& set, double dtMs, bool reset) {
    const int c = set.current;
    bindTexture(r, 0, set.arrivalState[1 - c].texture.name, 0);
    bindTexture(r, 1, set.tileDiff.texture.name, 0);
    glUseProgram(p.program);
    glUniform1i(p.uniform("uPrev"), 0);
    glUniform1i(p.uniform("uDiff"), 1);
    glUniform1f(p.uniform("uDt"), stateTimeStep(dtMs));
    glUniform1f(p.uniform("uReset"), reset ? 1.0f : 0.0f);
    drawPass(set.arrivalState[c].framebuffer, 2, 1, p.program);
}
}  // namespace

float stateTimeStep(double dtMs) {
    if (!(dtMs > 0.0)) return 0.0f;  // also NaN
    return static_cast<float>(std::min(dtMs, kMaxStateStepMs));
}

void analyseFrame(PassResources& r, ProgramSet& programs, AnalysisTargets& set, GLuint input, SourceExtent extent,
                  double dtMs, bool reset, bool buildMips) {
    lumaPass(r, programs[Program::Luma], set, input, extent);
    // The levels are derived from level 0, so they can only be built once the luma pass has drawn
    // it.
    if (buildMips) generateMipmaps(set.luma[set.current].texture.name);
    differencePass(r, programs[Program::TileDiff], set);
    statePass(r, programs[Program::State], set, dtMs, reset);
}

void blockAverage(PassResources& r, ShaderProgram& program, const RenderTarget& source, const RenderTarget& tiles,
                  const RenderTarget& single) {
    glUseProgram(program.program);
    bindTexture(r, 0, source.texture.name, 0);
    glUniform1i(program.uniform("uSrc"), 0);
    glUniform1i(program.uniform("uBlock"), kTileEdge);
    drawPass(tiles.framebuffer, tiles.texture.width, tiles.texture.height, program.program);
    // The second level takes the whole tile grid as one block.
    bindTexture(r, 0, tiles.texture.name, 0);
    // The longer side makes one block span both axes: a grid of 20 x 12 tiles gives 20.
    glUniform1i(program.uniform("uBlock"), std::max(tiles.texture.width, tiles.texture.height));
    drawPass(single.framebuffer, 1, 1, program.program);
}

}  // namespace tarvido

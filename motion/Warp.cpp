/*
 * Draws the warped output picture in two steps. The first binds the picture, the forward motion
 * and the arrival state to units 0 to 2 and sets the prediction uniforms; the second adds the
 * size, limit and panel uniforms and draws. The second relies on the program the first made
 * current, since glUniform calls act on that one.
 */
#include "motion/Warp.h"

#include "hud/Hud.h"

namespace tarvido {

void warpPass(PassResources& r, ShaderProgram& program, HudState& hud, const AnalysisTargets& set, GLuint input,
              SourceExtent extent, const Viewport& viewport, GLuint hostFramebuffer, int inputWidth,
              int inputHeight, float predictionMs, float maxK) {
    bindTexture(r, 0, input, r.linearSampler);
    bindTexture(r, 1, set.motionForward.texture.name, r.linearSampler);
    // The driver flips `current` only after the output pass; for a repeated draw it passes a copy
    // with the index turned back.
    bindTexture(r, 2, set.arrivalState[set.current].texture.name, 0);
    glUseProgram(program.program);
    glUniform1i(program.uniform("uSrc"), 0);
    glUniform1i(program.uniform("uMotion"), 1);
    glUniform1i(program.uniform("uState"), 2);
    glUniform1f(program.uniform("uPredictMs"), predictionMs);
    glUniform1f(program.uniform("uMaxK"), maxK);
    drawWarp(r, program, hud, set, extent, viewport, hostFramebuffer, inputWidth, inputHeight);
}

void drawWarp(PassResources& r, ShaderProgram& program, HudState& hud, const AnalysisTargets& set,
              SourceExtent extent, const Viewport& viewport, GLuint hostFramebuffer, int inputWidth,
              int inputHeight) {
    glUniform2f(program.uniform("uSrcMax"), extent.sx, extent.sy);
    glUniform2f(program.uniform("uMotionSize"), static_cast<float>(set.lumaW), static_cast<float>(set.lumaH));
    // Shift lengths are measured in picture heights.
    const float aspect =
        inputHeight >= 1 ? static_cast<float>(inputWidth) / static_cast<float>(inputHeight) : 1.0f;
    // A 1920 x 1080 input gives about (1.78, 1); a height of 0 falls back to 1 instead of dividing
    // by zero.
    glUniform2f(program.uniform("uAspect"), aspect, 1.0f);
    glUniform1f(program.uniform("uMaxShift"), kWarpMaxShift);
    // Only sizes are compared, so an offset viewport can still be exact.
    const bool exact = viewport.width == inputWidth && viewport.height == inputHeight;
    glUniform1i(program.uniform("uExact"), exact ? 1 : 0);
    glUniform2i(program.uniform("uOrigin"), viewport.x, viewport.y);
    setHudUniforms(program, r, hud);
    // The motion passes leave their last target bound, so without this the draw would miss the
    // host's framebuffer.
    glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
    glViewport(viewport.x, viewport.y, viewport.width, viewport.height);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

}  // namespace tarvido

#pragma once
// The output pass of predict and smooth mode: the input picture drawn into
// the host framebuffer with each pixel taken from where its content was k
// camera frame intervals earlier, following the forward motion field of the
// same host frame, with the info panel composed in the same pass.

#include "gpu/AnalysisTargets.h"
#include "gpu/Passes.h"

namespace tarvido {

struct HudState;

constexpr float kWarpMaxShift = 0.1f;  // in picture heights

// Draws into the host framebuffer at the host viewport, without clearing;
// leaves the host framebuffer bound, the host viewport set and the program
// current. Needs `motionForward` and `arrivalState`[current] written this
// host frame (before `current` flips). Unmoved pixels are copied exactly
// when the viewport has the picture's size (inputWidth x inputHeight).
// predictionMs: the net prediction in predict mode, 0 when smoothing.
void warpPass(PassResources& r, ShaderProgram& program, HudState& hud, const AnalysisTargets& set, GLuint input,
              SourceExtent extent, const Viewport& viewport, GLuint hostFramebuffer, int inputWidth,
              int inputHeight, float predictionMs, float maxK);

// The part both warps share, with their program current and its inputs bound:
// the picture, size, shift-limit and exact-copy uniforms, the panel's, the
// host framebuffer and viewport, and the draw.
void drawWarp(PassResources& r, ShaderProgram& program, HudState& hud, const AnalysisTargets& set,
              SourceExtent extent, const Viewport& viewport, GLuint hostFramebuffer, int inputWidth,
              int inputHeight);

}  // namespace tarvido

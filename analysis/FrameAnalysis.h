#pragma once
// The analysis of one camera picture, run on every analysis tick: the input
// reduced to luma at the analysis size, compared tile by tile with the luma
// of the previous tick, and the frame-arrival state moved on by one tick.
// The results stay on the GPU, in the current members of the analysis target
// set; the motion passes and the warp read them there.

#include "gpu/AnalysisTargets.h"
#include "gpu/Passes.h"
#include "gpu/Programs.h"

namespace tarvido {

// Writes `luma`[current] (and its levels 1..3 when buildMips: only the ticks
// that run the motion passes read them), `tileDiff`, and
// `arrivalState`[current] from `arrivalState`[1 - current]. dtMs is the time
// since the previous host frame; it is clamped to [0, 250] for the state, and
// reset (or a corrupt previous state) starts the state afresh.
// Needs the set allocated and the analysis programs built. Leaves inputs bound
// on units 0 and 1 and the last target bound; the frame driver resets the
// pass state at the end of the frame.
void analyseFrame(PassResources& r, ProgramSet& programs, AnalysisTargets& set, GLuint input, SourceExtent extent,
                  double dtMs, bool reset, bool buildMips);

// Averages `source` (all four channels) into one mean per 16 x 16 block in
// `tiles`, then those means into the single texel of `single`: the mean of the
// block means, each block weighing the same whatever its size.
void blockAverage(PassResources& r, ShaderProgram& program, const RenderTarget& source, const RenderTarget& tiles,
                  const RenderTarget& single);

// The time step handed to the state pass: dtMs within [0, 250]; anything not a
// number counts as 0.
float stateTimeStep(double dtMs);

}  // namespace tarvido

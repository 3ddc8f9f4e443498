#pragma once
// The live prediction gain's CPU side: plain code, no GL. The GPU checks, on
// every new camera frame, how the running pipeline's own extrapolation of
// the frame before, one camera interval along the motion known before it,
// did against holding that frame (motion/PredictionGain.h); the sums of the
// two squared errors come back in blocks of a few host frames. This turns
// them into one figure for the crew, the gain in dB over the last seconds,
// and decides when it has been below zero long enough to say so.
//
// The figure pools the blocks whose copy was taken in the last
// `windowMs` before now (3 s, the oldest end open: about 90 camera frames at 30 fps, 30 at 10 fps):
// 10 log10(sum of held errors / sum of extrapolated errors), the gain the
// prediction would have over the late picture if it reached one interval.
// A picture that hardly changes (held error under `stillError` a texel,
// about a tenth of a code value rms) and a window with fewer than
// `minFrames` camera frames have no figure.

#include <cstdint>
#include <deque>

namespace tarvido {

// Every threshold of the figure and its advice, with its default.
struct GainTuning {
    double windowMs = 3000.0;    // the figure's window
    int minFrames = 8;           // fewest camera frames in it for a figure
    double stillError = 1.5e-7;  // mean squared luma error a texel below which the picture counts as still
    double losingDb = -0.1;      // the figure at or below this counts as losing...
    double adviceAfterMs = 5000.0;  // ...and this long in a row brings the advice
};

// One read-back: the sums over the camera frames of a few host frames, and
// which way measured them (0 the standard motion, 1 "Fine Motion").
struct GainBlock {
    double atMs = 0.0;     // when its copy was taken
    double extrapolated = 0.0;  // sum over its frames of the mean squared error of the extrapolation
    double held = 0.0;          // the same of the frame before held
    int frames = 0;             // camera frames in it
    uint32_t way = 0;
};

// What the panel shows.
struct GainSummary {
    bool known = false;   // a figure over the window
    double gainDb = 0.0;
    int frames = 0;       // camera frames behind it
    bool losing = false;  // at or below losingDb for adviceAfterMs in a row: the advice is due
};

class GainMeter {
public:
    GainTuning tuning;

    // Adds a block (in time order; an older one than the last is dropped).
    // A block of another way than the ones before starts the window afresh:
    // neither way's record says anything about the other. A block with
    // non-finite or negative sums is dropped.
    void add(const GainBlock& block);
    // The figure at `nowMs` over the blocks of the window before it.
    GainSummary summary(double nowMs) const;
    // Forgets everything.
    void clear();

private:
    std::deque<GainBlock> blocks_;
    double losingSince_ = -1.0;  // < 0: not losing
    bool losing_ = false;
    void trim(double nowMs);
    GainSummary pool(double nowMs) const;
};

}  // namespace tarvido

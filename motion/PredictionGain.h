#pragma once
// The live prediction gain: how the running motion pipeline's own
// extrapolation would have done against holding, checked on every new
// camera frame and pooled into one figure for the panel.
//
// On an analysis tick with a new camera frame, the frame before is pushed
// one camera interval along the motion known before it (the standard way's
// motion of the tick before, or the finer way's field and overall motion of
// the tick before, each as far as its own confidence pushes) and compared,
// as is and held, with the frame that came, at the analysis size
// (shaders/gain_tiles.frag); the two mean squared errors are added up on the
// GPU over the ticks since the last read-back (shaders/gain_sum.frag) and
// copied back every fourth motion tick through the read-backs, never waited
// for. The CPU side (motion/GainMeter.h) pools what comes back over the last
// seconds.
//
// It runs wherever the motion runs (predict and smooth, either way), on a
// share of the motion ticks chosen at random (half by default: a figure
// pooled over seconds loses little, and the two small draws it costs, a pass
// at tile resolution over every other texel of every other row of the
// analysis luma and a one-texel sum, are then paid on half the ticks). At
// random, not every other tick: a camera at half the host's rate would then
// bring its new frames on the skipped ticks only. Its targets go with the
// analysis set.

#include "gpu/AnalysisTargets.h"
#include "gpu/Passes.h"
#include "gpu/Programs.h"
#include "gpu/Readback.h"
#include "motion/GainMeter.h"

namespace tarvido {

struct FineTargets;

// The gain's render targets: per-tile errors and the running sums, a pair
// whose newest is the gain's own (a skipped tick writes neither).
struct GainTargets {
    RenderTarget tiles;
    RenderTarget sum[2];
    bool allocated = false;
    int tilesW = 0, tilesH = 0;
    uint32_t made = 0;  // how many times the targets were made: new ones hold no sums

    // Makes (or keeps) the targets for the analysis set's tiles. False with
    // nothing allocated when the set is not allocated or on failure (the
    // gain then stays off; the motion goes on). Leaves the framebuffer
    // binding as found.
    bool ensure(const AnalysisTargets& set);
    // Safe to repeat.
    void release();
    uint64_t bytes() const;
};

// Its two programs, built one per host frame after the analysis ones.
struct GainPrograms {
    ShaderProgram tiles, sum;
    ShaderLookup lookup = nullptr;  // null: the embedded shaders
    int built = 0;
    bool failed = false;

    // One more program per call; true once both exist. False for good after a
    // failed build.
    bool buildNext();
    bool ready() const { return built == 2 && !failed; }
    void release();
};

// The files of the two programs, tiles first.
const ProgramFiles& gainProgramFiles(int index);

// Which way's motion an analysis tick pushed.
enum class GainWay : uint32_t { Standard = 0, Fine = 1 };

class PredictionGain {
public:
    GainTargets targets;
    GainPrograms programs;
    GainMeter meter;

    // The gain's passes of one analysis tick, after that tick's motion
    // passes (which wrote heldLuma[c] and left the tick before's motion).
    // `hasOld`: the motion of the tick before belongs to this way and run
    // (false on a reset tick or a change of way); `fine` the finer way's
    // targets when it ran (else null). Builds a program or makes the targets
    // instead while they are not ready, and then measures nothing. Leaves
    // units 0..4 bound and the sum's framebuffer bound, as the motion passes
    // leave theirs. Then, every fourth measured tick, asks for a copy of the
    // sums (tagged with `nowMs` and the way); a copy taken starts the sums
    // afresh on the next tick, one that could not be taken (no free slot)
    // lets them run on.
    void measure(PassResources& r, AnalysisTargets& set, const FineTargets* fine, bool hasOld, double nowMs,
                 Readbacks& readbacks);
    // Where the motion did not run this tick: the next measured tick starts
    // afresh.
    void skip() { sumsRunOn_ = false; }

    // A copy of the sums came back: values as gain_sum.frag writes them.
    void consume(double tagTime, const float values[4], uint32_t way);

    GainSummary summary(double nowMs) const { return meter.summary(nowMs); }
    // The sums as the last measured tick left them.
    const RenderTarget& newestSum() const { return targets.sum[newest_]; }

    // The share of motion ticks measured, 0..1; 1 measures every one.
    float share = 0.5f;
    uint64_t bytes() const { return targets.bytes(); }
    // Every GL object; safe to repeat. The meter's figures stay.
    void release();

private:
    // Whether this motion tick is one of the measured share (xorshift32).
    bool chosen();

    uint32_t draw_ = 0x9E3779B9u;
    int newest_ = 0;
    // The sums run on from the last measured tick: no motion tick since went
    // unmeasured for want of motion, programs or targets (a tick left out
    // by choice keeps them).
    bool sumsRunOn_ = false;
    bool restartNext_ = true;
    uint32_t cadence_ = 0;
    uint32_t lastMade_ = 0;
    GainWay lastWay_ = GainWay::Standard;
};

}  // namespace tarvido

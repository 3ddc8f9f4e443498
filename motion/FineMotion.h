#pragma once
// "Fine Motion": the second, finer way of the motion stage, for predict and
// smooth mode where the GPU has room. It keeps the standard flow, residual
// and temporal filter, and changes what is done with them:
//
// - a field of this tick's own flow with a confidence from this tick's own
//   evidence (the standard confidence, which rises slowly and drops for any
//   change of motion, is its floor), so a region the flow explains is pushed
//   on the frame it moves, and a motion that turns is followed at once;
// - a forward mapping at the full analysis size (the standard one works at
//   half of it) that finds, for each texel, every motion that lands on it by
//   a fixed-point search from a few start motions, and lets the one in front
//   win: the one that stands out from the picture's overall motion, not
//   merely the fastest;
// - an output warp that reads that field at its full resolution;
// - a record of how each region's extrapolation did: when a camera frame
//   arrives, the last field's push of the frame before is checked against
//   the frame that came (full push, half, or holding), and a region's
//   motion is pushed at most as far as that record earns. Trust is taken
//   away at once where extrapolating lost and given back slowly, so a
//   shaking camera, leaves moving on their own or a change of appearance
//   in place are held rather than pushed;
// - a record of the picture's overall motion: how much of one interval's
//   overall motion the next carried on, over the last several camera
//   frames. A camera's random shake moves every region alike, so one
//   frame's chance win of a push is a win in every region's record at
//   once; only the overall motion's persistence tells a shake from a pan.
//   The overall part of each region's motion is pushed only where it
//   persists, what the region moves on top of it by the region's record.
//
// What it has of its own lives in `FineTargets` and `FinePrograms`, made only
// while the switch is on, the targets released after the analysis's idle
// time; the standard targets are reused wherever the two ways share a pass.
// With the switch off nothing here runs or exists.

#include "gpu/AnalysisTargets.h"
#include "gpu/Passes.h"
#include "gpu/Programs.h"
#include "motion/FineReachFit.h"
#include "motion/MotionField.h"

namespace tarvido {

struct HudState;

// The finer way's own render targets, sized from the analysis set.
struct FineTargets {
    // (vx, vy, confidence, 1): this tick's field, a pair indexed by
    // `current` so that a repeated camera frame carries the last new one.
    RenderTarget field[2];
    // The picture's overall motion: tile means, then one texel.
    RenderTarget meanTiles, mean;
    // (displacement x, y in analysis texels over this host frame's k,
    // confidence, 1 where a motion landed / 0 where the texel kept its own)
    // at the analysis size.
    RenderTarget forward;
    // The displacement of `forward`, x and y each the median of its 3 x 3
    // texels, what the output warp reads: where the search's winner flips
    // from one texel to the next (a hand over a patterned shirt), single
    // texels fetching another layer's content would speckle the picture.
    RenderTarget settled;
    // Each region's record of how its extrapolation did against holding, a
    // pair indexed by `current` as `field`: its trust, and the running ratio
    // of the full push's error to holding's (which the output warp reads).
    RenderTarget record[2];
    // (last overall motion x, y, mean of m . m_before, mean of |m_before|^2):
    // the persistence of the picture's overall motion, one texel, a pair
    // indexed by `current` as `field`.
    RenderTarget overall[2];

    bool allocated = false;
    int lumaW = 0, lumaH = 0;
    double lastUsedAt = 0.0;
    double lastFailedAt = -1.0e12;

    // Makes (or keeps) the targets for the analysis set's size. False with
    // nothing allocated when the set is not allocated or on failure, and no
    // new attempt for the analysis's retry time after a failed one. Leaves
    // the framebuffer binding as found.
    bool ensure(const AnalysisTargets& set, double nowMs);
    // Safe to repeat; a failed allocation is not forgotten.
    void release();
    // Releases the targets after the analysis's idle time without use.
    void releaseIfIdle(double nowMs) {
        if (allocated && nowMs - lastUsedAt > kAnalysisRetryMs) release();
    }
    uint64_t bytes() const;
};

enum class FineProgram : int { Record = 0, Confidence, Overall, Scatter, Warp, Count };
constexpr int kFineProgramCount = static_cast<int>(FineProgram::Count);

// The files of a finer-way program: its body, whether it draws into the host
// framebuffer (and so takes the panel header), and its shared piece.
const ProgramFiles& fineProgramFiles(FineProgram p);

// The finer way's own programs, built one per host frame once the switch is
// on; the standard ones come first.
struct FinePrograms {
    ShaderProgram slots[kFineProgramCount];
    ShaderLookup lookup = nullptr;  // null: the embedded shaders
    int built = 0;
    bool failed = false;

    ShaderProgram& operator[](FineProgram p) { return slots[static_cast<int>(p)]; }
    // One more program per call; true once all exist. False for good after a
    // failed build (the standard way goes on).
    bool buildNext();
    bool ready() const { return built == kFineProgramCount && !failed; }
    void release();
};

// How the record of each region's extrapolation moves its trust (see
// shaders/fine_record.frag), and the rest of the finer way's tunables; the
// fitted ones come from motion/FineReachFit.h (scripts/fit-fine-reach.py).
struct FineTuning {
    float init = 1.0f;   // trust of a region with no record yet
    float rise = kFittedRise;  // most growth per camera interval where a push won
    float keep = kFittedKeep;  // share of the old trust kept when it drops
    float win = kFittedWin;    // a push earns when its error is within this share of the others'
    // How the persistence of the overall motion limits its push (see
    // shaders/fine_overall.frag).
    float overallWeight = 0.15f;  // weight of a new camera frame in its running means
    float persistFrom = kFittedPersistFrom;  // persistence at and below which the overall motion is held
    float persistTo = kFittedPersistTo;      // at and above which it is pushed as its confidence says
    // The output's share of the held picture where a region's push has lately
    // done no better than holding (less where it did better; see
    // shaders/fine_warp.frag), and the weight of one camera interval in the
    // record's running ratio of the two errors.
    float holdBlend = kFittedHoldBlend;
    float ratioWeight = kFittedRatioWeight;
    // The evidence of a region's motion (see shaders/fine_confidence.frag):
    // the residual the flow leaves, trusted fully up to residualFrom and not
    // at all from residualTo; and the residual without motion over it,
    // explaining nothing up to explainedFrom and everything from explainedTo.
    float residualFrom = kFittedResidualFrom, residualTo = kFittedResidualTo;
    float explainedFrom = kFittedExplainedFrom, explainedTo = kFittedExplainedTo;
    // How far a region is pushed for the evidence of its motion (see
    // shaders/fine_confidence.frag): a curve fitted on the tuning clips by
    // scripts/fit-fine-reach.py.
    float evidenceReach[kReachKnots] = {kFittedEvidenceReach[0], kFittedEvidenceReach[1], kFittedEvidenceReach[2],
                                        kFittedEvidenceReach[3], kFittedEvidenceReach[4], kFittedEvidenceReach[5]};
};

// The tuning the finer way starts with. A build made for fitting it
// (TARVIDO_REACH_FIT) takes the fitted values from TARVIDO_FINE_TUNING in the
// environment instead, so that the fitting script can try values without a
// build per try.
FineTuning initialFineTuning();

// What the finer way tells the panel.
struct FineSummary {
    bool drawing = false;  // the last analysis tick with motion ran the finer way
};

class FineMotion {
public:
    FineTargets targets;
    FinePrograms programs;

    // One step of getting ready on an analysis tick that wants the finer way:
    // builds the next program, else makes the targets. True once this tick
    // can run it (the analysis set must be allocated).
    bool prepare(const AnalysisTargets& set, double nowMs);

    // Every motion pass of an analysis tick, the finer way, in fixed order:
    // the standard flow, residual with its mean and temporal filter, then
    // the record of the last field's extrapolation, this tick's field
    // (limited by that record), the overall motion and its persistence, the
    // standard spatial filter on the field and the forward mapping. Needs prepare() true on this tick
    // and the standard analysis programs built. Leaves heldLuma[c] and
    // motion[c] as the standard way does (so either way can follow), and
    // `forward` for the warp of the same host frame. predictionMs as for
    // computeMotion.
    void compute(PassResources& r, ProgramSet& standard, AnalysisTargets& set, bool reset, float predictionMs,
                 double nowMs, const MotionTuning& tuning = MotionTuning{});

    // The last pass of compute(): `settled` from `forward`.
    void settle(PassResources& r, ProgramSet& standard);

    FineTuning fineTuning = initialFineTuning();

    // The output pass of predict and smooth mode, the finer way; the same
    // contract as warpPass (motion/Warp.h).
    void warp(PassResources& r, HudState& hud, const AnalysisTargets& set, GLuint input, SourceExtent extent,
              const Viewport& viewport, GLuint hostFramebuffer, int inputWidth, int inputHeight);

    // Every GL object of the finer way; safe to repeat.
    void release();
    uint64_t bytes() const { return targets.bytes(); }
    FineSummary summary() const { return {drewLastTick}; }

    // Set by the frame driver after each analysis tick: whether the finer
    // way computed this tick's motion.
    bool drewLastTick = false;
};

}  // namespace tarvido

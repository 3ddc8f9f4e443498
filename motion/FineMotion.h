#pragma once
// "Fine Motion": the second, finer way of the motion stage, for predict and
// smooth mode where the GPU has room. It keeps the standard flow, residual
// and temporal filter, and adds what the standard way cannot know:
//
// - a backward flow (newest frame back to the previous one) and a check of
//   the two flows against each other, folded into the confidence, so that
//   where they disagree (occlusions, noise, new content) the picture stays
//   unwarped instead of being dragged;
// - a forward mapping at the full analysis size that finds, for each texel,
//   every motion that lands on it (a fixed-point search from a few start
//   motions), lets the one in front win (the one that stands out from the
//   picture's overall motion, weighted by its confidence, not the one met
//   first), and fills texels where nothing lands (uncovered background) with
//   a motion that fetches background, not the foreground that uncovers it;
// - an output warp that upsamples the motion guided by the picture's own
//   luma, so that object borders stay sharp at any output size.
//
// Everything of its own lives in `FineTargets` and `FinePrograms`, made only
// while the switch is on and released after the analysis's idle time; the
// standard targets are reused wherever the two ways share a pass. With the
// switch off nothing here runs or exists.

#include "gpu/AnalysisTargets.h"
#include "gpu/Passes.h"
#include "gpu/Programs.h"
#include "motion/MotionField.h"

namespace tarvido {

struct HudState;

// The finer way's own render targets, sized from the analysis size.
struct FineTargets {
    // Backward flow (previous frame as seen from the newest) on levels
    // 1..3: packs of the held luma, the two steps and the median.
    RenderTarget backPack[kFlowLevels], backA[kFlowLevels], backB[kFlowLevels];
    // (vx, vy, confidence with the two-way check folded in, check error),
    // a pair indexed by `current` so that a repeated camera frame carries the
    // last new frame's values.
    RenderTarget checked[2];
    // The picture's overall motion: tile means, then one texel.
    RenderTarget meanTiles, mean;
    // (displacement x, y in analysis texels, confidence, 1 where a motion
    // landed / 0 where the texel was filled) at the analysis size.
    RenderTarget forward;

    bool allocated = false;
    int lumaW = 0, lumaH = 0;
    double lastUsedAt = 0.0;
    double lastFailedAt = -1.0e12;

    // Makes (or keeps) the targets for the analysis set's size. False with
    // nothing allocated on failure, and no new attempt for the analysis's
    // retry time after a failed one. Leaves the framebuffer binding as found.
    bool ensure(const AnalysisTargets& set, double nowMs);
    void release();
    // Releases the targets after the analysis's idle time without use.
    void releaseIfIdle(double nowMs) {
        if (allocated && nowMs - lastUsedAt > kAnalysisRetryMs) release();
    }
    uint64_t bytes() const;
};

enum class FineProgram : int { Checked = 0, Scatter, Warp, Count };
constexpr int kFineProgramCount = static_cast<int>(FineProgram::Count);

// The finer way's own programs, built one per host frame once the switch is
// on (the standard programs are built first).
struct FinePrograms {
    ShaderProgram slots[kFineProgramCount];
    ShaderLookup lookup = nullptr;  // null: the embedded shaders
    int built = 0;
    bool failed = false;

    ShaderProgram& operator[](FineProgram p) { return slots[static_cast<int>(p)]; }
    // One more program per call; true once all exist. False for good after
    // a failed build (the standard way goes on).
    bool buildNext();
    bool ready() const { return built == kFineProgramCount && !failed; }
    void release();
};

// What the finer way adds to the panel's figures.
struct FineSummary {
    bool drawing = false;  // the last analysis tick ran the finer way
};

class FineMotion {
public:
    FineTargets targets;
    FinePrograms programs;

    // One step of getting ready on a host frame that wants it: builds the
    // next program or makes the targets. True once this host frame can run
    // the finer way (the analysis set must be allocated).
    bool prepare(const AnalysisTargets& set, double nowMs);

    // Every motion pass of an analysis tick, the finer way, in fixed order:
    // the standard flow, the backward flow, the residual and its mean, the
    // temporal filter, the two-way check, the overall motion, the spatial
    // filter and the forward mapping. Needs prepare() true on this frame and
    // the standard analysis programs built. Leaves the standard set's
    // heldLuma[c] and motion[c] as the standard way does, and `forward` for
    // the warp of the same host frame.
    void compute(PassResources& r, ProgramSet& standard, AnalysisTargets& set, bool reset, float predictionMs,
                 double nowMs, const MotionTuning& tuning = MotionTuning{});

    // The output pass of predict and smooth mode, the finer way; the same
    // contract as warpPass (motion/Warp.h).
    void warp(PassResources& r, ProgramSet& standard, HudState& hud, const AnalysisTargets& set, GLuint input, SourceExtent extent,
              const Viewport& viewport, GLuint hostFramebuffer, int inputWidth, int inputHeight,
              float predictionMs, float maxK);

    void release();
    uint64_t bytes() const { return targets.bytes(); }
    FineSummary summary() const { return {drewLastTick}; }

    // Set by the frame driver after each analysis tick: whether the finer
    // way computed this tick's motion.
    bool drewLastTick = false;
};

}  // namespace tarvido

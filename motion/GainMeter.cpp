#include "motion/GainMeter.h"

#include <algorithm>
#include <cmath>

namespace tarvido {

void GainMeter::add(const GainBlock& block) {
    if (!std::isfinite(block.extrapolated) || !std::isfinite(block.held) || !std::isfinite(block.atMs) ||
        block.extrapolated < 0.0 || block.held < 0.0 || block.frames < 0)
        return;
    if (!blocks_.empty() && block.atMs < blocks_.back().atMs) return;
    if (!blocks_.empty() && block.way != blocks_.back().way) clear();
    blocks_.push_back(block);
    trim(block.atMs);

    // The advice follows the figure as each block lands: losing from the
    // first block that shows it, and only while every one since does.
    const GainSummary now = pool(block.atMs);
    const bool below = now.known && now.gainDb <= tuning.losingDb;
    if (!below) {
        losingSince_ = -1.0;
        losing_ = false;
    } else {
        if (losingSince_ < 0.0) losingSince_ = block.atMs;
        losing_ = block.atMs - losingSince_ >= tuning.adviceAfterMs;
    }
}

void GainMeter::trim(double nowMs) {
    while (!blocks_.empty() && nowMs - blocks_.front().atMs >= tuning.windowMs) blocks_.pop_front();
}

GainSummary GainMeter::pool(double nowMs) const {
    GainSummary s;
    double extrapolated = 0.0, held = 0.0;
    for (const GainBlock& b : blocks_) {
        if (nowMs - b.atMs >= tuning.windowMs || b.atMs > nowMs) continue;
        extrapolated += b.extrapolated;
        held += b.held;
        s.frames += b.frames;
    }
    if (s.frames < tuning.minFrames || held < tuning.stillError * s.frames) return s;
    // A perfect extrapolation has no finite gain; it shows as the most the
    // panel gives.
    s.gainDb = extrapolated > 0.0 ? std::min(99.0, 10.0 * std::log10(held / extrapolated)) : 99.0;
    s.known = true;
    return s;
}

GainSummary GainMeter::summary(double nowMs) const {
    GainSummary s = pool(nowMs);
    s.losing = s.known && losing_;
    return s;
}

void GainMeter::clear() {
    blocks_.clear();
    losingSince_ = -1.0;
    losing_ = false;
}

}  // namespace tarvido

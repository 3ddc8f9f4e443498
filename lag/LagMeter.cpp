#include "lag/LagMeter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarvido {

uint32_t xorshift32(uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

double blackDurationMs(uint32_t state) {
    const double u = static_cast<double>(state & 0xFFFFFFu) / 16777215.0;
    return LagMeter::kBlackMs + LagMeter::kBlackRandomMs * u;
}

// std::lround rounds halves away from zero.
int32_t roundedLagMs(double lagMedianMs) { return static_cast<int32_t>(std::lround(lagMedianMs)); }

LagLabelChoice chooseLagLabel(bool hasResult, double lagMedianMs, bool active, bool noFlash, bool gpuError) {
    if (hasResult) {
        const int32_t rounded = roundedLagMs(lagMedianMs);
        char text[48];
        std::snprintf(text, sizeof text, "Lag %ld ms", static_cast<long>(rounded));
        return {text, rounded};
    }
    if (active) {
        // Without its grid the test cannot see a flash: aiming the camera
        // would not help, so this goes before "no flash".
        if (gpuError) return {"Lag: GPU error", kLabelKeyGpuError};
        if (noFlash) return {"Lag: no flash", kLabelKeyNoFlash};
        return {"Lag Test...", kLabelKeyMeasuring};
    }
    return {"Lag Test", kLabelKeyIdle};
}

void LagMeter::startTest(double now, uint32_t seed) {
    active_ = true;
    flashOn_ = false;
    edgeCount_ = 0;
    edgesAnalysed_ = 0;
    rngState_ = seed != 0 ? seed : kZeroSeedReplacement;
    nextToggleAt_ = now + kFirstSwitchMs;
    pendingEdges_.clear();
    gridHistory_.clear();
    lagSamples_.clear();
    hasResult_ = false;
    lagMedianMs_ = 0.0;
    lagSpreadMs_ = 0.0;
    lastJump_ = 0.0;
    noFlash_ = false;
    weakFlash_ = false;
    gpuError_ = false;
}

void LagMeter::stopTest() {
    active_ = false;
    pendingEdges_.clear();
    gridHistory_.clear();
}

bool LagMeter::flashState(double now) {
    if (!active_) return false;
    if (now < nextToggleAt_) return flashOn_;
    flashOn_ = !flashOn_;
    pendingEdges_.push_back(FlashEdge{now, flashOn_});
    ++edgeCount_;
    double duration = kFlashMs;
    if (!flashOn_) {
        rngState_ = xorshift32(rngState_);
        duration = blackDurationMs(rngState_);
    }
    nextToggleAt_ = now + duration;
    while (pendingEdges_.size() > kMaxPendingEdges) pendingEdges_.pop_front();
    return flashOn_;
}

void LagMeter::addGridSample(double time, const float values[kGridCells]) {
    // A grid that lands after its test ended belongs to nothing.
    if (!active_) return;
    GridSample sample;
    sample.time = time;
    for (int k = 0; k < kGridCells; ++k) {
        const float v = values[k];
        // Invalid floats in the input must not poison the medians; wide-range
        // inputs are clamped so that one bright cell cannot dominate.
        if (!std::isfinite(v))
            sample.cell[k] = 0.0f;
        else
            sample.cell[k] = std::clamp(v, -1.0f, 4.0f);
    }
    // Read-backs may complete out of order: insert after the newest sample
    // that is not later (an equal time goes after the existing ones).
    auto it = gridHistory_.end();
    while (it != gridHistory_.begin() && std::prev(it)->time > time) --it;
    gridHistory_.insert(it, sample);

    const double newest = gridHistory_.back().time;
    while (!gridHistory_.empty() && gridHistory_.front().time < newest - kHistorySpanMs) gridHistory_.pop_front();
    while (gridHistory_.size() > kMaxHistory) gridHistory_.pop_front();
}

void LagMeter::processEdges(double now) {
    if (!active_) return;
    // The 150 ms beyond the observation window let the read-backs of its last
    // grids arrive before the edge is judged.
    while (!pendingEdges_.empty() && now >= pendingEdges_.front().time + kAnalysisDelayMs) {
        const FlashEdge edge = pendingEdges_.front();
        pendingEdges_.pop_front();
        ++edgesAnalysed_;
        const EdgeResult r = analyseEdge(edge);
        if (r.accepted) {
            lagSamples_.push_back(r.lagMs);
            while (lagSamples_.size() > kMaxSamples) lagSamples_.pop_front();
            lastJump_ = r.jump;
        }
        updateStatistics();
    }
}

EdgeResult LagMeter::analyseEdge(const FlashEdge& edge) const {
    const double T = edge.time;
    std::vector<const GridSample*> before, after;
    for (const GridSample& g : gridHistory_) {
        if (g.time >= T - kBaselineMs && g.time < T)
            before.push_back(&g);
        else if (g.time >= T && g.time <= T + kObservationMs)
            after.push_back(&g);
    }
    if (before.size() < kMinGridsBefore || after.size() < kMinGridsAfter) return {};

    std::vector<double> cellLags, cellJumps;
    std::vector<double> base(before.size()), deviation(before.size()), rest(after.size());
    for (int k = 0; k < kGridCells; ++k) {
        for (size_t i = 0; i < before.size(); ++i) base[i] = before[i]->cell[k];
        const double a = medianOf(base);
        for (size_t i = 0; i < before.size(); ++i) deviation[i] = std::fabs(base[i] - a);
        const double noise = kNoiseScale * medianOf(deviation);

        // The second-largest (second-smallest) value: one outlying grid, such
        // as a dropout, cannot make a jump on its own.
        for (size_t i = 0; i < after.size(); ++i) rest[i] = after[i]->cell[k];
        std::sort(rest.begin(), rest.end());
        const double b = edge.on ? rest[rest.size() - 2] - a : a - rest[1];
        if (!(b >= std::max(kNoiseFactor * noise, kMinJump))) continue;

        const double level = edge.on ? a + b / 2.0 : a - b / 2.0;
        auto past = [&](size_t i) {
            const double v = after[i]->cell[k];
            return edge.on ? v >= level : v <= level;
        };
        // A crossing needs two consecutive grids past the level, so a single
        // outlier does not mark it; the last grid has no successor to ask.
        for (size_t i = 0; i < after.size(); ++i) {
            if (past(i) && (i + 1 == after.size() || past(i + 1))) {
                cellLags.push_back(after[i]->time - T);
                cellJumps.push_back(b);
                break;
            }
        }
    }
    if (static_cast<int>(cellLags.size()) < kMinCells) return {};

    EdgeResult r;
    r.lagMs = medianOf(cellLags);
    r.jump = medianOf(cellJumps);
    r.accepted = std::isfinite(r.lagMs) && r.lagMs >= 0.0 && r.lagMs <= kObservationMs;
    return r;
}

void LagMeter::updateStatistics() {
    const int32_t sampleCount = static_cast<int32_t>(lagSamples_.size());
    if (sampleCount == 0) {
        noFlash_ = edgesAnalysed_ > kNoFlashEdges;
        weakFlash_ = false;
    } else {
        noFlash_ = false;
        weakFlash_ = lastJump_ < kWeakJump;
    }
    if (sampleCount < kSamplesForResult) {
        hasResult_ = false;
        return;
    }
    const std::vector<double> samples(lagSamples_.begin(), lagSamples_.end());
    const bool hadResult = hasResult_;
    const int32_t before = roundedLagMs(lagMedianMs_);
    hasResult_ = true;
    lagMedianMs_ = medianOf(samples);
    if (!hadResult || roundedLagMs(lagMedianMs_) != before) ++resultSerial_;
    std::vector<double> deviation(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) deviation[i] = std::fabs(samples[i] - lagMedianMs_);
    lagSpreadMs_ = medianOf(deviation);
}

bool LagMeter::updateLabel() {
    LagLabelChoice choice = chooseLagLabel(hasResult_, lagMedianMs_, active_, noFlash_, gpuError_);
    // One label per change of the rounded lag or of the progress state, not
    // one per frame: the host redraws its parameter list on every event.
    if (choice.key == labelKey_) return false;
    labelKey_ = choice.key;
    label_ = std::move(choice.text);
    return true;
}

LagSummary LagMeter::summary() const {
    LagSummary s;
    s.active = active_;
    s.edgeCount = edgeCount_;
    s.hasResult = hasResult_;
    s.lagMedianMs = lagMedianMs_;
    s.lagSpreadMs = lagSpreadMs_;
    s.sampleCount = static_cast<int32_t>(lagSamples_.size());
    s.noFlash = noFlash_;
    s.weakFlash = weakFlash_;
    s.gpuError = gpuError_;
    s.resultSerial = resultSerial_;
    s.label = label_;
    return s;
}

}  // namespace tarvido

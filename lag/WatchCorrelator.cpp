#include "lag/WatchCorrelator.h"

#include <algorithm>
#include <cmath>

namespace tarvido {
namespace {

constexpr int kE = WatchCorrelator::kExposures;
// The series correlated: the code (0) and its decoys, each with every
// exposure model: kM templates per lag.
constexpr int kS = 1 + WatchCorrelator::kDecoys;
constexpr int kM = kS * kE;
constexpr int kL = WatchCorrelator::kLags;
constexpr int kK = kGridCells;
// The mean absolute deviation of a normal variable times this is its
// standard deviation.
constexpr double kMeanAbsToSigma = 1.2533;
// The robust deviation of a curve (median absolute deviation times 1.4826)
// is never taken below this share of a normal deviate's, so that a curve flat
// to the last digit (no frames, no code) cannot make a tiny bump "clear".
constexpr double kMinSpread = 0.05;
// A correlation is taken no closer to 1 than this (a cell that is the code
// and nothing else is as clear as it gets).
constexpr double kMaxCorrelation = 0.999;
constexpr size_t kCameraIntervals = 64;
// Cell weights from the windows before the one being judged.
constexpr double kMinWeight = 0.1;
// How near a whole host frame a refined peak is too near to round (see
// figureMs): a few times the refined peak's own noise.
constexpr double kBoundaryMs = 1.5;

// atanh(r); most cells at most lags carry a small r, where the series is
// exact to 1e-7 and costs no logarithm.
double fisher(double r) {
    if (std::fabs(r) < 0.25) {
        const double r2 = r * r;
        return r * (1.0 + r2 * (1.0 / 3.0 + r2 * (1.0 / 5.0 + r2 * (1.0 / 7.0 + r2 / 9.0))));
    }
    return std::atanh(r);
}

// The lag test's figure for a return whose peak is at `peakMs`: the peak is
// the lag from the middle of the exposure (in host time, less the wall's
// display) to the host frame that received the camera frame; the test counts
// whole host frames instead, from the host frame whose output the exposure
// saw (the last one that began before its middle) to the one that received
// it, so its figure is the peak rounded up to whole host frames. A camera
// locked to the render rate sees one phase; a free-running one drifts
// through them as the test's flashes do. Where the peak sits within
// kBoundaryMs of a whole host frame, the test itself flips between the two
// frames either side with the noise of its edges, and so would the
// rounding: the figure is then the middle of the two, half a host frame
// from either.
double figureMs(double peakMs, double host) {
    const double q = peakMs / host;
    if (std::fabs(q - std::round(q)) * host < kBoundaryMs) return (std::round(q) + 0.5) * host;
    return host * std::ceil(q);
}

// A cell's change in units of its running mean change `scale`, clipped at
// `clip`; the running mean moves toward the change (capped at four times it,
// so that one cut does not blind the cell for seconds) at `rate`.
float scaledChange(float change, float& scale, float rate, float clip) {
    const float a = std::fabs(change);
    const float capped = scale > 0.0f ? std::min(a, 4.0f * scale) : a;
    scale += rate * (capped - scale);
    const float sigma = static_cast<float>(kMeanAbsToSigma) * scale;
    return sigma > 0.0f ? std::clamp(change / sigma, -clip, clip) : 0.0f;
}

// How much longer row `row`'s loop is than the middle row's under a rolling
// shutter of read-out `readoutMs` (row 7, the top, is read first): (r / 7 -
// 1/2) of the read-out.
double rowLagMs(int row, double readoutMs) { return (row / 7.0 - 0.5) * readoutMs; }

// Each cell's shift in lag steps under that shutter.
std::array<int, kGridCells> rowShifts(double readoutMs) {
    std::array<int, kGridCells> shift{};
    for (int k = 0; k < kK; ++k)
        shift[static_cast<size_t>(k)] =
            static_cast<int>(std::lround(rowLagMs(k / kGridColumns, readoutMs) / WatchCorrelator::kLagStepMs));
    return shift;
}

// Solves m x = b for a small symmetric system (Gaussian elimination with
// partial pivoting). False where it is singular.
bool solveSmall(std::vector<double> m, std::vector<double> b, std::vector<double>& x) {
    const size_t n = b.size();
    for (size_t c = 0; c < n; ++c) {
        size_t p = c;
        for (size_t r = c + 1; r < n; ++r)
            if (std::fabs(m[r * n + c]) > std::fabs(m[p * n + c])) p = r;
        if (!(std::fabs(m[p * n + c]) > 1e-12)) return false;
        if (p != c) {
            for (size_t k = 0; k < n; ++k) std::swap(m[c * n + k], m[p * n + k]);
            std::swap(b[c], b[p]);
        }
        for (size_t r = c + 1; r < n; ++r) {
            const double f = m[r * n + c] / m[c * n + c];
            for (size_t k = c; k < n; ++k) m[r * n + k] -= f * m[c * n + k];
            b[r] -= f * b[c];
        }
    }
    x.assign(n, 0.0);
    for (size_t c = n; c-- > 0;) {
        double v = b[c];
        for (size_t k = c + 1; k < n; ++k) v -= m[c * n + k] * x[k];
        x[c] = v / m[c * n + c];
    }
    return true;
}

}  // namespace

void WatchCorrelator::WindowSum::add(const Block& b, double sign) {
    if (product.empty()) {
        product.assign(static_cast<size_t>(kM) * kK * kL, 0.0);
        template2.assign(static_cast<size_t>(kM) * kL, 0.0);
    }
    frames += static_cast<int32_t>(sign) * b.frames;
    if (b.frames == 0) return;
    for (size_t i = 0; i < product.size(); ++i) product[i] += sign * b.product[i];
    for (size_t i = 0; i < template2.size(); ++i) template2[i] += sign * b.template2[i];
    for (int k = 0; k < kK; ++k) change2[static_cast<size_t>(k)] += sign * b.change2[static_cast<size_t>(k)];
}

void WatchCorrelator::Block::clear(double at) {
    start = at;
    frames = 0;
    product.assign(static_cast<size_t>(kM) * kK * kL, 0.0f);
    template2.assign(static_cast<size_t>(kM) * kL, 0.0f);
    change2.fill(0.0f);
    codeChange.clear();
    cellChange.clear();
    swappedChange.clear();
    swappedWhole = true;
    frameTime.clear();
    frameBefore.clear();
}

void WatchCorrelator::reset() {
    host_.clear();
    haveFrame_ = false;
    lastFrameTime_ = 0.0;
    lastCells_.fill(0.0f);
    scale_.fill(0.0f);
    lastSwapped_.fill(0.0f);
    swappedScale_.fill(0.0f);
    haveSwapped_ = false;
    scaleCount_ = 0;
    cameraIntervals_.clear();
    blockOpen_ = false;
    closed_.clear();
    shortSum_ = WindowSum{};
    longSum_ = WindowSum{};
    clarityHistory_.clear();
}

void WatchCorrelator::addHostFrame(double time, float code) {
    if (!std::isfinite(time) || !std::isfinite(code)) return;
    if (!host_.empty() && time <= host_.back().time) return;
    double integral = 0.0;
    if (!host_.empty()) {
        const HostFrame& b = host_.back();
        integral = b.integral + static_cast<double>(b.code) * (time - b.time);
    }
    host_.push_back({time, std::clamp(code, -1.0f, 1.0f), integral});
    while (host_.size() > 2 && (host_.front().time < time - kHostHistoryMs || host_.size() > kMaxHostFrames))
        host_.pop_front();
}

double WatchCorrelator::integralTo(double t) const {
    if (host_.empty() || t <= host_.front().time) return host_.empty() ? 0.0 : host_.front().integral;
    // The last frame at or before t; its value holds until the next frame.
    auto it = std::upper_bound(host_.begin(), host_.end(), t,
                               [](double v, const HostFrame& f) { return v < f.time; });
    const HostFrame& f = *std::prev(it);
    return f.integral + static_cast<double>(f.code) * (t - f.time);
}

double WatchCorrelator::templateValue(double time, int e, int lag) const {
    const double E = kExposuresMs[static_cast<size_t>(e)];
    const double lo = time - lagAt(lag) - 0.5 * E;
    return (integralTo(lo + E) - integralTo(lo)) / E;
}

void WatchCorrelator::integralsDown(double from, double* out) const {
    // The times fall by one lag step each: one search, then a walk back
    // (over a plain copy of the history: a deque's indexing is slow).
    if (hostCopy_.empty()) {
        std::fill(out, out + kL, 0.0);
        return;
    }
    auto it = std::upper_bound(hostCopy_.begin(), hostCopy_.end(), from,
                               [](double v, const HostFrame& f) { return v < f.time; });
    size_t i = it == hostCopy_.begin() ? 0 : static_cast<size_t>(std::prev(it) - hostCopy_.begin());
    for (int l = 0; l < kL; ++l) {
        const double t = from - l * kLagStepMs;
        while (i > 0 && hostCopy_[i].time > t) --i;
        const HostFrame& f = hostCopy_[i];
        out[l] = t <= f.time ? f.integral : f.integral + static_cast<double>(f.code) * (t - f.time);
    }
}

void WatchCorrelator::templates(double time, std::vector<double>& out) const {
    out.resize(static_cast<size_t>(kM) * kL);
    hostCopy_.assign(host_.begin(), host_.end());
    std::array<double, kL> hi{}, lo{};
    for (int series = 0; series < kS; ++series) {
        const double shifted = series == 0 ? time : time - kDecoyShiftMs[static_cast<size_t>(series - 1)];
        for (int e = 0; e < kE; ++e) {
            const double E = kExposuresMs[static_cast<size_t>(e)];
            const double first = shifted - lagAt(0);
            integralsDown(first + 0.5 * E, hi.data());
            integralsDown(first - 0.5 * E, lo.data());
            double* o = &out[static_cast<size_t>(series * kE + e) * kL];
            for (int l = 0; l < kL; ++l) o[l] = (hi[static_cast<size_t>(l)] - lo[static_cast<size_t>(l)]) / E;
        }
    }
}

bool WatchCorrelator::isRepeat(const float cells[kGridCells]) const {
    // Against the noise: a new frame moves its cells by about their usual
    // change (the scene, the sensor, the code); a repeat that a scaler or a
    // codec touched moves them by that stage's small error alone. The median
    // over the cells keeps a few busy cells from hiding a repeat.
    if (scaleCount_ < tuning_.repeatAfterFrames) return false;
    std::array<float, kGridCells> share{};
    for (int k = 0; k < kK; ++k) {
        const float s = scale_[static_cast<size_t>(k)];
        const float d = std::fabs(cells[k] - lastCells_[static_cast<size_t>(k)]);
        share[static_cast<size_t>(k)] = s > 0.0f ? d / s : (d > 0.0f ? 1e9f : 0.0f);
    }
    std::nth_element(share.begin(), share.begin() + kK / 2, share.end());
    return share[kK / 2] < static_cast<float>(tuning_.repeatShare);
}

bool WatchCorrelator::addCameraFrame(double time, const float cells[kGridCells], const float* swapped) {
    if (!std::isfinite(time)) return false;
    for (int k = 0; k < kK; ++k)
        if (!std::isfinite(cells[k]) || (swapped != nullptr && !std::isfinite(swapped[k]))) return false;
    if (haveFrame_) {
        if (time <= lastFrameTime_) return false;
        if (std::equal(cells, cells + kK, lastCells_.begin())) return false;  // the same camera frame again
        if (isRepeat(cells)) return false;
    }
    const bool bridged = haveFrame_ && time - lastFrameTime_ <= kMaxGapMs;
    const double previousTime = lastFrameTime_;
    std::array<float, kGridCells> change{};
    for (int k = 0; k < kK; ++k) change[static_cast<size_t>(k)] = cells[k] - lastCells_[static_cast<size_t>(k)];
    std::copy(cells, cells + kK, lastCells_.begin());
    lastFrameTime_ = time;
    haveFrame_ = true;
    // Red minus luma's change, scaled by its own running mean change.
    const float clip = static_cast<float>(tuning_.clipSigma);
    std::array<float, kGridCells> swappedScaled{};
    const bool swappedChange = swapped != nullptr && haveSwapped_;
    if (swapped != nullptr) {
        const float rate = std::max(1.0f / static_cast<float>(scaleCount_ + 1), 1.0f / 32.0f);
        for (int k = 0; k < kK; ++k) {
            const float d = swapped[k] - lastSwapped_[static_cast<size_t>(k)];
            float& sc = swappedScale_[static_cast<size_t>(k)];
            if (swappedChange) swappedScaled[static_cast<size_t>(k)] = scaledChange(d, sc, rate, clip);
        }
        std::copy(swapped, swapped + kK, lastSwapped_.begin());
    }
    haveSwapped_ = swapped != nullptr;
    if (!bridged) return true;  // the first frame of a series has no change

    cameraIntervals_.push_back(time - previousTime);
    while (cameraIntervals_.size() > kCameraIntervals) cameraIntervals_.pop_front();
    if (!blockOpen_) {
        open_.clear(time);
        blockOpen_ = true;
    }

    // Each cell's change in units of its running mean change, clipped. The
    // running mean itself follows clipped changes, so that one cut does not
    // blind a cell for seconds.
    const float rate = std::max(1.0f / static_cast<float>(scaleCount_ + 1), 1.0f / 32.0f);
    ++scaleCount_;
    std::array<float, kGridCells> scaled{};
    for (int k = 0; k < kK; ++k)
        scaled[static_cast<size_t>(k)] = scaledChange(change[static_cast<size_t>(k)], scale_[static_cast<size_t>(k)], rate, clip);

    // A cut or a change of light moves most cells at once: one event, not
    // 64, and the cells' powers would no longer be independent. Such a frame
    // is left out (the next change starts from it).
    {
        std::array<float, kGridCells> size{};
        for (int k = 0; k < kK; ++k) size[static_cast<size_t>(k)] = std::fabs(scaled[static_cast<size_t>(k)]);
        std::nth_element(size.begin(), size.begin() + kK / 2, size.end());
        if (size[kK / 2] > tuning_.cutMedian) return true;
    }

    templates(time, now_);
    templates(previousTime, before_);
    change_.resize(now_.size());
    for (size_t i = 0; i < now_.size(); ++i) change_[i] = static_cast<float>(now_[i] - before_[i]);

    // The hot loop of the watch: a local copy of each template change lets
    // the compiler see that it cannot alias the sums, and vectorise.
    std::array<float, kL> x{};
    for (int e = 0; e < kM; ++e) {
        std::copy_n(&change_[static_cast<size_t>(e) * kL], kL, x.begin());
        float* t2 = &open_.template2[static_cast<size_t>(e) * kL];
        for (int l = 0; l < kL; ++l) t2[l] += x[static_cast<size_t>(l)] * x[static_cast<size_t>(l)];
        for (int k = 0; k < kK; ++k) {
            const float d = scaled[static_cast<size_t>(k)];
            if (d == 0.0f) continue;
            float* p = &open_.product[(static_cast<size_t>(e) * kK + k) * kL];
            for (int l = 0; l < kL; ++l) p[l] += d * x[static_cast<size_t>(l)];
        }
    }
    for (int k = 0; k < kK; ++k) open_.change2[static_cast<size_t>(k)] += scaled[static_cast<size_t>(k)] * scaled[static_cast<size_t>(k)];
    open_.codeChange.insert(open_.codeChange.end(), change_.begin(), change_.begin() + kE * kL);
    open_.cellChange.insert(open_.cellChange.end(), scaled.begin(), scaled.end());
    if (swappedChange && open_.swappedWhole)
        open_.swappedChange.insert(open_.swappedChange.end(), swappedScaled.begin(), swappedScaled.end());
    else
        open_.swappedWhole = false;
    open_.frameTime.push_back(time);
    open_.frameBefore.push_back(previousTime);
    ++open_.frames;
    return true;
}

double WatchCorrelator::cameraIntervalMs() const {
    if (cameraIntervals_.size() < 3) return 0.0;
    return medianOf(std::vector<double>(cameraIntervals_.begin(), cameraIntervals_.end()));
}

double WatchCorrelator::cameraOrAssumedMs() const {
    const double c = cameraIntervalMs();
    return c > 0.0 ? c : kAssumedIntervalMs;
}

double WatchCorrelator::hostOrAssumedMs() const {
    const double h = hostIntervalMs();
    return h > 0.0 ? h : kAssumedIntervalMs;
}

double WatchCorrelator::hostIntervalMs() const {
    if (host_.size() < 4) return 0.0;
    std::vector<double> d;
    const size_t from = host_.size() > 65 ? host_.size() - 65 : 0;
    for (size_t i = from + 1; i < host_.size(); ++i) d.push_back(host_[i].time - host_[i - 1].time);
    return medianInPlace(d);
}

std::vector<WatchWindow> WatchCorrelator::advance(double now) {
    std::vector<WatchWindow> out;
    if (!std::isfinite(now)) return out;
    if (!blockOpen_) {
        open_.clear(now);
        blockOpen_ = true;
        return out;
    }
    if (now - open_.start < kBlockMs && now >= open_.start) return out;
    // The windows' sums follow the blocks: the closed block joins both, and
    // the block that leaves a window is taken out of its sum.
    Block next;
    closed_.push_back(std::move(open_));
    shortSum_.add(closed_.back(), 1.0);
    longSum_.add(closed_.back(), 1.0);
    if (static_cast<int>(closed_.size()) > kShortBlocks)
        shortSum_.add(closed_[closed_.size() - 1 - static_cast<size_t>(kShortBlocks)], -1.0);
    if (static_cast<int>(closed_.size()) > kLongBlocks) {
        longSum_.add(closed_.front(), -1.0);
        next = std::move(closed_.front());  // reuse its storage
        closed_.pop_front();
    }
    open_ = std::move(next);
    open_.clear(now);

    std::array<float, kGridCells> clarity[2]{};
    double since[2] = {0.0, 0.0};
    for (int blocks : {kShortBlocks, kLongBlocks}) {
        if (static_cast<int>(closed_.size()) < blocks) continue;
        const size_t i = out.size();
        since[i] = closed_[closed_.size() - static_cast<size_t>(blocks)].start;
        out.push_back(judge(blocks, now, clarity[i]));
    }
    // A long window whose newest part (the short window) sees its own clear
    // loop elsewhere spans a step of the loop: a mix of two loops, which can
    // put a return where neither is. It gives no lag; the short window's
    // runs find the new loop.
    if (out.size() == 2 && out[0].clear && out[1].clear) {
        const double cam = cameraOrAssumedMs();
        const double host = hostOrAssumedMs();
        if (std::fabs(out[0].peakMs - out[1].peakMs) > std::min(0.5 * cam, host) || out[0].inverted != out[1].inverted) {
            out[1].clear = false;
            out[1].reject = WatchReject::Ambiguous;
        }
    }
    // A first loop that a capture's swapped colours weakened shows at a half
    // or a third of the strong return only once enough frames are in: where
    // the long window sees it under the short window's clear return, the
    // short window's return is that loop's echo.
    if (out.size() == 2 && out[0].clear && out[1].earlierAtPart) {
        const double host = hostOrAssumedMs();
        if (std::fabs(out[1].peakMs - out[0].peakMs) <= host + kLagStepMs) {
            out[0].clear = false;
            out[0].reject = WatchReject::Ambiguous;
        }
    }
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i].clear) clarityHistory_.push_back({now, since[i], clarity[i]});
    while (!clarityHistory_.empty() && clarityHistory_.front().at < now - kClarityKeepMs)
        clarityHistory_.pop_front();
    return out;
}

WatchCorrelator::CellWeights WatchCorrelator::weightsBefore(double since) const {
    CellWeights w;
    w.weight.fill(1.0f);
    w.sign.fill(1.0f);
    // The newest clear window, of either length, that closed before the
    // judged window began: data the judged window does not share, so a cell
    // cannot be weighted up by its own noise. Its clarity is in its first
    // loop's own sign, so a cell is turned only where it disagreed with the
    // rest of the wall, and a code that the whole chain turns stays turned.
    for (auto it = clarityHistory_.rbegin(); it != clarityHistory_.rend(); ++it) {
        if (it->at > since + 1e-6) continue;
        for (int k = 0; k < kK; ++k) {
            const double z = it->clarity[static_cast<size_t>(k)];
            w.weight[static_cast<size_t>(k)] =
                static_cast<float>(kMinWeight + (1.0 - kMinWeight) * std::clamp((z * z - 1.0) / 8.0, 0.0, 1.0));
            if (z * z >= tuning_.cellPower) w.sign[static_cast<size_t>(k)] = z < 0.0 ? -1.0f : 1.0f;
        }
        break;
    }
    double norm = 0.0;
    for (float x : w.weight) norm += static_cast<double>(x) * x;
    w.norm = std::sqrt(norm);
    return w;
}

WatchWindow WatchCorrelator::judge(int blocks, double now, std::array<float, kGridCells>& clarityOut) {
    WatchWindow w;
    w.at = now;
    w.spanMs = blocks * kBlockMs;
    clarityOut.fill(0.0f);

    const size_t first = closed_.size() - static_cast<size_t>(blocks);
    const WindowSum& sum = blocks == kShortBlocks ? shortSum_ : longSum_;
    const int32_t frames = sum.frames;
    w.frames = frames;
    if (frames < tuning_.minFrames) {
        w.reject = WatchReject::TooFewFrames;
        return w;
    }

    const double cam = cameraOrAssumedMs();
    const double host = hostOrAssumedMs();
    // The exposure models a camera frame can have: no longer than its
    // interval (the shortest always).
    auto modelUsed = [&](int e) { return e == 0 || kExposuresMs[static_cast<size_t>(e)] <= 1.05 * cam; };
    // Each cell's signed correlation with each model's template; the models
    // turn them into deviates.
    cellR_.assign(static_cast<size_t>(kM) * kK * kL, 0.0);
    std::array<double, kGridCells> cellScale{};
    for (int k = 0; k < kK; ++k) {
        const double c2 = sum.change2[static_cast<size_t>(k)];
        cellScale[static_cast<size_t>(k)] = c2 > 0.0 ? 1.0 / std::sqrt(c2) : 0.0;
    }
    std::array<double, kL> lagScale{};
    for (int m = 0; m < kM; ++m) {
        const int e = m % kE;
        if (!modelUsed(e)) continue;
        for (int l = 0; l < kL; ++l) {
            const double t2 = sum.template2[static_cast<size_t>(m) * kL + static_cast<size_t>(l)];
            lagScale[static_cast<size_t>(l)] = t2 > 0.0 ? 1.0 / std::sqrt(t2) : 0.0;
        }
        for (int k = 0; k < kK; ++k) {
            const size_t row = (static_cast<size_t>(m) * kK + static_cast<size_t>(k)) * kL;
            const double* p = &sum.product[row];
            double* out = &cellR_[row];
            const double c = cellScale[static_cast<size_t>(k)];
            for (int l = 0; l < kL; ++l)
                out[l] = std::clamp(p[l] * c * lagScale[static_cast<size_t>(l)], -kMaxCorrelation, kMaxCorrelation);
        }
    }

    const CellWeights weights = weightsBefore(closed_[first].start);

    // Every exposure model a camera frame can have with every read-out is
    // judged on its own, and the one that fits best (its strongest return
    // stands out most) gives the verdict. A model longer than the real
    // exposure can put its strongest return beside the true lag (its box
    // straddles a pair differently there), so the window is clear only when
    // every model that fits nearly as well finds its first loop within a host
    // frame of the same lag.
    struct Verdict {
        WatchWindow w;
        std::array<float, kGridCells> clarity;
        int exposure;  // its index in kExposuresMs
    };
    std::vector<Verdict> verdicts;
    double bestHeight = 0.0;
    for (int e = 0; e < kE; ++e) {
        if (!modelUsed(e)) continue;
        for (double share : kReadoutShares) {
            const DecoyNull null = decoyNull(e, share * cam, weights);
            Verdict v{w, {}, e};
            v.w = judgeModel(e, share * cam, null, w, weights, first, sum.template2, cam, host, v.clarity);
            bestHeight = std::max(bestHeight, v.w.height);
            verdicts.push_back(v);
        }
    }
    // The models that fit are those whose strongest return stands out
    // nearly as much as the best one's. A model that fits the camera only
    // nearly leaves a remainder beside a return that it can take for a
    // second return; a real second return (a second path, an echo that is
    // none) is there for every model that fits. So where the best model, or
    // at least half the fitting models, see one clear first loop, the one of
    // them that stands out most gives the lag, and every other fitting model that sees a clear
    // one must agree with it within a host frame (or half a camera interval,
    // the nearer); otherwise the best model's reason stands.
    size_t fitting = 0, clearFitting = 0;
    const Verdict* bestClear = nullptr;
    const Verdict* bestAny = nullptr;
    for (const Verdict& v : verdicts) {
        if (!bestAny || v.w.height > bestAny->w.height) bestAny = &v;
        if (!(v.w.height >= tuning_.agreeShare * bestHeight) || !(bestHeight > 0.0)) continue;
        ++fitting;
        if (!v.w.clear) continue;
        ++clearFitting;
        if (!bestClear || v.w.height > bestClear->w.height) bestClear = &v;
    }
    WatchWindow best = w;
    best.reject = WatchReject::Weak;
    std::array<float, kGridCells> bestClarity{};
    int bestExposure = 0;
    if (bestClear && (bestAny == bestClear || clearFitting * tuning_.clearVotes >= fitting)) {
        best = bestClear->w;
        bestExposure = bestClear->exposure;
        bestClarity = bestClear->clarity;
        for (const Verdict& v : verdicts)
            if (v.w.clear && v.w.height >= tuning_.agreeShare * bestHeight &&
                std::fabs(v.w.centroidMs - best.centroidMs) > std::min(0.5 * cam, host)) {
                best.clear = false;
                best.reject = WatchReject::Ambiguous;
            }
    } else if (bestAny) {
        best = bestAny->w;
        best.clear = false;
        if (best.reject == WatchReject::None) best.reject = WatchReject::Ambiguous;
    }
    if (best.clear) {
        clarityOut = bestClarity;
        const int e = bestExposure;
        // Refined on the cells that carry the first loop, each by how
        // clearly: a second path's cells (a side screen) would pull the peak
        // toward their own return.
        CellWeights carriers;
        carriers.sign.fill(1.0f);
        double norm = 0.0;
        for (int k = 0; k < kK; ++k) {
            const float z = std::max(0.0f, bestClarity[static_cast<size_t>(k)]);
            carriers.weight[static_cast<size_t>(k)] = z;
            norm += static_cast<double>(z) * z;
        }
        carriers.norm = norm > 0.0 ? std::sqrt(norm) : 1.0;
        best.peakMs = refineLag(e, best.readoutMs, best.peakMs, best.inverted ? -1.0 : 1.0,
                                norm > 0.0 ? carriers : weights, first);
        // The lag test takes the median over the cells that see the wall of
        // each cell's own whole host frames; under a rolling shutter a cell's
        // row moves its peak.
        std::vector<double> figures;
        for (int k = 0; k < kK; ++k) {
            const double z = bestClarity[static_cast<size_t>(k)];
            if (z * z < tuning_.cellPower) continue;
            figures.push_back(figureMs(best.peakMs + rowLagMs(k / kGridColumns, best.readoutMs), host));
        }
        best.lagMs = figures.empty() ? figureMs(best.peakMs, host) : medianInPlace(figures);
        // A capture that swaps red and blue leaves the first loop weak in
        // blue minus luma and the second (swapped twice) strong: the first
        // clear return is then the second loop. The swapped code is there in
        // red minus luma, at full strength: a clear return there at a half or
        // a third of this one is the real first loop, and the window gives no
        // figure (its colours are turned).
        if (swappedFirstLoop(e, best, carriers.norm > 0.0 && norm > 0.0 ? carriers : weights, first, host)) {
            best.clear = false;
            best.reject = WatchReject::Ambiguous;
            best.inverted = true;
            best.earlierAtPart = true;
            clarityOut.fill(0.0f);
        }
        if (best.lagMs < 0.5 * host) {
            best.clear = false;
            best.reject = WatchReject::TooShort;
            clarityOut.fill(0.0f);
        }
    }
    return best;
}

WatchCorrelator::DecoyNull WatchCorrelator::decoyNull(int e, double readoutMs, const CellWeights& w) const {
    // What a return is judged against: what the decoys' curves reach. Their
    // templates are the code itself, hundreds of ms beyond the range, where
    // no loop and no echo of note returns; so they meet everything the cells
    // carry that is not the loop (the scene, the sensor, another instance's
    // code, a flicker, the loop itself as the code's chance correlation with
    // itself) through templates of exactly the code's structure. That
    // structure matters: the pairs put the code's energy near half the render
    // rate in the template and in any code on the wall, so a code's chance
    // correlation with another is a narrow-band curve over the lags, a few
    // broad swings with lobes of alternating sign, and one curve's own median
    // deviation (a handful of independent values) can put a swing many
    // "deviations" high. The decoys' extreme over all their lags is the
    // order statistic of that null, with the swings in it; their root mean
    // square is kept as a floor and as the unit of the reported score. The
    // decoys are summed with the same rows' shifts as the code's own curve
    // for the model, so that the model chosen for fitting best is no likelier
    // to stand out of its own null than any other.
    const std::array<int, kGridCells> shift = rowShifts(readoutMs);
    DecoyNull out;
    double sq = 0.0;
    std::vector<double> curve(kL);
    for (int series = 1; series < kS; ++series) {
        for (int l = 0; l < kL; ++l) {
            double s = 0.0;
            for (int k = 0; k < kK; ++k)
                s += w.at(k) * cellR_[(static_cast<size_t>(series * kE + e) * kK + k) * kL +
                                      static_cast<size_t>(std::clamp(l + shift[static_cast<size_t>(k)], 0, kL - 1))];
            curve[static_cast<size_t>(l)] = s / w.norm;
        }
        const double m = medianOf(curve);
        for (double v : curve) {
            sq += (v - m) * (v - m);
            out.extreme = std::max(out.extreme, std::fabs(v - m));
        }
    }
    out.spread = std::sqrt(sq / (kDecoys * kL));
    return out;
}

std::vector<double> WatchCorrelator::coherentScores(int e, double readoutMs, const std::vector<double>& lags,
                                                    const CellWeights& w, size_t firstBlock, size_t& framesOut,
                                                    std::vector<double>* swappedOut) const {
    const double E = kExposuresMs[static_cast<size_t>(e)];
    // The series scored: blue minus luma, and red minus luma where asked
    // (then every block of the window must have it, or nothing is scored).
    const int series = swappedOut != nullptr ? 2 : 1;
    std::vector<double> out(lags.size(), 0.0);
    if (swappedOut != nullptr) swappedOut->assign(lags.size(), 0.0);
    framesOut = 0;
    size_t frames = 0;
    for (size_t b = firstBlock; b < closed_.size(); ++b) {
        if (swappedOut != nullptr && closed_[b].swappedChange.size() != closed_[b].frameTime.size() * kK) return out;
        frames += closed_[b].frameTime.size();
    }
    framesOut = frames;
    if (frames < 3 || host_.empty()) return out;
    // The frames, oldest first, and each cell's length over them, per series.
    std::vector<double> times, before, change[2];
    times.reserve(frames);
    before.reserve(frames);
    for (int sI = 0; sI < series; ++sI) change[sI].reserve(frames * kK);
    for (size_t b = firstBlock; b < closed_.size(); ++b) {
        const Block& block = closed_[b];
        times.insert(times.end(), block.frameTime.begin(), block.frameTime.end());
        before.insert(before.end(), block.frameBefore.begin(), block.frameBefore.end());
        change[0].insert(change[0].end(), block.cellChange.begin(), block.cellChange.end());
        if (series == 2) change[1].insert(change[1].end(), block.swappedChange.begin(), block.swappedChange.end());
    }
    std::array<double, kGridCells> length[2]{};
    for (int sI = 0; sI < series; ++sI) {
        for (size_t f = 0; f < frames; ++f)
            for (int k = 0; k < kK; ++k) {
                const double c = change[sI][f * kK + static_cast<size_t>(k)];
                length[sI][static_cast<size_t>(k)] += c * c;
            }
        for (double& x : length[sI]) x = std::sqrt(x);
    }

    hostCopy_.assign(host_.begin(), host_.end());
    // The code's integral at times that rise frame by frame: one walk.
    struct Walk {
        const std::vector<HostFrame>& h;
        size_t i = 0;
        double at(double t) {
            if (t <= h.front().time) return h.front().integral;
            while (i + 1 < h.size() && h[i + 1].time <= t) ++i;
            while (i > 0 && h[i].time > t) --i;
            return h[i].integral + static_cast<double>(h[i].code) * (t - h[i].time);
        }
    };
    std::vector<double> x(frames);
    for (size_t li = 0; li < lags.size(); ++li) {
        double total[2] = {0.0, 0.0};
        for (int row = 0; row < kGridRows; ++row) {
            // The template's change at this row's lag, shared by both series.
            const double l = lags[li] + rowLagMs(row, readoutMs);
            Walk a{hostCopy_}, b{hostCopy_}, c{hostCopy_}, d{hostCopy_};
            double x2 = 0.0;
            for (size_t f = 0; f < frames; ++f) {
                const double now = (a.at(times[f] - l + 0.5 * E) - b.at(times[f] - l - 0.5 * E)) / E;
                const double was = (c.at(before[f] - l + 0.5 * E) - d.at(before[f] - l - 0.5 * E)) / E;
                x[f] = now - was;
                x2 += x[f] * x[f];
            }
            if (!(x2 > 0.0)) continue;
            const double xl = std::sqrt(x2);
            for (int sI = 0; sI < series; ++sI)
                for (int col = 0; col < kGridColumns; ++col) {
                    const int k = row * kGridColumns + col;
                    if (!(length[sI][static_cast<size_t>(k)] > 0.0)) continue;
                    double num = 0.0;
                    for (size_t f = 0; f < frames; ++f) num += change[sI][f * kK + static_cast<size_t>(k)] * x[f];
                    total[sI] += w.at(k) * num / (length[sI][static_cast<size_t>(k)] * xl);
                }
        }
        out[li] = total[0] / w.norm;
        if (swappedOut != nullptr) (*swappedOut)[li] = total[1] / w.norm;
    }
    return out;
}

bool WatchCorrelator::swappedFirstLoop(int e, const WatchWindow& w, const CellWeights& weights, size_t firstBlock,
                                       double host) const {
    const double reach = host + 0.5 * w.exposureMs + 0.5 * w.readoutMs + kLagStepMs;
    std::vector<double> lags;
    for (int n = 2; n <= 3; ++n) {
        const double at = w.peakMs / n;
        for (double l = std::max(lagAt(0), at - reach); l <= at + reach; l += 1.0) lags.push_back(l);
    }
    size_t frames = 0;
    std::vector<double> v;
    const std::vector<double> u = coherentScores(e, w.readoutMs, lags, weights, firstBlock, frames, &v);
    if (frames < static_cast<size_t>(tuning_.minFrames)) return false;
    // Each cell's correlation is about a normal deviate over sqrt(frames)
    // where there is nothing; the weighted sum over its weights' length too.
    // A correlation does not tell a strong code from a faint one in a quiet
    // cell, and the code as drawn leaves a little of itself in red minus
    // luma too: so the return there must also stand out more than the same
    // lag does in blue minus luma (swapped, the code is about four times
    // stronger in red minus luma; as drawn, thirteen times weaker).
    const double root = std::sqrt(static_cast<double>(frames));
    for (size_t i = 0; i < v.size(); ++i)
        if (std::fabs(v[i]) * root >= tuning_.swappedDeviate && std::fabs(v[i]) >= tuning_.swappedOverDirect * std::fabs(u[i]))
            return true;
    return false;
}

double WatchCorrelator::refineLag(int e, double readoutMs, double coarseMs, double sign, const CellWeights& w,
                                  size_t firstBlock) const {
    // A grid of half milliseconds over two lag steps either side, then a
    // parabola through the best three.
    constexpr double kStep = 0.5;
    constexpr int kHalf = static_cast<int>(2.0 * kLagStepMs / kStep);
    std::vector<double> lags(2 * kHalf + 1);
    for (int i = 0; i <= 2 * kHalf; ++i) lags[static_cast<size_t>(i)] = coarseMs + (i - kHalf) * kStep;
    size_t frames = 0;
    std::vector<double> v = coherentScores(e, readoutMs, lags, w, firstBlock, frames);
    if (frames < 3) return coarseMs;
    for (double& x : v) x *= sign;
    int best = kHalf;
    for (int i = 0; i <= 2 * kHalf; ++i)
        if (v[static_cast<size_t>(i)] > v[static_cast<size_t>(best)]) best = i;
    double offset = 0.0;
    if (best > 0 && best < 2 * kHalf) {
        const double l = v[static_cast<size_t>(best - 1)], c = v[static_cast<size_t>(best)], r = v[static_cast<size_t>(best + 1)];
        const double den = l - 2.0 * c + r;
        if (den < 0.0) offset = std::clamp(0.5 * (l - r) / den, -0.5, 0.5);
    }
    return coarseMs + (best - kHalf + offset) * kStep;
}

void WatchCorrelator::returnShape(int e, int at, size_t firstBlock, const std::vector<double>& template2,
                                  std::vector<double>& shape) const {
    shape.assign(kL, 0.0);
    for (size_t b = firstBlock; b < closed_.size(); ++b) {
        const Block& block = closed_[b];
        const size_t stride = static_cast<size_t>(kE) * kL;
        for (int32_t f = 0; f < block.frames; ++f) {
            const float* x = &block.codeChange[static_cast<size_t>(f) * stride + static_cast<size_t>(e) * kL];
            const double xa = x[at];
            if (xa == 0.0) continue;
            for (int l = 0; l < kL; ++l) shape[static_cast<size_t>(l)] += xa * x[l];
        }
    }
    const double* t2 = &template2[static_cast<size_t>(e) * kL];
    const double ta = t2[at];
    for (int l = 0; l < kL; ++l) {
        const double d = ta * t2[l];
        shape[static_cast<size_t>(l)] = d > 0.0 ? shape[static_cast<size_t>(l)] / std::sqrt(d) : 0.0;
    }
}

WatchWindow WatchCorrelator::judgeModel(int e, double readoutMs, const DecoyNull& null, const WatchWindow& base,
                                        const CellWeights& weights, size_t firstBlock,
                                        const std::vector<double>& template2, double cam, double host,
                                        std::array<float, kGridCells>& clarityOut) const {
    WatchWindow w = base;
    w.exposureMs = kExposuresMs[static_cast<size_t>(e)];
    w.readoutMs = readoutMs;
    // Each cell's correlation as a normal deviate where the cell does not
    // carry the code: Fisher's sqrt(n - 3) atanh(r), which is sqrt(n) r for a
    // small r and keeps growing where the code dominates a cell (a quiet
    // scene), where sqrt(n) r would stop at sqrt(n) while the chance
    // correlations it is judged against do not shrink. The decoys' are
    // chance and small: there the transform is r itself, scaled alike.
    const double root = std::sqrt(std::max(static_cast<double>(base.frames) - 3.0, 1.0));
    // A rolling shutter exposes row 7 (the top) first and row 0 last, so a
    // lower row's loop is shorter: the cells of row r are read at the lag
    // shifted by (r / 7 - 1/2) of the read-out, and the curve's lag is the
    // middle row's, the mean over the rows.
    const std::array<int, kGridCells> shift = rowShifts(readoutMs);
    // The cells' correlations at their rows' lags, which the returns are
    // taken out of one by one.
    std::vector<double> r(static_cast<size_t>(kK) * kL);
    for (int k = 0; k < kK; ++k)
        for (int l = 0; l < kL; ++l) {
            const int at = std::clamp(l + shift[static_cast<size_t>(k)], 0, kL - 1);
            r[static_cast<size_t>(k) * kL + static_cast<size_t>(l)] =
                cellR_[(static_cast<size_t>(e) * kK + k) * kL + static_cast<size_t>(at)];
        }
    auto cellZ = [&](const std::vector<double>& rr, int k, int l) {
        // A return taken out can leave a remainder beyond what a
        // correlation can be.
        return root * fisher(std::clamp(rr[static_cast<size_t>(k) * kL + static_cast<size_t>(l)], -kMaxCorrelation,
                                        kMaxCorrelation));
    };
    // The coherent sum: every cell that sees the wall sees the code with one
    // sign, so the signed deviates add and a clear cell gains sqrt(cells)
    // over one. Which sign is not known: a capture that swaps red and blue or
    // an effect after this one that turns colours turns it for every cell at
    // once, so returns of both signs are judged. The weights turn a cell that
    // an earlier clear window saw against the rest of the wall.
    auto curveOf = [&](const std::vector<double>& rr, std::vector<double>& out) {
        out.assign(kL, 0.0);
        for (int l = 0; l < kL; ++l) {
            double s = 0.0;
            for (int k = 0; k < kK; ++k) s += weights.at(k) * cellZ(rr, k, l);
            out[static_cast<size_t>(l)] = s / weights.norm;
        }
    };
    std::vector<double> curve;
    curveOf(r, curve);
    const double med = medianOf(curve);
    // The decoys' values are root x r; their extreme is the null's order
    // statistic (see decoyNull), their spread the unit of the score.
    const double spread = std::max(root * null.spread, kMinSpread);
    const double clearLevel = std::max(tuning_.nullMargin * root * null.extreme, tuning_.minScore * spread);
    for (double& v : curve) v -= med;

    // The returns, strongest first: each one's own shape over the lags (the
    // code's correlation with itself through this exposure model, the pairs'
    // lobes of the other sign a host frame either side) is taken out of
    // every cell before the next is looked for, so that a weaker return is
    // judged on its own, not folded into a stronger one's lobes.
    struct Return {
        int lag;
        double value;                        // the curve there, median taken out
        std::vector<double> shape;           // over the lags
        std::array<double, kGridCells> amount;  // each cell's correlation taken out
    };
    std::vector<Return> returns;
    std::vector<double> residual = curve;
    const std::vector<double> rOriginal = r;
    double top = 0.0;
    for (double v : curve) top = std::max(top, std::fabs(v));
    w.score = top / spread;
    w.height = top;
    // What a return's shape leaves behind where the model fits the camera
    // only nearly (an exposure or read-out between the ones tried, the
    // Fisher transform's bend where the code dominates a cell): within its
    // lobes' reach and weaker than residueShare of it, a remainder is that
    // return's residue, not a return of its own.
    const double reach = w.exposureMs + readoutMs + cam + host + 4.0;
    // The pairs put a lobe of the other sign half as high a host frame
    // either side of every return, so a remainder of the other sign is
    // residue up to a larger share (oppositeResidueShare).
    auto residueOf = [&](const std::vector<Return>& found, int l, double v) {
        for (const Return& q : found) {
            if (std::fabs((l - q.lag) * kLagStepMs) > reach) continue;
            const double share = v * q.value < 0.0 ? tuning_.oppositeResidueShare : tuning_.residueShare;
            if (std::fabs(v) < share * std::fabs(q.value)) return true;
        }
        return false;
    };
    while (true) {
        int at = -1;
        for (int l = 0; l < kL; ++l) {
            const double v = residual[static_cast<size_t>(l)];
            if (std::fabs(v) < clearLevel || residueOf(returns, l, v)) continue;
            if (at < 0 || std::fabs(v) > std::fabs(residual[static_cast<size_t>(at)])) at = l;
        }
        if (at < 0) break;
        // More returns than a loop, its echoes and a second path make: the
        // model smears one return over many (it fits the camera badly), and
        // it gives way to one that fits.
        if (static_cast<int>(returns.size()) >= tuning_.maxReturns + 2) {
            w.reject = WatchReject::WideLobe;
            w.height = 0.0;
            return w;
        }
        Return ret;
        ret.lag = at;
        ret.value = residual[static_cast<size_t>(at)];
        returnShape(e, at, firstBlock, template2, ret.shape);
        for (int k = 0; k < kK; ++k) {
            double* rk = &r[static_cast<size_t>(k) * kL];
            const double a = rk[at];
            ret.amount[static_cast<size_t>(k)] = a;
            for (int l = 0; l < kL; ++l) rk[l] -= a * ret.shape[static_cast<size_t>(l)];
        }
        curveOf(r, residual);
        for (double& v : residual) v -= med;
        returns.push_back(std::move(ret));
    }
    // The pursuit took each return's shape out with the size it had left;
    // where returns overlap (two paths a few host frames apart, whose
    // opposite lobes add up between them) the greedy sizes are wrong and an
    // overlap of lobes can pass for a return of its own. So the sizes are
    // fitted again, all together, to the curve (least squares over the
    // lags), and what no longer reaches the clear level goes.
    if (!returns.empty()) {
        const size_t n = returns.size();
        std::vector<double> m(n * n, 0.0), b(n, 0.0);
        for (size_t i = 0; i < n; ++i)
            for (int l = 0; l < kL; ++l) {
                const double si = returns[i].shape[static_cast<size_t>(l)];
                b[i] += si * curve[static_cast<size_t>(l)];
                for (size_t j = 0; j < n; ++j) m[i * n + j] += si * returns[j].shape[static_cast<size_t>(l)];
            }
        std::vector<double> fit;
        if (solveSmall(m, b, fit)) {
            residual = curve;
            for (size_t i = 0; i < n; ++i) {
                const double scale = returns[i].value != 0.0 ? fit[i] / returns[i].value : 0.0;
                for (double& a : returns[i].amount) a *= scale;
                returns[i].value = fit[i];
                for (int l = 0; l < kL; ++l) residual[static_cast<size_t>(l)] -= fit[i] * returns[i].shape[static_cast<size_t>(l)];
            }
            std::vector<Return> kept;
            for (Return& q : returns)
                if (std::fabs(q.value) >= clearLevel) kept.push_back(std::move(q));
                else
                    for (int l = 0; l < kL; ++l) residual[static_cast<size_t>(l)] += q.value * q.shape[static_cast<size_t>(l)];
            returns = std::move(kept);
            // What was taken out of the cells is taken out again at the
            // fitted sizes.
            r = rOriginal;
            for (const Return& q : returns)
                for (int k = 0; k < kK; ++k) {
                    double* rk = &r[static_cast<size_t>(k) * kL];
                    const double a = q.amount[static_cast<size_t>(k)];
                    for (int l = 0; l < kL; ++l) rk[l] -= a * q.shape[static_cast<size_t>(l)];
                }
        }
    }
    if (static_cast<int>(returns.size()) > tuning_.maxReturns) {
        w.reject = WatchReject::WideLobe;
        w.height = 0.0;
        return w;
    }
    if (returns.empty()) {
        w.reject = WatchReject::Weak;
        return w;
    }

    // The first loop is the earliest clear return, of either sign.
    size_t first = 0;
    for (size_t i = 1; i < returns.size(); ++i)
        if (returns[i].lag < returns[first].lag) first = i;
    const Return& F = returns[first];
    const double sign = F.value < 0.0 ? -1.0 : 1.0;
    w.inverted = sign < 0.0;
    w.score = std::fabs(F.value) / spread;
    if (F.lag >= kL - 1) {  // its far side is not seen: beyond the range
        w.reject = WatchReject::Ambiguous;
        return w;
    }

    // The first loop's own curve: the residual with its return put back.
    std::vector<double> rF = r;
    for (int k = 0; k < kK; ++k) {
        double* rk = &rF[static_cast<size_t>(k) * kL];
        for (int l = 0; l < kL; ++l) rk[l] += F.amount[static_cast<size_t>(k)] * F.shape[static_cast<size_t>(l)];
    }
    std::vector<double> cF;
    curveOf(rF, cF);
    for (double& v : cF) v = sign * (v - med);
    // Its lobe: the lags around it above half its height; the lag is the
    // lobe's centroid (see the header for the half host frame).
    const double peak = cF[static_cast<size_t>(F.lag)];
    int lo = F.lag, hi = F.lag;
    while (lo > 0 && cF[static_cast<size_t>(lo - 1)] >= 0.5 * peak) --lo;
    while (hi < kL - 1 && cF[static_cast<size_t>(hi + 1)] >= 0.5 * peak) ++hi;
    double sw = 0.0, swl = 0.0;
    for (int l = lo; l <= hi; ++l) {
        sw += cF[static_cast<size_t>(l)];
        swl += cF[static_cast<size_t>(l)] * lagAt(l);
    }
    const double width = (hi - lo + 1) * kLagStepMs;
    // One return's lobe is a host frame's hold blurred by the exposure and
    // the read-out; a lobe much wider is two returns that a model which fits
    // badly has run together.
    if (!(sw > 0.0) || width > 2.0 * (host + w.exposureMs + readoutMs)) {
        w.reject = WatchReject::WideLobe;
        return w;
    }
    // The lobe's centroid is the lag from the middle of the exposure (in
    // host time, less the wall's display) to the host frame that received
    // the camera frame. The lag test counts whole host frames instead: from
    // the host frame whose output the exposure saw to the one that received
    // it. That host frame is the last one that began before the exposure's
    // middle, so the test's figure is the centroid rounded up to whole host
    // frames (a camera locked to the render rate sees one phase, and a
    // free-running one drifts through them as the test's flashes do).
    auto figureOf = [&](double lobeLag) { return figureMs(lobeLag, host); };
    // The peak, for the refinement: the lag grid's maximum of the lobe.
    w.peakMs = lagAt(F.lag);
    w.centroidMs = swl / sw;
    const double lagF = figureOf(w.centroidMs);
    w.lagMs = lagF;
    // A loop through a camera holds at least its exposure, its read-out and
    // transport and the wall's display: a return nearer than a host frame
    // (the lag test's shortest figure), or one whose lobe runs off the near
    // end of the range, means something else moves the cells in step with
    // the code.
    if (lagF < 0.5 * host || lo == 0) {
        w.reject = WatchReject::TooShort;
        return w;
    }

    // How far a return's own lobe reaches either side of it: the box of the
    // exposure and the read-out around a host frame's hold. Beyond it,
    // anything is a return of its own.
    const double lobe = host + 0.5 * w.exposureMs + 0.5 * readoutMs + kLagStepMs;
    // Every other return must be an echo: the camera's picture on the wall,
    // filmed again after whole loops. Its sign may be either (a chain that
    // turns the code's colour turns every loop again), and it may even be the
    // stronger (a capture that swaps red and blue weakens the first loop's
    // code and restores the second's), within maxEchoRatio.
    for (size_t i = 0; i < returns.size(); ++i) {
        if (i == first) continue;
        const double lagQ = figureOf(lagAt(returns[i].lag));
        const double loops = std::round(lagQ / lagF);
        const bool echo = loops >= 2.0 &&
                          std::fabs(lagQ - loops * lagF) <= lobe &&
                          std::fabs(returns[i].value) <= tuning_.maxEchoRatio * std::fabs(F.value);
        if (!echo) {
            w.reject = WatchReject::Ambiguous;
            return w;
        }
    }
    // And nothing earlier that nearly made it: a weak first path must not be
    // passed over for a stronger later one. Where the chain weakens the first
    // loop (a capture that swaps red and blue turns most of the code into
    // colours the camera side does not read, and the second loop swaps it
    // back), the first loop sits at half or a third of the strong return:
    // there a lower level already counts.
    const int subLobe = static_cast<int>(std::ceil(lobe / kLagStepMs));
    auto subharmonic = [&](int l) {
        for (int n = 2; n <= 3; ++n)
            if (std::fabs(lagAt(l) - lagAt(F.lag) / n) <= subLobe * kLagStepMs) return true;
        return false;
    };
    for (int l = 0; l < F.lag - static_cast<int>(std::ceil(lobe / kLagStepMs)); ++l) {
        const bool sub = subharmonic(l);
        const double level = (sub ? tuning_.subharmonicShare : tuning_.earlyShare) * clearLevel;
        if (std::fabs(residual[static_cast<size_t>(l)]) >= level && !residueOf(returns, l, residual[static_cast<size_t>(l)])) {
            w.reject = WatchReject::Ambiguous;
            w.earlierAtPart = sub;
            return w;
        }
    }

    int32_t cells = 0;
    for (int k = 0; k < kK; ++k) {
        const double zk = cellZ(rF, k, F.lag);
        clarityOut[static_cast<size_t>(k)] = static_cast<float>(sign * zk);
        if (zk * zk >= tuning_.cellPower) ++cells;
    }
    w.cells = cells;
    if (cells < tuning_.minCells) {
        w.reject = WatchReject::FewCells;
        return w;
    }
    w.clear = true;
    w.reject = WatchReject::None;
    return w;
}

}  // namespace tarvido

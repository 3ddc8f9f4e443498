#include "lag/WatchCorrelator.h"

#include <algorithm>
#include <cmath>

namespace tarvido {
namespace {

constexpr int kE = WatchCorrelator::kExposures;
constexpr int kL = WatchCorrelator::kLags;
constexpr int kK = kGridCells;
// The mean absolute deviation of a normal variable times this is its
// standard deviation.
constexpr double kMeanAbsToSigma = 1.2533;
// The robust deviation of a curve (median absolute deviation times 1.4826)
// is never taken below this share of its median, so that a curve flat to the
// last digit (no frames, no code) cannot make a tiny bump "clear".
constexpr double kMinSpreadShare = 0.02;
constexpr size_t kCameraIntervals = 64;
// Cell weights from the windows before the one being judged.
constexpr double kMinWeight = 0.1;

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    const size_t n = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n), v.end());
    double m = v[n];
    if (v.size() % 2 == 0) m = 0.5 * (m + *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n)));
    return m;
}

}  // namespace

void WatchCorrelator::Block::clear(double at) {
    start = at;
    frames = 0;
    product.assign(static_cast<size_t>(kE) * kK * kL, 0.0f);
    template2.assign(static_cast<size_t>(kE) * kL, 0.0f);
    change2.fill(0.0f);
}

void WatchCorrelator::reset() {
    host_.clear();
    haveFrame_ = false;
    lastFrameTime_ = 0.0;
    lastCells_.fill(0.0f);
    scale_.fill(0.0f);
    scaleCount_ = 0;
    cameraIntervals_.clear();
    blockOpen_ = false;
    closed_.clear();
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
    const double lo = time - lag * kLagStepMs - 0.5 * E;
    return (integralTo(lo + E) - integralTo(lo)) / E;
}

void WatchCorrelator::templates(double time, std::vector<double>& out) const {
    out.resize(static_cast<size_t>(kE) * kL);
    for (int e = 0; e < kE; ++e)
        for (int l = 0; l < kL; ++l) out[static_cast<size_t>(e) * kL + l] = templateValue(time, e, l);
}

bool WatchCorrelator::addCameraFrame(double time, const float cells[kGridCells]) {
    if (!std::isfinite(time)) return false;
    for (int k = 0; k < kK; ++k)
        if (!std::isfinite(cells[k])) return false;
    if (haveFrame_) {
        if (time <= lastFrameTime_) return false;
        if (std::equal(cells, cells + kK, lastCells_.begin())) return false;  // the same camera frame again
    }
    const bool bridged = haveFrame_ && time - lastFrameTime_ <= kMaxGapMs;
    const double previousTime = lastFrameTime_;
    std::array<float, kGridCells> change{};
    for (int k = 0; k < kK; ++k) change[static_cast<size_t>(k)] = cells[k] - lastCells_[static_cast<size_t>(k)];
    std::copy(cells, cells + kK, lastCells_.begin());
    lastFrameTime_ = time;
    haveFrame_ = true;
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
    for (int k = 0; k < kK; ++k) {
        const float a = std::fabs(change[static_cast<size_t>(k)]);
        float& s = scale_[static_cast<size_t>(k)];
        const float capped = s > 0.0f ? std::min(a, 4.0f * s) : a;
        s += rate * (capped - s);
        const float sigma = static_cast<float>(kMeanAbsToSigma) * s;
        scaled[static_cast<size_t>(k)] =
            sigma > 0.0f ? std::clamp(change[static_cast<size_t>(k)] / sigma, static_cast<float>(-kClipSigma),
                                      static_cast<float>(kClipSigma))
                         : 0.0f;
    }

    // A cut or a change of light moves most cells at once: one event, not
    // 64, and the cells' powers would no longer be independent. Such a frame
    // is left out (the next change starts from it).
    {
        std::array<float, kGridCells> size{};
        for (int k = 0; k < kK; ++k) size[static_cast<size_t>(k)] = std::fabs(scaled[static_cast<size_t>(k)]);
        std::nth_element(size.begin(), size.begin() + kK / 2, size.end());
        if (size[kK / 2] > kCutMedian) return true;
    }

    templates(time, now_);
    templates(previousTime, before_);
    change_.resize(now_.size());
    for (size_t i = 0; i < now_.size(); ++i) change_[i] = now_[i] - before_[i];

    for (int e = 0; e < kE; ++e) {
        const double* x = &change_[static_cast<size_t>(e) * kL];
        float* t2 = &open_.template2[static_cast<size_t>(e) * kL];
        for (int l = 0; l < kL; ++l) t2[l] += static_cast<float>(x[l] * x[l]);
        for (int k = 0; k < kK; ++k) {
            const float d = scaled[static_cast<size_t>(k)];
            if (d == 0.0f) continue;
            float* p = &open_.product[(static_cast<size_t>(e) * kK + k) * kL];
            for (int l = 0; l < kL; ++l) p[l] += d * static_cast<float>(x[l]);
        }
    }
    for (int k = 0; k < kK; ++k) open_.change2[static_cast<size_t>(k)] += scaled[static_cast<size_t>(k)] * scaled[static_cast<size_t>(k)];
    ++open_.frames;
    return true;
}

double WatchCorrelator::cameraIntervalMs() const {
    if (cameraIntervals_.size() < 3) return 0.0;
    return median(std::vector<double>(cameraIntervals_.begin(), cameraIntervals_.end()));
}

double WatchCorrelator::hostIntervalMs() const {
    if (host_.size() < 4) return 0.0;
    std::vector<double> d;
    const size_t from = host_.size() > 65 ? host_.size() - 65 : 0;
    for (size_t i = from + 1; i < host_.size(); ++i) d.push_back(host_[i].time - host_[i - 1].time);
    return median(d);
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
    // Reuse the storage of the block that leaves the longest window.
    Block next;
    if (static_cast<int>(closed_.size()) >= kLongBlocks) {
        next = std::move(closed_.front());
        closed_.pop_front();
    }
    closed_.push_back(std::move(open_));
    open_ = std::move(next);
    open_.clear(now);

    for (int blocks : {kShortBlocks, kLongBlocks}) {
        if (static_cast<int>(closed_.size()) < blocks) continue;
        std::array<float, kGridCells> clarity{};
        const WatchWindow w = judge(blocks, now, clarity);
        if (blocks == kShortBlocks) clarityHistory_.push_back({now, w.clear, clarity});
        out.push_back(w);
    }
    while (!clarityHistory_.empty() && clarityHistory_.front().at < now - 2.0 * kLongBlocks * kBlockMs)
        clarityHistory_.pop_front();
    return out;
}

std::array<float, kGridCells> WatchCorrelator::weightsBefore(double since) const {
    std::array<float, kGridCells> w;
    w.fill(1.0f);
    // The newest clear short window that closed before the judged window
    // began: data the judged window does not share.
    for (auto it = clarityHistory_.rbegin(); it != clarityHistory_.rend(); ++it) {
        if (it->at > since + 1e-6) continue;
        if (!it->clear) break;
        for (int k = 0; k < kK; ++k)
            w[static_cast<size_t>(k)] = static_cast<float>(
                kMinWeight + (1.0 - kMinWeight) * std::clamp((it->clarity[static_cast<size_t>(k)] - 1.0) / 8.0, 0.0, 1.0));
        break;
    }
    return w;
}

WatchWindow WatchCorrelator::judge(int blocks, double now, std::array<float, kGridCells>& clarityOut) {
    WatchWindow w;
    w.at = now;
    w.spanMs = blocks * kBlockMs;
    clarityOut.fill(0.0f);

    const size_t first = closed_.size() - static_cast<size_t>(blocks);
    sumProduct_.assign(static_cast<size_t>(kE) * kK * kL, 0.0);
    sumTemplate2_.assign(static_cast<size_t>(kE) * kL, 0.0);
    std::array<double, kGridCells> change2{};
    int32_t frames = 0;
    for (size_t b = first; b < closed_.size(); ++b) {
        const Block& B = closed_[b];
        frames += B.frames;
        if (B.frames == 0) continue;
        for (size_t i = 0; i < sumProduct_.size(); ++i) sumProduct_[i] += B.product[i];
        for (size_t i = 0; i < sumTemplate2_.size(); ++i) sumTemplate2_[i] += B.template2[i];
        for (int k = 0; k < kK; ++k) change2[static_cast<size_t>(k)] += B.change2[static_cast<size_t>(k)];
    }
    w.frames = frames;
    if (frames < kMinFrames) {
        w.reject = WatchReject::TooFewFrames;
        return w;
    }

    const std::array<float, kGridCells> weight = weightsBefore(closed_[first].start);
    double weightSum = 0.0;
    for (float x : weight) weightSum += x;

    const double cam = cameraIntervalMs() > 0.0 ? cameraIntervalMs() : 1000.0 / 60.0;
    const double host = hostIntervalMs() > 0.0 ? hostIntervalMs() : 1000.0 / 60.0;
    // Every exposure model a camera frame can have (no longer than its
    // interval) is judged on its own. A model longer than the real exposure
    // can put its strongest peak beside the true lag (its box straddles a
    // pair differently there), so the window is clear only when every model
    // that finds a clear first loop finds it at the same lag; the lag is the
    // one of the model that stands out most.
    WatchWindow best = w;
    best.reject = WatchReject::Weak;
    bool any = false;
    std::array<float, kGridCells> bestClarity{};
    std::vector<double> clearLags;
    for (int e = 0; e < kE; ++e) {
        if (kExposuresMs[static_cast<size_t>(e)] > 1.05 * cam && e > 0) continue;
        std::array<float, kGridCells> clarity{};
        const WatchWindow m = judgeModel(e, w, weight, weightSum, change2, cam, host, clarity);
        if (m.clear) clearLags.push_back(m.lagMs);
        const bool better = !any || (m.clear && !best.clear) || (m.clear == best.clear && m.score > best.score);
        if (better) {
            best = m;
            bestClarity = clarity;
            any = true;
        }
    }
    for (double lag : clearLags)
        if (std::fabs(lag - best.lagMs) > 0.5 * cam) {
            best.clear = false;
            best.reject = WatchReject::Ambiguous;
        }
    if (best.clear) clarityOut = bestClarity;
    return best;
}

WatchWindow WatchCorrelator::judgeModel(int e, const WatchWindow& base, const std::array<float, kGridCells>& weight,
                                        double weightSum, const std::array<double, kGridCells>& change2, double cam,
                                        double host, std::array<float, kGridCells>& clarityOut) const {
    WatchWindow w = base;
    w.exposureMs = kExposuresMs[static_cast<size_t>(e)];
    const double n = w.frames;
    auto cellPower = [&](int k, int l) {
        const double t2 = sumTemplate2_[static_cast<size_t>(e) * kL + l];
        const double c2 = change2[static_cast<size_t>(k)];
        if (t2 <= 0.0 || c2 <= 0.0) return 0.0;
        const double p = sumProduct_[(static_cast<size_t>(e) * kK + k) * kL + l];
        return n * p * p / (t2 * c2);
    };
    std::vector<double> curve(kL), z(kL), dev(kL);
    for (int l = 0; l < kL; ++l) {
        double s = 0.0;
        for (int k = 0; k < kK; ++k) s += weight[static_cast<size_t>(k)] * std::sqrt(cellPower(k, l));
        curve[static_cast<size_t>(l)] = s / weightSum;
    }
    const double med = median(curve);
    for (int l = 0; l < kL; ++l) dev[static_cast<size_t>(l)] = std::fabs(curve[static_cast<size_t>(l)] - med);
    const double spread = std::max(1.4826 * median(dev), kMinSpreadShare * std::fabs(med));
    double top = 0.0;
    for (int l = 0; l < kL; ++l) {
        z[static_cast<size_t>(l)] = spread > 0.0 ? (curve[static_cast<size_t>(l)] - med) / spread : 0.0;
        top = std::max(top, z[static_cast<size_t>(l)]);
    }
    w.score = top;
    if (!(top >= kMinScore)) {
        w.reject = WatchReject::Weak;
        return w;
    }

    // Clear local peaks, strongest first; one within a side lobe's reach of a
    // stronger one is that one's side lobe. A peak at either end of the range
    // is no peak: its other side is not seen.
    const double reach = w.exposureMs + cam + host + 4.0;
    std::vector<int> peaks;
    for (int l = 1; l < kL - 1; ++l) {
        const double v = z[static_cast<size_t>(l)];
        if (v < kMinScore) continue;
        if (v >= z[static_cast<size_t>(l - 1)] && v > z[static_cast<size_t>(l + 1)]) peaks.push_back(l);
    }
    if (peaks.empty() || z[0] >= kMinScore || z[kL - 1] >= kMinScore) {
        w.reject = WatchReject::Ambiguous;
        return w;
    }
    std::sort(peaks.begin(), peaks.end(),
              [&](int a, int b) { return z[static_cast<size_t>(a)] > z[static_cast<size_t>(b)]; });
    std::vector<int> kept;
    for (int p : peaks) {
        bool lobe = false;
        for (int q : kept) lobe = lobe || std::fabs((p - q) * kLagStepMs) <= reach;
        if (!lobe) kept.push_back(p);
    }
    const int F = *std::min_element(kept.begin(), kept.end());
    const double lagF = F * kLagStepMs;
    const double excessF = curve[static_cast<size_t>(F)] - med;
    w.score = z[static_cast<size_t>(F)];
    // A loop through a camera holds at least its exposure, its read-out and
    // transport and the wall's display: a first loop under two host frames is
    // no loop, and a clear peak there means something else moves the cells.
    if (lagF < 2.0 * host) {
        w.reject = WatchReject::Ambiguous;
        return w;
    }
    for (int q : kept) {
        if (q == F) continue;
        const double lagQ = q * kLagStepMs;
        const double loops = std::round(lagQ / lagF);
        const bool echo = loops >= 2.0 && std::fabs(lagQ - loops * lagF) <= cam + 0.5 * w.exposureMs + 4.0 &&
                          curve[static_cast<size_t>(q)] - med <= kMaxEchoRatio * excessF;
        if (!echo) {
            w.reject = WatchReject::Ambiguous;
            return w;
        }
    }

    // The first loop's lobe: the lags around it above half its height.
    const double half = med + 0.5 * excessF;
    int lo = F, hi = F;
    while (lo > 0 && curve[static_cast<size_t>(lo - 1)] >= half) --lo;
    while (hi < kL - 1 && curve[static_cast<size_t>(hi + 1)] >= half) ++hi;
    double sw = 0.0, swl = 0.0;
    for (int l = lo; l <= hi; ++l) {
        const double a = curve[static_cast<size_t>(l)] - med;
        sw += a;
        swl += a * l * kLagStepMs;
    }
    const double width = (hi - lo + 1) * kLagStepMs;
    if (width > 2.0 * reach) {
        w.reject = WatchReject::WideLobe;
        return w;
    }

    int32_t cells = 0;
    for (int k = 0; k < kK; ++k) {
        const double p = cellPower(k, F);
        clarityOut[static_cast<size_t>(k)] = static_cast<float>(p);
        if (p >= kCellPower) ++cells;
    }
    w.cells = cells;
    if (cells < kMinCells) {
        w.reject = WatchReject::FewCells;
        return w;
    }
    w.clear = true;
    w.reject = WatchReject::None;
    w.lagMs = swl / sw + 0.5 * host;
    return w;
}

}  // namespace tarvido

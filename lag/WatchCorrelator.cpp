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

// atanh(r); most cells at most lags carry a small r, where the series is
// exact to 1e-7 and costs no logarithm.
double fisher(double r) {
    if (std::fabs(r) < 0.25) {
        const double r2 = r * r;
        return r * (1.0 + r2 * (1.0 / 3.0 + r2 * (1.0 / 5.0 + r2 * (1.0 / 7.0 + r2 / 9.0))));
    }
    return std::atanh(r);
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
    const double lo = time - lag * kLagStepMs - 0.5 * E;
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
            integralsDown(shifted + 0.5 * E, hi.data());
            integralsDown(shifted - 0.5 * E, lo.data());
            double* o = &out[static_cast<size_t>(series * kE + e) * kL];
            for (int l = 0; l < kL; ++l) o[l] = (hi[static_cast<size_t>(l)] - lo[static_cast<size_t>(l)]) / E;
        }
    }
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
    ++open_.frames;
    return true;
}

double WatchCorrelator::cameraIntervalMs() const {
    if (cameraIntervals_.size() < 3) return 0.0;
    return medianOf(std::vector<double>(cameraIntervals_.begin(), cameraIntervals_.end()));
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

    for (int blocks : {kShortBlocks, kLongBlocks}) {
        if (static_cast<int>(closed_.size()) < blocks) continue;
        std::array<float, kGridCells> clarity{};
        const double since = closed_[closed_.size() - static_cast<size_t>(blocks)].start;
        const WatchWindow w = judge(blocks, now, clarity);
        if (w.clear) clarityHistory_.push_back({now, since, clarity});
        out.push_back(w);
    }
    while (!clarityHistory_.empty() && clarityHistory_.front().at < now - kClarityKeepMs)
        clarityHistory_.pop_front();
    return out;
}

void WatchCorrelator::weightsBefore(double since, std::array<float, kGridCells>& weight,
                                    std::array<float, kGridCells>& sign) const {
    weight.fill(1.0f);
    sign.fill(1.0f);
    // The newest clear window, of either length, that closed before the
    // judged window began: data the judged window does not share, so a cell
    // cannot be weighted up by its own noise.
    for (auto it = clarityHistory_.rbegin(); it != clarityHistory_.rend(); ++it) {
        if (it->at > since + 1e-6) continue;
        for (int k = 0; k < kK; ++k) {
            const double z = it->clarity[static_cast<size_t>(k)];
            weight[static_cast<size_t>(k)] =
                static_cast<float>(kMinWeight + (1.0 - kMinWeight) * std::clamp((z * z - 1.0) / 8.0, 0.0, 1.0));
            if (z * z >= kCellPower) sign[static_cast<size_t>(k)] = z < 0.0 ? -1.0f : 1.0f;
        }
        break;
    }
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
    if (frames < kMinFrames) {
        w.reject = WatchReject::TooFewFrames;
        return w;
    }

    // Each cell's signed correlation with each model's template as a normal
    // deviate where the cell does not carry the code: Fisher's
    // sqrt(n - 3) atanh(r), which is sqrt(n) r for a small r and keeps
    // growing where the code dominates a cell (a quiet scene), where sqrt(n) r
    // would stop at sqrt(n) while the chance correlations it is judged
    // against do not shrink.
    const double n = frames;
    const double root = std::sqrt(std::max(n - 3.0, 1.0));
    const double cam = cameraIntervalMs() > 0.0 ? cameraIntervalMs() : kAssumedIntervalMs;
    const double host = hostIntervalMs() > 0.0 ? hostIntervalMs() : kAssumedIntervalMs;
    // The exposure models a camera frame can have: no longer than its
    // interval (the shortest always).
    auto modelUsed = [&](int e) { return e == 0 || kExposuresMs[static_cast<size_t>(e)] <= 1.05 * cam; };
    cellZ_.assign(static_cast<size_t>(kM) * kK * kL, 0.0);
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
            double* out = &cellZ_[row];
            const double c = cellScale[static_cast<size_t>(k)];
            for (int l = 0; l < kL; ++l) {
                const double r =
                    std::clamp(p[l] * c * lagScale[static_cast<size_t>(l)], -kMaxCorrelation, kMaxCorrelation);
                // A decoy's correlation is chance and small: there the
                // transform is r itself.
                out[l] = root * (m < kE ? fisher(r) : r);
            }
        }
    }

    std::array<float, kGridCells> weight{}, sign{};
    weightsBefore(closed_[first].start, weight, sign);

    // Every exposure model a camera frame can have with every read-out is
    // judged on its own. A model longer than
    // the real exposure can put its strongest peak beside the true lag (its
    // box straddles a pair differently there), so the window is clear only
    // when every model that finds a clear first loop finds it at the same
    // lag; the lag is the one of the model that stands out most.
    WatchWindow best = w;
    best.reject = WatchReject::Weak;
    bool any = false;
    std::array<float, kGridCells> bestClarity{};
    std::vector<double> clearLags;
    for (int e = 0; e < kE; ++e) {
        if (!modelUsed(e)) continue;
        const double decoy = decoySpread(e, weight, sign);
        for (double share : kReadoutShares) {
            std::array<float, kGridCells> clarity{};
            const WatchWindow m = judgeModel(e, share * cam, decoy, w, weight, sign, cam, host, clarity);
            if (m.clear) clearLags.push_back(m.lagMs);
            const bool better = !any || (m.clear && !best.clear) || (m.clear == best.clear && m.score > best.score);
            if (better) {
                best = m;
                bestClarity = clarity;
                any = true;
            }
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

double WatchCorrelator::decoySpread(int e, const std::array<float, kGridCells>& weight,
                                   const std::array<float, kGridCells>& sign) const {
    // The spread a peak is judged against: what the decoys' curves reach.
    // Their templates are the code itself, hundreds of ms beyond the range,
    // where no loop and no echo of note returns; so they meet everything the
    // cells carry that is not the loop (the scene, the sensor, another
    // instance's code, the loop itself as the code's chance correlation with
    // itself) through templates of exactly the code's structure. That
    // structure matters: the pairs put the code's energy near half the render
    // rate in the template and in any code on the wall, so a code's chance
    // correlation with another is a narrow-band curve over the lags, a few
    // broad swings with lobes of alternating sign, and one curve's own median
    // deviation (a handful of independent values) can put a swing many
    // "deviations" high. The decoys' root mean square over all their lags
    // counts the swings. The read-out's row shifts change little of it: the
    // decoys are summed unshifted, once per exposure model.
    double norm = 0.0;
    for (float x : weight) norm += static_cast<double>(x) * x;
    norm = std::sqrt(norm);
    double sq = 0.0;
    std::vector<double> curve(kL);
    for (int series = 1; series < kS; ++series) {
        for (int l = 0; l < kL; ++l) {
            double s = 0.0;
            for (int k = 0; k < kK; ++k)
                s += static_cast<double>(weight[static_cast<size_t>(k)]) * sign[static_cast<size_t>(k)] *
                     cellZ_[(static_cast<size_t>(series * kE + e) * kK + k) * kL + static_cast<size_t>(l)];
            curve[static_cast<size_t>(l)] = s / norm;
        }
        const double m = medianOf(curve);
        for (double v : curve) sq += (v - m) * (v - m);
    }
    return std::sqrt(sq / (kDecoys * kL));
}

WatchWindow WatchCorrelator::judgeModel(int e, double readoutMs, double decoySpread, const WatchWindow& base,
                                        const std::array<float, kGridCells>& weight,
                                        const std::array<float, kGridCells>& sign, double cam, double host,
                                        std::array<float, kGridCells>& clarityOut) const {
    WatchWindow w = base;
    w.exposureMs = kExposuresMs[static_cast<size_t>(e)];
    w.readoutMs = readoutMs;
    // A rolling shutter exposes row 7 (the top) first and row 0 last, so a
    // lower row's loop is shorter: the cells of row r are read at the lag
    // shifted by (r / 7 - 1/2) of the read-out, and the curve's lag is the
    // middle row's, the mean over the rows.
    std::array<int, kGridCells> shift{};
    for (int k = 0; k < kK; ++k)
        shift[static_cast<size_t>(k)] =
            static_cast<int>(std::lround(((k / kGridColumns) / 7.0 - 0.5) * readoutMs / kLagStepMs));
    auto z = [&](int series, int k, int l) {
        const int at = std::clamp(l + shift[static_cast<size_t>(k)], 0, kL - 1);
        return cellZ_[(static_cast<size_t>(series * kE + e) * kK + k) * kL + static_cast<size_t>(at)];
    };
    // The coherent sum: every cell that sees the wall sees the code with one
    // sign, so the signed correlations add and a clear cell gains sqrt(cells)
    // over one. That sign is known: the output moves along
    // kWatchChromaDirection (more blue at a positive value) and the read-back
    // takes blue minus luma, which rises with it; a cell that an earlier
    // clear window saw inverted (a part of the picture that reached the wall
    // mirrored in colour) is turned back. A known sign matters: the pairs put
    // a lobe of the other sign a host frame either side of the loop, and a
    // model that fits the camera badly can make that lobe its strongest
    // extreme.
    double norm = 0.0;
    for (float x : weight) norm += static_cast<double>(x) * x;
    norm = std::sqrt(norm);
    auto sum = [&](int series, std::vector<double>& out) {
        out.assign(kL, 0.0);
        for (int l = 0; l < kL; ++l) {
            double s = 0.0;
            for (int k = 0; k < kK; ++k)
                s += static_cast<double>(weight[static_cast<size_t>(k)]) * sign[static_cast<size_t>(k)] * z(series, k, l);
            out[static_cast<size_t>(l)] = s / norm;
        }
    };
    std::vector<double> curve, dev(kL);
    sum(0, curve);
    // Judged against the decoys' spread (see decoySpread), and at least
    // against the curve's own robust deviation over the lags.
    const double med = medianOf(curve);
    for (int l = 0; l < kL; ++l) dev[static_cast<size_t>(l)] = std::fabs(curve[static_cast<size_t>(l)] - med);
    const double spread = std::max({decoySpread, 1.4826 * medianInPlace(dev), kMinSpread});
    std::vector<double> a(kL);
    double top = 0.0;
    for (int l = 0; l < kL; ++l) {
        a[static_cast<size_t>(l)] = (curve[static_cast<size_t>(l)] - med) / spread;
        top = std::max(top, a[static_cast<size_t>(l)]);
    }
    w.score = top;
    if (!(top >= kMinScore)) {
        w.reject = WatchReject::Weak;
        return w;
    }

    // Clear local peaks, strongest first; one within a side lobe's reach of a
    // stronger one is that one's side lobe. A peak at either end of the range
    // is no peak: its other side is not seen.
    const double reach = w.exposureMs + readoutMs + cam + host + 4.0;
    std::vector<int> peaks;
    for (int l = 1; l < kL - 1; ++l) {
        const double v = a[static_cast<size_t>(l)];
        if (v < kMinScore) continue;
        if (v >= a[static_cast<size_t>(l - 1)] && v > a[static_cast<size_t>(l + 1)]) peaks.push_back(l);
    }
    if (peaks.empty() || a[0] >= kMinScore || a[kL - 1] >= kMinScore) {
        w.reject = WatchReject::Ambiguous;
        return w;
    }
    std::sort(peaks.begin(), peaks.end(),
              [&](int x, int y) { return a[static_cast<size_t>(x)] > a[static_cast<size_t>(y)]; });
    std::vector<int> kept;
    for (int p : peaks) {
        bool lobe = false;
        for (int q : kept) lobe = lobe || std::fabs((p - q) * kLagStepMs) <= reach;
        if (!lobe) kept.push_back(p);
    }
    const int F = *std::min_element(kept.begin(), kept.end());
    const double lagF = F * kLagStepMs;
    const double excessF = a[static_cast<size_t>(F)];
    w.score = excessF;
    // A loop through a camera holds at least its exposure, its read-out and
    // transport and the wall's display: a first loop under two host frames is
    // no loop, and a clear peak there means something else moves the cells.
    // (A limit of what can be, not a patch: the clear peaks once seen there
    // on another instance's code were chance swings that the curve's own
    // median deviation undercounted, at other lags as often; the decoys'
    // spread keeps them all out.)
    if (lagF < 2.0 * host) {
        w.reject = WatchReject::Ambiguous;
        return w;
    }
    for (int q : kept) {
        if (q == F) continue;
        const double lagQ = q * kLagStepMs;
        const double loops = std::round(lagQ / lagF);
        const bool echo = loops >= 2.0 &&
                          std::fabs(lagQ - loops * lagF) <= cam + 0.5 * w.exposureMs + 0.5 * readoutMs + 4.0 &&
                          a[static_cast<size_t>(q)] <= kMaxEchoRatio * excessF;
        if (!echo) {
            w.reject = WatchReject::Ambiguous;
            return w;
        }
    }

    // The first loop's lobe: the lags around it above half its height.
    auto signedAt = [&](int l) { return a[static_cast<size_t>(l)]; };
    const double half = 0.5 * excessF;
    int lo = F, hi = F;
    while (lo > 0 && signedAt(lo - 1) >= half) --lo;
    while (hi < kL - 1 && signedAt(hi + 1) >= half) ++hi;
    double sw = 0.0, swl = 0.0;
    for (int l = lo; l <= hi; ++l) {
        sw += signedAt(l);
        swl += signedAt(l) * l * kLagStepMs;
    }
    const double width = (hi - lo + 1) * kLagStepMs;
    if (!(sw > 0.0) || width > 2.0 * reach) {
        w.reject = WatchReject::WideLobe;
        return w;
    }

    int32_t cells = 0;
    for (int k = 0; k < kK; ++k) {
        const double zk = z(0, k, F);
        clarityOut[static_cast<size_t>(k)] = static_cast<float>(zk);
        if (zk * zk >= kCellPower) ++cells;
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

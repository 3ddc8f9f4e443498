#include "lag/WatchDecision.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarvido {
namespace {

double cameraOr60(double cameraIntervalMs) {
    return std::isfinite(cameraIntervalMs) && cameraIntervalMs > 0.5 ? cameraIntervalMs : kAssumedIntervalMs;
}

}  // namespace

void WatchDecision::start(double now) {
    watching_ = true;
    startedAt_ = now;
    runs_[0] = Run{};
    runs_[1] = Run{};
    hasFigure_ = false;
    everFigure_ = false;
    inverted_ = false;
    settledAt_[0] = settledAt_[1] = -1e300;
    seen_.clear();
}

void WatchDecision::stop() {
    watching_ = false;
    hasFigure_ = false;
}

// Spans are matched exactly, so a window length must arrive as the same double each time. The
// first length seen takes slot 0, the next slot 1.
WatchDecision::Run& WatchDecision::runFor(double spanMs) {
    for (Run& r : runs_)
        if (r.spanMs == spanMs) return r;
    Run& r = runs_[0].lags.empty() && runs_[0].spanMs == 0.0 ? runs_[0] : runs_[1];
    r.spanMs = spanMs;
    return r;
}

int WatchDecision::runLength(double spanMs) {
    return spanMs >= WatchCorrelator::kLongBlocks * WatchCorrelator::kBlockMs - 1e-6 ? kLongRunWindows : kRunWindows;
}

// Needs the newest windows all within the tolerance of their median, so one outlier among them
// blocks the figure. The spread is the median distance from that median: 48, 50 and 53 would give
// lag 50 and spread 2.
bool WatchDecision::settled(const Run& r, double tolerance, double& lag, double& spread) const {
    const int need = runLength(r.spanMs);
    if (static_cast<int>(r.lags.size()) < need) return false;
    std::vector<double> last(r.lags.end() - need, r.lags.end());
    lag = medianOf(last);
    std::vector<double> dev;
    for (double v : last) {
        if (std::fabs(v - lag) > tolerance) return false;
        dev.push_back(std::fabs(v - lag));
    }
    spread = medianOf(dev);
    return true;
}

void WatchDecision::observe(const WatchWindow& w, double cameraIntervalMs) {
    if (!watching_) return;
    const double cam = cameraOr60(cameraIntervalMs);
    const double tolerance = std::max(0.5 * cam, kMinAgreeMs);
    Run& run = runFor(w.spanMs);
    const int index = &run == &runs_[0] ? 0 : 1;
    // What the window saw of the code, where that is no figure by itself.
    // A window the correlator found turned (a capture's swapped colours)
    // that gives no figure for it says so, rather than "seen twice".
    if (w.reject == WatchReject::Ambiguous && w.inverted && w.earlierAtPart)
        seen_.push_back({w.at, WatchWhy::Inverted});
    else if (w.reject == WatchReject::Ambiguous)
        seen_.push_back({w.at, WatchWhy::TwoReturns});
    else if (w.reject == WatchReject::TooShort)
        seen_.push_back({w.at, WatchWhy::TooShort});
    else if (w.inverted)
        seen_.push_back({w.at, WatchWhy::Inverted});
    if (!w.clear) {
        run.lags.clear();
        return;
    }
    run.lags.push_back(w.lagMs);
    while (static_cast<int>(run.lags.size()) > kRunWindows) run.lags.pop_front();
    double lag = 0.0, spread = 0.0;
    if (!settled(run, tolerance, lag, spread)) return;
    settledAt_[index] = w.at;
    settledLag_[index] = lag;
    // The other length settled on this same moment and disagrees: one of
    // them still holds the loop as it was, and which is not known. No figure
    // moves on a disagreement.
    const int other = 1 - index;
    if (settledAt_[other] >= w.at - 1e-6 && std::fabs(settledLag_[other] - lag) > cam) {
        // The other length may already have set its figure on this moment:
        // that one is withdrawn as well.
        if (hasFigure_ && confirmedAt_ >= w.at - 1e-6) {
            hasFigure_ = previous_.has;
            everFigure_ = previous_.ever;
            lagMs_ = previous_.lag;
            spreadMs_ = previous_.spread;
            confirmedAt_ = previous_.at;
            inverted_ = previous_.inverted;
        }
        return;
    }
    if (!(hasFigure_ && confirmedAt_ >= w.at - 1e-6))
        previous_ = {hasFigure_, everFigure_, inverted_, lagMs_, spreadMs_, confirmedAt_};
    const bool moved = !hasFigure_ || std::lround(lag) != std::lround(lagMs_);
    hasFigure_ = true;
    everFigure_ = true;
    lagMs_ = lag;
    spreadMs_ = spread;
    confirmedAt_ = w.at;
    cameraMs_ = cam;
    inverted_ = w.inverted;
    if (moved) ++serial_;
}

WatchWhy WatchDecision::whyAt(double now) {
    while (!seen_.empty() && !(now - seen_.front().at <= kLostMs)) seen_.pop_front();
    int count[4] = {0, 0, 0, 0};
    for (const Seen& s : seen_) ++count[static_cast<int>(s.why)];
    // The most frequent way; on a tie the one named first here, the one that
    // tells the crew the most about what to change.
    WatchWhy why = WatchWhy::NotSeen;
    int most = kWhyWindows - 1;
    for (WatchWhy w : {WatchWhy::TooShort, WatchWhy::TwoReturns, WatchWhy::Inverted}) {
        if (count[static_cast<int>(w)] > most) {
            most = count[static_cast<int>(w)];
            why = w;
        }
    }
    return why;
}

WatchSummary WatchDecision::summary(double now) {
    WatchSummary s;
    s.figureSerial = serial_;
    if (!watching_) return s;
    if (hasFigure_ && !(now - confirmedAt_ <= kLostMs)) hasFigure_ = false;
    if (hasFigure_) {
        s.state = WatchState::Figure;
        s.lagMs = lagMs_;
        s.spreadMs = spreadMs_;
        s.ageS = std::max(0.0, (now - confirmedAt_) / 1000.0);
        s.steady = now - confirmedAt_ <= kSteadyMs;
        s.cameraIntervalMs = cameraMs_;
        s.inverted = inverted_;
    } else if (everFigure_ || now - startedAt_ > kLostMs) {
        s.state = WatchState::NoCode;
    } else {
        s.state = WatchState::Starting;
    }
    s.why = whyAt(now);
    return s;
}

}  // namespace tarvido

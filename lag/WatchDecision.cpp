#include "lag/WatchDecision.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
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
    settledAt_[0] = settledAt_[1] = -1e300;
}

void WatchDecision::stop() {
    watching_ = false;
    hasFigure_ = false;
}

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
        }
        return;
    }
    if (!(hasFigure_ && confirmedAt_ >= w.at - 1e-6)) previous_ = {hasFigure_, everFigure_, lagMs_, spreadMs_, confirmedAt_};
    const bool moved = !hasFigure_ || std::lround(lag) != std::lround(lagMs_);
    hasFigure_ = true;
    everFigure_ = true;
    lagMs_ = lag;
    spreadMs_ = spread;
    confirmedAt_ = w.at;
    cameraMs_ = cam;
    if (moved) ++serial_;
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
    } else if (everFigure_ || now - startedAt_ > kLostMs) {
        s.state = WatchState::NoCode;
    } else {
        s.state = WatchState::Starting;
    }
    return s;
}

std::string watchPanelText(const WatchSummary& s) {
    char text[64];
    switch (s.state) {
        case WatchState::Figure:
            std::snprintf(text, sizeof text, "WATCH %ld ms (+-%ld, %ld s)", std::lround(s.lagMs),
                          std::lround(s.spreadMs), static_cast<long>(std::floor(s.ageS)));
            return text;
        case WatchState::Starting:
            return "WATCH STARTING";
        case WatchState::NoCode:
            return "WATCH: NO CODE SEEN";
        default:
            return {};
    }
}

bool WatchAdvice::observe(double now, const WatchSummary& s, bool haveReference, double referenceMs) {
    const bool differs = s.state == WatchState::Figure && s.steady && haveReference && std::isfinite(referenceMs) &&
                         std::fabs(s.lagMs - referenceMs) > cameraOr60(s.cameraIntervalMs);
    if (!differs || (holding_ && now < since_)) {
        holding_ = differs;
        since_ = now;
        return false;
    }
    if (!holding_) {
        holding_ = true;
        since_ = now;
    }
    return now - since_ >= kHoldMs;
}

std::string watchAdviceText(double watchedMs, double referenceMs) {
    char text[64];
    std::snprintf(text, sizeof text, "LAG NOW %ld ms (TEST %ld ms): RUN LAG TEST", std::lround(watchedMs),
                  std::lround(referenceMs));
    return text;
}

std::string WatchLog::observe(double now, const WatchSummary& s) {
    if (anyLine_ && now - lastLineAt_ < kMinGapMs && now >= lastLineAt_) return {};
    char text[96];
    if (s.state == WatchState::Figure) {
        if (!logged_) {
            std::snprintf(text, sizeof text, "Lag Watch: loop %ld ms", std::lround(s.lagMs));
        } else if (std::fabs(s.lagMs - loggedLag_) > cameraOr60(s.cameraIntervalMs)) {
            std::snprintf(text, sizeof text, "Lag Watch: loop %ld ms (was %ld ms)", std::lround(s.lagMs),
                          std::lround(loggedLag_));
        } else {
            return {};
        }
        logged_ = true;
        loggedLag_ = s.lagMs;
    } else if (logged_ && (s.state == WatchState::NoCode)) {
        std::snprintf(text, sizeof text, "Lag Watch: code not seen for %.0f s; no figure",
                      WatchDecision::kLostMs / 1000.0);
        logged_ = false;
    } else {
        // Off, or starting: a switch turned off and on again starts afresh.
        if (s.state == WatchState::Off) logged_ = false;
        return {};
    }
    anyLine_ = true;
    lastLineAt_ = now;
    return text;
}

double WatchDelayFollow::step(double now, double currentMs, double targetMs, double hostIntervalMs) {
    if (!std::isfinite(hostIntervalMs) || hostIntervalMs <= 0.0 || !std::isfinite(targetMs) ||
        !std::isfinite(currentMs) || currentMs == targetMs)
        return currentMs;
    if (moved_ && now - movedAt_ < kStepEveryMs && now >= movedAt_) return currentMs;
    moved_ = true;
    movedAt_ = now;
    const double gap = targetMs - currentMs;
    if (std::fabs(gap) <= hostIntervalMs) return targetMs;
    return currentMs + (gap > 0.0 ? hostIntervalMs : -hostIntervalMs);
}

}  // namespace tarvido

/*
 * Turns the per-frame summary into at most one log line, by comparing it with the figure last
 * logged and the time of the last line written.
 */
#include "lag/WatchLog.h"

#include <cmath>
#include <cstdio>

namespace tarvido {

std::string WatchLog::observe(double now, const WatchSummary& s) {
    // Returning before any member changes keeps a due line due: the next frame past the gap judges
    // its own summary afresh. A `now` earlier than the last line skips the wait, so a clock set
    // back cannot mute the log.
    if (anyLine_ && now - lastLineAt_ < kMinGapMs && now >= lastLineAt_) return {};
    const double interval =
        std::isfinite(s.cameraIntervalMs) && s.cameraIntervalMs > 0.5 ? s.cameraIntervalMs : kAssumedIntervalMs;
    char text[96];
    if (s.state == WatchState::Figure) {
        if (!logged_) {
            std::snprintf(text, sizeof text, "Lag Watch: loop %ld ms", std::lround(s.lagMs));
        } else if (std::fabs(s.lagMs - loggedLag_) > interval) {
            // Measured from the logged figure, so slow drift adds up: at a 20 ms interval, after
            // 100 logged, 115 stays silent and 121 writes "loop 121 ms (was 100 ms)".
            std::snprintf(text, sizeof text, "Lag Watch: loop %ld ms (was %ld ms)", std::lround(s.lagMs),
                          std::lround(loggedLag_));
        } else {
            return {};
        }
        logged_ = true;
        loggedLag_ = s.lagMs;
    } else if (logged_ && s.state == WatchState::NoCode) {
        // Where the code was seen, but in a way that gives no figure, the
        // line says how, as the panel does.
        const char* const why = s.why == WatchWhy::TwoReturns ? "code seen twice"
                                : s.why == WatchWhy::Inverted ? "code inverted"
                                : s.why == WatchWhy::TooShort ? "loop too short"
                                                              : nullptr;
        if (why == nullptr)
            std::snprintf(text, sizeof text, "Lag Watch: code not seen for %.0f s; no figure",
                          WatchDecision::kLostMs / 1000.0);
        else
            std::snprintf(text, sizeof text, "Lag Watch: no figure for %.0f s (%s)", WatchDecision::kLostMs / 1000.0,
                          why);
        // Allows one loss line per logged figure; the next figure then logs without "was".
        logged_ = false;
    } else {
        // Off, or starting: a switch turned off and on again starts afresh.
        if (s.state == WatchState::Off) logged_ = false;
        return {};
    }
    // Silent returns never get here, so only written lines start the gap.
    anyLine_ = true;
    lastLineAt_ = now;
    return text;
}

}  // namespace tarvido

#pragma once
// How fast the host renders: the accepted frame intervals, their median, and
// the host frames lost over the last ten seconds. Plain CPU code.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace tarvido {

// The monotonic clock in milliseconds, microsecond resolution: the time
// base of every CPU-side timer. Its epoch is arbitrary (often the machine's
// start, so it can be small, but never negative), and it never jumps when the
// system time is set or synchronised.
double steadyClockMs();

struct DropRecord {
    double time = 0.0;   // the host frame that ended the gap
    int32_t lost = 1;
    double gap = 0.0;
};

struct RenderTiming {
    static constexpr double kDefaultIntervalMs = 16.666666666666668;
    static constexpr size_t kWindow = 31;

    double lastRenderAt = -1.0;
    std::vector<double> renderIntervals;
    double renderMedianMs = kDefaultIntervalMs;
    std::deque<DropRecord> renderDrops;
    int32_t dropsIn10s = 0;
    double longestGapMs = 0.0;

    RenderTiming() {
        renderIntervals.reserve(64);
        scratch_.reserve(64);
    }

    // One host frame at `now`; returns its interval dt.
    double update(double now);

private:
    std::vector<double> scratch_;
};

}  // namespace tarvido

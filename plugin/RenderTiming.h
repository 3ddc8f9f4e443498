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

// The picture a host call brings: its texture name and picture size. A name
// of 0 stands for no picture.
struct InputPicture {
    uint32_t texture = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// A host call this much sooner than the render interval after the last host
// frame, with the same picture, is that frame drawn once more (a host showing
// a preview beside its output calls twice per frame). A host that really
// renders faster has intervals near its median, far above this share of it.
constexpr double kRepeatShareOfInterval = 0.25;

// Whether a call sinceFrameMs after the last host frame repeats it: the same
// picture as that frame (which had one), and 0 <= sinceFrameMs < 0.25 x the
// render interval. A clock that went back (a negative figure) or a NaN gives
// no repeat.
bool repeatsHostFrame(double sinceFrameMs, double renderMedianMs, const InputPicture& frame,
                      const InputPicture& call);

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

#include "plugin/RenderTiming.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tarvido {

double steadyClockMs() {
    // Nothing here needs the time of day; a timer that followed it would stop
    // or fire early whenever the system time is corrected. Whole microseconds
    // (truncated), as an integer count of nanoseconds, then milliseconds:
    // plenty for frame timing, and a reading is an exact count of
    // microseconds whatever the clock's own tick, so the same host timing
    // gives the same intervals (and ring sizes) on every platform.
    const auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
    const int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
    const int64_t seconds = micros / 1000000;
    const int64_t nanos = seconds * 1000000000LL + (micros - seconds * 1000000) * 1000LL;
    return static_cast<double>(nanos) / 1000000.0;
}

double RenderTiming::update(double now) {
    double dt = 0.0;
    bool append = false;
    if (lastRenderAt < 0.0) {
        lastRenderAt = now;
        dt = kDefaultIntervalMs;
        append = true;
    } else {
        dt = now - lastRenderAt;
        lastRenderAt = now;
        // Pauses and bursts say nothing about the normal render rate.
        append = dt > 0.05 && dt < 1000.0;
    }

    if (append) {
        renderIntervals.push_back(dt);
        if (renderIntervals.size() > kWindow) renderIntervals.erase(renderIntervals.begin());
        // Selection on a copy kept in reserved storage: fixed cost, no allocation.
        scratch_.assign(renderIntervals.begin(), renderIntervals.end());
        const auto middle = scratch_.begin() + static_cast<std::ptrdiff_t>(scratch_.size() / 2);
        std::nth_element(scratch_.begin(), middle, scratch_.end());
        renderMedianMs = *middle;
    }

    // A clock set back would otherwise keep old drops for far too long.
    if (!renderDrops.empty() && renderDrops.back().time > now) renderDrops.clear();

    if (dt > 0.05 && dt <= 250.0 && renderIntervals.size() >= 8) {
        const double limit = std::max(renderMedianMs + 6.0, 1.6 * renderMedianMs);
        if (dt > limit) {
            const double ratio = renderMedianMs >= 1.0 ? dt / renderMedianMs : dt;
            const int32_t lost = std::max<int32_t>(static_cast<int32_t>(std::lround(ratio)) - 1, 1);
            renderDrops.push_back(DropRecord{now, lost, dt});
        }
    }

    while (!renderDrops.empty() && now - renderDrops.front().time > 10000.0) renderDrops.pop_front();

    dropsIn10s = 0;
    longestGapMs = 0.0;
    for (const DropRecord& d : renderDrops) {
        dropsIn10s += d.lost;
        longestGapMs = std::max(longestGapMs, d.gap);
    }
    return dt;
}

bool repeatsHostFrame(double sinceFrameMs, double renderMedianMs, const InputPicture& frame,
                      const InputPicture& call) {
    if (frame.texture == 0) return false;
    if (call.texture != frame.texture || call.width != frame.width || call.height != frame.height) return false;
    return sinceFrameMs >= 0.0 && sinceFrameMs < kRepeatShareOfInterval * renderMedianMs;
}

}  // namespace tarvido

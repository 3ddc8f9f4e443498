#include "delay/RingPlan.h"

#include <algorithm>
#include <cmath>

namespace tarvido {

RingFormat ringFormatFor(GLenum inputFormat) {
    switch (inputFormat) {
        case GL_RGBA16F:
        case GL_RGB16F:
        case GL_RGBA32F:
        case GL_RGB32F:
        case GL_R11F_G11F_B10F:
            return {GL_RGBA16F, GL_RGBA, GL_FLOAT, 8};
        default:
            return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4};
    }
}

int ringCapacity(double frameBytes, double othersBytes) {
    if (!(frameBytes > 0.0)) return 0;
    const double processLeft = static_cast<double>(kRingProcessBytes) - othersBytes;
    double frames;
    if (othersBytes > 0.0 && processLeft < static_cast<double>(kRingInstanceBytes))
        frames = processLeft < 0.0 ? 0.0 : std::floor(processLeft / frameBytes);
    else
        frames = std::floor(static_cast<double>(kRingInstanceBytes) / frameBytes);
    return static_cast<int>(std::min(frames, static_cast<double>(kRingMostFrames)));
}

int framesNeeded(double delayMs, double renderMedianMs) {
    const double intervals = !(renderMedianMs >= 1.0) ? std::ceil(delayMs) : std::ceil(delayMs / renderMedianMs);
    // The delay is at most 500 ms by its parameters; the bounds only keep a
    // nonsense figure from reaching the conversion, where an infinity or a
    // NaN would be undefined (in practice INT_MIN: a negative need).
    const double bounded = intervals > 0.0 ? std::min(intervals, 1.0e6) : 0.0;
    return static_cast<int>(bounded) + kRingExtraFrames;
}

RingDecision decideRing(double frameBytes, double othersBytes, double delayMs, double renderMedianMs) {
    RingDecision d;
    d.capacity = ringCapacity(frameBytes, othersBytes);
    if (d.capacity < kRingLeastCapacity) {
        d.tooBig = true;
        return d;
    }
    d.needed = framesNeeded(delayMs, renderMedianMs);
    d.limited = d.needed > d.capacity;
    d.needed = std::min(d.needed, d.capacity);
    return d;
}

bool mayMakeRingFrame(double nowMs, double failedAtMs) {
    if (failedAtMs < 0.0) return true;
    const double since = nowMs - failedAtMs;
    return !(since >= 0.0 && since < kRingRetryMs);
}

RingAdvance RingBook::advance(double nowMs, int needed, const std::function<bool(RenderTarget&)>& makeFrame) {
    RingAdvance out;
    // Every frame moves to its new place before it leaves its old one, and the
    // spares have room for every frame there is: nothing below can lose a
    // frame or hold one twice when an allocation throws.
    spare.reserve(spare.size() + ring.size() + 1);
    out.expired.reserve(spare.size() + ring.size() + 1);
    std::vector<RingEntry> kept;
    kept.reserve(spare.size() + ring.size() + 1);

    // After a pause the old pictures no longer belong to the time line being
    // delayed: start again from the newest capture.
    if (lastCapture >= 0.0 && nowMs - lastCapture > kRingStaleMs && !ring.empty()) {
        for (RingEntry& e : ring) {
            e.parkedAt = nowMs;
            spare.push_back(e);
        }
        ring.clear();
    }
    lastCapture = nowMs;

    // The oldest frame of the ring moves to its back to take the capture.
    const auto reuseOldest = [this, &out] {
        const RingEntry oldest = ring.front();
        ring.push_back(oldest);
        ring.pop_front();
        out.capture = true;
    };
    if (static_cast<int>(ring.size()) >= needed) {
        reuseOldest();
    } else if (!spare.empty()) {
        ring.push_back(spare.back());
        spare.pop_back();
        out.capture = true;
    } else {
        bool made = false;
        if (mayMakeRingFrame(nowMs, makeFailedAt)) {
            // The new frame's place exists before the frame does.
            ring.emplace_back();
            try {
                made = makeFrame(ring.back().frame);
            } catch (...) {
                ring.pop_back();
                makeFailedAt = nowMs;
                throw;
            }
            if (!made) ring.pop_back();
            makeFailedAt = made ? -1.0 : nowMs;
        }
        out.created = made;
        out.capture = made;
        out.creationFailed = !made;
        // Without a new frame the oldest one takes the capture.
        if (!made && !ring.empty()) reuseOldest();
    }
    if (out.capture) {
        ring.back().capturedAt = nowMs;
        out.target = ring.back().frame;
    }

    while (static_cast<int>(ring.size()) > needed + kRingSlackFrames) {
        spare.push_back(ring.front());
        spare.back().parkedAt = nowMs;
        ring.pop_front();
    }

    for (const RingEntry& e : spare) (nowMs - e.parkedAt > kSpareKeepMs ? out.expired : kept).push_back(e);
    spare.swap(kept);
    return out;
}

int RingBook::choose(double nowMs, double delayMs, double renderMedianMs) const {
    if (ring.empty()) return -1;
    // Half an interval of slack: a frame captured a hair later than the exact
    // delay is still the best match at the render rate the ring samples at.
    const double target = nowMs - delayMs + 0.5 * renderMedianMs;
    for (int i = static_cast<int>(ring.size()) - 1; i >= 0; --i)
        if (ring[static_cast<size_t>(i)].capturedAt <= target) return i;
    return 0;
}

uint64_t RingBook::bytes() const {
    uint64_t sum = 0;
    for (const RingEntry& e : ring) sum += e.frame.texture.bytes;
    for (const RingEntry& e : spare) sum += e.frame.texture.bytes;
    return sum;
}

}  // namespace tarvido

#pragma once
// What the delay ring decides with, as plain CPU code: the frame format from
// the input's format, how many frames the memory limits allow, how many the
// delay needs, and the bookkeeping of the ring and its spare frames (which
// frame a capture goes into, what is parked, what expires, which frame is
// shown). No GL call happens here; the records only carry GL names and byte
// estimates, so the bookkeeping runs the same on made-up records.

#include <glad/gl.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "gpu/GlTexture.h"

namespace tarvido {

// Video memory one instance's ring may use, and all rings of the process.
constexpr uint64_t kRingInstanceBytes = 805306368;   // 768 MiB
constexpr uint64_t kRingProcessBytes = 1610612736;   // 1.5 GiB
constexpr int kRingMostFrames = 600;
// Frames kept beyond what the delay itself covers: the current capture, the
// frame shown and one interval of jitter in the render rate.
constexpr int kRingExtraFrames = 3;
// Frames a ring may hold beyond its need before the oldest are parked, so a
// delay control moved back and forth does not park and unpark every frame.
constexpr int kRingSlackFrames = 2;
// Fewer frames than this cannot delay anything: the ring is switched off.
constexpr int kRingLeastCapacity = 3;
constexpr double kRingStaleMs = 250.0;
constexpr double kSpareKeepMs = 3000.0;
constexpr double kRingIdleMs = 3000.0;
// After a frame could not be made, the next attempt waits this long: a video
// memory that is short now will rarely have room again by the next host
// frame, and every failed attempt costs a full-size allocation.
constexpr double kRingRetryMs = 1000.0;

// Whether a new ring frame may be made at nowMs, the last attempt having
// failed at failedAtMs (negative: none failed). Also when the clock has gone
// back past the failure, which would otherwise hold the ring for that long.
bool mayMakeRingFrame(double nowMs, double failedAtMs);

// The format ring frames are made in.
struct RingFormat {
    GLenum internalFormat = GL_RGBA8;
    GLenum format = GL_RGBA;
    GLenum type = GL_UNSIGNED_BYTE;
    uint64_t bytesPerTexel = 4;
};

// Half floats for floating-point inputs (their range beyond 0..1 survives the
// delay), 8 bits per channel for everything else.
RingFormat ringFormatFor(GLenum inputFormat);

// How many frames of frameBytes this instance's ring may hold, given the bytes
// the rings of the other instances hold: the instance limit, or what is left
// of the process limit when that is less; at most 600, never negative.
int ringCapacity(double frameBytes, double othersBytes);

// Frames the delay needs: the render intervals it spans, rounded up, plus the
// extra frames. A render interval below 1 ms (or NaN) counts as 1 ms; a delay
// that is NaN or not positive needs only the extra frames.
int framesNeeded(double delayMs, double renderMedianMs);

// Capacity and need of one host frame.
struct RingDecision {
    int capacity = 0;
    int needed = 0;        // already limited to the capacity
    bool tooBig = false;   // capacity below kRingLeastCapacity: no ring
    bool limited = false;  // the delay needs more frames than the capacity
};
RingDecision decideRing(double frameBytes, double othersBytes, double delayMs, double renderMedianMs);

// One captured picture.
struct RingEntry {
    RenderTarget frame;
    double capturedAt = 0.0;  // clock time of the host frame that captured it
    double parkedAt = 0.0;    // when it was moved to the spare frames
};

// What one host frame did to the ring's containers.
struct RingAdvance {
    bool capture = false;          // `target` takes this frame's picture
    RenderTarget target;           // a copy of the record, for the capture pass
    bool created = false;          // `target` was made on this frame
    bool creationFailed = false;   // a new frame was wanted but could not be made (or its retry waits)
    std::vector<RingEntry> expired;  // spare frames to release, removed already
};

// The ring (oldest at the front) and the spare frames (a stack), with the
// time of the last capture.
struct RingBook {
    std::deque<RingEntry> ring;
    std::vector<RingEntry> spare;
    double lastCapture = -1.0;
    // When a new frame last could not be made; negative: it never failed.
    double makeFailedAt = -1.0;

    // The bookkeeping of one capture at nowMs, for a ring that may hold
    // `needed` frames: parks a stale ring, takes the frame to capture into
    // (the oldest of a full ring, else the newest spare, else a new one from
    // makeFrame, else the oldest of the ring), appends it as captured at nowMs,
    // parks what exceeds needed + 2, and removes the spare frames parked more
    // than 3000 ms ago. Without any frame there is no capture. makeFrame is
    // not called within kRingRetryMs of a failed attempt (that counts as a
    // failure too).
    //
    // Exception safety: room in the containers is made before makeFrame runs
    // and the new frame is written straight into its place in the ring, so
    // once makeFrame has returned true the frame is held by the ring whatever
    // throws after; if anything throws (makeFrame included), every frame is
    // held exactly once, in the ring or the spares.
    RingAdvance advance(double nowMs, int needed, const std::function<bool(RenderTarget&)>& makeFrame);

    // Index into `ring` of the frame to show for a delay of delayMs: the newest
    // captured no later than half a render interval after the requested time,
    // else the oldest. -1 when the ring is empty.
    int choose(double nowMs, double delayMs, double renderMedianMs) const;

    size_t frames() const { return ring.size() + spare.size(); }
    // Sum of the byte estimates of every frame in the ring and the spares.
    uint64_t bytes() const;
};

}  // namespace tarvido

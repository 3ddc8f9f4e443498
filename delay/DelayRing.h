#pragma once
// The frame delay: a ring of past input pictures in video memory. Every host
// frame in delay mode captures the input into a frame of the ring and draws
// the frame captured the delay ago, with the info panel composed in the same
// pass. The ring grows to the frames the delay needs, reuses its oldest frame
// after that, parks frames it no longer needs and frees them after 3000 ms,
// and stays within 768 MiB per instance and 1.5 GiB for all instances of the
// process together (counted in ringBytesAllInstances).

#include <atomic>
#include <cstdint>
#include <functional>

#include "delay/RingPlan.h"
#include "gpu/Passes.h"
#include "gpu/Programs.h"

namespace tarvido {

struct HudState;

// Bytes of every ring frame of every instance in the process, rings and spare
// frames alike. Changed only by atomic add and subtract.
extern std::atomic<uint64_t> ringBytesAllInstances;

// What the info panel shows of the delay; a copy, read-only.
struct DelaySummary {
    bool tooBig = false;    // off: even three frames exceed the memory it may use
    bool limited = false;   // the ring holds fewer frames than the delay needs
    double shownMs = 0.0;   // age of the frame drawn on this host frame
    int ringFrames = 0;     // frames in the ring
    int spareFrames = 0;    // parked frames kept for reuse
    uint64_t bytes = 0;     // byte estimate of all of them
};

// The input picture of this host frame as the ring needs it.
struct DelayInput {
    GLuint texture = 0;
    SourceExtent extent;   // used fraction of the input texture
    int width = 0;         // picture size recorded by the frame driver
    int height = 0;
    GLenum format = 0;     // internal format recorded by the frame driver
};

// Makes one ring frame of w x h in the given format; the framebuffer named
// last is bound again on return. False with the record zeroed.
using RingFrameMaker = std::function<bool(RenderTarget&, int w, int h, const RingFormat&, GLuint framebufferToRestore)>;
bool makeRingFrame(RenderTarget& frame, int w, int h, const RingFormat& format, GLuint framebufferToRestore);

class DelayRing {
public:
    // One host frame in delay mode (delayMs above 0.5): capture the input,
    // then draw the frame captured delayMs ago into the host framebuffer at
    // the viewport, panel included; the live input when the ring is off or
    // holds nothing. Leaves the host framebuffer bound and units 0, 6 and 7
    // bound; may create and release ring frames.
    void drawDelayed(PassResources& pass, ProgramSet& programs, HudState& hud, const DelayInput& input,
                     const Viewport& viewport, GLuint hostFramebuffer, double nowMs, double delayMs,
                     double renderMedianMs);

    // Draws again what the last drawDelayed drew (the same ring frame, or the
    // live input when it drew that), into this viewport, panel included;
    // captures nothing and changes no bookkeeping.
    void drawAgain(PassResources& pass, ProgramSet& programs, HudState& hud, const DelayInput& input,
                   const Viewport& viewport, GLuint hostFramebuffer);

    // Frees every frame of the ring and the spare frames and forgets the
    // ring's size and format. Safe to repeat.
    void releaseRing();

    // The frame driver's bookkeeping around the ring.
    void markUsed(double nowMs) { lastRingUse_ = nowMs; }
    // Frees the ring once no host frame has been in delay mode for 3000 ms.
    void releaseIfIdle(double nowMs);
    // A host frame outside delay mode shows no delayed frame.
    void clearShown() { shownMs_ = 0.0; }

    bool holdsFrames() const { return book_.frames() != 0; }
    uint64_t bytes() const { return book_.bytes(); }
    DelaySummary summary() const;
    const RingBook& book() const { return book_; }

    // How new frames are made; tests put a failing maker here.
    RingFrameMaker frameMaker = &makeRingFrame;

private:
    void capture(PassResources& pass, ProgramSet& programs, const DelayInput& input, const RenderTarget& target);

    RingBook book_;
    int ringWidth_ = 0, ringHeight_ = 0;
    GLenum ringFormat_ = 0;
    double lastRingUse_ = 0.0;
    bool tooBig_ = false;
    bool limited_ = false;
    double shownMs_ = 0.0;
    GLuint drawnTexture_ = 0;  // ring frame drawn last; 0: the live input
};

}  // namespace tarvido

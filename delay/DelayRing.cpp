/*
 * Carries out on the GPU what the ring's bookkeeping decides. A delayed frame first checks that
 * the ring still fits the input, then works out its memory share, advances the book, captures the
 * input and draws the chosen frame. Whenever no ring frame can be shown, the live input is drawn
 * instead. `drawnTexture_` remembers which of the two it was, so that a repeated draw shows the
 * same picture. The process-wide byte count follows each frame made and released here.
 */
#include "delay/DelayRing.h"

#include "hud/Hud.h"

namespace tarvido {

std::atomic<uint64_t> ringBytesAllInstances{0};

bool makeRingFrame(RenderTarget& frame, int w, int h, const RingFormat& format, GLuint framebufferToRestore) {
    return frame.create(w, h, format.internalFormat, format.format, format.type, 0, format.bytesPerTexel,
                        framebufferToRestore);
}

namespace {
// The byte figure is read from the record, so the subtraction comes before the release.
void releaseEntry(RingEntry& e) {
    ringBytesAllInstances.fetch_sub(e.frame.texture.bytes);
    e.frame.release();
}
}  // namespace

void DelayRing::releaseRing() {
    for (RingEntry& e : book_.ring) releaseEntry(e);
    for (RingEntry& e : book_.spare) releaseEntry(e);
    book_.ring.clear();
    book_.spare.clear();
    // The texture behind this name is gone now; 0 sends drawAgain to the live input.
    drawnTexture_ = 0;
    // A new ring (another size or format, or after a pause) may fit where
    // the old one did not: its first frame is tried at once.
    book_.makeFailedAt = -1.0;
    ringWidth_ = ringHeight_ = 0;
    ringFormat_ = 0;
}

void DelayRing::releaseIfIdle(double nowMs) {
    // The time comes from markUsed, which drawDelayed does not call itself: a driver that skipped
    // it would lose the ring while in use.
    if (holdsFrames() && nowMs - lastRingUse_ > kRingIdleMs) releaseRing();
}

DelaySummary DelayRing::summary() const {
    DelaySummary s;
    s.tooBig = tooBig_;
    s.limited = limited_;
    s.shownMs = shownMs_;
    s.ringFrames = static_cast<int>(book_.ring.size());
    s.spareFrames = static_cast<int>(book_.spare.size());
    s.bytes = book_.bytes();
    return s;
}

void DelayRing::capture(PassResources& pass, ProgramSet& programs, const DelayInput& input,
                        const RenderTarget& target) {
    // The plain copy has no panel: a captured picture must never carry it.
    ShaderProgram& copy = programs[Program::Copy];
    bindTexture(pass, 0, input.texture, pass.linearSampler);
    glUseProgram(copy.program);
    glUniform1i(copy.uniform("uSrc"), 0);
    glUniform2f(copy.uniform("uSrcMax"), input.extent.sx, input.extent.sy);
    glUniform1i(copy.uniform("uExact"), 1);
    glUniform2i(copy.uniform("uOrigin"), 0, 0);
    drawPass(target.framebuffer, input.width, input.height, copy.program);
}

void DelayRing::drawAgain(PassResources& pass, ProgramSet& programs, HudState& hud, const DelayInput& input,
                          const Viewport& viewport, GLuint hostFramebuffer) {
    const bool live = drawnTexture_ == 0;
    outputCopy(pass, programs[Program::OutputCopy], hud, live ? input.texture : drawnTexture_,
               live ? input.extent : SourceExtent{}, viewport, hostFramebuffer, input.width, input.height);
}

void DelayRing::drawDelayed(PassResources& pass, ProgramSet& programs, HudState& hud, const DelayInput& input,
                            const Viewport& viewport, GLuint hostFramebuffer, double nowMs, double delayMs,
                            double renderMedianMs) {
    ShaderProgram& output = programs[Program::OutputCopy];
    const RingFormat format = ringFormatFor(input.format);
    // The ring's own format is compared, not the input's: a change from GL_RGB16F to GL_RGBA32F
    // keeps the ring, as both are stored as GL_RGBA16F.
    if (ringWidth_ != input.width || ringHeight_ != input.height || ringFormat_ != format.internalFormat) {
        releaseRing();
        ringWidth_ = input.width;
        ringHeight_ = input.height;
        ringFormat_ = format.internalFormat;
    }

    const double frameBytes = static_cast<double>(input.width) * static_cast<double>(input.height) *
                              static_cast<double>(format.bytesPerTexel);
    // This instance's frames are taken out of the process total at the current frame size, which
    // holds because the check above has dropped frames of another size or format.
    const double others = static_cast<double>(ringBytesAllInstances.load()) -
                          static_cast<double>(book_.frames()) * frameBytes;
    // A 3840 x 2160 half-float frame takes 66355200 bytes, so 768 MiB holds 12. A 500 ms delay at
    // 20 ms per frame needs 25 + 3 = 28, which is cut to 12 and marked limited.
    const RingDecision decision = decideRing(frameBytes, others, delayMs, renderMedianMs);
    drawnTexture_ = 0;
    if (decision.tooBig) {
        tooBig_ = true;
        limited_ = false;
        shownMs_ = 0.0;  // the live picture is drawn
        releaseRing();
        // releaseRing has just cleared these; without them the next frame would take the same
        // input for a changed one.
        ringWidth_ = input.width;
        ringHeight_ = input.height;
        ringFormat_ = format.internalFormat;
        outputCopy(pass, output, hud, input.texture, input.extent, viewport, hostFramebuffer, input.width,
                   input.height);
        return;
    }
    tooBig_ = false;
    limited_ = decision.limited;

    // The bytes are counted where the frame is made; the ring already holds
    // it then, so whatever fails afterwards, its release subtracts them.
    const RingAdvance step = book_.advance(nowMs, decision.needed, [&](RenderTarget& frame) {
        if (!frameMaker(frame, input.width, input.height, format, hostFramebuffer)) return false;
        ringBytesAllInstances.fetch_add(frame.texture.bytes);
        return true;
    });
    // Reusing the oldest frame because a new one could not be made leaves the
    // ring shorter than the delay needs.
    if (step.creationFailed && step.capture) limited_ = true;
    // The book has already dropped these entries, so they must be released here or their textures
    // and counted bytes would leak.
    for (RingEntry e : step.expired) releaseEntry(e);
    // The book has already stamped this frame with nowMs, so its picture must be drawn before the
    // choice below can pick it.
    if (step.capture) capture(pass, programs, input, step.target);

    // With a delay of 100 ms and a 20 ms interval at time 1000, the newest frame captured at or
    // before 910 is chosen.
    const int chosen = book_.choose(nowMs, delayMs, renderMedianMs);
    if (chosen < 0) {
        shownMs_ = 0.0;
        outputCopy(pass, output, hud, input.texture, input.extent, viewport, hostFramebuffer, input.width,
                   input.height);
        return;
    }
    const RingEntry& shown = book_.ring[static_cast<size_t>(chosen)];
    // The real age, which stays below the requested delay while the ring is still filling.
    shownMs_ = nowMs - shown.capturedAt;
    drawnTexture_ = shown.frame.texture.name;
    outputCopy(pass, output, hud, shown.frame.texture.name, SourceExtent{}, viewport, hostFramebuffer, input.width,
               input.height);
}

}  // namespace tarvido

#include "lag/LagWatch.h"

#include <algorithm>
#include <cmath>

#include "shaders/ShaderSources.h"

namespace tarvido {

WatchCodeDraw watchCodeDraw(float value) {
    WatchCodeDraw d;
    if (!(value != 0.0f) || !std::isfinite(value)) return d;
    // A value of 0.5 gives v = 1: blue rises by one code value, red and green fall by about 0.078.
    const float v = std::clamp(value, -1.0f, 1.0f) * kWatchMaxCodeValues;
    d.on = true;
    for (int c = 0; c < 3; ++c) d.offset[c] = v * kWatchChromaDirection[c];
    return d;
}

void LagWatch::start(double now, uint64_t salt) {
    watching_ = true;
    seed_ = watchCodeSeed(instanceKey_, salt);
    frame_ = 0;
    haveCode_ = false;
    correlator_.reset();
    gate_.reset();
    decision_.start(now);
    landed_.clear();
    newestGrid_ = GridSample{};
    gridsFed_ = 0;
    // Grids in flight belong to the previous run's code.
    readbacks_.cancel();
}

void LagWatch::stop(double now) {
    watching_ = false;
    // The seed and frame count stay, so codeFor carries the same sequence on while the gain falls.
    fade_.want(false, now);
    decision_.stop();
    landed_.clear();
    readbacks_.cancel();
}

WatchCodeDraw LagWatch::codeFor(double now) {
    if (haveCode_ && !(now > lastCodeAt_)) return lastCode_;
    if (!watching_ && !fade_.wanted() && fade_.gain(now) == 0.0) {
        // Faded out (or never started): nothing is drawn and nothing kept.
        haveCode_ = false;
        return WatchCodeDraw{};
    }
    // The render rate comes from the host frames themselves, so a frame is
    // recorded whether or not it draws.
    if (watching_) fade_.want(gate_.allowed(correlator_.hostIntervalMs()), now);
    const double gain = fade_.gain(now);
    const float value = static_cast<float>(gain) * watchCodeValue(seed_, frame_++);
    if (watching_) correlator_.addHostFrame(now, value);
    haveCode_ = true;
    lastCodeAt_ = now;
    lastCode_ = watchCodeDraw(value);
    return lastCode_;
}

bool LagWatch::create() {
    if (program_.program == 0) program_.linkCapture(shaderSource("watch_grid.vert"), "vCell");
    if (!created()) {
        readbacks_.release();
        readbacks_.createBuffers();
    }
    return created();
}

bool LagWatch::created() const {
    if (program_.program == 0) return false;
    for (const ReadbackSlot& s : readbacks_.slots)
        if (s.buffer == 0) return false;
    return true;
}

bool LagWatch::renderTooSlow() const {
    const double interval = correlator_.hostIntervalMs();
    return watching_ && interval > 0.0 && !gate_.open();
}

uint64_t LagWatch::bytes() const {
    uint64_t total = 0;
    for (const ReadbackSlot& s : readbacks_.slots)
        if (s.buffer != 0) total += static_cast<uint64_t>(kReadbackBufferBytes);
    return total;
}

void LagWatch::release() {
    readbacks_.release();
    program_.release();
    landed_.clear();
}

void LagWatch::addCameraGrid(double time, const float cells[kGridCells], const float* swapped) {
    if (!watching_) return;
    Landed l;
    l.grid.time = time;
    std::copy(cells, cells + kGridCells, l.grid.cell);
    l.hasSwapped = swapped != nullptr;
    if (swapped != nullptr) std::copy(swapped, swapped + kGridCells, l.swapped);
    landed_.push_back(l);
}

void LagWatch::feedLandedGrids() {
    // Slots are collected in slot order, not request order.
    std::sort(landed_.begin(), landed_.end(), [](const Landed& a, const Landed& b) { return a.grid.time < b.grid.time; });
    for (const Landed& l : landed_) {
        correlator_.addCameraFrame(l.grid.time, l.grid.cell, l.hasSwapped ? l.swapped : nullptr);
        newestGrid_ = l.grid;
        ++gridsFed_;
    }
    landed_.clear();
}

bool LagWatch::readCamera(PassResources& pass, GLuint inputTexture, SourceExtent extent, double now,
                          GLuint hostFramebuffer) {
    if (!watching_ || !created()) return false;
    readbacks_.collect(*this);
    feedLandedGrids();
    for (const WatchWindow& w : correlator_.advance(now)) decision_.observe(w, correlator_.cameraIntervalMs());

    ReadbackSlot* slot = readbacks_.freeSlot(kGridReadback);
    if (slot == nullptr) return false;
    bindTexture(pass, 0, inputTexture, pass.linearSampler);
    glUseProgram(program_.program);
    glUniform1i(program_.uniform("uSrc"), 0);
    glUniform2f(program_.uniform("uSrcMax"), extent.sx, extent.sy);
    // The 64 points land in the slot's buffer in cell order. Nothing is
    // rasterised, but a draw needs a complete framebuffer: the host's, which
    // the output pass draws into next anyway.
    glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
    glEnable(GL_RASTERIZER_DISCARD);
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, slot->buffer);
    glBeginTransformFeedback(GL_POINTS);
    glDrawArrays(GL_POINTS, 0, kGridCells);
    glEndTransformFeedback();
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
    glDisable(GL_RASTERIZER_DISCARD);
    // Without a fence the slot stays free, and the capture is simply lost
    // (a gap the correlator bridges).
    return readbacks_.commit(*slot, kGridReadback, now, 0);
}

}  // namespace tarvido

#pragma once
// Lag Watch's stage: the code the output carries while the watch runs and the
// camera's answer to it. It holds the plain-code parts (the code of this
// instance and its fade, the correlator's history, the decision) and its GPU
// records: the camera grid program and the read-back buffers. The frame
// driver calls three things on a host frame: codeFor before the output pass
// (the offset every output pass draws, through HudState::watchCode),
// readCamera after it (the grid of the camera input, its read-back, the
// correlation) and summary (what the panel, the log and the follow read).
// The grid is computed by a vertex pass whose output is captured straight
// into a read-back buffer (shaders/watch_grid.vert says why it comes after
// the output pass).
//
// The GPU records follow the house rule: a zero record is no object, create
// and release are the only GL calls besides readCamera's, release is safe to
// repeat. Nothing here is allocated or drawn until create and start: a watch
// never started draws nothing (codeFor gives "off") and reads nothing.

#include <cstdint>
#include <vector>

#include "gpu/Passes.h"
#include "gpu/Readback.h"
#include "gpu/ShaderProgram.h"
#include "hud/Hud.h"
#include "lag/WatchCode.h"
#include "lag/WatchCorrelator.h"
#include "lag/WatchDecision.h"

namespace tarvido {

// The offset of a code value (fade included, in [-1, 1]): kWatchMaxCodeValues
// 8-bit code values of blue at full scale, red and green lowered so that
// Rec. 709 luma does not move. A value of exactly 0 is "off" (the picture
// passes bit for bit).
constexpr float kWatchMaxCodeValues = 2.0f;
WatchCodeDraw watchCodeDraw(float value);

class LagWatch : private ReadbackSink {
public:
    // Separates this instance's code from other instances' (the frame
    // driver's order of creation).
    void setInstanceKey(uint32_t key) { instanceKey_ = key; }

    // Begins watching at `now` (the switch on, a lag test ended): a new code
    // seeded from the instance key and `salt`, frames counted from here, the
    // correlator and the decision emptied. The code fades in once the host
    // frames show a render rate that allows it (WatchRateGate). Plain code.
    void start(double now, uint64_t salt);
    // Stops watching at `now`: the code fades out over WatchFade::kFadeMs
    // (codeFor keeps giving it until then), nothing more is read, the
    // summary says Off. Plain code.
    void stop(double now);
    bool watching() const { return watching_; }
    // Not watching and faded out: nothing is drawn any more.
    bool idle(double now) const { return !watching_ && !fade_.wanted() && fade_.gain(now) == 0.0; }
    // The render rate is known and too slow for the code (below 48 Hz, and
    // not back at 50 Hz since): the watch runs but draws nothing, so it can
    // see nothing.
    bool renderTooSlow() const;

    // The code to draw on the host frame at `now`, recorded in the history
    // the camera is compared with. Host frames are expected in time order; a
    // call for a time at or before the last one (a repeated host call) gives
    // the last code again and records nothing. Off while nothing is drawn:
    // never started, faded out, a render rate too slow, a frame of value 0.
    WatchCodeDraw codeFor(double now);

    // GL set-up: the grid program and the read-back buffers. False when any
    // of them could not be made (what was made stays, and release frees it).
    bool create();
    // Frees every GL record and drops read-backs in flight; safe to repeat.
    void release();
    bool created() const;
    // Video memory of its GL records: the read-back buffers.
    uint64_t bytes() const;

    // The camera side of the host frame at `now`: collects the grids whose
    // copies have landed (never waiting) into the correlator, in time order,
    // judges the windows due, then reduces this frame's camera input to the
    // grid of blue minus luma into a free read-back buffer and fences it,
    // stamped with `now`: called after the frame's output pass, so that the
    // fence falls where the host's own flush does. Does nothing and returns
    // false while not watching or not created; a frame finds no free buffer
    // when every slot is in flight (it is then a gap, which the correlator
    // bridges). Leaves `hostFramebuffer` bound to GL_FRAMEBUFFER (the draw
    // writes nothing into it), the rasteriser on, the capture buffer
    // unbound, and its program and the input on unit 0.
    bool readCamera(PassResources& pass, GLuint inputTexture, SourceExtent extent, double now,
                    GLuint hostFramebuffer);

    // The decision's state at `now`.
    WatchSummary summary(double now) { return decision_.summary(now); }

    // A camera grid as the read-back delivers it (blue minus luma, bottom row
    // first), for the host frame at `time`: kept until the next readCamera
    // feeds it to the correlator in time order. Dropped while not watching.
    // `swapped`, where given, is the same grid's red minus luma.
    void addCameraGrid(double time, const float cells[kGridCells], const float* swapped = nullptr);

    // Read-only parts, for tests.
    const WatchCorrelator& correlator() const { return correlator_; }
    // The newest grid handed to the correlator and how many were (repeats
    // included), since the start.
    const GridSample& newestGrid() const { return newestGrid_; }
    int32_t gridsFed() const { return gridsFed_; }
    const Readbacks& readbacks() const { return readbacks_; }

private:
    void stateReadback(const float[8], uint32_t) override {}
    void gridReadback(double tagTime, const float red[64]) override { addCameraGrid(tagTime, red); }
    void gridReadback(double tagTime, const float red[64], const float green[64]) override {
        addCameraGrid(tagTime, red, green);
    }
    void feedLandedGrids();

    uint32_t instanceKey_ = 0;
    bool watching_ = false;
    uint64_t seed_ = 0;
    uint64_t frame_ = 0;
    WatchFade fade_;
    WatchRateGate gate_;
    bool haveCode_ = false;
    double lastCodeAt_ = 0.0;
    WatchCodeDraw lastCode_;
    WatchCorrelator correlator_;
    WatchDecision decision_;
    // A grid that has landed: blue minus luma, and red minus luma where the
    // read-back gave it.
    struct Landed {
        GridSample grid;
        bool hasSwapped = false;
        float swapped[kGridCells] = {};
    };
    std::vector<Landed> landed_;
    GridSample newestGrid_;
    int32_t gridsFed_ = 0;
    // GPU.
    ShaderProgram program_;
    Readbacks readbacks_;
};

}  // namespace tarvido

#pragma once
// Whether a lag result still fits the signal chain. A lag is measured with one
// camera frame interval, one render rate and one input size; the loop it
// measures holds whole camera and host frames, so when one of these changes
// the figure is most likely wrong. This record remembers the three at each
// new result and watches them afterwards: a camera or render interval that
// settles outside 10 % of the measured one (it has to stay outside, and
// within 5 % of itself, for 1.5 s, so that jitter, a dropped frame or a host
// hitch never counts, and the figure named is where it settled rather than
// one on its way there), or any change of the input size, makes the result
// stale. A stale result stays
// stale until the next result: the chain changed under it, and a rate that
// comes back does not tell that the rest of the chain did too.
//
// It decides and describes, nothing more: the frame driver tells the user
// (the panel, one host log line) and leaves every parameter as it is.
// Plain CPU code, driven with host frame times in ms.

#include <cstdint>
#include <string>

namespace tarvido {

// What one host frame knows of the chain. An interval that is not a finite
// figure above 0.5 ms, or a size of 0, is not known and never counts as a
// change.
struct LagConditions {
    double cameraIntervalMs = 0.0;  // the camera's settled frame interval
    double renderIntervalMs = 0.0;  // the median host frame interval
    uint32_t inputWidth = 0, inputHeight = 0;
};

// What made a result stale; the first change seen is the one named.
enum class LagChange : int32_t { None = 0, Camera = 1, RenderRate = 2, InputSize = 3 };

class LagValidity {
public:
    // A ratio of intervals beyond this, either way, is a change.
    static constexpr double kRatio = 1.10;
    // How long an interval must stay beyond it, within this ratio of where
    // the stretch began, to have settled there.
    static constexpr double kSettleMs = 1500.0;
    static constexpr double kSettledRatio = 1.05;

    // The lag meter's result serial the frame driver last looked at for this
    // record (through takeNewLagResult).
    uint32_t seenLagSerial = 0;

    // A new result, measured under `at`: the record watches from now on, and
    // whatever it had found stale is forgotten. A camera interval not known
    // at the result is taken from the first stretch that holds it for
    // kSettleMs (within kSettledRatio of itself), so that a moment's figure
    // (a short probe of the camera) is never the one compared with.
    void newResult(const LagConditions& at);
    // One host frame at `now`. True only on the frame where the result turns
    // stale; false while nothing was measured, while the result fits, and on
    // every frame after it turned stale.
    bool observe(const LagConditions& seen, double now);

    bool watching() const { return watching_; }
    // True while a result is watched and has not turned stale: the camera's
    // interval is worth reading back for it wherever the camera is analysed.
    bool watchesCamera() const { return watching_ && change_ == LagChange::None; }
    LagChange change() const { return change_; }
    // The conditions of the result, and what was seen when it turned stale.
    const LagConditions& measured() const { return measured_; }
    const LagConditions& changedTo() const { return changedTo_; }

private:
    // The current stretch of host frames an interval has spent beyond the
    // ratio, near the figure it began with: active from `since`; inactive
    // while it is inside or not known.
    struct Hold {
        double since = 0.0;
        double startMs = 0.0;
        bool active = false;
        // Adds one frame seeing `intervalMs`; true once the stretch has lasted
        // kSettleMs. A figure that moved beyond kSettledRatio of the one it
        // began with, or a clock that went back, starts it again.
        bool settled(bool beyond, double intervalMs, double now);
    };

    bool watching_ = false;
    LagChange change_ = LagChange::None;
    LagConditions measured_;
    LagConditions changedTo_;
    Hold camera_, render_;
    Hold cameraUnknownAtResult_;
};

// The host log line of a stale result, without the product's prefix, for
// example "camera changed since the lag test (50 fps -> 25 fps); run the lag
// test again". Empty while the result is not stale.
std::string lagChangeLogText(const LagValidity& v);

}  // namespace tarvido

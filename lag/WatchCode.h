#pragma once
// The code Lag Watch adds to the output while it watches the camera's loop:
// one value per host frame in [-1, 1], pseudo-random in time, different for
// every instance, and the gain that fades it in and out. The GPU side scales a
// value to at most 2 code values (8-bit) along kWatchChromaDirection; the
// correlator keeps the values as drawn (fade included) and looks for them in
// the camera's picture.
//
// Why the code looks as it does:
// - Host frames come in pairs that carry opposite values (a pair's sign and
//   size are drawn from the code), so the code averages out over every pair
//   and its energy sits near half the render rate, where the eye fuses colour
//   changes. Below 48 Hz that is under 24 Hz, where a colour flicker can be
//   seen: there the code is not drawn at all (watchCodeAllowed) and the watch
//   has nothing to read; an invisible code is the feature's promise, a slower
//   one would break it.
// - Every block of five host frames holds two pairs and one frame that
//   carries nothing, at a place drawn from the code. A camera whose exposures
//   span whole pairs (a 30 fps camera exposing 1/30 s at 60 Hz, locked to the
//   pairs) would integrate a plain run of pairs to nothing; the odd frame
//   moves the pairs against such a camera from block to block, so about half
//   of its frames see a pair's edge. It costs a fifth of the code's energy.
// - Values come from a 64-bit hash of (seed, block), not from a running
//   generator: the same frame number gives the same value whoever asks, and
//   two seeds give unrelated sequences (no second autocorrelation peak, no
//   cross-correlation between instances beyond chance).
//
// Plain CPU code, no GL.

#include <cstdint>

namespace tarvido {

// Rec. 709 luma weights and the direction the code moves a pixel's RGB in:
// mostly blue, with red and green lowered by the same small amount so that
// 0.2126 R + 0.7152 G + 0.0722 B stays where it was. Blue-yellow is the
// colour direction the eye resolves worst in time and in space (it rests on
// the sparse short-wavelength cones alone), and a camera's 4:2:0 chroma keeps
// it as Cb; the camera side reads it back as B minus luma.
constexpr float kWatchChromaDirection[3] = {-0.0722f / 0.9278f, -0.0722f / 0.9278f, 1.0f};

// The slowest render rate the code is drawn at.
constexpr double kWatchMinRenderHz = 48.0;

// True when a render interval (the median host frame interval, ms) is fast
// enough for the paired code: at most 1000 / 48 ms. An interval that is not
// a finite figure above 0 is not known and gives false.
bool watchCodeAllowed(double renderIntervalMs);

// The same gate with a hysteresis, for the host frames of a running watch:
// a render rate that hovers about 48 Hz (47 to 49 Hz as a busy host's median
// interval wanders) would fade the code in and out every few seconds. Once
// the code is off below kWatchMinRenderHz it comes back only at
// kWatchResumeRenderHz or faster; above 48 Hz it stays on. The first known
// rate decides by watchCodeAllowed, so a host at 48.5 Hz gets its code. An
// interval that is not known (not a finite figure above 0) keeps the state
// as it is, off before any rate was known.
constexpr double kWatchResumeRenderHz = 50.0;
class WatchRateGate {
public:
    // The gate after a host frame with this median render interval (ms).
    bool allowed(double renderIntervalMs);
    // The gate as the last call left it.
    bool open() const { return open_; }
    // Forgets the rates seen (a new start).
    void reset() { *this = WatchRateGate{}; }

private:
    bool known_ = false;
    bool open_ = false;
};

// A seed for one instance's code from its key (the frame driver's order of
// creation) and a salt (for example the switch-on time); never 0.
uint64_t watchCodeSeed(uint32_t instanceKey, uint64_t salt);

// The value of host frame `frame` (counted from the code's start) of the code
// `seed`: within every block of five frames, two pairs (v, -v) with |v| in
// [0.5, 1] and one frame of 0. No side effects.
float watchCodeValue(uint64_t seed, uint64_t frame);

// The fade of the code's gain: a raised cosine over kFadeMs from the gain the
// code had when the wanted state last changed to 1 (on) or 0 (off).
class WatchFade {
public:
    static constexpr double kFadeMs = 500.0;

    // The state the code should be in from `now` on (the switch on, no lag
    // test running, a render rate that allows it). A repeat of the current
    // state changes nothing; a change starts a fade from the present gain,
    // so a switch flipped back mid-fade never jumps.
    void want(bool on, double now);
    // The gain at `now`, in [0, 1]; a pure function of the record and `now`
    // (a time before the last change reads as the gain at the change).
    double gain(double now) const;
    bool wanted() const { return on_; }

private:
    bool on_ = false;
    double changedAt_ = 0.0;
    double gainAtChange_ = 0.0;
};

}  // namespace tarvido

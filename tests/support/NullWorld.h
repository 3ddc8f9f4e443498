#pragma once
// Null data for Lag Watch: virtual camera grids, per camera frame the code's
// colour component of each of the 8 x 8 cells, that carry no code of the
// watching instance's own, so that the watch's false-alarm rate can be
// counted where its correlator is plain code (tests/support/NullSession.h
// runs them through it). Every clear window on such data is a wrong window,
// every confirmed figure a wrong figure.
//
// A rig is the host and the camera: a host at 50, 60 or 120 Hz (its clock a
// little off nominal, its frames a little jittered); a camera at 25, 30, 50
// or 60 fps (its clock free-running against the host's, or locked to it),
// with its exposure, a rolling shutter, a latency from read-out to the host,
// a few dropped frames, sensor noise, and sometimes a scaler or codec that
// makes every repeat of a frame differ a little.
//
// The worlds (what the camera films; none shows the watching instance's code):
// - Noise: a still scene and the sensor's noise.
// - BusyScene: moving content (objects crossing and circling through the
//   cells, lighting that wanders, things that enter a cell at once) and cuts.
// - OtherCodes: an LED wall in part of the view showing 1 to 3 other
//   instances' outputs, each carrying its own code, at its own loop (and that
//   loop's echo), from the same host or another one at another rate; the
//   scene around it quiet or busy.
// - Flicker: a light or a screen in view whose colour flickers at 10 to 30 Hz
//   (25 and 30 Hz exactly among them), blue-yellow, in luma (which moves a
//   coloured cell's blue-minus-luma in proportion) or both, as a sine or as a
//   pulse train.
// - WhiteBalance: the camera's automatic white balance drifting slowly, in
//   steps and hunting, over a quiet or mildly moving scene.
//
// Units: the cells are what the GPU side reads, each cell's mean of blue
// minus Rec. 709 luma over its taps, 1 = full scale. The watching instance's
// code would move a cell that sees the wall by at most 2 code values of blue
// (0.0078); a sensor noise of 1 % of full scale per pixel and channel leaves
// about 0.001 on a cell (144 taps of blue minus luma, whose noise is 1.19
// times a channel's).
//
// Plain CPU code, deterministic: the same kind, seed and minutes give the
// same counts on every run.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "lag/LagGrid.h"

namespace testsupport {

enum class NullWorldKind : int32_t { Noise = 0, BusyScene = 1, OtherCodes = 2, Flicker = 3, WhiteBalance = 4 };
constexpr int kNullWorldKinds = 5;
// "noise", "busy", "codes", "flicker", "balance".
const char* nullWorldName(NullWorldKind kind);
// The kind of a name above; false when there is none.
bool nullWorldByName(const std::string& name, NullWorldKind& kind);

// A small generator of its own (splitmix64, Box-Muller), so that a seed gives
// the same data whatever the standard library's distributions do.
class NullRandom {
public:
    explicit NullRandom(uint64_t seed) : state_(seed) {}
    uint64_t bits();
    double uniform();                    // [0, 1)
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    double normal();                     // standard normal
    bool chance(double p) { return uniform() < p; }
    int pick(int n) { return static_cast<int>(uniform() * n) % n; }

private:
    uint64_t state_;
    bool haveSpare_ = false;
    double spare_ = 0.0;
};

// The host and the camera of one session, drawn from its seed.
struct NullRig {
    double hostHz = 60.0;
    double hostClockPpm = 0.0;    // the host's frame clock against nominal
    double hostJitterMs = 0.0;    // each host frame up to this early or late
    double cameraFps = 60.0;      // nominal
    double cameraClockPpm = 0.0;  // against the host's: 0 for a camera locked to it
    double exposureShare = 0.5;   // exposure / camera interval
    double readoutShare = 0.5;    // rolling shutter, top row to bottom row / camera interval
    double latencyMs = 60.0;      // end of read-out to the host
    double dropRate = 0.0;        // camera frames lost on the way
    double pixelNoise = 0.01;     // sensor noise per pixel and channel, share of full scale
    // A scaler or codec between camera and host: every host frame's grid
    // differs a little from the last, repeats of a camera frame included.
    bool repeatsRenoised = false;
    std::string text() const;     // "60 Hz host, 30 fps camera (+87 ppm), ..."
};
NullRig drawNullRig(uint64_t seed);
// The sensor noise a cell of that rig's camera carries (standard deviation,
// full scale units).
double nullCellNoise(const NullRig& rig);

class NullWorldModel;

// What the camera films, cell by cell: the world of one session.
class NullWorld {
public:
    NullWorld(NullWorldKind kind, const NullRig& rig, uint64_t seed);
    ~NullWorld();
    NullWorld(const NullWorld&) = delete;
    NullWorld& operator=(const NullWorld&) = delete;

    // The grid of the camera frame whose top row's exposure starts at
    // `startMs` on the host's time line (row r, counted from the bottom,
    // starts (7 - r) / 7 of `readoutMs` later), each row exposed for
    // `exposureMs`. Frames must come in time order.
    void film(double startMs, double exposureMs, double readoutMs, float cells[tarvido::kGridCells]);
    // The host frame at `timeMs` has begun: worlds that show other instances'
    // outputs draw their codes for it (every host frame, in order).
    void hostFrame(double timeMs);
    // One line on what this world holds ("2 other codes at 64, 212 ms, ...").
    std::string text() const;
    // The control, which makes the world no longer null: the wall (a block
    // of cells, the one of the other codes where there is one) also shows
    // the code `seed` from frame 0 of the host frames on, `delayMs` after it
    // was drawn. Call before the first hostFrame.
    void showCode(uint64_t seed, double delayMs);

private:
    std::unique_ptr<NullWorldModel> model_;
};

}  // namespace testsupport

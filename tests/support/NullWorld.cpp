/*
 * Builds synthetic camera grids of blue minus luma for one virtual session, together with the
 * random rig that films them. A world model seeded once puts a moving scene in every grid and
 * adds, by kind, other instances' codes on a wall, a flickering light or a wandering white
 * balance, then fresh sensor noise. Host frames push code values into a short history; filming a
 * camera frame averages that history and the flicker over each row's own exposure. The host frames
 * whose codes a camera frame can see must therefore be drawn before it is filmed, and both kinds
 * of frame come in time order. Scene, balance, wall and noise share one random stream, so an added
 * or moved draw changes all that follows it.
 */
#include "support/NullWorld.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

#include "lag/WatchCode.h"

namespace testsupport {

using tarvido::kGridCells;
using tarvido::kGridColumns;

namespace {

constexpr double kPi = 3.14159265358979323846;
// A code value of 1 moves blue minus luma by this much (kWatchMaxCodeValues
// 8-bit code values of blue; luma stays).
constexpr double kCodeStep = 2.0 / 255.0;
// A pixel's blue-minus-luma noise per unit of a channel's, and the taps a
// cell averages.
constexpr double kChromaNoisePerChannel = 1.19;
constexpr double kTapsPerCell = 144.0;

// Scrambles a session seed before it starts a generator. The rig and the world each mix the same
// seed with a different constant, so the two get separate streams, and neighbouring seeds start at
// far apart states although the generator itself only steps its state by a fixed amount.
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}


// Cells are numbered row by row. Row 0 is the bottom of the picture, which is why film exposes row
// 7 first.
int rowOf(int k) { return k / kGridColumns; }
int colOf(int k) { return k % kGridColumns; }

// ------------------------------------------------------------------ scene

// Content that moves through the cells: each object a soft patch of colour
// about a cell or two across, crossing the view (bouncing at its edges) or
// circling a point (a performer moving on the spot).
struct Patch {
    double x = 0, y = 0, vx = 0, vy = 0;  // cells, cells per ms
    double radius = 1.0, amp = 0.0;
    bool circling = false;
    double cx = 0, cy = 0, reach = 0, hz = 0, phase = 0;
};

class Scene {
public:
    // quiet: a still picture. busy: patches, wandering light, entries, cuts.
    // mild: a few slow patches, no cuts.
    enum class Motion { Quiet, Mild, Busy };
    // Draws only the parameters its motion uses; the rest stay zero, and zero switches a feature
    // off in step: a mild scene has no entries and no cuts, a quiet one has no patches either.
    // redraw comes last because it sizes the patch list from patches_ and scales the speeds by
    // speed_.
    Scene(Motion motion, NullRandom& r) : motion_(motion) {
        if (motion_ == Motion::Busy) {
            patches_ = 3 + r.pick(6);
            walkSigma_ = r.uniform(0.001, 0.004);
            entryPerS_ = r.uniform(0.1, 0.5);
            cutEveryS_ = r.uniform(4.0, 30.0);
            speed_ = r.uniform(0.5, 4.0);
        } else if (motion_ == Motion::Mild) {
            patches_ = 1 + r.pick(3);
            walkSigma_ = r.uniform(0.0002, 0.001);
            speed_ = r.uniform(0.2, 1.0);
        }
        redraw(r);
    }
    std::string text() const {
        char t[160];
        if (motion_ == Motion::Quiet) return "still scene";
        std::snprintf(t, sizeof t, "%s scene: %d patches at up to %.1f cells/s, light walk %.4f%s", motion_ == Motion::Busy ? "busy" : "mild",
                      patches_, speed_, walkSigma_,
                      motion_ == Motion::Busy ? (", cuts every " + std::to_string(static_cast<int>(cutEveryS_)) + " s").c_str() : "");
        return t;
    }
    // Moves the scene to time `t` (ms; in order).
    void step(double t, NullRandom& r) {
        // The first call only sets the clock, since there is no earlier time to measure from; a
        // time that runs backwards counts as no time passed.
        const double dt = started_ ? std::max(0.0, t - last_) : 0.0;
        started_ = true;
        last_ = t;
        if (motion_ == Motion::Quiet || dt == 0.0) return;
        // The chance of a cut grows with the time passed, so cuts come at random with cutEveryS_
        // as their mean spacing: at 10 s and 40 ms between frames it is 0.004 a frame. A cut
        // replaces the whole picture, so nothing is left to move in this step.
        if (cutEveryS_ > 0.0 && r.chance(dt / (1000.0 * cutEveryS_))) {
            redraw(r);
            return;
        }
        // The light walk is pulled back to zero over 3 s and kicked in proportion to the root of
        // the time passed, so its size hardly depends on the camera's rate. It settles at a spread
        // of about 9.5 times walkSigma_: 0.004 gives roughly 0.038.
        const double keep = std::exp(-dt / 3000.0);
        const double kick = walkSigma_ * std::sqrt(dt / 16.7);
        for (int k = 0; k < kGridCells; ++k) {
            walk_[k] = walk_[k] * keep + kick * r.normal();
            entry_[k] *= std::exp(-dt / 2000.0);
            // Something entering a cell is a sudden jump in that cell alone, which then fades over
            // 2 s through the decay above. Jumps add up when a second comes before the first has
            // faded.
            if (entryPerS_ > 0.0 && r.chance(entryPerS_ * dt / 1000.0)) entry_[k] += 0.05 * r.normal();
        }
        for (Patch& p : patch_) {
            if (p.circling) {
                // The position comes from absolute time, not from small steps, so no error builds
                // up. The factor 1.3 on the vertical makes the path a figure that closes only
                // after ten turns, not a plain circle.
                const double a = 2.0 * kPi * p.hz * t / 1000.0 + p.phase;
                p.x = p.cx + p.reach * std::cos(a);
                p.y = p.cy + p.reach * std::sin(1.3 * a);
            } else {
                p.x += p.vx * dt;
                p.y += p.vy * dt;
                // Centres may go one cell beyond the 8 x 8 view, so a patch can partly leave it.
                // The speed is turned before the position is clamped; a patch set exactly on the
                // bound fails the strict comparison next time and so is not turned outwards again.
                if (p.x < -1.0 || p.x > 9.0) p.vx = -p.vx;
                if (p.y < -1.0 || p.y > 9.0) p.vy = -p.vy;
                p.x = std::clamp(p.x, -1.0, 9.0);
                p.y = std::clamp(p.y, -1.0, 9.0);
            }
        }
    }
    // Adds the still colour, the walk, the entries and each patch as a Gaussian bump about the
    // cell's centre: a cell one radius away from a patch gets 0.61 of its amplitude.
    double at(int k) const {
        double v = base_[k] + walk_[k] + entry_[k];
        const double cx = colOf(k) + 0.5, cy = rowOf(k) + 0.5;
        for (const Patch& p : patch_) {
            const double d2 = (cx - p.x) * (cx - p.x) + (cy - p.y) * (cy - p.y);
            v += p.amp * std::exp(-d2 / (2.0 * p.radius * p.radius));
        }
        return v;
    }
    // A cell's blue level (0..1), what a white balance's blue gain scales.
    double blue(int k) const { return blue_[k]; }
    // Gives the still colour alone, without walk, entries or patches; the luma flicker scales this
    // part.
    double chroma(int k) const { return base_[k]; }

private:
    // A new picture, at the start and at each cut. The scene's parameters survive it, so a busy
    // scene keeps its number of patches, top speed and cut rate for the whole session.
    void redraw(NullRandom& r) {
        for (int k = 0; k < kGridCells; ++k) {
            base_[k] = 0.06 * r.normal();
            blue_[k] = r.uniform(0.15, 0.65);
            walk_[k] = 0.0;
            entry_[k] = 0.0;
        }
        patch_.assign(static_cast<size_t>(patches_), Patch{});
        for (Patch& p : patch_) {
            p.x = r.uniform(0.0, 8.0);
            p.y = r.uniform(0.0, 8.0);
            // speed_ is in cells per second and positions advance by milliseconds, hence the
            // division: at most 4 cells/s becomes 0.004 cells/ms.
            const double dir = r.uniform(0.0, 2.0 * kPi), v = r.uniform(0.2, 1.0) * speed_ / 1000.0;
            p.vx = v * std::cos(dir);
            p.vy = v * std::sin(dir);
            p.radius = r.uniform(0.5, 2.0);
            p.amp = 0.08 * r.normal();
            p.circling = r.chance(0.4);
            p.cx = p.x;
            p.cy = p.y;
            p.reach = r.uniform(0.3, 1.5);
            p.hz = r.uniform(0.3, 3.0);
            p.phase = r.uniform(0.0, 2.0 * kPi);
        }
    }

    Motion motion_;
    int patches_ = 0;
    double walkSigma_ = 0.0, entryPerS_ = 0.0, cutEveryS_ = 0.0, speed_ = 0.0;
    bool started_ = false;
    double last_ = 0.0;
    std::array<double, kGridCells> base_{}, blue_{}, walk_{}, entry_{};
    std::vector<Patch> patch_;
};

// ------------------------------------------------------------ other codes

// Another instance's code as a wall shows it: its host frames' values, held
// until the next, and their running integral, so that an exposure's mean
// over any interval is exact.
class OtherCode {
public:
    OtherCode(uint64_t seed, uint64_t firstFrame, double hostMs, double firstAt, double wallDelayMs, double echoMs,
              double echoGain)
        : seed_(seed), frame_(firstFrame), hostMs_(hostMs), nextAt_(firstAt), delay_(wallDelayMs), echoMs_(echoMs),
          echoGain_(echoGain) {}
    // Its own host draws frames up to `t` (ms). A host of its own runs on
    // its own clock; one shared with the watching instance is driven by its
    // frames (drawAt).
    void runTo(double t) {
        // Catches up on every frame due since the last call, so a 120 Hz host watched from a 50 Hz
        // one draws two or three frames per call and skips no frame number.
        while (nextAt_ <= t) {
            drawAt(nextAt_);
            nextAt_ += hostMs_;
        }
    }
    // Closes the previous value's stretch by adding value times hold time to the running integral.
    // With 1 drawn at 0 ms and -1 at 20 ms, the integral is 20 at 20 ms and 10 at 30 ms, so the
    // mean over 0 to 30 ms is 0.33. Times must not go back, as the lookups search the list by
    // time. Frames older than 3 s are dropped, which leaves room for the wall delay and the echo
    // behind it.
    void drawAt(double t) {
        const double v = tarvido::watchCodeValue(seed_, frame_++);
        double integral = 0.0;
        if (!frames_.empty()) integral = frames_.back().integral + frames_.back().value * (t - frames_.back().time);
        frames_.push_back({t, v, integral});
        while (frames_.size() > 2 && frames_.front().time < t - 3000.0) frames_.pop_front();
    }
    // The wall's code component averaged over [a, b] of wall time: the code
    // delay_ after it was drawn, and its echo through that instance's own loop.
    double meanOver(double a, double b) const {
        const double span = b - a;
        // An interval without length has no mean, so the value showing at that instant stands in
        // for it, which also avoids dividing by zero.
        if (!(span > 0.0)) return valueAt(a - delay_) + echoGain_ * valueAt(a - delay_ - echoMs_);
        const double direct = integral(b - delay_) - integral(a - delay_);
        const double echo = integral(b - delay_ - echoMs_) - integral(a - delay_ - echoMs_);
        return (direct + echoGain_ * echo) / span;
    }
    double delayMs() const { return delay_; }
    double echoMs() const { return echoMs_; }
    double hostMs() const { return hostMs_; }

private:
    struct Drawn {
        double time, value, integral;
    };
    // For times at or before the oldest frame held, the integral stays at that frame's own, so the
    // stretch before the first draw adds nothing to a difference. Past the newest frame, its value
    // is taken as still held. Only differences of two results mean anything.
    double integral(double t) const {
        if (frames_.empty() || t <= frames_.front().time) return frames_.empty() ? 0.0 : frames_.front().integral;
        auto it = std::upper_bound(frames_.begin(), frames_.end(), t, [](double v, const Drawn& f) { return v < f.time; });
        const Drawn& f = *std::prev(it);
        return f.integral + f.value * (t - f.time);
    }
    double valueAt(double t) const {
        if (frames_.empty() || t < frames_.front().time) return 0.0;
        // upper_bound finds the first frame later than t, so the one before it is showing at t.
        // The early return above ensures that there is one before it.
        auto it = std::upper_bound(frames_.begin(), frames_.end(), t, [](double v, const Drawn& f) { return v < f.time; });
        return std::prev(it)->value;
    }

    uint64_t seed_, frame_;
    double hostMs_, nextAt_, delay_, echoMs_, echoGain_;
    std::deque<Drawn> frames_;
};

// ---------------------------------------------------------------- flicker

// A zero-mean periodic waveform and its mean over an interval, exactly: a
// sine, or a pulse train of duty `duty` (a dimmed LED, a display's PWM).
struct Flicker {
    double hz = 25.0, phase = 0.0;  // phase in cycles
    bool pulses = false;
    double duty = 0.5;
    double chromaAmp = 0.0;  // blue-yellow: added to a cell
    double lumaDepth = 0.0;  // luma: scales a cell's own chroma
    std::array<double, kGridCells> weight{};

    // The integral of the waveform from 0 to t (ms).
    double primitive(double t) const {
        // Callers use only differences, so the constant the sine's form carries cancels. For
        // pulses, take a 40 ms period with duty 0.2: after a whole period the +1 and -1 parts sum
        // to 8 - 32 = -24, and removing the mean of -0.6 over 40 ms brings that back to 0, so a
        // flicker adds no lasting offset.
        const double T = 1000.0 / hz;
        const double u = t + phase * T;
        if (!pulses) return -std::cos(2.0 * kPi * u / T) * T / (2.0 * kPi);
        const double periods = std::floor(u / T), x = u - periods * T, on = duty * T;
        // +1 during the pulse, -1 between, less its mean 2 duty - 1.
        const double within = x < on ? x : on - (x - on);
        return periods * T * (2.0 * duty - 1.0) + within - (2.0 * duty - 1.0) * u;
    }
    double meanOver(double a, double b) const {
        // With next to no exposure the quotient would lose its precision or divide by zero, so the
        // slope of the integral over 2 microseconds around the instant gives the waveform's value
        // there.
        if (!(b - a > 1e-9)) {
            const double e = 1e-3;
            return (primitive(a + e) - primitive(a - e)) / (2.0 * e);
        }
        return (primitive(b) - primitive(a)) / (b - a);
    }
};

// ------------------------------------------------------------ white balance

// The camera's automatic white balance: an offset of blue minus luma and a
// blue gain, each wandering slowly, stepping to a new target now and then
// (at once or over a ramp) and, in some cameras, hunting around it.
struct Balance {
    struct Track {
        double scale = 0.0;  // size of its steps and drift
        double drift = 0.0, from = 0.0, target = 0.0, moveStart = 0.0, rampMs = 0.0;
        double huntAmp = 0.0, huntHz = 0.0;
        // Drift and hunting lie on top of the move from one target to the next. A ramp of zero
        // length counts as finished, so the new target holds at once.
        double value(double t) const {
            const double s = rampMs > 0.0 ? std::clamp((t - moveStart) / rampMs, 0.0, 1.0) : 1.0;
            return drift + from + (target - from) * s + huntAmp * std::sin(2.0 * kPi * huntHz * t / 1000.0);
        }
    };
    Track offset, gain;
    double stepEveryS = 8.0;
    double last = 0.0;
    bool started = false;
    void step(double t, NullRandom& r) {
        const double dt = started ? std::max(0.0, t - last) : 0.0;
        started = true;
        last = t;
        for (Track* tr : {&offset, &gain}) {
            // A slow random walk pulled back to zero over 30 s; its spread settles near 0.21 of
            // the track's scale.
            tr->drift = tr->drift * std::exp(-dt / 30000.0) + 0.3 * tr->scale * std::sqrt(dt / 30000.0) * r.normal();
            if (r.chance(dt / (1000.0 * stepEveryS))) {
                // Starts the new move from where the old one stands, even halfway through a ramp:
                // going from 0 to 0.02 and half done, the next starts at 0.01. Drift and hunting
                // are taken out because value() adds them again. This must run before target,
                // moveStart and rampMs are overwritten, since value() reads them.
                tr->from = tr->value(t) - tr->drift - tr->huntAmp * std::sin(2.0 * kPi * tr->huntHz * t / 1000.0);
                tr->target = tr->scale * r.normal();
                tr->moveStart = t;
                tr->rampMs = r.chance(0.3) ? 0.0 : r.uniform(150.0, 1500.0);
            }
        }
    }
};

}  // namespace

// ------------------------------------------------------------------ random

uint64_t NullRandom::bits() {
    // The state moves by a fixed odd step and the output is a scramble of it, so any seed, zero
    // included, gives a full-length sequence.
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Keeps the top 53 bits, as many as a double holds exactly, and scales by 2 to the power -53, so
// the result stays below 1.
double NullRandom::uniform() { return static_cast<double>(bits() >> 11) * (1.0 / 9007199254740992.0); }

double NullRandom::normal() {
    // Each pair of uniforms yields two normals, and the second waits for the next call. Whether a
    // call draws new bits therefore depends on how many normals came before it.
    if (haveSpare_) {
        haveSpare_ = false;
        return spare_;
    }
    // A zero is drawn again because its logarithm would be infinite.
    double u = 0.0;
    while (u <= 0.0) u = uniform();
    const double v = uniform();
    const double m = std::sqrt(-2.0 * std::log(u));
    spare_ = m * std::sin(2.0 * kPi * v);
    haveSpare_ = true;
    return m * std::cos(2.0 * kPi * v);
}

// -------------------------------------------------------------------- rig

const char* nullWorldName(NullWorldKind kind) {
    switch (kind) {
        case NullWorldKind::Noise: return "noise";
        case NullWorldKind::BusyScene: return "busy";
        case NullWorldKind::OtherCodes: return "codes";
        case NullWorldKind::Flicker: return "flicker";
        case NullWorldKind::WhiteBalance: return "balance";
    }
    return "?";
}

bool nullWorldByName(const std::string& name, NullWorldKind& kind) {
    // Compares with nullWorldName's own strings, so the names live in one place. An unknown name
    // leaves `kind` untouched.
    for (int i = 0; i < kNullWorldKinds; ++i)
        if (name == nullWorldName(static_cast<NullWorldKind>(i))) {
            kind = static_cast<NullWorldKind>(i);
            return true;
        }
    return false;
}

// Every choice comes from one stream in a fixed order, and some draws happen only when an earlier
// chance succeeds. Adding, removing or moving a draw gives every seed a different rig from that
// point on.
NullRig drawNullRig(uint64_t seed) {
    NullRandom r(mix(seed ^ 0x51A7E5u));
    NullRig g;
    const double hosts[] = {50.0, 60.0, 120.0};
    const double cameras[] = {25.0, 30.0, 50.0, 60.0};
    g.hostHz = hosts[r.pick(3)];
    g.hostClockPpm = r.uniform(-100.0, 100.0);
    g.hostJitterMs = r.chance(0.5) ? r.uniform(0.0, 1.5) : 0.0;
    g.cameraFps = cameras[r.pick(4)];
    // A third of the cameras locked to the host (genlock, or the same
    // clock); the rest free-running a little off.
    g.cameraClockPpm = r.chance(1.0 / 3.0) ? 0.0 : r.uniform(-300.0, 300.0);
    const double exposures[] = {0.25, 0.5, 1.0};
    g.exposureShare = exposures[r.pick(3)];
    const double readouts[] = {0.0, 0.5, 0.9};
    g.readoutShare = readouts[r.pick(3)];
    g.latencyMs = r.uniform(20.0, 150.0);
    g.dropRate = r.chance(0.3) ? r.uniform(0.0, 0.03) : 0.0;
    g.pixelNoise = r.uniform(0.004, 0.02);
    g.repeatsRenoised = r.chance(0.2);
    return g;
}

std::string NullRig::text() const {
    char t[256];
    std::snprintf(t, sizeof t,
                  "%.0f Hz host (%+.0f ppm, jitter %.1f ms), %.0f fps camera (%s), exposure %.2f, read-out %.1f, "
                  "latency %.0f ms, drops %.1f %%, noise %.3f%s",
                  hostHz, hostClockPpm, hostJitterMs, cameraFps,
                  cameraClockPpm == 0.0 ? "locked" : (std::to_string(static_cast<int>(cameraClockPpm)) + " ppm").c_str(),
                  exposureShare, readoutShare, latencyMs, 100.0 * dropRate, pixelNoise,
                  repeatsRenoised ? ", repeats re-noised" : "");
    return t;
}

// Averaging independent taps divides the noise by the root of their number: 0.01 per channel
// becomes 0.01 * 1.19 / 12, about 0.001 for a cell.
double nullCellNoise(const NullRig& rig) {
    return rig.pixelNoise * kChromaNoisePerChannel / std::sqrt(kTapsPerCell);
}

// ------------------------------------------------------------------ world

class NullWorldModel {
public:
    NullWorldModel(NullWorldKind kind, const NullRig& rig, uint64_t seed)
        : kind_(kind), rig_(rig), r_(mix(seed ^ 0xC0FFEEull)), scene_(motionFor(kind, r_), r_) {
        noise_ = nullCellNoise(rig);
        const double hostMs = 1000.0 / rig.hostHz * (1.0 + rig.hostClockPpm * 1e-6);
        if (kind == NullWorldKind::OtherCodes) {
            makeWall();
            const int others = 1 + r_.pick(3);
            const uint64_t salt = r_.bits();
            const double rates[] = {50.0, 60.0, 120.0};
            for (int j = 0; j < others; ++j) {
                // An instance on the same host shares its frame interval and the salt, and differs
                // in its seed by instance number alone. The others get their own rate, clock error
                // and salt, so their frames slide against the watching host's.
                const bool sameHost = r_.chance(0.6);
                const double theirMs = sameHost ? hostMs : 1000.0 / rates[r_.pick(3)] * (1.0 + r_.uniform(-100, 100) * 1e-6);
                const uint64_t seedJ = tarvido::watchCodeSeed(static_cast<uint32_t>(j + 1), sameHost ? salt : r_.bits());
                others_.push_back({OtherCode(seedJ, r_.bits() % 100000, theirMs, r_.uniform(0.0, theirMs),
                                             r_.uniform(10.0, 250.0), r_.uniform(40.0, 300.0), r_.uniform(0.0, 0.5)),
                                   sameHost});
            }
        }
        if (kind == NullWorldKind::Flicker) {
            const double pick = r_.uniform();
            f_.hz = pick < 0.2 ? 25.0 : pick < 0.4 ? 30.0 : r_.uniform(10.0, 30.0);
            f_.phase = r_.uniform();
            f_.pulses = r_.chance(0.4);
            f_.duty = r_.uniform(0.2, 0.8);
            const int style = r_.pick(3);  // blue-yellow, luma, both
            f_.chromaAmp = style != 1 ? r_.uniform(0.002, 0.03) : 0.0;
            f_.lumaDepth = style != 0 ? r_.uniform(0.05, 0.4) : 0.0;
            const bool whole = r_.chance(0.5);  // the light on the whole view, or a screen in part of it
            // The block's origin is picked from the places that still fit: a width of 6 leaves
            // columns 0 to 2, so it ends at column 8 at the latest.
            const int w = 2 + r_.pick(5), h = 2 + r_.pick(5), c0 = r_.pick(9 - w), r0 = r_.pick(9 - h);
            for (int k = 0; k < kGridCells; ++k) {
                const bool in = whole || (colOf(k) >= c0 && colOf(k) < c0 + w && rowOf(k) >= r0 && rowOf(k) < r0 + h);
                f_.weight[k] = in ? (whole ? r_.uniform(0.5, 1.0) : 1.0) : 0.0;
            }
        }
        if (kind == NullWorldKind::WhiteBalance) {
            b_.offset.scale = r_.uniform(0.003, 0.02);
            b_.gain.scale = r_.uniform(0.01, 0.05);
            b_.stepEveryS = r_.uniform(3.0, 15.0);
            if (r_.chance(0.5)) {
                b_.offset.huntAmp = r_.uniform(0.0005, 0.004);
                b_.offset.huntHz = r_.uniform(0.2, 1.5);
            }
        }
    }

    void showCode(uint64_t seed, double delayMs) {
        bool wall = false;
        // A world without a wall has zero gain in every cell. Only then is one made, which takes
        // draws from the shared stream, so what follows differs from the same seed's world without
        // the control.
        for (double g : wallGain_) wall = wall || g != 0.0;
        if (!wall) makeWall();
        const double hostMs = 1000.0 / rig_.hostHz * (1.0 + rig_.hostClockPpm * 1e-6);
        // The echo trails by the same delay again at 0.3 of the strength: with 100 ms, the code is
        // seen at 100 ms and once more, weaker, at 200 ms. Counted as being on the same host, it
        // draws one frame number per hostFrame call, starting at 0.
        others_.push_back({OtherCode(seed, 0, hostMs, 0.0, delayMs, delayMs, 0.3), true});
    }

    void hostFrame(double t) {
        for (Other& o : others_) {
            if (o.sameHost)
                o.code.drawAt(t);
            else
                o.code.runTo(t);
        }
    }

    void film(double start, double exposure, double readout, float cells[kGridCells]) {
        // The middle of the whole capture, that is, of the centre row's exposure. Scene and white
        // balance are sampled here once for all cells; the flicker and the codes change fast
        // enough to need each row's own interval.
        const double mid = start + 0.5 * readout + 0.5 * exposure;
        scene_.step(mid, r_);
        if (kind_ == NullWorldKind::WhiteBalance) b_.step(mid, r_);
        const double offset = kind_ == NullWorldKind::WhiteBalance ? b_.offset.value(mid) : 0.0;
        const double gain = kind_ == NullWorldKind::WhiteBalance ? b_.gain.value(mid) : 0.0;
        std::array<double, 8> flickerRow{}, codeRow{};
        for (int row = 0; row < 8; ++row) {
            // Row 7 starts at `start` and row 0 a full read-out later: with 14 ms of read-out, row
            // 3 begins 8 ms in. The means are taken once per row, as all cells of a row share the
            // interval.
            const double a = start + (7 - row) / 7.0 * readout, b = a + exposure;
            if (kind_ == NullWorldKind::Flicker) flickerRow[row] = f_.meanOver(a, b);
            for (const Other& o : others_) codeRow[row] += o.code.meanOver(a, b);
        }
        for (int k = 0; k < kGridCells; ++k) {
            double v = scene_.at(k);
            if (kind_ == NullWorldKind::Flicker && f_.weight[k] != 0.0)
                v += f_.weight[k] * flickerRow[rowOf(k)] * (f_.chromaAmp + f_.lumaDepth * scene_.chroma(k));
            if (wallGain_[k] != 0.0) v += wallGain_[k] * codeRow[rowOf(k)];
            // Both terms are zero outside the white balance world. The gain acts on the cell's
            // blue level, so cells shift by different amounts: a gain of 0.05 moves a blue of 0.6
            // by 0.03 and one of 0.2 by 0.01.
            v += offset + gain * scene_.blue(k);
            v += noise_ * r_.normal();
            cells[k] = static_cast<float>(v);
        }
    }

    std::string text() const {
        char t[320];
        switch (kind_) {
            case NullWorldKind::OtherCodes: {
                std::string s = std::to_string(others_.size()) + " other code(s) at";
                for (const Other& o : others_) {
                    std::snprintf(t, sizeof t, " %.0f ms (echo +%.0f, %.0f Hz, %s)", o.code.delayMs(), o.code.echoMs(),
                                  1000.0 / o.code.hostMs(), o.sameHost ? "same host" : "other host");
                    s += t;
                }
                return s + "; " + scene_.text();
            }
            case NullWorldKind::Flicker:
                std::snprintf(t, sizeof t, "%.2f Hz %s flicker, blue-yellow %.4f, luma depth %.2f; %s", f_.hz,
                              f_.pulses ? "pulse" : "sine", f_.chromaAmp, f_.lumaDepth, scene_.text().c_str());
                return t;
            case NullWorldKind::WhiteBalance:
                std::snprintf(t, sizeof t, "white balance offset %.4f, blue gain %.3f, a step every %.0f s%s; %s",
                              b_.offset.scale, b_.gain.scale, b_.stepEveryS, b_.offset.huntAmp > 0.0 ? ", hunting" : "",
                              scene_.text().c_str());
                return t;
            default:
                return scene_.text();
        }
    }

private:
    // The wall: a block of cells, its edge cells half covered.
    void makeWall() {
        const int w = 3 + r_.pick(4), h = 3 + r_.pick(4);
        const int c0 = r_.pick(9 - w), r0 = r_.pick(9 - h);
        for (int k = 0; k < kGridCells; ++k) {
            const int c = colOf(k), row = rowOf(k);
            if (c < c0 || c >= c0 + w || row < r0 || row >= r0 + h) continue;
            const bool edge = c == c0 || c == c0 + w - 1 || row == r0 || row == r0 + h - 1;
            // Each cell gets its own strength, as if parts of the wall were dimmer or partly
            // hidden. A full inner cell moves by 0.0078 for a code value of 1, and an edge or
            // corner cell by half of that at most.
            wallGain_[k] = kCodeStep * r_.uniform(0.4, 1.0) * (edge ? 0.5 : 1.0);
        }
    }
    static Scene::Motion motionFor(NullWorldKind kind, NullRandom& r) {
        switch (kind) {
            case NullWorldKind::BusyScene: return Scene::Motion::Busy;
            case NullWorldKind::OtherCodes: return r.chance(0.5) ? Scene::Motion::Busy : Scene::Motion::Quiet;
            case NullWorldKind::Flicker: return r.chance(0.5) ? Scene::Motion::Mild : Scene::Motion::Quiet;
            case NullWorldKind::WhiteBalance: return r.chance(0.5) ? Scene::Motion::Mild : Scene::Motion::Quiet;
            default: return Scene::Motion::Quiet;
        }
    }
    struct Other {
        OtherCode code;
        bool sameHost;
    };

    NullWorldKind kind_;
    NullRig rig_;
    // Must stay declared before scene_: members are built in this order, and building the scene
    // already draws from the generator.
    NullRandom r_;
    Scene scene_;
    double noise_ = 0.0;
    std::array<double, kGridCells> wallGain_{};
    std::vector<Other> others_;
    Flicker f_;
    Balance b_;
};

NullWorld::NullWorld(NullWorldKind kind, const NullRig& rig, uint64_t seed)
    : model_(std::make_unique<NullWorldModel>(kind, rig, seed)) {}
// Defined here, where the model is a complete type; the header only declares it, and the
// unique_ptr cannot delete it there.
NullWorld::~NullWorld() = default;
void NullWorld::film(double startMs, double exposureMs, double readoutMs, float cells[kGridCells]) {
    model_->film(startMs, exposureMs, readoutMs, cells);
}
void NullWorld::hostFrame(double timeMs) { model_->hostFrame(timeMs); }
std::string NullWorld::text() const { return model_->text(); }
void NullWorld::showCode(uint64_t seed, double delayMs) { model_->showCode(seed, delayMs); }

}  // namespace testsupport

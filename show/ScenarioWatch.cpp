// watch: "Lag Watch" measuring a camera's loop while the show runs, on a busy
// real scene. A 60 fps camera films the default footage played as the stage
// (vtest.avi, cropped to the picture's aspect) with the LED wall that shows
// the plugin's output in about a third of its view; sensor noise, then 8-bit
// 4:2:0 (Cb and Cr averaged over 2 x 2, as the camera's encoder sends them).
// The plugin runs in pass-through with "Lag Watch" and "Show Info" on and no
// lag test. The loop starts at 83 ms (5 host frames at 60 Hz), steps to
// 117 ms (the LED processor switched to a mode two frames longer) and back;
// then, on the same loop, an effect after the plugin inverts the colours of
// what the wall shows (1 - rgb: an operator's invert on the composition),
// which turns the code's colour direction; then the camera turns away from
// the wall for longer than the watch keeps a figure without its code.
//
// The truth is the lag test's own definition: for every host frame, the time
// to the first host frame whose camera frame was exposed after the wall began
// showing it (the processor's delay included). The watched lag is read from
// the panel's watch line ten times a second and from the host log.
//
// Judged: the first figure within 10 s of switching the watch on; each step's
// new figure (within one camera interval of the new loop) within 10 s of the
// step; no wrong figure, where a figure is wrong when it is more than one
// camera interval from every loop the wall had in the 10 s before it was last
// confirmed (the panel's age of the figure; its windows reach back up to
// 5 s and more from there, and a figure may stand 10 s unconfirmed, so the
// loop before a step is not a wrong answer until then). With the colours
// inverted: the loop or no figure, never its echo or a side lobe, and what
// the watch did there (the figures it gave and confirmed in the stretch or
// on windows reaching into it, the wrong ones, the time to the first one
// confirmed on the inverted code alone, the panel at its end). After
// turning away, the panel says "WATCH: NO CODE SEEN" and the log has said
// once, since the colours turned, that the code was lost, with no figure
// after the turn. Apart from the loop, two fresh instances take the same
// camera frames in pass-through, one watching and one not: their outputs may
// differ by at most 2 code values per channel and the mean Rec. 709 luma of
// any 16 x 16 block by at most 0.5.

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>

#include "host/PanelReader.h"
#include "show/Footage.h"
#include "show/Plot.h"
#include "show/Scenarios.h"

namespace show {

namespace {

constexpr double kLoopHostFrames = 5.0;      // the loop before and after the step: 83 ms at 60 Hz
constexpr double kProcessorHostFrames = 2.0;  // what the LED processor's other mode adds
constexpr double kTargetSeconds = 10.0;       // first figure, and each step's new one
// A figure rests on windows of the loops before its last confirmation: this
// far back, the panel's age of it rounded down to a whole second aside.
constexpr double kRestsOnMs = 10000.0;
constexpr double kHoldAfterFoundMs = 3000.0;  // a phase goes on this long after its figure is found
constexpr double kPanelEveryMs = 100.0;       // the panel is read back this often
constexpr double kAwayShare = 0.3;            // the least share of the time turned away
// The stretch with the colours inverted after the plugin: as long as a figure
// may stand unconfirmed, at most a sixth of the show, so that the phases
// before keep their share. It ends by its length, not by a figure: the loop
// it has is the one before it.
constexpr double kTurnedMs = 10000.0;
constexpr double kTurnedMostShare = 1.0 / 6.0;
// The longest window the watch judges (5 s): a figure confirmed this long
// after the stretch can rest on it.
constexpr double kLongWindowMs = 5000.0;
// The bounds the code is held to on the plugin's own output.
constexpr int kMaxChannelChange = 2;
constexpr double kMaxBlockLumaChange = 0.5;
constexpr int kBlock = 16;

constexpr const char* kNoCodeLine = "WATCH: NO CODE SEEN";
constexpr const char* kLogPrefix = "Qel Tarvido: Lag Watch: ";

// The LED wall behind its processor: the output of the host frame at t is on
// the wall from t plus the processor's delay. A processor switched to a
// shorter path drops the frames it holds that the new path overtakes (they
// would be shown after a newer one), as a real one does.
class LedWall {
public:
    void setProcessorMs(double ms) { processorMs_ = ms; }
    double processorMs() const { return processorMs_; }
    void show(double t, int w, int h, const std::vector<uint8_t>& out) {
        const double at = t + processorMs_;
        while (!held_.empty() && held_.back().at >= at) held_.pop_back();
        held_.push_back({at, w, h, out});
    }
    // Frames whose time on the wall is before `until` reach the screen the
    // camera films (the camera films only exposures before its next update).
    void release(double until) {
        while (!held_.empty() && held_.front().at < until) {
            Held& f = held_.front();
            screen_.show(f.at, f.w, f.h, std::move(f.rgba));
            held_.pop_front();
        }
    }
    std::vector<uint8_t> filmedAt(double exposureMs, int w, int h) { return screen_.filmedAt(exposureMs, w, h); }

private:
    struct Held {
        double at;
        int w, h;
        std::vector<uint8_t> rgba;
    };
    double processorMs_ = 0.0;
    std::deque<Held> held_;
    testsupport::FilmedScreen screen_;
};

// The default footage at the camera's size: scaled to its width and the
// middle rows kept (vtest.avi is 4:3), each frame held until the next.
class Stage16x9 {
public:
    bool open(const std::string& path, int w, int h, std::string& error) {
        w_ = w;
        h_ = h;
        if (!footage_.open(path, w, 0, error)) return false;
        if (footage_.height() < h) {
            error = "the footage is wider than 16:9";
            return false;
        }
        return true;
    }
    double fps() const { return footage_.fps(); }
    // The stage at `seconds` into the clip (its last frame past the end).
    const std::vector<uint8_t>& at(double seconds) {
        const int64_t index = std::max<int64_t>(0, static_cast<int64_t>(std::floor(seconds * footage_.fps())));
        if (index != index_) {
            if (const std::vector<uint8_t>* f = footage_.frame(index)) {
                const size_t row = static_cast<size_t>(w_) * 4;
                const int skip = (footage_.height() - h_) / 2;
                picture_.assign(f->begin() + static_cast<ptrdiff_t>(skip * row),
                                f->begin() + static_cast<ptrdiff_t>((skip + h_) * row));
                index_ = index;
            }
        }
        return picture_;
    }

private:
    Footage footage_;
    int w_ = 0, h_ = 0;
    int64_t index_ = -1;
    std::vector<uint8_t> picture_;
};

// The part of the camera's view the wall fills: 60 % of the width and 56 % of
// the height (a third of the area), right of the middle, as in a wide shot of
// a stage with the wall behind the performers.
struct WallRect {
    int x, y, w, h;  // x from the left, y from the bottom row
};
WallRect wallRect(int w, int h) {
    const int ww = std::max(2, static_cast<int>(std::lround(0.60 * w))) & ~1;
    const int wh = std::max(2, static_cast<int>(std::lround(0.56 * h))) & ~1;
    return {(w - ww) * 3 / 4 & ~1, (h - wh) * 2 / 3 & ~1, ww, wh};
}

// Sensor noise (roughly Gaussian, as the virtual camera's own, the same for
// the same seed and frame), then the camera's 8-bit 4:2:0: BT.709 Y'CbCr with
// Cb and Cr averaged over every 2 x 2 block, back to RGB and rounded.
void sensorAnd420(std::vector<uint8_t>& rgba, int w, int h, double noise, uint32_t seed, int64_t index) {
    const size_t n = static_cast<size_t>(w) * h;
    std::vector<float> y(n), cb(n), cr(n);
    testsupport::SensorGrain sensor(noise, seed, index);
    auto grain = [&] { return static_cast<float>(sensor.next()); };
    constexpr float kr = 0.2126f, kb = 0.0722f, kg = 1.0f - kr - kb;
    for (size_t i = 0; i < n; ++i) {
        const float r = rgba[i * 4] + grain(), g = rgba[i * 4 + 1] + grain(), b = rgba[i * 4 + 2] + grain();
        y[i] = kr * r + kg * g + kb * b;
        cb[i] = (b - y[i]) / (2.0f * (1.0f - kb));
        cr[i] = (r - y[i]) / (2.0f * (1.0f - kr));
    }
    for (int j = 0; j + 1 < h; j += 2)
        for (int i = 0; i + 1 < w; i += 2) {
            const size_t a = static_cast<size_t>(j) * w + i, b = a + 1, c = a + w, d = c + 1;
            const float mb = 0.25f * (cb[a] + cb[b] + cb[c] + cb[d]), mr = 0.25f * (cr[a] + cr[b] + cr[c] + cr[d]);
            cb[a] = cb[b] = cb[c] = cb[d] = mb;
            cr[a] = cr[b] = cr[c] = cr[d] = mr;
        }
    auto byte = [](float v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    for (size_t i = 0; i < n; ++i) {
        const float r = y[i] + 2.0f * (1.0f - kr) * cr[i], b = y[i] + 2.0f * (1.0f - kb) * cb[i];
        const float g = (y[i] - kr * r - kb * b) / kg;
        rgba[i * 4] = byte(r);
        rgba[i * 4 + 1] = byte(g);
        rgba[i * 4 + 2] = byte(b);
    }
}

// The host log is one function for the whole library: while the scenario
// plays it keeps the watch's lines with the show time they came at.
struct WatchLogLine {
    double t;
    std::string text;  // without the prefix
};
struct WatchLogCapture {
    testsupport::VirtualClock* clock = nullptr;
    std::vector<WatchLogLine> lines;
};
WatchLogCapture* watchLogOfShow = nullptr;
void FFGL_CALL keepWatchLog(const char* text) {
    if (watchLogOfShow == nullptr || text == nullptr) return;
    const std::string line(text);
    if (line.rfind(kLogPrefix, 0) == 0)
        watchLogOfShow->lines.push_back({watchLogOfShow->clock->now(), line.substr(std::string(kLogPrefix).size())});
}
class LogScope {
public:
    LogScope(Rig& rig, WatchLogCapture& capture) : rig_(rig) {
        capture.clock = &rig.clock;
        watchLogOfShow = &capture;
        rig.lib.setLogCallback(&keepWatchLog);
    }
    ~LogScope() {
        rig_.lib.setLogCallback(nullptr);
        watchLogOfShow = nullptr;
    }
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;

private:
    Rig& rig_;
};

// The figure a panel line or a log line carries: "WATCH 83 ms (+-2, 6 s)",
// "loop 117 ms (was 83 ms)".
// The panel's figure also carries its age in whole seconds.
bool panelFigure(const std::string& line, int& ms, int& ageS) {
    int spread = 0;
    return std::sscanf(line.c_str(), "WATCH %d ms (+-%d, %d s)", &ms, &spread, &ageS) == 3;
}
bool logFigure(const std::string& line, int& ms) { return std::sscanf(line.c_str(), "loop %d ms", &ms) == 1; }

// A stretch of the show with one loop (or no wall in view).
struct Phase {
    std::string name;
    double from = 0.0, to = 0.0;  // virtual clock, ms
    bool wallInView = true;
    double processorMs = 0.0;
    double truthMs = NAN;          // median true loop lag of its host frames
    double foundAt = NAN;          // the first figure within one camera interval of it
    int foundMs = 0;
    bool coloursInverted = false;  // an effect after the plugin shows 1 - rgb on the wall
};

// The output as the wall shows it behind an effect that inverts the colours.
std::vector<uint8_t> invertedColours(const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> out = rgba;
    for (size_t i = 0; i + 3 < out.size(); i += 4)
        for (size_t c = 0; c < 3; ++c) out[i + c] = static_cast<uint8_t>(255 - out[i + c]);
    return out;
}

// What the two instances' outputs differ by on the same input.
struct Bounds {
    int maxChannel = 0;
    double maxBlockLuma = 0.0;
    int64_t frames = 0;
    bool ok = false;
};

void compareOutputs(const std::vector<uint8_t>& on, const std::vector<uint8_t>& off, int w, int h, Bounds& b) {
    std::vector<double> sum(static_cast<size_t>(w + 1) * (h + 1), 0.0);  // integral of the luma difference
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const size_t p = (static_cast<size_t>(j) * w + i) * 4;
            for (int c = 0; c < 3; ++c) b.maxChannel = std::max(b.maxChannel, std::abs(on[p + c] - off[p + c]));
            const double d = 0.2126 * (on[p] - off[p]) + 0.7152 * (on[p + 1] - off[p + 1]) +
                             0.0722 * (on[p + 2] - off[p + 2]);
            const size_t k = static_cast<size_t>(j + 1) * (w + 1) + i + 1;
            sum[k] = d + sum[k - 1] + sum[k - (w + 1)] - sum[k - (w + 1) - 1];
        }
    // Every 16 x 16 block, at every position.
    for (int j = 0; j + kBlock <= h; ++j)
        for (int i = 0; i + kBlock <= w; ++i) {
            const size_t a = static_cast<size_t>(j) * (w + 1) + i, c = a + static_cast<size_t>(kBlock) * (w + 1);
            const double total = sum[c + kBlock] - sum[c] - sum[a + kBlock] + sum[a];
            b.maxBlockLuma = std::max(b.maxBlockLuma, std::fabs(total) / (kBlock * kBlock));
        }
    ++b.frames;
}

// Two fresh instances in pass-through on one camera filming the stage, one
// with "Lag Watch" on: the same input texture on every host frame.
Bounds measureBounds(Rig& rig, Stage16x9& clip, int w, int h, double fps) {
    using testsupport::VirtualCamera;
    const Options& o = rig.options;
    Bounds b;
    Stage on(rig, "watch", w, h), off(rig, "watch", w, h);
    if (!on.ok() || !off.ok()) return b;
    const double t0 = rig.clock.now();
    testsupport::CameraOptions co = cameraOptions(o, "watch bounds");
    const uint32_t seed = co.noiseSeed;
    const double noise = co.noise;
    co.noise = 0.0;  // added before the chroma is subsampled, as a sensor's
    VirtualCamera camera(
        w, h, fps,
        [&](int64_t index, double exposure, int, int) {
            std::vector<uint8_t> picture = clip.at((exposure - t0) / 1000.0);
            sensorAnd420(picture, w, h, noise, seed, index);
            return picture;
        },
        t0, cameraPhase(o, "watch", fps), co);
    for (Stage* s : {&on, &off}) s->set(kSmooth, 0.0f);
    on.set(kLagWatch, 1.0f);
    const int64_t frames = framesWithin(findScenario("watch")->afterSeconds * 1000.0, o.hostFps);
    for (int64_t i = 0; i < frames; ++i) {
        if (interrupted) throw std::runtime_error("interrupted");
        const double t = rig.clock.now();
        on.frame(camera, t);
        off.frame(camera, t);
        compareOutputs(on.lastOutput(), off.lastOutput(), w, h, b);
        rig.clock.advance(hostIntervalMs(o));
        if (rig.progress != nullptr) rig.progress->frame("watch");
    }
    b.ok = b.frames > 0;
    return b;
}

std::string msText(double ms) { return std::isfinite(ms) ? format("%.1f ms", ms) : std::string("-"); }

}  // namespace

std::vector<Row> runWatch(Rig& rig) {
    using testsupport::VirtualCamera;
    const Options& o = rig.options;
    const int w = o.width & ~1, h = o.height & ~1;
    const double fps = scenarioCameraFps(o, "watch");
    const double hostMs = hostIntervalMs(o), cameraMs = 1000.0 / fps;
    const double total = measuredSeconds(o, "watch");
    const std::vector<std::string> names = {"watch first", "watch step up",  "watch step down", "watch inverted",
                                            "watch wrong", "watch lost",     "watch bounds"};
    auto notAvailable = [&](const std::string& why) {
        std::vector<Row> rows;
        for (const std::string& n : names) rows.push_back(unavailable(n, why));
        return rows;
    };
    if (o.footage.empty()) return notAvailable("no default footage (vtest.avi from opencv-doc; or --footage FILE)");
    Stage16x9 clip;
    std::string error;
    if (!clip.open(o.footage, w, h, error)) return notAvailable(error);

    // The camera's latency puts the loop in the middle of its host frame: the
    // wait for the next exposure and for the next host frame add half a
    // camera and half a host interval on average.
    testsupport::CameraOptions co = cameraOptions(o, "watch");
    co.latencyMs = std::max(0.0, kLoopHostFrames * hostMs - 0.5 * hostMs - 0.5 * cameraMs);
    const uint32_t noiseSeed = co.noiseSeed;
    const double noise = co.noise;
    co.noise = 0.0;  // added before the chroma is subsampled, as a sensor's
    const double processorMs = kProcessorHostFrames * hostMs;

    // The phases: the first figure, the step up, the step down, each until its
    // figure has held for a while, at most a third of what the turn and the
    // inverted colours leave; the colours inverted on the same loop for their
    // own length; then the camera away from the wall for the rest, at least
    // 30 % of the time (longer than the 10 s a figure may stand unconfirmed,
    // and the log's line after them, in the default show).
    const double turnedMs = std::min(kTurnedMs, kTurnedMostShare * total * 1000.0);
    const double capMs = (total * 1000.0 * (1.0 - kAwayShare) - turnedMs) / 3.0;
    std::vector<Phase> phases = {{"first", 0, 0, true, 0.0},
                                 {"step up", 0, 0, true, processorMs},
                                 {"step down", 0, 0, true, 0.0},
                                 {"colours inverted", 0, 0, true, 0.0},
                                 {"turned away", 0, 0, false, 0.0}};
    const size_t kInverted = 3;  // the phase with the colours inverted
    phases[kInverted].coloursInverted = true;

    Stage stage(rig, "watch", w, h);
    if (!stage.ok()) return notAvailable("the plugin did not instantiate: " + firstLine(stage.failure()));
    const double t0 = rig.clock.now();
    LedWall wall;
    bool wallInView = true;
    const WallRect rect = wallRect(w, h);
    VirtualCamera camera(
        w, h, fps,
        [&](int64_t index, double exposure, int, int) {
            std::vector<uint8_t> picture = clip.at((exposure - t0) / 1000.0);
            if (wallInView) {
                const std::vector<uint8_t> onWall = wall.filmedAt(exposure, rect.w, rect.h);
                for (int j = 0; j < rect.h; ++j)
                    std::copy_n(onWall.begin() + static_cast<ptrdiff_t>(j) * rect.w * 4, rect.w * 4,
                                picture.begin() + (static_cast<ptrdiff_t>(rect.y + j) * w + rect.x) * 4);
            }
            sensorAnd420(picture, w, h, noise, noiseSeed, index);
            return picture;
        },
        t0, cameraPhase(o, "watch", fps), co);
    stage.set(kSmooth, 0.0f);  // pass-through: the picture as it came
    stage.set(kShowInfo, 1.0f);
    stage.set(kLagWatch, 1.0f);

    WatchLogCapture log;
    std::vector<LoopFrame> seen;             // per host frame: its time, its input's exposure
    std::vector<double> shownFrom;           // per host frame: when the wall began showing it (NaN: dropped)
    std::vector<size_t> phaseOf;             // per host frame
    struct Reading {
        double t;
        int ms = -1;  // -1: no figure on the panel
        int ageS = 0;
    };
    std::vector<Reading> readings;  // the panel read back
    std::vector<std::string> lastPanel;
    const int64_t panelEvery = std::max<int64_t>(1, framesWithin(kPanelEveryMs, o.hostFps));
    {
        const LogScope scope(rig, log);
        for (size_t k = 0; k < phases.size(); ++k) {
            Phase& p = phases[k];
            p.from = rig.clock.now();
            wall.setProcessorMs(p.processorMs);
            wallInView = p.wallInView;
            const bool last = k + 1 == phases.size();
            const double seconds = last                ? total - (p.from - t0) / 1000.0
                                   : p.coloursInverted ? turnedMs / 1000.0
                                                       : capMs / 1000.0;
            stage.play(camera, std::max(0.0, seconds), [&](const HostFrame& f) {
                // The camera's first frame is in its texture from the start, as
                // if it had been running before: exposed before anything the
                // plugin drew, whatever its nominal exposure time says.
                const int64_t index = camera.frameIndex();
                seen.push_back({f.t, index == 0 ? -INFINITY : camera.exposureMs(index)});
                shownFrom.push_back(f.t + wall.processorMs());
                phaseOf.push_back(k);
                wall.show(f.t, w, h, p.coloursInverted ? invertedColours(f.output) : f.output);
                wall.release(f.t + hostMs);
                if (f.index % panelEvery == 0) {
                    const panelreader::PanelText panel = panelreader::readScaledPanel(f.output, w, h);
                    lastPanel = panel.lines;
                    int ms = -1, ageS = 0;
                    for (const std::string& line : panel.lines)
                        if (panelFigure(line, ms, ageS)) break;
                        else ms = -1;
                    readings.push_back({f.t, ms, ageS});
                    // A phase with the wall in view goes on a while after its
                    // loop's figure is found (the truth is known in advance
                    // here only to end the phase; it is derived below).
                    const double expected = (kLoopHostFrames + p.processorMs / hostMs) * hostMs;
                    if (p.wallInView && !p.coloursInverted && !std::isfinite(p.foundAt) && ms >= 0 &&
                        std::fabs(ms - expected) <= cameraMs)
                        p.foundAt = f.t;
                    if (!last && std::isfinite(p.foundAt) && f.t - p.foundAt >= kHoldAfterFoundMs) return false;
                }
                return true;
            });
            p.to = rig.clock.now();
            p.foundAt = NAN;  // judged again below against the derived truth
        }
    }
    const double endT = rig.clock.now();
    savePng(rig, "watch-panel.png", w, h, stage.lastOutput());

    // The truth: per host frame, the lag test's lag of the picture it drew.
    std::vector<double> when;
    for (double s : shownFrom) when.push_back(s);
    std::vector<double> lags = trueLoopLags(when, seen);
    for (size_t i = 0; i < lags.size(); ++i) {
        const Phase& p = phases[phaseOf[i]];
        // The lag from the host frame that drew it: the wall's delay is part
        // of the loop. Not filmed when the wall is out of view.
        lags[i] = p.wallInView && std::isfinite(lags[i]) ? lags[i] + (shownFrom[i] - seen[i].t) : NAN;
    }
    for (size_t k = 0; k < phases.size(); ++k) {
        std::vector<double> own;
        for (size_t i = 0; i < lags.size(); ++i)
            if (phaseOf[i] == k && std::isfinite(lags[i])) own.push_back(lags[i]);
        phases[k].truthMs = own.empty() ? NAN : median(own);
    }

    // The figures, panel and log, each judged against the loops of the 10 s
    // before its last confirmation at `confirmed` (a log line tells a figure
    // as it settles); the time each phase's own loop was found.
    auto loopsBefore = [&](double confirmed, double figure) {
        for (const Phase& p : phases)
            if (std::isfinite(p.truthMs) && p.from <= confirmed && p.to > confirmed - kRestsOnMs - 1000.0 &&
                std::fabs(figure - p.truthMs) <= cameraMs)
                return true;
        return false;
    };
    auto phaseAt = [&](double t) -> Phase& {
        for (Phase& p : phases)
            if (t >= p.from && t < p.to) return p;
        return phases.back();
    };
    int figures = 0, wrong = 0;
    std::string firstWrong;
    int previous = -1;
    bool runWrong = false;
    for (const Reading& reading : readings) {
        const double t = reading.t;
        const int ms = reading.ms;
        if (ms >= 0) {
            if (ms != previous) {
                ++figures;
                runWrong = false;
            }
            if (!runWrong && !loopsBefore(t - 1000.0 * reading.ageS, ms)) {
                runWrong = true;
                ++wrong;
                if (firstWrong.empty()) firstWrong = format("panel %.0f ms at %.1f s", ms, (t - t0) / 1000.0);
            }
            Phase& p = phaseAt(t);
            if (p.wallInView && !std::isfinite(p.foundAt) && std::fabs(ms - p.truthMs) <= cameraMs) {
                p.foundAt = t;
                p.foundMs = ms;
            }
        }
        previous = ms;
    }
    int logFigures = 0, lossLines = 0, figuresAfterTurn = 0;
    std::string logText;
    const Phase& away = phases.back();
    for (const WatchLogLine& line : log.lines) {
        logText += (logText.empty() ? "" : "; ") + format("%.1f s ", (line.t - t0) / 1000.0) + "\"" + line.text + "\"";
        int ms = 0;
        if (logFigure(line.text, ms)) {
            ++logFigures;
            if (line.t >= away.from) ++figuresAfterTurn;
            if (!loopsBefore(line.t, ms)) {
                ++wrong;
                if (firstWrong.empty()) firstWrong = format("log %.0f ms at %.1f s", ms, (line.t - t0) / 1000.0);
            }
            Phase& p = phaseAt(line.t);
            if (p.wallInView && std::fabs(ms - p.truthMs) <= cameraMs &&
                (!std::isfinite(p.foundAt) || line.t < p.foundAt)) {
                p.foundAt = line.t;
                p.foundMs = ms;
            }
        } else if (line.text.find("code not seen") != std::string::npos && line.t >= phases[kInverted].from) {
            // Since the colours turned: a watch that finds no code in the
            // inverted stretch may rightly say so there, before the turn.
            ++lossLines;
        }
    }

    // With the colours inverted: every figure confirmed in the stretch, or
    // after it on windows that reach into it (a panel reading's confirmation
    // taken at the middle of the whole second its age gives, a log line's at
    // its time); each run of equal panel readings counts once. The time to a
    // figure is to the first one confirmed on windows wholly in the stretch
    // (the figure held from before is confirmed on windows that began before
    // the colours turned, for up to the longest window's length).
    struct InvertedStretch {
        int figures = 0, wrong = 0;
        double aloneAt = NAN;  // the first figure on the inverted code alone, from the stretch's start
        int aloneMs = 0;
        int endMs = -1, endAgeS = 0;  // the panel's figure at the stretch's end (-1: none)
        std::string seen;             // the figures, in order
    } inverted;
    {
        const Phase& p = phases[kInverted];
        auto reaches = [&](double confirmed) { return confirmed > p.from && confirmed < p.to + kLongWindowMs; };
        auto given = [&](double t, int ms, const char* where) {
            const bool right = std::isfinite(p.truthMs) && std::fabs(ms - p.truthMs) <= cameraMs;
            ++inverted.figures;
            inverted.wrong += right ? 0 : 1;
            inverted.seen += (inverted.seen.empty() ? "" : ", ") + format("%.0f ms (", ms) + where +
                             format(" at %.1f s", (t - t0) / 1000.0) + (right ? ")" : ", wrong)");
        };
        auto alone = [&](double t, double confirmed, int ms) {
            if (confirmed >= p.from + kLongWindowMs && confirmed < p.to &&
                (!std::isfinite(inverted.aloneAt) || t - p.from < inverted.aloneAt)) {
                inverted.aloneAt = t - p.from;
                inverted.aloneMs = ms;
            }
        };
        int run = -1;
        bool counted = false;
        for (const Reading& reading : readings) {
            if (reading.t < p.to) {
                inverted.endMs = reading.ms;
                inverted.endAgeS = reading.ageS;
            }
            if (reading.ms != run) counted = false;
            run = reading.ms;
            const double confirmed = reading.t - 1000.0 * (reading.ageS + 0.5);
            if (reading.ms < 0 || !reaches(confirmed)) continue;
            alone(reading.t, confirmed, reading.ms);
            if (counted) continue;
            counted = true;
            given(reading.t, reading.ms, "panel");
        }
        for (const WatchLogLine& line : log.lines) {
            int ms = 0;
            if (!logFigure(line.text, ms) || !reaches(line.t)) continue;
            given(line.t, ms, "log");
            alone(line.t, line.t, ms);
        }
    }

    // The plot: the watched lag on the panel against the true loop.
    WatchPlotData plot;
    plot.seconds = (endT - t0) / 1000.0;
    plot.toleranceMs = cameraMs;
    for (const Reading& r : readings) plot.watched.emplace_back((r.t - t0) / 1000.0, r.ms >= 0 ? r.ms : NAN);
    for (size_t i = 0; i < lags.size(); ++i) plot.truth.emplace_back((seen[i].t - t0) / 1000.0, lags[i]);
    for (size_t k = 1; k < phases.size(); ++k)
        plot.marks.emplace_back((phases[k].from - t0) / 1000.0, k + 1 == phases.size()   ? "camera turns away"
                                                                : phases[k].coloursInverted ? "colours inverted"
                                                                : phases[k].processorMs > 0.0
                                                                    ? "+2 frames (LED processor)"
                                                                    : "back");
    plot.title = format("Lag Watch: camera %.0f fps, host %.0f Hz, %.0f%% of the view on the wall", fps, o.hostFps,
                        100.0 * rect.w * rect.h / (static_cast<double>(w) * h));
    const Canvas chart = drawWatchPlot(plot);
    savePng(rig, "watch-plot.png", chart.width(), chart.height(), chart.bottomUp());

    // Apart from the loop: the code's bounds on the plugin's own output.
    const Bounds bounds = measureBounds(rig, clip, w, h, fps);

    std::vector<Row> rows;
    const std::string at = format(", at %.0fx%.0f", w, h);
    for (size_t k = 0; k < kInverted; ++k) {
        const Phase& p = phases[k];
        Row r;
        r.scenario = names[k];
        r.target = format("within %.0f s, within %.1f ms (1 camera interval)", kTargetSeconds, cameraMs);
        r.truth = k == 0 ? "loop " + msText(p.truthMs)
                         : "loop " + msText(phases[k - 1].truthMs) + " -> " + msText(p.truthMs) +
                               format(" at %.1f s", (p.from - t0) / 1000.0);
        const double seconds = (p.foundAt - p.from) / 1000.0;
        if (std::isfinite(p.foundAt)) {
            r.measured = format("%.1f s to %.0f ms", seconds, p.foundMs);
            r.verdict = seconds <= kTargetSeconds ? Verdict::Pass : Verdict::Fail;
        } else {
            r.measured = format("no such figure in %.1f s", (p.to - p.from) / 1000.0);
            r.verdict = Verdict::Fail;
        }
        r.note = k == 0 ? "\"Lag Watch\" and \"Show Info\" on, no lag test, pass-through; vtest.avi as the stage, the "
                          "wall in a third of the view, noise, 8-bit 4:2:0" + at
                        : std::string("the first figure on the panel or in the log within one camera interval of "
                                      "the new loop");
        rows.push_back(r);
    }
    {
        const Phase& p = phases[kInverted];
        Row r;
        r.scenario = "watch inverted";
        r.target = format("the loop or no figure: 0 more than %.1f ms from the loop", cameraMs);
        r.truth = "loop " + msText(p.truthMs) + format(", colours inverted after the plugin from %.1f s for %.1f s",
                                                       (p.from - t0) / 1000.0, (p.to - p.from) / 1000.0);
        r.measured = format("%.0f wrong of %.0f figures; ", inverted.wrong, inverted.figures) +
                     (std::isfinite(inverted.aloneAt)
                          ? format("on the inverted code alone %.0f ms after %.1f s", inverted.aloneMs,
                                   inverted.aloneAt / 1000.0)
                          : std::string("none on the inverted code alone")) +
                     (inverted.endMs >= 0 ? format("; at its end %.0f ms, %.0f s old", inverted.endMs, inverted.endAgeS)
                                          : std::string("; no figure at its end"));
        r.verdict = inverted.wrong == 0 ? Verdict::Pass : Verdict::Fail;
        r.note = format("figures confirmed in the stretch or within %.0f s after it (the longest window's reach): ",
                        kLongWindowMs / 1000.0) +
                 (inverted.seen.empty() ? std::string("none") : inverted.seen);
        rows.push_back(r);
    }
    {
        Row r;
        r.scenario = "watch wrong";
        r.target = format("0 (more than %.1f ms from every loop it may rest on)", cameraMs);
        r.truth = "loops " + msText(phases[0].truthMs) + ", " + msText(phases[1].truthMs) + ", " +
                  msText(phases[2].truthMs) + ", " + msText(phases[kInverted].truthMs) + " inverted, none in view";
        r.measured = format("%.0f wrong of %.0f figures (%.0f on the panel", wrong, figures + logFigures, figures) +
                     format(", %.0f in the log)", logFigures);
        r.verdict = figures + logFigures == 0 ? Verdict::Fail : wrong == 0 ? Verdict::Pass : Verdict::Fail;
        r.note = format("the panel read back every %.0f ms; a figure counted once per run of equal readings, "
                        "judged against the loops of the 10 s before it was last confirmed (its age on the panel)",
                        kPanelEveryMs) +
                 (firstWrong.empty() ? std::string() : "; first wrong: " + firstWrong) +
                 (figures + logFigures == 0 ? "; no figure at all" : "");
        rows.push_back(r);
    }
    {
        std::string watchLine = "(no watch line)";
        for (const std::string& line : lastPanel)
            if (line.rfind("WATCH", 0) == 0) watchLine = line;
        Row r;
        r.scenario = "watch lost";
        r.target = std::string("panel \"") + kNoCodeLine +
                   "\", 1 loss line since the colours turned, no figure after the turn";
        r.truth = format("no wall in view for the last %.1f s", (away.to - away.from) / 1000.0);
        r.measured = "panel \"" + watchLine + format("\", %.0f loss line(s), %.0f figure line(s) after the turn",
                                                    lossLines, figuresAfterTurn);
        r.verdict = watchLine == kNoCodeLine && lossLines == 1 && figuresAfterTurn == 0 ? Verdict::Pass
                                                                                         : Verdict::Fail;
        r.note = "host log: " + (logText.empty() ? std::string("no line") : logText);
        rows.push_back(r);
    }
    {
        Row r;
        r.scenario = "watch bounds";
        r.target = format("<= %.0f code values per channel, <= %.1f block luma", kMaxChannelChange,
                          kMaxBlockLumaChange);
        r.truth = "the same input with the watch off";
        if (!bounds.ok) {
            rows.push_back(unavailable("watch bounds", "the plugin did not instantiate for the comparison"));
        } else {
            r.measured = format("%.0f code values per channel, %.2f block luma", bounds.maxChannel, bounds.maxBlockLuma);
            r.verdict = bounds.maxChannel <= kMaxChannelChange && bounds.maxBlockLuma <= kMaxBlockLumaChange
                            ? Verdict::Pass
                            : Verdict::Fail;
            r.note = format("two fresh instances in pass-through on the same camera frames over %.0f host frames; the "
                            "block luma is the Rec. 709 mean of any %.0f x %.0f block",
                            static_cast<double>(bounds.frames), kBlock, kBlock);
            rows.push_back(r);
        }
    }
    return rows;
}

}  // namespace show

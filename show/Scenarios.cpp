#include "show/Scenarios.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <random>
#include <stdexcept>

#include "show/Footage.h"
#include "show/Measure.h"
#include "show/Plot.h"
#include "show/Scene.h"
#include "support/EglContext.h"
#include "support/HostSession.h"
#include "support/VirtualCamera.h"

namespace show {

std::atomic<bool> interrupted{false};

namespace {

using testsupport::CameraOptions;
using testsupport::HostSession;
using testsupport::VirtualCamera;

// Parameter indices of the plugin, as the host sees them.
constexpr uint32_t kPredictMs = 0, kDelayMs = 1, kLagTest = 2, kShowInfo = 4, kSmooth = 5, kAutoPredict = 6;
// Virtual time at the end of each scenario with the info panel on, for its
// picture; the lag test waits up to longer for a frame with the flash on.
constexpr double kPanelSeconds = 0.6;
constexpr double kLagPanelSeconds = 2.0;

std::string format(const char* f, double a = 0, double b = 0, double c = 0) {
    char text[256];
    std::snprintf(text, sizeof text, f, a, b, c);
    return text;
}

double hostIntervalMs(const Options& o) { return 1000.0 / o.hostFps; }

// The camera's phase against the host: anywhere within one camera interval,
// from the seed, so runs differ only when the seed does.
double cameraPhase(const Options& o, const std::string& scenario, double fps) {
    std::seed_seq seq{o.seed, static_cast<uint32_t>(std::hash<std::string>{}(scenario))};
    std::mt19937 rng(seq);
    return std::uniform_real_distribution<double>(0.0, 1000.0 / fps)(rng);
}

CameraOptions cameraOptions(const Options& o, const std::string& scenario) {
    CameraOptions c;
    c.latencyMs = o.latencyMs;
    c.noise = o.noise;
    c.noiseSeed = o.seed * 31u + static_cast<uint32_t>(std::hash<std::string>{}(scenario));
    return c;
}

// One plugin instance on a host framebuffer, with the frame loop every
// scenario shares: camera update, one host frame through plugMain, the
// framebuffer read back, the clock advanced by one host frame.
class Stage {
public:
    Stage(Rig& rig, std::string name, int w, int h) : rig_(rig), name_(std::move(name)), session_(rig.lib), w_(w), h_(h) {
        ok_ = session_.instantiate(w, h);
    }
    ~Stage() {
        session_.deinstantiate();
        for (const std::string& v : session_.violations()) rig_.violations.push_back(name_ + ": " + v);
    }
    bool ok() const { return ok_; }
    std::string failure() const { return session_.describeViolations(); }
    void set(uint32_t index, float value) {
        session_.setParameter(index, value);
        ++rig_.hostCalls;
    }
    float parameter(uint32_t index) {
        ++rig_.hostCalls;
        return session_.parameter(index);
    }

    // Plays `seconds` of host frames. After each frame, after(t, fresh
    // camera frame, output) runs; returning false ends the loop early.
    // Returns the frames played.
    int64_t play(VirtualCamera& camera, double seconds,
                 const std::function<bool(double, bool, const std::vector<uint8_t>&)>& after) {
        const int64_t frames = std::llround(seconds * rig_.options.hostFps);
        for (int64_t i = 0; i < frames; ++i) {
            if (interrupted) throw std::runtime_error("interrupted");
            const double t = rig_.clock.now();
            const bool fresh = frame(camera, t);
            const bool more = after(t, fresh, last_);
            rig_.clock.advance(hostIntervalMs(rig_.options));
            if (rig_.progress != nullptr) rig_.progress->frame(name_);
            if (!more) {
                if (rig_.progress != nullptr) rig_.progress->skip(frames - i - 1);
                return i + 1;
            }
        }
        return frames;
    }

    // One host frame at time t, without moving the clock: the camera
    // delivers what it has, the plugin renders, the output is read back.
    // True when the camera delivered a new frame.
    bool frame(VirtualCamera& camera, double t) {
        const bool fresh = camera.update(t);
        ffgl::FFGLTextureStruct record = camera.record();
        session_.frame(&record);
        ++rig_.hostCalls;
        // The host frame is finished before the next one begins, as a
        // host that shows its frames may do: everything the plugin gave
        // the GPU in it, its read-backs and their fences included, is
        // complete when it polls them on its next call, on every run,
        // however the renderer's threads are scheduled. (Reading the
        // framebuffer back alone promises only the pixels in it.)
        glFinish();
        last_ = session_.read();
        return fresh;
    }

    // The parameters of the value events a host asks for after a frame.
    std::vector<uint32_t> valueEvents() {
        std::vector<uint32_t> parameters;
        ffgl::ParamEventStruct events[16] = {};
        ffgl::ParamEventsStruct request{16, events};
        if (rig_.lib.callP(ffgl::FF_GET_PARAMETER_EVENTS, &request, session_.instance()) != ffgl::FF_SUCCESS)
            return parameters;
        for (uint32_t i = 0; i < request.numEvents && i < 16; ++i)
            if ((events[i].eventFlags & ffgl::FF_EVENT_FLAG_VALUE) != 0)
                parameters.push_back(events[i].ParameterNumber);
        return parameters;
    }

    // The values of "Predict ms" the host was told of after a frame, each
    // read back through get parameter.
    std::vector<float> predictValueEvents() {
        std::vector<float> values;
        for (uint32_t parameter : valueEvents())
            if (parameter == kPredictMs) values.push_back(session_.parameter(kPredictMs));
        return values;
    }

    // The "Lag Test" parameter's display name as the host reads it.
    std::string lagLabel() const {
        char buffer[64] = {};
        ffgl::GetStringStruct request{kLagTest, {buffer, sizeof buffer}};
        if (rig_.lib.callP(ffgl::FF_GET_PARAMETER_DISPLAY_NAME, &request, session_.instance()) != ffgl::FF_SUCCESS)
            return "";
        buffer[sizeof buffer - 1] = '\0';
        return buffer;
    }

    const std::vector<uint8_t>& lastOutput() const { return last_; }
    int width() const { return w_; }
    int height() const { return h_; }

private:
    Rig& rig_;
    std::string name_;
    HostSession session_;
    int w_, h_;
    bool ok_ = false;
    std::vector<uint8_t> last_;
};

void savePng(Rig& rig, const std::string& name, int w, int h, const std::vector<uint8_t>& rgbaBottomUp) {
    if (!testsupport::writePng((rig.dir / name).string(), w, h, rgbaBottomUp))
        throw std::runtime_error("cannot write " + (rig.dir / name).string());
    rig.files.push_back(name);
}

// Input, output and truth next to each other, each with a caption.
void saveSideBySide(Rig& rig, const std::string& name, int w, int h, const std::vector<uint8_t>& input,
                    const std::vector<uint8_t>& output, const std::vector<uint8_t>& truth,
                    const std::string& truthCaption) {
    const int gap = 12, caption = 30;
    Canvas c(3 * w + 4 * gap, h + caption + gap, {24, 24, 24});
    const std::vector<uint8_t>* pictures[] = {&input, &output, &truth};
    const std::string captions[] = {"camera input", "plugin output", truthCaption};
    for (int i = 0; i < 3; ++i) {
        const int x = gap + i * (w + gap);
        c.text(x, caption - 10, captions[i], 15, {235, 235, 235});
        c.paste(x, caption, w, h, *pictures[i]);
    }
    savePng(rig, name, c.width(), c.height(), c.bottomUp());
}

Row unavailable(const std::string& scenario, const std::string& why) {
    Row r;
    r.scenario = scenario;
    r.measured = "-";
    r.truth = "-";
    r.target = "-";
    r.verdict = Verdict::NotAvailable;
    r.note = why;
    return r;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// ---------------------------------------------------------------------------
// lag: the camera films the LED wall that shows the plugin's own output; the
// plugin's flash test measures the loop, and the show knows the loop's true
// lag for every flash switch from the camera's exposure times.
Row runLag(Rig& rig) {
    const Options& o = rig.options;
    const int w = o.width, h = o.height;
    const double fps = scenarioCameraFps(o, "lag");
    const double seconds = scenarioSeconds(o, "lag") - kLagPanelSeconds;
    Stage stage(rig, "lag", w, h);
    if (!stage.ok()) return unavailable("lag", "the plugin did not instantiate: " + firstLine(stage.failure()));

    const double t0 = rig.clock.now();
    testsupport::FilmedScreen wall;
    const Scene room(SceneKind::Pan, 0.0, o.seed);
    CameraOptions co = cameraOptions(o, "lag");
    co.coverage = o.coverage;
    co.background = [&room](int64_t, int bw, int bh) { return room.background(bw, bh); };
    VirtualCamera camera(
        w, h, fps, [&wall](int64_t, double exposure, int fw, int fh) { return wall.filmedAt(exposure, fw, fh); }, t0,
        cameraPhase(o, "lag", fps), co);
    stage.set(kLagTest, 1.0f);

    // Per host frame: its time and the exposure time of the camera frame in
    // the plugin's input; the output's flash switches; the label.
    std::vector<LoopFrame> seen;
    std::vector<double> switches;
    bool flashOn = false;
    const double threshold = 0.5 * 0.7 * 255.0;  // half the default "Test Level"
    LagPlotData plot;
    plot.hostIntervalMs = hostIntervalMs(o);
    std::string label;
    stage.play(camera, seconds, [&](double t, bool, const std::vector<uint8_t>& out) {
        seen.push_back({t, camera.exposureMs(camera.frameIndex())});
        const bool on = meanLuma(out) > threshold;
        if (on != flashOn) switches.push_back(t);
        flashOn = on;
        wall.show(t, w, h, out);
        label = stage.lagLabel();
        int ms = 0;
        const double reported = std::sscanf(label.c_str(), "Lag %d ms", &ms) == 1 ? ms : NAN;
        plot.reported.emplace_back((t - t0) / 1000.0, reported);
        return true;
    });
    const std::string finalLabel = label;

    // The true lag of a switch at T: the first host frame whose input was
    // exposed after T, when the wall already showed the new state.
    // The label is read at the end; a switch in its last second cannot have
    // been judged by then (the camera needs the lag, the judgement a window
    // after it), so the truth is the median of the switches before that.
    std::vector<double> trueLags;
    const std::vector<double> lags = trueLoopLags(switches, seen);
    const double judgedBefore = t0 + seconds * 1000.0 - 1000.0;
    for (size_t i = 0; i < lags.size(); ++i)
        if (std::isfinite(lags[i])) {
            if (switches[i] <= judgedBefore) trueLags.push_back(lags[i]);
            plot.trueEdges.emplace_back((switches[i] - t0) / 1000.0, lags[i]);
        }
    const double truth = median(trueLags);

    // The panel over the flash, for the picture: the first frame with the
    // flash on once the panel is up, or the last one played.
    stage.set(kShowInfo, 1.0f);
    const double panelFrom = rig.clock.now() + kPanelSeconds / 2;
    stage.play(camera, kLagPanelSeconds, [&](double t, bool, const std::vector<uint8_t>& out) {
        wall.show(t, w, h, out);
        return t < panelFrom || meanLuma(out) <= threshold;
    });
    savePng(rig, "lag-panel.png", w, h, stage.lastOutput());

    plot.trueMedianMs = truth;
    plot.seconds = seconds;
    plot.title = format("Lag test: camera %.0f fps, latency %.0f ms, host %.0f Hz", fps, o.latencyMs, o.hostFps);
    const Canvas chart = drawLagPlot(plot);
    savePng(rig, "lag-plot.png", chart.width(), chart.height(), chart.bottomUp());

    Row r;
    r.scenario = "lag";
    r.target = format("within %.1f ms (1 host frame)", hostIntervalMs(o));
    r.truth = trueLags.empty() ? "no flash switch in the output"
                               : format("%.1f ms (median of %.0f switches)", truth, static_cast<double>(trueLags.size()));
    int measured = 0;
    if (std::sscanf(finalLabel.c_str(), "Lag %d ms", &measured) == 1) {
        r.measured = format("%.0f ms (label \"", measured) + finalLabel + "\")";
        if (trueLags.empty()) {
            r.verdict = Verdict::Fail;
            r.note = "the plugin reports a lag although its output never flashed";
        } else {
            // The label is rounded to whole ms.
            r.verdict = std::fabs(measured - truth) <= hostIntervalMs(o) + 0.5 ? Verdict::Pass : Verdict::Fail;
            r.note = "the plugin's lag is read from its \"Lag Test\" label at the end; the truth is the median, "
                     "over the flash switches in the output up to a second before that, of the time to the first "
                     "host frame whose camera frame saw the switch";
        }
    } else {
        r.measured = "no result (label \"" + finalLabel + "\")";
        r.verdict = Verdict::NotAvailable;
        r.note = trueLags.empty() ? "the plugin's output never flashed while \"Lag Test\" was on: nothing to measure"
                                  : "the output flashed but the label carries no lag";
    }
    return r;
}

// ---------------------------------------------------------------------------
// predict: a scene with known motion, "Predict ms" set to the camera
// latency; the truth is the scene that far ahead of the camera frame shown.
Row runPredict(Rig& rig, SceneKind kind, const std::string& rowName, const std::string& file, bool panelPicture) {
    const Options& o = rig.options;
    const int w = o.width, h = o.height;
    const double fps = scenarioCameraFps(o, "predict");
    const double predictMs = std::clamp(o.latencyMs, 20.0, 80.0);
    const double seconds = (scenarioSeconds(o, "predict") - kPanelSeconds) / 2.0;
    const double warmUpMs = std::min(1500.0, seconds * 1000.0 / 3.0);
    Stage stage(rig, rowName, w, h);
    if (!stage.ok()) return unavailable(rowName, "the plugin did not instantiate: " + firstLine(stage.failure()));

    const double t0 = rig.clock.now();
    const Scene scene(kind, o.speed, o.seed);
    VirtualCamera camera(
        w, h, fps, [&](int64_t, double exposure, int fw, int fh) { return scene.draw(exposure - t0, fw, fh); }, t0,
        cameraPhase(o, rowName, fps), cameraOptions(o, rowName));
    stage.set(kPredictMs, static_cast<float>(predictMs));

    const int margin = std::min(h / 4, static_cast<int>(std::ceil(o.speed * (predictMs + 1000.0 / fps) / 1000.0)) + 4);
    int64_t shownIndex = -1;
    double shownSince = t0, errIn = 0.0, errOut = 0.0;
    int64_t measured = 0;
    std::vector<uint8_t> lastIn, lastTruth;
    stage.play(camera, seconds, [&](double t, bool, const std::vector<uint8_t>& out) {
        if (camera.frameIndex() != shownIndex) {
            shownIndex = camera.frameIndex();
            shownSince = t;
        }
        if (t - t0 < warmUpMs) return true;
        // The plugin extrapolates the newest camera frame by its age since it
        // arrived plus the prediction: that moment of the scene is the truth.
        const double truthAt = camera.exposureMs(shownIndex) + (t - shownSince) + predictMs - t0;
        std::vector<uint8_t> truth = scene.draw(truthAt, w, h);
        const std::vector<float> lt = luma(truth);
        errIn += meanSquaredError(luma(camera.pixels()), lt, w, h, margin);
        errOut += meanSquaredError(luma(out), lt, w, h, margin);
        ++measured;
        lastIn = camera.pixels();
        lastTruth = std::move(truth);
        return true;
    });
    Row r;
    r.scenario = rowName;
    if (measured == 0) return unavailable(rowName, "too short to measure (raise --seconds)");
    saveSideBySide(rig, file, w, h, lastIn, stage.lastOutput(), lastTruth,
                   format("truth: scene %.0f ms ahead", predictMs));
    if (panelPicture) {
        stage.set(kShowInfo, 1.0f);
        stage.play(camera, kPanelSeconds, [](double, bool, const std::vector<uint8_t>&) { return true; });
        savePng(rig, "predict-panel.png", w, h, stage.lastOutput());
    }
    const double gain = errOut > 0.0 ? 10.0 * std::log10(errIn / errOut) : (errIn > 0.0 ? INFINITY : 0.0);
    r.measured = format("%+.2f dB", gain);
    r.truth = format("scene %.0f ms ahead (camera alone: %.1f luma rms)", predictMs,
                     std::sqrt(errIn / static_cast<double>(measured)));
    r.target = "above +0.1 dB";
    r.verdict = gain > 0.1 ? Verdict::Pass : Verdict::Fail;
    r.note = format("gain = 10 log10(camera error / output error) against the true scene over %.0f host frames; "
                    "0 dB is the camera shown as it is",
                    static_cast<double>(measured));
    return r;
}

// ---------------------------------------------------------------------------
// delay: "Delay ms" set; each output is matched to the camera frame it shows,
// whose first host frame in the input gives the age of what is on screen.
Row runDelay(Rig& rig) {
    const Options& o = rig.options;
    const int w = o.width, h = o.height;
    const double fps = scenarioCameraFps(o, "delay");
    const double seconds = scenarioSeconds(o, "delay") - kPanelSeconds;
    const double warmUpMs = std::min(o.delayMs + 600.0, seconds * 500.0);
    Stage stage(rig, "delay", w, h);
    if (!stage.ok()) return unavailable("delay", "the plugin did not instantiate: " + firstLine(stage.failure()));

    const double t0 = rig.clock.now();
    // Fast enough that neighbouring camera frames differ clearly.
    const Scene scene(SceneKind::Pan, std::max(o.speed, 60.0), o.seed + 3);
    VirtualCamera camera(
        w, h, fps, [&](int64_t, double exposure, int fw, int fh) { return scene.draw(exposure - t0, fw, fh); }, t0,
        cameraPhase(o, "delay", fps), cameraOptions(o, "delay"));
    stage.set(kDelayMs, static_cast<float>(o.delayMs));

    // Every fourth texel in both directions is plenty to tell frames apart.
    const int step = std::max(1, std::min(w, h) / 90);
    auto small = [&](const std::vector<uint8_t>& rgba) {
        std::vector<float> s;
        for (int y = 0; y < h; y += step)
            for (int x = 0; x < w; x += step) {
                const uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
                s.push_back(0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]);
            }
        return s;
    };
    struct Past {
        int64_t index;
        double firstSeen;
        std::vector<float> picture;
    };
    std::deque<Past> past;
    std::vector<double> ages;
    stage.play(camera, seconds, [&](double t, bool, const std::vector<uint8_t>& out) {
        if (past.empty() || past.back().index != camera.frameIndex())
            past.push_back({camera.frameIndex(), t, small(camera.pixels())});
        while (!past.empty() && past.front().firstSeen < t - o.delayMs - 1000.0) past.pop_front();
        if (t - t0 < warmUpMs) return true;
        const std::vector<float> shown = small(out);
        double best = INFINITY;
        double age = 0.0;
        for (const Past& p : past) {
            double e = 0.0;
            for (size_t i = 0; i < shown.size(); ++i) e += (shown[i] - p.picture[i]) * (shown[i] - p.picture[i]);
            if (e < best) {
                best = e;
                age = t - p.firstSeen;
            }
        }
        ages.push_back(age);
        return true;
    });
    if (ages.empty()) return unavailable("delay", "too short to measure (raise --seconds)");
    stage.set(kShowInfo, 1.0f);
    stage.play(camera, kPanelSeconds, [](double, bool, const std::vector<uint8_t>&) { return true; });
    savePng(rig, "delay-panel.png", w, h, stage.lastOutput());

    const double shown = median(ages);
    int within = 0;
    for (double a : ages) within += std::fabs(a - o.delayMs) <= hostIntervalMs(o) ? 1 : 0;
    Row r;
    r.scenario = "delay";
    r.measured = format("%.1f ms (median age shown)", shown);
    r.truth = format("%.0f ms requested", o.delayMs);
    r.target = format("within %.1f ms (1 host frame)", hostIntervalMs(o));
    r.verdict = std::fabs(shown - o.delayMs) <= hostIntervalMs(o) ? Verdict::Pass : Verdict::Fail;
    r.note = format("each output matched to the camera frame it shows; %.0f of %.0f host frames within one host "
                    "frame of the request",
                    within, static_cast<double>(ages.size()));
    if (fps < o.hostFps) r.note += " (a camera slower than the host makes the age coarser)";
    return r;
}

// ---------------------------------------------------------------------------
// smooth: a slow camera filming a steady pan; the position of the picture on
// every host frame, from the plugin's output and from the raw input, and how
// unevenly each moves.
Row runSmooth(Rig& rig) {
    const Options& o = rig.options;
    const int w = o.width, h = o.height;
    const double fps = scenarioCameraFps(o, "smooth");
    const double seconds = scenarioSeconds(o, "smooth") - kPanelSeconds;
    const double warmUpMs = std::min(3000.0, seconds * 1000.0 / 3.0);
    Stage stage(rig, "smooth", w, h);
    if (!stage.ok()) return unavailable("smooth", "the plugin did not instantiate: " + firstLine(stage.failure()));

    const double t0 = rig.clock.now();
    const Scene scene(SceneKind::Pan, o.speed, o.seed + 7);
    VirtualCamera camera(
        w, h, fps, [&](int64_t, double exposure, int fw, int fh) { return scene.draw(exposure - t0, fw, fh); }, t0,
        cameraPhase(o, "smooth", fps), cameraOptions(o, "smooth"));
    stage.set(kSmooth, 1.0f);

    // Halved pictures for the shift estimate on large sizes: it stays well
    // below a texel and costs a quarter.
    const int f = w >= 320 ? 2 : 1, sw = w / f, sh = h / f;
    auto reduced = [&](const std::vector<uint8_t>& rgba) {
        const std::vector<float> l = luma(rgba);
        if (f == 1) return l;
        std::vector<float> s(static_cast<size_t>(sw) * sh);
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x)
                s[static_cast<size_t>(y) * sw + x] =
                    0.25f * (l[static_cast<size_t>(2 * y) * w + 2 * x] + l[static_cast<size_t>(2 * y) * w + 2 * x + 1] +
                             l[static_cast<size_t>(2 * y + 1) * w + 2 * x] +
                             l[static_cast<size_t>(2 * y + 1) * w + 2 * x + 1]);
        return s;
    };
    const int margin = std::min(sh / 4, static_cast<int>(std::ceil(o.speed * 3.0 / fps / f)) + 3);
    std::vector<double> raw, smoothed;
    int64_t lost = 0;
    stage.play(camera, seconds, [&](double t, bool, const std::vector<uint8_t>& out) {
        if (t - t0 < warmUpMs) return true;
        const double inputAt = scene.panOffset(camera.exposureMs(camera.frameIndex()) - t0);
        const Shift d = estimateShift(reduced(camera.pixels()), reduced(out), sw, sh, margin);
        if (!d.ok) ++lost;
        raw.push_back(inputAt);
        smoothed.push_back(inputAt + (d.ok ? d.x * f : 0.0));
        return true;
    });
    if (raw.size() < 3) return unavailable("smooth", "too short to measure (raise --seconds)");
    stage.set(kShowInfo, 1.0f);
    stage.play(camera, kPanelSeconds, [](double, bool, const std::vector<uint8_t>&) { return true; });
    savePng(rig, "smooth-panel.png", w, h, stage.lastOutput());

    auto steps = [](const std::vector<double>& p) {
        std::vector<double> s;
        for (size_t i = 1; i < p.size(); ++i) s.push_back(p[i] - p[i - 1]);
        return s;
    };
    const double jitterRaw = standardDeviation(steps(raw)), jitterOut = standardDeviation(steps(smoothed));
    Row r;
    r.scenario = "smooth";
    r.measured = format("%.2f px/frame step jitter", jitterOut);
    r.truth = format("raw camera %.2f px/frame (steady pan: %.2f px every frame)", jitterRaw, o.speed / o.hostFps);
    r.target = "below 0.9 x raw";
    r.verdict = jitterOut < 0.9 * jitterRaw ? Verdict::Pass : Verdict::Fail;
    r.note = format("a %.0f fps camera in a %.0f Hz host; jitter = standard deviation of the picture's movement from "
                    "one host frame to the next (0 is perfectly even)",
                    fps, o.hostFps);
    if (lost > 0) r.note += format("; %.0f frames without a usable shift estimate", static_cast<double>(lost));
    return r;
}

// ---------------------------------------------------------------------------
// footage: real video, predicted one camera frame ahead; the next camera
// frame is the truth.
Row runFootage(Rig& rig) {
    const Options& o = rig.options;
    Footage footage;
    std::string error;
    if (!footage.open(o.footage, o.width, 0, error)) return unavailable("footage", error);
    const int w = footage.width(), h = footage.height();
    const double fps = scenarioCameraFps(o, "footage");
    const double predictMs = 1000.0 / fps;
    const double seconds = scenarioSeconds(o, "footage") - kPanelSeconds;
    const double warmUpMs = std::min(1500.0, seconds * 1000.0 / 3.0);
    Stage stage(rig, "footage", w, h);
    if (!stage.ok()) return unavailable("footage", "the plugin did not instantiate: " + firstLine(stage.failure()));

    const double t0 = rig.clock.now();
    std::vector<uint8_t> held;
    VirtualCamera camera(
        w, h, fps,
        [&](int64_t index, double, int, int) {
            if (const std::vector<uint8_t>* f = footage.frame(index)) held = *f;
            return held;
        },
        t0, cameraPhase(o, "footage", fps), cameraOptions(o, "footage"));
    stage.set(kPredictMs, static_cast<float>(predictMs));

    const int margin = std::max(4, h / 24);
    double errIn = 0.0, errOut = 0.0;
    int64_t measured = 0;
    bool ended = false;
    std::vector<uint8_t> lastIn, lastOut, lastTruth;
    const int64_t played = stage.play(camera, seconds, [&](double t, bool fresh, const std::vector<uint8_t>& out) {
        const std::vector<uint8_t>* next = footage.frame(camera.frameIndex() + 1);
        if (next == nullptr) {
            ended = true;
            return false;
        }
        // Judged on the host frame a camera frame arrives: then the plugin
        // shows it one camera interval ahead, which is the next frame.
        if (!fresh || t - t0 < warmUpMs) return true;
        const std::vector<float> lt = luma(*next);
        errIn += meanSquaredError(luma(camera.pixels()), lt, w, h, margin);
        errOut += meanSquaredError(luma(out), lt, w, h, margin);
        ++measured;
        lastIn = camera.pixels();
        lastOut = out;
        lastTruth = *next;
        return true;
    });
    if (measured == 0) return unavailable("footage", "the clip is too short to measure");
    saveSideBySide(rig, "footage.png", w, h, lastIn, lastOut, lastTruth, "truth: next camera frame");
    stage.set(kShowInfo, 1.0f);
    stage.play(camera, kPanelSeconds, [](double, bool, const std::vector<uint8_t>&) { return true; });
    savePng(rig, "footage-panel.png", w, h, stage.lastOutput());

    const double gain = errOut > 0.0 ? 10.0 * std::log10(errIn / errOut) : (errIn > 0.0 ? INFINITY : 0.0);
    Row r;
    r.scenario = "footage";
    r.measured = format("%+.2f dB", gain);
    r.truth = format("next camera frame (camera alone: %.1f luma rms)", std::sqrt(errIn / static_cast<double>(measured)));
    r.target = "above +0.1 dB";
    r.verdict = gain > 0.1 ? Verdict::Pass : Verdict::Fail;
    const std::string clip = o.footage.substr(o.footage.find_last_of('/') + 1);
    r.note = format("%.0fx%.0f clip played at %.0f fps", footage.sourceWidth(), footage.sourceHeight(), fps) + ", " +
             clip + format(", \"Predict ms\" %.1f, judged on %.0f arrivals", predictMs, static_cast<double>(measured));
    if (ended) r.note += format(" (clip ended after %.1f s)", static_cast<double>(played) / o.hostFps);
    return r;
}

// ---------------------------------------------------------------------------
// crew: the crew's workflow on one instance. "Auto Predict" on and "Lag Test"
// on with the camera filming the wall; once the label has settled, "Lag Test"
// off and the camera turns to the stage, a moving scene. Nobody touches
// "Predict ms": the lag test sets it. The output is judged against the stage
// as it is at the moment the output is on the wall, which is what the
// audience compares it with.
constexpr double kCrewSettleMs = 1500.0;     // the label unchanged this long has settled
constexpr double kCrewJudgedAfterMs = 830.0;  // the flash test judges a switch this long after it

std::vector<Row> runCrew(Rig& rig) {
    const Options& o = rig.options;
    // Half the picture size from 480 pixels wide up (the prediction on the
    // software renderer is what costs), with the motion scaled alike so that
    // the stage moves as far across the picture.
    const int shrink = o.width >= 480 ? 2 : 1;
    const int w = o.width / shrink, h = o.height / shrink;
    const double speed = o.speed / shrink;
    const double fps = scenarioCameraFps(o, "crew");
    const double total = scenarioSeconds(o, "crew") - kPanelSeconds;
    const double stageSeconds = 0.35 * total, lagSeconds = total - stageSeconds;
    const double warmUpMs = std::min(1500.0, stageSeconds * 1000.0 / 3.0);
    Stage stage(rig, "crew", w, h);
    if (!stage.ok()) {
        const std::string why = "the plugin did not instantiate: " + firstLine(stage.failure());
        return {unavailable("crew lag", why), unavailable("crew predict", why)};
    }

    // One camera: it films the wall until the crew turns it to the stage.
    const double t0 = rig.clock.now();
    double turnedAt = INFINITY;
    testsupport::FilmedScreen wall;
    const Scene scene(SceneKind::Pan, speed, o.seed + 13);
    VirtualCamera camera(
        w, h, fps,
        [&](int64_t, double exposure, int fw, int fh) {
            return exposure < turnedAt ? wall.filmedAt(exposure, fw, fh) : scene.draw(exposure - turnedAt, fw, fh);
        },
        t0, cameraPhase(o, "crew", fps), cameraOptions(o, "crew"));
    stage.set(kAutoPredict, 1.0f);
    stage.set(kLagTest, 1.0f);

    // The lag test, until the label has carried one lag for a while.
    std::vector<LoopFrame> seen;
    std::vector<double> switches;
    bool flashOn = false;
    const double threshold = 0.5 * 0.7 * 255.0;  // half the default "Test Level"
    std::string label;
    double settledSince = 0.0;
    std::vector<float> events;
    stage.play(camera, lagSeconds, [&](double t, bool, const std::vector<uint8_t>& out) {
        seen.push_back({t, camera.exposureMs(camera.frameIndex())});
        const bool on = meanLuma(out) > threshold;
        if (on != flashOn) switches.push_back(t);
        flashOn = on;
        wall.show(t, w, h, out);
        for (float v : stage.predictValueEvents()) events.push_back(v);
        const std::string now = stage.lagLabel();
        if (now != label) settledSince = t;
        label = now;
        int ms = 0;
        return !(std::sscanf(label.c_str(), "Lag %d ms", &ms) == 1 && t - settledSince >= kCrewSettleMs);
    });
    const double testEnd = rig.clock.now();
    const std::vector<double> lags = trueLoopLags(switches, seen);
    std::vector<double> trueLags;
    for (size_t i = 0; i < lags.size(); ++i)
        if (std::isfinite(lags[i]) && switches[i] + kCrewJudgedAfterMs <= testEnd) trueLags.push_back(lags[i]);
    const double truth = median(trueLags);

    // "Lag Test" off; the camera turns to the stage.
    stage.set(kLagTest, 0.0f);
    turnedAt = rig.clock.now();
    for (float v : stage.predictValueEvents()) events.push_back(v);
    const float predictSet = stage.parameter(kPredictMs);

    const int margin = std::min(h / 4, static_cast<int>(std::ceil(speed * (predictSet + 2000.0 / fps) / 1000.0)) + 4);
    double errIn = 0.0, errOut = 0.0;
    int64_t measured = 0;
    std::vector<uint8_t> lastIn, lastTruth;
    stage.play(camera, stageSeconds, [&](double t, bool, const std::vector<uint8_t>& out) {
        for (float v : stage.predictValueEvents()) events.push_back(v);
        if (t - turnedAt < warmUpMs) return true;
        // The output of this host frame is on the wall from now: the stage as
        // it is now is the truth.
        std::vector<uint8_t> truthPicture = scene.draw(t - turnedAt, w, h);
        const std::vector<float> lt = luma(truthPicture);
        errIn += meanSquaredError(luma(camera.pixels()), lt, w, h, margin);
        errOut += meanSquaredError(luma(out), lt, w, h, margin);
        ++measured;
        lastIn = camera.pixels();
        lastTruth = std::move(truthPicture);
        return true;
    });
    if (measured > 0)
        saveSideBySide(rig, "crew.png", w, h, lastIn, stage.lastOutput(), lastTruth, "truth: the stage at display");
    stage.set(kShowInfo, 1.0f);
    stage.play(camera, kPanelSeconds, [](double, bool, const std::vector<uint8_t>&) { return true; });
    savePng(rig, "crew-panel.png", w, h, stage.lastOutput());
    const double virtualSeconds = (rig.clock.now() - t0) / 1000.0;

    Row lagRow;
    lagRow.scenario = "crew lag";
    lagRow.target = format("within %.1f ms (1 host frame)", hostIntervalMs(o));
    lagRow.truth = trueLags.empty() ? "no flash switch judged"
                                    : format("%.1f ms (median of %.0f switches)", truth,
                                             static_cast<double>(trueLags.size()));
    int found = 0;
    const bool hasLag = std::sscanf(label.c_str(), "Lag %d ms", &found) == 1;
    if (!hasLag) {
        lagRow.measured = "no result (label \"" + label + "\")";
        lagRow.verdict = Verdict::NotAvailable;
        lagRow.note = "the lag test gave no result before the crew turned it off";
    } else {
        lagRow.measured = format("%.0f ms (label \"", found) + label + "\")";
        lagRow.verdict = !trueLags.empty() && std::fabs(found - truth) <= hostIntervalMs(o) + 0.5 ? Verdict::Pass
                                                                                                 : Verdict::Fail;
        lagRow.note = format("\"Auto Predict\" and \"Lag Test\" on, the camera on the wall; the label settled "
                             "after %.1f s; %.1f s of virtual time in all",
                             (testEnd - t0) / 1000.0, virtualSeconds) +
                      format(", at %.0fx%.0f", w, h);
    }

    Row predictRow;
    predictRow.scenario = "crew predict";
    const float expected = hasLag ? static_cast<float>(std::min(found, 80)) : 0.0f;
    const bool setByTest = hasLag && found > 0 && !events.empty() && events.back() == expected && predictSet == expected;
    predictRow.target = "above +0.1 dB, \"Predict ms\" = the lag (max 80)";
    if (measured == 0) return {lagRow, unavailable("crew predict", "too short to measure (raise --seconds)")};
    const double gain = errOut > 0.0 ? 10.0 * std::log10(errIn / errOut) : (errIn > 0.0 ? INFINITY : 0.0);
    predictRow.measured = format("%+.2f dB, \"Predict ms\" %.0f", gain, predictSet);
    predictRow.truth = format("stage at the moment of display (camera alone: %.1f luma rms)",
                              std::sqrt(errIn / static_cast<double>(measured)));
    predictRow.verdict = gain > 0.1 && setByTest ? Verdict::Pass : Verdict::Fail;
    predictRow.note = format("the lag test set \"Predict ms\" by itself (%.0f value events to the host); gain "
                             "against the stage as it is when the output shows, over %.0f host frames",
                             static_cast<double>(events.size()), static_cast<double>(measured));
    if (!setByTest) predictRow.note += "; \"Predict ms\" was NOT the lag the label shows";
    return {lagRow, predictRow};
}

// ---------------------------------------------------------------------------
// align: three cameras of one show, each with its own latency, on three
// instances in one process with "Align Cams" on. The cameras first film the
// stage with "Delay ms" 0 (before), then each its own instance's output on
// the wall while that instance's lag test measures the loop ("Lag ms" follows
// the label and the group sets every "Delay ms"), then "Lag Test" goes off
// and all three turn back to the stage (after). The stage carries a clock: a
// time code along its bottom edge and the time in figures at its top right,
// both of the moment the camera exposed it. How late a camera's picture is on
// the wall is read from the time code in the plugin's output: the host
// frame's time less the moment its picture shows.
constexpr uint32_t kAlignCams = 7, kLagMs = 8;
constexpr int kAlignCameras = 3;
// The cameras' loop lags in host frames: 50, 83 and 133 ms at 60 Hz.
constexpr int kAlignLoopFrames[kAlignCameras] = {3, 5, 8};
// The stage's disc swings this many times faster than the scene speed, so
// that the time between the cameras shows in the picture as a step the eye
// sees.
constexpr double kAlignStageSpeedup = 3.0;
constexpr size_t kAlignMinSwitches = 10;  // flash switches each lag test sees at least
// The time code: a white start cell, 24 bits of the moment in tenths of a ms
// since the scenario began (least significant first), a black stop cell.
constexpr int kTimeCodeBits = 24, kTimeCodeCells = kTimeCodeBits + 2;
constexpr int64_t kTimeCodeSpan = int64_t{1} << kTimeCodeBits;

struct TimeCodeStrip {
    int cellWidth, x0, height;  // the strip runs along the bottom edge
};
TimeCodeStrip timeCodeStrip(int w, int h) {
    const int cell = w / kTimeCodeCells;
    return {cell, (w - cell * kTimeCodeCells) / 2, std::max(4, h / 16)};
}

// The stage at `tMs` after the scenario began, as the camera films it.
std::vector<uint8_t> clockedStage(const Scene& scene, double tMs, int w, int h) {
    Canvas c(w, h, {0, 0, 0});
    c.paste(0, 0, w, h, scene.draw(tMs, w, h));
    const TimeCodeStrip s = timeCodeStrip(w, h);
    const int64_t code = std::llround(tMs * 10.0) & (kTimeCodeSpan - 1);
    for (int cell = 0; cell < kTimeCodeCells; ++cell) {
        const bool one = cell == 0 || (cell <= kTimeCodeBits && ((code >> (cell - 1)) & 1) != 0);
        const uint8_t v = one ? 255 : 0;
        c.box(s.x0 + cell * s.cellWidth, h - s.height, s.x0 + (cell + 1) * s.cellWidth, h, {v, v, v});
    }
    const std::string figures = format("%.2f s", tMs / 1000.0);
    const int size = std::max(9, h / 8), width = c.textWidth(figures, size);
    c.box(w - width - size, 0, w, size * 3 / 2, {0, 0, 0});
    c.text(w - width - size / 2, size + size / 8, figures, size, {255, 255, 255});
    return c.bottomUp();
}

// The moment (ms since the scenario began) whose time code an output
// carries, unwrapped to the one nearest `nowMs`. False when the strip is not
// there to read (a flash of the lag test, a frame of the wall).
bool readTimeCode(const std::vector<uint8_t>& rgba, int w, int h, double nowMs, double& momentMs) {
    const TimeCodeStrip s = timeCodeStrip(w, h);
    if (s.cellWidth < 2 || rgba.size() < static_cast<size_t>(w) * h * 4) return false;
    int64_t code = 0;
    for (int cell = 0; cell < kTimeCodeCells; ++cell) {
        // The middle of the cell: its edges may blur into the neighbours.
        double sum = 0.0;
        int n = 0;
        const int left = s.x0 + cell * s.cellWidth;
        for (int y = s.height / 4; y < s.height - s.height / 4; ++y)  // rows bottom-up: the strip is first
            for (int x = left + s.cellWidth / 4; x < left + s.cellWidth - s.cellWidth / 4; ++x) {
                const uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
                sum += 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
                ++n;
            }
        const double level = sum / n;
        if (level > 96.0 && level < 160.0) return false;
        const bool one = level >= 160.0;
        if ((cell == 0 && !one) || (cell == kTimeCodeCells - 1 && one)) return false;
        if (one && cell >= 1 && cell <= kTimeCodeBits) code |= int64_t{1} << (cell - 1);
    }
    const double nominal = nowMs * 10.0;
    const double wraps = std::round((nominal - static_cast<double>(code)) / static_cast<double>(kTimeCodeSpan));
    momentMs = (static_cast<double>(code) + wraps * static_cast<double>(kTimeCodeSpan)) / 10.0;
    return true;
}

// What the scenario's cameras film and when they turn: the stage until
// toWallAt, the wall until toStageAt, the stage again after.
struct AlignShow {
    Scene stage;
    double t0 = 0.0;
    double toWallAt = INFINITY, toStageAt = INFINITY;
};

// The host log lines of "Align Cams", each kept by the camera whose host
// frame wrote it. The host log is one function for the whole library, so it
// is pointed at the camera whose frame is running.
std::vector<std::string>* alignLogOfFrame = nullptr;
void FFGL_CALL keepAlignLog(const char* text) {
    if (alignLogOfFrame != nullptr && text != nullptr && std::string(text).rfind("Qel Tarvido: Align Cams", 0) == 0)
        alignLogOfFrame->emplace_back(text);
}
struct AlignLogCapture {
    explicit AlignLogCapture(const testsupport::PluginLibrary& lib) : lib_(lib) { lib_.setLogCallback(&keepAlignLog); }
    ~AlignLogCapture() {
        lib_.setLogCallback(nullptr);
        alignLogOfFrame = nullptr;
    }
    const testsupport::PluginLibrary& lib_;
};

// One camera of the show: an instance on its own host framebuffer (a Stage),
// its own camera and its own wall.
class AlignCamera {
public:
    AlignCamera(Rig& rig, AlignShow& show, std::string name, int w, int h, double fps, double latencyMs)
        : stage_(rig, name, w, h), name_(std::move(name)), latencyMs_(latencyMs), w_(w), h_(h) {
        CameraOptions co = cameraOptions(rig.options, name_);
        co.latencyMs = latencyMs;
        camera_.emplace_back(
            w, h, fps,
            [this, &show](int64_t, double exposure, int fw, int fh) {
                if (exposure >= show.toWallAt && exposure < show.toStageAt) return wall_.filmedAt(exposure, fw, fh);
                return clockedStage(show.stage, exposure - show.t0, fw, fh);
            },
            show.t0, cameraPhase(rig.options, name_, fps), co);
    }
    AlignCamera(const AlignCamera&) = delete;
    AlignCamera& operator=(const AlignCamera&) = delete;

    bool ok() const { return stage_.ok(); }
    std::string failure() const { return stage_.failure(); }
    const std::string& name() const { return name_; }
    double latencyMs() const { return latencyMs_; }
    void set(uint32_t index, float value) { stage_.set(index, value); }
    float parameter(uint32_t index) { return stage_.parameter(index); }

    // One host frame at time t; the clock does not move (the other cameras
    // render the same host frame). While the camera films the wall, the
    // output is shown on it; the parameter events are collected as a host
    // asks for them after a frame.
    void frame(double t, bool onWall) {
        alignLogOfFrame = &log_;
        stage_.frame(camera(), t);
        alignLogOfFrame = nullptr;
        if (onWall) wall_.show(t, w_, h_, output());
        for (uint32_t parameter : stage_.valueEvents()) {
            if (parameter == kLagMs) ++lagMsEvents_;
            if (parameter == kDelayMs) ++delayMsEvents_;
        }
    }

    // The "Lag Test" parameter's display name as the host reads it.
    std::string lagLabel() const { return stage_.lagLabel(); }

    VirtualCamera& camera() { return camera_.front(); }
    const std::vector<uint8_t>& output() const { return stage_.lastOutput(); }
    const std::vector<std::string>& log() const { return log_; }
    int lagMsEvents() const { return lagMsEvents_; }
    int delayMsEvents() const { return delayMsEvents_; }

private:
    // Declared first, so that it goes last: the camera films the wall below.
    Stage stage_;
    std::string name_;
    double latencyMs_;
    int w_, h_;
    testsupport::FilmedScreen wall_;
    std::deque<VirtualCamera> camera_;  // one; made once the camera films
    std::vector<std::string> log_;
    int lagMsEvents_ = 0, delayMsEvents_ = 0;
};

// How late one camera's picture is on the wall over a stretch: the mean of
// the host frames read, and the same for the camera's input alone (the
// show's own figure, from the exposure of the frame it delivered).
struct Lateness {
    double wallSum = 0.0, inputSum = 0.0;
    int64_t frames = 0, unreadable = 0;
    double wall() const { return frames > 0 ? wallSum / static_cast<double>(frames) : NAN; }
    double input() const { return frames > 0 ? inputSum / static_cast<double>(frames) : NAN; }
};

// The three outputs of one host frame, for the picture.
struct AlignMoment {
    double motion = -1.0;  // how far the stage moved into this host frame
    std::vector<std::vector<uint8_t>> outputs;
    std::vector<double> lateMs;
    std::vector<float> delayMs;
};

double spreadOf(const std::vector<double>& v) {
    if (v.empty()) return NAN;
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return *hi - *lo;
}

// The outputs before (top row) and after alignment (bottom row) at one host
// frame each, with every camera's latency, its delay and how late its frame
// was; the row's title gives the means the verdict is taken from.
void saveAlignPicture(Rig& rig, int w, int h, const std::vector<double>& latencies, const AlignMoment& before,
                      const AlignMoment& after, const std::vector<Lateness>& meanBefore,
                      const std::vector<Lateness>& meanAfter) {
    const int gap = 12, title = 24, line = 18;
    const int rowHeight = title + 2 * line + h + gap;
    Canvas c(kAlignCameras * w + (kAlignCameras + 1) * gap, gap + 2 * rowHeight, {24, 24, 24});
    const AlignMoment* rows[] = {&before, &after};
    const std::vector<Lateness>* means[] = {&meanBefore, &meanAfter};
    const std::string titles[] = {"before: every Delay ms 0", "after: Align Cams, each delayed to the slowest"};
    for (int row = 0; row < 2; ++row) {
        const int y = gap + row * rowHeight;
        const std::vector<Lateness>& m = *means[row];
        c.text(gap, y + title - 8,
               titles[row] + format("; on average %.0f, %.0f and ", m[0].wall(), m[1].wall()) +
                   format("%.0f ms late", m[2].wall()),
               16, {255, 255, 255});
        for (int i = 0; i < kAlignCameras; ++i) {
            const int x = gap + i * (w + gap);
            c.text(x, y + title + line - 4, format("camera %.0f: latency %.0f ms", i + 1.0, latencies[i]), 14,
                   {235, 235, 235});
            c.text(x, y + title + 2 * line - 4,
                   format("Delay ms %.0f: this frame %.0f ms late", rows[row]->delayMs[i], rows[row]->lateMs[i]), 14,
                   {235, 200, 120});
            c.paste(x, y + title + 2 * line, w, h, rows[row]->outputs[i]);
        }
    }
    savePng(rig, "align.png", c.width(), c.height(), c.bottomUp());
}

std::vector<Row> runAlign(Rig& rig) {
    const Options& o = rig.options;
    const int w = o.width, h = o.height;
    const double fps = scenarioCameraFps(o, "align");
    const double hostMs = hostIntervalMs(o), cameraMs = 1000.0 / fps;
    const double total = scenarioSeconds(o, "align") - kPanelSeconds;
    const double beforeSeconds = 0.1 * total, stageSeconds = 0.2 * total;
    const double lagSeconds = total - beforeSeconds - stageSeconds;
    std::vector<std::string> names;
    for (int i = 0; i < kAlignCameras; ++i) names.push_back(format("align cam %.0f", i + 1.0));
    auto notAvailable = [&](const std::string& why) {
        std::vector<Row> rows;
        for (const std::string& n : names) rows.push_back(unavailable(n, why));
        rows.push_back(unavailable("align spread", why));
        return rows;
    };
    if (timeCodeStrip(w, h).cellWidth < 2)
        return notAvailable(format("the picture is too narrow for the stage's time code (at least %.0f pixels)",
                                   2.0 * kTimeCodeCells));

    // Each latency puts the camera's loop lag in the middle of its host
    // frame: the lag test's wait for the next exposure and for the next host
    // frame add half a camera and half a host interval on average.
    std::vector<double> latencies;
    for (int frames : kAlignLoopFrames)
        latencies.push_back(std::max(0.0, frames * hostMs - 0.5 * hostMs - 0.5 * cameraMs));
    const double maxLatency = *std::max_element(latencies.begin(), latencies.end());

    AlignShow show{Scene(SceneKind::Object, o.speed * kAlignStageSpeedup, o.seed + 19)};
    show.t0 = rig.clock.now();
    const AlignLogCapture capture(rig.lib);
    std::deque<AlignCamera> cams;
    for (int i = 0; i < kAlignCameras; ++i) {
        cams.emplace_back(rig, show, names[static_cast<size_t>(i)], w, h, fps, latencies[static_cast<size_t>(i)]);
        if (!cams.back().ok())
            return notAvailable("the plugin did not instantiate: " + firstLine(cams.back().failure()));
    }
    // "Smooth" off: a camera left without a delay would otherwise be filled
    // in along its motion, and the optical flow would cost most of the
    // scenario's time; the alignment itself only ever delays.
    for (AlignCamera& c : cams) {
        c.set(kSmooth, 0.0f);
        c.set(kAlignCams, 1.0f);
    }

    // Every camera renders the same host frame, then the time moves on;
    // after() returning false ends the stretch early.
    auto play = [&](double seconds, const std::function<bool(double)>& after) {
        const int64_t frames = std::llround(seconds * o.hostFps);
        for (int64_t i = 0; i < frames; ++i) {
            if (interrupted) throw std::runtime_error("interrupted");
            const double t = rig.clock.now();
            const bool onWall = t >= show.toWallAt && t < show.toStageAt;
            for (AlignCamera& c : cams) c.frame(t, onWall);
            const bool more = after(t);
            rig.clock.advance(hostMs);
            if (rig.progress != nullptr) rig.progress->frame("align");
            if (!more) {
                if (rig.progress != nullptr) rig.progress->skip(frames - i - 1);
                return;
            }
        }
    };

    // Each host frame of a stretch on the stage: every output's lateness from
    // its time code, and the moment the stage moved fastest for the picture.
    const int step = std::max(1, std::min(w, h) / 60);
    auto stageLuma = [&](double t) {
        const std::vector<uint8_t> p = show.stage.draw(t - show.t0, w, h);
        std::vector<float> s;
        for (int y = 0; y < h; y += step)
            for (int x = 0; x < w; x += step) {
                const uint8_t* q = &p[(static_cast<size_t>(y) * w + x) * 4];
                s.push_back(0.299f * q[0] + 0.587f * q[1] + 0.114f * q[2]);
            }
        return s;
    };
    std::vector<float> previousStage;
    auto measure = [&](double t, std::vector<Lateness>& late, AlignMoment& moment) {
        AlignMoment now;
        bool all = true;
        for (size_t i = 0; i < cams.size(); ++i) {
            AlignCamera& c = cams[i];
            double shows = 0.0;
            if (!readTimeCode(c.output(), w, h, t - show.t0, shows)) {
                ++late[i].unreadable;
                all = false;
                continue;
            }
            const double ms = t - show.t0 - shows;
            late[i].wallSum += ms;
            late[i].inputSum += t - c.camera().exposureMs(c.camera().frameIndex());
            ++late[i].frames;
            now.outputs.push_back(c.output());
            now.lateMs.push_back(ms);
            now.delayMs.push_back(c.parameter(kDelayMs));
        }
        const std::vector<float> stage = stageLuma(t);
        now.motion = 0.0;
        for (size_t k = 0; k < stage.size() && previousStage.size() == stage.size(); ++k)
            now.motion += std::fabs(stage[k] - previousStage[k]);
        previousStage = stage;
        if (all && now.motion > moment.motion) moment = std::move(now);
    };

    // Before: the stage with no delay, once the cameras have delivered what
    // they filmed from the start.
    std::vector<Lateness> before(cams.size()), after(cams.size());
    AlignMoment beforeMoment, afterMoment;
    const double beforeFrom = show.t0 + maxLatency + 3.0 * cameraMs;
    play(beforeSeconds, [&](double t) {
        if (t >= beforeFrom) measure(t, before, beforeMoment);
        return true;
    });

    // Each camera on its own wall, each lag test on, until every label has
    // carried one lag for a while and rests on enough flash switches. A
    // camera out of step with the host sees each switch after a wait that
    // takes only a few values, so a label from a handful of switches can land
    // one host frame off the loop it will show on the stage; the median of
    // ten or more is the loop the crew should align to.
    show.toWallAt = rig.clock.now();
    for (AlignCamera& c : cams) c.set(kLagTest, 1.0f);
    const double threshold = 0.5 * 0.7 * 255.0;  // half the default "Test Level"
    struct Loop {
        std::vector<LoopFrame> seen;
        std::vector<double> switches;
        bool flashOn = false;
        std::string label;
        double settledSince = 0.0;
    };
    std::vector<Loop> loops(cams.size());
    play(lagSeconds, [&](double t) {
        bool settled = true;
        for (size_t i = 0; i < cams.size(); ++i) {
            AlignCamera& c = cams[i];
            Loop& l = loops[i];
            l.seen.push_back({t, c.camera().exposureMs(c.camera().frameIndex())});
            const bool on = meanLuma(c.output()) > threshold;
            if (on != l.flashOn) l.switches.push_back(t);
            l.flashOn = on;
            const std::string label = c.lagLabel();
            if (label != l.label) l.settledSince = t;
            l.label = label;
            int ms = 0;
            settled = settled && std::sscanf(label.c_str(), "Lag %d ms", &ms) == 1 &&
                      t - l.settledSince >= kCrewSettleMs && l.switches.size() >= kAlignMinSwitches;
        }
        return !settled;
    });
    const double testEnd = rig.clock.now();

    // "Lag Test" off, every camera back on the stage. The stretch is judged
    // once every ring holds pictures of the stage as old as its delay; a
    // delay the group changes meanwhile starts the judging again.
    show.toStageAt = testEnd;
    for (AlignCamera& c : cams) c.set(kLagTest, 0.0f);
    std::vector<float> delays(cams.size(), -1.0f);
    double afterFrom = INFINITY;
    play(stageSeconds, [&](double t) {
        std::vector<float> now;
        for (AlignCamera& c : cams) now.push_back(c.parameter(kDelayMs));
        if (now != delays) {
            delays = now;
            const double maxDelay = *std::max_element(delays.begin(), delays.end());
            afterFrom = std::max(t, testEnd) + maxLatency + maxDelay + cameraMs + 2.0 * hostMs;
            after.assign(cams.size(), Lateness{});
            afterMoment = AlignMoment{};
            previousStage.clear();
        }
        if (t >= afterFrom) measure(t, after, afterMoment);
        return true;
    });

    // The panel of the camera delayed most, for its picture.
    cams.front().set(kShowInfo, 1.0f);
    play(kPanelSeconds, [](double) { return true; });
    savePng(rig, "align-panel.png", w, h, cams.front().output());
    if (!beforeMoment.outputs.empty() && !afterMoment.outputs.empty())
        saveAlignPicture(rig, w, h, latencies, beforeMoment, afterMoment, before, after);

    // What the host reads back at the end, and what the group should have
    // made of the labels: each "Lag ms" the label's lag, the largest residual
    // (lag less prediction) the target, and each camera's delay the target
    // less its own residual.
    struct Figures {
        std::string label;
        int labelled = 0;
        bool hasLag = false;
        float lagMs = 0.0f, predictMs = 0.0f, delayMs = 0.0f;
    };
    std::vector<Figures> figures(cams.size());
    double target = NAN;
    for (size_t i = 0; i < cams.size(); ++i) {
        Figures& f = figures[i];
        f.label = cams[i].lagLabel();
        f.hasLag = std::sscanf(f.label.c_str(), "Lag %d ms", &f.labelled) == 1;
        f.lagMs = cams[i].parameter(kLagMs);
        f.predictMs = cams[i].parameter(kPredictMs);
        f.delayMs = cams[i].parameter(kDelayMs);
        if (f.hasLag && f.labelled > 0) {
            const double residual = f.labelled - static_cast<double>(f.predictMs);
            target = std::isnan(target) ? residual : std::max(target, residual);
        }
    }

    std::vector<Row> rows;
    for (size_t i = 0; i < cams.size(); ++i) {
        AlignCamera& c = cams[i];
        const Figures& f = figures[i];
        const std::vector<double> lags = trueLoopLags(loops[i].switches, loops[i].seen);
        std::vector<double> judged;
        for (size_t k = 0; k < lags.size(); ++k)
            if (std::isfinite(lags[k]) && loops[i].switches[k] + kCrewJudgedAfterMs <= testEnd)
                judged.push_back(lags[k]);
        const double truth = median(judged);
        const double residual = f.labelled - static_cast<double>(f.predictMs);
        const bool member = f.hasLag && f.labelled > 0 && std::isfinite(target);
        const double wanted = member ? std::clamp(target - residual, 0.0, 500.0) : 0.0;
        const std::string wantedLog =
            format("Qel Tarvido: Align Cams: %.0f cameras at %.0f ms; this camera delayed %.0f ms",
                   static_cast<double>(cams.size()), std::round(target), wanted);
        const std::string lastLog = c.log().empty() ? std::string("(none)") : c.log().back();

        Row r;
        r.scenario = c.name();
        r.measured = (f.hasLag ? format("Lag %.0f ms", f.labelled) : "label \"" + f.label + "\"") +
                     format("; Lag ms %.0f, Delay ms %.0f; ", f.lagMs, f.delayMs) +
                     format("%.1f -> %.1f ms late", before[i].wall(), after[i].wall());
        r.truth = judged.empty() ? "no flash switch judged"
                                 : format("loop %.1f ms (median of %.0f switches)", truth,
                                          static_cast<double>(judged.size()));
        r.target = format("label within %.1f ms", hostMs) +
                   (member ? format("; Delay ms = %.0f - %.0f", std::round(target), residual) : std::string());
        const bool labelRight = f.hasLag && !judged.empty() && std::fabs(f.labelled - truth) <= hostMs + 0.5;
        const bool lagSet = f.hasLag && f.lagMs == static_cast<float>(f.labelled);
        const bool delaySet = std::fabs(f.delayMs - wanted) < 0.5;
        const bool logged = lastLog == wantedLog;
        r.verdict = !f.hasLag ? Verdict::NotAvailable
                              : labelRight && lagSet && delaySet && logged ? Verdict::Pass : Verdict::Fail;
        r.note = format("latency %.1f ms, %.0f fps; its own lag test with \"Align Cams\" on", c.latencyMs(), fps) +
                 format(" (%.1f s, the camera on its wall); value events to the host: \"Lag ms\" %.0f, "
                        "\"Delay ms\" %.0f; host log: \"",
                        (testEnd - show.toWallAt) / 1000.0, static_cast<double>(c.lagMsEvents()),
                        static_cast<double>(c.delayMsEvents())) +
                 lastLog + "\"";
        if (!lagSet) r.note += "; \"Lag ms\" is NOT the label's lag";
        if (!delaySet) r.note += format("; \"Delay ms\" is NOT the %.0f ms the group needs", wanted);
        if (!logged) r.note += "; the host log's last line is NOT \"" + wantedLog + "\"";
        if (!f.hasLag) r.note += "; the lag test gave no result";
        rows.push_back(r);
    }

    std::vector<double> wallBefore, wallAfter, inputAfter;
    int64_t framesBefore = 0, framesAfter = 0, unreadable = 0;
    for (size_t i = 0; i < cams.size(); ++i) {
        wallBefore.push_back(before[i].wall());
        wallAfter.push_back(after[i].wall());
        inputAfter.push_back(after[i].input());
        framesBefore = i == 0 ? before[i].frames : std::min(framesBefore, before[i].frames);
        framesAfter = i == 0 ? after[i].frames : std::min(framesAfter, after[i].frames);
        unreadable += before[i].unreadable + after[i].unreadable;
    }
    if (framesBefore == 0 || framesAfter == 0) {
        rows.push_back(
            unavailable("align spread", "no output with a readable time code in a stretch (raise --seconds)"));
        return rows;
    }
    const double spreadBefore = spreadOf(wallBefore), spreadAfter = spreadOf(wallAfter);
    Row spread;
    spread.scenario = "align spread";
    spread.measured = format("%.1f ms after (%.1f ms before)", spreadAfter, spreadBefore);
    spread.truth = format("0 ms: equally late (inputs %.1f ms apart)", spreadOf(inputAfter));
    spread.target = format("within %.1f ms (1 host frame)", hostMs);
    spread.verdict = spreadAfter <= hostMs ? Verdict::Pass : Verdict::Fail;
    spread.note = format("the largest less the smallest lateness on the wall, each the mean over %.0f host frames "
                         "before the lag tests (every \"Delay ms\" 0) and %.0f after \"Lag Test\" off; ",
                         static_cast<double>(framesBefore), static_cast<double>(framesAfter)) +
                  "lateness = host frame time less the moment of the stage whose time code the output carries";
    if (unreadable > 0)
        spread.note += format("; %.0f outputs without a readable time code", static_cast<double>(unreadable));
    rows.push_back(spread);
    return rows;
}

}  // namespace

double scenarioCameraFps(const Options& o, const std::string& name) {
    if (o.cameraFps > 0.0) return o.cameraFps;
    if (name == "lag" || name == "crew") return 50.0;  // a PAL camera, not in step with the host
    if (name == "align") return 50.0;                   // three such cameras
    if (name == "predict") return 30.0;
    if (name == "delay") return o.hostFps;
    return 25.0;  // smooth, footage
}

namespace {

// Per scenario: virtual seconds in the default show and in the longer one
// (--full, more flash switches, arrivals and host frames to each figure;
// --help lists both), and the real cost of a host frame relative to the lag
// test's, as measured on the software renderer (the optical flow dominates).
// The default show keeps every verdict with a margin on its smaller pictures.
struct Length {
    const char* name;
    double seconds, fullSeconds, frameCost;
};
constexpr Length kLengths[] = {{"lag", 10.0, 14.0, 1.0},
                               {"predict", 4.0, 7.0, 12.0},
                               {"delay", 3.0, 6.0, 1.5},
                               {"smooth", 4.0, 8.0, 12.0},
                               {"footage", 4.0, 12.0, 24.0},
                               // the lag test until the label settles (at most
                               // 65 %), then the stage under prediction
                               {"crew", 9.0, 9.0, 6.0},
                               // three instances: the stage without delay,
                               // the lag tests until every label settles (at
                               // most 65 %), the stage aligned
                               {"align", 16.0, 20.0, 4.0}};

}  // namespace

double scenarioFrameCost(const std::string& name) {
    for (const Length& l : kLengths)
        if (name == l.name) return l.frameCost;
    return 12.0;
}

double scenarioSeconds(const Options& o, const std::string& name) {
    double s = o.seconds;
    for (const Length& l : kLengths)
        if (s <= 0.0 && name == l.name) s = o.full ? l.fullSeconds : l.seconds;
    if (s <= 0.0) s = o.full ? 12.0 : 8.0;
    // predict plays two scenes, each with half the time; every scenario ends
    // with the panel frames.
    return s + (name == "lag" ? kLagPanelSeconds : kPanelSeconds);
}

std::vector<Row> runScenario(const std::string& name, Rig& rig) {
    if (name == "lag") return {runLag(rig)};
    if (name == "predict")
        return {runPredict(rig, SceneKind::Pan, "predict pan", "predict-pan.png", true),
                runPredict(rig, SceneKind::Object, "predict object", "predict-object.png", false)};
    if (name == "delay") return {runDelay(rig)};
    if (name == "smooth") return {runSmooth(rig)};
    if (name == "footage") return {runFootage(rig)};
    if (name == "crew") return runCrew(rig);
    if (name == "align") return runAlign(rig);
    return {unavailable(name, "unknown scenario")};
}

}  // namespace show

// align: three cameras of one show, each with its own latency, on three
// instances in one process with "Align Cams" on. The cameras first film the
// stage with "Delay ms" 0 (before), then each its own instance's output on
// the wall while that instance's lag test measures the loop ("Lag ms" follows
// the label and the group sets every "Delay ms"), then "Lag Test" goes off
// and all three turn back to the stage (after). The stage carries a clock
// (TimeCode.h), so how late a camera's picture is on the wall is read from
// its output: the host frame's time less the moment its picture shows.
// Judged per camera: the label within one host frame of the true loop lag,
// "Lag ms" the label's lag, "Delay ms" what the group needs and the host log
// saying so; and across the cameras (align spread): equally late on the
// wall after alignment, within one host frame.

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <stdexcept>

#include "show/Plot.h"
#include "show/Scenarios.h"
#include "show/Scene.h"
#include "show/TimeCode.h"

namespace show {

namespace {

constexpr int kAlignCameras = 3;
// The cameras' loop lags in host frames: 50, 83 and 133 ms at 60 Hz.
constexpr int kAlignLoopFrames[kAlignCameras] = {3, 5, 8};
// The stage's disc swings this many times faster than the scene speed, so
// that the time between the cameras shows in the picture as a step the eye
// sees.
constexpr double kAlignStageSpeedup = 3.0;
constexpr size_t kAlignMinSwitches = 10;  // flash switches each lag test sees at least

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
        testsupport::CameraOptions co = cameraOptions(rig.options, name_);
        co.latencyMs = latencyMs;
        camera_.emplace_back(
            w, h, fps,
            [this, &show](int64_t, double exposure, int fw, int fh) {
                if (exposure >= show.toWallAt && exposure < show.toStageAt) return wall_.filmedAt(exposure, fw, fh);
                return clockedScene(show.stage, exposure - show.t0, fw, fh);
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

    testsupport::VirtualCamera& camera() { return camera_.front(); }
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
    std::deque<testsupport::VirtualCamera> camera_;  // one; made once the camera films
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
// was; the row's title gives the means the verdict is taken from. Outputs
// from kHalveFromWidth up are shown at half size, so that three of them fit
// a reader's screen.
void saveAlignPicture(Rig& rig, int w, int h, const std::vector<double>& latencies, const AlignMoment& before,
                      const AlignMoment& after, const std::vector<Lateness>& meanBefore,
                      const std::vector<Lateness>& meanAfter) {
    const int gap = 12, title = 24, line = 18;
    const bool half = w >= kHalveFromWidth;
    const int pw = half ? w / 2 : w, ph = half ? h / 2 : h;
    const int rowHeight = title + 2 * line + ph + gap;
    Canvas c(kAlignCameras * pw + (kAlignCameras + 1) * gap, gap + 2 * rowHeight, {24, 24, 24});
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
            const int x = gap + i * (pw + gap);
            c.text(x, y + title + line - 4, format("camera %.0f: latency %.0f ms", i + 1.0, latencies[i]), 14,
                   {235, 235, 235});
            c.text(x, y + title + 2 * line - 4,
                   format("Delay ms %.0f: this frame %.0f ms late", rows[row]->delayMs[i], rows[row]->lateMs[i]), 14,
                   {235, 200, 120});
            const std::vector<uint8_t>& out = rows[row]->outputs[i];
            c.paste(x, y + title + 2 * line, pw, ph, half ? halved(w, h, out) : out);
        }
    }
    savePng(rig, "align.png", c.width(), c.height(), c.bottomUp());
}

}  // namespace

std::vector<Row> runAlign(Rig& rig) {
    const Options& o = rig.options;
    const int w = o.width, h = o.height;
    const double fps = scenarioCameraFps(o, "align");
    const double hostMs = hostIntervalMs(o), cameraMs = 1000.0 / fps;
    const double total = measuredSeconds(o, "align");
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
    auto play = [&](double seconds, const std::function<bool(int64_t, double)>& after) {
        const int64_t frames = std::llround(seconds * o.hostFps);
        for (int64_t i = 0; i < frames; ++i) {
            if (interrupted) throw std::runtime_error("interrupted");
            const double t = rig.clock.now();
            const bool onWall = t >= show.toWallAt && t < show.toStageAt;
            for (AlignCamera& c : cams) c.frame(t, onWall);
            const bool more = after(i, t);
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
    const int64_t beforeFrom = framesWithin(maxLatency + 3.0 * cameraMs, o.hostFps);
    play(beforeSeconds, [&](int64_t frame, double t) {
        if (frame >= beforeFrom) measure(t, before, beforeMoment);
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
    std::vector<LagTestWatch> loops(cams.size());
    play(lagSeconds, [&](int64_t, double t) {
        bool settled = true;
        for (size_t i = 0; i < cams.size(); ++i) {
            AlignCamera& c = cams[i];
            LagTestWatch& l = loops[i];
            l.see(t, c.camera().exposureMs(c.camera().frameIndex()), c.output());
            const bool labelSettled = l.settled(t, c.lagLabel());
            settled = settled && labelSettled && l.switches.size() >= kAlignMinSwitches;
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
    int64_t afterFrom = std::numeric_limits<int64_t>::max();
    play(stageSeconds, [&](int64_t frame, double t) {
        std::vector<float> now;
        for (AlignCamera& c : cams) now.push_back(c.parameter(kDelayMs));
        if (now != delays) {
            delays = now;
            const double maxDelay = *std::max_element(delays.begin(), delays.end());
            afterFrom = frame + framesWithin(maxLatency + maxDelay + cameraMs + 2.0 * hostMs, o.hostFps);
            after.assign(cams.size(), Lateness{});
            afterMoment = AlignMoment{};
            previousStage.clear();
        }
        if (frame >= afterFrom) measure(t, after, afterMoment);
        return true;
    });

    // The panel of the camera delayed most, for its picture.
    cams.front().set(kShowInfo, 1.0f);
    play(findScenario("align")->panelSeconds, [](int64_t, double) { return true; });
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
        f.hasLag = labelLag(f.label, f.labelled);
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
            if (std::isfinite(lags[k]) && loops[i].followedFor(k, kFlashJudgedAfterMs, o.hostFps))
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

}  // namespace show

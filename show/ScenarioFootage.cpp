// footage: real and generated video played as the camera, with "Predict ms"
// one camera interval, so the plugin shows each frame as it should look when
// the next one arrives; the next frame of the clip is the truth (--lead 2:
// two intervals ahead, judged against the frame after next). By default the
// clips are the default footage (vtest.avi), development clips of known
// motion made in memory at the show's picture size (show/clips) and real
// development clips, webcam footage of people signing kept in the repository
// (show/clips/real); the longer show plays every one; --footage FILE plays
// that file alone.
//
// The development clips are filmed with a camera's effects (motion blur, a
// rolling shutter, a drifting exposure, sensor noise, an H.264 round trip),
// each at its own frame rate, and the camera films them at that rate; a
// video file plays at its own rate too when one interval of it is within
// "Predict ms" (80 ms), else at the scenario's 25 fps. --camera-fps sets
// one rate for all.
//
// Every clip is played twice, each time on a fresh instance with the same
// camera (phase, noise): with the standard motion pipeline and with "Fine
// Motion". Judged on the host frames a camera frame arrives after the
// warm-up: per pipeline the gain of the output over the camera picture shown
// as it is, and the share of those frames on which the output was further
// from the truth than that late picture. A video file must gain above
// +0.1 dB with each pipeline; the development clips' rows, generated or
// real, are figures to read.
// The clips count in two sets fixed before any tuning: Fine Motion is held
// on the held-out set (its clips and the video files) to a mean gain 0.5 dB
// above the standard pipeline's, no clip below 0 dB or more than 0.1 dB
// below the standard, and no more frames worse than the late picture; on the
// tuning set only to no clip more than 0.1 dB below the standard. The real
// development clips are split the same way and summed apart, each part held
// to its set's target: the real held-out part beside the generated held-out
// set, the figures that count. Judged only on pictures 320 px wide or more.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/PanelReader.h"
#include "plugin/Parameters.h"
#include "show/Compare.h"
#include "show/Scenarios.h"
#include "show/clips/Clip.h"
#include "show/clips/DevClips.h"
#include "show/clips/RealClips.h"

namespace show {

namespace {

// The clip, with every camera effect for a development clip; the noise and
// the exposure's moments come from the show's seed. Both plays film the same
// one from its first frame (a development clip is made once: its frames and
// its H.264 stream are the costly part).
std::unique_ptr<Clip> openClip(const FootageChoice& choice, const Options& o, std::string& error) {
    if (!choice.file.empty()) {
        auto file = std::make_unique<FootageClip>();
        if (!file->open(choice.file, o.width, error)) return nullptr;
        return file;
    }
    return makeDevClip(choice.name, o.width, o.height, o.seed * 7919u + 17u, ClipEffects{}, error);
}

// The rate the camera films a clip at: --camera-fps when given; else the
// clip's own when "Predict ms" can reach one interval of it; else the
// scenario's. Two frames ahead (--lead 2), "Predict ms" must reach two.
double filmingFps(const Options& o, const Clip& clip) {
    if (o.cameraFps > 0.0) return o.cameraFps;
    const double own = clip.fps();
    return own >= o.lead * 1000.0 / static_cast<double>(tarvido::kPredictMaxMs) ? own : scenarioCameraFps(o, "footage");
}

// The pictures of one judged host frame.
struct Moment {
    int64_t hostFrame = -1, cameraFrame = -1;
    std::vector<uint8_t> input, output, truth;
};

struct Play {
    std::string failure;  // empty when the clip played
    double fps = 0.0;     // the camera's rate
    int w = 0, h = 0;
    int sourceW = 0, sourceH = 0;
    double sourceFps = 0.0;
    Tally tally;
    Moment last;  // the last judged host frame
    int64_t played = 0;
    bool ended = false;
    double liveDb = std::nan("");  // the panel's live prediction gain after the play; NaN when it shows none
};

// The dB figure a mode line ends in ("... +1.8 dB"); NaN without one.
double liveGainOf(const std::vector<std::string>& lines) {
    if (lines.size() < 3) return std::nan("");
    const std::string& line = lines[2];
    const size_t end = line.rfind(" dB");
    if (end == std::string::npos || end + 3 != line.size()) return std::nan("");
    return std::strtod(line.c_str() + line.rfind(' ', end - 1) + 1, nullptr);
}

// One clip through one fresh instance, "Fine Motion" on or off. The first
// play of the scenario also films the info panel for its picture.
Play playClip(Rig& rig, const FootageChoice& choice, Clip* clip, const std::string& openFailure, bool fine,
              bool panel) {
    using testsupport::VirtualCamera;
    const Options& o = rig.options;
    Play p;
    if (clip == nullptr) {
        p.failure = openFailure;
        return p;
    }
    p.w = clip->width();
    p.h = clip->height();
    p.sourceFps = clip->fps();
    if (auto* file = dynamic_cast<FootageClip*>(clip)) {
        p.sourceW = file->footage().sourceWidth();
        p.sourceH = file->footage().sourceHeight();
    } else {
        p.sourceW = p.w;
        p.sourceH = p.h;
    }
    const int w = p.w, h = p.h;
    const double fps = filmingFps(o, *clip);
    p.fps = fps;
    const double seconds = measuredSeconds(o, "footage");
    const int64_t warmUp = framesWithin(std::min(1500.0, seconds * 1000.0 / 3.0), o.hostFps);
    Stage stage(rig, choice.name + (fine ? " fine" : ""), w, h);
    if (!stage.ok()) {
        p.failure = "the plugin did not instantiate: " + firstLine(stage.failure());
        return p;
    }

    const double t0 = rig.clock.now();
    std::vector<uint8_t> held;
    // The same camera on every play of every clip: phase and noise from the
    // scenario's name and the seed. A development clip carries its own
    // sensor noise (and its codec's loss), so the camera adds none to it.
    testsupport::CameraOptions options = cameraOptions(o, "footage");
    if (choice.file.empty()) options.noise = 0.0;
    VirtualCamera camera(
        w, h, fps,
        [&](int64_t index, double, int, int) {
            if (const std::vector<uint8_t>* f = clip->frame(index)) held = *f;
            return held;
        },
        t0, cameraPhase(o, "footage", fps), options);
    stage.set(kPredictMs, static_cast<float>(o.lead * 1000.0 / fps));
    stage.set(kFineMotion, fine ? 1.0f : 0.0f);

    const int margin = std::max(4, h / 24);
    p.played = stage.play(camera, seconds, [&](const HostFrame& f) {
        const std::vector<uint8_t>* next = clip->frame(camera.frameIndex() + o.lead);
        if (next == nullptr) {
            // The end of the clip, or a clip that could not be made.
            if (const auto* dev = dynamic_cast<const DevClip*>(clip); dev != nullptr && !dev->lastError().empty())
                p.failure = dev->lastError();
            p.ended = true;
            return false;
        }
        // Judged on the host frame a camera frame arrives: then the plugin
        // shows it one camera interval ahead (or --lead), which is the next
        // frame (or the one after).
        if (!f.fresh || f.index < warmUp) return true;

        const std::vector<float> lt = luma(*next);
        p.tally.add(meanSquaredError(luma(camera.pixels()), lt, w, h, margin),
                    meanSquaredError(luma(f.output), lt, w, h, margin));
        p.last = {f.index, camera.frameIndex(), camera.pixels(), f.output, *next};
        return true;
    });
    // The live figure the panel shows once the play is over: the plugin's own
    // one-interval check of its last 3 s, to set beside the judged gain.
    stage.set(kShowInfo, 1.0f);
    stage.hold(camera, 0.3);
    p.liveDb = liveGainOf(panelreader::readScaledPanel(stage.lastOutput(), w, h).lines);
    if (panel) {
        stage.hold(camera, findScenario("footage")->panelSeconds);
        savePng(rig, "footage-panel.png", w, h, stage.lastOutput());
    }
    return p;
}

// Input, both outputs and the truth of the last judged host frame, which is
// the same one on both plays (the camera decides which frames are judged).
void savePicture(Rig& rig, const std::string& file, const std::string& clip, const Play& standard, const Play& fine) {
    const std::string title =
        clip + format(" clip, host frame %.0f of its play, camera frame %.0f (the last judged)",
                      static_cast<double>(standard.last.hostFrame), static_cast<double>(standard.last.cameraFrame)) +
        (fine.last.hostFrame == standard.last.hostFrame ? "" : "; fine: another frame");
    savePanels(rig, file, standard.w, standard.h,
               {{&standard.last.input, "camera input"},
                {&standard.last.output, "standard"},
                {&fine.last.output, "Fine Motion"},
                {&standard.last.truth, "truth: next camera frame"}},
               title);
}

std::string pairText(double standard, double fine, int64_t worseStandard, int64_t worseFine, int64_t judged) {
    const double d = fine - standard;
    auto share = [&](int64_t worse) { return shareText(judged > 0 ? static_cast<double>(worse) / judged : 0.0); };
    return "std " + dbText(standard) + ", fine " + dbText(fine) + ", diff " + dbText(d) + "; worse " +
           share(worseStandard) + " / " + share(worseFine);
}

Row clipRow(const FootageChoice& choice, const Play& standard, const Play& fine, const Options& o) {
    const std::string name = "footage " + choice.name;
    if (!standard.failure.empty()) return unavailable(name, standard.failure);
    if (!fine.failure.empty()) return unavailable(name, "with Fine Motion: " + fine.failure);
    if (standard.tally.judged == 0 || fine.tally.judged == 0) return unavailable(name, "the clip is too short to measure");
    const Tally& s = standard.tally;
    const Tally& f = fine.tally;
    Row r;
    r.scenario = name;
    r.measured = pairText(s.gain(), f.gain(), s.worse, f.worse, s.judged);
    r.truth = format(o.lead == 1 ? "next camera frame (camera alone: %.1f luma rms)"
                                 : "camera frame after next (camera alone: %.1f luma rms)",
                     std::sqrt(s.errIn / static_cast<double>(s.judged)));
    if (!choice.file.empty() && !choice.real) {
        r.target = "each above +0.1 dB";
        r.verdict = s.gain() > 0.1 && f.gain() > 0.1 ? Verdict::Pass : Verdict::Fail;
    } else {
        r.target = "-";
        r.verdict = Verdict::Informative;
    }
    const double fps = standard.fps;
    const char* kind = choice.real ? " real development clip, " : choice.file.empty() ? " development clip, " : ", ";
    r.note = std::string(choice.heldOut ? "held-out" : "tuning") + kind +
             format("%.0fx%.0f at %.0f fps", standard.sourceW, standard.sourceH, standard.sourceFps) +
             format(" played at %.0f fps, \"Predict ms\" %.1f, judged on %.0f arrivals", fps,
                    o.lead * 1000.0 / fps, static_cast<double>(s.judged));
    if (standard.ended) r.note += format(" (clip ended after %.1f s)", static_cast<double>(standard.played) / o.hostFps);
    auto live = [](double db) { return std::isnan(db) ? std::string("-") : dbText(db); };
    r.note += "; live figure on the panel (its last 3 s): std " + live(standard.liveDb) + ", fine " + live(fine.liveDb);
    return r;
}

// The row of one set of clips (tuning or held out, generated or real): the
// mean of its clips' gains, the worst clip's difference, the lowest Fine
// Motion gain and the worse frames over all its clips, held to the set's
// target. `set` names the row ("tuning set", "real held-out part") and
// `clips` its clips in the note ("tuning", "real held-out").
Row summaryRow(const std::string& set, const std::string& clips, const FineTarget& target,
               const std::vector<ClipComparison>& compared, const std::vector<std::string>& played, int width) {
    const ComparisonSummary s = summarize(compared);
    Row r;
    r.scenario = "footage, " + set + ", " + std::to_string(s.clips) + (s.clips == 1 ? " clip" : " clips");
    r.truth = "the clips' next camera frames";
    r.target = targetText(target);
    std::string names;
    for (const std::string& n : played) names += (names.empty() ? "" : ", ") + n;
    r.note = clips + " clips played: " + names +
             ". std / fine: the standard motion pipeline / \"Fine Motion\", each clip on the same camera; gains are "
             "10 log10(camera error / output error) against the next frame (the one after with --lead 2), 0 dB "
             "being the camera shown as it is; "
             "worse: share of judged frames on which the output was further from the truth than the late camera "
             "picture. This row: the mean of the clips' gains, the worst clip's difference, the lowest Fine Motion "
             "gain, the worse frames over all clips";
    if (s.clips == 0) {
        r.measured = "-";
        r.verdict = Verdict::NotAvailable;
        r.note += "; no clip was measured with both pipelines";
        return r;
    }
    r.measured = "std " + dbText(s.meanStandard) + ", fine " + dbText(s.meanFine) + ", diff " +
                 dbText(s.meanDifference) + " (worst " + dbText(s.worstDifference) + ", " + s.worstClip +
                 "; lowest fine " + dbText(s.lowestFine) + ", " + s.lowestFineClip + "); worse " +
                 shareText(s.worseShareStandard()) + " / " + shareText(s.worseShareFine());
    if (fineJudgedAt(width)) {
        r.verdict = fineMeetsTarget(s, target) ? Verdict::Pass : Verdict::Fail;
    } else {
        r.verdict = Verdict::NotJudged;
        r.verdictReason = "picture too small";
        r.note += ". Fine Motion's target is judged on clips played " + std::to_string(kFineJudgedFromWidth) +
                  " px wide or more (these: " + std::to_string(width) +
                  " px): on smaller pictures the motion is a few pixels and the two pipelines differ by little more "
                  "than the noise";
    }
    return r;
}

}  // namespace

std::vector<FootageChoice> devFootage() {
    std::vector<FootageChoice> choices;
    for (const ClipInfo& c : devClips()) choices.push_back({c.name, "", c.set == ClipSet::HeldOut, false});
    for (const ClipInfo& c : realClips())
        choices.push_back({c.name, realClipPath(c.name), c.set == ClipSet::HeldOut, true});
    return choices;
}

std::vector<Row> runFootage(Rig& rig) {
    const Options& o = rig.options;
    const std::vector<FootageChoice> clips = footageClips(o, devFootage());
    if (clips.empty()) return {unavailable("footage", "no footage file and no development clip to play")};

    // The picture of the scenario: the clip with a layer in front when it is
    // played (the pipelines part most at its edges), else the first.
    size_t pictured = 0;
    for (size_t i = 0; i < clips.size(); ++i)
        if (clips[i].name == "parallax") pictured = i;

    // The clips' sums: the generated clips (with the video files) and the
    // real ones apart, each split into its tuning and held-out sets.
    struct Sums {
        std::vector<ClipComparison> compared;
        std::vector<std::string> played;
    };
    Sums sums[2][2];  // [real][held out]
    std::vector<Row> rows;
    for (size_t i = 0; i < clips.size(); ++i) {
        // A development clip is made once and filmed by both plays; a file
        // is opened afresh for each (its reader goes forward only).
        std::string failure;
        std::unique_ptr<Clip> clip = openClip(clips[i], o, failure);
        const Play standard = playClip(rig, clips[i], clip.get(), failure, false, i == 0);
        if (!clips[i].file.empty()) clip = openClip(clips[i], o, failure);
        const Play fine = playClip(rig, clips[i], clip.get(), failure, true, false);
        clip.reset();
        rows.push_back(clipRow(clips[i], standard, fine, o));
        Sums& sum = sums[clips[i].real][clips[i].heldOut];
        sum.played.push_back(clips[i].name);
        if (rows.back().verdict == Verdict::NotAvailable) continue;
        sum.compared.push_back({clips[i].name, standard.tally, fine.tally});
        if (i == pictured) savePicture(rig, "footage.png", clips[i].name, standard, fine);
        if (o.allPictures) {
            const std::string stem = clips[i].name.substr(0, clips[i].name.find_last_of('.'));
            savePicture(rig, "footage-" + stem + ".png", clips[i].name, standard, fine);
        }
    }
    // A set none of whose clips was played (--footage FILE) has no row.
    struct Set {
        bool real, heldOut;
        const char *row, *clips;
        const FineTarget& target;
    };
    for (const Set& set : {Set{false, false, "tuning set", "tuning", kTuningTarget},
                           Set{false, true, "held-out set", "held-out", kHeldOutTarget},
                           Set{true, false, "real tuning part", "real tuning", kTuningTarget},
                           Set{true, true, "real held-out part", "real held-out", kHeldOutTarget}}) {
        const Sums& sum = sums[set.real][set.heldOut];
        if (!sum.played.empty())
            rows.push_back(summaryRow(set.row, set.clips, set.target, sum.compared, sum.played, o.width));
    }
    return rows;
}

}  // namespace show

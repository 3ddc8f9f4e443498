// footage: real and generated video played as the camera, with "Predict ms"
// one camera interval, so the plugin shows each frame as it should look when
// the next one arrives; the next frame of the clip is the truth. By default
// the clips are the default footage (vtest.avi) and development clips of
// known motion made in memory at the show's picture size (show/clips; the
// longer show plays every one); --footage FILE plays that file alone.
//
// Every clip is played twice, each time on a fresh instance with the same
// camera (phase, noise): with the standard motion pipeline and with "Fine
// Motion". Judged on the host frames a camera frame arrives after the
// warm-up: per pipeline the gain of the output over the camera picture shown
// as it is, and the share of those frames on which the output was further
// from the truth than that late picture. A video file must gain above
// +0.1 dB with each pipeline; the development clips are figures to read. Over
// all clips, Fine Motion is held to a mean gain 0.75 dB above the standard
// pipeline's, no clip more than 0.1 dB below it, and fewer frames worse than
// the late picture; judged only on pictures 320 px wide or more.

#include <algorithm>
#include <cmath>
#include <memory>

#include "show/Compare.h"
#include "show/Scenarios.h"
#include "show/clips/Clip.h"
#include "show/clips/DevClips.h"

namespace show {

namespace {

// A fresh copy of the clip, so each play films it from its first frame. The
// development clips are made without sensor noise: the camera adds its own,
// the same on both plays.
std::unique_ptr<Clip> openClip(const FootageChoice& choice, const Options& o, std::string& error) {
    if (!choice.file.empty()) {
        auto file = std::make_unique<FootageClip>();
        if (!file->open(choice.file, o.width, error)) return nullptr;
        return file;
    }
    return makeDevClip(choice.name, o.width, o.height, 0, error);
}

// The pictures of one judged host frame.
struct Moment {
    int64_t hostFrame = -1, cameraFrame = -1;
    std::vector<uint8_t> input, output, truth;
};

struct Play {
    std::string failure;  // empty when the clip played
    int w = 0, h = 0;
    int sourceW = 0, sourceH = 0;
    double sourceFps = 0.0;
    Tally tally;
    Moment last;  // the last judged host frame
    int64_t played = 0;
    bool ended = false;
};

// One clip through one fresh instance, "Fine Motion" on or off. The first
// play of the scenario also films the info panel for its picture.
Play playClip(Rig& rig, const FootageChoice& choice, bool fine, bool panel) {
    using testsupport::VirtualCamera;
    const Options& o = rig.options;
    Play p;
    std::unique_ptr<Clip> clip = openClip(choice, o, p.failure);
    if (!clip) return p;
    p.w = clip->width();
    p.h = clip->height();
    p.sourceFps = clip->fps();
    if (auto* file = dynamic_cast<FootageClip*>(clip.get())) {
        p.sourceW = file->footage().sourceWidth();
        p.sourceH = file->footage().sourceHeight();
    } else {
        p.sourceW = p.w;
        p.sourceH = p.h;
    }
    const int w = p.w, h = p.h;
    const double fps = scenarioCameraFps(o, "footage");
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
    // scenario's name and the seed.
    VirtualCamera camera(
        w, h, fps,
        [&](int64_t index, double, int, int) {
            if (const std::vector<uint8_t>* f = clip->frame(index)) held = *f;
            return held;
        },
        t0, cameraPhase(o, "footage", fps), cameraOptions(o, "footage"));
    stage.set(kPredictMs, static_cast<float>(1000.0 / fps));
    stage.set(kFineMotion, fine ? 1.0f : 0.0f);

    const int margin = std::max(4, h / 24);
    p.played = stage.play(camera, seconds, [&](const HostFrame& f) {
        const std::vector<uint8_t>* next = clip->frame(camera.frameIndex() + 1);
        if (next == nullptr) {
            p.ended = true;
            return false;
        }
        // Judged on the host frame a camera frame arrives: then the plugin
        // shows it one camera interval ahead, which is the next frame.
        if (!f.fresh || f.index < warmUp) return true;
        const std::vector<float> lt = luma(*next);
        p.tally.add(meanSquaredError(luma(camera.pixels()), lt, w, h, margin),
                    meanSquaredError(luma(f.output), lt, w, h, margin));
        p.last = {f.index, camera.frameIndex(), camera.pixels(), f.output, *next};
        return true;
    });
    if (panel) {
        stage.set(kShowInfo, 1.0f);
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

Row clipRow(const FootageChoice& choice, const Play& standard, const Play& fine, double fps, const Options& o) {
    const std::string name = "footage " + choice.name;
    if (!standard.failure.empty()) return unavailable(name, standard.failure);
    if (!fine.failure.empty()) return unavailable(name, "with Fine Motion: " + fine.failure);
    if (standard.tally.judged == 0 || fine.tally.judged == 0) return unavailable(name, "the clip is too short to measure");
    const Tally& s = standard.tally;
    const Tally& f = fine.tally;
    Row r;
    r.scenario = name;
    r.measured = pairText(s.gain(), f.gain(), s.worse, f.worse, s.judged);
    r.truth = format("next camera frame (camera alone: %.1f luma rms)", std::sqrt(s.errIn / static_cast<double>(s.judged)));
    if (!choice.file.empty()) {
        r.target = "each above +0.1 dB";
        r.verdict = s.gain() > 0.1 && f.gain() > 0.1 ? Verdict::Pass : Verdict::Fail;
    } else {
        r.target = "-";
        r.verdict = Verdict::Informative;
    }
    r.note = (choice.file.empty() ? "development clip, " : "") +
             format("%.0fx%.0f at %.0f fps", standard.sourceW, standard.sourceH, standard.sourceFps) +
             format(" played at %.0f fps, \"Predict ms\" %.1f, judged on %.0f arrivals", fps, 1000.0 / fps,
                    static_cast<double>(s.judged));
    if (standard.ended) r.note += format(" (clip ended after %.1f s)", static_cast<double>(standard.played) / o.hostFps);
    return r;
}

Row summaryRow(const std::vector<ClipComparison>& compared, const std::vector<FootageChoice>& clips, int width) {
    const ComparisonSummary s = summarize(compared);
    Row r;
    r.scenario = "footage, " + std::to_string(s.clips) + (s.clips == 1 ? " clip" : " clips");
    r.truth = "the clips' next camera frames";
    r.target = format("fine mean >= std + %.2f dB, no clip below std by > %.1f dB, fewer frames worse", kFineLeadDb,
                      kFineLossDb);
    std::string played;
    for (const FootageChoice& c : clips) played += (played.empty() ? "" : ", ") + c.name;
    r.note = "clips played: " + played +
             ". std / fine: the standard motion pipeline / \"Fine Motion\", each clip on the same camera; gains are "
             "10 log10(camera error / output error) against the next frame, 0 dB being the camera shown as it is; "
             "worse: share of judged frames on which the output was further from the truth than the late camera "
             "picture. This row: the mean of the clips' gains, the worst clip's difference, the worse frames over "
             "all clips";
    if (s.clips == 0) {
        r.measured = "-";
        r.verdict = Verdict::NotAvailable;
        r.note += "; no clip was measured with both pipelines";
        return r;
    }
    r.measured = "std " + dbText(s.meanStandard) + ", fine " + dbText(s.meanFine) + ", diff " +
                 dbText(s.meanDifference) + " (worst " + dbText(s.worstDifference) + ", " + s.worstClip +
                 "); worse " + shareText(s.worseShareStandard()) + " / " + shareText(s.worseShareFine());
    if (fineJudgedAt(width)) {
        r.verdict = fineMeetsTarget(s) ? Verdict::Pass : Verdict::Fail;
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

std::vector<Row> runFootage(Rig& rig) {
    const Options& o = rig.options;
    const std::vector<FootageChoice> clips = footageClips(o, devClipNames());
    if (clips.empty()) return {unavailable("footage", "no footage file and no development clip to play")};
    const double fps = scenarioCameraFps(o, "footage");

    // The picture of the scenario: the clip with a layer in front when it is
    // played (the pipelines part most at its edges), else the first.
    size_t pictured = 0;
    for (size_t i = 0; i < clips.size(); ++i)
        if (clips[i].name == "parallax") pictured = i;

    std::vector<Row> rows;
    std::vector<ClipComparison> compared;
    for (size_t i = 0; i < clips.size(); ++i) {
        const Play standard = playClip(rig, clips[i], false, i == 0);
        const Play fine = playClip(rig, clips[i], true, false);
        rows.push_back(clipRow(clips[i], standard, fine, fps, o));
        if (rows.back().verdict == Verdict::NotAvailable) continue;
        compared.push_back({clips[i].name, standard.tally, fine.tally});
        if (i == pictured) savePicture(rig, "footage.png", clips[i].name, standard, fine);
        if (o.allPictures) {
            const std::string stem = clips[i].name.substr(0, clips[i].name.find_last_of('.'));
            savePicture(rig, "footage-" + stem + ".png", clips[i].name, standard, fine);
        }
    }
    rows.push_back(summaryRow(compared, clips, o.width));
    return rows;
}

}  // namespace show

// predict: two scenes with known motion, a pan and an object over a still
// background, each filmed for half the scenario with "Predict ms" set to the
// camera latency (20 to 80 ms), and each played twice on fresh instances with
// the same camera (phase, noise): with the standard motion pipeline and with
// "Fine Motion". The truth is the scene as far ahead of the camera frame
// shown as the plugin aims: the frame's exposure, its age since it arrived,
// and the prediction. Judged: the gain of each pipeline's output over the
// camera picture shown as it is, above +0.1 dB on each scene. For the pan
// the show also measures how far ahead the output really is: the shift
// between the output and the aimed truth, over the pan's speed, added to the
// prediction asked for (the median over the judged host frames).

#include <algorithm>
#include <cmath>

#include "show/Compare.h"
#include "show/Scenarios.h"
#include "show/Scene.h"

namespace show {

namespace {

struct ScenePlay {
    std::string failure;  // empty when the scene played
    Tally tally;
    std::vector<double> leadsMs;  // per judged host frame, how far ahead of the camera the output is (pan only)
    std::vector<uint8_t> input, output, truth;  // the last judged host frame
};

ScenePlay playScene(Rig& rig, SceneKind kind, const std::string& rowName, bool fine, bool panelPicture) {
    using testsupport::VirtualCamera;
    const Options& o = rig.options;
    const int w = o.width, h = o.height;
    const double fps = scenarioCameraFps(o, "predict");
    const double predictMs = std::clamp(o.latencyMs, 20.0, 80.0);
    const double seconds = measuredSeconds(o, "predict") / 2.0;
    const int64_t warmUp = framesWithin(std::min(1500.0, seconds * 1000.0 / 3.0), o.hostFps);
    ScenePlay p;
    Stage stage(rig, rowName + (fine ? " fine" : ""), w, h);
    if (!stage.ok()) {
        p.failure = "the plugin did not instantiate: " + firstLine(stage.failure());
        return p;
    }

    const double t0 = rig.clock.now();
    const Scene scene(kind, o.speed, o.seed);
    // The camera is named after the scene, not the pipeline: both plays get
    // the same phase and noise.
    VirtualCamera camera(
        w, h, fps, [&](int64_t, double exposure, int fw, int fh) { return scene.draw(exposure - t0, fw, fh); }, t0,
        cameraPhase(o, rowName, fps), cameraOptions(o, rowName));
    stage.set(kPredictMs, static_cast<float>(predictMs));
    stage.set(kFineMotion, fine ? 1.0f : 0.0f);

    const int margin = std::min(h / 4, static_cast<int>(std::ceil(o.speed * (predictMs + 1000.0 / fps) / 1000.0)) + 4);
    int64_t shownIndex = -1;
    double shownSince = t0;
    stage.play(camera, seconds, [&](const HostFrame& f) {
        if (camera.frameIndex() != shownIndex) {
            shownIndex = camera.frameIndex();
            shownSince = f.t;
        }
        if (f.index < warmUp) return true;
        // The plugin extrapolates the newest camera frame by its age since it
        // arrived plus the prediction: that moment of the scene is the truth.
        const double truthAt = camera.exposureMs(shownIndex) + (f.t - shownSince) + predictMs - t0;
        std::vector<uint8_t> truth = scene.draw(truthAt, w, h);
        const std::vector<float> lt = luma(truth), lo = luma(f.output);
        p.tally.add(meanSquaredError(luma(camera.pixels()), lt, w, h, margin), meanSquaredError(lo, lt, w, h, margin));
        if (kind == SceneKind::Pan) {
            const double late = pictureLeadMs(lt, lo, w, h, margin, o.speed / 1000.0);
            if (std::isfinite(late)) p.leadsMs.push_back(predictMs + late);
        }
        p.input = camera.pixels();
        p.output = f.output;
        p.truth = std::move(truth);
        return true;
    });
    if (panelPicture) {
        stage.set(kShowInfo, 1.0f);
        stage.hold(camera, findScenario("predict")->panelSeconds);
        savePng(rig, "predict-panel.png", w, h, stage.lastOutput());
    }
    return p;
}

Row predictScene(Rig& rig, SceneKind kind, const std::string& rowName, const std::string& file, bool panelPicture) {
    const Options& o = rig.options;
    const double predictMs = std::clamp(o.latencyMs, 20.0, 80.0);
    const ScenePlay standard = playScene(rig, kind, rowName, false, panelPicture);
    const ScenePlay fine = playScene(rig, kind, rowName, true, false);
    if (!standard.failure.empty()) return unavailable(rowName, standard.failure);
    if (!fine.failure.empty()) return unavailable(rowName, "with Fine Motion: " + fine.failure);
    const Tally& s = standard.tally;
    const Tally& f = fine.tally;
    if (s.judged == 0 || f.judged == 0) return unavailable(rowName, "too short to measure (raise --seconds)");
    savePanels(rig, file, o.width, o.height,
               {{&standard.input, "camera input"},
                {&standard.output, "standard"},
                {&fine.output, "Fine Motion"},
                {&standard.truth, format("truth: scene %.0f ms ahead", predictMs)}},
               rowName + ": the last judged host frame, the same on both plays");

    Row r;
    r.scenario = rowName;
    r.measured = "std " + dbText(s.gain()) + ", fine " + dbText(f.gain()) + ", diff " + dbText(f.gain() - s.gain());
    r.truth = format("scene %.0f ms ahead (camera alone: %.1f luma rms)", predictMs,
                     std::sqrt(s.errIn / static_cast<double>(s.judged)));
    r.target = "each above +0.1 dB";
    r.verdict = s.gain() > 0.1 && f.gain() > 0.1 ? Verdict::Pass : Verdict::Fail;
    r.note = format("std / fine: the standard motion pipeline / \"Fine Motion\" on the same camera; gain = 10 "
                    "log10(camera error / output error) against the true scene over %.0f host frames; 0 dB is the "
                    "camera shown as it is",
                    static_cast<double>(s.judged));
    if (kind == SceneKind::Pan) {
        auto ahead = [&](const ScenePlay& p) {
            return p.leadsMs.empty() ? std::string("-") : format("%.0f", median(p.leadsMs));
        };
        r.measured += "; ahead " + ahead(standard) + " / " + ahead(fine) + " ms";
        r.note += "; ahead: the picture is that far ahead of the camera (std / fine; asked " +
                  format("%.0f ms): the prediction asked plus the output's shift against the aimed scene over ",
                         predictMs) +
                  "the pan's speed, the median over the judged host frames";
    }
    return r;
}

}  // namespace

std::vector<Row> runPredict(Rig& rig) {
    return {predictScene(rig, SceneKind::Pan, "predict pan", "predict-pan.png", true),
            predictScene(rig, SceneKind::Object, "predict object", "predict-object.png", false)};
}

}  // namespace show

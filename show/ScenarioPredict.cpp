// predict: two scenes with known motion, a pan and an object over a still
// background, each filmed for half the scenario with "Predict ms" set to the
// camera latency (20 to 80 ms). The truth is the scene as far ahead of the
// camera frame shown as the plugin aims: the frame's exposure, its age since
// it arrived, and the prediction. Judged: the gain of the output over the
// camera picture shown as it is, above +0.1 dB on each scene.

#include <algorithm>
#include <cmath>

#include "show/Scenarios.h"
#include "show/Scene.h"

namespace show {

namespace {

Row predictScene(Rig& rig, SceneKind kind, const std::string& rowName, const std::string& file, bool panelPicture) {
    using testsupport::VirtualCamera;
    const Options& o = rig.options;
    const int w = o.width, h = o.height;
    const double fps = scenarioCameraFps(o, "predict");
    const double predictMs = std::clamp(o.latencyMs, 20.0, 80.0);
    const double seconds = measuredSeconds(o, "predict") / 2.0;
    const int64_t warmUp = framesWithin(std::min(1500.0, seconds * 1000.0 / 3.0), o.hostFps);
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
        const std::vector<float> lt = luma(truth);
        errIn += meanSquaredError(luma(camera.pixels()), lt, w, h, margin);
        errOut += meanSquaredError(luma(f.output), lt, w, h, margin);
        ++measured;
        lastIn = camera.pixels();
        lastTruth = std::move(truth);
        return true;
    });
    if (measured == 0) return unavailable(rowName, "too short to measure (raise --seconds)");
    saveSideBySide(rig, file, w, h, lastIn, stage.lastOutput(), lastTruth,
                   format("truth: scene %.0f ms ahead", predictMs));
    if (panelPicture) {
        stage.set(kShowInfo, 1.0f);
        stage.hold(camera, findScenario("predict")->panelSeconds);
        savePng(rig, "predict-panel.png", w, h, stage.lastOutput());
    }
    const double gain = gainDb(errIn, errOut);
    Row r;
    r.scenario = rowName;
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

}  // namespace

std::vector<Row> runPredict(Rig& rig) {
    return {predictScene(rig, SceneKind::Pan, "predict pan", "predict-pan.png", true),
            predictScene(rig, SceneKind::Object, "predict object", "predict-object.png", false)};
}

}  // namespace show

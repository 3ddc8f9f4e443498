// footage: real video (--footage, by default vtest.avi) played as the camera,
// with "Predict ms" one camera interval, so the plugin shows each frame as it
// should look when the next one arrives. The next camera frame of the clip is
// the truth. Judged on the host frames a camera frame arrives: the gain of the
// output over the camera picture shown as it is, above +0.1 dB.

#include <algorithm>
#include <cmath>

#include "show/Footage.h"
#include "show/Scenarios.h"

namespace show {

std::vector<Row> runFootage(Rig& rig) {
    using testsupport::VirtualCamera;
    const Options& o = rig.options;
    Footage footage;
    std::string error;
    if (!footage.open(o.footage, o.width, 0, error)) return {unavailable("footage", error)};
    const int w = footage.width(), h = footage.height();
    const double fps = scenarioCameraFps(o, "footage");
    const double predictMs = 1000.0 / fps;
    const double seconds = measuredSeconds(o, "footage");
    const int64_t warmUp = framesWithin(std::min(1500.0, seconds * 1000.0 / 3.0), o.hostFps);
    Stage stage(rig, "footage", w, h);
    if (!stage.ok()) return {unavailable("footage", "the plugin did not instantiate: " + firstLine(stage.failure()))};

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
    const int64_t played = stage.play(camera, seconds, [&](const HostFrame& f) {
        const std::vector<uint8_t>* next = footage.frame(camera.frameIndex() + 1);
        if (next == nullptr) {
            ended = true;
            return false;
        }
        // Judged on the host frame a camera frame arrives: then the plugin
        // shows it one camera interval ahead, which is the next frame.
        if (!f.fresh || f.index < warmUp) return true;
        const std::vector<float> lt = luma(*next);
        errIn += meanSquaredError(luma(camera.pixels()), lt, w, h, margin);
        errOut += meanSquaredError(luma(f.output), lt, w, h, margin);
        ++measured;
        lastIn = camera.pixels();
        lastOut = f.output;
        lastTruth = *next;
        return true;
    });
    if (measured == 0) return {unavailable("footage", "the clip is too short to measure")};
    saveSideBySide(rig, "footage.png", w, h, lastIn, lastOut, lastTruth, "truth: next camera frame");
    stage.set(kShowInfo, 1.0f);
    stage.hold(camera, findScenario("footage")->panelSeconds);
    savePng(rig, "footage-panel.png", w, h, stage.lastOutput());

    const double gain = gainDb(errIn, errOut);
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
    return {r};
}

}  // namespace show

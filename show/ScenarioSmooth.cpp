// smooth: a slow camera (25 fps) filming a steady pan in a faster host, with
// "Smooth" on. On every host frame the picture's position is taken from the
// plugin's output (the input's known position plus the shift between input
// and output) and from the raw input. Judged: the output moves from host
// frame to host frame more evenly than the raw camera, its step jitter below
// 0.9 times the raw one.

#include <algorithm>
#include <cmath>

#include "show/Scenarios.h"
#include "show/Scene.h"

namespace show {

std::vector<Row> runSmooth(Rig& rig) {
    using testsupport::VirtualCamera;
    const Options& o = rig.options;
    const int w = o.width, h = o.height;
    const double fps = scenarioCameraFps(o, "smooth");
    const double seconds = measuredSeconds(o, "smooth");
    const int64_t warmUp = framesWithin(std::min(3000.0, seconds * 1000.0 / 3.0), o.hostFps);
    Stage stage(rig, "smooth", w, h);
    if (!stage.ok()) return {unavailable("smooth", "the plugin did not instantiate: " + firstLine(stage.failure()))};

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
    stage.play(camera, seconds, [&](const HostFrame& hf) {
        if (hf.index < warmUp) return true;
        const double inputAt = scene.panOffset(camera.exposureMs(camera.frameIndex()) - t0);
        const Shift d = estimateShift(reduced(camera.pixels()), reduced(hf.output), sw, sh, margin);
        if (!d.ok) ++lost;
        raw.push_back(inputAt);
        smoothed.push_back(inputAt + (d.ok ? d.x * f : 0.0));
        return true;
    });
    if (raw.size() < 3) return {unavailable("smooth", "too short to measure (raise --seconds)")};
    stage.set(kShowInfo, 1.0f);
    stage.hold(camera, findScenario("smooth")->panelSeconds);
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
    return {r};
}

}  // namespace show

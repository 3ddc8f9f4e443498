// delay: "Delay ms" set to --delay-ms while the camera films a fast pan.
// Each output is matched to the camera frame it shows (the closest of the
// recent ones on a coarse grid), and that frame's first host frame in the
// input gives the age of what is on screen. Judged: the median age within
// one host frame of the delay asked for.

#include <algorithm>
#include <cmath>
#include <deque>

#include "show/Scenarios.h"
#include "show/Scene.h"

namespace show {

std::vector<Row> runDelay(Rig& rig) {
    using testsupport::VirtualCamera;
    const Options& o = rig.options;
    const int w = o.width, h = o.height;
    const double fps = scenarioCameraFps(o, "delay");
    const double seconds = measuredSeconds(o, "delay");
    const int64_t warmUp = framesWithin(std::min(o.delayMs + 600.0, seconds * 500.0), o.hostFps);
    Stage stage(rig, "delay", w, h);
    if (!stage.ok()) return {unavailable("delay", "the plugin did not instantiate: " + firstLine(stage.failure()))};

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
    stage.play(camera, seconds, [&](const HostFrame& f) {
        if (past.empty() || past.back().index != camera.frameIndex())
            past.push_back({camera.frameIndex(), f.t, small(camera.pixels())});
        while (!past.empty() && past.front().firstSeen < f.t - o.delayMs - 1000.0) past.pop_front();
        if (f.index < warmUp) return true;
        const std::vector<float> shown = small(f.output);
        double best = INFINITY;
        double age = 0.0;
        for (const Past& p : past) {
            double e = 0.0;
            for (size_t i = 0; i < shown.size(); ++i) e += (shown[i] - p.picture[i]) * (shown[i] - p.picture[i]);
            if (e < best) {
                best = e;
                age = f.t - p.firstSeen;
            }
        }
        ages.push_back(age);
        return true;
    });
    if (ages.empty()) return {unavailable("delay", "too short to measure (raise --seconds)")};
    stage.set(kShowInfo, 1.0f);
    stage.hold(camera, findScenario("delay")->panelSeconds);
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
    return {r};
}

}  // namespace show

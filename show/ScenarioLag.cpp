// lag: the camera films the LED wall that shows the plugin's own output,
// partly (--coverage), with "Lag Test" on. The plugin's flash test measures
// the loop and puts the lag on its label; the show knows the loop's true lag
// for every flash switch in the output from the camera's exposure times.
// Judged: the label at the end within one host frame of the median true lag
// of the switches the plugin could have judged by then.

#include <cmath>

#include "show/Plot.h"
#include "show/Scenarios.h"
#include "show/Scene.h"

namespace show {

std::vector<Row> runLag(Rig& rig) {
    using testsupport::VirtualCamera;
    const Options& o = rig.options;
    const int w = o.width, h = o.height;
    const double fps = scenarioCameraFps(o, "lag");
    const double seconds = measuredSeconds(o, "lag");
    const double panelSeconds = findScenario("lag")->panelSeconds;
    Stage stage(rig, "lag", w, h);
    if (!stage.ok()) return {unavailable("lag", "the plugin did not instantiate: " + firstLine(stage.failure()))};

    const double t0 = rig.clock.now();
    testsupport::FilmedScreen wall;
    const Scene room(SceneKind::Pan, 0.0, o.seed);
    testsupport::CameraOptions co = cameraOptions(o, "lag");
    co.coverage = o.coverage;
    co.background = [&room](int64_t, int bw, int bh) { return room.background(bw, bh); };
    VirtualCamera camera(
        w, h, fps, [&wall](int64_t, double exposure, int fw, int fh) { return wall.filmedAt(exposure, fw, fh); }, t0,
        cameraPhase(o, "lag", fps), co);
    stage.set(kLagTest, 1.0f);

    // Per host frame: which camera frame it showed, the output's flash
    // switches, the label.
    LagTestWatch watch;
    LagPlotData plot;
    plot.hostIntervalMs = hostIntervalMs(o);
    std::string label;
    stage.play(camera, seconds, [&](const HostFrame& f) {
        watch.see(f.t, camera.exposureMs(camera.frameIndex()), f.output);
        wall.show(f.t, w, h, f.output);
        label = stage.lagLabel();
        int ms = 0;
        plot.reported.emplace_back((f.t - t0) / 1000.0, labelLag(label, ms) ? ms : NAN);
        return true;
    });
    const std::string finalLabel = label;

    // The true lag of a switch at T: the first host frame whose input was
    // exposed after T, when the wall already showed the new state.
    // The label is read at the end; a switch in its last second cannot have
    // been judged by then (the camera needs the lag, the judgement a window
    // after it), so the truth is the median of the switches before that.
    std::vector<double> trueLags;
    const std::vector<double> lags = trueLoopLags(watch.switches, watch.seen);
    for (size_t i = 0; i < lags.size(); ++i)
        if (std::isfinite(lags[i])) {
            if (watch.followedFor(i, 1000.0, o.hostFps)) trueLags.push_back(lags[i]);
            plot.trueEdges.emplace_back((watch.switches[i] - t0) / 1000.0, lags[i]);
        }
    const double truth = median(trueLags);

    // The panel over the flash, for the picture: the first frame with the
    // flash on once the panel has been up for 300 ms (its figures filled in),
    // or the last one played.
    stage.set(kShowInfo, 1.0f);
    const int64_t panelUp = framesWithin(300.0, o.hostFps);
    stage.play(camera, panelSeconds, [&](const HostFrame& f) {
        wall.show(f.t, w, h, f.output);
        return f.index < panelUp || meanLuma(f.output) <= kFlashThreshold;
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
    if (labelLag(finalLabel, measured)) {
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
    return {r};
}

}  // namespace show

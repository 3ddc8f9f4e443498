// crew: the crew's workflow on one instance. "Auto Predict" on and "Lag Test"
// on with the camera filming the wall; once the label has settled, "Lag Test"
// off and the camera turns to the stage, a moving scene. Nobody touches
// "Predict ms": the lag test sets it. Judged in two rows: the label within
// one host frame of the loop's true lag (crew lag), and "Predict ms" set to
// that lag (at most 80) with a gain above +0.1 dB against the stage as it is
// at the moment the output is on the wall, which is what the audience
// compares it with (crew predict). After the panel picture of that, the crew
// switches the camera to half its rate: the lag result no longer fits the
// chain, and a third row (crew changed) reads the panel back for the advice
// "CAMERA CHANGED: RUN LAG TEST", counts the host log's lines about it (one)
// and holds "Predict ms" to what the test set (nothing changes it).

#include <algorithm>
#include <cmath>

#include "host/PanelReader.h"
#include "show/Scenarios.h"
#include "show/Scene.h"

namespace show {

namespace {

// The advice and the host log line of a lag result that no longer fits.
constexpr const char* kChangedAdvice = "CAMERA CHANGED: RUN LAG TEST";
constexpr const char* kChangedLog = "since the lag test";

// The host log is one function for the whole library; while the camera runs
// at its new rate it keeps the lines about the lag test here.
std::vector<std::string>* changeLogOfShow = nullptr;
void FFGL_CALL keepChangeLog(const char* text) {
    if (changeLogOfShow != nullptr && text != nullptr && std::string(text).find(kChangedLog) != std::string::npos)
        changeLogOfShow->emplace_back(text);
}

}  // namespace

std::vector<Row> runCrew(Rig& rig) {
    using testsupport::VirtualCamera;
    const Options& o = rig.options;
    // Half the picture size from 480 pixels wide up (the prediction on the
    // software renderer is what costs), with the motion scaled alike so that
    // the stage moves as far across the picture.
    const int shrink = o.width >= 480 ? 2 : 1;
    const int w = o.width / shrink, h = o.height / shrink;
    const double speed = o.speed / shrink;
    const double fps = scenarioCameraFps(o, "crew");
    const double total = measuredSeconds(o, "crew");
    const double stageSeconds = 0.35 * total, lagSeconds = total - stageSeconds;
    const int64_t warmUp = framesWithin(std::min(1500.0, stageSeconds * 1000.0 / 3.0), o.hostFps);
    Stage stage(rig, "crew", w, h);
    if (!stage.ok()) {
        const std::string why = "the plugin did not instantiate: " + firstLine(stage.failure());
        return {unavailable("crew lag", why), unavailable("crew predict", why), unavailable("crew changed", why)};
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
    LagTestWatch watch;
    std::vector<float> events;
    stage.play(camera, lagSeconds, [&](const HostFrame& f) {
        watch.see(f.t, camera.exposureMs(camera.frameIndex()), f.output);
        wall.show(f.t, w, h, f.output);
        for (float v : stage.predictValueEvents()) events.push_back(v);
        return !watch.settled(f.t, stage.lagLabel());
    });
    const std::string label = watch.label;
    const double testEnd = rig.clock.now();
    const std::vector<double> lags = trueLoopLags(watch.switches, watch.seen);
    std::vector<double> trueLags;
    for (size_t i = 0; i < lags.size(); ++i)
        if (std::isfinite(lags[i]) && watch.followedFor(i, kFlashJudgedAfterMs, o.hostFps)) trueLags.push_back(lags[i]);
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
    stage.play(camera, stageSeconds, [&](const HostFrame& f) {
        for (float v : stage.predictValueEvents()) events.push_back(v);
        if (f.index < warmUp) return true;
        // The output of this host frame is on the wall from now: the stage as
        // it is now is the truth.
        std::vector<uint8_t> truthPicture = scene.draw(f.t - turnedAt, w, h);
        const std::vector<float> lt = luma(truthPicture);
        errIn += meanSquaredError(luma(camera.pixels()), lt, w, h, margin);
        errOut += meanSquaredError(luma(f.output), lt, w, h, margin);
        ++measured;
        lastIn = camera.pixels();
        lastTruth = std::move(truthPicture);
        return true;
    });
    if (measured > 0)
        saveSideBySide(rig, "crew.png", w, h, lastIn, stage.lastOutput(), lastTruth, "truth: the stage at display");
    stage.set(kShowInfo, 1.0f);
    stage.hold(camera, findScenario("crew")->panelSeconds);
    savePng(rig, "crew-panel.png", w, h, stage.lastOutput());

    // The camera switches to half its rate (another shutter mode) and keeps
    // filming the stage, with "Show Info" still on.
    const double slowFps = fps / 2.0;
    const float predictBeforeSwitch = stage.parameter(kPredictMs);
    std::vector<float> switchEvents;
    std::vector<std::string> changeLog;
    VirtualCamera slower(
        w, h, slowFps, [&](int64_t, double exposure, int fw, int fh) { return scene.draw(exposure - turnedAt, fw, fh); },
        rig.clock.now(), cameraPhase(o, "crew slower", slowFps), cameraOptions(o, "crew"));
    changeLogOfShow = &changeLog;
    rig.lib.setLogCallback(&keepChangeLog);
    stage.play(slower, findScenario("crew")->afterSeconds, [&](const HostFrame&) {
        for (float v : stage.predictValueEvents()) switchEvents.push_back(v);
        return true;
    });
    rig.lib.setLogCallback(nullptr);
    changeLogOfShow = nullptr;
    const float predictAfterSwitch = stage.parameter(kPredictMs);
    savePng(rig, "crew-changed-panel.png", w, h, stage.lastOutput());
    const panelreader::PanelText panel = panelreader::readScaledPanel(stage.lastOutput(), w, h);
    const std::string advice = panel.lines.size() >= 6 ? panel.lines.back() : std::string("(no advice line)");
    const double virtualSeconds = (rig.clock.now() - t0) / 1000.0;

    Row changedRow;
    changedRow.scenario = "crew changed";
    changedRow.target = std::string("panel \"") + kChangedAdvice + "\", 1 log line, \"Predict ms\" kept";
    changedRow.truth = format("camera %.0f -> %.0f fps after the lag test", fps, slowFps);
    changedRow.measured = "panel \"" + advice + format("\", %.0f log line(s), \"Predict ms\" ",
                                                        static_cast<double>(changeLog.size())) +
                          format("%.0f -> %.0f", predictBeforeSwitch, predictAfterSwitch);
    const bool advised = advice == kChangedAdvice;
    changedRow.verdict = advised && changeLog.size() == 1 && predictAfterSwitch == predictBeforeSwitch &&
                                 switchEvents.empty()
                             ? Verdict::Pass
                             : Verdict::Fail;
    changedRow.note = format("the panel read back after %.1f s at the new rate; ",
                             findScenario("crew")->afterSeconds) +
                      (changeLog.empty() ? std::string("no host log line") : "host log: \"" + changeLog.front() + "\"") +
                      (switchEvents.empty() ? "" : format("; %.0f value events of \"Predict ms\"",
                                                          static_cast<double>(switchEvents.size())));

    Row lagRow;
    lagRow.scenario = "crew lag";
    lagRow.target = format("within %.1f ms (1 host frame)", hostIntervalMs(o));
    lagRow.truth = trueLags.empty() ? "no flash switch judged"
                                    : format("%.1f ms (median of %.0f switches)", truth,
                                             static_cast<double>(trueLags.size()));
    int found = 0;
    const bool hasLag = labelLag(label, found);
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
    if (measured == 0)
        return {lagRow, unavailable("crew predict", "too short to measure (raise --seconds)"), changedRow};
    const double gain = gainDb(errIn, errOut);
    predictRow.measured = format("%+.2f dB, \"Predict ms\" %.0f", gain, predictSet);
    predictRow.truth = format("stage at the moment of display (camera alone: %.1f luma rms)",
                              std::sqrt(errIn / static_cast<double>(measured)));
    predictRow.verdict = gain > 0.1 && setByTest ? Verdict::Pass : Verdict::Fail;
    predictRow.note = format("the lag test set \"Predict ms\" by itself (%.0f value events to the host); gain "
                             "against the stage as it is when the output shows, over %.0f host frames",
                             static_cast<double>(events.size()), static_cast<double>(measured));
    if (!setByTest) predictRow.note += "; \"Predict ms\" was NOT the lag the label shows";
    return {lagRow, predictRow, changedRow};
}

}  // namespace show

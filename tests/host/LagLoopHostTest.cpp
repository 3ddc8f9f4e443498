// The lag test end to end, as a user runs it: the plugin's output is shown on
// an LED wall, a camera films the wall with its own latency, frame rate and
// noise, and its pictures come back as the plugin's input. The test knows the
// true loop lag (it plays the wall and the camera) and reads the measured one
// from the "Lag Test" label through the host's parameter events (46) and
// display-name requests (51). Virtual time throughout; the GL contract is
// checked after every call.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "LedWallLoop.h"
#include "PanelReader.h"
#include "support/HostSession.h"
#include "support/VirtualCamera.h"
#include "support/VirtualClock.h"

using namespace ffgl;
using testsupport::HostFramebuffer;
using testsupport::HostSession;
using testsupport::PluginLibrary;
using namespace ledwall;

namespace {

constexpr uint32_t kPredictMs = 0;
constexpr uint32_t kLagTest = 2;
constexpr uint32_t kTestLevel = 3;
constexpr uint32_t kShowInfo = 4;
constexpr uint32_t kAutoPredict = 6;

// The label a loop ended on is the loop's lag: within one host frame of the
// median true lag, and the rounded median of exactly the switches already
// judged (830 ms after each). The output only ever shows black or the flash
// at "Test Level" 0.7.
void expectLabelIsTheLoopsLag(const LedWallLoop& loop) {
    const std::vector<double> truth = loop.trueLags();
    ASSERT_GE(truth.size(), 8u);
    const int measured = labelledLag(loop.label());
    ASSERT_GE(measured, 0) << "label: " << loop.label();
    EXPECT_NEAR(measured, median(truth), kHostFrameMs) << "label: " << loop.label();
    EXPECT_NEAR(measured, median(loop.trueLags(loop.lastFrameTime())), 0.5 + 1e-6);
    for (uint8_t v : loop.outputs()) EXPECT_TRUE(v == 0 || std::abs(v - 179) <= 1) << int(v);
}

class LagLoop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.ok()) << lib.error();
        ASSERT_TRUE(testsupport::sharedContext().ok());
        ASSERT_TRUE(testsupport::VirtualClock::interposed());
    }
    void TearDown() override { lib.callU(FF_DEINITIALISE); }
    PluginLibrary lib;
};

TEST_F(LagLoop, LabelMatchesTheTrueLoopLag) {
    struct Case {
        double latencyMs;
        double cameraFps;
        Region region;
    };
    const Case cases[] = {
        {50.0, 30.0, kWholePicture},   {50.0, 60.0, kWholePicture},  {120.0, 30.0, kWholePicture},
        {120.0, 60.0, kWholePicture},  {333.0, 30.0, kWholePicture}, {333.0, 60.0, kWholePicture},
        {120.0, 30.0, kPartOfPicture}, {333.0, 60.0, kPartOfPicture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "latency " << c.latencyMs << " ms, camera " << c.cameraFps << " fps"
                                          << (c.region.x1 < 1.0 ? ", wall in part of the picture" : ""));
        testsupport::VirtualClock clock;
        HostSession session(lib);
        ASSERT_TRUE(session.instantiate(kOutputSize, kOutputSize)) << session.describeViolations();
        ASSERT_EQ(session.setParameter(kLagTest, 1.0f), FF_SUCCESS);
        LedWallLoop loop(session, clock, c.latencyMs, c.cameraFps, c.region);
        loop.run(10000.0);
        if (HasFatalFailure()) return;

        expectLabelIsTheLoopsLag(loop);
        if (HasFatalFailure()) return;
        // The label went out as the test progressed, not once per frame.
        ASSERT_GE(loop.labels().size(), 3u);
        EXPECT_EQ(loop.labels()[0], "Lag Test");
        EXPECT_EQ(loop.labels()[1], "Lag Test...");
        EXPECT_LE(loop.labels().size(), 10u);
        // "Auto Predict" is off: the prediction is the user's alone.
        EXPECT_TRUE(loop.valueEvents().empty());
        EXPECT_EQ(session.parameter(0), 0.0f);
        EXPECT_TRUE(session.violations().empty()) << session.describeViolations();
    }
}

// A host that draws each frame twice, the second time a few milliseconds later
// into a small preview: the flash switches once per host frame at most, on the
// frame the output shows it, and the label is the loop's lag.
TEST_F(LagLoop, LabelMatchesTheLoopWhenTheHostDrawsEachFrameTwice) {
    const struct {
        double latencyMs, cameraFps, previewAfterMs;
    } cases[] = {{120.0, 30.0, 2.0}, {50.0, 60.0, 1.0}, {333.0, 60.0, 3.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "latency " << c.latencyMs << " ms, camera " << c.cameraFps
                                          << " fps, preview " << c.previewAfterMs << " ms later");
        testsupport::VirtualClock clock;
        HostSession session(lib);
        ASSERT_TRUE(session.instantiate(kOutputSize, kOutputSize)) << session.describeViolations();
        ASSERT_EQ(session.setParameter(kLagTest, 1.0f), FF_SUCCESS);
        LedWallLoop loop(session, clock, c.latencyMs, c.cameraFps, kWholePicture);
        loop.drawPreviewAfter(c.previewAfterMs);
        loop.run(10000.0);
        if (HasFatalFailure()) return;

        expectLabelIsTheLoopsLag(loop);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(session.violations().empty()) << session.describeViolations();
    }
}

TEST_F(LagLoop, NoFlashWhenTheCameraCannotSeeIt) {
    struct Case {
        const char* name;
        Region region;
        float testLevel;
    };
    const Case cases[] = {
        {"camera aimed elsewhere", kNowhere, 0.7f},
        {"Test Level 0", kWholePicture, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::VirtualClock clock;
        HostSession session(lib);
        ASSERT_TRUE(session.instantiate(kOutputSize, kOutputSize)) << session.describeViolations();
        ASSERT_EQ(session.setParameter(kTestLevel, c.testLevel), FF_SUCCESS);
        ASSERT_EQ(session.setParameter(kLagTest, 1.0f), FF_SUCCESS);
        LedWallLoop loop(session, clock, 120.0, 30.0, c.region);
        loop.run(10000.0);
        if (HasFatalFailure()) return;
        EXPECT_EQ(loop.label(), "Lag: no flash");
        for (const std::string& l : loop.labels()) EXPECT_EQ(labelledLag(l), -1) << l;
        EXPECT_TRUE(loop.valueEvents().empty());
        EXPECT_TRUE(session.violations().empty()) << session.describeViolations();
    }
}

TEST_F(LagLoop, SwitchingOffKeepsTheResultAndOnAgainRestarts) {
    testsupport::VirtualClock clock;
    HostSession session(lib);
    ASSERT_TRUE(session.instantiate(kOutputSize, kOutputSize)) << session.describeViolations();
    ASSERT_EQ(session.setParameter(kLagTest, 1.0f), FF_SUCCESS);
    LedWallLoop loop(session, clock, 120.0, 60.0, kWholePicture);
    loop.run(6000.0);
    if (HasFatalFailure()) return;
    const std::string result = loop.label();
    ASSERT_GE(labelledLag(result), 0) << result;
    const size_t sent = loop.labels().size();

    // Off: the picture passes through again and the result stays on the label.
    ASSERT_EQ(session.setParameter(kLagTest, 0.0f), FF_SUCCESS);
    loop.run(2000.0);
    if (HasFatalFailure()) return;
    EXPECT_EQ(loop.labels().size(), sent);
    EXPECT_EQ(loop.label(), result);

    // On again: the first frame still shows the old result, the second says
    // that a new measurement is under way.
    ASSERT_EQ(session.setParameter(kLagTest, 1.0f), FF_SUCCESS);
    loop.frame();
    EXPECT_EQ(loop.labels().size(), sent);
    loop.frame();
    ASSERT_EQ(loop.labels().size(), sent + 1);
    EXPECT_EQ(loop.label(), "Lag Test...");
    loop.run(6000.0);
    EXPECT_GE(labelledLag(loop.label()), 0) << loop.label();
    EXPECT_TRUE(session.violations().empty()) << session.describeViolations();
}

// The system time set or synchronised in the middle of a test moves the wall
// clock only; the flash is timed on the monotonic clock, so it keeps its
// rhythm and the label keeps matching the loop.
TEST_F(LagLoop, SystemTimeStepsLeaveTheFlashAndTheLabelAlone) {
    struct Case {
        const char* name;
        double steadyStartMs;  // where the monotonic clock starts
        double stepMs;         // the wall clock's jump
    };
    const Case cases[] = {
        {"set back 10 s", testsupport::VirtualClock::kDefaultStartMs, -10000.0},
        {"set forward 10 s", testsupport::VirtualClock::kDefaultStartMs, 10000.0},
        {"set back 10 s just after boot", 0.0, -10000.0},
    };
    // One switch to the next: a flash of 700 ms, a black of 800 to 1050 ms,
    // each drawn on the first host frame at or after its time.
    constexpr double kShortestSwitchMs = 700.0 - 1e-6, kLongestSwitchMs = 1050.0 + kHostFrameMs + 1e-6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::VirtualClock clock(c.steadyStartMs, testsupport::VirtualClock::kDefaultStartMs);
        HostSession session(lib);
        ASSERT_TRUE(session.instantiate(kOutputSize, kOutputSize)) << session.describeViolations();
        ASSERT_EQ(session.setParameter(kLagTest, 1.0f), FF_SUCCESS);
        LedWallLoop loop(session, clock, 120.0, 30.0, kWholePicture);
        loop.run(6000.0);
        if (HasFatalFailure()) return;
        ASSERT_GE(labelledLag(loop.label()), 0) << loop.label();
        // The step comes a few host frames after a switch, where a flash
        // timed on the wall clock would switch far too early or stop.
        const size_t switches = loop.switchTimes().size();
        for (int i = 0; i < 200 && loop.switchTimes().size() == switches; ++i) loop.frame();
        loop.run(100.0);
        const size_t labelsBefore = loop.labels().size();
        const double stepAt = clock.now();
        clock.stepWallClock(c.stepMs);
        loop.run(8000.0);
        if (HasFatalFailure()) return;

        const std::vector<double> times = loop.switchTimes();
        size_t checked = 0;
        for (size_t i = 1; i < times.size(); ++i) {
            if (times[i] < stepAt) continue;
            const double interval = times[i] - times[i - 1];
            EXPECT_GE(interval, kShortestSwitchMs) << "switch at +" << times[i] - stepAt << " ms after the step";
            EXPECT_LE(interval, kLongestSwitchMs) << "switch at +" << times[i] - stepAt << " ms after the step";
            ++checked;
        }
        EXPECT_GE(checked, 8u);
        // Every label since is a measured lag, and the last one matches the loop.
        for (size_t i = labelsBefore; i < loop.labels().size(); ++i)
            EXPECT_GE(labelledLag(loop.labels()[i]), 0) << loop.labels()[i];
        const int measured = labelledLag(loop.label());
        ASSERT_GE(measured, 0) << "label: " << loop.label();
        EXPECT_NEAR(measured, median(loop.trueLags()), kHostFrameMs) << "label: " << loop.label();
        EXPECT_TRUE(session.violations().empty()) << session.describeViolations();
    }
}


// "Auto Predict": a host at 100 Hz and a 100 fps camera whose frames fall
// between host frames make the loop lag exactly 5 or 12 host frames, so the
// label and the prediction it sets are known to the millisecond.
constexpr double kAutoHostFrameMs = 10.0;
constexpr double kAutoCameraFps = 100.0;
// The camera latencies that give loops of 50 and 120 ms: a switch drawn at
// host frame i is exposed by the camera frame delivered (latency - 5) / 10
// frames later, which the host passes on at its next frame.
constexpr double kLoop50LatencyMs = 45.0;
constexpr double kLoop120LatencyMs = 115.0;

// The "Lag N ms" labels among those sent.
size_t resultLabels(const std::vector<std::string>& labels) {
    return static_cast<size_t>(
        std::count_if(labels.begin(), labels.end(), [](const std::string& l) { return labelledLag(l) >= 0; }));
}

TEST_F(LagLoop, AutoPredictSetsThePredictionFromEachNewResult) {
    struct Case {
        const char* name;
        bool autoPredict;
        double latencyMs;
        const char* label;
        float predict;  // "Predict ms" after the result; the user's 12.5 while off
    };
    const Case cases[] = {
        {"loop of 50 ms", true, kLoop50LatencyMs, "Lag 50 ms", 50.0f},
        {"loop of 120 ms", true, kLoop120LatencyMs, "Lag 120 ms", 80.0f},
        {"switch off", false, kLoop50LatencyMs, "Lag 50 ms", 12.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::VirtualClock clock;
        HostSession session(lib);
        ASSERT_TRUE(session.instantiate(kOutputSize, kOutputSize)) << session.describeViolations();
        ASSERT_EQ(session.setParameter(kPredictMs, 12.5f), FF_SUCCESS);
        ASSERT_EQ(session.setParameter(kAutoPredict, c.autoPredict ? 1.0f : 0.0f), FF_SUCCESS);
        ASSERT_EQ(session.setParameter(kLagTest, 1.0f), FF_SUCCESS);
        LedWallLoop loop(session, clock, c.latencyMs, kAutoCameraFps, kWholePicture, kAutoHostFrameMs);
        loop.run(8000.0);
        if (HasFatalFailure()) return;
        ASSERT_EQ(loop.label(), c.label);
        EXPECT_EQ(session.parameter(kPredictMs), c.predict);
        if (!c.autoPredict) {
            EXPECT_TRUE(loop.valueEvents().empty());
            EXPECT_TRUE(session.violations().empty()) << session.describeViolations();
            continue;
        }
        // One value event for "Predict ms" per result, read back as the host
        // would on hearing of it.
        ASSERT_EQ(resultLabels(loop.labels()), 1u);
        ASSERT_EQ(loop.valueEvents().size(), 1u);
        EXPECT_EQ(loop.valueEvents()[0].parameter, kPredictMs);
        EXPECT_EQ(loop.valueEvents()[0].value, c.predict);

        // The test off, the user moves the slider: the user's value holds,
        // with no event, until the next result.
        ASSERT_EQ(session.setParameter(kLagTest, 0.0f), FF_SUCCESS);
        loop.run(300.0);
        ASSERT_EQ(session.setParameter(kPredictMs, 20.0f), FF_SUCCESS);
        loop.run(700.0);
        if (HasFatalFailure()) return;
        EXPECT_EQ(session.parameter(kPredictMs), 20.0f);
        EXPECT_EQ(loop.valueEvents().size(), 1u);

        // A new test: its result sets the prediction again, once.
        ASSERT_EQ(session.setParameter(kLagTest, 1.0f), FF_SUCCESS);
        loop.run(8000.0);
        if (HasFatalFailure()) return;
        ASSERT_EQ(loop.label(), c.label);
        EXPECT_EQ(resultLabels(loop.labels()), 2u);
        ASSERT_EQ(loop.valueEvents().size(), 2u);
        EXPECT_EQ(loop.valueEvents()[1].parameter, kPredictMs);
        EXPECT_EQ(loop.valueEvents()[1].value, c.predict);
        EXPECT_EQ(session.parameter(kPredictMs), c.predict);
        EXPECT_TRUE(session.violations().empty()) << session.describeViolations();
    }
}

TEST_F(LagLoop, AutoPredictLeavesThePredictionWhenNoFlashIsSeen) {
    testsupport::VirtualClock clock;
    HostSession session(lib);
    ASSERT_TRUE(session.instantiate(kOutputSize, kOutputSize)) << session.describeViolations();
    ASSERT_EQ(session.setParameter(kPredictMs, 33.0f), FF_SUCCESS);
    ASSERT_EQ(session.setParameter(kAutoPredict, 1.0f), FF_SUCCESS);
    ASSERT_EQ(session.setParameter(kLagTest, 1.0f), FF_SUCCESS);
    LedWallLoop loop(session, clock, kLoop50LatencyMs, kAutoCameraFps, kNowhere, kAutoHostFrameMs);
    loop.run(8000.0);
    if (HasFatalFailure()) return;
    EXPECT_EQ(loop.label(), "Lag: no flash");
    EXPECT_EQ(session.parameter(kPredictMs), 33.0f);
    EXPECT_TRUE(loop.valueEvents().empty());
    EXPECT_TRUE(session.violations().empty()) << session.describeViolations();
}

// The panel of a 120 ms loop, read glyph by glyph: during the test the advice
// line names the 40 ms the prediction cannot take, and in the prediction after
// it the artifacts of predicting 8 camera frames ahead come first; the mode
// line says the prediction is the measured one until the user moves the
// slider.
TEST_F(LagLoop, AutoPredictPanelNamesTheLagBeyondThePrediction) {
    using namespace panelreader;
    testsupport::VirtualClock clock;
    HostSession session(lib);
    ASSERT_TRUE(session.instantiate(kReadW, kReadH)) << session.describeViolations();
    ASSERT_EQ(session.setParameter(kAutoPredict, 1.0f), FF_SUCCESS);
    ASSERT_EQ(session.setParameter(kLagTest, 1.0f), FF_SUCCESS);
    LedWallLoop loop(session, clock, kLoop120LatencyMs, kAutoCameraFps, kWholePicture, kAutoHostFrameMs);
    // The test in a corner of the framebuffer, the panel over all of it.
    const GLint corner[4] = {kReadW - kOutputSize, 0, kOutputSize, kOutputSize};
    loop.drawInto(corner);
    loop.run(6000.0);
    if (HasFatalFailure()) return;
    ASSERT_EQ(loop.label(), "Lag 120 ms");
    ASSERT_EQ(session.parameter(kPredictMs), 80.0f);
    // The panel after `ms` more in the corner and one host frame over the
    // whole framebuffer (a new viewport rebuilds the panel at once).
    auto panelAfter = [&](double ms) {
        loop.drawInto(corner);
        loop.run(ms);
        loop.drawInto(nullptr);
        loop.frame();
        return readPanel(session.read(), kReadW, kOriginX, kOriginTop);
    };

    // Over the flash (uniform, black or grey).
    ASSERT_EQ(session.setParameter(kShowInfo, 1.0f), FF_SUCCESS);
    PanelText p = panelAfter(0.0);
    if (HasFatalFailure()) return;
    ASSERT_EQ(p.lines.size(), 6u) << joined(p);
    EXPECT_EQ(p.lines[2], "MODE LAG TEST (flashing)");
    EXPECT_EQ(p.lines[3].rfind("LAG 120 ms = 12.0 fr @100 ", 0), 0u) << p.lines[3];
    EXPECT_EQ(p.lines[5], "LAG 120 ms: 40 ms NOT PREDICTED");
    EXPECT_EQ(p.colors[5], 2) << "a warning";

    // The test off, the camera turned to a dark, even stage: the prediction
    // runs with the measured lag.
    loop.filmInstead([](int64_t index, int w, int h) {
        std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 4, index % 2 == 0 ? 0 : 40);
        for (size_t i = 3; i < picture.size(); i += 4) picture[i] = 255;
        return picture;
    });
    ASSERT_EQ(session.setParameter(kLagTest, 0.0f), FF_SUCCESS);
    p = panelAfter(1000.0);
    if (HasFatalFailure()) return;
    ASSERT_EQ(p.lines.size(), 6u) << joined(p);
    EXPECT_EQ(p.lines[2].rfind("MODE AUTO PREDICT -80 ms (", 0), 0u) << p.lines[2];
    // 80 ms are 8 frames of this 100 fps camera: what the audience may see
    // outranks what the prediction leaves out.
    EXPECT_EQ(p.lines[5], "PREDICT > 2.5 FRAMES: ARTIFACTS LIKELY");

    // The user moves the slider: a prediction of the user's, no advice on it.
    ASSERT_EQ(session.setParameter(kPredictMs, 60.0f), FF_SUCCESS);
    p = panelAfter(300.0);
    if (HasFatalFailure()) return;
    ASSERT_GE(p.lines.size(), 5u) << joined(p);
    EXPECT_EQ(p.lines[2].rfind("MODE PREDICT -60 ms (", 0), 0u) << p.lines[2];
    for (const std::string& line : p.lines) EXPECT_EQ(line.find("NOT PREDICTED"), std::string::npos) << line;
    EXPECT_EQ(loop.valueEvents().size(), 1u);
    EXPECT_TRUE(session.violations().empty()) << session.describeViolations();
}

}  // namespace

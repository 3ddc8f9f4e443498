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

#include "PanelReader.h"
#include "support/HostSession.h"
#include "support/VirtualCamera.h"
#include "support/VirtualClock.h"

using namespace ffgl;
using testsupport::HostFramebuffer;
using testsupport::HostSession;
using testsupport::PluginLibrary;

namespace {

constexpr double kHostFrameMs = 1000.0 / 60.0;
constexpr uint32_t kPredictMs = 0;
constexpr uint32_t kLagTest = 2;
constexpr uint32_t kTestLevel = 3;
constexpr uint32_t kShowInfo = 4;
constexpr uint32_t kAutoPredict = 6;
constexpr int kOutputSize = 16;
constexpr int kCameraWidth = 64, kCameraHeight = 48;

// Where the wall appears in the camera picture, as fractions of its size.
struct Region {
    double x0, y0, x1, y1;
};
constexpr Region kWholePicture{0.0, 0.0, 1.0, 1.0};
constexpr Region kPartOfPicture{0.15, 0.45, 0.6, 0.8};  // a few whole cells and some partial ones
constexpr Region kNowhere{0.0, 0.0, 0.0, 0.0};

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The wall, the camera and the host around one plugin instance.
class LedWallLoop {
public:
    LedWallLoop(HostSession& session, testsupport::VirtualClock& clock, double latencyMs, double cameraFps,
                Region region, double hostFrameMs = kHostFrameMs)
        : session_(session),
          clock_(clock),
          latencyMs_(latencyMs),
          hostFrameMs_(hostFrameMs),
          region_(region),
          noise_(0x5eed),
          camera_(kCameraWidth, kCameraHeight, cameraFps,
                  [this](int64_t index, int w, int h) { return picture(index, w, h); }, kCameraPhaseMs) {
        cameraIntervalMs_ = 1000.0 / cameraFps;
    }

    // One host frame: the camera delivers what it saw, the plugin renders, the
    // wall shows the output, and the host asks for parameter events.
    void frame() {
        const double now = clock_.now();
        if (!cameraStarted_) {
            cameraStarted_ = true;
            cameraStartMs_ = now;
        }
        camera_.update(now);
        FFGLTextureStruct input = camera_.record();
        ASSERT_EQ(session_.frame(&input, viewport_), FF_SUCCESS);
        frameTimes_.push_back(now);
        outputs_.push_back(centreOfOutput());
        inputSource_.push_back(sourceOfCameraFrame_[camera_.frameIndex()]);
        pollLabel();
        if (previewAfterMs_ < 0.0) {
            clock_.advance(hostFrameMs_);
            return;
        }
        // The same frame once more into a small preview, away from the centre
        // the wall shows.
        clock_.advance(previewAfterMs_);
        const GLint preview[4] = {0, 0, kOutputSize / 4, kOutputSize / 4};
        ASSERT_EQ(session_.frame(&input, preview), FF_SUCCESS);
        clock_.advance(hostFrameMs_ - previewAfterMs_);
    }
    // Each host frame is drawn a second time, this long after the first.
    void drawPreviewAfter(double ms) { previewAfterMs_ = ms; }
    void run(double ms) {
        const int frames = static_cast<int>(std::lround(ms / hostFrameMs_));
        for (int i = 0; i < frames && !::testing::Test::HasFatalFailure(); ++i) frame();
    }

    // Per switch of the output: the first host frame whose input shows the
    // switch, minus the host frame that first drew it. Only switches drawn
    // 830 ms or more before `judgedBy` when it is given.
    std::vector<double> trueLags(double judgedBy = 1e300) const {
        std::vector<double> lags;
        for (size_t i = 1; i < outputs_.size(); ++i) {
            if (outputs_[i] == outputs_[i - 1]) continue;
            if (frameTimes_[i] + 830.0 > judgedBy) continue;
            for (size_t j = i; j < outputs_.size(); ++j)
                if (inputSource_[j] >= static_cast<int64_t>(i)) {
                    lags.push_back(frameTimes_[j] - frameTimes_[i]);
                    break;
                }
        }
        return lags;
    }
    const std::vector<uint8_t>& outputs() const { return outputs_; }
    // The times of the host frames that first drew a switch of the output.
    std::vector<double> switchTimes() const {
        std::vector<double> times;
        for (size_t i = 1; i < outputs_.size(); ++i)
            if (outputs_[i] != outputs_[i - 1]) times.push_back(frameTimes_[i]);
        return times;
    }
    double lastFrameTime() const { return frameTimes_.empty() ? 0.0 : frameTimes_.back(); }
    const std::vector<std::string>& labels() const { return labels_; }
    std::string label() const { return labels_.empty() ? std::string() : labels_.back(); }
    // Value events the host was told of: the parameter and its value read
    // back through get parameter right after the event.
    struct ValueEvent {
        uint32_t parameter;
        float value;
    };
    const std::vector<ValueEvent>& valueEvents() const { return valueEvents_; }
    // Host frames into this viewport from now on (x, y, width, height; null:
    // the whole framebuffer). The array must outlive its use.
    void drawInto(const GLint* viewport) { viewport_ = viewport; }
    // From now on the camera films `picture` instead of the wall (it was
    // turned away from it).
    void filmInstead(testsupport::CameraPicture picture) { instead_ = std::move(picture); }

private:
    static constexpr double kCameraPhaseMs = 5.0;  // camera frames fall between host frames

    // The red of the output at the centre of the viewport; only that pixel is
    // read, so that a large framebuffer costs no more than a small one.
    uint8_t centreOfOutput() const {
        const HostFramebuffer& fb = session_.framebuffer();
        const GLint x = viewport_ != nullptr ? viewport_[0] + viewport_[2] / 2 : fb.width / 2;
        const GLint y = viewport_ != nullptr ? viewport_[1] + viewport_[3] / 2 : fb.height / 2;
        GLint skipPixels = 0, skipRows = 0;
        glGetIntegerv(GL_PACK_SKIP_PIXELS, &skipPixels);
        glGetIntegerv(GL_PACK_SKIP_ROWS, &skipRows);
        glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_PACK_SKIP_ROWS, 0);
        uint8_t pixel[4] = {};
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fb.framebuffer);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        glPixelStorei(GL_PACK_SKIP_PIXELS, skipPixels);
        glPixelStorei(GL_PACK_SKIP_ROWS, skipRows);
        return pixel[0];
    }

    // Camera frame `index` shows the wall as it was latencyMs before the frame
    // was delivered: the newest output drawn by then (black before any).
    std::vector<uint8_t> picture(int64_t index, int w, int h) {
        if (instead_) return instead_(index, w, h);
        int64_t source = -1;
        if (index > 0) {
            const double seenAt =
                cameraStartMs_ + kCameraPhaseMs + static_cast<double>(index) * cameraIntervalMs_ - latencyMs_;
            for (size_t i = 0; i < frameTimes_.size() && frameTimes_[i] <= seenAt; ++i)
                source = static_cast<int64_t>(i);
        }
        if (static_cast<int64_t>(sourceOfCameraFrame_.size()) <= index) sourceOfCameraFrame_.resize(index + 1, -1);
        sourceOfCameraFrame_[index] = source;
        const double wall = source >= 0 ? outputs_[static_cast<size_t>(source)] / 255.0 : 0.0;

        // A camera sees a lit room around the wall, with sensor noise, and the
        // wall itself never quite black.
        std::uniform_int_distribution<int> grain(-6, 6);
        std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double u = (x + 0.5) / w, v = (y + 0.5) / h;
                const bool onWall = u >= region_.x0 && u < region_.x1 && v >= region_.y0 && v < region_.y1;
                const double room = 0.35 + 0.2 * std::sin(u * 9.0) * std::cos(v * 7.0);
                const double level = onWall ? 0.06 + 0.8 * wall : room;
                const int g = std::clamp(static_cast<int>(std::lround(level * 255.0)) + grain(noise_), 0, 255);
                uint8_t* t = &p[(static_cast<size_t>(y) * w + x) * 4];
                t[0] = t[1] = t[2] = static_cast<uint8_t>(g);
                t[3] = 255;
            }
        return p;
    }

    void pollLabel() {
        ParamEventStruct events[8] = {};
        ParamEventsStruct request{8, events};
        ASSERT_EQ(session_.lib().callP(FF_GET_PARAMETER_EVENTS, &request, session_.instance()), FF_SUCCESS);
        for (uint32_t i = 0; i < request.numEvents; ++i) {
            if ((events[i].eventFlags & FF_EVENT_FLAG_VALUE) != 0)
                valueEvents_.push_back({events[i].ParameterNumber, session_.parameter(events[i].ParameterNumber)});
            if (events[i].ParameterNumber != kLagTest || (events[i].eventFlags & FF_EVENT_FLAG_DISPLAY_NAME) == 0)
                continue;
            char name[64] = {};
            GetStringStruct get{kLagTest, {name, sizeof name - 1}};
            ASSERT_EQ(session_.lib().callP(FF_GET_PARAMETER_DISPLAY_NAME, &get, session_.instance()), FF_SUCCESS);
            labels_.emplace_back(name);
        }
    }

    HostSession& session_;
    testsupport::VirtualClock& clock_;
    double latencyMs_;
    double hostFrameMs_;
    Region region_;
    std::mt19937 noise_;
    double cameraIntervalMs_ = 0.0;
    bool cameraStarted_ = false;
    double cameraStartMs_ = 0.0;
    std::vector<int64_t> sourceOfCameraFrame_ = std::vector<int64_t>(1, -1);
    std::vector<double> frameTimes_;
    std::vector<uint8_t> outputs_;
    std::vector<int64_t> inputSource_;
    std::vector<std::string> labels_;
    double previewAfterMs_ = -1.0;
    std::vector<ValueEvent> valueEvents_;
    testsupport::CameraPicture instead_;
    const GLint* viewport_ = nullptr;
    testsupport::VirtualCamera camera_;
};

// The lag of a "Lag N ms" label; -1 for any other text.
int labelledLag(const std::string& label) {
    int ms = -1;
    char tail[8] = {};
    if (std::sscanf(label.c_str(), "Lag %d %7s", &ms, tail) == 2 && std::string(tail) == "ms") return ms;
    return -1;
}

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

// The panel of a 120 ms loop, read glyph by glyph: during the test and in the
// prediction after it, the advice line names the 40 ms the prediction cannot
// take; the mode line says the prediction is the measured one until the user
// moves the slider.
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
    EXPECT_EQ(p.lines[5], "LAG 120 ms: 40 ms NOT PREDICTED");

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

// A lag result that knows when it is stale, through the entry points: a
// camera's loop measured by its lag test with "Auto Predict" and "Align Cams"
// on, then run on another chain (another camera rate, another render rate,
// another picture size) or on the same one with a camera that jitters; and
// the crew's way, one camera on its own ("Align Cams" off) that predicts
// with "Show Info" off through the test and after it, the panel on only once
// the camera has changed. The
// panel, read glyph by glyph, and the host log say when the result no longer
// fits; no parameter moves by itself; a second member of the group whose
// "Lag ms" was restored with the show, with no test, never says so. Virtual
// time throughout; the GL contract is checked after every call.

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "LedWallLoop.h"
#include "PanelReader.h"
#include "support/HostSession.h"
#include "support/VirtualClock.h"

using namespace ffgl;
using namespace ledwall;
using namespace panelreader;
using testsupport::HostSession;
using testsupport::PluginLibrary;

namespace {

constexpr uint32_t kPredictMs = 0, kDelayMs = 1, kLagTest = 2, kShowInfo = 4, kSmooth = 5, kAutoPredict = 6,
                   kAlignCams = 7, kLagMs = 8;
constexpr double kLatencyMs = 40.0;
constexpr float kRestoredLagMs = 200.0f;
// The loops run in a corner of the framebuffer; the panel is read from a host
// frame over all of it.
constexpr GLint kCorner[4] = {kReadW - kOutputSize, 0, kOutputSize, kOutputSize};

std::vector<std::string> gLog;
void captureLog(const char* text) { gLog.emplace_back(text != nullptr ? text : ""); }

std::vector<std::string> staleLogLines() {
    std::vector<std::string> lines;
    for (const std::string& l : gLog)
        if (l.find("since the lag test") != std::string::npos) lines.push_back(l);
    return lines;
}

// The panel's lines that speak of a changed chain.
std::vector<std::string> changedLines(const PanelText& p) {
    std::vector<std::string> lines;
    for (const std::string& l : p.lines)
        if (l.find("CHANGED") != std::string::npos) lines.push_back(l);
    return lines;
}

// What a lag result is measured on: the camera's rate, picture size and
// delivery jitter, and the host's frame interval.
struct Chain {
    double cameraFps = 50.0;
    int width = kCameraWidth, height = kCameraHeight;
    double jitterMs = 0.0;
    double hostFrameMs = kHostFrameMs;
};

// One instance and the loop of its wall and camera.
struct Camera {
    Camera(const PluginLibrary& lib, testsupport::VirtualClock& clock) : session(lib) {
        ok = session.instantiate(kReadW, kReadH);
        loop = std::make_unique<LedWallLoop>(session, clock, kLatencyMs, 50.0, kWholePicture);
        loop->drawInto(kCorner);
    }
    HostSession session;
    std::unique_ptr<LedWallLoop> loop;
    bool ok = false;
};

// The parameters a lag result sets, as the host reads them back.
struct SetByTheResult {
    float predictMs, delayMs, lagMs;
    bool operator==(const SetByTheResult&) const = default;
};

class StaleLag : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.ok()) << lib.error();
        ASSERT_TRUE(testsupport::sharedContext().ok());
        ASSERT_TRUE(testsupport::VirtualClock::interposed());
        gLog.clear();
        lib.setLogCallback(&captureLog);
    }
    void TearDown() override {
        lib.setLogCallback(nullptr);
        lib.callU(FF_DEINITIALISE);
    }

    // Both instances on `chain`: the restored member with its saved "Lag ms"
    // and no test; the measured one with its lag test on for 6 s, then off.
    // The crew's way, the measured one is on its own and its panel off.
    void measureOn(const Chain& chain, bool crewWay = false) {
        measured = std::make_unique<Camera>(lib, clock);
        restored = std::make_unique<Camera>(lib, clock);
        ASSERT_TRUE(measured->ok && restored->ok);
        for (Camera* c : {measured.get(), restored.get()}) {
            ASSERT_EQ(c->session.setParameter(kShowInfo, 1.0f), FF_SUCCESS);
            // The restored member would smooth its slower camera: motion
            // this test does not need, at a cost.
            ASSERT_EQ(c->session.setParameter(kSmooth, 0.0f), FF_SUCCESS);
            ASSERT_EQ(c->session.setParameter(kAlignCams, 1.0f), FF_SUCCESS);
        }
        if (crewWay) {
            ASSERT_EQ(measured->session.setParameter(kShowInfo, 0.0f), FF_SUCCESS);
            ASSERT_EQ(measured->session.setParameter(kAlignCams, 0.0f), FF_SUCCESS);
        }
        ASSERT_EQ(restored->session.setParameter(kLagMs, kRestoredLagMs), FF_SUCCESS);
        ASSERT_EQ(measured->session.setParameter(kAutoPredict, 1.0f), FF_SUCCESS);
        ASSERT_EQ(measured->session.setParameter(kLagTest, 1.0f), FF_SUCCESS);
        useChain(chain);
        run(6000.0);
        ASSERT_EQ(measured->session.setParameter(kLagTest, 0.0f), FF_SUCCESS);
        run(500.0);
    }
    void useChain(const Chain& chain) {
        chain_ = chain;
        for (Camera* c : {measured.get(), restored.get()})
            c->loop->changeCamera(chain.cameraFps, chain.width, chain.height, chain.jitterMs);
    }
    // Host frames of the current chain for `ms`; the last one over the whole
    // framebuffer, so that the panels can be read.
    void run(double ms) {
        const int frames = static_cast<int>(std::lround(ms / chain_.hostFrameMs));
        for (int i = 0; i < frames && !HasFatalFailure(); ++i) {
            for (Camera* c : {measured.get(), restored.get()}) {
                c->loop->drawInto(i + 1 == frames ? nullptr : kCorner);
                c->loop->render();
            }
            clock.advance(chain_.hostFrameMs);
        }
    }
    SetByTheResult setByTheResult() {
        HostSession& s = measured->session;
        return {s.parameter(kPredictMs), s.parameter(kDelayMs), s.parameter(kLagMs)};
    }
    PanelText panel(Camera& c) { return readPanel(c.session.read(), kReadW, kOriginX, kOriginTop); }

    PluginLibrary lib;
    testsupport::VirtualClock clock;
    std::unique_ptr<Camera> measured, restored;
    Chain chain_;
};

// The result as the switches took it: "Predict ms" is all of the label's
// lag; in the group "Lag ms" is that lag and "Delay ms" makes this camera as
// late as the restored member's 200 ms; on its own both stay 0, so that it
// predicts.
void expectSetByTheResult(const LedWallLoop& loop, const SetByTheResult& set, bool aligned = true) {
    const int lag = labelledLag(loop.label());
    ASSERT_GT(lag, 0) << loop.label();
    ASSERT_LE(lag, 80);
    EXPECT_EQ(set.predictMs, static_cast<float>(lag));
    EXPECT_EQ(set.lagMs, aligned ? static_cast<float>(lag) : 0.0f);
    EXPECT_EQ(set.delayMs, aligned ? kRestoredLagMs : 0.0f);
}

TEST_F(StaleLag, AChangedChainIsAdvisedOnceAndChangesNothing) {
    struct Case {
        const char* name;
        Chain measuredOn, after;
        const char* advice;  // null: none
        const char* log;     // a pattern for the one host log line; null: none
        // The crew's way (see measureOn), with 3 s of prediction on the
        // measured chain; "Show Info" turned on when the chain changes.
        bool crewWay = false;
    };
    const Chain steady50;
    Chain camera25;
    camera25.cameraFps = 25.0;
    Chain render50;
    render50.hostFrameMs = 20.0;
    Chain bigger;
    bigger.width = 96;
    bigger.height = 72;
    Chain jittery;  // 20 ms, 2 ms early or late
    jittery.jitterMs = 2.0;
    const Case cases[] = {
        {"a 50 fps camera measured, then 25 fps", steady50, camera25, "CAMERA CHANGED: RUN LAG TEST",
         R"(Qel Tarvido: camera changed since the lag test \((49|50|51) fps -> (24|25|26) fps\); run the lag test again)"},
        {"a render rate from 60 to 50 Hz", steady50, render50, "RENDER RATE CHANGED: RUN LAG TEST",
         R"(Qel Tarvido: render rate changed since the lag test \(60 Hz -> 50 Hz\); run the lag test again)"},
        {"a new input size", steady50, bigger, "INPUT SIZE CHANGED: RUN LAG TEST",
         R"(Qel Tarvido: input size changed since the lag test \(64x48 -> 96x72\); run the lag test again)"},
        {"a camera whose interval only jitters", jittery, jittery, nullptr, nullptr},
        {"the crew's way: 50 fps predicted with the panel off, then 25 fps", steady50, camera25,
         "CAMERA CHANGED: RUN LAG TEST",
         R"(Qel Tarvido: camera changed since the lag test \((49|50|51) fps -> (24|25|26) fps\); run the lag test again)",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gLog.clear();
        measureOn(c.measuredOn, c.crewWay);
        if (c.crewWay) run(3000.0);
        if (HasFatalFailure()) return;
        const SetByTheResult set = setByTheResult();
        expectSetByTheResult(*measured->loop, set, !c.crewWay);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(changedLines(panel(*measured)).empty()) << joined(panel(*measured));
        ASSERT_TRUE(staleLogLines().empty());
        const size_t valueEvents = measured->loop->valueEvents().size();

        if (c.crewWay) ASSERT_EQ(measured->session.setParameter(kShowInfo, 1.0f), FF_SUCCESS);
        useChain(c.after);
        run(5000.0);
        if (HasFatalFailure()) return;
        const PanelText p = panel(*measured);
        const std::vector<std::string> log = staleLogLines();
        if (c.advice == nullptr) {
            EXPECT_TRUE(changedLines(p).empty()) << joined(p);
            EXPECT_TRUE(log.empty()) << log.front();
        } else {
            // The advice is the last line of the panel, a warning.
            ASSERT_FALSE(p.lines.empty());
            EXPECT_EQ(p.lines.back(), c.advice) << joined(p);
            EXPECT_EQ(p.colors.back(), 2) << "a warning";
            ASSERT_EQ(log.size(), 1u) << "one host log line";
            EXPECT_TRUE(std::regex_match(log[0], std::regex(c.log))) << log[0];
        }
        // Nothing moved by itself: the host was told of no value and reads
        // what the result set.
        EXPECT_EQ(measured->loop->valueEvents().size(), valueEvents);
        EXPECT_EQ(setByTheResult(), set);
        // The member whose lag came with the show has nothing to compare with.
        const PanelText pr = panel(*restored);
        EXPECT_TRUE(changedLines(pr).empty()) << joined(pr);
        EXPECT_EQ(restored->session.parameter(kLagMs), kRestoredLagMs);
        for (Camera* cam : {measured.get(), restored.get()})
            EXPECT_TRUE(cam->session.violations().empty()) << cam->session.describeViolations();
        measured.reset();
        restored.reset();
    }
}

// The advice stands until a new result: the lag test run again on the new
// chain takes it away, and its result is what the parameters hold.
TEST_F(StaleLag, ANewResultClearsTheAdvice) {
    measureOn(Chain{});
    if (HasFatalFailure()) return;
    Chain camera25;
    camera25.cameraFps = 25.0;
    useChain(camera25);
    run(5000.0);
    if (HasFatalFailure()) return;
    ASSERT_EQ(changedLines(panel(*measured)), std::vector<std::string>{"CAMERA CHANGED: RUN LAG TEST"});
    // Still there a while later, with no second log line.
    run(2000.0);
    if (HasFatalFailure()) return;
    ASSERT_EQ(changedLines(panel(*measured)), std::vector<std::string>{"CAMERA CHANGED: RUN LAG TEST"});

    const size_t results = measured->loop->labels().size();
    ASSERT_EQ(measured->session.setParameter(kLagTest, 1.0f), FF_SUCCESS);
    run(6000.0);
    ASSERT_EQ(measured->session.setParameter(kLagTest, 0.0f), FF_SUCCESS);
    run(3000.0);
    if (HasFatalFailure()) return;
    ASSERT_GT(measured->loop->labels().size(), results) << "a new result";
    const PanelText p = panel(*measured);
    EXPECT_TRUE(changedLines(p).empty()) << joined(p);
    expectSetByTheResult(*measured->loop, setByTheResult());
    EXPECT_EQ(staleLogLines().size(), 1u);
    for (Camera* c : {measured.get(), restored.get()})
        EXPECT_TRUE(c->session.violations().empty()) << c->session.describeViolations();
}

}  // namespace

// "Align Cams" through the entry points, as a host drives the instances of one
// show: each camera's loop measured by its own lag test, "Lag ms" and
// "Delay ms" as the host reads them back with the value events it is told
// of, and the pictures of the cameras, filmed from one stage, equally late on
// the wall. Virtual time throughout; the GL contract is checked after every
// call.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LedWallLoop.h"
#include "PanelReader.h"
#include "support/HostSession.h"
#include "support/VirtualClock.h"

using namespace ffgl;
using namespace ledwall;
using testsupport::HostSession;
using testsupport::PluginLibrary;

namespace {

constexpr uint32_t kPredictMs = 0, kDelayMs = 1, kLagTest = 2, kShowInfo = 4, kSmooth = 5, kAlignCams = 7,
                   kLagMs = 8;
constexpr double kCameraFps = 60.0;

std::vector<std::string> gLog;
void captureLog(const char* text) { gLog.emplace_back(text != nullptr ? text : ""); }

std::vector<std::string> alignLogLines() {
    std::vector<std::string> lines;
    for (const std::string& l : gLog)
        if (l.rfind("Qel Tarvido: Align Cams", 0) == 0) lines.push_back(l);
    return lines;
}

// One camera of the show: an instance on its own host framebuffer, and the
// loop of its wall and camera.
struct ShowCamera {
    ShowCamera(const PluginLibrary& lib, testsupport::VirtualClock& clock, double latencyMs) : session(lib) {
        ok = session.instantiate(kOutputSize, kOutputSize);
        loop = std::make_unique<LedWallLoop>(session, clock, latencyMs, kCameraFps, kWholePicture);
    }
    HostSession session;
    std::unique_ptr<LedWallLoop> loop;
    bool ok = false;
};

// Every camera renders its host frame, `afterFrame(now)` looks at them,
// then the time moves on.
void runTogether(const std::vector<ShowCamera*>& cams, testsupport::VirtualClock& clock, double ms,
                 const std::function<void(double)>& afterFrame = nullptr) {
    const int frames = static_cast<int>(std::lround(ms / kHostFrameMs));
    for (int i = 0; i < frames; ++i) {
        for (ShowCamera* c : cams) {
            c->loop->render();
            if (::testing::Test::HasFatalFailure()) return;
        }
        if (afterFrame) afterFrame(clock.now());
        clock.advance(kHostFrameMs);
    }
}

// The stage the cameras turn to: an even picture whose red and green carry
// the moment it was filmed, in whole ms after `originMs` (an even picture
// survives any scaling unchanged).
testsupport::CameraPicture stageClock(const LedWallLoop& loop, double originMs) {
    return [&loop, originMs](int64_t index, int w, int h) {
        const double t = std::clamp(std::round(loop.filmedAtMs(index) - originMs), 0.0, 65535.0);
        const int code = static_cast<int>(t);
        std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < p.size(); i += 4) {
            p[i] = static_cast<uint8_t>(code >> 8);
            p[i + 1] = static_cast<uint8_t>(code & 255);
            p[i + 2] = 0;
            p[i + 3] = 255;
        }
        return p;
    };
}

// How late each camera's picture is on the wall over `ms` of host frames:
// the largest spread between the cameras on any host frame, and the
// lateness of each camera on the last one.
struct Lateness {
    double worstSpreadMs = 0.0;
    std::vector<double> lastMs;
};
Lateness measureLateness(const std::vector<ShowCamera*>& cams, testsupport::VirtualClock& clock, double originMs,
                         double ms) {
    Lateness result;
    runTogether(cams, clock, ms, [&](double now) {
        std::vector<double> late;
        for (const ShowCamera* c : cams) {
            const std::array<uint8_t, 4>& px = c->loop->lastCentre();
            late.push_back(now - (originMs + px[0] * 256.0 + px[1]));
        }
        const auto [lo, hi] = std::minmax_element(late.begin(), late.end());
        result.worstSpreadMs = std::max(result.worstSpreadMs, *hi - *lo);
        result.lastMs = late;
    });
    return result;
}

std::vector<float> valuesOf(const LedWallLoop& loop, uint32_t parameter) {
    std::vector<float> values;
    for (const LedWallLoop::ValueEvent& e : loop.valueEvents())
        if (e.parameter == parameter) values.push_back(e.value);
    return values;
}

class Align : public ::testing::Test {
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
    PluginLibrary lib;
};

// Three cameras, three loops. Each measures its own lag with "Align Cams"
// on; each "Lag ms" becomes its label's figure and each "Delay ms" the
// largest lag minus its own, with one value event per change. Turned to one
// stage, their pictures reach the wall equally late; the slowest camera is
// deleted and the other two line up with the slower of them.
TEST_F(Align, ThreeCamerasMeasureTheirLoopsAndReachTheWallEquallyLate) {
    testsupport::VirtualClock clock;
    const double latencies[] = {35.0, 70.0, 120.0};
    std::vector<std::unique_ptr<ShowCamera>> owned;
    std::vector<ShowCamera*> cams;
    for (double latency : latencies) {
        owned.push_back(std::make_unique<ShowCamera>(lib, clock, latency));
        ShowCamera& c = *owned.back();
        ASSERT_TRUE(c.ok) << c.session.describeViolations();
        ASSERT_EQ(c.session.setParameter(kSmooth, 0.0f), FF_SUCCESS);
        ASSERT_EQ(c.session.setParameter(kAlignCams, 1.0f), FF_SUCCESS);
        ASSERT_EQ(c.session.setParameter(kLagTest, 1.0f), FF_SUCCESS);
        cams.push_back(&c);
    }
    runTogether(cams, clock, 10000.0);
    if (HasFatalFailure()) return;

    std::vector<int> lags;
    for (ShowCamera* c : cams) {
        SCOPED_TRACE(c->loop->label());
        const int lag = labelledLag(c->loop->label());
        ASSERT_GT(lag, 0);
        EXPECT_NEAR(lag, median(c->loop->trueLags()), kHostFrameMs);
        lags.push_back(lag);
        EXPECT_EQ(c->session.parameter(kLagMs), static_cast<float>(lag));
        const std::vector<float> lagEvents = valuesOf(*c->loop, kLagMs);
        ASSERT_FALSE(lagEvents.empty());
        EXPECT_EQ(lagEvents.back(), static_cast<float>(lag));
        EXPECT_TRUE(valuesOf(*c->loop, kPredictMs).empty()) << "alignment never touches the prediction";
    }
    // Loops far enough apart that lining them up is the point.
    ASSERT_GE(*std::max_element(lags.begin(), lags.end()) - *std::min_element(lags.begin(), lags.end()), 50);
    const int target = *std::max_element(lags.begin(), lags.end());
    for (size_t i = 0; i < cams.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cams[i]->session.parameter(kDelayMs), static_cast<float>(target - lags[i]));
        // One value event per change: none repeats the figure before it.
        const std::vector<float> delays = valuesOf(*cams[i]->loop, kDelayMs);
        for (size_t k = 1; k < delays.size(); ++k) EXPECT_NE(delays[k], delays[k - 1]);
        if (target != lags[i]) {
            ASSERT_FALSE(delays.empty());
            EXPECT_EQ(delays.back(), static_cast<float>(target - lags[i]));
        }
    }

    // The test off, every camera on the stage: after the rings have filled,
    // every picture on the wall is equally late within one host frame.
    const double origin = clock.now() - 1000.0;
    for (ShowCamera* c : cams) {
        ASSERT_EQ(c->session.setParameter(kLagTest, 0.0f), FF_SUCCESS);
        c->loop->filmInstead(stageClock(*c->loop, origin));
    }
    runTogether(cams, clock, 600.0);
    if (HasFatalFailure()) return;
    const Lateness three = measureLateness(cams, clock, origin, 1500.0);
    if (HasFatalFailure()) return;
    EXPECT_LE(three.worstSpreadMs, kHostFrameMs + 1e-6);

    // The slowest camera goes: the other two line up with the slower of them.
    const size_t slowest = static_cast<size_t>(std::max_element(lags.begin(), lags.end()) - lags.begin());
    cams[slowest]->session.deinstantiate();
    cams.erase(cams.begin() + static_cast<std::ptrdiff_t>(slowest));
    lags.erase(lags.begin() + static_cast<std::ptrdiff_t>(slowest));
    const int newTarget = *std::max_element(lags.begin(), lags.end());
    std::vector<size_t> eventsBefore;
    for (ShowCamera* c : cams) eventsBefore.push_back(valuesOf(*c->loop, kDelayMs).size());
    runTogether(cams, clock, 600.0);
    if (HasFatalFailure()) return;
    for (size_t i = 0; i < cams.size(); ++i) {
        SCOPED_TRACE(i);
        const float want = static_cast<float>(newTarget - lags[i]);
        EXPECT_EQ(cams[i]->session.parameter(kDelayMs), want);
        const std::vector<float> delays = valuesOf(*cams[i]->loop, kDelayMs);
        ASSERT_EQ(delays.size(), eventsBefore[i] + 1) << "one value event for the new delay";
        EXPECT_EQ(delays.back(), want);
    }
    const Lateness two = measureLateness(cams, clock, origin, 1000.0);
    if (HasFatalFailure()) return;
    EXPECT_LE(two.worstSpreadMs, kHostFrameMs + 1e-6);
    ASSERT_EQ(two.lastMs.size(), 2u);
    EXPECT_LT(two.lastMs[0], three.lastMs[0] - 30.0) << "the wall no longer waits for the deleted camera";

    // Each member said so in the host log, the last time with two cameras.
    const std::vector<std::string> log = alignLogLines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().find("Qel Tarvido: Align Cams: 2 cameras at " + std::to_string(newTarget) + " ms;"), 0u)
        << log.back();
    for (const auto& c : owned) EXPECT_TRUE(c->session.violations().empty()) << c->session.describeViolations();
}

// A reopened show: the host restores "Lag ms" with the rest, no lag test
// runs. One member predicts 50 ms of its 50 ms lag, another 80 of 133: the
// target is the largest latency left on screen (53 ms), and only the member
// that needs it gets a delay; its 53 ms less its 50 ms of prediction delays
// its camera by 3 ms.
TEST_F(Align, ReopenedShowAlignsFromTheRestoredLagWithoutATest) {
    testsupport::VirtualClock clock;
    struct Member {
        float lagMs, predictMs, delayMs;
    };
    const Member members[] = {{50.0f, 50.0f, 53.0f}, {133.0f, 80.0f, 0.0f}, {53.0f, 0.0f, 0.0f}};
    std::vector<std::unique_ptr<ShowCamera>> owned;
    std::vector<ShowCamera*> cams;
    for (const Member& m : members) {
        owned.push_back(std::make_unique<ShowCamera>(lib, clock, 40.0));
        ShowCamera& c = *owned.back();
        ASSERT_TRUE(c.ok) << c.session.describeViolations();
        // In the order a host restores a saved show: by index.
        ASSERT_EQ(c.session.setParameter(kPredictMs, m.predictMs), FF_SUCCESS);
        ASSERT_EQ(c.session.setParameter(kAlignCams, 1.0f), FF_SUCCESS);
        ASSERT_EQ(c.session.setParameter(kLagMs, m.lagMs), FF_SUCCESS);
        cams.push_back(&c);
    }
    runTogether(cams, clock, 500.0);
    if (HasFatalFailure()) return;
    for (size_t i = 0; i < cams.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cams[i]->session.parameter(kDelayMs), members[i].delayMs);
        EXPECT_EQ(cams[i]->session.parameter(kPredictMs), members[i].predictMs);
        EXPECT_EQ(cams[i]->session.parameter(kLagMs), members[i].lagMs);
        const std::vector<float> delays = valuesOf(*cams[i]->loop, kDelayMs);
        if (members[i].delayMs > 0.0f)
            EXPECT_EQ(delays, std::vector<float>{members[i].delayMs});
        else
            EXPECT_TRUE(delays.empty());
        EXPECT_TRUE(cams[i]->loop->labels().empty()) << "no lag test ran";
        EXPECT_TRUE(valuesOf(*cams[i]->loop, kLagMs).empty());
    }
    // One host log line per member, each with its own delay.
    const std::vector<std::string> log = alignLogLines();
    ASSERT_EQ(log.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(log[i], "Qel Tarvido: Align Cams: 3 cameras at 53 ms; this camera delayed " +
                              std::to_string(static_cast<int>(members[i].delayMs)) + " ms");
    for (const auto& c : owned) EXPECT_TRUE(c->session.violations().empty()) << c->session.describeViolations();
}

// With "Align Cams" off an instance's lag result sets neither "Lag ms" nor
// "Delay ms", and the other instances' group leaves it alone: no value event,
// no log line.
TEST_F(Align, SwitchedOffTheLagResultAndTheOtherInstancesChangeNothing) {
    testsupport::VirtualClock clock;
    ShowCamera member(lib, clock, 40.0), other(lib, clock, 70.0), apart(lib, clock, 120.0);
    for (ShowCamera* c : {&member, &other, &apart}) ASSERT_TRUE(c->ok) << c->session.describeViolations();
    // Two members with lags known from an earlier show; the third instance
    // runs its lag test with the switch off.
    ASSERT_EQ(member.session.setParameter(kAlignCams, 1.0f), FF_SUCCESS);
    ASSERT_EQ(member.session.setParameter(kLagMs, 50.0f), FF_SUCCESS);
    ASSERT_EQ(other.session.setParameter(kAlignCams, 1.0f), FF_SUCCESS);
    ASSERT_EQ(other.session.setParameter(kLagMs, 83.0f), FF_SUCCESS);
    ASSERT_EQ(apart.session.setParameter(kDelayMs, 20.0f), FF_SUCCESS);
    ASSERT_EQ(apart.session.setParameter(kLagTest, 1.0f), FF_SUCCESS);
    runTogether({&member, &other, &apart}, clock, 8000.0);
    if (HasFatalFailure()) return;
    ASSERT_GT(labelledLag(apart.loop->label()), 0) << apart.loop->label();
    EXPECT_EQ(apart.session.parameter(kLagMs), 0.0f);
    EXPECT_EQ(apart.session.parameter(kDelayMs), 20.0f);
    EXPECT_TRUE(apart.loop->valueEvents().empty());
    EXPECT_EQ(member.session.parameter(kDelayMs), 33.0f);
    EXPECT_EQ(other.session.parameter(kDelayMs), 0.0f);
    EXPECT_EQ(valuesOf(*member.loop, kDelayMs), std::vector<float>{33.0f});
    EXPECT_TRUE(other.loop->valueEvents().empty());
    EXPECT_EQ(alignLogLines().size(), 2u) << "one line from each member, none from the instance apart";

    // A member switched off leaves: the other stands alone and needs no
    // delay; the one switched off keeps what it had and hears no more.
    ASSERT_EQ(other.session.setParameter(kAlignCams, 0.0f), FF_SUCCESS);
    runTogether({&member, &other, &apart}, clock, 200.0);
    if (HasFatalFailure()) return;
    EXPECT_EQ(member.session.parameter(kDelayMs), 0.0f);
    EXPECT_EQ(valuesOf(*member.loop, kDelayMs), (std::vector<float>{33.0f, 0.0f}));
    EXPECT_TRUE(other.loop->valueEvents().empty());
    EXPECT_EQ(other.session.parameter(kDelayMs), 0.0f);
    for (ShowCamera* c : {&member, &other, &apart})
        EXPECT_TRUE(c->session.violations().empty()) << c->session.describeViolations();
}

// A "Delay ms" the user moves holds until the group changes again.
TEST_F(Align, DelayMovedByHandHoldsUntilTheGroupChanges) {
    testsupport::VirtualClock clock;
    ShowCamera fast(lib, clock, 40.0), slow(lib, clock, 120.0);
    for (ShowCamera* c : {&fast, &slow}) {
        ASSERT_TRUE(c->ok) << c->session.describeViolations();
        ASSERT_EQ(c->session.setParameter(kAlignCams, 1.0f), FF_SUCCESS);
    }
    ASSERT_EQ(fast.session.setParameter(kLagMs, 50.0f), FF_SUCCESS);
    ASSERT_EQ(slow.session.setParameter(kLagMs, 133.0f), FF_SUCCESS);
    runTogether({&fast, &slow}, clock, 100.0);
    if (HasFatalFailure()) return;
    ASSERT_EQ(fast.session.parameter(kDelayMs), 83.0f);
    ASSERT_EQ(fast.session.setParameter(kDelayMs, 60.0f), FF_SUCCESS);
    runTogether({&fast, &slow}, clock, 500.0);
    if (HasFatalFailure()) return;
    EXPECT_EQ(fast.session.parameter(kDelayMs), 60.0f);
    // The slow camera now predicts 40 ms: the group changed.
    ASSERT_EQ(slow.session.setParameter(kPredictMs, 40.0f), FF_SUCCESS);
    runTogether({&fast, &slow}, clock, 100.0);
    if (HasFatalFailure()) return;
    EXPECT_EQ(fast.session.parameter(kDelayMs), 43.0f);
    EXPECT_EQ(slow.session.parameter(kDelayMs), 0.0f);
    EXPECT_EQ(valuesOf(*fast.loop, kDelayMs), (std::vector<float>{83.0f, 43.0f}));
}

// The panel of a member names the group; with the switch on and no lag known
// it says what to do.
TEST_F(Align, PanelNamesTheGroupOrWhatIsMissing) {
    using namespace panelreader;
    testsupport::VirtualClock clock;
    HostSession a(lib), b(lib), lost(lib);
    for (HostSession* s : {&a, &b, &lost}) {
        ASSERT_TRUE(s->instantiate(kReadW, kReadH)) << s->describeViolations();
        ASSERT_EQ(s->setParameter(kAlignCams, 1.0f), FF_SUCCESS);
        ASSERT_EQ(s->setParameter(kShowInfo, 1.0f), FF_SUCCESS);
        ASSERT_EQ(s->setParameter(kSmooth, 0.0f), FF_SUCCESS);
    }
    ASSERT_EQ(a.setParameter(kLagMs, 50.0f), FF_SUCCESS);
    ASSERT_EQ(b.setParameter(kLagMs, 83.0f), FF_SUCCESS);
    // A dark, even camera picture: the red channel then shows the glyphs.
    std::vector<uint8_t> dark(static_cast<size_t>(64) * 48 * 4, 0);
    for (size_t i = 3; i < dark.size(); i += 4) dark[i] = 255;
    const GLuint texture = testsupport::makeTexture(64, 48, 64, 48, dark);
    FFGLTextureStruct input{64, 48, 64, 48, texture};
    for (int i = 0; i < 30; ++i) {
        for (HostSession* s : {&a, &b, &lost}) ASSERT_EQ(s->frame(&input), FF_SUCCESS);
        clock.advance(kHostFrameMs);
    }
    const PanelText pa = readPanel(a.read(), kReadW, kOriginX, kOriginTop);
    ASSERT_GE(pa.lines.size(), 6u) << joined(pa);
    EXPECT_EQ(pa.lines[2], "MODE DELAY +33 ms (2.0 frames)");
    EXPECT_EQ(pa.lines[4], "ALIGNED 2 CAMS @83 ms");
    EXPECT_EQ(pa.colors[4], 0) << "accent";
    const PanelText pl = readPanel(lost.read(), kReadW, kOriginX, kOriginTop);
    ASSERT_EQ(pl.lines.size(), 6u) << joined(pl);
    EXPECT_EQ(pl.lines[5], "ALIGN: RUN LAG TEST OR SET LAG MS");
    EXPECT_EQ(pl.colors[5], 2) << "a warning";
    glDeleteTextures(1, &texture);
    for (HostSession* s : {&a, &b, &lost}) EXPECT_TRUE(s->violations().empty()) << s->describeViolations();
}

}  // namespace

// "Delay ms" through plugMain, with a driven clock and a camera whose every
// frame carries its own index in its first pixel: the age of the picture on
// the output is read straight off the host framebuffer.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/EglContext.h"
#include "support/HostSession.h"
#include "support/PluginHost.h"
#include "support/VirtualCamera.h"
#include "support/VirtualClock.h"

using testsupport::CameraPicture;
using testsupport::HostSession;
using testsupport::PluginLibrary;
using testsupport::VirtualCamera;
using testsupport::VirtualClock;

namespace {

constexpr uint32_t kDelayParam = 1;
constexpr uint32_t kSmoothParam = 5;

// A different noise picture per camera frame, with the frame index in the red
// and green bytes of pixel (0, 0).
CameraPicture indexedPicture(uint32_t seed) {
    return [seed](int64_t index, int w, int h) {
        auto p = testsupport::testPicture(w, h, seed * 7919u + static_cast<uint32_t>(index) * 104729u + 1u);
        p[0] = static_cast<uint8_t>(index & 255);
        p[1] = static_cast<uint8_t>((index >> 8) & 255);
        return p;
    };
}

class DelayHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.ok()) << lib.error();
        auto& context = testsupport::sharedContext();
        ASSERT_TRUE(context.ok()) << context.error();
        ASSERT_TRUE(VirtualClock::interposed());
    }
    void TearDown() override {
        session.deinstantiate();
        EXPECT_TRUE(session.violations().empty()) << session.describeViolations();
        lib.callU(ffgl::FF_DEINITIALISE);
    }

    // A camera delivering `hz` frames per second half a frame before each
    // host frame of a host rendering at the same rate, so frame k is the one
    // the host shows on its k-th frame.
    std::unique_ptr<VirtualCamera> camera(int w, int h, double hz, uint32_t seed) {
        return std::make_unique<VirtualCamera>(w, h, hz, indexedPicture(seed), -500.0 / hz);
    }

    // One host frame: the camera catches up with the clock, the plugin draws,
    // the clock moves on by `intervalMs`. Returns the index of the camera
    // frame on the output, after checking that the output is that picture
    // exactly (-1 when it is not).
    int64_t frame(VirtualCamera& cam, uint32_t seed, double intervalMs, const GLint* viewport = nullptr) {
        cam.update(clock.now());
        ffgl::FFGLTextureStruct input = cam.record();
        EXPECT_EQ(session.frame(&input, viewport), ffgl::FF_SUCCESS);
        clock.advance(intervalMs);
        const auto out = session.read();
        const int w = static_cast<int>(input.Width), h = static_cast<int>(input.Height);
        const int64_t shown = out[0] | (out[1] << 8);
        const auto want = indexedPicture(seed)(shown, w, h);
        const int fbW = session.framebuffer().width;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c)
                    if (out[(static_cast<size_t>(y) * fbW + x) * 4 + c] != want[(static_cast<size_t>(y) * w + x) * 4 + c])
                        return -1;
        return shown;
    }

    testsupport::LiveGlNames liveNames() {
        glFinish();
        return testsupport::countLiveGlNames();
    }

    PluginLibrary lib;
    VirtualClock clock;
    HostSession session{lib};
};

// After the ring has filled, every output frame is an exact copy of the
// camera picture captured "Delay ms" earlier, to within one host frame.
TEST_F(DelayHost, OutputShowsThePictureCapturedTheDelayAgo) {
    const int w = 24, h = 16;
    for (const double hz : {60.0, 30.0}) {
        ASSERT_TRUE(session.instantiate(w, h));
        const double interval = 1000.0 / hz;
        const uint32_t seed = static_cast<uint32_t>(hz);
        auto cam = camera(w, h, hz, seed);
        for (const float delayMs : {100.0f, 250.0f, 500.0f}) {
            SCOPED_TRACE(testing::Message() << hz << " Hz, " << delayMs << " ms");
            ASSERT_EQ(session.setParameter(kDelayParam, delayMs), ffgl::FF_SUCCESS);
            const int warmUp = static_cast<int>(std::ceil(delayMs / interval)) + 2;
            for (int i = 0; i < warmUp; ++i) ASSERT_GE(frame(*cam, seed, interval), 0);
            double worst = 0.0;
            for (int i = 0; i < 30; ++i) {
                const int64_t shown = frame(*cam, seed, interval);
                ASSERT_GE(shown, 0) << "the output is one camera picture, exactly";
                const double age = static_cast<double>(cam->frameIndex() - shown) * interval;
                worst = std::max(worst, std::fabs(age - delayMs));
            }
            EXPECT_LE(worst, interval + 1e-6);
        }
        session.deinstantiate();
    }
}

TEST_F(DelayHost, PauseRestartsFromTheNewestCapture) {
    const int w = 24, h = 16;
    const double interval = 1000.0 / 60.0;
    ASSERT_TRUE(session.instantiate(w, h));
    auto cam = camera(w, h, 60.0, 5);
    ASSERT_EQ(session.setParameter(kDelayParam, 250.0f), ffgl::FF_SUCCESS);
    for (int i = 0; i < 40; ++i) ASSERT_GE(frame(*cam, 5, interval), 0);

    // The host stalls for 300 ms; the camera keeps going.
    clock.advance(300.0 - interval);
    std::vector<int64_t> ages;
    for (int i = 0; i < 24; ++i) {
        const int64_t shown = frame(*cam, 5, interval);
        ASSERT_GE(shown, 0);
        ages.push_back(cam->frameIndex() - shown);
    }
    // Nothing from before the pause: the delay restarts at 0 and grows by one
    // host frame per host frame up to 250 ms (15 frames).
    for (int i = 0; i < 15; ++i) EXPECT_EQ(ages[i], i) << "host frame " << i << " after the pause";
    for (int i = 15; i < 24; ++i) EXPECT_EQ(ages[i], 15) << "host frame " << i << " after the pause";
}

TEST_F(DelayHost, RingIsFreedAfterItsIdleTimeAndReusedOnAQuickReturn) {
    const int w = 24, h = 16;
    const double interval = 1000.0 / 60.0;
    ASSERT_TRUE(session.instantiate(w, h));
    // No analysis in pass-through: only the ring comes and goes.
    ASSERT_EQ(session.setParameter(kSmoothParam, 0.0f), ffgl::FF_SUCCESS);
    auto cam = camera(w, h, 60.0, 6);
    for (int i = 0; i < 5; ++i) frame(*cam, 6, interval);
    const auto base = liveNames();

    auto runFor = [&](double ms, bool delayed) {
        for (double t = 0.0; t < ms - 1e-6; t += interval) {
            const int64_t shown = frame(*cam, 6, interval);
            ASSERT_GE(shown, 0);
            if (!delayed) ASSERT_EQ(shown, cam->frameIndex()) << "the live picture outside delay mode";
        }
    };
    ASSERT_EQ(session.setParameter(kDelayParam, 100.0f), ffgl::FF_SUCCESS);
    runFor(500.0, true);
    const auto delaying = liveNames();
    const int ringFrames = delaying.textures - base.textures;
    EXPECT_GE(ringFrames, 9);
    EXPECT_EQ(delaying.framebuffers - base.framebuffers, ringFrames);

    // Out for 2 s and back: the ring is still there and is reused.
    ASSERT_EQ(session.setParameter(kDelayParam, 0.0f), ffgl::FF_SUCCESS);
    runFor(2000.0, false);
    EXPECT_EQ(liveNames(), delaying);
    ASSERT_EQ(session.setParameter(kDelayParam, 100.0f), ffgl::FF_SUCCESS);
    runFor(500.0, true);
    EXPECT_EQ(liveNames(), delaying);

    // Out for good: kept for 3000 ms after the last delay frame, then freed.
    ASSERT_EQ(session.setParameter(kDelayParam, 0.0f), ffgl::FF_SUCCESS);
    runFor(2950.0, false);
    EXPECT_EQ(liveNames(), delaying);
    runFor(100.0, false);
    EXPECT_EQ(liveNames(), base);
}

TEST_F(DelayHost, NewPictureSizeStartsANewRing) {
    const double interval = 1000.0 / 60.0;
    ASSERT_TRUE(session.instantiate(24, 16));
    ASSERT_EQ(session.setParameter(kSmoothParam, 0.0f), ffgl::FF_SUCCESS);
    ASSERT_EQ(session.setParameter(kDelayParam, 100.0f), ffgl::FF_SUCCESS);
    auto large = camera(24, 16, 60.0, 7);
    auto small = camera(20, 12, 60.0, 8);  // made here so its texture is counted in both
    for (int i = 0; i < 30; ++i) ASSERT_GE(frame(*large, 7, interval), 0);
    const auto withLargeRing = liveNames();

    // The smaller camera, drawn pixel for pixel into a viewport of its size.
    const GLint viewport[4] = {0, 0, 20, 12};
    const int64_t first = frame(*small, 8, interval, viewport);
    EXPECT_EQ(first, small->frameIndex()) << "a new ring shows its own first capture";
    int64_t shown = first;
    for (int i = 0; i < 30; ++i) {
        shown = frame(*small, 8, interval, viewport);
        ASSERT_GE(shown, 0) << "only pictures of the new camera";
    }
    EXPECT_NEAR(static_cast<double>(small->frameIndex() - shown) * interval, 100.0, interval + 1e-6);
    // As many frames as before, at the new size: the old ones were freed.
    EXPECT_EQ(liveNames(), withLargeRing);
}

// The system time set or synchronised while a delay runs moves the wall clock
// only: the ring's capture times are on the monotonic clock, so the picture
// shown keeps its age through the step.
TEST_F(DelayHost, SystemTimeStepsKeepTheDelay) {
    const int w = 24, h = 16;
    const double interval = 1000.0 / 60.0;
    constexpr float kDelayMs = 250.0f;
    struct Case {
        const char* name;
        double steadyStartMs;  // where the monotonic clock starts
        double stepMs;         // the wall clock's jump
    };
    const Case cases[] = {
        {"set back 10 s", VirtualClock::kDefaultStartMs, -10000.0},
        {"set forward 10 s", VirtualClock::kDefaultStartMs, 10000.0},
        {"set back 10 s just after boot", 0.0, -10000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.set(c.steadyStartMs);
        clock.stepWallClock(VirtualClock::kDefaultStartMs - c.steadyStartMs);
        ASSERT_TRUE(session.instantiate(w, h));
        auto cam = camera(w, h, 60.0, 9);
        ASSERT_EQ(session.setParameter(kDelayParam, kDelayMs), ffgl::FF_SUCCESS);
        std::vector<double> ages;
        for (int i = 0; i < 120; ++i) {
            if (i == 60) clock.stepWallClock(c.stepMs);
            const int64_t shown = frame(*cam, 9, interval);
            ASSERT_GE(shown, 0) << "the output is one camera picture, exactly";
            ages.push_back(static_cast<double>(cam->frameIndex() - shown) * interval);
        }
        // From the ring's filling on, before and after the step alike.
        size_t worst = 20;
        for (size_t i = 20; i < ages.size(); ++i)
            if (std::fabs(ages[i] - kDelayMs) > std::fabs(ages[worst] - kDelayMs)) worst = i;
        EXPECT_NEAR(ages[worst], kDelayMs, interval + 1e-6)
            << "the worst age, on host frame " << worst << " (the step came before frame 60)";
        session.deinstantiate();
    }
}

}  // namespace

namespace {

// A host that draws each frame twice, the second time a few milliseconds later
// into a preview (as large as the output, or smaller) beside the output: the
// delay is that of the host's frames, not of its calls, and a preview of the
// output's size shows the very picture of the output.
TEST_F(DelayHost, HostDrawingEachFrameTwiceKeepsTheDelay) {
    const int w = 24, h = 16;
    const double interval = 1000.0 / 60.0;
    const struct {
        const char* what;
        double afterMs;
        GLint preview[4];
    } cases[] = {
        {"a preview of the output's size 2 ms later", 2.0, {0, h, w, h}},
        {"a smaller preview 1 ms later", 1.0, {0, h, 12, 8}},
        {"a smaller preview 3 ms later", 3.0, {4, h + 2, 8, 6}},
    };
    const GLint output[4] = {0, 0, w, h};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(session.instantiate(w, 2 * h));
        auto cam = camera(w, h, 60.0, 12);
        ASSERT_EQ(session.setParameter(kDelayParam, 250.0f), ffgl::FF_SUCCESS);
        double worst = 0.0;
        for (int i = 0; i < 60; ++i) {
            const int64_t shown = frame(*cam, 12, c.afterMs, output);
            ASSERT_GE(shown, 0) << "the output is one camera picture, exactly";
            ffgl::FFGLTextureStruct input = cam->record();
            ASSERT_EQ(session.frame(&input, c.preview), ffgl::FF_SUCCESS);
            clock.advance(interval - c.afterMs);
            if (c.preview[2] == w && c.preview[3] == h) {
                const auto out = session.read();
                const auto want = indexedPicture(12)(shown, w, h);
                int differing = 0;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w * 4; ++x)
                        differing += out[(static_cast<size_t>(y + h) * w) * 4 + x] != want[static_cast<size_t>(y) * w * 4 + x];
                ASSERT_EQ(differing, 0) << "the preview shows the output's picture, host frame " << i;
            }
            // The ring has filled after 250 ms (15 host frames).
            if (i >= 20) worst = std::max(worst, std::fabs((cam->frameIndex() - shown) * interval - 250.0));
        }
        EXPECT_LE(worst, interval + 1e-6);
        session.deinstantiate();
    }
}

// A source that goes away: while no picture comes, the ring is still freed
// after its idle time (3000 ms after the last delay frame), and a delay that
// comes back builds a new one.
TEST_F(DelayHost, RingIsFreedWhileTheInputStaysAway) {
    const int w = 24, h = 16;
    const double interval = 1000.0 / 60.0;
    ASSERT_TRUE(session.instantiate(w, h));
    ASSERT_EQ(session.setParameter(kSmoothParam, 0.0f), ffgl::FF_SUCCESS);
    auto cam = camera(w, h, 60.0, 13);
    for (int i = 0; i < 5; ++i) ASSERT_GE(frame(*cam, 13, interval), 0);
    const auto base = liveNames();
    ASSERT_EQ(session.setParameter(kDelayParam, 100.0f), ffgl::FF_SUCCESS);
    for (int i = 0; i < 30; ++i) ASSERT_GE(frame(*cam, 13, interval), 0);
    const auto delaying = liveNames();
    ASSERT_GE(delaying.textures - base.textures, 9);

    // No picture for 4 s (the host passes no input texture).
    const double lastDelayFrame = clock.now() - interval;
    for (int i = 0; clock.now() - lastDelayFrame < 4000.0; ++i) {
        ASSERT_EQ(session.frame(nullptr), ffgl::FF_SUCCESS);
        // Kept for 3000 ms after the last delay frame, for a quick return.
        if (i % 20 == 0 && clock.now() - lastDelayFrame <= 2990.0) ASSERT_EQ(liveNames(), delaying) << i;
        clock.advance(interval);
    }
    EXPECT_EQ(liveNames(), base) << "freed while the input is still away";

    // The picture comes back: a new ring, which first shows the newest picture.
    const int64_t first = frame(*cam, 13, interval);
    EXPECT_EQ(first, cam->frameIndex());
    for (int i = 0; i < 30; ++i) ASSERT_GE(frame(*cam, 13, interval), 0);
    EXPECT_EQ(liveNames(), delaying);
}

}  // namespace

// The driven clock and the virtual camera that the time-dependent host tests
// build on: if the clock were not really interposed, those tests would run on
// the wall clock and pass or fail by chance.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "support/HostSession.h"
#include "support/VirtualCamera.h"
#include "support/VirtualClock.h"

namespace {

TEST(VirtualTime, ClockReachesCodeInSharedLibraries) {
    ASSERT_TRUE(testsupport::VirtualClock::interposed());
    testsupport::VirtualClock clock(5000.0);
    clock.advance(16.5);
    const auto ms = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    EXPECT_EQ(ms, 5016500);
}

TEST(VirtualTime, CameraDeliversAtItsOwnRate) {
    ASSERT_TRUE(testsupport::sharedContext().ok());
    testsupport::VirtualClock clock;
    testsupport::VirtualCamera camera(32, 16, 25.0, testsupport::noisePicture(3));
    // 60 host frames at 60 Hz: one second, so 25 camera frames, each shown on
    // two or three host frames.
    int news = 0, run = 0, longestRun = 0;
    for (int i = 0; i < 60; ++i) {
        const bool fresh = camera.update(clock.now());
        if (i > 0 && fresh) {
            ++news;
            longestRun = std::max(longestRun, run);
            run = 0;
        }
        ++run;
        clock.advance(1000.0 / 60.0);
    }
    EXPECT_EQ(news, 24);  // frame 0 was there from the start
    EXPECT_EQ(longestRun, 3);
}

}  // namespace

namespace {

// Mean of channel 0 over a rectangle of an RGBA picture.
double meanRed(const std::vector<uint8_t>& p, int w, int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) sum += p[(static_cast<size_t>(y) * w + x) * 4];
    return sum / ((x1 - x0) * (y1 - y0));
}

std::vector<uint8_t> flat(int w, int h, uint8_t v) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4, v);
    for (size_t i = 3; i < p.size(); i += 4) p[i] = 255;
    return p;
}

TEST(VirtualTime, CameraDeliversALatencyAfterExposure) {
    ASSERT_TRUE(testsupport::sharedContext().ok());
    testsupport::CameraOptions options;
    options.latencyMs = 50.0;
    // The picture tells the exposure time, so the test sees what was filmed when.
    testsupport::VirtualCamera camera(
        8, 8, 25.0, [](int64_t, double exposure, int w, int h) { return flat(w, h, static_cast<uint8_t>(exposure / 10)); },
        1000.0, 5.0, options);
    // Frame n is exposed at 1005 + 40 n and delivered 50 ms later.
    struct Case {
        double t;
        int64_t index;
    };
    for (const Case& c : {Case{1000.0, 0}, Case{1094.0, 0}, Case{1095.0, 1}, Case{1134.9, 1}, Case{1135.0, 2},
                          Case{1500.0, 11}}) {
        camera.update(c.t);
        EXPECT_EQ(camera.frameIndex(), c.index) << "at " << c.t;
        EXPECT_DOUBLE_EQ(camera.exposureMs(c.index), 1005.0 + 40.0 * c.index);
        EXPECT_EQ(camera.pixels()[0], static_cast<uint8_t>((1005.0 + 40.0 * c.index) / 10));
    }
}

TEST(VirtualTime, CameraFilmsAScreenInPartOfItsPictureWithNoise) {
    ASSERT_TRUE(testsupport::sharedContext().ok());
    testsupport::FilmedScreen screen;
    testsupport::CameraOptions options;
    options.coverage = 0.25;  // the screen fills the middle half in each direction
    options.noise = 0.02;
    options.background = [](int64_t, int w, int h) { return flat(w, h, 40); };
    const int w = 64, h = 32;
    testsupport::VirtualCamera camera(
        w, h, 50.0, [&](int64_t, double exposure, int fw, int fh) { return screen.filmedAt(exposure, fw, fh); }, 0.0,
        0.0, options);
    screen.show(0.0, 16, 8, flat(16, 8, 200));
    screen.show(30.0, 16, 8, flat(16, 8, 100));
    // Frame 1 is exposed at 20 ms (the first screen picture), frame 2 at 40 ms
    // (the second); a picture shown at exactly the exposure time is too late.
    camera.update(20.0);
    const auto first = camera.pixels();
    EXPECT_NEAR(meanRed(first, w, 16, 8, 48, 24), 200.0, 2.0);
    EXPECT_NEAR(meanRed(first, w, 0, 0, 64, 8), 40.0, 2.0);
    EXPECT_NEAR(meanRed(first, w, 0, 0, 16, 32), 40.0, 2.0);
    // The noise is there and about as strong as asked: 0.02 x 255 = 5.1.
    double var = 0;
    for (int x = 16; x < 48; ++x) {
        const double d = first[(static_cast<size_t>(16) * w + x) * 4] - 200.0;
        var += d * d;
    }
    EXPECT_NEAR(std::sqrt(var / 32), 5.1, 2.0);
    camera.update(40.0);
    EXPECT_NEAR(meanRed(camera.pixels(), w, 16, 8, 48, 24), 100.0, 2.0);
    screen.show(60.0, 16, 8, flat(16, 8, 0));
    camera.update(60.0);  // exposed at 60: the picture shown at 60 is not in it yet
    EXPECT_NEAR(meanRed(camera.pixels(), w, 16, 8, 48, 24), 100.0, 2.0);
}

}  // namespace

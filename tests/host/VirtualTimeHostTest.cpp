// The driven clock and the virtual camera that the time-dependent host tests
// build on: if the clock were not really interposed, those tests would run on
// the wall clock and pass or fail by chance.

#include <gtest/gtest.h>

#include <chrono>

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

#include "plugin/RenderTiming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

using tarvido::RenderTiming;

namespace {

constexpr double kFrame60 = 1000.0 / 60.0;
constexpr double kStart = 100000.0;

// A host at 60 Hz for `frames` host frames, the window full (31 values).
// Times are computed from the frame index so no rounding error accumulates.
struct Host60 {
    RenderTiming timing;
    double startAt = kStart;
    int frame = 0;

    double at(int i) const { return startAt + i * kFrame60; }
    double now() const { return at(frame); }
    double next() { return timing.update(at(++frame)); }
    // A gap of `ms` after the current frame; later frames continue from there.
    double gap(double ms) {
        startAt += ms - kFrame60;
        return next();
    }
    explicit Host60(int frames = 40) {
        timing.update(at(0));
        for (int i = 0; i < frames; ++i) next();
    }
};

}  // namespace

TEST(RenderTiming, FirstFrameUsesTheDefaultInterval) {
    RenderTiming t;
    EXPECT_EQ(t.update(5000.0), 16.666666666666668);
    EXPECT_EQ(t.renderMedianMs, 16.666666666666668);
    ASSERT_EQ(t.renderIntervals.size(), 1u);
    EXPECT_EQ(t.renderIntervals[0], 16.666666666666668);
    EXPECT_EQ(t.lastRenderAt, 5000.0);
    EXPECT_EQ(t.dropsIn10s, 0);
    EXPECT_EQ(t.longestGapMs, 0.0);
}

TEST(RenderTiming, SixtyHertzGapsAgainstTheDropThreshold) {
    struct Case {
        double gapMs;
        bool entersWindow;
        int lost;  // 0: no drop recorded
    };
    const Case cases[] = {
        {50.0, true, 2},     // ratio 3.0
        {40.0, true, 1},     // ratio 2.4
        {25.0, true, 0},     // below max(22.7, 26.7)
        {27.5, true, 1},     // just above 26.7, ratio 1.65 rounds to 2
        {249.0, true, 14},   // near the longest gap still counted: ratio 14.9
        {300.0, true, 0},    // a jump: in the window, not a drop
        {999.0, true, 0},
        {1000.5, false, 0},  // a pause: neither
        {2000.0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gapMs);
        Host60 host;
        const double medianBefore = host.timing.renderMedianMs;
        const std::vector<double> windowBefore = host.timing.renderIntervals;
        ASSERT_EQ(windowBefore.size(), 31u);

        const double dt = host.gap(c.gapMs);
        EXPECT_NEAR(dt, c.gapMs, 1e-9);
        if (c.entersWindow) {
            EXPECT_EQ(host.timing.renderIntervals.size(), 31u);
            EXPECT_EQ(host.timing.renderIntervals.back(), dt);
            EXPECT_EQ(host.timing.renderIntervals.front(), windowBefore[1]);
        } else {
            EXPECT_EQ(host.timing.renderIntervals, windowBefore);
            EXPECT_EQ(host.timing.renderMedianMs, medianBefore);
        }
        EXPECT_NEAR(host.timing.renderMedianMs, kFrame60, 1e-6);
        EXPECT_EQ(host.timing.dropsIn10s, c.lost);
        if (c.lost > 0) {
            ASSERT_EQ(host.timing.renderDrops.size(), 1u);
            EXPECT_EQ(host.timing.renderDrops.front().time, host.now());
            EXPECT_EQ(host.timing.renderDrops.front().gap, dt);
            EXPECT_EQ(host.timing.longestGapMs, dt);
        } else {
            EXPECT_TRUE(host.timing.renderDrops.empty());
            EXPECT_EQ(host.timing.longestGapMs, 0.0);
        }
    }
}

TEST(RenderTiming, DropIsCountedForTenSecondsThenForgotten) {
    Host60 host;
    host.gap(50.0);
    const double dropAt = host.now();
    ASSERT_EQ(host.timing.dropsIn10s, 2);

    // Normal frames for the next ten seconds keep it; the first frame more
    // than 10000 ms after it removes it.
    while (host.at(host.frame + 1) - dropAt <= 10000.0) {
        host.next();
        ASSERT_EQ(host.timing.dropsIn10s, 2) << "at +" << host.now() - dropAt << " ms";
        ASSERT_NEAR(host.timing.longestGapMs, 50.0, 1e-9);
    }
    EXPECT_GT(host.now() - dropAt, 9980.0);
    host.next();
    EXPECT_GT(host.now() - dropAt, 10000.0);
    EXPECT_EQ(host.timing.dropsIn10s, 0);
    EXPECT_EQ(host.timing.longestGapMs, 0.0);
    EXPECT_TRUE(host.timing.renderDrops.empty());
}

TEST(RenderTiming, DropsAddUpAndTheLongestGapIsKept) {
    Host60 host;
    host.gap(50.0);
    for (int i = 0; i < 10; ++i) host.next();
    host.gap(40.0);
    for (int i = 0; i < 10; ++i) host.next();
    EXPECT_EQ(host.timing.dropsIn10s, 3);
    EXPECT_NEAR(host.timing.longestGapMs, 50.0, 1e-9);
    EXPECT_EQ(host.timing.renderDrops.size(), 2u);
}

TEST(RenderTiming, ClockSetBackEmptiesTheDropHistory) {
    Host60 host;
    host.gap(50.0);
    const std::vector<double> window = host.timing.renderIntervals;
    const double median = host.timing.renderMedianMs;
    ASSERT_EQ(host.timing.dropsIn10s, 2);

    const double back = host.now() - 3600000.0;
    const double dt = host.timing.update(back);
    EXPECT_NEAR(dt, -3600000.0, 1e-6);
    EXPECT_EQ(host.timing.lastRenderAt, back);
    EXPECT_TRUE(host.timing.renderDrops.empty());
    EXPECT_EQ(host.timing.dropsIn10s, 0);
    EXPECT_EQ(host.timing.longestGapMs, 0.0);
    EXPECT_EQ(host.timing.renderIntervals, window);
    EXPECT_EQ(host.timing.renderMedianMs, median);

    // Frames from the new time on are measured normally again.
    EXPECT_NEAR(host.timing.update(back + kFrame60), kFrame60, 1e-9);
    EXPECT_NEAR(host.timing.renderIntervals.back(), kFrame60, 1e-9);
    EXPECT_EQ(host.timing.dropsIn10s, 0);
}

TEST(RenderTiming, NoDropUntilEightIntervalsAreKnown) {
    struct Case {
        int steadyFrames;  // 60 Hz frames after the first one
        int lost;          // of the 100 ms gap that follows
    };
    // The first frame plus 5 frames is 6 values; the gap makes 7: no drop.
    // One more steady frame, and the gap is the 8th value: median 16.7, ratio 6.
    const Case cases[] = {{5, 0}, {6, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steadyFrames);
        Host60 host(c.steadyFrames);
        host.gap(100.0);
        EXPECT_EQ(host.timing.renderIntervals.size(), static_cast<size_t>(c.steadyFrames) + 2);
        EXPECT_EQ(host.timing.dropsIn10s, c.lost);
    }
}

TEST(RenderTiming, FastHostUsesTheGapItselfAsRatio) {
    struct Case {
        double gapMs;
        int lost;
    };
    const Case cases[] = {{5.0, 0}, {6.8, 0}, {7.0, 6}, {10.0, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gapMs);
        RenderTiming t;
        double now = 0.0;
        t.update(now);
        for (int i = 0; i < 40; ++i) t.update(now += 0.9);
        ASSERT_NEAR(t.renderMedianMs, 0.9, 1e-9);
        t.update(now += c.gapMs);
        EXPECT_NEAR(t.renderMedianMs, 0.9, 1e-9);
        EXPECT_EQ(t.dropsIn10s, c.lost);
    }
}

TEST(RenderTiming, IntervalsOutsideTheWindowRangeAreNotKept) {
    struct Case {
        double dt;
        bool kept;
    };
    const Case cases[] = {{0.05, false}, {0.0500001, true}, {0.0, false}, {999.999, true}, {1000.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dt);
        RenderTiming t;
        t.update(0.0);
        t.update(c.dt);
        EXPECT_EQ(t.renderIntervals.size(), c.kept ? 2u : 1u);
    }
}

TEST(RenderTiming, MedianIsTheUpperMiddleOfTheSortedWindow) {
    struct Case {
        std::vector<double> intervals;  // after the first frame's 16.67
        size_t windowSize;
        double front;   // oldest value kept
        double median;
    };
    std::vector<double> ascending;  // 1, 2, ..., 40
    for (int i = 1; i <= 40; ++i) ascending.push_back(i);
    std::vector<double> shuffled;   // a permutation of 1..40
    for (int i = 0; i < 40; ++i) shuffled.push_back(static_cast<double>((i * 17) % 40 + 1));

    const Case cases[] = {
        // 4 values {16.67, 10, 30, 20}: sorted index 2 is 20, the upper middle.
        {{10.0, 30.0, 20.0}, 4, 16.666666666666668, 20.0},
        // 3 values {16.67, 40, 5}: the true median.
        {{40.0, 5.0}, 3, 16.666666666666668, 16.666666666666668},
        // 2 values {16.67, 3}: index 1 is the larger.
        {{3.0}, 2, 16.666666666666668, 16.666666666666668},
        // 41 values: the first 10 fall out, 10..40 remain; median is 25.
        {ascending, 31, 10.0, 25.0},
    };
    for (const Case& c : cases) {
        RenderTiming t;
        double now = 0.0;
        t.update(now);
        for (double dt : c.intervals) t.update(now += dt);
        EXPECT_EQ(t.renderIntervals.size(), c.windowSize);
        EXPECT_EQ(t.renderIntervals.front(), c.front);
        EXPECT_EQ(t.renderMedianMs, c.median);
    }

    // A shuffled history: the window holds exactly the last 31 values, in
    // arrival order, and the median is that of those values.
    RenderTiming t;
    const size_t reserved = t.renderIntervals.capacity();
    ASSERT_GE(reserved, 64u);
    double now = 0.0;
    t.update(now);
    for (double dt : shuffled) t.update(now += dt);
    const std::vector<double> expectedWindow(shuffled.end() - 31, shuffled.end());
    EXPECT_EQ(t.renderIntervals, expectedWindow);
    std::vector<double> sorted = expectedWindow;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(t.renderMedianMs, sorted[15]);
    EXPECT_EQ(t.renderIntervals.capacity(), reserved);  // never grew
}

TEST(RenderTiming, ClockIsTheMonotonicClockInMilliseconds) {
    const auto msOf = [](std::chrono::steady_clock::time_point t) {
        return static_cast<double>(
                   std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count()) /
               1000.0;
    };
    const double before = msOf(std::chrono::steady_clock::now());
    const double ms = tarvido::steadyClockMs();
    const double after = msOf(std::chrono::steady_clock::now());
    // The same microsecond can round one way or the other in the last bit.
    EXPECT_GE(ms, before - 0.001);
    EXPECT_LE(ms, after + 0.001);
}

// A call that repeats the last host frame: the same picture, and sooner after
// that frame than a quarter of the render interval.
TEST(RenderTiming, RepeatOfAHostFrame) {
    using tarvido::InputPicture;
    using tarvido::repeatsHostFrame;
    const InputPicture picture{7, 1920, 1080};
    const double nan = std::nan("");
    const struct {
        const char* what;
        double since, median;
        InputPicture frame, call;
        bool repeat;
    } cases[] = {
        {"preview 2 ms after a 60 Hz frame", 2.0, kFrame60, picture, picture, true},
        {"at the same instant", 0.0, kFrame60, picture, picture, true},
        {"just under a quarter of the interval", 4.16, kFrame60, picture, picture, true},
        {"a quarter of the interval", kFrame60 / 4, kFrame60, picture, picture, false},
        {"the next 60 Hz frame", kFrame60, kFrame60, picture, picture, false},
        {"a 240 Hz host at its own rate", 4.2, 4.17, picture, picture, false},
        {"a 1000 Hz host at its own rate", 1.0, 1.0, picture, picture, false},
        {"a 240 Hz host, early by a third", 2.8, 4.17, picture, picture, false},
        {"another texture name", 2.0, kFrame60, picture, InputPicture{8, 1920, 1080}, false},
        {"another picture width", 2.0, kFrame60, picture, InputPicture{7, 1280, 1080}, false},
        {"another picture height", 2.0, kFrame60, picture, InputPicture{7, 1920, 720}, false},
        {"the last frame had no picture", 2.0, kFrame60, InputPicture{}, InputPicture{}, false},
        {"the clock went back", -2.0, kFrame60, picture, picture, false},
        {"no time figure", nan, kFrame60, picture, picture, false},
        {"no median", 2.0, nan, picture, picture, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(repeatsHostFrame(c.since, c.median, c.frame, c.call), c.repeat);
    }
}

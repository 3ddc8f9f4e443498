// The plain side of the LagWatch stage (no GL): the offset a code value
// becomes, and the code the stage hands the output passes host frame by host
// frame (off until started and the render rate allows it, faded in and out,
// the same code again for a repeated host call).

#include <gtest/gtest.h>

#include <cmath>

#include "lag/LagWatch.h"

using namespace tarvido;

namespace {

constexpr double kHostMs = 1000.0 / 60.0;

double lumaOf(const float o[3]) { return 0.2126 * o[0] + 0.7152 * o[1] + 0.0722 * o[2]; }

TEST(LagWatchStage, CodeValuesBecomeLumaNeutralOffsetsOfAtMostTwoCodeValues) {
    const struct {
        float value;
        bool on;
        float blue;
    } cases[] = {
        {1.0f, true, 2.0f}, {-1.0f, true, -2.0f}, {0.25f, true, 0.5f}, {0.0f, false, 0.0f},
        {-0.0f, false, 0.0f}, {3.0f, true, 2.0f},  // beyond the code's range: clamped
        {NAN, false, 0.0f},  {INFINITY, false, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const WatchCodeDraw d = watchCodeDraw(c.value);
        EXPECT_EQ(d.on, c.on);
        EXPECT_FLOAT_EQ(d.offset[2], c.blue);
        EXPECT_NEAR(lumaOf(d.offset), 0.0, 1e-6);
        for (float o : d.offset) EXPECT_LE(std::fabs(o), 2.0f);
        // Red and green move against blue.
        EXPECT_LE(d.offset[0] * d.offset[2], 0.0f);
        EXPECT_EQ(d.offset[0], d.offset[1]);
    }
}

// Host frames at 60 Hz: nothing before the start; after it, nothing until the
// render rate is known, then a fade over half a second to full scale; a
// repeated call gives the same code; after the stop the code fades out and
// is off for good, and the record of host frames stops growing.
TEST(LagWatchStage, CodeIsOffUntilStartedThenFadesInAndOut) {
    LagWatch watch;
    watch.setInstanceKey(3);
    double now = 1000.0;
    for (int f = 0; f < 30; ++f, now += kHostMs) EXPECT_FALSE(watch.codeFor(now).on) << "before the start";

    watch.start(now, 77);
    float largest = 0.0f;
    int drawnFirst = -1, zeros = 0;
    for (int f = 0; f < 120; ++f, now += kHostMs) {
        const WatchCodeDraw d = watch.codeFor(now);
        const WatchCodeDraw again = watch.codeFor(now);
        EXPECT_EQ(again.on, d.on);
        EXPECT_EQ(again.offset[2], d.offset[2]);
        if (d.on && drawnFirst < 0) drawnFirst = f;
        if (f >= 60) {  // full scale from about 0.6 s: |value| in [0.5, 1] or a frame of 0
            if (!d.on) ++zeros;
            else EXPECT_GE(std::fabs(d.offset[2]), 1.0f - 1e-5f) << f;
        }
        largest = std::max(largest, std::fabs(d.offset[2]));
    }
    EXPECT_GE(drawnFirst, 1) << "drawn before the render rate was known";
    EXPECT_LE(drawnFirst, 8);
    EXPECT_NEAR(zeros, 60 / 5, 1) << "one empty frame in every five";
    EXPECT_LE(largest, 2.0f);
    EXPECT_GT(largest, 1.9f);

    watch.stop(now);
    EXPECT_EQ(watch.summary(now).state, WatchState::Off);
    int lastOn = -1;
    for (int f = 0; f < 60; ++f, now += kHostMs)
        if (watch.codeFor(now).on) lastOn = f;
    EXPECT_GE(lastOn, 20) << "the code stopped at once instead of fading";
    EXPECT_LE(lastOn, 31);
    for (int f = 0; f < 30; ++f, now += kHostMs) EXPECT_FALSE(watch.codeFor(now).on);
}

// A render rate below 48 Hz never draws the code.
TEST(LagWatchStage, SlowRenderRateDrawsNothing) {
    LagWatch watch;
    watch.start(0.0, 1);
    double now = 0.0;
    for (int f = 0; f < 200; ++f, now += 1000.0 / 30.0) EXPECT_FALSE(watch.codeFor(now).on) << f;
    EXPECT_EQ(watch.summary(now).state, WatchState::Starting);
}

}  // namespace

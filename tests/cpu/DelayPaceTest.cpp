// The pace of an aligned "Delay ms" while the group is watched.

#include "align/DelayPace.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tarvido;

namespace {

constexpr double kHostMs = 1000.0 / 60.0;

TEST(DelayPace, OneHostFrameEveryHalfSecond) {
    struct Step {
        double t, current, target, result;
    };
    const double h = kHostMs;
    const Step steps[] = {
        {0, 0, 100, h},  // the first move at once
        {100, h, 100, h},  // too soon
        {500, h, 100, 2 * h},
        {1000, 2 * h, 100, 3 * h},
        {1500, 3 * h, 60, 60},  // less than a frame away: there
        {1700, 60, 0, 60},
        {2000, 60, 0, 60 - h},
        {2100, 60 - h, 60 - h, 60 - h},
        {2600, 60 - h, NAN, 60 - h},
    };
    DelayPace f;
    for (const Step& s : steps) EXPECT_NEAR(f.step(s.t, s.current, s.target, h), s.result, 1e-9) << s.t;
    DelayPace g;
    EXPECT_EQ(g.step(0, 10, 100, 0.0), 10);  // no host interval known: nothing moves
}

}  // namespace

// The 48 Hz gate of Lag Watch's code with its hysteresis: off below 48 Hz,
// on again only at 50 Hz, so that a render rate hovering about 48 Hz does
// not fade the code in and out.

#include "lag/WatchCode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace tarvido;

namespace {

double ms(double hz) { return 1000.0 / hz; }

struct Case {
    const char* name;
    std::vector<double> intervalsMs;  // one median render interval per host frame
    std::vector<bool> open;           // the gate after each
};

TEST(WatchRateGate, OffBelow48HzAndOnAgainOnlyAt50Hz) {
    const Case cases[] = {
        {"60 Hz: on", {ms(60), ms(60)}, {true, true}},
        {"nothing known yet: off, and a later rate decides", {0.0, NAN, ms(60)}, {false, false, true}},
        {"a first rate of 48.5 Hz is enough", {ms(48.5), ms(48.5)}, {true, true}},
        {"hovering at 47 to 49 Hz from on: off at the first dip, and stays off",
         {ms(49), ms(48.2), ms(47.6), ms(48.6), ms(49), ms(47.2), ms(49.5)}, {true, true, false, false, false, false, false}},
        {"back on at 50 Hz", {ms(47), ms(49.9), ms(50), ms(48.5), ms(47.9)}, {false, false, true, true, false}},
        {"an unknown interval keeps the state", {ms(60), 0.0, -5.0, ms(47), NAN}, {true, true, true, false, false}},
        {"exactly 48 Hz is on, a hair below is off", {ms(48), ms(47.999)}, {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.intervalsMs.size(), c.open.size());
        WatchRateGate gate;
        for (size_t i = 0; i < c.intervalsMs.size(); ++i) {
            EXPECT_EQ(gate.allowed(c.intervalsMs[i]), c.open[i]) << "frame " << i;
            EXPECT_EQ(gate.open(), c.open[i]);
        }
        gate.reset();
        EXPECT_FALSE(gate.open());
        // After a reset the first known rate decides again, as at the start.
        EXPECT_TRUE(gate.allowed(ms(48.5)));
    }
}

// The gate never lets the code be drawn below 48 Hz, whatever came before.
TEST(WatchRateGate, NeverOpenBelow48Hz) {
    WatchRateGate gate;
    for (int i = 0; i < 2000; ++i) {
        const double hz = 44.0 + 8.0 * (0.5 + 0.5 * std::sin(i * 0.37) * std::cos(i * 0.011));
        const bool open = gate.allowed(ms(hz));
        if (hz < kWatchMinRenderHz - 1e-9) EXPECT_FALSE(open) << hz;
    }
}

}  // namespace

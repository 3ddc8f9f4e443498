// The lag test's CPU side: the flash schedule, the grid history, the per-edge
// analysis and the statistics, on crafted grids.

#include "lag/LagMeter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace tarvido;

namespace {

constexpr double kFrame60 = 1000.0 / 60.0;
constexpr double kStart = 250000.0;
constexpr float kBlackLevel = 0.05f;
constexpr float kFlashLevel = 0.7f;
constexpr float kBackground = 0.3f;

// The loop of a camera pointed at the output, at 60 Hz: frame i's grid shows
// the output of frame i - lag in the cells that see it (the lag may differ by
// cell and change over time) and the background elsewhere. Each grid arrives
// one frame after it was drawn, as a read-back does.
struct Loop {
    // Lag in host frames of cell k for the grid of frame i; negative: the cell
    // does not see the output.
    std::function<int(int cell, int frame)> lagFrames;
    LagMeter meter;
    std::vector<bool> shown;  // flash state of every frame's output
    std::vector<GridSample> inFlight;
    int frame = 0;
    int labelsSent = 0;
    float flash = kFlashLevel;

    explicit Loop(std::function<int(int, int)> lag, uint32_t seed = 12345) : lagFrames(std::move(lag)) {
        meter.startTest(at(0), seed);
    }
    static double at(int i) { return kStart + i * kFrame60; }

    // One host frame in the order of the frame driver.
    void step() {
        const double now = at(frame);
        for (const GridSample& g : inFlight) meter.addGridSample(g.time, g.cell);
        inFlight.clear();
        meter.processEdges(now);
        if (meter.updateLabel()) ++labelsSent;
        shown.push_back(meter.flashState(now));
        GridSample g;
        g.time = now;
        for (int k = 0; k < kGridCells; ++k) {
            const int lag = lagFrames(k, frame);
            if (lag < 0) {
                g.cell[k] = kBackground;
                continue;
            }
            const int source = frame - lag;
            const bool on = source >= 0 && shown[static_cast<size_t>(source)];
            g.cell[k] = on ? flash : kBlackLevel;
        }
        inFlight.push_back(g);
        ++frame;
    }
    void run(int frames) {
        for (int i = 0; i < frames; ++i) step();
    }
    // Runs until the statistics hold `samples` accepted edges (or a limit).
    bool runUntilSamples(size_t samples, int limit = 20000) {
        for (int i = 0; i < limit; ++i) {
            if (meter.lagSamples().size() >= samples) return true;
            step();
        }
        return false;
    }
};

std::function<int(int, int)> seenBy(int cells, int lag) {
    return [cells, lag](int k, int) { return k < cells ? lag : -1; };
}

}  // namespace

TEST(LagStatistics, CraftedLoops) {
    struct Case {
        const char* name;
        std::function<int(int, int)> lag;
        bool accepted;
        double medianMs;
        const char* label;
    };
    const Case cases[] = {
        {"every cell, 5 frames", seenBy(64, 5), true, 5 * kFrame60, "Lag 83 ms"},
        {"two cells suffice", seenBy(2, 5), true, 5 * kFrame60, "Lag 83 ms"},
        {"one cell does not", seenBy(1, 5), false, 0.0, "Lag: no flash"},
        {"no cell", seenBy(0, 5), false, 0.0, "Lag: no flash"},
        // Half the cells 3 frames late, half 4: the median of 64 cell lags.
        {"cells at 50 and 66.7 ms", [](int k, int) { return k < 32 ? 3 : 4; }, true, 3.5 * kFrame60, "Lag 58 ms"},
        {"20 frames, near the window's end", seenBy(64, 20), true, 20 * kFrame60, "Lag 333 ms"},
        // 700 ms: past the observation window.
        {"42 frames, beyond the window", seenBy(64, 42), false, 0.0, "Lag: no flash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loop loop(c.lag);
        if (c.accepted) {
            ASSERT_TRUE(loop.runUntilSamples(3));
            EXPECT_TRUE(loop.meter.hasResult());
            EXPECT_NEAR(loop.meter.lagMedianMs(), c.medianMs, 1e-9);
            EXPECT_EQ(loop.meter.lagSpreadMs(), 0.0);
            EXPECT_NEAR(loop.meter.lastJump(), kFlashLevel - kBlackLevel, 1e-6);
            EXPECT_FALSE(loop.meter.noFlash());
            EXPECT_FALSE(loop.meter.weakFlash());
            // Every analysed edge so far was accepted.
            EXPECT_EQ(loop.meter.edgesAnalysed(), 3);
            loop.step();  // the label follows on the next frame's update
            EXPECT_EQ(loop.meter.label(), c.label);
            // Only "Lag Test..." and the result went out, whatever the frame count.
            loop.run(600);
            EXPECT_EQ(loop.labelsSent, 2);
            EXPECT_EQ(loop.meter.label(), c.label);
        } else {
            // The first switch at 600 ms, then about 0.8 s per switch; each is
            // analysed 830 ms after it was shown.
            while (loop.meter.edgesAnalysed() < 3) loop.step();
            EXPECT_FALSE(loop.meter.noFlash());  // three edges are not yet enough
            loop.step();
            EXPECT_EQ(loop.meter.label(), "Lag Test...");
            while (loop.meter.edgesAnalysed() < 4) loop.step();
            EXPECT_TRUE(loop.meter.noFlash());
            EXPECT_FALSE(loop.meter.hasResult());
            EXPECT_TRUE(loop.meter.lagSamples().empty());
            loop.step();
            EXPECT_EQ(loop.meter.label(), c.label);
        }
    }
}

TEST(LagStatistics, SamplesKeepTheNewestForty) {
    // The first switch is seen 10 frames late, every later one 5 frames late.
    Loop loop([](int, int frame) { return frame < 70 ? 10 : 5; });
    ASSERT_TRUE(loop.runUntilSamples(40));
    EXPECT_NEAR(loop.meter.lagSamples().front(), 10 * kFrame60, 1e-9);
    const int analysed = loop.meter.edgesAnalysed();
    while (loop.meter.edgesAnalysed() == analysed) loop.step();
    ASSERT_EQ(loop.meter.lagSamples().size(), 40u);
    EXPECT_EQ(loop.meter.summary().sampleCount, 40);
    for (double s : loop.meter.lagSamples()) EXPECT_NEAR(s, 5 * kFrame60, 1e-9);
    EXPECT_NEAR(loop.meter.lagMedianMs(), 5 * kFrame60, 1e-9);
}

TEST(LagStatistics, MedianAndSpreadOverEdges) {
    // Each switch is seen with its own lag, in frames: 3, 5, 4, 9, 4.
    const int lags[] = {3, 5, 4, 9, 4};
    Loop loop(nullptr);
    loop.lagFrames = [&loop, &lags](int, int frame) {
        int switches = 0;
        for (int i = 1; i <= frame; ++i) switches += loop.shown[i] != loop.shown[i - 1] ? 1 : 0;
        return switches == 0 ? 0 : lags[std::min(switches, 5) - 1];
    };
    struct Step {
        size_t samples;
        double medianFrames, spreadFrames;
    };
    // 3 5 4: median 4, deviations 1 1 0. 3 5 4 9: median 4.5, deviations
    // 1.5 0.5 0.5 4.5. 3 5 4 9 4: median 4, deviations 1 1 0 5 0.
    const Step steps[] = {{3, 4.0, 1.0}, {4, 4.5, 1.0}, {5, 4.0, 1.0}};
    for (const Step& s : steps) {
        ASSERT_TRUE(loop.runUntilSamples(s.samples));
        ASSERT_EQ(loop.meter.lagSamples().size(), s.samples);
        EXPECT_NEAR(loop.meter.lagSamples().back(), lags[s.samples - 1] * kFrame60, 1e-9);
        EXPECT_NEAR(loop.meter.lagMedianMs(), s.medianFrames * kFrame60, 1e-9) << s.samples;
        EXPECT_NEAR(loop.meter.lagSpreadMs(), s.spreadFrames * kFrame60, 1e-9) << s.samples;
    }
}

TEST(LagStatistics, MedianOfLists) {
    EXPECT_EQ(medianOf({}), 0.0);
    EXPECT_EQ(medianOf({3.0}), 3.0);
    EXPECT_EQ(medianOf({5.0, 1.0, 3.0}), 3.0);
    EXPECT_NEAR(medianOf({50.0, 200.0 / 3.0}), 175.0 / 3.0, 1e-12);  // 58.3
    const std::vector<double> v = {9.0, 1.0, 4.0, 2.0};
    EXPECT_EQ(medianOf(v), 3.0);
    EXPECT_EQ(v, (std::vector<double>{9.0, 1.0, 4.0, 2.0}));  // not reordered
}

namespace {

// A history of grids every `stepMs` from T - 120 to T + 680 (the edge at T),
// every cell given by `value(t - T, cell)`, fed to a running meter.
LagMeter meterWithGrids(double T, double stepMs, const std::function<float(double, int)>& value,
                        double fromMs = -120.0, double toMs = 680.0) {
    LagMeter m;
    m.startTest(T - 1000.0, 7);
    const int first = static_cast<int>(std::ceil(fromMs / stepMs - 1e-9));
    const int last = static_cast<int>(std::floor(toMs / stepMs + 1e-9));
    for (int i = first; i <= last; ++i) {
        const double dt = i * stepMs;
        float cells[kGridCells];
        for (int k = 0; k < kGridCells; ++k) cells[k] = value(dt, k);
        m.addGridSample(T + dt, cells);
    }
    return m;
}

}  // namespace

TEST(LagAnalysis, CraftedEdges) {
    const double T = 50000.0;
    const double d = 0.01 / 1.4826;  // baseline noise with a deviation of 0.01
    struct Case {
        const char* name;
        bool on;
        double stepMs;
        std::function<float(double, int)> value;
        bool accepted;
        double lagMs;
        double jump;
    };
    const Case cases[] = {
        {"step up at 100 ms", true, 20.0, [](double t, int) { return t >= 100.0 ? 0.8f : 0.1f; }, true, 100.0, 0.7},
        // To black with one far darker grid at 40 ms: the jump comes from the
        // second-smallest value (0.6 - 0.2), and the lone dropout is no crossing.
        {"dropout after a switch to black", false, 20.0,
         [](double t, int) {
             if (std::fabs(t - 40.0) < 1e-9) return -0.5f;
             return t >= 120.0 ? 0.2f : 0.6f;
         },
         true, 120.0, 0.4},
        // The same dropout, but the picture never goes dark: no crossing.
        {"a dropout alone", false, 20.0,
         [](double t, int) { return std::fabs(t - 40.0) < 1e-9 ? -0.5f : 0.6f; }, false, 0.0, 0.0},
        // Baseline noise 0.01: the threshold is 0.06, so 0.05 is not a jump...
        {"small jump in noise", true, 20.0,
         [d](double t, int) {
             if (t >= 100.0) return static_cast<float>(0.3 + 0.05);
             return static_cast<float>(0.3 + ((static_cast<int>(std::lround(t / 20.0)) % 2 == 0) ? d : -d));
         },
         false, 0.0, 0.0},
        // ...and 0.07 is.
        {"larger jump in noise", true, 20.0,
         [d](double t, int) {
             if (t >= 100.0) return static_cast<float>(0.3 + 0.07);
             return static_cast<float>(0.3 + ((static_cast<int>(std::lround(t / 20.0)) % 2 == 0) ? d : -d));
         },
         true, 100.0, 0.07},
        // A jump below the absolute floor of 0.02 on a noiseless baseline.
        {"jump below 0.02", true, 20.0, [](double t, int) { return t >= 100.0 ? 0.315f : 0.3f; }, false, 0.0, 0.0},
        {"crossing at 660 ms", true, 20.0, [](double t, int) { return t >= 660.0 ? 0.8f : 0.1f; }, true, 660.0, 0.7},
        {"crossing at 700 ms", true, 20.0, [](double t, int) { return t >= 700.0 ? 0.8f : 0.1f; }, false, 0.0, 0.0},
        // Only one grid past the level at the very end: the second-largest
        // value is still the baseline, so there is no jump.
        {"a single last grid", true, 20.0, [](double t, int) { return t >= 680.0 ? 0.8f : 0.1f; }, false, 0.0, 0.0},
        {"one cell sees it", true, 20.0, [](double t, int k) { return k == 9 && t >= 100.0 ? 0.8f : 0.1f; }, false,
         0.0, 0.0},
        {"two cells at 50 and 66.7 ms", true, kFrame60,
         [](double t, int k) {
             if (k == 3) return t >= 50.0 - 1e-6 ? 0.8f : 0.1f;
             if (k == 40) return t >= 200.0 / 3.0 - 1e-6 ? 0.8f : 0.1f;
             return 0.1f;
         },
         true, 175.0 / 3.0, 0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LagMeter m = meterWithGrids(T, c.stepMs, c.value);
        const EdgeResult r = m.analyseEdge(FlashEdge{T, c.on});
        EXPECT_EQ(r.accepted, c.accepted);
        if (c.accepted) {
            EXPECT_NEAR(r.lagMs, c.lagMs, 1e-6);
            EXPECT_NEAR(r.jump, c.jump, 1e-6);
        }
    }
}

TEST(LagAnalysis, NeedsTwoGridsBeforeAndFourAfter) {
    const double T = 50000.0;
    auto step = [](double t, int) { return t >= 40.0 ? 0.8f : 0.1f; };
    struct Case {
        double fromMs, toMs;
        bool accepted;
    };
    const Case cases[] = {
        {-40.0, 60.0, true},    // before: -40, -20; after: 0, 20, 40, 60
        {-20.0, 60.0, false},   // one grid before
        {-40.0, 40.0, false},   // three after
        {-120.0, 60.0, true},   // a grid at exactly T - 120 belongs to the baseline
        {-140.0, -140.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fromMs);
        SCOPED_TRACE(c.toMs);
        const LagMeter m = meterWithGrids(T, 20.0, step, c.fromMs, c.toMs);
        EXPECT_EQ(m.analyseEdge(FlashEdge{T, true}).accepted, c.accepted);
    }
    // A baseline that is older than 120 ms does not count.
    LagMeter m = meterWithGrids(T, 20.0, step, 0.0, 100.0);
    const float dark[kGridCells] = {0.1f};
    m.addGridSample(T - 140.0, dark);
    m.addGridSample(T - 130.0, dark);
    EXPECT_FALSE(m.analyseEdge(FlashEdge{T, true}).accepted);
}

TEST(LagAnalysis, WeakFlashIsCountedButFlagged) {
    // A flash only 0.04 brighter than black: above the floor of 0.02, below
    // the weak limit of 0.05.
    Loop loop(seenBy(64, 5));
    loop.flash = kBlackLevel + 0.04f;
    ASSERT_TRUE(loop.runUntilSamples(3));
    EXPECT_TRUE(loop.meter.weakFlash());
    EXPECT_TRUE(loop.meter.summary().weakFlash);
    EXPECT_FALSE(loop.meter.noFlash());
    EXPECT_NEAR(loop.meter.lastJump(), 0.04, 1e-6);
    EXPECT_NEAR(loop.meter.lagMedianMs(), 5 * kFrame60, 1e-9);
}

TEST(LagSchedule, FixedPhasesAndSeededBlackGaps) {
    // Frames every 10 ms: the flash starts on the first frame at or after
    // start + 600, lasts 700 ms, then black for 800 + 250 u ms.
    const double start = 1000.0;
    const uint32_t seed = 0xC0FFEEu;
    LagMeter m;
    m.startTest(start, seed);
    EXPECT_TRUE(m.active());
    EXPECT_EQ(m.nextToggleAt(), start + 600.0);
    std::vector<double> toggles;
    std::vector<bool> states;
    for (int i = 0; i <= 1200; ++i) {
        const double now = start + i * 10.0 + 3.0;  // frames fall between the scheduled times
        const bool before = m.flashOn();
        const bool on = m.flashState(now);
        if (on != before) {
            toggles.push_back(now);
            states.push_back(on);
        }
    }
    uint32_t x = seed;
    double expected = start + 603.0;
    ASSERT_GE(toggles.size(), 10u);
    for (size_t i = 0; i < toggles.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(states[i], i % 2 == 0);  // first to the flash
        EXPECT_NEAR(toggles[i], expected, 1e-9);
        // The switch happens on the first frame at or after the scheduled time.
        double duration = 700.0;
        if (i % 2 == 1) {
            x = xorshift32(x);
            duration = blackDurationMs(x);
            EXPECT_GE(duration, 800.0);
            EXPECT_LE(duration, 1050.0);
        }
        expected = std::ceil((toggles[i] + duration - start - 3.0) / 10.0 - 1e-9) * 10.0 + start + 3.0;
    }
    EXPECT_EQ(m.edgeCount(), static_cast<int32_t>(toggles.size()));
    EXPECT_EQ(m.rngState(), x);
}

TEST(LagSchedule, Generator) {
    EXPECT_EQ(xorshift32(1u), 270369u);
    EXPECT_EQ(xorshift32(0u), 0u);  // why a zero seed must be replaced
    EXPECT_EQ(blackDurationMs(0x12000000u), 800.0);
    EXPECT_EQ(blackDurationMs(0xFFFFFFFFu), 1050.0);
    EXPECT_NEAR(blackDurationMs(0x00800000u), 800.0 + 250.0 * 8388608.0 / 16777215.0, 1e-12);
}

TEST(LagSchedule, SeedZeroActsAsTheGoldenRatioSeed) {
    LagMeter zero, golden;
    zero.startTest(0.0, 0u);
    golden.startTest(0.0, 0x9E3779B9u);
    EXPECT_EQ(zero.rngState(), 0x9E3779B9u);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(zero.flashState(i * 7.0), golden.flashState(i * 7.0)) << i;
    EXPECT_EQ(zero.rngState(), golden.rngState());
    EXPECT_NE(zero.rngState(), 0x9E3779B9u);  // the generator did advance
}

TEST(LagSchedule, LateFramesAndAtMostSixteenPendingEdges) {
    LagMeter m;
    m.startTest(0.0, 99);
    EXPECT_FALSE(m.flashState(599.0));
    EXPECT_TRUE(m.flashState(750.0));  // a late frame switches late and carries its own time
    ASSERT_EQ(m.pendingEdges().size(), 1u);
    EXPECT_EQ(m.pendingEdges().back().time, 750.0);
    EXPECT_EQ(m.nextToggleAt(), 1450.0);
    // Frames 2 s apart switch on every frame, but only once per frame.
    for (int i = 1; i <= 20; ++i) m.flashState(750.0 + i * 2000.0);
    EXPECT_EQ(m.edgeCount(), 21);
    ASSERT_EQ(m.pendingEdges().size(), 16u);
    EXPECT_EQ(m.pendingEdges().front().time, 750.0 + 5 * 2000.0);
    EXPECT_EQ(m.pendingEdges().back().time, 750.0 + 20 * 2000.0);
    EXPECT_EQ(m.pendingEdges().back().on, true);  // 21 switches from black end on the flash
}

TEST(LagSchedule, StopKeepsResultsAndStartClearsThem) {
    Loop loop(seenBy(64, 5));
    ASSERT_TRUE(loop.runUntilSamples(3));
    loop.step();
    LagMeter& m = loop.meter;
    ASSERT_EQ(m.label(), "Lag 83 ms");
    m.stopTest();
    EXPECT_FALSE(m.active());
    EXPECT_FALSE(m.flashState(Loop::at(loop.frame)));
    EXPECT_TRUE(m.pendingEdges().empty());
    EXPECT_TRUE(m.gridHistory().empty());
    const float cells[kGridCells] = {0.5f};
    m.addGridSample(Loop::at(loop.frame), cells);  // a late grid of the stopped test
    EXPECT_TRUE(m.gridHistory().empty());
    const int analysed = m.edgesAnalysed();
    m.processEdges(Loop::at(loop.frame) + 10000.0);
    EXPECT_EQ(m.edgesAnalysed(), analysed);
    EXPECT_TRUE(m.hasResult());
    EXPECT_FALSE(m.updateLabel());  // the result stays on the label
    EXPECT_EQ(m.summary().label, "Lag 83 ms");
    EXPECT_FALSE(m.summary().active);

    m.startTest(Loop::at(loop.frame), 3);
    EXPECT_FALSE(m.hasResult());
    EXPECT_TRUE(m.lagSamples().empty());
    EXPECT_EQ(m.edgeCount(), 0);
    EXPECT_EQ(m.edgesAnalysed(), 0);
    EXPECT_EQ(m.lagMedianMs(), 0.0);
    EXPECT_TRUE(m.updateLabel());
    EXPECT_EQ(m.label(), "Lag Test...");
}

TEST(LagHistory, OrderSpanLimitAndCleaning) {
    LagMeter m;
    float cells[kGridCells];
    auto fill = [&](float v) {
        for (float& c : cells) c = v;
    };
    fill(0.5f);
    m.addGridSample(100.0, cells);  // no test: dropped
    EXPECT_TRUE(m.gridHistory().empty());

    m.startTest(0.0, 1);
    fill(2.0f);
    m.addGridSample(200.0, cells);
    fill(1.0f);
    m.addGridSample(100.0, cells);  // completes after a later grid
    fill(3.0f);
    m.addGridSample(200.0, cells);  // an equal time goes after
    ASSERT_EQ(m.gridHistory().size(), 3u);
    EXPECT_EQ(m.gridHistory()[0].time, 100.0);
    EXPECT_EQ(m.gridHistory()[1].cell[0], 2.0f);
    EXPECT_EQ(m.gridHistory()[2].cell[0], 3.0f);

    // Values: invalid floats become 0, the range is [-1, 4].
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float raw[6] = {nan, inf, -inf, 7.5f, -3.0f, 0.25f};
    const float want[6] = {0.0f, 0.0f, 0.0f, 4.0f, -1.0f, 0.25f};
    for (int k = 0; k < kGridCells; ++k) cells[k] = raw[k % 6];
    m.addGridSample(300.0, cells);
    for (int k = 0; k < kGridCells; ++k) EXPECT_EQ(m.gridHistory().back().cell[k], want[k % 6]) << k;

    // The span is measured from the newest sample, not from any clock.
    fill(0.0f);
    m.addGridSample(4100.0, cells);
    EXPECT_EQ(m.gridHistory().front().time, 100.0);  // 4100 - 4000 = 100 is kept
    m.addGridSample(4150.0, cells);
    EXPECT_EQ(m.gridHistory().front().time, 200.0);
    m.addGridSample(50.0, cells);  // too old the moment it arrives
    EXPECT_EQ(m.gridHistory().front().time, 200.0);

    // At most 1024 samples, the oldest go.
    m.startTest(0.0, 1);
    for (int i = 0; i < 1100; ++i) m.addGridSample(i * 1.0, cells);
    ASSERT_EQ(m.gridHistory().size(), 1024u);
    EXPECT_EQ(m.gridHistory().front().time, 76.0);
    m.stopTest();
    EXPECT_TRUE(m.gridHistory().empty());
}

TEST(LagLabel, TextsKeysAndRounding) {
    struct Case {
        bool hasResult;
        double median;
        bool active, noFlash, gpuError;
        const char* text;
        int32_t key;
    };
    const Case cases[] = {
        {true, 83.2, true, false, false, "Lag 83 ms", 83},
        {true, 82.5, true, false, false, "Lag 83 ms", 83},  // halves away from zero
        {true, 82.6, false, false, false, "Lag 83 ms", 83},
        {true, 83.4, true, false, false, "Lag 83 ms", 83},  // same key as 82.6: nothing new is sent
        {true, 83.5, true, false, false, "Lag 84 ms", 84},
        {true, 0.0, true, false, false, "Lag 0 ms", 0},
        {true, 680.0, false, false, false, "Lag 680 ms", 680},
        {false, 0.0, true, true, false, "Lag: no flash", -2},
        {false, 0.0, true, false, false, "Lag Test...", -1},
        {false, 0.0, false, false, false, "Lag Test", -3},
        {false, 0.0, false, true, false, "Lag Test", -3},  // no-flash text only while the test runs
        {false, 0.0, true, true, true, "Lag: GPU error", -4},  // not a matter of aiming the camera
        {false, 0.0, true, false, true, "Lag: GPU error", -4},
        {true, 83.2, true, false, true, "Lag 83 ms", 83},
        {false, 0.0, false, false, true, "Lag Test", -3},
    };
    for (const Case& c : cases) {
        const LagLabelChoice l = chooseLagLabel(c.hasResult, c.median, c.active, c.noFlash, c.gpuError);
        EXPECT_EQ(l.text, c.text) << c.median;
        EXPECT_EQ(l.key, c.key) << c.median;
    }
}

TEST(LagLabel, SentOnlyWhenTheKeyChanges) {
    LagMeter m;
    EXPECT_TRUE(m.updateLabel());  // the first label always goes out, even the idle one
    EXPECT_EQ(m.label(), "Lag Test");
    EXPECT_FALSE(m.updateLabel());
    m.startTest(0.0, 5);
    EXPECT_TRUE(m.updateLabel());
    EXPECT_EQ(m.label(), "Lag Test...");
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(m.updateLabel());
    m.stopTest();
    EXPECT_TRUE(m.updateLabel());
    EXPECT_EQ(m.label(), "Lag Test");
    EXPECT_EQ(m.labelKey(), kLabelKeyIdle);
}

// The result serial counts what a reader of the summary must act on once: the
// first result of a test and every change of the lag as the label rounds it,
// and nothing for samples that leave the rounded lag where it was.
TEST(LagStatistics, ResultSerialCountsEachNewRoundedLag) {
    // Each switch is seen with its own lag, in frames: 3, 5, 4, 9, 4, 4.
    const int lags[] = {3, 5, 4, 9, 4, 4};
    Loop loop(nullptr);
    loop.lagFrames = [&loop, &lags](int, int frame) {
        int switches = 0;
        for (int i = 1; i <= frame; ++i) switches += loop.shown[i] != loop.shown[i - 1] ? 1 : 0;
        return switches == 0 ? 0 : lags[std::min(switches, 6) - 1];
    };
    struct Step {
        size_t samples;
        uint32_t serial;
        int32_t rounded;  // the label's lag once a result exists
    };
    // Medians in frames: 4 (67 ms), 4.5 (75 ms), 4 (67 ms), 4 (67 ms).
    const Step steps[] = {{1, 0, 0}, {2, 0, 0}, {3, 1, 67}, {4, 2, 75}, {5, 3, 67}, {6, 3, 67}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.samples);
        ASSERT_TRUE(loop.runUntilSamples(s.samples));
        ASSERT_EQ(loop.meter.lagSamples().size(), s.samples);
        const LagSummary summary = loop.meter.summary();
        EXPECT_EQ(summary.resultSerial, s.serial);
        if (summary.hasResult) EXPECT_EQ(roundedLagMs(summary.lagMedianMs), s.rounded);
    }
    // A new test drops the result; its first result is new even with the
    // same figure, and the serial goes on counting rather than starting over.
    loop.meter.stopTest();
    loop.meter.startTest(Loop::at(loop.frame), 7);
    EXPECT_EQ(loop.meter.summary().resultSerial, 3u);
    loop.lagFrames = seenBy(64, 4);
    ASSERT_TRUE(loop.runUntilSamples(3));
    EXPECT_EQ(loop.meter.summary().resultSerial, 4u);
    EXPECT_EQ(roundedLagMs(loop.meter.lagMedianMs()), 67);
}

TEST(LagLabel, RoundedLagIsTheLabelsFigure) {
    const struct {
        double ms;
        int32_t rounded;
    } cases[] = {{82.5, 83}, {82.49, 82}, {0.4, 0}, {0.5, 1}, {119.6, 120}, {680.0, 680}};
    for (const auto& c : cases) {
        EXPECT_EQ(roundedLagMs(c.ms), c.rounded) << c.ms;
        EXPECT_EQ(chooseLagLabel(true, c.ms, true, false, false).key, c.rounded) << c.ms;
    }
}

// Lag Watch's plain code: the code's properties, the decision's rules, and a
// simulated loop (host frames at 60 Hz drawing the code, a wall, a camera
// with its exposure, rolling shutter, noise, dropped frames and a busy scene,
// the loop's echoes) judged as a table of cases: a figure within one camera
// interval of the truth or no figure, never a wrong one; and where the code
// can be seen, the first figure and each step's in time.
//
// Held-out data: the thresholds in lag/WatchCorrelator.h and
// lag/WatchDecision.h were tuned on the simulation's tuning seeds (1000 on;
// DISABLED_TuningSeeds prints that set's table, run it with
// --gtest_also_run_disabled_tests); the table test runs seeds 1 on, chosen
// before the tuning and never tuned on. Keep it so: a threshold moved to
// pass the table test is tuned on the held-out set.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "lag/WatchCode.h"
#include "lag/WatchCorrelator.h"
#include "lag/WatchAdvice.h"
#include "lag/WatchDecision.h"
#include "lag/WatchLog.h"
#include "lag/WatchPanel.h"

using namespace tarvido;

namespace {

constexpr double kHostMs = 1000.0 / 60.0;

// ---------------------------------------------------------------- the code

std::vector<double> codeRun(uint64_t seed, uint64_t from, int frames) {
    std::vector<double> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) v[static_cast<size_t>(i)] = watchCodeValue(seed, from + static_cast<uint64_t>(i));
    return v;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b, int shift) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i + static_cast<size_t>(shift) < a.size(); ++i) {
        const double x = a[i + static_cast<size_t>(shift)], y = b[i];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return ab / std::sqrt(aa * bb);
}

}  // namespace

TEST(LagWatchCode, PairsBoundsAndAutocorrelation) {
    // Seeds as instances get them, and two that differ in one bit.
    const uint64_t seeds[] = {watchCodeSeed(0, 0), watchCodeSeed(1, 0), watchCodeSeed(2, 123456), 1, 2};
    for (uint64_t seed : seeds) {
        SCOPED_TRACE(seed);
        const std::vector<double> c = codeRun(seed, 1000, 6000);  // 100 s at 60 Hz
        int zeros = 0;
        for (size_t block = 0; block + 5 <= c.size(); block += 5) {
            // Blocks of five from frame 1000 (a multiple of five): one empty
            // frame at 0, 2 or 4 and two pairs of opposite values, each
            // at least half and at most the full size.
            int empty = -1;
            for (int i = 0; i < 5; ++i)
                if (c[block + static_cast<size_t>(i)] == 0.0) empty = i;
            ASSERT_TRUE(empty == 0 || empty == 2 || empty == 4) << block;
            ++zeros;
            std::vector<double> pairs;
            for (int i = 0; i < 5; ++i)
                if (i != empty) pairs.push_back(c[block + static_cast<size_t>(i)]);
            for (int p = 0; p < 2; ++p) {
                EXPECT_EQ(pairs[2 * p], -pairs[2 * p + 1]);
                EXPECT_GE(std::fabs(pairs[2 * p]), 0.5);
                EXPECT_LE(std::fabs(pairs[2 * p]), 1.0);
            }
        }
        EXPECT_EQ(zeros, 1200);
        // Sharp: the pairs make the first neighbour negative, and no other
        // lag up to 500 ms (30 frames) comes near the peak.
        EXPECT_LT(correlation(c, c, 1), -0.3);
        for (int k = 2; k <= 30; ++k) EXPECT_LT(std::fabs(correlation(c, c, k)), 0.08) << k;
        // Over 2 s, the correlator's short window, no second peak either.
        const std::vector<double> s = codeRun(seed, 50000, 120);
        for (int k = 2; k <= 30; ++k) EXPECT_LT(correlation(s, s, k), 0.5) << k;
    }
    // Different instances: nearly uncorrelated at every shift either way.
    for (uint32_t a = 0; a < 4; ++a) {
        const std::vector<double> ca = codeRun(watchCodeSeed(a, 7), 0, 6000);
        const std::vector<double> cb = codeRun(watchCodeSeed(a + 1, 7), 0, 6000);
        for (int k = 0; k <= 30; ++k) {
            EXPECT_LT(std::fabs(correlation(ca, cb, k)), 0.08) << a << " " << k;
            EXPECT_LT(std::fabs(correlation(cb, ca, k)), 0.08) << a << " " << k;
        }
    }
}

TEST(LagWatchCode, RenderRateAndFade) {
    struct Rate {
        double intervalMs;
        bool allowed;
    };
    const Rate rates[] = {{1000.0 / 120.0, true}, {kHostMs, true}, {20.0, true}, {1000.0 / 48.0, true},
                          {1000.0 / 47.0, false}, {1000.0 / 30.0, false}, {0.0, false}, {NAN, false}};
    for (const Rate& r : rates) EXPECT_EQ(watchCodeAllowed(r.intervalMs), r.allowed) << r.intervalMs;

    // On at 1000, off at 1250 (mid-fade: from the gain it had), on at 3000.
    WatchFade f;
    EXPECT_EQ(f.gain(0.0), 0.0);
    f.want(true, 1000.0);
    struct Point {
        double t, gain;
    };
    const double mid = 0.5;  // raised cosine at half the fade
    const Point points[] = {{1000.0, 0.0}, {1250.0, mid}, {1500.0, 1.0}, {2000.0, 1.0}};
    for (const Point& p : points) EXPECT_NEAR(f.gain(p.t), p.gain, 1e-9) << p.t;
    f.want(true, 1250.0);  // a repeat changes nothing
    EXPECT_NEAR(f.gain(1250.0), mid, 1e-9);
    WatchFade g;
    g.want(true, 1000.0);
    g.want(false, 1250.0);
    EXPECT_NEAR(g.gain(1250.0), mid, 1e-9);
    EXPECT_NEAR(g.gain(1500.0), 0.25, 1e-9);
    EXPECT_NEAR(g.gain(1750.0), 0.0, 1e-9);
    // Never a jump between host frames: at most the raised cosine's steepest step.
    g.want(true, 3000.0);
    double last = g.gain(2990.0);
    for (double t = 3000.0; t < 4000.0; t += kHostMs) {
        EXPECT_LE(std::fabs(g.gain(t) - last), 3.1416 / 2.0 * kHostMs / WatchFade::kFadeMs + 1e-9);
        last = g.gain(t);
    }
}

// ------------------------------------------------------- the templates

TEST(LagWatchCorrelator, TemplateAveragesTheCodeOverHostTime) {
    WatchCorrelator c;
    c.reset();
    // Frames at 0, 10, 20 (30 dropped), 40 carrying 1, -1, 0.5, 1.
    c.addHostFrame(0.0, 1.0f);
    c.addHostFrame(10.0, -1.0f);
    c.addHostFrame(20.0, 0.5f);
    c.addHostFrame(40.0, 1.0f);
    c.addHostFrame(40.0, -1.0f);  // not after the newest: ignored
    struct Case {
        double receivedAt;
        int exposure;  // index
        double lagMs;
        double expected;
    };
    // Exposure 6 ms, lag 20 ms from 42: [19, 25] = 1 ms of -1, 5 of 0.5.
    // Exposure 16.7 ms, lag 0 from 30: [21.65, 38.35]: 0.5 (the 20 ms frame
    // holds through the dropped one). Lag 500 ms from 520: [11.65, 28.35]:
    // 8.35 of -1, 8.35 of 0.5. Lag -16 ms (the range's near end) from 4:
    // [17, 23]: 3 of -1, 3 of 0.5.
    const Case cases[] = {{42.0, 0, 20.0, (-1.0 + 5 * 0.5) / 6.0},
                          {30.0, 1, 0.0, 0.5},
                          {520.0, 1, 500.0, -0.25},
                          {4.0, 0, -16.0, -0.25}};
    for (const Case& k : cases) {
        const int lag = static_cast<int>(std::lround(k.lagMs / WatchCorrelator::kLagStepMs)) + WatchCorrelator::kNegativeLags;
        ASSERT_DOUBLE_EQ(WatchCorrelator::lagAt(lag), k.lagMs);
        EXPECT_NEAR(c.templateValue(k.receivedAt, k.exposure, lag), k.expected, 1e-6) << k.lagMs;
    }
}

// ------------------------------------------------------- the decision rules

namespace {
WatchWindow clearWindow(double at, double span, double lag) {
    WatchWindow w;
    w.at = at;
    w.spanMs = span;
    w.clear = true;
    w.lagMs = lag;
    return w;
}
WatchWindow unclear(double at, double span) {
    WatchWindow w;
    w.at = at;
    w.spanMs = span;
    return w;
}
}  // namespace

TEST(LagWatchDecision, FigureOnlyFromAgreeingRuns) {
    const double S = 2000.0, L = 5000.0;
    struct Case {
        const char* name;
        std::vector<WatchWindow> windows;
        WatchState state;  // 500 ms after the last window
        double lag;
    };
    const Case cases[] = {
        {"four clear windows are not enough",
         {clearWindow(2000, S, 83), clearWindow(2500, S, 84), clearWindow(3000, S, 83), clearWindow(3500, S, 82)},
         WatchState::Starting, 0},
        {"five agreeing: their median",
         {clearWindow(2000, S, 83), clearWindow(2500, S, 90), clearWindow(3000, S, 84), clearWindow(3500, S, 81),
          clearWindow(4000, S, 86)},
         WatchState::Figure, 84},
        {"one unclear window starts the run again",
         {clearWindow(2000, S, 83), clearWindow(2500, S, 83), unclear(3000, S), clearWindow(3500, S, 83),
          clearWindow(4000, S, 83), clearWindow(4500, S, 83), clearWindow(5000, S, 83)},
         WatchState::Starting, 0},
        // 60 fps: half an interval is 8.3 ms; 93 is 10 from the median 83.
        {"one lag beyond half a camera interval",
         {clearWindow(2000, S, 83), clearWindow(2500, S, 83), clearWindow(3000, S, 93), clearWindow(3500, S, 83),
          clearWindow(4000, S, 83)},
         WatchState::Starting, 0},
        {"the lengths do not mix runs",
         {clearWindow(5000, S, 83), clearWindow(5000, L, 83), clearWindow(5500, S, 83), clearWindow(5500, L, 83),
          clearWindow(6000, S, 83), unclear(6000, L), clearWindow(6500, S, 83), clearWindow(6500, L, 83),
          clearWindow(7000, S, 83), clearWindow(7000, L, 83)},
         WatchState::Figure, 83},
        {"three agreeing long windows: their median",
         {clearWindow(5000, L, 83), clearWindow(5500, L, 90), clearWindow(6000, L, 84)}, WatchState::Figure, 84},
        {"two long windows are not enough",
         {clearWindow(5000, L, 83), unclear(5500, L), clearWindow(6000, L, 83), clearWindow(6500, L, 83)},
         WatchState::Starting, 0},
        {"the lengths settle on different lags at once: no figure",
         {clearWindow(5000, S, 117), unclear(5000, L), clearWindow(5500, S, 117), unclear(5500, L),
          clearWindow(6000, S, 117), clearWindow(6000, L, 83), clearWindow(6500, S, 117), clearWindow(6500, L, 83),
          clearWindow(7000, S, 117), clearWindow(7000, L, 83)},
         WatchState::Starting, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WatchDecision d;
        d.start(0.0);
        for (const WatchWindow& w : c.windows) d.observe(w, kHostMs);
        const WatchSummary s = d.summary(c.windows.back().at + 500.0);
        EXPECT_EQ(s.state, c.state);
        if (c.state == WatchState::Figure) {
            EXPECT_NEAR(s.lagMs, c.lag, 1e-9);
            EXPECT_NEAR(s.ageS, 0.5, 1e-9);
        }
    }
}

TEST(LagWatchDecision, StatesOverTime) {
    WatchDecision d;
    EXPECT_EQ(d.summary(0.0).state, WatchState::Off);
    d.start(1000.0);
    EXPECT_EQ(watchPanelText(d.summary(1000.0)), "WATCH STARTING");
    EXPECT_EQ(d.summary(11000.0).state, WatchState::Starting);
    EXPECT_EQ(watchPanelText(d.summary(11001.0)), "WATCH: NO CODE SEEN");
    for (int i = 0; i < 5; ++i) d.observe(clearWindow(12000.0 + 500 * i, 2000, 83.4), 20.0);
    WatchSummary s = d.summary(20000.0);
    EXPECT_EQ(watchPanelText(s), "WATCH 83 ms (+-0, 6 s)");
    EXPECT_FALSE(s.steady);
    EXPECT_TRUE(d.summary(16000.0).steady);
    // Ten seconds after the last confirmation the figure is gone.
    EXPECT_EQ(d.summary(24000.0).state, WatchState::Figure);
    EXPECT_EQ(d.summary(24001.0).state, WatchState::NoCode);
    EXPECT_EQ(d.summary(24000.0).state, WatchState::NoCode);  // and stays gone
    d.stop();
    EXPECT_EQ(watchPanelText(d.summary(25000.0)), "");
}

// ------------------------------------------------------- the simulated loop

namespace {

// A stretch of the show: from `fromS`, the loop's lag (nominal, ms), or the
// wall out of the camera's view.
struct Stretch {
    double fromS;
    double lagMs;
    bool wallInView = true;
};

struct Scenario {
    const char* name;
    double cameraFps;
    double exposureShare;  // exposure / camera interval
    double phaseMs;        // start of the first exposure
    double readoutShare;   // rolling shutter: top row to bottom row / camera interval
    bool busy;             // the scene's own changes: a random walk with jumps and cuts
    double wallShare;      // share of the cells that see the wall
    double dropRate;       // camera frames lost on the way
    std::vector<Stretch> stretches;
    double durationS;
    bool foreignCode = false;  // the wall shows another instance's output, not this one's
    bool bothCodes = false;    // the wall shows both instances' codes
    // The promise: a figure in time (the first within 5 s quiet or 10 s
    // busy, each later stretch with the wall in view within 10 s), or only
    // a figure within an interval or none (why: see the table).
    bool mustFind = true;
    // The wall's first column of cells sees the code's colour inverted (a
    // part of the picture that reaches the wall mirrored in colour).
    bool firstColumnInverted = false;
    // What the chain does to the code's colour.
    enum class Chain { Plain, InvertAfter, SwapRedBlue } chain = Chain::Plain;
    // A second screen in the shot on a chain secondDelayMs longer, covering
    // this many times the wall's cells (0: none).
    double secondArea = 0.0;
    double secondDelayMs = 50.0;
    // Each time a host frame hands over a camera frame it already had, its
    // cells carry this much fresh noise (a scaler or a codec after the
    // camera), as a share of the sensor's noise.
    double repeatNoise = 0.0;
    // The first figure's bound where it is not the scene's (5 s quiet, 10 s
    // busy): a loop of a host frame or two has its echoes inside its own
    // lobes, which costs windows before the first figure.
    double firstWithinS = 0.0;
};

// Units: 1 is the code's full size as drawn (2 code values).
constexpr double kWallGain = 0.5;     // the wall's code as the camera's cell sees it
constexpr double kEcho = 0.4;         // the camera picture on the wall, as seen again
constexpr double kSensorNoise = 0.05;
constexpr double kDisplayMs = 8.0;    // from a host frame's output to the wall
// The camera side reads blue minus luma; the code's direction with red and
// blue swapped reads as this share of it.
constexpr double kSwappedReading = -0.0722 / 0.9278 - (0.2126 - (0.7152 + 0.0722) * 0.0722 / 0.9278);

struct Outcome {
    double firstFigureS = -1.0;            // from the start
    std::vector<double> stepFoundS;        // from each later stretch's start (-1: never)
    int wrong = 0;                         // confirmations farther than one camera interval from every truth they may rest on
    int confirmations = 0;
    double worstErrorMs = 0.0;             // of confirmations against the truth they rest on
    int logLines = 0, adviceFrames = 0;
    double lastLagMs = 0.0;
    std::vector<double> truthMs;           // per stretch, measured on the simulated frames
};

class Simulation {
public:
    Simulation(const Scenario& s, uint64_t seed) : s_(s), rng_(seed), seed_(seed) {}

    Outcome run() {
        Outcome out;
        const double camMs = 1000.0 / s_.cameraFps;
        const double exposure = s_.exposureShare * camMs;
        const double readout = s_.readoutShare * camMs;
        const uint64_t own = watchCodeSeed(static_cast<uint32_t>(seed_), 1);
        const uint64_t other = watchCodeSeed(static_cast<uint32_t>(seed_) + 1, 1);
        WatchCorrelator corr;
        corr.reset();
        WatchDecision decision;
        decision.start(0.0);
        WatchFade fade;
        fade.want(true, 0.0);
        WatchLog log;
        WatchAdvice advice;

        // Cells that see the wall: a block from the bottom left, a third of
        // the view by default; its right edge column half covered.
        std::vector<double> gain(kGridCells, 0.0);
        std::vector<double> extraMs(kGridCells, 0.0);  // a second screen's longer chain
        const int wallCells = static_cast<int>(std::lround(s_.wallShare * kGridCells));
        const int cols = std::max(1, std::min(8, static_cast<int>(std::lround(std::sqrt(wallCells * 1.2)))));
        for (int k = 0, n = 0; k < kGridCells && n < wallCells; ++k) {
            const int row = k / 8, col = k % 8;
            (void)row;
            if (col >= cols) continue;
            gain[static_cast<size_t>(k)] = kWallGain * (col == cols - 1 && cols > 1 ? 0.5 : 1.0) *
                                           (col == 0 && s_.firstColumnInverted ? -1.0 : 1.0);
            ++n;
        }
        // The second screen fills cells from the top right, away from the wall.
        const int secondCells = std::min(kGridCells - wallCells, static_cast<int>(std::lround(s_.secondArea * wallCells)));
        for (int k = kGridCells - 1, n = 0; k >= 0 && n < secondCells; --k) {
            if (gain[static_cast<size_t>(k)] != 0.0) continue;
            gain[static_cast<size_t>(k)] = kWallGain;
            extraMs[static_cast<size_t>(k)] = s_.secondDelayMs;
            ++n;
        }
        std::normal_distribution<double> normal(0.0, 1.0);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        std::vector<double> scene(kGridCells);
        for (double& v : scene) v = 20.0 * normal(rng_);

        // Host frames' output: the own and the other code, and the echo (the
        // code part of the camera picture each host frame received).
        // The code part of what each host frame showed, per cell, along the
        // code's own colour direction (u) and along its swapped one (s).
        std::vector<double> hostTime, ownCode, otherCode;
        std::vector<std::vector<double>> echoPart, echoSwapped;
        struct Delivered {
            double at;                        // when the frame reaches the host
            std::vector<float> cells;
            std::vector<double> codePart, codeSwapped;  // the host input's, as u and s
            double truth;                     // its lag, averaged over the wall's rows
            size_t stretch;
        };
        std::deque<Delivered> inFlight;
        std::vector<float> lastCells(kGridCells, 0.0f);
        std::vector<double> lastCode(kGridCells, 0.0), lastSwapped(kGridCells, 0.0);
        bool handedOver = false;
        bool haveCamera = false;
        double lastTruth = 0.0;
        size_t lastStretch = 0;
        std::vector<std::vector<double>> truths(s_.stretches.size());
        // Truths of the frames received, with their times, for judging.
        std::deque<std::pair<double, size_t>> recentTruths;  // (received at, stretch)
        long nextCamera = 0;
        uint32_t lastSerial = 0;
        double lastConfirm = -1.0;
        out.stepFoundS.assign(s_.stretches.size() > 1 ? s_.stretches.size() - 1 : 0, -1.0);
        std::vector<std::pair<double, double>> fresh;  // (s, figure ms)
        std::vector<Confirmation> confirmations;

        const long hostFrames = static_cast<long>(s_.durationS * 60.0);
        // Content shown on the wall at wall time t, seen by cell k.
        // (u, s) of the wall at wall time t as cell k sees it.
        auto wallAt = [&](double t, int k) -> std::pair<double, double> {
            const double hostT = t - kDisplayMs - extraMs[static_cast<size_t>(k)];
            if (hostT < 0.0 || hostTime.empty()) return {0.0, 0.0};
            size_t i = static_cast<size_t>(std::upper_bound(hostTime.begin(), hostTime.end(), hostT) - hostTime.begin());
            if (i == 0) return {0.0, 0.0};
            --i;
            double v = s_.foreignCode ? otherCode[i] : ownCode[i];
            if (s_.bothCodes) v += otherCode[i];
            double u = v + kEcho * echoPart[i][static_cast<size_t>(k)];
            double sw = kEcho * echoSwapped[i][static_cast<size_t>(k)];
            if (s_.chain == Scenario::Chain::InvertAfter) {
                u = -u;
                sw = -sw;
            }
            return {u, sw};
        };
        auto stretchAt = [&](double tS) {
            size_t i = 0;
            while (i + 1 < s_.stretches.size() && s_.stretches[i + 1].fromS <= tS) ++i;
            return i;
        };

        for (long f = 0; f < hostFrames; ++f) {
            const double now = f * kHostMs;
            // The host frame first receives every camera frame delivered by now.
            while (!inFlight.empty() && inFlight.front().at <= now) {
                lastCells = inFlight.front().cells;
                lastCode = inFlight.front().codePart;
                lastSwapped = inFlight.front().codeSwapped;
                handedOver = false;
                lastTruth = inFlight.front().truth;
                lastStretch = inFlight.front().stretch;
                haveCamera = true;
                if (lastTruth >= 0.0) {
                    truths[lastStretch].push_back(now - lastTruth);
                    recentTruths.emplace_back(now, lastStretch);
                }
                inFlight.pop_front();
            }
            while (!recentTruths.empty() && recentTruths.front().first < now - 9000.0) recentTruths.pop_front();
            // What this frame draws, and its record in the correlator.
            const double g = fade.gain(now);
            hostTime.push_back(now);
            ownCode.push_back(g * watchCodeValue(own, static_cast<uint64_t>(f)));
            otherCode.push_back(g * watchCodeValue(other, static_cast<uint64_t>(f) + 17));
            echoPart.push_back(haveCamera ? lastCode : std::vector<double>(kGridCells, 0.0));
            echoSwapped.push_back(haveCamera ? lastSwapped : std::vector<double>(kGridCells, 0.0));
            corr.addHostFrame(now, static_cast<float>(ownCode.back()));
            // Every host frame hands the correlator the camera frame it holds;
            // a repeat is skipped there (one that a scaler touched, too).
            if (haveCamera) {
                if (handedOver && s_.repeatNoise > 0.0) {
                    std::vector<float> touched = lastCells;
                    for (float& c : touched) c += static_cast<float>(s_.repeatNoise * kSensorNoise * normal(rng_));
                    corr.addCameraFrame(now, touched.data());
                } else {
                    corr.addCameraFrame(now, lastCells.data());
                }
                handedOver = true;
            }
            for (const WatchWindow& w : corr.advance(now)) decision.observe(w, corr.cameraIntervalMs());
            const WatchSummary sum = decision.summary(now);
            if (!log.observe(now, sum).empty()) ++out.logLines;
            if (advice.observe(now, sum, true, 83.0)) ++out.adviceFrames;
            if (sum.state == WatchState::Figure && (sum.figureSerial != lastSerial || now - sum.ageS * 1000.0 > lastConfirm + 1.0)) {
                lastSerial = sum.figureSerial;
                lastConfirm = now - sum.ageS * 1000.0;
                std::vector<size_t> from;
                for (const auto& r : recentTruths)
                    if (r.first >= now - 8000.0 && std::find(from.begin(), from.end(), r.second) == from.end())
                        from.push_back(r.second);
                confirmations.push_back({now, sum.lagMs, from});
            }

            // Camera exposures that end by the next host frame: film them.
            while (true) {
                const double start = s_.phaseMs + nextCamera * camMs;
                if (start + readout + exposure > now + kHostMs) break;
                const long j = nextCamera++;
                (void)j;
                const size_t st = stretchAt(start / 1000.0);
                const Stretch& stretch = s_.stretches[st];
                // The scene changes once per camera frame.
                for (int k = 0; k < kGridCells; ++k) {
                    double& v = scene[static_cast<size_t>(k)];
                    if (s_.busy) {
                        v += 0.6 * normal(rng_);
                        if (uniform(rng_) < 0.3 / s_.cameraFps) v += 15.0 * normal(rng_);
                    } else {
                        v += 0.02 * normal(rng_);
                    }
                }
                if (s_.busy && uniform(rng_) < 0.1 / s_.cameraFps)  // a cut: every cell at once
                    for (double& v : scene) v = 20.0 * normal(rng_);
                Delivered d;
                d.cells.resize(kGridCells);
                d.codePart.assign(kGridCells, 0.0);
                d.codeSwapped.assign(kGridCells, 0.0);
                double truthSum = 0.0, truthWeight = 0.0;
                for (int k = 0; k < kGridCells; ++k) {
                    const int row = k / 8;  // row 0 at the bottom: read last
                    const double rowStart = start + (7 - row) / 7.0 * readout;
                    double code = 0.0;
                    const double gk = stretch.wallInView ? gain[static_cast<size_t>(k)] : 0.0;
                    if (gk != 0.0) {
                        // The exposure integrates the wall in 1 ms slices.
                        const int slices = std::max(1, static_cast<int>(std::ceil(exposure)));
                        double u = 0.0, sw = 0.0;
                        for (int q = 0; q < slices; ++q) {
                            const auto [a, b] = wallAt(rowStart + (q + 0.5) * exposure / slices, k);
                            u += a;
                            sw += b;
                        }
                        u *= gk / slices;
                        sw *= gk / slices;
                        // The capture may swap red and blue: what the host
                        // receives along the code's direction is what the
                        // wall showed along the swapped one.
                        if (s_.chain == Scenario::Chain::SwapRedBlue) std::swap(u, sw);
                        d.codeSwapped[static_cast<size_t>(k)] = sw;
                        code = u;
                        // The host frame shown at the exposure's middle.
                        const double mid = rowStart + 0.5 * exposure - kDisplayMs;
                        const auto it = std::upper_bound(hostTime.begin(), hostTime.end(), mid);
                        const double shownAt = it == hostTime.begin() ? 0.0 : *std::prev(it);
                        // The loop is the wall's: a second screen's longer
                        // chain is not it.
                        if (extraMs[static_cast<size_t>(k)] == 0.0) {
                            truthSum += std::fabs(gk) * shownAt;
                            truthWeight += std::fabs(gk);
                        }
                    }
                    d.codePart[static_cast<size_t>(k)] = code;
                    const double reading = code + kSwappedReading * d.codeSwapped[static_cast<size_t>(k)];
                    d.cells[static_cast<size_t>(k)] =
                        static_cast<float>(scene[static_cast<size_t>(k)] + reading + kSensorNoise * normal(rng_));
                }
                // The loop: the camera's processing, its link and the wall's
                // processor, after the last row is read.
                // The lag test's lag averages readout/2 + exposure/2 + the
                // display + this + a host frame (half waiting to be received,
                // half from the shown frame's start to the exposure's middle).
                const double processing = stretch.lagMs - kDisplayMs - 0.5 * exposure - 0.5 * readout - kHostMs;
                d.at = start + readout + exposure + std::max(0.0, processing);
                d.truth = truthWeight > 0.0 ? truthSum / truthWeight : -1.0;
                d.stretch = st;
                if (uniform(rng_) < s_.dropRate) continue;
                inFlight.push_back(std::move(d));
            }
            // Fresh figures, for the first one and the steps.
            const WatchSummary s2 = decision.summary(now);
            if (s2.state == WatchState::Figure && s2.ageS < 0.6) {
                if (out.firstFigureS < 0.0) out.firstFigureS = now / 1000.0;
                fresh.emplace_back(now / 1000.0, s2.lagMs);
                out.lastLagMs = s2.lagMs;
            }
        }
        for (const auto& t : truths) out.truthMs.push_back(t.empty() ? -1.0 : medianOf(t));
        for (const Confirmation& c : confirmations) judge(c, out);
        // A step is found by the first fresh figure after it within one
        // camera interval of the stretch's truth (over the whole stretch: the
        // first frames after a step are few and mixed with late ones).
        for (size_t st = 1; st < s_.stretches.size(); ++st) {
            if (out.truthMs[st] < 0.0) continue;
            for (const auto& [t, lag] : fresh)
                if (t >= s_.stretches[st].fromS && std::fabs(lag - out.truthMs[st]) <= kHostMs) {
                    out.stepFoundS[st - 1] = t - s_.stretches[st].fromS;
                    break;
                }
        }
        return out;
    }

private:
    // A confirmation rests on up to the long window and its run (7.5 s) and
    // the read-back before it: it is right when within one host frame of the
    // loop (the median truth) of a stretch whose frames were received in
    // that time, the lag test's own promise.
    struct Confirmation {
        double at, lagMs;
        std::vector<size_t> stretches;
    };
    void judge(const Confirmation& c, Outcome& out) const {
        ++out.confirmations;
        double best = 1e300;
        for (size_t st : c.stretches)
            if (out.truthMs[st] >= 0.0) best = std::min(best, std::fabs(c.lagMs - out.truthMs[st]));
        if (!(best <= kHostMs)) {
            ++out.wrong;
            std::printf("  wrong figure at %.1f s: %.1f ms (nearest loop %.1f ms away)\n", c.at / 1000.0, c.lagMs,
                        best);
        }
        if (best < 1e299) out.worstErrorMs = std::max(out.worstErrorMs, best);
    }

    Scenario s_;
    std::mt19937_64 rng_;
    uint64_t seed_;
};

// Stretches of 20 s: room for a first figure (10 s at most) and for each
// step's (10 s), with time to spare for the figure to hold.
const std::vector<Stretch> kSteps = {{0, 83}, {20, 117}, {40, 83}};
const std::vector<Stretch> kSteady = {{0, 83}};

const std::vector<Scenario> kScenarios = {
    // name, fps, exposure, phase, readout, busy, wall, drops, stretches, s
    {"60 fps quiet, half shutter", 60, 0.5, 3.0, 0.0, false, 0.33, 0.0, kSteps, 60},
    {"60 fps busy, full shutter, rolling", 60, 1.0, 7.0, 0.9, true, 0.33, 0.0, kSteps, 60},
    {"50 fps busy, rolling, drops", 50, 0.5, 2.0, 0.8, true, 0.33, 0.03, kSteps, 60},
    {"30 fps quiet, short shutter", 30, 0.25, 11.0, 0.5, false, 0.33, 0.0, kSteps, 60},
    // Exposures of 1/30 s that start with a pair integrate it to nothing; the
    // code's empty frame moves the pairs against them from block to block,
    // so about half the frames see a pair's edge at a quarter of a busy
    // scene's 60 fps frames' share: a figure comes, but in tens of seconds.
    {"30 fps busy, 1/30 s at the pairs' phase", 30, 1.0, 0.0, 0.0, true, 0.33, 0.0, kSteps, 60, false, false, false},
    // Every 40 ms exposure spans 2.4 host frames: whole pairs cancel, and
    // what is left is the code's part in the 0.4 of a frame at an edge,
    // about a sixth of its size, on 2.4 times fewer frames than at 60 fps.
    // In a busy scene the first loop does not stand out of the scene within
    // minutes; the promise is only never a wrong figure.
    {"25 fps busy, full shutter", 25, 1.0, 5.0, 0.5, true, 0.33, 0.0, kSteps, 60, false, false, false},
    {"wall out of view for 5 minutes, busy", 60, 0.5, 3.0, 0.5, true, 0.33, 0.0, {{0, 83, false}}, 300, false,
     false, false},
    {"the wall shows another instance only", 60, 0.5, 3.0, 0.5, true, 0.33, 0.0, kSteady, 60, true, false, false},
    {"the wall shows both instances' codes", 60, 0.5, 3.0, 0.5, true, 0.33, 0.0, kSteady, 30, false, true},
    {"the camera turns away and back", 60, 0.5, 3.0, 0.5, false, 0.33, 0.0, {{0, 83}, {15, 83, false}, {35, 117}},
     50},
    {"part of the wall seen inverted, busy", 60, 0.5, 3.0, 0.5, true, 0.33, 0.0, kSteps, 60, false, false, true, true},
    // What a venue's chain does to the code: turned colours give the loop
    // (or, where they weaken it below its echo, nothing), never the echo.
    {"an effect after the plugin inverts, busy", 60, 0.5, 3.0, 0.5, true, 0.33, 0.0, kSteps, 60, false, false, true,
     false, Scenario::Chain::InvertAfter},
    {"an effect after the plugin inverts, quiet", 30, 0.5, 5.0, 0.5, false, 0.33, 0.0, kSteady, 30, false, false, true,
     false, Scenario::Chain::InvertAfter},
    {"the capture swaps red and blue, busy", 60, 0.5, 3.0, 0.5, true, 0.33, 0.0, kSteady, 40, false, false, false,
     false, Scenario::Chain::SwapRedBlue},
    {"the capture swaps red and blue, quiet", 60, 0.5, 3.0, 0.0, false, 0.33, 0.0, kSteady, 40, false, false, false,
     false, Scenario::Chain::SwapRedBlue},
    // A side screen on a longer chain: the first loop or nothing.
    {"a second screen 50 ms later, half the wall", 60, 0.5, 3.0, 0.5, true, 0.25, 0.0, kSteady, 30, false, false,
     false, false, Scenario::Chain::Plain, 0.5},
    {"a second screen 50 ms later, as big", 60, 0.5, 3.0, 0.5, true, 0.25, 0.0, kSteady, 30, false, false, false,
     false, Scenario::Chain::Plain, 1.0},
    {"a second screen 50 ms later, twice as big", 60, 0.5, 3.0, 0.5, false, 0.25, 0.0, kSteady, 30, false, false,
     false, false, Scenario::Chain::Plain, 2.0},
    // Repeats that a scaler leaves not bit for bit equal.
    {"30 fps, repeats touched by a scaler", 30, 0.5, 5.0, 0.5, false, 0.33, 0.0, kSteady, 30, false, false, true,
     false, Scenario::Chain::Plain, 0.0, 50.0, 0.3},
    {"30 fps busy, repeats touched as much as the grain", 30, 0.5, 5.0, 0.5, true, 0.33, 0.0, kSteady, 30, false,
     false, false, false, Scenario::Chain::Plain, 0.0, 50.0, 1.0},
    // The range's ends: loops of one and two host frames, and 475 ms.
    {"a loop of one host frame", 60, 0.25, 9.0, 0.0, false, 0.33, 0.0, {{0, 1.2 * kHostMs}}, 20, false, false, true,
     false, Scenario::Chain::Plain, 0.0, 50.0, 0.0, 15.0},
    {"a loop of two host frames", 60, 0.5, 3.0, 0.0, false, 0.33, 0.0, {{0, 2.0 * kHostMs}}, 20, false, false, true,
     false, Scenario::Chain::Plain, 0.0, 50.0, 0.0, 15.0},
    {"a loop of 475 ms, busy", 60, 0.5, 3.0, 0.5, true, 0.33, 0.0, {{0, 475}}, 30},
};

struct Table {
    uint64_t seedBase;
    std::vector<Outcome> outcomes;  // one per scenario
};

// Runs every scenario once (seed seedBase + index) and prints the table.
Table runTable(uint64_t seedBase) {
    Table t{seedBase, {}};
    std::printf("seeds from %llu\n", static_cast<unsigned long long>(seedBase));
    std::printf("%-42s %11s %8s %8s %10s %6s %6s %5s %5s\n", "case", "truth", "figure", "first s", "steps s", "conf",
                "worst", "wrong", "logs");
    for (size_t c = 0; c < kScenarios.size(); ++c) {
        Simulation sim(kScenarios[c], seedBase + c);
        t.outcomes.push_back(sim.run());
        const Outcome& o = t.outcomes.back();
        std::string truth, steps;
        for (double x : o.truthMs) truth += (x < 0 ? std::string("-") : std::to_string(std::lround(x))) + "/";
        for (double x : o.stepFoundS) {
            char b[16];
            std::snprintf(b, sizeof b, "%.1f ", x);
            steps += b;
        }
        std::printf("%-42s %11s %8.1f %8.1f %10s %6d %6.1f %5d %5d\n", kScenarios[c].name, truth.c_str(), o.lastLagMs,
                    o.firstFigureS, steps.c_str(), o.confirmations, o.worstErrorMs, o.wrong, o.logLines);
    }
    return t;
}

// The held-out table, simulated once for every test that judges it.
const Table& heldOut() {
    static const Table table = runTable(1);
    return table;
}

}  // namespace

// Never a wrong figure; nothing at all (no figure, log line or advice) where
// this instance's code is not in view.
TEST(LagWatchSimulation, FigureWithinOneHostFrameOrNone) {
    const Table& t = heldOut();
    for (size_t c = 0; c < kScenarios.size(); ++c) {
        const Scenario& sc = kScenarios[c];
        const Outcome& o = t.outcomes[c];
        SCOPED_TRACE(sc.name);
        EXPECT_EQ(o.wrong, 0);
        if (sc.stretches.front().wallInView && !sc.foreignCode) continue;
        if (sc.stretches.size() > 1) continue;
        EXPECT_EQ(o.confirmations, 0);
        EXPECT_LT(o.firstFigureS, 0.0);
        EXPECT_EQ(o.logLines, 0);
        EXPECT_EQ(o.adviceFrames, 0);
    }
}

// Where the code can be seen: the first figure within 5 s (quiet) or 10 s
// (busy), and within 10 s of each later stretch with the wall in view.
TEST(LagWatchSimulation, FindsTheLoopInTime) {
    const Table& t = heldOut();
    for (size_t c = 0; c < kScenarios.size(); ++c) {
        const Scenario& sc = kScenarios[c];
        const Outcome& o = t.outcomes[c];
        SCOPED_TRACE(sc.name);
        if (!sc.mustFind || !sc.stretches.front().wallInView || sc.foreignCode) continue;
        EXPECT_GE(o.firstFigureS, 0.0);
        EXPECT_LE(o.firstFigureS, sc.firstWithinS > 0.0 ? sc.firstWithinS : sc.busy ? 10.0 : 5.0);
        for (size_t s = 0; s < o.stepFoundS.size(); ++s) {
            if (!sc.stretches[s + 1].wallInView) continue;
            EXPECT_GE(o.stepFoundS[s], 0.0) << "stretch " << s + 1;
            EXPECT_LE(o.stepFoundS[s], 10.0) << "stretch " << s + 1;
        }
    }
}

// The tuning set, for whoever tunes the thresholds again: prints its table,
// asserts nothing (run with --gtest_also_run_disabled_tests).
TEST(LagWatchSimulation, DISABLED_TuningSeeds) { runTable(1000); }

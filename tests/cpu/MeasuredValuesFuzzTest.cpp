// The CPU logic that takes measured values, fed random and extreme ones: the
// lag statistics with grids full of NaN, infinities and huge values arriving
// out of order; the panel text and layout with extreme figures and viewports;
// the ring arithmetic with extreme sizes, delays and clocks. Every run uses a
// fixed seed, so a failure repeats; what is checked are the properties the
// rest of the plugin relies on (bounded containers, finite results within
// their ranges, text that fits its cells, nothing lost or held twice).

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "delay/RingPlan.h"
#include "hud/HudText.h"
#include "lag/LagMeter.h"

using namespace tarvido;

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();

// Doubles that break naive arithmetic.
const double kOddDoubles[] = {0.0,   -0.0,  kNan, -kNan, kInf,   -kInf,   kMax,     -kMax,
                              1e300, -1e300, 5e-324, 0.5,  1e-9,  2.5e9,   -16.6667, 4294967296.0};
const float kOddFloats[] = {0.0f,
                            -1.0f,
                            0.5f,
                            0.7f,
                            4.0f,
                            1.0e30f,
                            -1.0e30f,
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::lowest(),
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};

struct Random {
    std::mt19937_64 rng;
    explicit Random(uint64_t seed) : rng(seed) {}
    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p; }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }
    template <class T, size_t N>
    T oneOf(const T (&values)[N]) {
        return values[static_cast<size_t>(pick(static_cast<int>(N)))];
    }
};

// ---- lag statistics ----

// Checks everything the panel, the label and the frame driver rely on.
void expectSaneLagState(const LagMeter& m, bool timesFinite) {
    ASSERT_LE(m.gridHistory().size(), LagMeter::kMaxHistory);
    ASSERT_LE(m.pendingEdges().size(), LagMeter::kMaxPendingEdges);
    ASSERT_LE(m.lagSamples().size(), LagMeter::kMaxSamples);
    for (const GridSample& g : m.gridHistory())
        for (float c : g.cell) ASSERT_TRUE(c >= -1.0f && c <= 4.0f) << c;
    if (timesFinite && !m.gridHistory().empty()) {
        for (size_t i = 1; i < m.gridHistory().size(); ++i)
            ASSERT_LE(m.gridHistory()[i - 1].time, m.gridHistory()[i].time);
        ASSERT_GE(m.gridHistory().front().time, m.gridHistory().back().time - LagMeter::kHistorySpanMs);
    }
    for (double lag : m.lagSamples()) ASSERT_TRUE(lag >= 0.0 && lag <= LagMeter::kObservationMs) << lag;
    const LagSummary s = m.summary();
    ASSERT_EQ(s.sampleCount, static_cast<int32_t>(m.lagSamples().size()));
    if (s.hasResult) {
        ASSERT_GE(s.sampleCount, LagMeter::kSamplesForResult);
        ASSERT_TRUE(s.lagMedianMs >= 0.0 && s.lagMedianMs <= LagMeter::kObservationMs) << s.lagMedianMs;
        ASSERT_TRUE(s.lagSpreadMs >= 0.0 && s.lagSpreadMs <= LagMeter::kObservationMs) << s.lagSpreadMs;
    }
    ASSERT_FALSE(s.noFlash && s.sampleCount > 0);
    ASSERT_TRUE(std::isfinite(m.lastJump()));
}

// A grid whose cells are a level plus noise, with some cells NaN, infinite,
// huge or tiny.
void randomGrid(Random& r, double level, double oddShare, float out[kGridCells]) {
    for (int k = 0; k < kGridCells; ++k) {
        out[k] = static_cast<float>(level + r.uniform(-0.01, 0.01));
        if (r.chance(oddShare)) out[k] = r.oneOf(kOddFloats);
    }
}

// The test's own loop, 60 Hz, a camera of random lag whose grids come back
// late and in shuffled order, with odd cells mixed in: every state along the
// way stays sane, and with few odd cells the lag is still measured.
TEST(MeasuredValuesFuzz, LagStatisticsWithOddGridsOutOfOrder) {
    for (uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Random r(seed);
        const double oddShare = seed <= 4 ? 0.05 : 0.6;
        const int lagFrames = 2 + r.pick(12);
        LagMeter m;
        const double start = 1.8e12 + r.uniform(0.0, 1e6);
        m.startTest(start, static_cast<uint32_t>(seed));
        std::vector<bool> shown;
        std::vector<std::pair<double, std::vector<float>>> inFlight;
        for (int i = 0; i < 60 * 30; ++i) {
            const double now = start + i * (1000.0 / 60.0);
            // Grids in flight arrive in any order, some a few frames late.
            std::shuffle(inFlight.begin(), inFlight.end(), r.rng);
            std::vector<std::pair<double, std::vector<float>>> later;
            for (auto& g : inFlight) {
                if (r.chance(0.3))
                    later.push_back(std::move(g));
                else
                    m.addGridSample(g.first, g.second.data());
            }
            inFlight.swap(later);
            m.processEdges(now);
            m.updateLabel();
            shown.push_back(m.flashState(now));
            const bool seen = i >= lagFrames && shown[static_cast<size_t>(i - lagFrames)];
            std::vector<float> cells(kGridCells);
            randomGrid(r, seen ? 0.7 : 0.05, oddShare, cells.data());
            inFlight.emplace_back(now, std::move(cells));
            ASSERT_NO_FATAL_FAILURE(expectSaneLagState(m, true)) << "frame " << i;
            ASSERT_LE(m.label().size(), 24u);
        }
        if (oddShare < 0.1) {
            ASSERT_TRUE(m.hasResult());
            // Grids stamped at 60 Hz: the lag is a whole number of frames, to
            // within one frame of noise at the crossing.
            EXPECT_NEAR(m.lagMedianMs(), lagFrames * 1000.0 / 60.0, 1000.0 / 60.0 + 1e-6);
        }
    }
}

// Times that no clock gives in a show: NaN, infinities, huge values, times
// far back and in random order, with edges at odd times too. No crash, and
// every bound still holds.
TEST(MeasuredValuesFuzz, LagStatisticsWithHostileTimes) {
    const double oddTimes[] = {kNan, kInf, -kInf, kMax, -kMax, 0.0, -1.0, 1e300, 5e-324, 1.8e12};
    for (uint64_t seed = 100; seed < 108; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Random r(seed);
        LagMeter m;
        double now = 1.8e12;
        m.startTest(now, static_cast<uint32_t>(seed));
        for (int i = 0; i < 3000; ++i) {
            // Mostly a running clock, sometimes set back or to nonsense.
            now += r.chance(0.9) ? 1000.0 / 60.0 : r.uniform(-5000.0, 5000.0);
            const double t = r.chance(0.1) ? r.oneOf(oddTimes) : now - r.uniform(0.0, 200.0);
            float cells[kGridCells];
            randomGrid(r, r.chance(0.5) ? 0.7 : 0.05, 0.2, cells);
            m.addGridSample(t, cells);
            m.flashState(r.chance(0.02) ? r.oneOf(oddTimes) : now);
            m.processEdges(r.chance(0.02) ? r.oneOf(oddTimes) : now);
            m.updateLabel();
            ASSERT_NO_FATAL_FAILURE(expectSaneLagState(m, false)) << "step " << i;
            if (r.chance(0.002)) m.stopTest();
            if (!m.active() && r.chance(0.05)) m.startTest(now, static_cast<uint32_t>(r.rng()));
        }
    }
}

// The median helper takes whatever the statistics hand it.
TEST(MeasuredValuesFuzz, MedianOfOddLists) {
    Random r(77);
    for (int i = 0; i < 2000; ++i) {
        std::vector<double> v(static_cast<size_t>(r.pick(50)));
        bool finite = true;
        for (double& x : v) {
            x = r.chance(0.2) ? r.oneOf(kOddDoubles) : r.uniform(-1e6, 1e6);
            finite = finite && std::isfinite(x);
        }
        const std::vector<double> copy = v;
        const double m = medianOf(v);
        EXPECT_EQ(v.size(), copy.size());
        if (v.empty()) EXPECT_EQ(m, 0.0);
        if (finite && !v.empty()) {
            // At least half the values on each side.
            const auto below = std::count_if(v.begin(), v.end(), [&](double x) { return x <= m; });
            const auto above = std::count_if(v.begin(), v.end(), [&](double x) { return x >= m; });
            EXPECT_GE(2 * below, static_cast<long>(v.size()));
            EXPECT_GE(2 * above, static_cast<long>(v.size()));
        }
    }
}

// ---- panel text and layout ----

// Formats of this program, each with every odd value in every position:
// never more than 159 characters, and the text is what snprintf gives.
TEST(MeasuredValuesFuzz, PanelFormattingNeverOverflows) {
    const char* formats[] = {"IN %.0fx%.0f  RENDER %.1f  CAM ",
                             "MODE PREDICT -%.0f ms (%.1f cam frames)",
                             "MODE DELAY +%.0f ms (%.1f frames)",
                             "LAG %.0f ms = %.1f fr @%.0f (+-%.0f n=",
                             "GPU %.2f ms",
                             "  VRAM %.1f MB",
                             "RENDER DROPS: %.0f IN 10 S (LONGEST %.0f MS)",
                             "DELAY LIMITED TO %.0f ms (VRAM)",
                             ">=%.1f"};
    for (const char* format : formats)
        for (double a : kOddDoubles)
            for (double b : kOddDoubles) {
                const std::string s = formatHudText(format, a, b, -a, b * 3);
                ASSERT_LE(s.size(), 159u);
                char full[512];
                const int n = std::snprintf(full, sizeof full, format, a, b, -a, b * 3);
                ASSERT_GT(n, 0);
                EXPECT_EQ(s, std::string(full, std::min<size_t>(static_cast<size_t>(n), 159)));
            }
}

HudFigures randomFigures(Random& r) {
    auto d = [&](double lo, double hi) { return r.chance(0.3) ? r.oneOf(kOddDoubles) : r.uniform(lo, hi); };
    const int32_t oddInts[] = {0, 1, -1, INT32_MAX, INT32_MIN, 40, 1000000};
    HudFigures f;
    f.predictMs = r.chance(0.3) ? r.oneOf(kOddFloats) : static_cast<float>(r.uniform(0, 80));
    f.delayMs = r.chance(0.3) ? r.oneOf(kOddFloats) : static_cast<float>(r.uniform(0, 500));
    f.smooth = r.chance(0.5);
    f.inputWidth = r.chance(0.2) ? UINT32_MAX : static_cast<uint32_t>(r.pick(8000));
    f.inputHeight = r.chance(0.2) ? UINT32_MAX : static_cast<uint32_t>(r.pick(8000));
    f.nowMs = d(0, 2e12);
    f.renderIntervalMs = d(0, 100);
    f.dropsIn10s = r.oneOf(oddInts);
    f.longestGapMs = d(0, 1000);
    f.cameraIntervalMs = d(0, 100);
    f.repeatShare = d(0, 1);
    f.gpuMs = d(-1, 50);
    f.gpuTimerAvailable = r.chance(0.5);
    f.memoryBytes = r.chance(0.2) ? UINT64_MAX : static_cast<uint64_t>(r.uniform(0, 1e10));
    f.hasLagResult = r.chance(0.5);
    f.lagMedianMs = d(0, 680);
    f.lagSpreadMs = d(0, 680);
    f.sampleCount = r.oneOf(oddInts);
    f.flashTestActive = r.chance(0.5);
    f.edgeCount = r.oneOf(oddInts);
    f.noFlash = r.chance(0.3);
    f.weakFlash = r.chance(0.3);
    f.buildState = r.pick(5) - 1;
    f.lastAllocationFailureMs = d(-1e12, 2e12);
    f.backoffUntilMs = d(-1e12, 2e12);
    f.delayTooBig = r.chance(0.2);
    f.delayLimited = r.chance(0.3);
    f.delayShownMs = d(0, 500);
    return f;
}

// Lines, colours and cells of panels with extreme figures, in any mode: at
// most six lines of at most 48 printable characters, one known colour each.
TEST(MeasuredValuesFuzz, PanelLinesFromExtremeFigures) {
    Random r(4242);
    const int modes[] = {0, 1, 2, 3, 4, -1, 5, INT_MIN, INT_MAX};
    for (int i = 0; i < 20000; ++i) {
        const HudFigures f = randomFigures(r);
        const int mode = r.oneOf(modes);
        const double delayAmount = r.chance(0.3) ? r.oneOf(kOddDoubles) : r.uniform(-80, 500);
        const HudLines lines = composeHudLines(f, mode, delayAmount, r.chance(0.5));
        ASSERT_GE(lines.text.size(), 5u);
        ASSERT_LE(lines.text.size(), 6u);
        ASSERT_EQ(lines.colors.size(), lines.text.size());
        EXPECT_EQ(lines.text[0], "QEL TARVIDO 1.1.2");
        for (size_t k = 0; k < lines.text.size(); ++k) {
            const std::string& t = lines.text[k];
            ASSERT_LE(t.size(), static_cast<size_t>(kHudTextCols)) << t;
            for (char c : t) ASSERT_TRUE(c >= 32 && c <= 126) << "code " << int(c) << " in " << t;
            ASSERT_TRUE(lines.colors[k] >= 0 && lines.colors[k] <= 3);
        }
        const std::string cells = hudTextCells(lines.text, kHudTextRows);
        ASSERT_EQ(cells.size(), static_cast<size_t>(kHudTextBytes));
    }
}

// Layout of any text in any viewport a GL implementation can have (sizes up
// to 65536, offsets either side of the framebuffer): when visible, the panel
// lies inside the viewport, its cells inside the panel, characters of at
// least 7 pixels; never a non-finite coordinate.
TEST(MeasuredValuesFuzz, PanelLayoutStaysInsideTheViewport) {
    Random r(31337);
    const int sides[] = {0, 1, 7, 8, 9, 15, 16, 100, 1080, 2160, 4096, 16384, 32768, 65536};
    int visible = 0;
    for (int i = 0; i < 100000; ++i) {
        std::vector<std::string> lines(static_cast<size_t>(r.pick(12)));
        for (std::string& l : lines) l.assign(static_cast<size_t>(r.chance(0.1) ? r.pick(300) : r.pick(49)), 'W');
        const int x = r.chance(0.5) ? 0 : r.pick(65537) - 32768;
        const int y = r.chance(0.5) ? 0 : r.pick(65537) - 32768;
        const int w = r.chance(0.5) ? r.oneOf(sides) : r.pick(66000) - 10;
        const int h = r.chance(0.5) ? r.oneOf(sides) : r.pick(66000) - 10;
        const HudLayout L = layoutHud(lines, x, y, w, h);
        for (float v : {L.rect[0], L.rect[1], L.rect[2], L.rect[3], L.origin[0], L.origin[1], L.cell[0], L.cell[1]})
            ASSERT_TRUE(std::isfinite(v));
        if (!L.visible) continue;
        ++visible;
        SCOPED_TRACE(std::to_string(lines.size()) + " lines in " + std::to_string(x) + "," + std::to_string(y) + " " +
                     std::to_string(w) + "x" + std::to_string(h));
        ASSERT_GE(L.rect[0], static_cast<float>(x));
        ASSERT_GE(L.rect[1], static_cast<float>(y));
        ASSERT_LE(static_cast<double>(L.rect[2]), static_cast<double>(x) + w);
        ASSERT_LE(static_cast<double>(L.rect[3]), static_cast<double>(y) + h);
        ASSERT_LT(L.rect[0], L.rect[2]);
        ASSERT_LT(L.rect[1], L.rect[3]);
        ASSERT_GE(L.cell[1], 7.0f);
        ASSERT_LE(L.grid[0], kHudTextCols);
        ASSERT_LE(L.grid[1], kHudTextRows);
        // The text cells in use lie inside the panel.
        ASSERT_GE(L.origin[0], L.rect[0]);
        ASSERT_LE(L.origin[0] + L.grid[0] * L.cell[0], L.rect[2]);
        ASSERT_LE(L.origin[1], L.rect[3]);
        ASSERT_GE(L.origin[1] - L.grid[1] * L.cell[1], L.rect[1]);
    }
    EXPECT_GT(visible, 10000) << "the property was checked on visible panels";
}

// ---- ring arithmetic ----

// Capacity and need for extreme frame sizes, memory figures, delays and
// render intervals: within their ranges, and the capacity never above what
// the limits allow.
TEST(MeasuredValuesFuzz, RingArithmeticWithExtremeSizes) {
    Random r(9001);
    const double sizes[] = {0, 1, 4, 8, 64, 4096.0 * 4, 3840.0 * 2160 * 4, 3840.0 * 2160 * 8,
                            16384.0 * 16384 * 8, 65536.0 * 65536 * 8, 4294967295.0 * 4294967295.0 * 8};
    std::vector<double> values(std::begin(kOddDoubles), std::end(kOddDoubles));
    values.insert(values.end(), std::begin(sizes), std::end(sizes));
    for (double frame : values)
        for (double others : values) {
            const int c = ringCapacity(frame, others);
            ASSERT_GE(c, 0);
            ASSERT_LE(c, kRingMostFrames);
            if (c > 0) {
                ASSERT_LE(c * frame, static_cast<double>(kRingInstanceBytes)) << frame << " " << others;
                if (others > 0.0) ASSERT_LE(c * frame, static_cast<double>(kRingProcessBytes) - others);
            }
            for (double delay : values)
                for (double interval : {frame, others, 1000.0 / 60.0, 0.0}) {
                    const int n = framesNeeded(delay, interval);
                    ASSERT_GE(n, kRingExtraFrames) << delay << " over " << interval;
                    ASSERT_LE(n, 1000000 + kRingExtraFrames);
                    const RingDecision d = decideRing(frame, others, delay, interval);
                    if (!d.tooBig) {
                        ASSERT_GE(d.needed, kRingExtraFrames);
                        ASSERT_LE(d.needed, d.capacity);
                        ASSERT_EQ(d.limited, n > d.capacity);
                    }
                }
        }
    // Randomly sized pictures: the capacity falls as the frames grow.
    for (int i = 0; i < 10000; ++i) {
        const double a = std::ldexp(r.uniform(1, 2), r.pick(60)), b = a * r.uniform(1, 3);
        const double others = r.chance(0.5) ? 0.0 : r.uniform(0, 2e9);
        ASSERT_GE(ringCapacity(a, others), ringCapacity(b, others));
        ASSERT_GE(ringCapacity(a, 0.0), ringCapacity(a, others));
    }
}

// The ring's bookkeeping on a clock that stalls, jumps back and forth or
// reads nonsense, with needs from 1 to 600 and frames that sometimes cannot
// be made: no frame is lost or held twice, the ring never exceeds its need
// by more than the slack, and the frame chosen is always one the ring holds.
TEST(MeasuredValuesFuzz, RingBookOnAWildClock) {
    for (uint64_t seed = 500; seed < 508; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Random r(seed);
        RingBook book;
        GLuint nextName = 1;
        std::set<GLuint> alive;
        double now = 1.8e12;
        int needed = 3 + r.pick(10);
        for (int i = 0; i < 5000; ++i) {
            if (r.chance(0.02)) needed = r.chance(0.2) ? 1 + r.pick(600) : 1 + r.pick(20);
            if (r.chance(0.9))
                now += 1000.0 / 60.0;
            else if (r.chance(0.5))
                now += r.uniform(-10000.0, 10000.0);
            else
                now = r.chance(0.5) ? r.oneOf(kOddDoubles) : now;
            const bool canMake = r.chance(0.9);
            const RingAdvance a = book.advance(now, needed, [&](RenderTarget& t) {
                if (!canMake) return false;
                t.framebuffer = t.texture.name = nextName++;
                t.texture.bytes = 1000;
                alive.insert(t.framebuffer);
                return true;
            });
            for (const RingEntry& e : a.expired) ASSERT_EQ(alive.erase(e.frame.framebuffer), 1u);
            std::set<GLuint> held;
            for (const RingEntry& e : book.ring) held.insert(e.frame.framebuffer);
            for (const RingEntry& e : book.spare) held.insert(e.frame.framebuffer);
            ASSERT_EQ(held.size(), book.frames()) << "a frame held twice";
            ASSERT_EQ(held, alive) << "a frame lost";
            ASSERT_EQ(book.bytes(), 1000u * book.frames());
            ASSERT_LE(static_cast<int>(book.ring.size()), needed + kRingSlackFrames);
            if (a.capture) ASSERT_TRUE(alive.count(a.target.framebuffer));
            const double delay = r.chance(0.1) ? r.oneOf(kOddDoubles) : r.uniform(0, 500);
            const double interval = r.chance(0.1) ? r.oneOf(kOddDoubles) : 1000.0 / 60.0;
            const int chosen = book.choose(now, delay, interval);
            ASSERT_GE(chosen, book.ring.empty() ? -1 : 0);
            ASSERT_LT(chosen, static_cast<int>(book.ring.size()));
        }
    }
}

}  // namespace

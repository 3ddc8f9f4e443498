// The live prediction gain's CPU side: the figure over its window and the
// advice when it has been losing, from the sums the GPU sends back (table of
// block sequences), and how the panel shows both.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "hud/HudText.h"
#include "motion/GainMeter.h"

using namespace tarvido;

namespace {

// A copy every 100 ms with three camera frames of a 30 fps camera in each.
constexpr double kBlockMs = 100.0;
constexpr int kFramesPerBlock = 3;

// Blocks from `fromMs` up to (not including) `toMs`, each frame with these
// mean squared errors of the push and of holding.
struct Run {
    double fromMs, toMs;
    double extrapolated, held;
    uint32_t way = 0;
};

void play(GainMeter& m, const std::vector<Run>& runs) {
    for (const Run& r : runs)
        for (double t = r.fromMs; t < r.toMs - 1e-9; t += kBlockMs)
            m.add({t, r.extrapolated * kFramesPerBlock, r.held * kFramesPerBlock, kFramesPerBlock, r.way});
}

struct GainCase {
    const char* name;
    std::vector<Run> runs;
    double atMs;  // when the summary is asked for
    bool known;
    double gainDb;  // when known
    int frames;
    bool losing;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The figure is known from the third block (9 frames) on; losing from
// there, the advice is due 5 s later.
const std::vector<GainCase> kGainCases = {
    // 10 log10(4) = 6.02 dB over the last 3 s: 30 blocks of 3 frames.
    {"extrapolation wins", {{0, 6000, 1e-3, 4e-3}}, 5950, true, 6.0206, 90, false},
    {"holding wins, not yet for 5 s", {{0, 5200, 2e-3, 1e-3}}, 5150, true, -3.0103, 90, false},
    {"holding wins for 5 s", {{0, 5300, 2e-3, 1e-3}}, 5250, true, -3.0103, 90, true},
    {"just above the losing line for long", {{0, 9000, 1.02e-3, 1e-3}}, 8950, true, -0.0860, 90, false},
    // 20 losing blocks and 10 clear wins in the window.
    {"a win ends the losing", {{0, 6000, 2e-3, 1e-3}, {6000, 7000, 1e-5, 1e-2}}, 6950, true,
     10.0 * std::log10((60 * 1e-3 + 30 * 1e-2) / (60 * 2e-3 + 30 * 1e-5)), 90, false},
    // Only the last 3 s count: a loss before them is forgotten.
    {"window forgets older blocks", {{0, 3000, 4e-3, 1e-3}, {3000, 6050, 1e-3, 2e-3}}, 6000, true, 3.0103, 90,
     false},
    {"fewer than 8 frames", {{0, 200, 1e-3, 4e-3}}, 190, false, 0.0, 6, false},
    {"9 frames", {{0, 300, 1e-3, 4e-3}}, 290, true, 6.0206, 9, false},
    {"a still picture", {{0, 3000, 1e-8, 1e-7}}, 2990, false, 0.0, 90, false},
    {"a perfect extrapolation", {{0, 1000, 0.0, 1e-3}}, 990, true, 99.0, 30, false},
    // The window has passed since the last block: nothing to show, and no
    // advice from a loss that ended with the motion.
    {"no block for the window", {{0, 6000, 2e-3, 1e-3}}, 9100, false, 0.0, 0, false},
    // A change of way starts afresh: the standard way's loss is not the
    // finer way's.
    {"another way", {{0, 6000, 2e-3, 1e-3, 0}, {6000, 7000, 1e-3, 2e-3, 1}}, 6990, true, 3.0103, 30, false},
    {"another way that loses too, not for 5 s", {{0, 6000, 2e-3, 1e-3, 0}, {6000, 10000, 2e-3, 1e-3, 1}}, 9990,
     true, -3.0103, 90, false},
    // What no number is never counts.
    {"non-finite and negative sums", {{0, 2000, 1e-3, 4e-3}, {2000, 2100, kNaN, 1e-3}, {2100, 2200, -1.0, 1e-3}},
     2190, true, 6.0206, 60, false},
};

TEST(GainMeter, FigureAndAdviceFromTheBlocks) {
    for (const GainCase& c : kGainCases) {
        SCOPED_TRACE(c.name);
        GainMeter m;
        play(m, c.runs);
        const GainSummary s = m.summary(c.atMs);
        EXPECT_EQ(s.known, c.known);
        EXPECT_EQ(s.frames, c.frames);
        if (c.known) EXPECT_NEAR(s.gainDb, c.gainDb, 1e-3);
        EXPECT_EQ(s.losing, c.losing);
    }
}

TEST(GainMeter, ABlockOlderThanTheLastIsDropped) {
    GainMeter m;
    play(m, {{0, 1000, 1e-3, 4e-3}});
    m.add({100.0, 100.0, 1.0, 50, 0});  // far in the past, and a huge loss
    const GainSummary s = m.summary(990.0);
    EXPECT_EQ(s.frames, 30);
    EXPECT_NEAR(s.gainDb, 6.0206, 1e-3);
}

TEST(GainMeter, ClearForgetsTheLoss) {
    GainMeter m;
    play(m, {{0, 6000, 2e-3, 1e-3}});
    ASSERT_TRUE(m.summary(5950).losing);
    m.clear();
    EXPECT_FALSE(m.summary(5950).known);
    play(m, {{6000, 7000, 2e-3, 1e-3}});
    EXPECT_FALSE(m.summary(6990).losing);
}

// The panel: the gain ends the mode line in predict and smooth, and the
// advice takes the status line when it has been losing.
struct PanelCase {
    const char* name;
    int mode;
    bool fine, fromLag;
    float predictMs;
    double gainDb;
    bool losing;
    std::string modeLine;
    std::string status;  // "" for none
};

const std::vector<PanelCase> kPanelCases = {
    {"predict", 1, false, false, 50.0f, 1.84, false, "MODE PREDICT -50 ms (1.5 cam) +1.8 dB", ""},
    {"fine predict", 1, true, false, 50.0f, 0.0, false, "MODE FINE PREDICT -50 ms (1.5 cam) +0.0 dB", ""},
    {"the longest predict line", 1, true, true, 80.0f, -12.4, true, "MODE AUTO FINE PREDICT -80 ms (2.4 cam) -12 dB",
     "PREDICTION NOT HELPING: LOWER PREDICT MS"},
    {"predict losing", 1, false, false, 50.0f, -0.6, true, "MODE PREDICT -50 ms (1.5 cam) -0.6 dB",
     "PREDICTION NOT HELPING: LOWER PREDICT MS"},
    {"a gain of 10 dB and more", 1, false, false, 50.0f, 10.4, false, "MODE PREDICT -50 ms (1.5 cam) +10 dB", ""},
    {"smooth", 4, false, false, 0.0f, 2.35, false, "MODE SMOOTH (cam 30.0 -> 60 fps) +2.4 dB", ""},
    {"fine smooth losing", 4, true, false, 0.0f, -1.0, true, "MODE FINE SMOOTH (cam 30.0 -> 60 fps) -1.0 dB",
     "SMOOTH NOT HELPING: TURN OFF SMOOTH"},
};

HudFigures panelFigures(const PanelCase& c) {
    HudFigures f;
    f.predictMs = c.predictMs;
    f.inputWidth = 1920;
    f.inputHeight = 1080;
    f.nowMs = 100000.0;
    f.cameraIntervalMs = 33.3;
    f.repeatShare = 0.5;
    f.gpuMs = 0.85;
    f.gpuTimerAvailable = true;
    f.buildState = 2;
    f.fineMotion = c.fine;
    f.predictFromLag = c.fromLag;
    f.gainKnown = true;
    f.gainDb = c.gainDb;
    f.gainLosing = c.losing;
    return f;
}

TEST(GainPanel, ModeLineAndAdvice) {
    for (const PanelCase& c : kPanelCases) {
        SCOPED_TRACE(c.name);
        const HudFigures f = panelFigures(c);
        const double amount = -static_cast<double>(c.predictMs);
        const HudLines lines = composeHudLines(f, c.mode, amount, c.mode == 1);
        ASSERT_GE(lines.text.size(), 3u);
        EXPECT_EQ(lines.text[2], c.modeLine);
        EXPECT_LE(lines.text[2].size(), static_cast<size_t>(kHudTextCols));
        if (c.status.empty()) {
            EXPECT_EQ(lines.text.size(), 5u) << lines.text.back();
        } else {
            ASSERT_EQ(lines.text.size(), 6u);
            EXPECT_EQ(lines.text[5], c.status);
            EXPECT_EQ(lines.colors[5], static_cast<int>(HudColor::Warning));
        }
        // Without a figure the line is as it always was, and no advice.
        HudFigures unknown = f;
        unknown.gainKnown = false;
        unknown.gainLosing = false;
        const HudLines plain = composeHudLines(unknown, c.mode, amount, c.mode == 1);
        EXPECT_EQ(plain.text[2].find(" dB"), std::string::npos) << plain.text[2];
        EXPECT_EQ(plain.text.size(), 5u);
    }
}

// What the audience sees first: dropped frames outrank the measured loss,
// and the measured loss the reach's rule of thumb.
TEST(GainPanel, AdviceRanks) {
    PanelCase c = kPanelCases[3];
    HudFigures f = panelFigures(c);
    f.predictMs = 80.0f;
    f.cameraIntervalMs = 25.0;
    EXPECT_EQ(composeHudLines(f, 1, -80.0, true).text[5], "PREDICTION NOT HELPING: LOWER PREDICT MS");
    f.gainLosing = false;
    EXPECT_EQ(composeHudLines(f, 1, -80.0, true).text[5], "PREDICT > 2.5 FRAMES: ARTIFACTS LIKELY");
    f.gainLosing = true;
    f.dropsIn10s = 3;
    f.longestGapMs = 50.0;
    EXPECT_EQ(composeHudLines(f, 1, -80.0, true).text[5], "RENDER DROPS: 3 IN 10 S (LONGEST 50 MS)");
    // A lag result measured on another chain outranks every warning.
    f.dropsIn10s = 0;
    f.lagChangedSince = 1;
    EXPECT_EQ(composeHudLines(f, 1, -80.0, true).text[5], "CAMERA CHANGED: RUN LAG TEST");
}

}  // namespace

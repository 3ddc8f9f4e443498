/*
 * Checks how host parameter values are clamped, refused, stored and shown as text, and how the
 * stored values then choose a mode. Some tests drive the plain functions on a Parameters value,
 * others go through a Tarvido instance to see its declared defaults and its smoothing state. The
 * last test covers the share of a texture that the picture fills. Most cases are table rows, and
 * in the first table each row starts from the state the rows before it left behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "plugin/Parameters.h"
#include "plugin/Tarvido.h"

using namespace tarvido;

namespace {

TEST(Parameters, SetGetAndDisplayFollowTheTable) {
    struct Case {
        unsigned index;
        float sent;
        SetResult result;
        float stored;
        const char* display;
    };
    // The order of rows matters. A refused value must leave the previous one in place: 500.0001 is
    // clamped to 500, so the -INFINITY after it still reads back 500. Smooth starts on, so sending
    // 1.0 is merely Stored, 0.0 reports SmoothChanged, and 0.2 is Stored again because it still
    // means off. Switches turn on strictly above 0.5. Index 11 is the first one past the last
    // parameter: it is refused, reads 0 and displays as empty text.
    const Case cases[] = {
        {kPredictMs, 2.34f, SetResult::Stored, 2.34f, "2.3 ms"},
        {kPredictMs, 100.0f, SetResult::Stored, 80.0f, "80.0 ms"},
        {kPredictMs, -5.0f, SetResult::Stored, 0.0f, "0.0 ms"},
        {kPredictMs, NAN, SetResult::Refused, 0.0f, "0.0 ms"},
        {kDelayMs, 120.0f, SetResult::Stored, 120.0f, "120 ms"},
        {kDelayMs, 500.0001f, SetResult::Stored, 500.0f, "500 ms"},
        {kDelayMs, -INFINITY, SetResult::Refused, 500.0f, "500 ms"},
        {kTestLevel, 0.7f, SetResult::Stored, 0.7f, "70 %"},
        {kTestLevel, 1.5f, SetResult::Stored, 1.0f, "100 %"},
        {kLagTest, 0.5f, SetResult::Stored, 0.0f, "Off"},
        {kLagTest, 0.5001f, SetResult::Stored, 1.0f, "On"},
        {kShowInfo, 1.0f, SetResult::Stored, 1.0f, "On"},
        {kSmooth, 1.0f, SetResult::Stored, 1.0f, "On"},
        {kSmooth, 0.0f, SetResult::SmoothChanged, 0.0f, "Off"},
        {kSmooth, 0.2f, SetResult::Stored, 0.0f, "Off"},
        {kSmooth, 0.9f, SetResult::SmoothChanged, 1.0f, "On"},
        {kAutoPredict, 0.5f, SetResult::Stored, 0.0f, "Off"},
        {kAutoPredict, 0.5001f, SetResult::Stored, 1.0f, "On"},
        {kAlignCams, 0.5f, SetResult::Stored, 0.0f, "Off"},
        {kAlignCams, 1.0f, SetResult::Stored, 1.0f, "On"},
        {kLagMs, 133.0f, SetResult::Stored, 133.0f, "133 ms"},
        {kLagMs, 83.4f, SetResult::Stored, 83.4f, "83 ms"},
        {kLagMs, 612.0f, SetResult::Stored, 500.0f, "500 ms"},
        {kLagMs, -3.0f, SetResult::Stored, 0.0f, "0 ms"},
        {kLagMs, NAN, SetResult::Refused, 0.0f, "0 ms"},
        {kFineMotion, 0.5f, SetResult::Stored, 0.0f, "Off"},
        {kFineMotion, 0.7f, SetResult::Stored, 1.0f, "On"},
        {kLagWatch, 0.5f, SetResult::Stored, 0.0f, "Off"},
        {kLagWatch, 0.51f, SetResult::Stored, 1.0f, "On"},
        {11, 1.0f, SetResult::Refused, 0.0f, ""},
    };
    // One object serves all rows; a fresh one per row would break the expectations for refused
    // values and for Smooth changes.
    Parameters p;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " <- " + std::to_string(c.sent));
        EXPECT_EQ(setParameter(p, c.index, c.sent), c.result);
        EXPECT_EQ(getParameter(p, c.index), c.stored);
        char text[kDisplayTextBytes];
        formatParameterDisplay(p, c.index, text);
        EXPECT_STREQ(text, c.display);
    }
}

TEST(Parameters, ConstructionValuesEqualTheDefaults) {
    Tarvido t;
    const float defaults[] = {0.0f, 0.0f, 0.0f, 0.7f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    // Stops the test before the loop below could read past the eleven defaults.
    ASSERT_EQ(kParameterCount, 11u);
    EXPECT_EQ(t.paramCount(), kParameterCount);
    EXPECT_STREQ(t.paramName(kAutoPredict), "Auto Predict");
    EXPECT_EQ(t.paramType(kAutoPredict), ffgl::FF_TYPE_BOOLEAN);
    EXPECT_STREQ(t.paramName(kAlignCams), "Align Cams");
    EXPECT_EQ(t.paramType(kAlignCams), ffgl::FF_TYPE_BOOLEAN);
    EXPECT_STREQ(t.paramName(kLagMs), "Lag ms");
    EXPECT_EQ(t.paramType(kLagMs), ffgl::FF_TYPE_STANDARD);
    EXPECT_STREQ(t.paramName(kFineMotion), "Fine Motion");
    EXPECT_EQ(t.paramType(kFineMotion), ffgl::FF_TYPE_BOOLEAN);
    EXPECT_STREQ(t.paramName(kLagWatch), "Lag Watch");
    EXPECT_EQ(t.paramType(kLagWatch), ffgl::FF_TYPE_BOOLEAN);
    for (unsigned i = 0; i < kParameterCount; ++i) {
        EXPECT_EQ(t.getFloatParameter(i), defaults[i]) << i;
        EXPECT_EQ(t.paramDefault(i), defaults[i]) << i;
    }
    EXPECT_EQ(t.setTextParameter(0, "x"), ffgl::FF_FAIL);
    EXPECT_STREQ(t.getTextParameter(0), "");
}

TEST(Parameters, SwitchingSmoothResetsTheProbeOnlyOnAChange) {
    Tarvido t;
    // A reference to the instance's own state, so the marker values written here are what a reset
    // has to overwrite.
    SmoothingState& s = t.smoothing();
    s.probeCount = 17;
    s.backoffUntil = 1234.0;
    s.lastBackoff = 500.0;
    EXPECT_EQ(t.setFloatParameter(kSmooth, 1.0f), ffgl::FF_SUCCESS);  // on -> on
    EXPECT_EQ(s.probeCount, 17u);
    EXPECT_EQ(s.backoffUntil, 1234.0);
    EXPECT_EQ(t.setFloatParameter(kSmooth, 0.0f), ffgl::FF_SUCCESS);  // on -> off
    EXPECT_EQ(s.probeCount, 0u);
    EXPECT_EQ(s.backoffUntil, -1.0e12);
    EXPECT_EQ(s.lastBackoff, 0.0);
    s.probeCount = 5;
    EXPECT_EQ(t.setFloatParameter(kSmooth, NAN), ffgl::FF_FAIL);  // refused: nothing resets
    EXPECT_EQ(s.probeCount, 5u);
    EXPECT_EQ(t.setFloatParameter(kSmooth, 1.0f), ffgl::FF_SUCCESS);  // off -> on
    EXPECT_EQ(s.probeCount, 0u);
}

TEST(Parameters, ProbePhasesFollowConstructionOrder) {
    // Read before the constructions, because each instance takes its phase from this counter. The
    // three declarators are constructed left to right, which gives first, first + 1 and first + 2.
    const uint32_t first = instancesCreated.load();
    Tarvido a, b, c;
    EXPECT_EQ(a.probePhase(), probePhaseFor(first));
    EXPECT_EQ(b.probePhase(), probePhaseFor(first + 1));
    EXPECT_EQ(c.probePhase(), probePhaseFor(first + 2));
    // Phases step by 53 and wrap at 256: for n = 5, 265 - 256 = 9.
    const uint32_t expected[] = {0, 53, 106, 159, 212, 9};
    for (uint32_t n = 0; n < 6; ++n) EXPECT_EQ(probePhaseFor(n), expected[n]);
}

TEST(ModeDecision, FollowsLagTestAndTheDelayMinusPredictAmount) {
    struct Case {
        float predict, delay;
        bool lagTest;
        int32_t mode;
        double amount;
    };
    // The amount is delay minus predict, and it must pass half a millisecond either way to leave
    // pass-through: exactly 0.5 stays, 0.6 delays, -0.6 predicts. The lag test overrides both
    // signs but still reports the amount, and at -80 it requests no prediction.
    const Case cases[] = {
        {20.0f, 20.4f, false, kModePassThrough, 0.4},
        {20.0f, 20.6f, false, kModeDelay, 0.6},
        {20.6f, 20.0f, false, kModePredict, -0.6},
        {0.0f, 0.0f, false, kModePassThrough, 0.0},
        {0.0f, 0.5f, false, kModePassThrough, 0.5},
        {40.0f, 300.0f, true, kModeFlashTest, 260.0},
        {80.0f, 0.0f, true, kModeFlashTest, -80.0},
    };
    for (const Case& c : cases) {
        Parameters p;
        p.predictMs = c.predict;
        p.delayMs = c.delay;
        p.lagTest = c.lagTest;
        const ModeRequest r = requestMode(p);
        EXPECT_EQ(r.mode, c.mode) << c.predict << " " << c.delay;
        // The tolerance absorbs float rounding, since 20.4f - 20.0f is not exactly 0.4.
        EXPECT_NEAR(r.delayAmountMs, c.amount, 1e-5);
        EXPECT_EQ(r.predictionRequested, c.mode == kModePredict);
    }
}

TEST(ModeDecision, SourceExtentUsesThePicturePartOfTheTexture) {
    struct Case {
        uint32_t w, h, hw, hh;
        float sx, sy;
    };
    // The second row gives 0.625 and 0.703125, both exact in binary, so plain equality is enough.
    // In the last row the width alone would fit, yet both axes fall back to 1.
    const Case cases[] = {
        {1920, 1080, 1920, 1080, 1.0f, 1.0f},
        {1280, 720, 2048, 1024, 1280.0f / 2048.0f, 720.0f / 1024.0f},
        {100, 50, 64, 64, 1.0f, 1.0f},   // hardware narrower than the picture: whole texture
        {100, 50, 128, 32, 1.0f, 1.0f},  // either side too small
    };
    for (const Case& c : cases) {
        const SourceExtent e = sourceExtentOf(c.w, c.h, c.hw, c.hh);
        EXPECT_EQ(e.sx, c.sx);
        EXPECT_EQ(e.sy, c.sy);
    }
}

}  // namespace

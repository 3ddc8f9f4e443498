// "Auto Predict": which lag results set "Predict ms", to what, and what the
// panel is told about it.

#include "plugin/AutoPredict.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace tarvido;

namespace {

// The upper limit passed as the "Predict ms" range; the expected values of 80 below, and the 40 ms
// left over from a lag of 120, follow from it.
constexpr float kMax = 80.0f;

// Builds a finished result. The serial is what marks it as new, so repeating a serial stands for
// looking at the same result again.
LagSummary result(uint32_t serial, double lagMs) {
    LagSummary s;
    s.hasResult = true;
    s.lagMedianMs = lagMs;
    s.resultSerial = serial;
    return s;
}

// The lag is rounded to whole milliseconds and held to kMax: 49.6 gives 50 and 82.5 gives 80. At
// the low end 0.5 rounds up to 1, while 0.49 rounds to 0 and yields no value.
TEST(AutoPredict, PredictionForALag) {
    const struct {
        double lagMs;
        std::optional<float> predict;
    } cases[] = {
        {50.0, 50.0f},  {49.6, 50.0f},  {82.5, 80.0f},  {80.4, 80.0f},   {79.5, 80.0f},
        {120.0, 80.0f}, {1.2, 1.0f},    {0.5, 1.0f},    {0.49, std::nullopt}, {0.0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lagMs);
        // Comparing the optionals keeps "set nothing" apart from "set 0": an empty result would
        // not equal a prediction of 0.
        EXPECT_EQ(predictionForLag(c.lagMs, kMax), c.predict);
    }
}

// A sequence of looks at the lag meter, one per host frame.
TEST(AutoPredict, EachNewResultOnceAndOnlyWhileOn) {
    // The flag fromMeasurement is the state expected after the look, not whether this look set
    // something; it stays true through rows that set nothing.
    struct Look {
        const char* what;
        bool on;
        LagSummary lag;
        std::optional<float> set;
        bool fromMeasurement;
    };
    LagSummary measuring;  // a test under way, no result yet
    measuring.active = true;
    LagSummary noFlash = measuring;
    noFlash.noFlash = true;
    // The rows share one state, so their order matters. Result 4 arrives while off and is used up
    // there, which is why the same serial sets nothing once the switch is on again.
    const std::vector<Look> looks = {
        {"nothing measured", true, LagSummary{}, std::nullopt, false},
        {"measuring", true, measuring, std::nullopt, false},
        {"no flash", true, noFlash, std::nullopt, false},
        {"first result", true, result(1, 50.2), 50.0f, true},
        {"the same result again", true, result(1, 50.2), std::nullopt, true},
        {"a new figure", true, result(2, 66.7), 67.0f, true},
        {"beyond the prediction", true, result(3, 120.0), 80.0f, true},
        {"a result while off is passed over", false, result(4, 30.0), std::nullopt, true},
        {"switched on again: no old result", true, result(4, 30.0), std::nullopt, true},
        {"a lag of 0 sets nothing", true, result(5, 0.3), std::nullopt, true},
        {"the next result", true, result(6, 33.0), 33.0f, true},
    };
    AutoPredictState state;
    for (const Look& l : looks) {
        SCOPED_TRACE(l.what);
        EXPECT_EQ(takeLagResult(state, l.on, l.lag, kMax), l.set);
        EXPECT_EQ(state.fromMeasurement, l.fromMeasurement);
        // The serial is taken over even when nothing is set, whether the switch is off or the lag
        // rounds to 0. Without that, an old result would be applied later.
        EXPECT_EQ(state.seenSerial, l.lag.resultSerial);
    }
}

// "Align Cams" looks at the same results with its own serial and range:
// every new result while it is on becomes "Lag ms", as the label rounds it.
TEST(AutoPredict, LagResultsSetLagMsOnlyWhileAlignCamsIsOn) {
    struct Step {
        const char* name;
        bool alignCams;
        LagSummary lag;
        std::optional<float> set;
    };
    // Newness goes by serial, not by figure: serial 6 sets 83 although serial 1 had already given
    // 83.
    const std::vector<Step> steps = {
        {"no result yet", true, LagSummary{}, std::nullopt},
        {"first result", true, result(1, 83.3), 83.0f},
        {"looked at again", true, result(1, 83.3), std::nullopt},
        {"a result while off is passed over", false, result(2, 50.0), std::nullopt},
        {"switched on later: the old result stays passed over", true, result(2, 50.0), std::nullopt},
        {"halves round away from zero, as the label", true, result(3, 66.5), 67.0f},
        {"beyond the range", true, result(4, 612.0), 500.0f},
        {"a loop of 0 ms is no camera", true, result(5, 0.4), std::nullopt},
        {"the next test gives the same figure once more", true, result(6, 83.0), 83.0f},
    };
    // The results here are numbered from 1, so the first one differs from this starting value.
    uint32_t seenSerial = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // The range here is 500, not kMax, so 83.3 becomes 83 where a prediction would stop at 80.
        EXPECT_EQ(takeNewLagResult(seenSerial, s.alignCams, s.lag, 500.0f), s.set);
        EXPECT_EQ(seenSerial, s.lag.resultSerial);
    }
}

// A watched loop sets "Predict ms" only where no hand set the value in
// force: after a lag test's result or on the untouched default, not after
// the operator moved it (or a show restored it), until the next lag test.
TEST(AutoPredict, AWatchedLoopNeverOverridesAHandSetPrediction) {
    // For a Hand step the on and lagMs fields are not passed on; only the state changes.
    struct Step {
        const char* what;
        enum { Test, Hand, Watch } kind;
        bool on;
        double lagMs;            // the test's result or the watched loop
        std::optional<float> set;  // what "Predict ms" becomes
        bool fromMeasurement, setByHand;
    };
    // The state carries over from row to row. After the Hand step the watched lags 83.3 and 33.0
    // set nothing; the test's 40.0 clears setByHand, so the watched 117.0 then sets 80.
    const std::vector<Step> steps = {
        {"the untouched default follows a watched loop", Step::Watch, true, 50.2, 50.0f, true, false},
        {"off, nothing", Step::Watch, false, 66.7, std::nullopt, true, false},
        {"a watched step", Step::Watch, true, 66.7, 67.0f, true, false},
        {"the operator sets it", Step::Hand, true, 0.0, std::nullopt, false, true},
        {"a watched step leaves it", Step::Watch, true, 83.3, std::nullopt, false, true},
        {"and another", Step::Watch, true, 33.0, std::nullopt, false, true},
        {"the lag test's result sets it", Step::Test, true, 40.0, 40.0f, true, false},
        {"a watched step after the test follows again", Step::Watch, true, 117.0, 80.0f, true, false},
        {"a loop of 0 ms sets nothing", Step::Watch, true, 0.3, std::nullopt, true, false},
    };
    AutoPredictState state;
    // Advanced by Test steps alone, so each test counts as a new result; a watched lag is passed
    // without a serial.
    uint32_t serial = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Stays empty for a Hand step, which reports no value to set.
        std::optional<float> set;
        if (s.kind == Step::Hand)
            predictSetByHand(state);
        else if (s.kind == Step::Test)
            set = takeLagResult(state, s.on, result(++serial, s.lagMs), kMax);
        else
            set = takeWatchedLag(state, s.on, s.lagMs, kMax);
        EXPECT_EQ(set, s.set);
        EXPECT_EQ(state.fromMeasurement, s.fromMeasurement);
        EXPECT_EQ(state.setByHand, s.setByHand);
        // The switch is passed as on for every row, even the one that is off, so the answer
        // depends on setByHand alone.
        EXPECT_EQ(watchMaySetPredict(state, true), !s.setByHand);
    }
}

// The excess is taken from the rounded lag: 80.4 becomes 80 and leaves 0, while 80.5 becomes 81
// and leaves 1.
TEST(AutoPredict, PanelFigures) {
    const struct {
        const char* what;
        bool on, fromMeasurement;
        LagSummary lag;
        AutoPredictFigures want;
    } cases[] = {
        {"off: nothing, whatever the lag", false, true, result(1, 120.0), {false, 0, 0}},
        {"on, lag within the prediction", true, true, result(1, 50.0), {true, 50, 0}},
        {"on, 120 ms", true, true, result(1, 120.0), {true, 120, 40}},
        {"on, 80.4 ms fits once rounded", true, true, result(1, 80.4), {true, 80, 0}},
        {"on, 80.5 ms", true, true, result(1, 80.5), {true, 81, 1}},
        {"on, the user moved the slider", true, false, result(1, 120.0), {false, 0, 0}},
        {"on, set from a result the new test has dropped", true, true, LagSummary{}, {true, 0, 0}},
        {"on, no result", true, false, LagSummary{}, {false, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh state for each case, with its flag set directly, keeps the cases independent of
        // their order.
        AutoPredictState state;
        state.fromMeasurement = c.fromMeasurement;
        // The flag is reported only when the switch is on and the state has it; otherwise both
        // figures are 0 too, even with a lag of 120.
        const AutoPredictFigures f = autoPredictFigures(state, c.on, c.lag, kMax);
        EXPECT_EQ(f.fromMeasurement, c.want.fromMeasurement);
        EXPECT_EQ(f.lagMs, c.want.lagMs);
        EXPECT_EQ(f.notPredictedMs, c.want.notPredictedMs);
    }
}

}  // namespace

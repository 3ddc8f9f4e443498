#pragma once
// "Auto Predict": the lag the flash test measures is the loop from the
// plugin's output through the wall and the camera back to its input, the
// same chain of delays that makes the camera picture trail the stage. While
// the switch is on, every new lag result therefore sets "Predict ms" to the
// lag, up to the largest prediction there is. The user may move the slider
// afterwards; the next result of the lag test (which the crew runs on
// purpose) sets it again. A loop that "Lag Watch" measured during the show
// sets it only where no hand set the value in force: a prediction the
// operator chose holds until the operator runs the test or moves it.
//
// Plain CPU code. The frame driver feeds it the lag meter's summary once per
// host frame and applies what it decides (the parameter and the host's value
// event).

#include <cstdint>
#include <optional>

#include "lag/LagMeter.h"

namespace tarvido {

struct AutoPredictState {
    uint32_t seenSerial = 0;       // the lag meter's result serial last looked at
    bool fromMeasurement = false;  // "Predict ms" holds what the last result set
    bool setByHand = false;        // "Predict ms" holds a value the user (or a restored show) set
};

// The user set "Predict ms" to another value than the one in force.
inline void predictSetByHand(AutoPredictState& state) {
    state.fromMeasurement = false;
    state.setByHand = true;
}

// The prediction a lag asks for: the lag as the label rounds it, at most
// maxMs. Nothing for a lag that rounds to 0 ms or less.
std::optional<float> predictionForLag(double lagMedianMs, float maxMs);

// Looks at the lag meter once for one switch that acts on its results
// ("Auto Predict", "Align Cams"), each with its own `seenSerial`: the lag as
// the label rounds it, at most maxMs, when a result arrived since the last
// look while the switch is on; nothing otherwise, and nothing for a lag that
// rounds to 0 ms or less. Results that arrive while the switch is off are
// seen and passed over, so switching it on later does not fetch an old one.
std::optional<float> takeNewLagResult(uint32_t& seenSerial, bool switchOn, const LagSummary& lag, float maxMs);

// The same for "Auto Predict": the new value of "Predict ms". Sets
// `fromMeasurement` (and clears `setByHand`) when it decides a value.
std::optional<float> takeLagResult(AutoPredictState& state, bool autoPredict, const LagSummary& lag, float maxMs);

// A watched loop taken as a lag result: the new value of "Predict ms" while
// "Auto Predict" is on and the value in force is not one a hand set (it came
// from a measurement, or is the untouched default); nothing otherwise. Sets
// `fromMeasurement` when it decides a value.
std::optional<float> takeWatchedLag(AutoPredictState& state, bool autoPredict, double lagMs, float maxMs);
// Whether a watched loop may set "Predict ms" now (takeWatchedLag would).
inline bool watchMaySetPredict(const AutoPredictState& state, bool autoPredict) {
    return autoPredict && !state.setByHand;
}

// What the panel shows about it, all zero unless the switch is on and
// "Predict ms" holds what the measurement set: then the lag as the label
// rounds it and the part of it beyond maxMs that no prediction covers (0 when
// it fits).
struct AutoPredictFigures {
    bool fromMeasurement = false;
    int32_t lagMs = 0;
    int32_t notPredictedMs = 0;
};
AutoPredictFigures autoPredictFigures(const AutoPredictState& state, bool autoPredict, const LagSummary& lag,
                                      float maxMs);

}  // namespace tarvido

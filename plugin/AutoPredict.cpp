/*
 * Turns a measured loop lag into a capped prediction and the panel's figures about it. Lag test
 * results pass a serial check and replace a hand-set value, while watched loops give way to one.
 * Both end in predictionForLag, and the flags they leave decide what autoPredictFigures reports.
 */
#include "plugin/AutoPredict.h"

#include <algorithm>

namespace tarvido {

std::optional<float> predictionForLag(double lagMedianMs, float maxMs) {
    const int32_t rounded = roundedLagMs(lagMedianMs);
    // A loop of 0 ms is no measurement of a camera; there is nothing to set.
    if (rounded <= 0) return std::nullopt;
    return std::min(static_cast<float>(rounded), maxMs);
}

std::optional<float> takeNewLagResult(uint32_t& seenSerial, bool switchOn, const LagSummary& lag, float maxMs) {
    const bool fresh = lag.resultSerial != seenSerial;
    seenSerial = lag.resultSerial;
    if (!fresh || !switchOn || !lag.hasResult) return std::nullopt;
    return predictionForLag(lag.lagMedianMs, maxMs);
}

std::optional<float> takeLagResult(AutoPredictState& state, bool autoPredict, const LagSummary& lag, float maxMs) {
    const std::optional<float> ms = takeNewLagResult(state.seenSerial, autoPredict, lag, maxMs);
    // A lag that rounds to 0 leaves both flags alone, so a hand-set value still holds against
    // watched loops.
    if (ms) {
        state.fromMeasurement = true;
        state.setByHand = false;
    }
    return ms;
}

std::optional<float> takeWatchedLag(AutoPredictState& state, bool autoPredict, double lagMs, float maxMs) {
    if (!watchMaySetPredict(state, autoPredict)) return std::nullopt;
    const std::optional<float> ms = predictionForLag(lagMs, maxMs);
    if (ms) state.fromMeasurement = true;
    return ms;
}

AutoPredictFigures autoPredictFigures(const AutoPredictState& state, bool autoPredict, const LagSummary& lag,
                                      float maxMs) {
    AutoPredictFigures f;
    // A slider the user moved is the user's: the panel says nothing of the
    // measurement then.
    if (!autoPredict || !state.fromMeasurement) return f;
    f.fromMeasurement = true;
    // A watched loop can set the flag before the test has a result; both figures then stay 0.
    if (!lag.hasResult) return f;
    f.lagMs = roundedLagMs(lag.lagMedianMs);
    // With maxMs 150, a lag of 180 leaves 30; one of 120 gives -30, raised to 0.
    f.notPredictedMs = std::max(0, f.lagMs - static_cast<int32_t>(maxMs));
    return f;
}

}  // namespace tarvido

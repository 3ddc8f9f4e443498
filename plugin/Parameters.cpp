/*
 * Turns the host's float values into typed settings, and those settings back into floats or
 * display text. The three functions keep no state of their own and work on the caller's struct,
 * each through its own switch over the same indices. A new parameter therefore needs a case in all
 * three, or it falls into the default branch of the one that lacks it.
 */
#include "plugin/Parameters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarvido {

SetResult setParameter(Parameters& p, unsigned index, float value) {
    // Must come before the switch: clamp would let a NaN through and turn an infinity into a range
    // end, and a NaN compared with 0.5 would quietly switch a boolean off.
    if (!std::isfinite(value)) return SetResult::Refused;
    switch (index) {
        // Clamping still reports Stored: 95 is kept as 80 and -3 as 0.
        case kPredictMs: p.predictMs = std::clamp(value, 0.0f, kPredictMaxMs); return SetResult::Stored;
        case kDelayMs: p.delayMs = std::clamp(value, 0.0f, kDelayMaxMs); return SetResult::Stored;
        case kTestLevel: p.testLevel = std::clamp(value, 0.0f, 1.0f); return SetResult::Stored;
        case kLagTest: p.lagTest = value > 0.5f; return SetResult::Stored;
        case kShowInfo: p.showInfo = value > 0.5f; return SetResult::Stored;
        case kAutoPredict: p.autoPredict = value > 0.5f; return SetResult::Stored;
        case kAlignCams: p.alignCams = value > 0.5f; return SetResult::Stored;
        case kFineMotion: p.fineMotion = value > 0.5f; return SetResult::Stored;
        case kLagWatch: p.lagWatch = value > 0.5f; return SetResult::Stored;
        case kLagMs: p.lagMs = std::clamp(value, 0.0f, kLagMaxMs); return SetResult::Stored;
        case kSmooth: {
            const bool on = value > 0.5f;
            // Compared before the overwrite, so a host resending 1.0 while smoothing is on gets
            // Stored and the caller's probe is not reset.
            const bool changed = on != p.smooth;
            p.smooth = on;
            return changed ? SetResult::SmoothChanged : SetResult::Stored;
        }
        default: return SetResult::Refused;
    }
}

// Booleans come back on either side of the 0.5 threshold: 0.8 reads as 1, and setting that 1 again
// changes nothing.
float getParameter(const Parameters& p, unsigned index) {
    switch (index) {
        case kPredictMs: return p.predictMs;
        case kDelayMs: return p.delayMs;
        case kTestLevel: return p.testLevel;
        case kLagTest: return p.lagTest ? 1.0f : 0.0f;
        case kShowInfo: return p.showInfo ? 1.0f : 0.0f;
        case kSmooth: return p.smooth ? 1.0f : 0.0f;
        case kAutoPredict: return p.autoPredict ? 1.0f : 0.0f;
        case kAlignCams: return p.alignCams ? 1.0f : 0.0f;
        case kLagMs: return p.lagMs;
        case kFineMotion: return p.fineMotion ? 1.0f : 0.0f;
        case kLagWatch: return p.lagWatch ? 1.0f : 0.0f;
        default: return 0.0f;
    }
}

void formatParameterDisplay(const Parameters& p, unsigned index, char (&out)[kDisplayTextBytes]) {
    const auto onOff = [](bool on) { return on ? "On" : "Off"; };
    switch (index) {
        case kPredictMs: std::snprintf(out, sizeof out, "%.1f ms", static_cast<double>(p.predictMs)); break;
        case kDelayMs: std::snprintf(out, sizeof out, "%.0f ms", static_cast<double>(p.delayMs)); break;
        case kTestLevel: {
            const float percent = 100.0f * p.testLevel;  // single precision, as shown
            std::snprintf(out, sizeof out, "%.0f %%", static_cast<double>(percent));
            break;
        }
        case kLagTest: std::snprintf(out, sizeof out, "%s", onOff(p.lagTest)); break;
        case kShowInfo: std::snprintf(out, sizeof out, "%s", onOff(p.showInfo)); break;
        case kSmooth: std::snprintf(out, sizeof out, "%s", onOff(p.smooth)); break;
        case kAutoPredict: std::snprintf(out, sizeof out, "%s", onOff(p.autoPredict)); break;
        case kAlignCams: std::snprintf(out, sizeof out, "%s", onOff(p.alignCams)); break;
        case kLagMs: std::snprintf(out, sizeof out, "%.0f ms", static_cast<double>(p.lagMs)); break;
        case kFineMotion: std::snprintf(out, sizeof out, "%s", onOff(p.fineMotion)); break;
        case kLagWatch: std::snprintf(out, sizeof out, "%s", onOff(p.lagWatch)); break;
        // The caller reuses its buffer, so without this the previous parameter's text would show.
        default: out[0] = '\0'; break;
    }
}

}  // namespace tarvido

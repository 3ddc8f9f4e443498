#pragma once
// The host parameters: storage, clamping, reading back and display text.
// Plain CPU code, shared by every instance. "Auto Predict", then "Align Cams"
// and "Lag ms", then "Fine Motion", then "Lag Watch" came after the first six
// and are appended, so that no index a host has stored moves.

#include <cstddef>

namespace tarvido {

enum ParameterIndex : unsigned {
    kPredictMs = 0,
    kDelayMs = 1,
    kLagTest = 2,
    kTestLevel = 3,
    kShowInfo = 4,
    kSmooth = 5,
    kAutoPredict = 6,
    kAlignCams = 7,
    kLagMs = 8,
    kFineMotion = 9,
    kLagWatch = 10,
    kParameterCount = 11,
};

constexpr float kPredictMaxMs = 80.0f;
constexpr float kDelayMaxMs = 500.0f;
constexpr float kLagMaxMs = 500.0f;
constexpr size_t kDisplayTextBytes = 64;

struct Parameters {
    float predictMs = 0.0f;
    float delayMs = 0.0f;
    bool lagTest = false;
    float testLevel = 0.7f;
    bool showInfo = false;
    bool smooth = true;
    bool autoPredict = false;  // a new lag result sets "Predict ms"
    bool alignCams = false;    // line this camera up with the other aligned instances
    float lagMs = 0.0f;        // the camera's known loop lag; 0: not known
    bool fineMotion = false;   // the finer motion pipeline in predict and smooth mode
    bool lagWatch = false;     // keep measuring the camera's loop during the show, with an invisible code

    bool operator==(const Parameters&) const = default;
};

enum class SetResult { Refused, Stored, SmoothChanged };

// Stores value v for parameter i: ranges clamp, booleans are v > 0.5. A
// non-finite value or an unknown index is refused and changes nothing.
// SmoothChanged tells the caller that "Smooth" flipped (after storing it).
SetResult setParameter(Parameters& p, unsigned index, float value);

// The stored value as the host reads it: floats as stored, booleans 1 or 0,
// anything else 0.
float getParameter(const Parameters& p, unsigned index);

// Writes the display text of parameter i into out (at most 63 characters and
// a terminating zero; empty for an unknown index).
void formatParameterDisplay(const Parameters& p, unsigned index, char (&out)[kDisplayTextBytes]);

}  // namespace tarvido

#pragma once
// Made by scripts/fit-fine-reach.py: do not edit by hand, run the script.
// The curve Fine Motion's confidence pass maps the evidence of a region's
// motion through (shaders/fine_confidence.frag), at 0, 0.2, ... 1.0 of it.

namespace tarvido {

inline constexpr int kReachKnots = 6;
inline constexpr float kFittedEvidenceReach[kReachKnots] = {0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

}  // namespace tarvido

#pragma once
// Made by scripts/fit-fine-reach.py: do not edit by hand, run the script.
// Fine Motion's tunables fitted on the tuning clips: the curve its
// confidence pass maps the evidence of a region's motion through
// (shaders/fine_confidence.frag, at 0, 0.2, ... 1.0 of it), the record's
// and the evidence's own, and the output's share of the held picture where
// pushing has lately done no better than holding (FineTuning says what each
// does).

// Fitted on the tuning clips, score +15.796 (leads 1,2).

namespace tarvido {

inline constexpr int kReachKnots = 6;
inline constexpr float kFittedEvidenceReach[kReachKnots] = {0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr float kFittedRise = 0.15f;
inline constexpr float kFittedKeep = 0.4f;
inline constexpr float kFittedWin = 1.1f;
inline constexpr float kFittedResidualFrom = 0.015f;
inline constexpr float kFittedResidualTo = 0.07f;
inline constexpr float kFittedExplainedFrom = 1.05f;
inline constexpr float kFittedExplainedTo = 1.4f;
inline constexpr float kFittedPersistFrom = 0.4f;
inline constexpr float kFittedPersistTo = 0.6f;
inline constexpr float kFittedHoldBlend = 0.3f;
inline constexpr float kFittedRatioWeight = 0.6f;

}  // namespace tarvido

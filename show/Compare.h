#pragma once
// The standard motion pipeline and "Fine Motion" played on the same camera
// and compared: per clip (or scene) what each pipeline's output gained over
// the camera picture shown as it is, and on how many judged host frames it
// was worse than that late picture; then the figures over all clips and the
// rule Fine Motion is held to. Plain arithmetic on the error sums the
// scenarios take; no GL.

#include <cstdint>
#include <string>
#include <vector>

namespace show {

// One pipeline on one clip: the error of the camera picture shown as it is
// and of the output, both against the truth, summed over the judged host
// frames.
struct Tally {
    double errIn = 0.0, errOut = 0.0;
    int64_t judged = 0;
    int64_t worse = 0;  // judged frames whose output was further from the truth than the camera picture

    // One judged frame with its two mean squared errors.
    void add(double in, double out);
    // gainDb of the sums; NaN when nothing was judged.
    double gain() const;
    // worse / judged, 0 when nothing was judged.
    double worseShare() const;
};

// Both pipelines on one clip, on the same camera (same phase, same noise).
struct ClipComparison {
    std::string clip;
    Tally standard, fine;
    // Fine Motion's gain less the standard pipeline's, in dB.
    double difference() const { return fine.gain() - standard.gain(); }
};

// The figures over every clip both pipelines were judged on. Means of the
// per-clip gains in dB (each clip counts once, however long it played); the
// worse frames counted over all judged frames.
struct ComparisonSummary {
    int clips = 0;
    double meanStandard = 0.0, meanFine = 0.0, meanDifference = 0.0;
    double worstDifference = 0.0;  // the lowest per-clip difference
    std::string worstClip;
    double lowestFine = 0.0;  // the lowest per-clip Fine Motion gain
    std::string lowestFineClip;
    int64_t judged = 0, worseStandard = 0, worseFine = 0;
    double worseShareStandard() const { return judged > 0 ? static_cast<double>(worseStandard) / judged : 0.0; }
    double worseShareFine() const { return judged > 0 ? static_cast<double>(worseFine) / judged : 0.0; }
};

// Clips where either pipeline judged nothing (or judged a different number
// of frames, which the same camera cannot give) are left out; `clips` is 0
// when none is left.
ComparisonSummary summarize(const std::vector<ClipComparison>& clips);

// What Fine Motion is held to over a set of clips. Each part is held only
// when its switch is on.
struct FineTarget {
    bool holdsLead;   // mean gain at least leadDb above the standard pipeline's
    double leadDb;
    double lossDb;    // no clip more than this below the standard pipeline (always held)
    bool holdsFloor;  // no clip's gain below floorDb (0 dB: the late picture shown as it is)
    double floorDb;
    bool holdsWorse;  // no more judged frames worse than the late picture than the standard pipeline has
};
// The held-out set (the figure that counts: clips the pipelines were not
// tuned on) and the tuning set (only: no clip lost to the change).
inline constexpr FineTarget kHeldOutTarget{true, 0.5, 0.1, true, 0.0, true};
inline constexpr FineTarget kTuningTarget{false, 0.0, 0.1, false, 0.0, false};
// False for an empty summary.
bool fineMeetsTarget(const ComparisonSummary& s, const FineTarget& target);
// The target in words for the report: "fine mean >= std + 0.50 dB, ...".
std::string targetText(const FineTarget& target);

// The rule is judged only on clips played at least this wide: on smaller
// pictures the motion is a few pixels and the pipelines differ by little
// more than the noise (the short runs of the test command play 192 wide).
constexpr int kFineJudgedFromWidth = 320;
inline bool fineJudgedAt(int width) { return width >= kFineJudgedFromWidth; }

// "+2.04 dB"; "-" for NaN and "+inf dB" for a perfect output.
std::string dbText(double db);
// "12 %" of a share 0..1, rounded.
std::string shareText(double share);

}  // namespace show

#pragma once
// The classical prediction the plugin's two motion pipelines are measured
// against: a dense flow each way between the two newest camera frames (the
// tool computes it; see ClassicalReference.cpp), a forward-backward
// consistency gate that holds every texel whose two flows disagree, each
// texel pushed a fixed share of its motion, and the output drawn as the
// plugin's prediction warp draws it: a backward warp of the newest camera
// frame, each output texel read bilinearly from where its content was, at
// most a tenth of the picture height away, copied exactly where unmoved.
//
// Plain CPU code on pictures of w x h texels (flows of 2 floats per texel,
// x along a row, y across rows, in the pictures' own row order). No GL, no
// OpenCV.

#include <cstdint>
#include <vector>

namespace classical {

// The share of its motion every texel is pushed.
inline constexpr double kReach = 0.8;
// The longest shift, in picture heights: the plugin's warp limit.
inline constexpr double kMaxShiftHeights = 0.1;
// The consistency gate: the share of the two flows' squared lengths their
// sum may reach, and the slack in texel^2 on top of it.
inline constexpr double kGateShare = 0.01;
inline constexpr double kGateSlack = 0.5;

// Whether the flow b from the newest frame to the one before, at a texel,
// and the forward flow f met where b points, undo each other: |b + f|^2 at
// most kGateShare (1 %) of |b|^2 + |f|^2 plus kGateSlack (0.5 texel^2) for
// the flows' subtexel noise on slow motion.
bool consistent(float bx, float by, float fx, float fy);

// The motion of every texel of the newest frame, in texels per camera
// interval: minus the backward flow (newest to previous) where the forward
// flow (previous to newest), sampled bilinearly where the backward flow
// points, agrees with it; zero (held) where it does not or points outside
// the picture. `backward` and `forward` hold 2 floats per texel.
std::vector<float> gatedMotion(const std::vector<float>& backward, const std::vector<float>& forward, int w, int h);

// The picture `rgba` (RGBA8, w x h) warped backward by `push` times
// `motion` (2 floats per texel; push is the reach times the camera
// intervals ahead): output texel p takes the input at p - shift, bilinear,
// clamped to the picture; a shift longer than kMaxShiftHeights picture
// heights is shortened to it, a non-finite one is none, and a texel that
// does not move is copied exactly.
std::vector<uint8_t> backwardWarp(const std::vector<uint8_t>& rgba, int w, int h, const std::vector<float>& motion,
                                  double push);

// BT.601 luma of an RGBA8 picture rounded to 8 bits, what the flow reads.
std::vector<uint8_t> luma8(const std::vector<uint8_t>& rgba);

}  // namespace classical

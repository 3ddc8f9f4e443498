#pragma once
// Image figures the show judges the plugin by: luma, the mean squared error
// against a true picture over the inner part of the picture, the global shift
// between two pictures, and medians. Plain CPU code on RGBA8 pictures with
// rows bottom-up, as read back from the host framebuffer.

#include <cstdint>
#include <vector>

namespace show {

// BT.601 luma, 0..255, one float per texel.
std::vector<float> luma(const std::vector<uint8_t>& rgba);

// Mean of the luma of the whole picture, 0..255.
double meanLuma(const std::vector<uint8_t>& rgba);

// Mean squared luma difference over the picture without a border of
// `margin` texels on every side (the border is where content enters the
// picture and no prediction can know it).
double meanSquaredError(const std::vector<float>& a, const std::vector<float>& b, int w, int h, int margin);

struct Shift {
    double x = 0.0, y = 0.0;
    bool ok = false;
};

// The translation d for which img(p) is closest to ref(p - d), over the
// picture without the border: iterated Lucas-Kanade on the whole region,
// accurate to a small fraction of a texel for smooth textured pictures and
// shifts of a few texels. ok is false when the region has no texture.
Shift estimateShift(const std::vector<float>& ref, const std::vector<float>& img, int w, int h, int margin);

// The true lag of a camera loop for each switch of the picture on screen.
// A switch shown from host frame time T is seen by camera exposures after T;
// its lag is the time from T to the first host frame whose input came from
// such an exposure. `frames` holds, for every host frame in time order, its
// time and the exposure time of the camera frame in its input. Switches that
// no later host frame saw are left out (NaN).
struct LoopFrame {
    double t, exposure;
};
std::vector<double> trueLoopLags(const std::vector<double>& switchTimes, const std::vector<LoopFrame>& frames);

// Median of a list (0 for an empty one; the mean of the two middle values of
// an even count).
double median(std::vector<double> values);

// Standard deviation of a list (0 for fewer than two values).
double standardDeviation(const std::vector<double>& values);

}  // namespace show

#pragma once
// Image figures the show judges the plugin by: luma, the mean squared error
// against a true picture over the inner part of the picture, the prediction
// gain, the global shift between two pictures (and the time it stands for in
// a pan), and medians. Plain CPU code on RGBA8 pictures with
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

// The prediction gain in dB: 10 log10(camera error / output error); infinite
// for a perfect output, 0 when both are perfect.
double gainDb(double errIn, double errOut);

// How many ms later the moment `shown` pictures is than the moment `aimed`
// pictures, for a scene moving to the right at pxPerMs (a pan): the
// horizontal shift between them (estimateShift, without the border) over the
// speed. NaN when the shift cannot be taken (no texture, no motion).
double pictureLeadMs(const std::vector<float>& aimed, const std::vector<float>& shown, int w, int h, int margin,
                     double pxPerMs);

// Median of a list (0 for an empty one; the mean of the two middle values of
// an even count).
double median(std::vector<double> values);

// Standard deviation of a list (0 for fewer than two values).
double standardDeviation(const std::vector<double>& values);

}  // namespace show

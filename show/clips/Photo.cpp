/*
 * Turns one decoded frame into a tightly packed RGB buffer, then blends up to four neighbouring
 * texels of it per lookup. Loading must succeed before sampling, which does not check for an empty
 * photo.
 */
#include "show/clips/Photo.h"

#include "show/Footage.h"

#include <algorithm>
#include <cmath>

namespace show {

bool Photo::load(const std::string& path, int width, std::string& error) {
    // Cleared before anything can fail, so both early returns also drop a previously loaded
    // picture.
    width_ = height_ = 0;
    rgb_.clear();
    Footage still;
    if (!still.open(path, width, 0, error)) return false;
    const std::vector<uint8_t>* rgba = still.frame(0);
    if (rgba == nullptr) {
        error = "photo '" + path + "' has no picture";
        return false;
    }
    width_ = still.width();
    height_ = still.height();
    rgb_.resize(static_cast<size_t>(width_) * height_ * 3);
    // Footage hands rows bottom-up; scenes are laid out top-down.
    for (int y = 0; y < height_; ++y) {
        const uint8_t* src = rgba->data() + static_cast<size_t>(height_ - 1 - y) * width_ * 4;
        uint8_t* dst = rgb_.data() + static_cast<size_t>(y) * width_ * 3;
        // The fourth source byte, alpha, is dropped.
        for (int x = 0; x < width_; ++x)
            for (int c = 0; c < 3; ++c) dst[x * 3 + c] = src[x * 4 + c];
    }
    return true;
}

void Photo::sample(double x, double y, float rgb[3]) const {
    // Subtracting 0.5 puts texel centres on whole numbers: x = 2.75 gives fx = 2.25, a quarter of
    // the way from texel 2 to texel 3.
    const double fx = std::clamp(x - 0.5, 0.0, static_cast<double>(width_ - 1));
    const double fy = std::clamp(y - 0.5, 0.0, static_cast<double>(height_ - 1));
    // Stopping one short of the last texel keeps x1 inside the row: at width 4, x = 4 gives x0 = 2
    // and ax = 1, exactly texel 3. A width of 1 uses texel 0 twice.
    const int x0 = std::min(static_cast<int>(fx), width_ - 2 < 0 ? 0 : width_ - 2);
    const int y0 = std::min(static_cast<int>(fy), height_ - 2 < 0 ? 0 : height_ - 2);
    const int x1 = std::min(x0 + 1, width_ - 1), y1 = std::min(y0 + 1, height_ - 1);
    const float ax = static_cast<float>(fx - x0), ay = static_cast<float>(fy - y0);
    const uint8_t* r0 = rgb_.data() + static_cast<size_t>(y0) * width_ * 3;
    const uint8_t* r1 = rgb_.data() + static_cast<size_t>(y1) * width_ * 3;
    for (int c = 0; c < 3; ++c) {
        const float top = r0[x0 * 3 + c] + ax * (r0[x1 * 3 + c] - r0[x0 * 3 + c]);
        const float bottom = r1[x0 * 3 + c] + ax * (r1[x1 * 3 + c] - r1[x0 * 3 + c]);
        rgb[c] = top + ay * (bottom - top);
    }
}

}  // namespace show

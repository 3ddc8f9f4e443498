/*
 * Turns a backward and a forward flow field into one motion field, kept only where the two agree,
 * and shifts an RGBA picture along it. The gating step follows each backward vector to its landing
 * point, samples the forward field there and tests whether the pair cancels. Rejected texels keep
 * zero motion, which the warp treats as a plain copy. Fields hold interleaved x, y floats in
 * texels, row by row; a separate helper reduces RGBA to one luma byte per texel.
 */
#include "ClassicalPredictor.h"

#include <algorithm>
#include <cmath>

namespace classical {

namespace {

// Bilinear sample of a 2-float-per-texel field at texel coordinates (x, y)
// (texel centres at integers), clamped to the edge.
void sampleFlow(const std::vector<float>& flow, int w, int h, double x, double y, float& outX, float& outY) {
    x = std::clamp(x, 0.0, w - 1.0);
    y = std::clamp(y, 0.0, h - 1.0);
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    // On the last column or row the second neighbour repeats the first, so the read stays inside
    // the field.
    const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const double tx = x - x0, ty = y - y0;
    for (int c = 0; c < 2; ++c) {
        auto at = [&](int xx, int yy) { return static_cast<double>(flow[(static_cast<size_t>(yy) * w + xx) * 2 + c]); };
        const double v = (at(x0, y0) * (1 - tx) + at(x1, y0) * tx) * (1 - ty) + (at(x0, y1) * (1 - tx) + at(x1, y1) * tx) * ty;
        (c == 0 ? outX : outY) = static_cast<float>(v);
    }
}

}  // namespace

// A round trip should cancel: (-3, 0) back and (3, 0) forward sum to zero, while (1, 0) forward
// leaves a squared error of 4 against a squared length total of 10. The allowance grows with that
// total, and a NaN fails the comparison.
bool consistent(float bx, float by, float fx, float fy) {
    const double sx = static_cast<double>(bx) + fx, sy = static_cast<double>(by) + fy;
    const double lengths = static_cast<double>(bx) * bx + static_cast<double>(by) * by +
                           static_cast<double>(fx) * fx + static_cast<double>(fy) * fy;
    return sx * sx + sy * sy <= kGateShare * lengths + kGateSlack;
}

std::vector<float> gatedMotion(const std::vector<float>& backward, const std::vector<float>& forward, int w, int h) {
    std::vector<float> motion(static_cast<size_t>(w) * h * 2, 0.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = (static_cast<size_t>(y) * w + x) * 2;
            const float bx = backward[i], by = backward[i + 1];
            if (!std::isfinite(bx) || !std::isfinite(by)) continue;
            // Where this texel's content was in the previous frame.
            const double px = x + static_cast<double>(bx), py = y + static_cast<double>(by);
            // Content from outside the picture has no forward vector to check against; with w = 4,
            // x = 3 and bx = 0.5 give 3.5, past the last centre at 3.
            if (px < 0.0 || py < 0.0 || px > w - 1.0 || py > h - 1.0) continue;
            float fx = 0.0f, fy = 0.0f;
            sampleFlow(forward, w, h, px, py, fx, fy);
            if (!consistent(bx, by, fx, fy)) continue;
            // Negated, the vector points from the previous frame to this one.
            motion[i] = -bx;
            motion[i + 1] = -by;
        }
    return motion;
}

std::vector<uint8_t> backwardWarp(const std::vector<uint8_t>& rgba, int w, int h, const std::vector<float>& motion,
                                  double push) {
    std::vector<uint8_t> out(rgba.size());
    const double maxShift = kMaxShiftHeights * h;  // texels
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            double sx = motion[i * 2] * push, sy = motion[i * 2 + 1] * push;
            const double len = std::hypot(sx, sy);
            if (len > maxShift) {
                sx *= maxShift / len;
                sy *= maxShift / len;
            }
            // Must follow the length limit: an infinite component times maxShift / len, which is
            // then zero, becomes NaN and is caught here.
            if (!std::isfinite(sx) || !std::isfinite(sy)) sx = sy = 0.0;
            // Unmoved in the warp's own units (a share of the picture).
            const double ux = sx / w, uy = sy / h;
            if (ux * ux + uy * uy < 1.0e-14) {
                std::copy_n(&rgba[i * 4], 4, &out[i * 4]);
                continue;
            }
            // The point the texel's content came from, clamped to the
            // picture, in texel coordinates (centres at integers), read
            // bilinearly with the edge repeated as a clamping sampler does.
            const double u = std::clamp((x + 0.5) / w - ux, 0.0, 1.0) * w - 0.5;
            const double v = std::clamp((y + 0.5) / h - uy, 0.0, 1.0) * h - 0.5;
            const double fx0 = std::floor(u), fy0 = std::floor(v);
            const double tx = u - fx0, ty = v - fy0;
            // Both neighbours are clamped from the unclamped floor. At u = -0.5 they are -1 and 0,
            // both becoming texel 0; deriving x1 from the clamped x0 would blend in texel 1.
            const int x0 = std::clamp(static_cast<int>(fx0), 0, w - 1), x1 = std::clamp(static_cast<int>(fx0) + 1, 0, w - 1);
            const int y0 = std::clamp(static_cast<int>(fy0), 0, h - 1), y1 = std::clamp(static_cast<int>(fy0) + 1, 0, h - 1);
            for (int c = 0; c < 4; ++c) {
                auto at = [&](int xx, int yy) { return static_cast<double>(rgba[(static_cast<size_t>(yy) * w + xx) * 4 + c]); };
                const double value =
                    (at(x0, y0) * (1 - tx) + at(x1, y0) * tx) * (1 - ty) + (at(x0, y1) * (1 - tx) + at(x1, y1) * tx) * ty;
                out[i * 4 + c] = static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
            }
        }
    return out;
}

std::vector<uint8_t> luma8(const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> out(rgba.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) {
        // The weights sum to 1, so greys keep their value; pure red gives 76.245, stored as 76.
        // Alpha is ignored.
        const double l = 0.299 * rgba[i * 4] + 0.587 * rgba[i * 4 + 1] + 0.114 * rgba[i * 4 + 2];
        out[i] = static_cast<uint8_t>(std::clamp(std::lround(l), 0L, 255L));
    }
    return out;
}

}  // namespace classical

/*
 * Computes the error, gain, shift and timing figures from pictures and frame times, without state
 * between calls. RGBA pictures become luma planes first; meanSquaredError compares two planes and
 * its results feed gainDb, while estimateShift aligns two planes and pictureLeadMs turns the
 * horizontal part into time. Planes are row by row, and both must hold w * h values, as no size is
 * checked here.
 */
#include "show/Measure.h"

#include <algorithm>
#include <cmath>

namespace show {

std::vector<float> luma(const std::vector<uint8_t>& rgba) {
    std::vector<float> out(rgba.size() / 4);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = 0.299f * rgba[i * 4] + 0.587f * rgba[i * 4 + 1] + 0.114f * rgba[i * 4 + 2];
    return out;
}

double meanLuma(const std::vector<uint8_t>& rgba) {
    if (rgba.empty()) return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) sum += 0.299 * rgba[i] + 0.587 * rgba[i + 1] + 0.114 * rgba[i + 2];
    return sum / static_cast<double>(rgba.size() / 4);
}

// A margin that leaves no texels gives 0, the same value as two identical pictures.
double meanSquaredError(const std::vector<float>& a, const std::vector<float>& b, int w, int h, int margin) {
    double sum = 0.0;
    int64_t n = 0;
    for (int y = margin; y < h - margin; ++y)
        for (int x = margin; x < w - margin; ++x) {
            const double d = a[static_cast<size_t>(y) * w + x] - b[static_cast<size_t>(y) * w + x];
            sum += d * d;
            ++n;
        }
    return n > 0 ? sum / static_cast<double>(n) : 0.0;
}

namespace {
// Bilinear read at a fractional position. Positions outside the picture take the nearest edge
// value, and at the last column or row both neighbours are the same texel, so no read leaves the
// image.
float sample(const std::vector<float>& img, int w, int h, double x, double y) {
    x = std::clamp(x, 0.0, w - 1.0);
    y = std::clamp(y, 0.0, h - 1.0);
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const double tx = x - x0, ty = y - y0;
    auto at = [&](int xx, int yy) { return img[static_cast<size_t>(yy) * w + xx]; };
    return static_cast<float>((at(x0, y0) * (1 - tx) + at(x1, y0) * tx) * (1 - ty) +
                              (at(x0, y1) * (1 - tx) + at(x1, y1) * tx) * ty);
}
}  // namespace

Shift estimateShift(const std::vector<float>& ref, const std::vector<float>& img, int w, int h, int margin) {
    Shift d;
    margin = std::max(margin, 2);
    // With the margin raised to at least 2, a picture under 8 texels on either side returns here
    // with ok still false.
    if (w - 2 * margin < 4 || h - 2 * margin < 4) return d;
    const int rw = w - 2 * margin + 2, rh = h - 2 * margin + 2;  // region plus one texel for gradients
    std::vector<float> warped(static_cast<size_t>(rw) * rh);
    for (int iteration = 0; iteration < 8; ++iteration) {
        // Each round warps ref afresh by the whole shift so far, so interpolation blur does not
        // build up. Element (1, 1) of warped is picture texel (margin, margin); the outer ring
        // serves only the central differences.
        for (int y = 0; y < rh; ++y)
            for (int x = 0; x < rw; ++x)
                warped[static_cast<size_t>(y) * rw + x] =
                    sample(ref, w, h, x + margin - 1 - d.x, y + margin - 1 - d.y);
        // Sums of the 2x2 least-squares system: gradient products in G, gradient times remaining
        // error in b.
        double gxx = 0, gxy = 0, gyy = 0, bx = 0, by = 0;
        for (int y = 1; y < rh - 1; ++y)
            for (int x = 1; x < rw - 1; ++x) {
                const size_t i = static_cast<size_t>(y) * rw + x;
                const double gx = 0.5 * (warped[i + 1] - warped[i - 1]);
                const double gy = 0.5 * (warped[i + rw] - warped[i - rw]);
                const double e = img[static_cast<size_t>(y + margin - 1) * w + (x + margin - 1)] - warped[i];
                gxx += gx * gx;
                gxy += gx * gy;
                gyy += gy * gy;
                bx += gx * e;
                by += gy * e;
            }
        const double det = gxx * gyy - gxy * gxy;
        // Gradients in one direction only, as in plain vertical stripes, make the determinant 0
        // and leave the shift along them undetermined. The limit scales with the squared trace, so
        // contrast does not matter. Stopping in a later round keeps the shift found so far, with
        // ok true.
        if (!(det > 1e-9 * (gxx + gyy) * (gxx + gyy)) || det <= 0.0) return d;
        // img = W - g . delta  =>  delta = -(G^-1) b
        const double dx = -(gyy * bx - gxy * by) / det, dy = -(gxx * by - gxy * bx) / det;
        d.x += dx;
        d.y += dy;
        d.ok = true;
        if (std::fabs(dx) < 1e-3 && std::fabs(dy) < 1e-3) break;
    }
    if (!std::isfinite(d.x) || !std::isfinite(d.y)) return {};
    return d;
}

// Errors 4 and 1 give about +6 dB, 1 and 2 about -3 dB; a zero input error with a nonzero output
// error gives minus infinity.
double gainDb(double errIn, double errOut) {
    return errOut > 0.0 ? 10.0 * std::log10(errIn / errOut) : (errIn > 0.0 ? INFINITY : 0.0);
}

double pictureLeadMs(const std::vector<float>& aimed, const std::vector<float>& shown, int w, int h, int margin,
                     double pxPerMs) {
    if (!(pxPerMs > 0.0)) return NAN;
    const Shift d = estimateShift(aimed, shown, w, h, margin);
    // Only the horizontal part counts: 3 texels at 0.25 per ms is 12 ms, and a shift to the left
    // comes out negative.
    return d.ok ? d.x / pxPerMs : NAN;
}

std::vector<double> trueLoopLags(const std::vector<double>& switchTimes, const std::vector<LoopFrame>& frames) {
    std::vector<double> lags;
    for (double T : switchTimes) {
        double lag = NAN;
        for (const LoopFrame& f : frames)
            if (f.t >= T && f.exposure > T) {
                lag = f.t - T;
                break;
            }
        lags.push_back(lag);
    }
    return lags;
}

// Sorts its own copy. NaN has no place in the order std::sort needs, so the list must not contain
// it.
double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

double standardDeviation(const std::vector<double>& values) {
    if (values.size() < 2) return 0.0;
    double mean = 0.0;
    for (double v : values) mean += v;
    mean /= static_cast<double>(values.size());
    double sum = 0.0;
    for (double v : values) sum += (v - mean) * (v - mean);
    // Divides by n - 1, the sample form: 1 and 3 give the root of 2, about 1.41.
    return std::sqrt(sum / static_cast<double>(values.size() - 1));
}

}  // namespace show

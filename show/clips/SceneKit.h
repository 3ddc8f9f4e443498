#pragma once
// What the development clips' scenes draw with, shared by every kind of
// clip (one file each, Scene*.cpp, listed in DevClipKinds.h): the hashes
// the noise and the random wanders come from, coverage of shapes, lines and
// square waves over a sample's footprint, a photo at the scale a clip shows
// it, a rigid piece cut out of a photo, and a cache of what a scene works
// out once per moment. Plain arithmetic, no state beyond the cache.
//
// Geometry is laid out for a 320-pixel-wide picture over 3 s at 30 fps
// (scenes scale it by the width asked for: the `u` they are made with).

#include "show/clips/Photo.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace show::scenekit {

constexpr int64_t kFrames = 90;  // 3 s at 30 fps, the length of the scenes laid out in frames
constexpr double kClipSeconds = 3.0;
constexpr double kPi = 3.14159265358979323846;

// Photos are decoded at twice the scale they are shown at, so the 2 x 2
// samples of an output pixel land on texel centres when nothing moves.
constexpr double kTexelsPerPixel = 2.0;

// A 64-bit hash of one number, every bit of the input reaching every bit
// of the output: the seed of each noise sample and random knot.
inline uint64_t scramble(uint64_t z) {
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Near-Gaussian noise of unit deviation from one hash: the sum of four
// uniform 16-bit parts, centred and scaled.
inline double unitNoise(uint64_t hash) {
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) sum += static_cast<double>((hash >> (16 * i)) & 0xffff) / 65536.0;
    return (sum - 2.0) * std::sqrt(3.0);
}

// A smooth random wander of unit deviation: random knots at whole values
// of `s`, joined by Catmull-Rom curves, so position and speed are continuous
// (a hand does not jump). The same key gives the same wander.
inline double wander(uint64_t key, double s) {
    const double f = std::floor(s);
    const int64_t k = static_cast<int64_t>(f);
    double p[4];
    for (int i = 0; i < 4; ++i) p[i] = unitNoise(scramble(key ^ static_cast<uint64_t>(k - 1 + i) * 0x2545f4914f6cdd1dull));
    const double a = s - f, a2 = a * a, a3 = a2 * a;
    return 0.5 * (2.0 * p[1] + (p[2] - p[0]) * a + (2.0 * p[0] - 5.0 * p[1] + 4.0 * p[2] - p[3]) * a2 +
                  (3.0 * p[1] - p[0] - 3.0 * p[2] + p[3]) * a3);
}

// What a scene works out once per moment (a pose, where its pieces are):
// a picture asks for the same few times over and over (one per blur sample
// of a row), so the last few are kept. Rendering is single-threaded.
template <class State>
class ByTime {
public:
    template <class Make>
    const State& at(double t, Make make) const {
        for (size_t i = 0; i < kKept; ++i)
            if (times_[i] == t) return states_[i];
        const size_t i = next_++ % kKept;
        times_[i] = t;
        states_[i] = make(t);
        return states_[i];
    }

private:
    static constexpr size_t kKept = 12;
    mutable double times_[kKept] = {-1e300, -1e300, -1e300, -1e300, -1e300, -1e300,
                                    -1e300, -1e300, -1e300, -1e300, -1e300, -1e300};
    mutable State states_[kKept] = {};
    mutable size_t next_ = 0;
};

struct Rgb {
    float r = 0, g = 0, b = 0;
};

inline void mix(float rgb[3], const Rgb& over, float cover) {
    rgb[0] += cover * (over.r - rgb[0]);
    rgb[1] += cover * (over.g - rgb[1]);
    rgb[2] += cover * (over.b - rgb[2]);
}

inline void mix(float rgb[3], const float over[3], float cover) {
    for (int c = 0; c < 3; ++c) rgb[c] += cover * (over[c] - rgb[c]);
}

// What part of one sample's footprint (half an output pixel wide) a shape
// covers, from the signed distance to its edge in output pixels (negative
// inside).
inline float shapeCover(double signedDistance) {
    return static_cast<float>(std::clamp(0.5 - 2.0 * signedDistance, 0.0, 1.0));
}

// What part of one sample's footprint a line of `width` output pixels
// covers, `distance` from its middle: the overlap of the two intervals, so a
// line thinner than a pixel still leaves its true share of ink.
inline float lineCover(double distance, double width) {
    const double overlap = std::min(distance + width / 2.0, 0.25) - std::max(distance - width / 2.0, -0.25);
    return static_cast<float>(std::clamp(overlap / 0.5, 0.0, 1.0));
}

// Share of [a, b] lying on the "on" parts of a square wave of `period` with
// `on` long on-parts starting at 0: the box filter of the wave, exact.
inline double waveCover(double a, double b, double period, double on) {
    auto integral = [&](double x) {
        const double cycles = std::floor(x / period);
        return cycles * on + std::min(x - cycles * period, on);
    };
    return (integral(b) - integral(a)) / (b - a);
}

// A photo at the scale a clip shows it: positions in output pixels.
struct Shown {
    Photo photo;
    void at(double x, double y, float rgb[3]) const { photo.sample(x * kTexelsPerPixel, y * kTexelsPerPixel, rgb); }
    double width() const { return photo.width() / kTexelsPerPixel; }
    double height() const { return photo.height() / kTexelsPerPixel; }
};
using Photos = std::vector<std::shared_ptr<const Shown>>;

// A rigid piece of a photograph: a capsule (a segment with round ends)
// placed at a pivot and turned by an angle; its texture is the photo's where
// the piece lies at rest (turned by `restAngle`), carried with it.
struct Piece {
    double from, to, radius;       // the segment along the piece and its half width
    double photoX, photoY;         // where in the photo the pivot lies at rest
    double restAngle;

    // How much of the sample at (x, y) the piece covers when its pivot is at
    // (px, py) and it points along `angle` (all in the same units, `pixel`
    // of them to an output pixel), and its colour there; 0 when it misses.
    float paint(const Shown& photo, double px, double py, double angle, double pixel, double x, double y,
                float rgb[3]) const {
        return paint(photo, Placed{px, py, std::cos(angle), std::sin(angle), pixel}, x, y, rgb);
    }
    struct Placed {
        double px, py, c, s, pixel;
    };
    float paint(const Shown& photo, const Placed& at, double x, double y, float rgb[3]) const {
        const double dx = x - at.px, dy = y - at.py;
        const double reach = std::max(std::abs(from), std::abs(to)) + radius + 2.0 * at.pixel;
        if (dx * dx + dy * dy > reach * reach) return 0.0f;
        const double c = at.c, sn = at.s;
        const double lx = c * dx + sn * dy, ly = -sn * dx + c * dy;
        const double along = std::clamp(lx, from, to);
        const float cover = shapeCover((std::hypot(lx - along, ly) - radius) / at.pixel);
        if (cover <= 0.0f) return 0.0f;
        const double c0 = std::cos(restAngle), s0 = std::sin(restAngle);
        photo.at(photoX + c0 * lx - s0 * ly, photoY + s0 * lx + c0 * ly, rgb);
        return cover;
    }
};

}  // namespace show::scenekit

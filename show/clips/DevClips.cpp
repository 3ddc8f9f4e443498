#include "show/clips/DevClips.h"

#include "show/VideoCodec.h"
#include "show/clips/Photo.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#ifndef TARVIDO_CLIPS_PHOTOS
#define TARVIDO_CLIPS_PHOTOS "/usr/share/backgrounds/mate/nature"
#endif

namespace show {

namespace {

constexpr int64_t kFrames = 90;  // 3 s at 30 fps, the length of the scenes laid out in frames
constexpr double kClipSeconds = 3.0;
constexpr size_t kFramesKept = 4;
constexpr double kPi = 3.14159265358979323846;

// Photos are decoded at twice the scale they are shown at, so the 2 x 2
// samples of an output pixel land on texel centres when nothing moves.
constexpr double kTexelsPerPixel = 2.0;

uint64_t scramble(uint64_t z) {
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Near-Gaussian noise of unit deviation from one hash: the sum of four
// uniform 16-bit parts, centred and scaled.
double unitNoise(uint64_t hash) {
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) sum += static_cast<double>((hash >> (16 * i)) & 0xffff) / 65536.0;
    return (sum - 2.0) * std::sqrt(3.0);
}

// A smooth random wander of unit deviation: random knots at whole values
// of `s`, joined by Catmull-Rom curves, so position and speed are continuous
// (a hand does not jump). The same key gives the same wander.
double wander(uint64_t key, double s) {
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

void mix(float rgb[3], const Rgb& over, float cover) {
    rgb[0] += cover * (over.r - rgb[0]);
    rgb[1] += cover * (over.g - rgb[1]);
    rgb[2] += cover * (over.b - rgb[2]);
}

void mix(float rgb[3], const float over[3], float cover) {
    for (int c = 0; c < 3; ++c) rgb[c] += cover * (over[c] - rgb[c]);
}

// What part of one sample's footprint (half an output pixel wide) a shape
// covers, from the signed distance to its edge in output pixels (negative
// inside).
float shapeCover(double signedDistance) { return static_cast<float>(std::clamp(0.5 - 2.0 * signedDistance, 0.0, 1.0)); }

// What part of one sample's footprint a line of `width` output pixels
// covers, `distance` from its middle: the overlap of the two intervals, so a
// line thinner than a pixel still leaves its true share of ink.
float lineCover(double distance, double width) {
    const double overlap = std::min(distance + width / 2.0, 0.25) - std::max(distance - width / 2.0, -0.25);
    return static_cast<float>(std::clamp(overlap / 0.5, 0.0, 1.0));
}

// Share of [a, b] lying on the "on" parts of a square wave of `period` with
// `on` long on-parts starting at 0: the box filter of the wave, exact.
double waveCover(double a, double b, double period, double on) {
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

// --- pan: a photo filmed by a camera moving at a constant subpixel speed;
// the reference every other clip departs from. Over two frames it moves by a
// whole number of pixels at 320 wide.
class PanScene final : public DevScene {
public:
    PanScene(Photos p, double u) : p_(std::move(p)), u_(u) {}
    void paint(double t, double x, double y, float rgb[3]) const override {
        p_[0]->at(x + u_ * (10.0 + 1.5 * t), y + u_ * (60.0 - 0.5 * t), rgb);
    }

private:
    Photos p_;
    double u_;
};

// --- parallax: a slow background, a faster foreground layer (a cut-out of
// another photo with a ragged outline) and a disc crossing in front of both,
// uncovering what was behind it.
class ParallaxScene final : public DevScene {
public:
    ParallaxScene(Photos p, double u) : p_(std::move(p)), u_(u) {}
    void paint(double t, double x, double y, float rgb[3]) const override {
        const double u = u_;
        p_[0]->at(x + u * (20.0 + 0.8 * t), y + u * (40.0 + 0.15 * t), rgb);
        float layer[3];
        const double fx = u * (250.0 - 2.4 * t), fy = u * (95.0 + 0.35 * t);
        const double dx = x - fx, dy = y - fy, r = std::hypot(dx, dy), a = std::atan2(dy, dx);
        const double edge = 62.0 * u * (1.0 + 0.12 * std::sin(5.0 * a) + 0.06 * std::sin(9.0 * a + 1.3));
        const float cover = shapeCover(r - edge);
        if (cover > 0.0f) {
            p_[1]->at(dx + 200.0 * u, dy + 150.0 * u, layer);
            mix(rgb, layer, cover);
        }
        const double ox = u * (-40.0 + 4.6 * t), oy = u * (120.0 - 0.5 * t);
        const float disc = shapeCover(std::hypot(x - ox, y - oy) - 26.0 * u);
        if (disc > 0.0f) {
            p_[2]->at(x - ox + 240.0 * u, y - oy + 150.0 * u, layer);
            mix(rgb, layer, disc);
        }
    }

private:
    Photos p_;
    double u_;
};

// --- rollzoom: the camera rolls to and fro by up to 8 degrees while it
// zooms in from 1x to 1.6x and sways sideways.
class RollZoomScene final : public DevScene {
public:
    RollZoomScene(Photos p, double u, int w, int h) : p_(std::move(p)), u_(u), w_(w), h_(h) {}
    void paint(double t, double x, double y, float rgb[3]) const override {
        const double phase = 2.0 * kPi * t / static_cast<double>(kFrames);
        const double roll = 0.14 * std::sin(phase);
        const double zoom = 1.0 + 0.3 * (1.0 - std::cos(kPi * t / static_cast<double>(kFrames)));
        const double cx = p_[0]->width() / 2.0 + 25.0 * u_ * std::sin(phase), cy = p_[0]->height() / 2.0;
        const double qx = (x - w_ / 2.0) / zoom, qy = (y - h_ / 2.0) / zoom;
        const double c = std::cos(roll), s = std::sin(roll);
        p_[0]->at(cx + c * qx - s * qy, cy + s * qx + c * qy, rgb);
    }

private:
    Photos p_;
    double u_;
    int w_, h_;
};

// --- thin: poles and wires 1 to 3 pixels wide passing fast in front of a
// background that drifts slowly the other way.
class ThinScene final : public DevScene {
public:
    ThinScene(Photos p, double u, int w) : p_(std::move(p)), u_(u), w_(w) {}
    void paint(double t, double x, double y, float rgb[3]) const override {
        const double u = u_;
        p_[0]->at(x + u * (30.0 + 0.6 * t), y + u * (50.0 + 0.2 * t), rgb);
        // Wires first, the poles hold them in front.
        struct Wire {
            double y0, slope, width;
            Rgb colour;
        };
        static const Wire wires[] = {{40.0, 0.08, 1.0, {228, 226, 214}},
                                     {75.0, -0.05, 2.0, {25, 24, 28}},
                                     {120.0, 0.15, 1.0, {20, 20, 22}},
                                     {150.0, -0.6, 1.5, {235, 235, 225}}};
        const double shiftX = -2.3 * u * t, shiftY = 0.3 * u * t;
        for (const Wire& wire : wires) {
            // Distance from the line y = y0 + slope * x, carried by the shift.
            const double lx = x - shiftX, ly = y - shiftY;
            const double d = (ly - wire.y0 * u - wire.slope * lx) / std::sqrt(1.0 + wire.slope * wire.slope);
            const float cover = lineCover(d, wire.width);
            if (cover > 0.0f) mix(rgb, wire.colour, cover);
        }
        static const double poleWidths[] = {1.0, 2.0, 3.0, 1.5, 1.0, 2.5};
        const double span = w_ + 60.0 * u, spacing = span / 6.0;
        for (int i = 0; i < 6; ++i) {
            const double at = std::fmod(i * spacing - 3.7 * u * t + 1000.0 * span, span) - 30.0 * u;
            const float cover = lineCover(x - at, poleWidths[i]);
            if (cover > 0.0f) mix(rgb, Rgb{38, 33, 30}, cover);
        }
    }

private:
    Photos p_;
    double u_;
    int w_;
};

// --- pattern: fine stripes (period 4 px, moving 1.7 px a frame, close to
// half their period), a checkerboard (period 12 px, 4.7 px a frame) scrolling
// in a window, and a fence of bars (period 20 px, 6.3 px a frame) across the
// lower part in front of a photo drifting the other way.
class PatternScene final : public DevScene {
public:
    PatternScene(Photos p, double u, int h) : p_(std::move(p)), u_(u), h_(h) {}
    void paint(double t, double x, double y, float rgb[3]) const override {
        const double u = u_;
        p_[0]->at(x + u * (80.0 - 0.7 * t), y + u * (60.0 + 0.3 * t), rgb);
        // Stripes on a card that moves with them.
        const double sx = x - (12.0 * u + 1.7 * t), sy = y - 14.0 * u;
        const float card = std::min(shapeCover(std::max(-sx, sx - 100.0 * u)), shapeCover(std::max(-sy, sy - 64.0 * u)));
        if (card > 0.0f) {
            const float on = static_cast<float>(waveCover(sx - 0.25, sx + 0.25, 4.0, 2.0));
            const Rgb stripe{60.0f + on * 150.0f, 62.0f + on * 136.0f, 72.0f + on * 105.0f};
            mix(rgb, stripe, card);
        }
        // A checkerboard scrolling behind a still window.
        const double wx = x - 170.0 * u, wy = y - 14.0 * u;
        const float window = std::min(shapeCover(std::max(-wx, wx - 130.0 * u)), shapeCover(std::max(-wy, wy - 80.0 * u)));
        if (window > 0.0f) {
            const double px = x + 4.7 * t, py = y - 1.1 * t;
            const double cx = waveCover(px - 0.25, px + 0.25, 12.0, 6.0), cy = waveCover(py - 0.25, py + 0.25, 12.0, 6.0);
            const float odd = static_cast<float>(cx * (1.0 - cy) + (1.0 - cx) * cy);
            const Rgb tile{40.0f + odd * 175.0f, 90.0f + odd * 120.0f, 50.0f + odd * 150.0f};
            mix(rgb, tile, window);
        }
        // The fence: a rail and bars below it, moving fast to the left.
        const double top = 112.0 * u;
        if (y > top - 1.0) {
            const double fx = x + 6.3 * t;
            const float bars = static_cast<float>(waveCover(fx - 0.25, fx + 0.25, 20.0, 6.0)) * shapeCover(top - y);
            const float rail = std::max(lineCover(y - (top + 6.0 * u), 3.0 * u), lineCover(y - (h_ - 14.0 * u), 3.0 * u));
            mix(rgb, Rgb{118, 92, 64}, std::max(bars, rail));
        }
    }

private:
    Photos p_;
    double u_;
    int h_;
};

// --- swing: the camera accelerates and turns back on itself while a
// pendulum swings in front, its bob turning with it.
class SwingScene final : public DevScene {
public:
    SwingScene(Photos p, double u, int w) : p_(std::move(p)), u_(u), w_(w) {}
    void paint(double t, double x, double y, float rgb[3]) const override {
        const double u = u_;
        const double cx = u * (150.0 + 60.0 * std::sin(2.0 * kPi * t / 75.0) + 0.01 * t * t);
        const double cy = u * (90.0 + 30.0 * std::sin(2.0 * kPi * t / 50.0 + 1.0));
        p_[0]->at(x + cx, y + cy, rgb);
        const double angle = 0.7 * std::cos(2.0 * kPi * t / 42.0);
        const double pivotX = w_ / 2.0, pivotY = -20.0 * u, length = 150.0 * u;
        const double dirX = std::sin(angle), dirY = std::cos(angle);
        // The rod: distance to the segment from the pivot to the bob.
        const double along = std::clamp((x - pivotX) * dirX + (y - pivotY) * dirY, 0.0, length);
        const double rod = std::hypot(x - (pivotX + along * dirX), y - (pivotY + along * dirY));
        const float rodCover = lineCover(rod, 2.0 * u);
        if (rodCover > 0.0f) mix(rgb, Rgb{30, 28, 26}, rodCover);
        const double bx = x - (pivotX + length * dirX), by = y - (pivotY + length * dirY);
        const float bob = shapeCover(std::hypot(bx, by) - 24.0 * u);
        if (bob > 0.0f) {
            // The bob's picture turns with the pendulum.
            const double c = std::cos(angle), s = std::sin(angle);
            float face[3];
            p_[1]->at(c * bx - s * by + 240.0 * u, s * bx + c * by + 150.0 * u, face);
            mix(rgb, face, bob);
        }
    }

private:
    Photos p_;
    double u_;
    int w_;
};

// --- flashcut: a pan lit by a flash on frames 30 and 31, then a hard cut at
// frame 60 to another photo moving another way.
class FlashCutScene final : public DevScene {
public:
    static constexpr double kCut = 60.0;
    FlashCutScene(Photos p, double u) : p_(std::move(p)), u_(u) {}
    void paint(double t, double x, double y, float rgb[3]) const override {
        const double u = u_;
        if (t < kCut - 0.5)
            p_[0]->at(x + u * (20.0 + 1.2 * t), y + u * (30.0 + 0.4 * t), rgb);
        else
            p_[1]->at(x + u * (150.0 - 0.9 * (t - kCut)), y + u * (40.0 + 0.6 * (t - kCut)), rgb);
    }
    void grade(double t, float& gain, float& offset) const override {
        const int64_t frame = static_cast<int64_t>(std::floor(t + 0.5));
        gain = frame == 30 ? 1.6f : frame == 31 ? 1.25f : 1.0f;
        offset = frame == 30 ? 30.0f : frame == 31 ? 12.0f : 0.0f;
    }

private:
    Photos p_;
    double u_;
};

// --- hand-held: a camera held in the hands over a dense, fine texture: a
// slow drift of the operator's aim, the hands' wander on top (a smooth
// random walk, a few pixels a frame), a 9 Hz tremor and a small roll, at the
// clip's frame rate. Fine texture moving unevenly is where a flow that only
// knows smooth pans locks onto the wrong match.
struct Hands {
    uint64_t key;
    double wanderPx;        // deviation of the hands' wander at 320 wide
    double rollRad;         // deviation of the roll
    double driftX, driftY;  // the operator's slow aim, px a second at 320 wide
};

class HandHeldScene final : public DevScene {
public:
    HandHeldScene(Photos p, double u, int w, int h, double fps, Hands hands)
        : p_(std::move(p)), u_(u), w_(w), h_(h), fps_(fps), hands_(hands) {}
    void paint(double t, double x, double y, float rgb[3]) const override {
        const Pose& pose = poseAt(t);
        const double qx = x - w_ / 2.0, qy = y - h_ / 2.0;
        p_[0]->at(pose.cx + pose.c * qx - pose.s * qy, pose.cy + pose.s * qx + pose.c * qy, rgb);
    }

private:
    struct Pose {
        double t = -1e300, cx = 0, cy = 0, c = 1, s = 0;
    };
    // The pose at time t. A row of pixels asks for the same few times over
    // and over (one per blur sample), so the last few are kept.
    const Pose& poseAt(double t) const {
        for (const Pose& p : recent_)
            if (p.t == t) return p;
        Pose& p = recent_[next_++ % std::size(recent_)];
        const double s = t / fps_;  // seconds
        const uint64_t k = hands_.key;
        // Two speeds of wander (the arm and the wrist) and the tremor.
        auto shake = [&](uint64_t axis) {
            return hands_.wanderPx * (wander(k ^ axis, 1.6 * s) + 0.35 * wander(k ^ (axis << 8), 5.0 * s)) +
                   0.3 * std::sin(2.0 * kPi * 9.0 * s + static_cast<double>(axis % 7));
        };
        const double roll = hands_.rollRad * wander(k ^ 0x7f00, 1.2 * s);
        p = {t, p_[0]->width() / 2.0 + u_ * (hands_.driftX * s + shake(0x51)),
             p_[0]->height() / 2.0 + u_ * (hands_.driftY * s + shake(0xa3)), std::cos(roll), std::sin(roll)};
        return p;
    }

    Photos p_;
    double u_;
    int w_, h_;
    double fps_;
    Hands hands_;
    mutable Pose recent_[12];
    mutable size_t next_ = 0;
};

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

// --- follow: an operator following a performer: a cut-out figure walks
// across the stage, limbs swinging and body bobbing, while the camera pans
// after it, a little late and overshooting, and zooms in on it.
class FollowScene final : public DevScene {
public:
    FollowScene(Photos p, double u, int w, int h, double fps) : p_(std::move(p)), u_(u), w_(w), h_(h), fps_(fps) {}
    void paint(double t, double x, double y, float rgb[3]) const override {
        const State& st = state_.at(t, [&](double at) { return stateAt(at); });
        // Picture to stage, in stage pixels at the picture's scale.
        const double sx = st.camX + (x - w_ / 2.0) / st.zoom, sy = st.camY + (y - h_ / 2.0) / st.zoom;
        p_[0]->at(sx + 40.0 * u_, sy + 10.0 * u_, rgb);
        for (size_t i = 0; i < kParts; ++i) {
            float layer[3];
            const float cover = st.parts[i].paint(*p_[1], st.placed[i], sx, sy, layer);
            if (cover > 0.0f) mix(rgb, layer, cover);
        }
    }

private:
    static constexpr size_t kParts = 6;
    struct State {
        double camX = 0, camY = 0, zoom = 1;
        Piece parts[kParts] = {};
        Piece::Placed placed[kParts] = {};
    };
    State stateAt(double t) const {
        const double u = u_, s = t / fps_;
        State st;
        // The performer on the stage (pixels at 320 wide): walking right at
        // 45 px/s, a step every half second.
        const double gait = 2.0 * kPi * s;
        const double fx = 95.0 + 45.0 * s, fy = 125.0 - 3.0 * std::abs(std::sin(gait));
        // The camera aims after it, late and overshooting, and zooms in.
        st.camX = u * (105.0 + 42.0 * s + 10.0 * std::sin(2.0 * kPi * s / 2.2));
        st.camY = u * (100.0 + 6.0 * std::sin(2.0 * kPi * s / 3.0));
        st.zoom = 1.0 + 0.45 * 0.5 * (1.0 - std::cos(kPi * std::min(s / kClipSeconds, 1.0)));
        // The figure: legs and the far arm first, then body and head, then
        // the near arm, each part in front of what came before. Its texture
        // is a photo's, as a costume's.
        const double step = 0.45 * std::sin(gait), arm = 0.55 * std::sin(gait);
        struct Part {
            Piece piece;
            double pivotX, pivotY, angle;
        };
        const double down = kPi / 2.0;
        const Part parts[kParts] = {
            {{0, 34, 4.5, 196, 228, down}, 0, 6, down + step},
            {{0, 34, 4.5, 214, 228, down}, 0, 6, down - step},
            {{0, 27, 3.5, 186, 192, down}, -9, -28, down - arm},
            {{0, 36, 10.0, 205, 170, down}, 0, -32, down},
            {{0, 0, 9.5, 205, 150, 0.0}, 0, -46, 0.0},
            {{0, 27, 3.5, 226, 192, down}, 9, -28, down + arm},
        };
        for (size_t i = 0; i < kParts; ++i) {
            Piece p = parts[i].piece;
            p.from *= u;
            p.to *= u;
            p.radius *= u;
            p.photoX *= u;
            p.photoY *= u;
            st.parts[i] = p;
            // Coverage in picture pixels: a stage pixel is `zoom` of them.
            st.placed[i] = {(fx + parts[i].pivotX) * u, (fy + parts[i].pivotY) * u, std::cos(parts[i].angle),
                            std::sin(parts[i].angle), 1.0 / st.zoom};
        }
        return st;
    }

    Photos p_;
    double u_;
    int w_, h_;
    double fps_;
    ByTime<State> state_;
};

// --- nonrigid: pieces cut out of one photograph, each moving on a path of
// its own (swinging about a pivot that wanders), over a background that
// drifts, and over each other: later pieces hide earlier ones, so what is
// uncovered and covered changes from frame to frame.
class NonRigidScene final : public DevScene {
public:
    NonRigidScene(Photos p, double u, double fps) : p_(std::move(p)), u_(u), fps_(fps) {}
    void paint(double t, double x, double y, float rgb[3]) const override {
        const double u = u_, s = t / fps_;
        p_[0]->at(x + u * (30.0 + 12.0 * s), y + u * (40.0 - 4.0 * s), rgb);
        const State& st = state_.at(t, [&](double at) { return stateAt(at); });
        for (size_t i = 0; i < kPieces; ++i) {
            float layer[3];
            const float cover = st.pieces[i].paint(*p_[1], st.placed[i], x, y, layer);
            if (cover > 0.0f) mix(rgb, layer, cover);
        }
    }

private:
    static constexpr size_t kPieces = 6;
    struct State {
        Piece pieces[kPieces] = {};
        Piece::Placed placed[kPieces] = {};
    };
    State stateAt(double t) const {
        const double u = u_, s = t / fps_;
        struct Path {
            Piece piece;
            double pivotX, pivotY, moveX, moveY, periodX, periodY, angle, swing, swingPeriod, phase;
        };
        // Each piece's texture is the photo's where it lies at rest; the
        // pieces together are one picture falling apart and coming back.
        static const Path paths[kPieces] = {
            {{-40, 40, 16, 150, 110, 0.0}, 150, 100, 28, 10, 2.6, 1.9, 0.0, 0.35, 2.1, 0.0},
            {{0, 70, 12, 110, 60, 0.6}, 110, 60, 18, 22, 3.1, 2.3, 0.6, 0.9, 1.5, 1.1},
            {{0, 65, 11, 200, 60, 2.4}, 200, 60, 24, 16, 2.2, 2.8, 2.4, 0.8, 1.7, 2.3},
            {{-25, 25, 20, 150, 150, 1.57}, 150, 150, 34, 14, 1.8, 2.5, 1.57, 0.6, 2.4, 3.4},
            {{0, 55, 9, 80, 130, -0.3}, 80, 130, 20, 26, 2.9, 2.1, -0.3, 1.1, 1.3, 4.6},
            {{0, 55, 9, 235, 125, 3.5}, 235, 125, 22, 20, 2.4, 3.3, 3.5, 1.0, 1.4, 5.7},
        };
        State st;
        for (size_t i = 0; i < kPieces; ++i) {
            const Path& path = paths[i];
            Piece p = path.piece;
            p.from *= u;
            p.to *= u;
            p.radius *= u;
            // The pieces come from the flower's petals, right of the middle.
            p.photoX = (p.photoX + 150.0) * u;
            p.photoY = (p.photoY + 45.0) * u;
            st.pieces[i] = p;
            const double px = u * (path.pivotX + path.moveX * std::sin(2.0 * kPi * s / path.periodX + path.phase));
            const double py =
                u * (path.pivotY + path.moveY * std::sin(2.0 * kPi * s / path.periodY + 1.7 * path.phase));
            const double a = path.angle + path.swing * std::sin(2.0 * kPi * s / path.swingPeriod + 2.3 * path.phase);
            st.placed[i] = {px, py, std::cos(a), std::sin(a), 1.0};
        }
        return st;
    }

    Photos p_;
    double u_;
    double fps_;
    ByTime<State> state_;
};

// Openness of a lid, 0 shut to 1 open, over a blink cycle of `period`
// seconds starting at `phase`: shut, opening over 0.2 s, open, closing over
// 0.15 s. Eased, as lids move.
double lidOpen(double s, double period, double phase) {
    const double c = std::fmod(s + phase + 100.0 * period, period) / period;
    auto ease = [](double a) { return 0.5 - 0.5 * std::cos(kPi * std::clamp(a, 0.0, 1.0)); };
    const double open = 0.25, opened = open + 0.2 / period, close = 0.85, closed = close + 0.15 / period;
    if (c < open) return 0.0;
    if (c < opened) return ease((c - open) / (opened - open));
    if (c < close) return 1.0;
    if (c < closed) return 1.0 - ease((c - close) / (closed - close));
    return 0.0;
}

// --- blink: regions that open in place, as eyes do: a dark slit that
// opens onto texture and closes again, on a background that drifts slowly.
// Nothing there moves the way the flow assumes: the picture changes where it
// stands.
class BlinkScene final : public DevScene {
public:
    BlinkScene(Photos p, double u, double fps) : p_(std::move(p)), u_(u), fps_(fps) {}
    void paint(double t, double x, double y, float rgb[3]) const override {
        const double u = u_, s = t / fps_;
        const double panX = u * (20.0 + 9.0 * s), panY = u * (30.0 + 2.0 * s);
        p_[0]->at(x + panX, y + panY, rgb);
        struct Eye {
            double x, y, halfWidth, halfHeight, period, phase;
        };
        static const Eye eyes[] = {{105, 80, 30, 15, 1.4, 0.0},
                                   {205, 80, 30, 15, 1.4, 0.05},
                                   {150, 145, 44, 11, 2.1, 0.9},
                                   {265, 150, 18, 9, 1.1, 0.5}};
        for (const Eye& e : eyes) {
            // Eyes sit on the background and drift with it.
            const double ex = x + panX - u * (20.0 + e.x), ey = y + panY - u * (30.0 + e.y);
            const double hw = u * e.halfWidth, hh = u * e.halfHeight;
            if (std::abs(ex) > hw + 4.0 * u || std::abs(ey) > hh + 4.0 * u) continue;
            const double across = std::max(0.0, 1.0 - (ex / hw) * (ex / hw));
            // The lid: an almond-shaped dark patch a little larger than the
            // opening at its widest.
            const float lid =
                shapeCover(std::max(std::abs(ey) - hh * std::sqrt(across) - 1.5 * u, std::abs(ex) - hw - 1.5 * u));
            if (lid <= 0.0f) continue;
            const float dark[3] = {22.0f + 0.18f * rgb[0], 20.0f + 0.18f * rgb[1], 20.0f + 0.18f * rgb[2]};
            mix(rgb, dark, lid);
            // The opening: a slit as tall as the lid is open, onto a
            // textured eye (another photo, fixed to the lid).
            const double open = lidOpen(s, e.period, e.phase);
            const double gap = std::abs(ey) - open * hh * std::sqrt(across);
            const float inside = open > 0.0 ? std::min(shapeCover(gap), shapeCover(std::abs(ex) - hw)) : 0.0f;
            if (inside <= 0.0f) continue;
            float iris[3];
            p_[1]->at(ex * 1.6 + u * (e.x + 140.0), ey * 1.6 + u * (e.y + 40.0), iris);
            mix(rgb, iris, inside);
        }
    }

private:
    Photos p_;
    double u_;
    double fps_;
};

// --- screen: a screen on a wall that changes what it shows in place: one
// picture, a backlight rising, a hard switch to another, a slow cross-fade
// to a third and a flicker, while the camera pans slowly past the wall.
class ScreenScene final : public DevScene {
public:
    ScreenScene(Photos p, double u, double fps) : p_(std::move(p)), u_(u), fps_(fps) {}
    void paint(double t, double x, double y, float rgb[3]) const override {
        const double u = u_, s = t / fps_;
        const double panX = u * (40.0 + 14.0 * s), panY = u * (50.0 + 3.0 * s);
        p_[0]->at(x + panX, y + panY, rgb);
        // The screen's rectangle on the wall, in wall pixels.
        const double sx = x + panX - u * 110.0, sy = y + panY - u * 85.0;
        const double sw = 150.0 * u, sh = 95.0 * u;
        const float bezel = std::min(shapeCover(std::max(-sx, sx - sw) - 3.0 * u),
                                     shapeCover(std::max(-sy, sy - sh) - 3.0 * u));
        if (bezel <= 0.0f) return;
        mix(rgb, Rgb{18, 18, 20}, bezel);
        const float glass = std::min(shapeCover(std::max(-sx, sx - sw)), shapeCover(std::max(-sy, sy - sh)));
        if (glass <= 0.0f) return;
        // What it shows: three pictures in turn, each its own photo.
        float a[3], b[3];
        double fade = 0.0, light = 1.0;
        int first = 0, second = 0;
        if (s < 0.9) {
            light = 0.75 + 0.35 * std::clamp((s - 0.4) / 0.3, 0.0, 1.0);
        } else if (s < 1.7) {
            first = second = 1;
        } else {
            first = 1;
            second = 2;
            fade = std::clamp((s - 1.7) / 0.5, 0.0, 1.0);
            // A flicker of the backlight at the end.
            if (s > 2.4) light = 1.0 - 0.25 * (std::sin(2.0 * kPi * 4.0 * s) > 0.3 ? 1.0 : 0.0);
        }
        p_[1 + first]->at(sx * 1.3 + 60.0 * u, sy * 1.3 + 40.0 * u, a);
        p_[1 + second]->at(sx * 1.3 + 90.0 * u, sy * 1.3 + 70.0 * u, b);
        float shown[3];
        for (int c = 0; c < 3; ++c)
            shown[c] = static_cast<float>(std::min(255.0, light * (a[c] + fade * (b[c] - a[c]))));
        mix(rgb, shown, glass);
    }

private:
    Photos p_;
    double u_;
    double fps_;
};

struct Kind {
    ClipInfo info;
    std::vector<std::string> photos;  // file names in the photo folder
    double photoWidth;                // each photo's shown width, in picture widths
    std::function<std::unique_ptr<DevScene>(Photos, double u, int w, int h)> make;
};

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> table{
        {{"pan", "photo pan at a constant subpixel speed (1.5, -0.5) px a frame at 320 wide", ClipSet::Tuning, 30.0},
         {"RainDrops.jpg"},
         1.5,
         [](Photos p, double u, int, int) { return std::make_unique<PanScene>(std::move(p), u); }},
        {{"parallax", "photo pan with a faster cut-out foreground layer and a disc crossing in front (occlusion)",
          ClipSet::Tuning, 30.0},
         {"LadyBird.jpg", "YellowFlower.jpg", "GreenMeadow.jpg"},
         1.5,
         [](Photos p, double u, int, int) { return std::make_unique<ParallaxScene>(std::move(p), u); }},
        {{"rollzoom", "camera rolling by up to 8 degrees and zooming in 1x to 1.6x over a photo", ClipSet::Tuning, 30.0},
         {"Blinds.jpg"},
         1.5,
         [](Photos p, double u, int w, int h) { return std::make_unique<RollZoomScene>(std::move(p), u, w, h); }},
        {{"thin", "poles and wires 1-3 px wide moving fast over a background drifting the other way", ClipSet::Tuning,
          30.0},
         {"Dune.jpg"},
         1.5,
         [](Photos p, double u, int w, int) { return std::make_unique<ThinScene>(std::move(p), u, w); }},
        {{"pattern", "stripes (4 px), a checkerboard (12 px) and a fence (20 px) moving near their aliasing speeds",
          ClipSet::Tuning, 30.0},
         {"Wood.jpg"},
         1.5,
         [](Photos p, double u, int, int h) { return std::make_unique<PatternScene>(std::move(p), u, h); }},
        {{"swing", "camera accelerating and turning back, a pendulum swinging in front", ClipSet::Tuning, 30.0},
         {"LadyBird.jpg", "YellowFlower.jpg"},
         2.0,
         [](Photos p, double u, int w, int) { return std::make_unique<SwingScene>(std::move(p), u, w); }},
        {{"flashcut", "photo pan with a flash on frames 30-31 and a hard cut to another photo at frame 60",
          ClipSet::Tuning, 30.0},
         {"YellowFlower.jpg", "Dune.jpg"},
         1.5,
         [](Photos p, double u, int, int) { return std::make_unique<FlashCutScene>(std::move(p), u); }},
        {{"shake", "hand-held camera at 25 fps over fine grass: wandering aim, tremor and a slight roll",
          ClipSet::Tuning, 25.0},
         {"GreenMeadow.jpg"},
         1.25,
         [](Photos p, double u, int w, int h) {
             return std::make_unique<HandHeldScene>(std::move(p), u, w, h, 25.0,
                                                    Hands{0x5ea4e, 9.0, 0.012, 14.0, -4.0});
         }},
        {{"screen", "a screen on a wall changing in place (backlight, a switch, a cross-fade, a flicker) past a slow pan",
          ClipSet::Tuning, 30.0},
         {"Blinds.jpg", "LadyBird.jpg", "YellowFlower.jpg", "RainDrops.jpg"},
         1.5,
         [](Photos p, double u, int, int) { return std::make_unique<ScreenScene>(std::move(p), u, 30.0); }},
        // The held-out set: photos no tuning clip films.
        {{"foliage", "hand-held camera at 15 fps over a dense painted texture: larger wander and roll",
          ClipSet::HeldOut, 15.0},
         {"../abstract/Elephants.jpg"},
         1.3,
         [](Photos p, double u, int w, int h) {
             return std::make_unique<HandHeldScene>(std::move(p), u, w, h, 15.0,
                                                    Hands{0xf011a6e, 11.0, 0.03, -10.0, 6.0});
         }},
        {{"follow", "camera panning and zooming in 1x to 1.45x after a cut-out figure walking across, at 25 fps",
          ClipSet::HeldOut, 25.0},
         {"Storm.jpg", "FreshFlower.jpg"},
         2.0,
         [](Photos p, double u, int w, int h) { return std::make_unique<FollowScene>(std::move(p), u, w, h, 25.0); }},
        {{"nonrigid", "pieces of one photo each swinging on its own path over a drifting background, hiding each other",
          ClipSet::HeldOut, 30.0},
         {"Aqua.jpg", "Garden.jpg"},
         1.5,
         [](Photos p, double u, int, int) { return std::make_unique<NonRigidScene>(std::move(p), u, 30.0); }},
        {{"blink", "dark slits opening onto texture and closing again in place (as eyes), on a slow drift",
          ClipSet::HeldOut, 30.0},
         {"TwoWings.jpg", "Garden.jpg"},
         1.5,
         [](Photos p, double u, int, int) { return std::make_unique<BlinkScene>(std::move(p), u, 30.0); }},
    };
    return table;
}

}  // namespace

const std::vector<ClipInfo>& devClips() {
    static const std::vector<ClipInfo> infos = [] {
        std::vector<ClipInfo> list;
        for (const Kind& kind : kinds()) list.push_back(kind.info);
        return list;
    }();
    return infos;
}

std::vector<std::string> devClipNames() {
    std::vector<std::string> names;
    for (const ClipInfo& c : devClips()) names.push_back(c.name);
    return names;
}

std::vector<std::string> devClipPhotos(const std::string& name) {
    for (const Kind& k : kinds())
        if (k.info.name == name) return k.photos;
    return {};
}

std::string devClipPhotoFolder() { return TARVIDO_CLIPS_PHOTOS; }

const char* clipSetName(ClipSet set) { return set == ClipSet::Tuning ? "tuning" : "held-out"; }

double h264Kbps(int width, int height) {
    return kH264KbpsAt1080p * (static_cast<double>(width) * height) / (1920.0 * 1080.0);
}

namespace {

// The auto exposure: it meters now and then (every 0.6 to 1.4 s) and then
// eases its gain, over about a quarter of a second, towards a new aim a few
// percent from the last; between those moments it holds still. The moments
// and the aims come from the seed.
std::vector<double> exposureGains(uint32_t seed, int64_t frames, double fps) {
    std::vector<double> gains(static_cast<size_t>(frames), 1.0);
    const uint64_t key = scramble(seed ^ 0xae5eedull);
    double gain = 1.0, aim = 1.0;
    double nextReaction = 0.3 + 0.4 * static_cast<double>(scramble(key) & 0xffff) / 65536.0;
    int reactions = 0;
    const double ease = 1.0 - std::exp(-1.0 / (0.25 * fps));
    for (int64_t i = 0; i < frames; ++i) {
        const double s = static_cast<double>(i) / fps;
        if (s >= nextReaction) {
            const uint64_t h = scramble(key + static_cast<uint64_t>(++reactions));
            // 1.5 to 4 % up or down, kept within 6 % of where it began.
            const double step = 0.015 + 0.025 * static_cast<double>(h & 0xffff) / 65536.0;
            aim = std::clamp(aim * ((h >> 16) & 1 ? 1.0 + step : 1.0 - step), 0.94, 1.06);
            nextReaction = s + 0.6 + 0.8 * static_cast<double>((h >> 32) & 0xffff) / 65536.0;
        }
        gain += ease * (aim - gain);
        gains[static_cast<size_t>(i)] = gain;
    }
    return gains;
}

// The 2 x 2 sample grid of a pixel, visited twice over the exposure in an
// order whose halves each cover all four, so the blur has no lean.
constexpr int kBlurSamples = 8;
constexpr int kBlurGrid[kBlurSamples] = {0, 3, 1, 2, 3, 0, 2, 1};

}  // namespace

DevClip::DevClip(std::unique_ptr<DevScene> scene, int width, int height, int64_t frames, double fps, uint32_t seed,
                 ClipEffects effects)
    : scene_(std::move(scene)), width_(width), height_(height), frames_(frames), fps_(fps), seed_(seed),
      effects_(effects), gains_(effects.exposureDrift ? exposureGains(seed, frames, fps)
                                                      : std::vector<double>(static_cast<size_t>(frames), 1.0)) {}

DevClip::~DevClip() = default;

double DevClip::exposureGain(int64_t index) const {
    return index >= 0 && index < frames_ ? gains_[static_cast<size_t>(index)] : 1.0;
}

// `camera`: the frame as filmed (the effects switched on), else the scene at
// one instant. `noiseFrame` < 0: no noise.
std::vector<uint8_t> DevClip::render(double frameTime, int64_t noiseFrame, bool camera) const {
    std::vector<uint8_t> out(static_cast<size_t>(width_) * height_ * 4);
    float gradeGain = 1.0f, offset = 0.0f;
    scene_->grade(frameTime, gradeGain, offset);
    const bool blur = camera && effects_.motionBlur;
    const bool rolling = camera && effects_.rollingShutter;
    const double gain =
        gradeGain * (camera ? exposureGain(static_cast<int64_t>(std::floor(frameTime + 0.5))) : 1.0);
    const uint64_t seedHash = scramble(seed_);
    for (int y = 0; y < height_; ++y) {
        uint8_t* row = out.data() + static_cast<size_t>(height_ - 1 - y) * width_ * 4;
        // The rows are read out top first over kReadoutFrames, the middle
        // row at the frame's own time.
        const double rowTime = frameTime + (rolling ? kReadoutFrames * ((y + 0.5) / height_ - 0.5) : 0.0);
        for (int x = 0; x < width_; ++x) {
            double sum[3] = {0, 0, 0};
            float rgb[3];
            if (blur) {
                // The exposure centred on the row's time, one time sample
                // for each sample of the grid (each grid point twice).
                for (int k = 0; k < kBlurSamples; ++k) {
                    const int g = kBlurGrid[k];
                    const double t = rowTime + kExposureFrames * ((k + 0.5) / kBlurSamples - 0.5);
                    scene_->paint(t, x + 0.25 + 0.5 * (g & 1), y + 0.25 + 0.5 * (g >> 1), rgb);
                    for (int c = 0; c < 3; ++c) sum[c] += rgb[c];
                }
                for (double& v : sum) v *= 4.0 / kBlurSamples;
            } else {
                for (int g = 0; g < 4; ++g) {
                    scene_->paint(rowTime, x + 0.25 + 0.5 * (g & 1), y + 0.25 + 0.5 * (g >> 1), rgb);
                    for (int c = 0; c < 3; ++c) sum[c] += rgb[c];
                }
            }
            const uint64_t pixel = (static_cast<uint64_t>(noiseFrame) * height_ + y) * width_ + x;
            for (int c = 0; c < 3; ++c) {
                double v = sum[c] * 0.25 * gain + offset;
                if (noiseFrame >= 0) {
                    // Shot noise grows with the light the pixel caught; the
                    // floor is the read-out's own.
                    const double sigma = std::sqrt(kNoiseFloor * kNoiseFloor + kNoiseSlope * std::clamp(v, 0.0, 255.0));
                    v += sigma * unitNoise(scramble(seedHash ^ (pixel * 3 + c)));
                }
                row[x * 4 + c] = static_cast<uint8_t>(std::clamp(std::lround(v), 0l, 255l));
            }
            row[x * 4 + 3] = 255;
        }
    }
    return out;
}

std::vector<uint8_t> DevClip::truth(double frameTime) const { return render(frameTime, -1, false); }

std::vector<uint8_t> DevClip::filmed(int64_t index) const {
    return render(static_cast<double>(index), effects_.noise ? index : -1, true);
}

bool DevClip::encode() {
    // A network camera's encoder: constant bitrate scaled to the picture,
    // a key frame every second, no B-frames, no extra key frames on scene
    // changes; one thread, so every run gives the same packets.
    EncoderSettings settings;
    settings.codec = "libx264";
    settings.pixelFormat = AV_PIX_FMT_YUV420P;
    settings.fps = fps_;
    settings.bitRate = static_cast<int64_t>(std::lround(h264Kbps(width_, height_) * 1000.0));
    settings.gopSize = static_cast<int>(std::lround(fps_));
    settings.options = {{"preset", "veryfast"}, {"x264-params", "scenecut=0:bframes=0:threads=1"}};
    VideoEncoder encoder;
    if (!encoder.open(settings, width_, height_, error_)) return false;
    auto packets = std::make_unique<MemoryPackets>();
    auto keep = [&](AVPacket* packet) {
        packets->add(packet);
        return true;
    };
    for (int64_t i = 0; i < frames_; ++i) {
        const std::vector<uint8_t> picture = filmed(i);
        if (!encoder.encode(&picture, keep, error_)) return false;
    }
    if (!encoder.encode(nullptr, keep, error_)) return false;
    encodedBytes_ = packets->bytes();
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    if (parameters == nullptr || avcodec_parameters_from_context(parameters, encoder.context()) < 0) {
        avcodec_parameters_free(&parameters);
        error_ = "out of memory keeping the H.264 stream";
        return false;
    }
    decoded_ = std::make_unique<VideoReader>();
    const bool opened = decoded_->open(std::move(packets), parameters, width_, height_, error_);
    avcodec_parameters_free(&parameters);
    if (!opened) {
        error_ = "the H.264 stream does not decode: " + error_;
        decoded_.reset();
    }
    return opened;
}

const std::vector<uint8_t>* DevClip::frame(int64_t index) {
    if (index < 0 || index >= frames_) return nullptr;
    if (effects_.h264) {
        if (!decoded_ && (!error_.empty() || !encode())) return nullptr;
        return decoded_->frame(index);
    }
    for (const auto& entry : cache_)
        if (entry.first == index) return &entry.second;
    cache_.emplace_back(index, filmed(index));
    while (cache_.size() > kFramesKept) cache_.pop_front();
    return &cache_.back().second;
}

std::unique_ptr<DevClip> makeDevClip(const std::string& name, int width, int height, uint32_t seed,
                                     const ClipEffects& effects, std::string& error) {
    const auto kind = std::find_if(kinds().begin(), kinds().end(), [&](const Kind& k) { return k.info.name == name; });
    if (kind == kinds().end()) {
        error = "unknown development clip '" + name + "'";
        return nullptr;
    }
    // The photos are decoded at up to four times the picture width; past
    // 1920 that alone would take gigabytes.
    if (width < 64 || height < 36 || width > 1920 || height > 1200) {
        error = "development clips are 64x36 to 1920x1200, not " + std::to_string(width) + "x" + std::to_string(height);
        return nullptr;
    }
    // The encoder's 4:2:0 pictures come in whole 2 x 2 blocks.
    if (effects.h264 && (width % 2 != 0 || height % 2 != 0)) {
        error = "the H.264 round trip needs an even picture size, not " + std::to_string(width) + "x" +
                std::to_string(height);
        return nullptr;
    }
    // Decoded once per clip and shared between the clip's layers.
    std::map<std::string, std::shared_ptr<const Shown>> loaded;
    Photos photos;
    const int decodeWidth = static_cast<int>(std::lround(kind->photoWidth * width * kTexelsPerPixel / 2.0)) * 2;
    for (const std::string& file : kind->photos) {
        auto& slot = loaded[file];
        if (!slot) {
            auto shown = std::make_shared<Shown>();
            const std::string path = devClipPhotoFolder() + "/" + file;
            if (!shown->photo.load(path, decodeWidth, error)) {
                error += " (the development clips film the photos of Debian's mate-backgrounds)";
                return nullptr;
            }
            slot = std::move(shown);
        }
        photos.push_back(slot);
    }
    const double u = width / 320.0;
    const int64_t frames = static_cast<int64_t>(std::lround(kClipSeconds * kind->info.fps));
    return std::make_unique<DevClip>(kind->make(std::move(photos), u, width, height), width, height, frames,
                                     kind->info.fps, seed, effects);
}

std::unique_ptr<DevClip> makeDevClip(const std::string& name, int width, int height, uint32_t seed,
                                     std::string& error) {
    ClipEffects effects = ClipEffects::none();
    effects.noise = seed != 0;
    return makeDevClip(name, width, height, seed, effects, error);
}

}  // namespace show

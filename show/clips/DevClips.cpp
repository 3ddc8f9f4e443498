#include "show/clips/DevClips.h"

#include "show/clips/Photo.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#ifndef TARVIDO_CLIPS_PHOTOS
#define TARVIDO_CLIPS_PHOTOS "/usr/share/backgrounds/mate/nature"
#endif

namespace show {

namespace {

constexpr int64_t kFrames = 90;  // 3 s at 30 fps
constexpr size_t kFramesKept = 4;
constexpr double kPi = 3.14159265358979323846;
// Sensor noise, in levels of 0..255, for a seed other than 0.
constexpr double kNoiseSigma = 1.5;

// Photos are decoded at twice the scale they are shown at, so the 2 x 2
// samples of an output pixel land on texel centres when nothing moves.
constexpr double kTexelsPerPixel = 2.0;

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

struct Kind {
    ClipInfo info;
    std::vector<std::string> photos;  // file names in the photo folder
    double photoWidth;                // each photo's shown width, in picture widths
    std::function<std::unique_ptr<DevScene>(Photos, double u, int w, int h)> make;
};

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> table{
        {{"pan", "photo pan at a constant subpixel speed (1.5, -0.5) px a frame at 320 wide"},
         {"RainDrops.jpg"},
         1.5,
         [](Photos p, double u, int, int) { return std::make_unique<PanScene>(std::move(p), u); }},
        {{"parallax", "photo pan with a faster cut-out foreground layer and a disc crossing in front (occlusion)"},
         {"LadyBird.jpg", "YellowFlower.jpg", "GreenMeadow.jpg"},
         1.5,
         [](Photos p, double u, int, int) { return std::make_unique<ParallaxScene>(std::move(p), u); }},
        {{"rollzoom", "camera rolling by up to 8 degrees and zooming in 1x to 1.6x over a photo"},
         {"Blinds.jpg"},
         1.5,
         [](Photos p, double u, int w, int h) { return std::make_unique<RollZoomScene>(std::move(p), u, w, h); }},
        {{"thin", "poles and wires 1-3 px wide moving fast over a background drifting the other way"},
         {"Dune.jpg"},
         1.5,
         [](Photos p, double u, int w, int) { return std::make_unique<ThinScene>(std::move(p), u, w); }},
        {{"pattern", "stripes (4 px), a checkerboard (12 px) and a fence (20 px) moving near their aliasing speeds"},
         {"Wood.jpg"},
         1.5,
         [](Photos p, double u, int, int h) { return std::make_unique<PatternScene>(std::move(p), u, h); }},
        {{"swing", "camera accelerating and turning back, a pendulum swinging in front"},
         {"LadyBird.jpg", "YellowFlower.jpg"},
         2.0,
         [](Photos p, double u, int w, int) { return std::make_unique<SwingScene>(std::move(p), u, w); }},
        {{"flashcut", "photo pan with a flash on frames 30-31 and a hard cut to another photo at frame 60"},
         {"YellowFlower.jpg", "Dune.jpg"},
         1.5,
         [](Photos p, double u, int, int) { return std::make_unique<FlashCutScene>(std::move(p), u); }},
    };
    return table;
}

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

std::string devClipPhotoFolder() { return TARVIDO_CLIPS_PHOTOS; }

DevClip::DevClip(std::unique_ptr<DevScene> scene, int width, int height, int64_t frames, uint32_t seed)
    : scene_(std::move(scene)), width_(width), height_(height), frames_(frames), seed_(seed) {}

std::vector<uint8_t> DevClip::render(double frameTime, int64_t noiseFrame) const {
    std::vector<uint8_t> out(static_cast<size_t>(width_) * height_ * 4);
    float gain = 1.0f, offset = 0.0f;
    scene_->grade(frameTime, gain, offset);
    const uint64_t seedHash = scramble(seed_);
    for (int y = 0; y < height_; ++y) {
        uint8_t* row = out.data() + static_cast<size_t>(height_ - 1 - y) * width_ * 4;
        for (int x = 0; x < width_; ++x) {
            float sum[3] = {0, 0, 0};
            for (int sy = 0; sy < 2; ++sy)
                for (int sx = 0; sx < 2; ++sx) {
                    float rgb[3];
                    scene_->paint(frameTime, x + 0.25 + 0.5 * sx, y + 0.25 + 0.5 * sy, rgb);
                    for (int c = 0; c < 3; ++c) sum[c] += rgb[c];
                }
            const uint64_t pixel = (static_cast<uint64_t>(noiseFrame) * height_ + y) * width_ + x;
            for (int c = 0; c < 3; ++c) {
                double v = sum[c] * 0.25 * gain + offset;
                if (noiseFrame >= 0) v += kNoiseSigma * unitNoise(scramble(seedHash ^ (pixel * 3 + c)));
                row[x * 4 + c] = static_cast<uint8_t>(std::clamp(std::lround(v), 0l, 255l));
            }
            row[x * 4 + 3] = 255;
        }
    }
    return out;
}

std::vector<uint8_t> DevClip::truth(double frameTime) const { return render(frameTime, -1); }

const std::vector<uint8_t>* DevClip::frame(int64_t index) {
    if (index < 0 || index >= frames_) return nullptr;
    for (const auto& entry : cache_)
        if (entry.first == index) return &entry.second;
    cache_.emplace_back(index, render(static_cast<double>(index), seed_ != 0 ? index : -1));
    while (cache_.size() > kFramesKept) cache_.pop_front();
    return &cache_.back().second;
}

std::unique_ptr<DevClip> makeDevClip(const std::string& name, int width, int height, uint32_t seed,
                                     std::string& error) {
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
    return std::make_unique<DevClip>(kind->make(std::move(photos), u, width, height), width, height, kFrames, seed);
}

}  // namespace show

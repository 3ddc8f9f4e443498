#include "show/Scene.h"

#include <algorithm>
#include <cmath>

namespace show {

namespace {

// A colourful smooth texture defined on the whole plane: several sine waves of
// unrelated wavelengths (scaled to the picture height, so a small test picture
// looks like a large one), gradients everywhere and no short repeats.
void texel(double x, double y, double h, uint32_t seed, uint8_t* out) {
    const double s = 360.0 / h;
    const double p = 0.37 * (seed % 11);
    const double X = x * s, Y = y * s;
    const double l = 0.5 + 0.18 * std::sin(2 * M_PI * (X / 97.0 + Y / 151.0) + p) +
                     0.14 * std::sin(2 * M_PI * (X / 41.0 - Y / 67.0) + 2 * p) +
                     0.10 * std::cos(2 * M_PI * (X / 23.0 + Y / 37.0) - p);
    const double r = l * (0.75 + 0.25 * std::sin(2 * M_PI * X / 233.0 + p));
    const double g = l * (0.75 + 0.25 * std::sin(2 * M_PI * Y / 181.0 + X / 300.0));
    const double b = l * (0.75 + 0.25 * std::cos(2 * M_PI * (X + Y) / 277.0 - p));
    out[0] = static_cast<uint8_t>(std::lround(std::clamp(r, 0.0, 1.0) * 255.0));
    out[1] = static_cast<uint8_t>(std::lround(std::clamp(g, 0.0, 1.0) * 255.0));
    out[2] = static_cast<uint8_t>(std::lround(std::clamp(b, 0.0, 1.0) * 255.0));
    out[3] = 255;
}

}  // namespace

Scene::Scene(SceneKind kind, double speedPxPerS, uint32_t seed) : kind_(kind), speed_(speedPxPerS), seed_(seed) {}

double Scene::panOffset(double tMs) const { return kind_ == SceneKind::Pan ? speed_ * tMs / 1000.0 : 0.0; }

std::vector<uint8_t> Scene::background(int w, int h) const {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* t = &p[(static_cast<size_t>(y) * w + x) * 4];
            texel(x + 0.5, y + 0.5, h, seed_ + 5, t);
            for (int c = 0; c < 3; ++c) t[c] = static_cast<uint8_t>(t[c] * 3 / 4);
        }
    return p;
}

std::vector<uint8_t> Scene::draw(double tMs, int w, int h) const {
    if (kind_ == SceneKind::Pan) {
        std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
        const double shift = panOffset(tMs);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) texel(x + 0.5 - shift, y + 0.5, h, seed_, &p[(static_cast<size_t>(y) * w + x) * 4]);
        return p;
    }
    // A textured disc swinging left and right over the still background; its
    // top speed (at the centre) is the scene speed.
    std::vector<uint8_t> p = background(w, h);
    const double amplitude = 0.3 * w;
    const double periodMs = speed_ > 0.0 ? 2.0 * M_PI * amplitude / speed_ * 1000.0 : 1.0e30;
    const double cx = 0.5 * w + amplitude * std::sin(2.0 * M_PI * tMs / periodMs), cy = 0.5 * h;
    const double radius = 0.22 * h;
    uint8_t obj[4];
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double cover = std::clamp(radius - std::sqrt(dx * dx + dy * dy) + 0.5, 0.0, 1.0);
            if (cover <= 0.0) continue;
            texel(dx * 1.7 + 1000.0, dy * 1.7 + 1000.0, h, seed_ + 17, obj);
            uint8_t* t = &p[(static_cast<size_t>(y) * w + x) * 4];
            for (int c = 0; c < 3; ++c)
                t[c] = static_cast<uint8_t>(std::lround(t[c] * (1 - cover) + std::min(255.0, obj[c] * 1.2) * cover));
        }
    return p;
}

}  // namespace show

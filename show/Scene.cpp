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

// The same texture for a whole picture at once, shifted right by `shift`
// texels: every wave is split into its column and row parts with
// sin(a + b) = sin a cos b + cos a sin b, so a picture costs a few
// multiplications per texel instead of a dozen sines.
void texture(int w, int h, double shift, uint32_t seed, std::vector<uint8_t>& out) {
    const double s = 360.0 / h;
    const double p = 0.37 * (seed % 11);
    const double k = 2 * M_PI;
    struct Col {
        double s1, c1, s2, c2, s3, c3, r, sg, cg, sb, cb;
    };
    struct Row {
        double s1, c1, s2, c2, s3, c3, sg, cg, sb, cb;
    };
    std::vector<Col> cols(static_cast<size_t>(w));
    std::vector<Row> rows(static_cast<size_t>(h));
    for (int x = 0; x < w; ++x) {
        const double X = (x + 0.5 - shift) * s;
        Col& c = cols[static_cast<size_t>(x)];
        c.s1 = std::sin(k * X / 97.0 + p), c.c1 = std::cos(k * X / 97.0 + p);
        c.s2 = std::sin(k * X / 41.0 + 2 * p), c.c2 = std::cos(k * X / 41.0 + 2 * p);
        c.s3 = std::sin(k * X / 23.0 - p), c.c3 = std::cos(k * X / 23.0 - p);
        c.r = 0.75 + 0.25 * std::sin(k * X / 233.0 + p);
        c.sg = std::sin(X / 300.0), c.cg = std::cos(X / 300.0);
        c.sb = std::sin(k * X / 277.0 - p), c.cb = std::cos(k * X / 277.0 - p);
    }
    for (int y = 0; y < h; ++y) {
        const double Y = (y + 0.5) * s;
        Row& r = rows[static_cast<size_t>(y)];
        r.s1 = std::sin(k * Y / 151.0), r.c1 = std::cos(k * Y / 151.0);
        r.s2 = std::sin(-k * Y / 67.0), r.c2 = std::cos(-k * Y / 67.0);
        r.s3 = std::sin(k * Y / 37.0), r.c3 = std::cos(k * Y / 37.0);
        r.sg = std::sin(k * Y / 181.0), r.cg = std::cos(k * Y / 181.0);
        r.sb = std::sin(k * Y / 277.0), r.cb = std::cos(k * Y / 277.0);
    }
    out.resize(static_cast<size_t>(w) * h * 4);
    auto byte = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    for (int y = 0; y < h; ++y) {
        const Row& r = rows[static_cast<size_t>(y)];
        for (int x = 0; x < w; ++x) {
            const Col& c = cols[static_cast<size_t>(x)];
            const double l = 0.5 + 0.18 * (c.s1 * r.c1 + c.c1 * r.s1) + 0.14 * (c.s2 * r.c2 + c.c2 * r.s2) +
                             0.10 * (c.c3 * r.c3 - c.s3 * r.s3);
            const double g = 0.75 + 0.25 * (r.sg * c.cg + r.cg * c.sg);
            const double b = 0.75 + 0.25 * (c.cb * r.cb - c.sb * r.sb);
            uint8_t* t = &out[(static_cast<size_t>(y) * w + x) * 4];
            t[0] = byte(l * c.r);
            t[1] = byte(l * g);
            t[2] = byte(l * b);
            t[3] = 255;
        }
    }
}

}  // namespace

Scene::Scene(SceneKind kind, double speedPxPerS, uint32_t seed) : kind_(kind), speed_(speedPxPerS), seed_(seed) {}

double Scene::panOffset(double tMs) const { return kind_ == SceneKind::Pan ? speed_ * tMs / 1000.0 : 0.0; }

std::vector<uint8_t> Scene::background(int w, int h) const {
    std::vector<uint8_t> p;
    texture(w, h, 0.0, seed_ + 5, p);
    for (size_t i = 0; i < p.size(); ++i)
        if (i % 4 != 3) p[i] = static_cast<uint8_t>(p[i] * 3 / 4);
    return p;
}

std::vector<uint8_t> Scene::draw(double tMs, int w, int h) const {
    if (kind_ == SceneKind::Pan) {
        std::vector<uint8_t> p;
        texture(w, h, panOffset(tMs), seed_, p);
        return p;
    }
    // A textured disc swinging left and right over the still background; its
    // top speed (at the centre) is the scene speed.
    std::vector<uint8_t> p = background(w, h);  // cheap enough to redraw: one pass of multiplications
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

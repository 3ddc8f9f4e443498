#include "show/Plot.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>

#ifndef TARVIDO_SHOW_FONT
#define TARVIDO_SHOW_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
#endif

namespace show {

namespace {
// One FreeType face for the process, loaded on first use.
FT_Face face() {
    static FT_Library library = nullptr;
    static FT_Face loaded = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (FT_Init_FreeType(&library) == 0 && FT_New_Face(library, TARVIDO_SHOW_FONT, 0, &loaded) != 0)
            loaded = nullptr;
    }
    return loaded;
}
}  // namespace

Canvas::Canvas(int w, int h, Rgb fill) : w_(w), h_(h), px_(static_cast<size_t>(w) * h * 3) {
    for (size_t i = 0; i < px_.size(); i += 3) {
        px_[i] = fill.r;
        px_[i + 1] = fill.g;
        px_[i + 2] = fill.b;
    }
}

void Canvas::blend(int x, int y, Rgb c, double a) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_ || a <= 0.0) return;
    a = std::min(a, 1.0);
    uint8_t* p = &px_[(static_cast<size_t>(y) * w_ + x) * 3];
    p[0] = static_cast<uint8_t>(std::lround(p[0] * (1 - a) + c.r * a));
    p[1] = static_cast<uint8_t>(std::lround(p[1] * (1 - a) + c.g * a));
    p[2] = static_cast<uint8_t>(std::lround(p[2] * (1 - a) + c.b * a));
}

void Canvas::box(int x0, int y0, int x1, int y1, Rgb c) {
    for (int y = std::max(0, y0); y < std::min(h_, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(w_, x1); ++x) blend(x, y, c, 1.0);
}

void Canvas::line(double x0, double y0, double x1, double y1, Rgb c, double thickness) {
    // Distance-based anti-aliasing over the segment's bounding box.
    const double r = thickness * 0.5;
    const int bx0 = static_cast<int>(std::floor(std::min(x0, x1) - r - 1)),
              bx1 = static_cast<int>(std::ceil(std::max(x0, x1) + r + 1));
    const int by0 = static_cast<int>(std::floor(std::min(y0, y1) - r - 1)),
              by1 = static_cast<int>(std::ceil(std::max(y0, y1) + r + 1));
    const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    for (int y = std::max(0, by0); y <= std::min(h_ - 1, by1); ++y)
        for (int x = std::max(0, bx0); x <= std::min(w_ - 1, bx1); ++x) {
            const double px = x + 0.5, py = y + 0.5;
            double t = len2 > 0 ? ((px - x0) * dx + (py - y0) * dy) / len2 : 0.0;
            t = std::clamp(t, 0.0, 1.0);
            const double ex = x0 + t * dx - px, ey = y0 + t * dy - py;
            blend(x, y, c, r + 0.5 - std::sqrt(ex * ex + ey * ey));
        }
}

void Canvas::dot(double x, double y, double radius, Rgb c) {
    for (int py = static_cast<int>(y - radius - 1); py <= static_cast<int>(y + radius + 1); ++py)
        for (int px = static_cast<int>(x - radius - 1); px <= static_cast<int>(x + radius + 1); ++px) {
            const double d = std::hypot(px + 0.5 - x, py + 0.5 - y);
            blend(px, py, c, radius + 0.5 - d);
        }
}

int Canvas::text(int x, int y, const std::string& s, int pixelHeight, Rgb c) {
    FT_Face f = face();
    if (f == nullptr) return 0;
    FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(pixelHeight));
    int pen = x;
    for (unsigned char ch : s) {
        if (FT_Load_Char(f, ch, FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot g = f->glyph;
        for (unsigned row = 0; row < g->bitmap.rows; ++row)
            for (unsigned col = 0; col < g->bitmap.width; ++col) {
                const uint8_t a = g->bitmap.buffer[row * static_cast<unsigned>(g->bitmap.pitch) + col];
                blend(pen + g->bitmap_left + static_cast<int>(col), y - g->bitmap_top + static_cast<int>(row), c,
                      a / 255.0);
            }
        pen += static_cast<int>(g->advance.x >> 6);
    }
    return pen - x;
}

int Canvas::textWidth(const std::string& s, int pixelHeight) {
    FT_Face f = face();
    if (f == nullptr) return 0;
    FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(pixelHeight));
    int width = 0;
    for (unsigned char ch : s)
        if (FT_Load_Char(f, ch, FT_LOAD_DEFAULT) == 0) width += static_cast<int>(f->glyph->advance.x >> 6);
    return width;
}

void Canvas::paste(int x, int y, int w, int h, const std::vector<uint8_t>& rgbaBottomUp) {
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            const uint8_t* s = &rgbaBottomUp[(static_cast<size_t>(h - 1 - row) * w + col) * 4];
            blend(x + col, y + row, {s[0], s[1], s[2]}, 1.0);
        }
}

std::vector<uint8_t> Canvas::bottomUp() const {
    std::vector<uint8_t> out(static_cast<size_t>(w_) * h_ * 4);
    for (int y = 0; y < h_; ++y)
        for (int x = 0; x < w_; ++x) {
            const uint8_t* s = &px_[(static_cast<size_t>(h_ - 1 - y) * w_ + x) * 3];
            uint8_t* d = &out[(static_cast<size_t>(y) * w_ + x) * 4];
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 255;
        }
    return out;
}

Canvas drawLagPlot(const LagPlotData& data) {
    const int W = 900, H = 480, left = 80, right = 30, top = 56, bottom = 64;
    const Rgb background{250, 250, 248}, ink{40, 40, 40}, grid{222, 222, 218}, truthColour{30, 110, 220},
        reportedColour{230, 90, 20}, band{214, 230, 250};
    Canvas c(W, H, background);
    const double seconds = std::max(data.seconds, 1.0);
    double maxMs = data.trueMedianMs + 3 * data.hostIntervalMs;
    for (const auto& p : data.trueEdges) maxMs = std::max(maxMs, p.second);
    for (const auto& p : data.reported)
        if (std::isfinite(p.second)) maxMs = std::max(maxMs, p.second);
    const double step = maxMs > 400 ? 100 : maxMs > 160 ? 50 : maxMs > 60 ? 20 : 10;
    maxMs = std::ceil(maxMs * 1.1 / step) * step;
    const int pw = W - left - right, ph = H - top - bottom;
    auto X = [&](double s) { return left + s / seconds * pw; };
    auto Y = [&](double ms) { return top + ph - ms / maxMs * ph; };

    const bool truthKnown = !data.trueEdges.empty();
    // The tolerance band: the true median plus or minus one host frame.
    if (truthKnown)
        c.box(left, static_cast<int>(Y(data.trueMedianMs + data.hostIntervalMs)), left + pw,
          static_cast<int>(Y(std::max(0.0, data.trueMedianMs - data.hostIntervalMs))), band);
    for (double ms = 0; ms <= maxMs + 1e-9; ms += step) {
        c.line(left, Y(ms), left + pw, Y(ms), grid);
        char label[32];
        std::snprintf(label, sizeof label, "%.0f", ms);
        c.text(left - 10 - c.textWidth(label, 13), static_cast<int>(Y(ms)) + 5, label, 13, ink);
    }
    const double tick = seconds > 40 ? 10 : seconds > 12 ? 2 : 1;
    for (double s = 0; s <= seconds + 1e-9; s += tick) {
        c.line(X(s), top + ph, X(s), top + ph + 5, ink);
        char label[32];
        std::snprintf(label, sizeof label, "%.0f", s);
        c.text(static_cast<int>(X(s)) - c.textWidth(label, 13) / 2, top + ph + 22, label, 13, ink);
    }
    c.line(left, top, left, top + ph, ink);
    c.line(left, top + ph, left + pw, top + ph, ink);
    c.text(left + pw / 2 - 40, H - 14, "show time (s)", 14, ink);
    c.text(12, top - 14, "lag (ms)", 14, ink);
    c.text(left, 26, data.title, 17, ink);

    if (!truthKnown)
        c.text(left + 20, top + ph / 2, "no flash switch was seen in the plugin's output", 16, {200, 40, 40});
    // True median: dashed.
    for (double s = 0; truthKnown && s < seconds; s += seconds / 90)
        c.line(X(s), Y(data.trueMedianMs), X(std::min(seconds, s + seconds / 180)), Y(data.trueMedianMs), truthColour,
               1.5);
    for (const auto& p : data.trueEdges) c.dot(X(p.first), Y(p.second), 3.5, truthColour);
    // The reported lag as a step line, broken where no result was shown.
    for (size_t i = 1; i < data.reported.size(); ++i) {
        const auto& a = data.reported[i - 1];
        const auto& b = data.reported[i];
        if (!std::isfinite(a.second)) continue;
        c.line(X(a.first), Y(a.second), X(b.first), Y(a.second), reportedColour, 2.5);
        if (std::isfinite(b.second) && b.second != a.second)
            c.line(X(b.first), Y(a.second), X(b.first), Y(b.second), reportedColour, 2.5);
    }
    // Legend.
    const int lx = left + pw - 330, ly = top + 8;
    c.box(lx - 8, ly - 4, left + pw - 4, ly + 62, {255, 255, 255});
    c.line(lx, ly + 10, lx + 24, ly + 10, reportedColour, 2.5);
    c.text(lx + 32, ly + 15, "plugin: lag on the Lag Test label", 13, ink);
    c.dot(lx + 12, ly + 30, 3.5, truthColour);
    c.text(lx + 32, ly + 35, "true lag of each flash switch", 13, ink);
    c.box(lx, ly + 44, lx + 24, ly + 56, band);
    c.text(lx + 32, ly + 55, "true median +- one host frame", 13, ink);
    return c;
}

}  // namespace show

#pragma once
// Reads the info panel's text back from a host framebuffer, glyph by glyph.
// With characters of exactly the atlas cell size (20 x 40) every glyph
// reproduces its bitmap, and the red channel of every palette colour is 1, so
// over a uniform picture the red channel gives the glyph's coverage. Shared by
// the panel's host tests and the soak, which reads the video-memory figure.
//
// Panels of other sizes (the show's pictures: characters 14 pixels high on a
// 640 x 360 or 320 x 180 output) are read by readScaledPanel, which samples
// the atlas as the panel's shader does and matches each cell against every
// glyph so drawn; the virtual show's guide check reads its pictures with it.

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hud/Hud.h"
#include "hud/HudText.h"

namespace panelreader {

using tarvido::hudFontBitmap;
using tarvido::kHudFontAtlasW;

// A viewport of 1000 x 1334 gives characters of 40 pixels (3 % of the height
// is 40.02), whose cells are exactly the atlas cells, for lines of up to 44
// characters: the outer margin is 15, the inner one 14, so text cell (0, 0)
// starts at x 29 below y 1305.
constexpr int kReadW = 1000, kReadH = 1334;
constexpr int kOriginX = 29, kOriginTop = 1305;
constexpr int kCellW = 20, kCellH = 40;
constexpr int kRows = 8, kCols = 48;

struct PanelText {
    std::vector<std::string> lines;  // trailing blanks removed; empty rows at the end dropped
    std::vector<int> colors;         // palette entry per line, -1 for a blank line
};

// Palette green of Accent, Normal, Warning and Error (their red is 1).
constexpr float kPaletteGreen[4] = {0.52f, 1.00f, 0.86f, 0.38f};

// The character a cell shows: the glyph whose bitmap is nearest to the red
// channel, or '\1' when nothing is near (a cell that is not text at all).
inline char recognise(const std::vector<uint8_t>& rgba, int fbW, int left, int top) {
    // Coverage from red over a uniform background (the darkest pixel of the
    // cell: every glyph leaves some of its cell empty).
    int background = 255;
    for (int j = 0; j < kCellH; ++j)
        for (int i = 0; i < kCellW; ++i)
            background = std::min<int>(background, rgba[(static_cast<size_t>(top - 1 - j) * fbW + left + i) * 4]);
    auto red = [&](int x, int y) {
        const int r = rgba[(static_cast<size_t>(y) * fbW + x) * 4];
        return background >= 255 ? 0 : (r - background) * 255 / (255 - background);
    };
    int bestCode = 0;
    long best = LONG_MAX;
    for (int code = 32; code <= 127; ++code) {
        long sad = 0;
        for (int j = 0; j < kCellH && sad < best; ++j)
            for (int i = 0; i < kCellW; ++i)
                sad += std::abs(red(left + i, top - 1 - j) -
                                hudFontBitmap[j * kHudFontAtlasW + (code - 32) * kCellW + i]);
        if (sad < best) {
            best = sad;
            bestCode = code;
        }
    }
    // Sampling at texel centres reproduces the bitmap to rounding (a few steps
    // more where the background had to be taken out).
    return best <= 3 * kCellW * kCellH ? static_cast<char>(bestCode) : '\1';
}

inline PanelText readPanel(const std::vector<uint8_t>& rgba, int fbW, int originX, int originTop) {
    PanelText out;
    for (int r = 0; r < kRows; ++r) {
        std::string line;
        int brightest = 0, colorEntry = -1;
        for (int c = 0; c < kCols; ++c) {
            const int left = originX + c * kCellW, top = originTop - r * kCellH;
            line += recognise(rgba, fbW, left, top);
            for (int j = 0; j < kCellH; ++j)
                for (int i = 0; i < kCellW; ++i) {
                    const uint8_t* px = &rgba[(static_cast<size_t>(top - 1 - j) * fbW + left + i) * 4];
                    if (px[0] > brightest) {
                        brightest = px[0];
                        const float green = static_cast<float>(px[1]) / static_cast<float>(px[0]);
                        auto nearer = [&](float a, float b) { return std::fabs(a - green) < std::fabs(b - green); };
                        colorEntry = static_cast<int>(
                            std::min_element(std::begin(kPaletteGreen), std::end(kPaletteGreen), nearer) -
                            std::begin(kPaletteGreen));
                    }
                }
        }
        // Past the right edge of the panel the picture shows undarkened: the
        // cell across that edge is not uniform and reads as no glyph.
        line.erase(line.find_last_not_of(" \1") + 1);
        out.lines.push_back(line);
        out.colors.push_back(brightest >= 200 ? colorEntry : -1);
    }
    while (!out.lines.empty() && out.lines.back().empty()) {
        out.lines.pop_back();
        out.colors.pop_back();
    }
    return out;
}

// The atlas as the panel's shader samples it when minified: level 0 and the
// chain of 2 x 2 means below it (as the driver builds it), up to level 2.
struct AtlasLevels {
    std::vector<std::vector<float>> level;  // coverage 0..255, rows top-down
    int width(int l) const { return kHudFontAtlasW >> l; }
    int height(int l) const { return tarvido::kHudFontAtlasH >> l; }

    AtlasLevels() {
        level.emplace_back(hudFontBitmap, hudFontBitmap + kHudFontAtlasW * tarvido::kHudFontAtlasH);
        for (int l = 1; l <= 2; ++l) {
            const std::vector<float>& up = level.back();
            const int w = width(l), h = height(l), upW = width(l - 1);
            std::vector<float> down(static_cast<size_t>(w) * h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const size_t i = static_cast<size_t>(2 * y) * upW + 2 * x;
                    down[static_cast<size_t>(y) * w + x] =
                        std::round((up[i] + up[i + 1] + up[i + upW] + up[i + upW + 1]) / 4.0f);
                }
            level.push_back(std::move(down));
        }
    }

    // Bilinear at texel coordinates (u, v) of level 0, clamped to the edge.
    float bilinear(int l, float u, float v) const {
        const float scale = static_cast<float>(1 << l);
        const float x = u / scale - 0.5f, y = v / scale - 0.5f;
        const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
        auto at = [&](int xi, int yi) {
            xi = std::clamp(xi, 0, width(l) - 1);
            yi = std::clamp(yi, 0, height(l) - 1);
            return level[l][static_cast<size_t>(yi) * width(l) + xi];
        };
        return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
               (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
    }

    // The coverage the shader gives glyph `code` at (fx, fy) of its cell
    // (0..1 across and down) for cells of cellW x cellH pixels.
    float sample(int code, float fx, float fy, float cellW, float cellH) const {
        const float cw = static_cast<float>(kCellW), ch = static_cast<float>(kCellH);
        const float lod = std::min(std::log2(std::max(cw / cellW, ch / cellH)), 2.0f);
        const float side = 0.5f * std::exp2(std::ceil(std::max(lod, 0.0f)));
        const float u = static_cast<float>(code - 32) * cw + std::clamp(fx * cw, side, cw - side);
        const float v = std::clamp(fy * ch, 0.5f, ch - 0.5f);
        if (lod <= 0.0f) return bilinear(0, u, v);
        const int l0 = static_cast<int>(std::floor(lod));
        const float f = lod - static_cast<float>(l0);
        return l0 >= 2 ? bilinear(2, u, v) : bilinear(l0, u, v) * (1 - f) + bilinear(l0 + 1, u, v) * f;
    }
};

// Reads the panel of one layout: cells of cellW x cellH pixels from text
// cell (0, 0) at (ox, oy), the shade's left edge at shadeX. Each cell is
// matched against every glyph as the shader draws it at that size; the
// coverage is taken from red over the darkest pixel of the cell, as in
// recognise. Cells end at the shade's right edge (found in the margin above
// the text, below shadeTop). A cell that matches nothing reads '\1'; a row the shade does not
// reach ends the reading. `unknown` counts the cells within the lines that
// matched nothing.
inline PanelText readPanelAt(const std::vector<uint8_t>& rgba, int w, int h, float cellW, float cellH, float ox,
                             float oy, int shadeX, float shadeTop, int& unknown) {
    static const AtlasLevels atlas;
    PanelText out;
    unknown = 0;
    auto pixel = [&](int x, int y) { return &rgba[(static_cast<size_t>(y) * w + x) * 4]; };
    // The glyphs as drawn at one phase of the pixel grid against the cell.
    struct Templates {
        int nx = 0, ny = 0;
        std::vector<float> coverage;  // 96 glyphs of nx * ny, rows top-down
    };
    std::vector<std::pair<std::pair<long, long>, Templates>> cache;
    auto templates = [&](float dx, float dy, int nx, int ny) -> const Templates& {
        const std::pair<long, long> key{std::lround(dx * 1000.0f) * 100 + nx, std::lround(dy * 1000.0f) * 100 + ny};
        for (const auto& [k, t] : cache)
            if (k == key) return t;
        Templates t;
        t.nx = nx;
        t.ny = ny;
        for (int code = 32; code <= 127; ++code)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i)
                    t.coverage.push_back(atlas.sample(code, (static_cast<float>(i) + dx) / cellW,
                                                      (static_cast<float>(j) + dy) / cellH, cellW, cellH));
        cache.emplace_back(key, std::move(t));
        return cache.back().second;
    };
    // The shade's right edge: the first column whose pixels in the margin
    // above the text are not all shaded. Over a dark picture it lies further
    // right, where the cells then read as blanks.
    int edge = w;
    const int bandLow = std::max(0, static_cast<int>(std::ceil(oy - 0.5f)));
    const int bandHigh = std::min(h, static_cast<int>(shadeTop));
    for (int x = std::max(shadeX, 0); x < w && edge == w; ++x)
        for (int y = bandLow; y < bandHigh && edge == w; ++y)
            for (int c = 0; c < 3; ++c)
                if (pixel(x, y)[c] > 52) edge = x;
    for (int r = 0; r < kRows; ++r) {
        // Rows of pixels (bottom-up y) whose centres lie in the text row.
        const float top = oy - static_cast<float>(r) * cellH;
        const int yTop = static_cast<int>(std::ceil(top - 0.5f)) - 1;
        const int yBottom = static_cast<int>(std::ceil(top - cellH - 0.5f));
        if (yBottom < 0 || yTop >= h || shadeX < 0 || shadeX >= w) break;
        bool shaded = true;
        for (int y = yBottom; y <= yTop && shaded; ++y)
            for (int c = 0; c < 3; ++c) shaded = shaded && pixel(shadeX, y)[c] <= 52;
        if (!shaded) break;
        const float dy = top - (static_cast<float>(yTop) + 0.5f);
        const int ny = yTop - yBottom + 1;
        std::string line;
        for (int col = 0; col < kCols; ++col) {
            const float left = ox + static_cast<float>(col) * cellW;
            const int x0 = static_cast<int>(std::ceil(left - 0.5f));
            const int x1 = static_cast<int>(std::ceil(left + cellW - 0.5f));  // exclusive
            if (x1 > edge) break;
            const int nx = x1 - x0;
            int background = 255;
            for (int y = yBottom; y <= yTop; ++y)
                for (int x = x0; x < x1; ++x) background = std::min<int>(background, pixel(x, y)[0]);
            if (background >= 255) {
                line += '\1';
                continue;
            }
            std::vector<float> seen;
            for (int j = 0; j < ny; ++j)
                for (int x = x0; x < x1; ++x)
                    seen.push_back(static_cast<float>(pixel(x, yTop - j)[0] - background) * 255.0f /
                                   static_cast<float>(255 - background));
            const Templates& t = templates(static_cast<float>(x0) + 0.5f - left, dy, nx, ny);
            int bestCode = 0;
            float best = INFINITY;
            const size_t n = seen.size();
            for (int code = 32; code <= 127; ++code) {
                const float* g = &t.coverage[static_cast<size_t>(code - 32) * n];
                float sad = 0.0f;
                for (size_t i = 0; i < n && sad < best; ++i) sad += std::fabs(seen[i] - g[i]);
                if (sad < best) {
                    best = sad;
                    bestCode = code;
                }
            }
            // The shade lets a fifth of the picture through, which the
            // darkest pixel takes out only where the picture is even.
            line += best <= 40.0f * static_cast<float>(n) ? static_cast<char>(bestCode) : '\1';
        }
        // Past the panel's right edge the picture shows unshaded and reads
        // as no glyph; only the cells within the text count as unknown.
        line.erase(line.find_last_not_of(" \1") + 1);
        unknown += static_cast<int>(std::count(line.begin(), line.end(), '\1'));
        out.lines.push_back(line);
        out.colors.push_back(-1);
    }
    while (!out.lines.empty() && out.lines.back().empty()) {
        out.lines.pop_back();
        out.colors.pop_back();
    }
    return out;
}

// Reads the panel of a w x h output (rows bottom-up, as GL reads them), such
// as the show's pictures with characters 14 pixels high. The layout depends
// on the longest line and the number of lines, which are not known before
// reading, so every layout they could give is read and the one whose cells
// match glyphs best is taken. Empty when no layout is visible at this size.
inline PanelText readScaledPanel(const std::vector<uint8_t>& rgba, int w, int h) {
    PanelText best;
    long bestScore = LONG_MIN;
    std::vector<std::array<float, 3>> tried;
    for (int rows = 1; rows <= kRows; ++rows)
        for (int cols = 1; cols <= kCols; ++cols) {
            const tarvido::HudLayout layout =
                tarvido::layoutHud(std::vector<std::string>(rows, std::string(cols, 'X')), 0, 0, w, h);
            if (!layout.visible) continue;
            const std::array<float, 3> key{layout.cell[1], layout.origin[0], layout.origin[1]};
            if (std::find(tried.begin(), tried.end(), key) != tried.end()) continue;
            tried.push_back(key);
            int unknown = 0;
            PanelText p = readPanelAt(rgba, w, h, layout.cell[0], layout.cell[1], layout.origin[0], layout.origin[1],
                                      static_cast<int>(layout.rect[0]) + 1, layout.rect[3], unknown);
            long glyphs = 0;
            for (const std::string& l : p.lines)
                glyphs += static_cast<long>(std::count_if(l.begin(), l.end(), [](char c) { return c > ' '; }));
            const long score = glyphs - 4 * static_cast<long>(unknown);
            if (score > bestScore) {
                bestScore = score;
                best = std::move(p);
            }
        }
    return best;
}

inline std::string joined(const PanelText& p) {
    std::string s;
    for (const std::string& l : p.lines) s += "  [" + l + "]\n";
    return s;
}

}  // namespace panelreader

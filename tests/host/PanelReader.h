#pragma once
// Reads the info panel's text back from a host framebuffer, glyph by glyph.
// With characters of exactly the atlas cell size (20 x 40) every glyph
// reproduces its bitmap, and the red channel of every palette colour is 1, so
// over a uniform picture the red channel gives the glyph's coverage. Shared by
// the panel's host tests and the soak, which reads the video-memory figure.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hud/Hud.h"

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

inline std::string joined(const PanelText& p) {
    std::string s;
    for (const std::string& l : p.lines) s += "  [" + l + "]\n";
    return s;
}

}  // namespace panelreader

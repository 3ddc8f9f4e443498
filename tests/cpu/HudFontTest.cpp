// The embedded panel font: the cell layout the panel shader samples from.

#include <gtest/gtest.h>

#include <algorithm>

#include "hud/Hud.h"

namespace {

using tarvido::hudFontBitmap;
using tarvido::kHudFontAtlasW;
using tarvido::kHudFontCellH;
using tarvido::kHudFontCellW;

unsigned char texel(int code, int x, int y) {
    return hudFontBitmap[y * kHudFontAtlasW + (code - 32) * kHudFontCellW + x];
}

struct Ink {
    int top = kHudFontCellH, bottom = -1, left = kHudFontCellW, right = -1;
    int count = 0, partial = 0;  // inked texels, and those strictly between 0 and 255
    double centreX = 0;
};

Ink inkOf(int code) {
    Ink ink;
    double sumX = 0, sum = 0;
    for (int y = 0; y < kHudFontCellH; ++y)
        for (int x = 0; x < kHudFontCellW; ++x) {
            const unsigned char v = texel(code, x, y);
            if (v == 0) continue;
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ++ink.count;
            if (v != 255) ++ink.partial;
            sumX += (x + 0.5) * v;
            sum += v;
        }
    if (sum > 0) ink.centreX = sumX / sum;
    return ink;
}

TEST(HudFont, SpaceCellIsEmpty) {
    EXPECT_EQ(inkOf(' ').count, 0);
}

TEST(HudFont, LastCellIsExactlyTheSolidBlock) {
    for (int y = 0; y < kHudFontCellH; ++y)
        for (int x = 0; x < kHudFontCellW; ++x) {
            const bool inBlock = y >= 4 && y <= 35 && x >= 1 && x <= 18;
            ASSERT_EQ(texel(127, x, y), inBlock ? 255 : 0) << "at column " << x << ", row " << y;
        }
}

TEST(HudFont, EveryPrintableGlyphIsAntiAliasedInk) {
    for (int code = 33; code <= 126; ++code) {
        const Ink ink = inkOf(code);
        EXPECT_GT(ink.count, 0) << "'" << static_cast<char>(code) << "'";
        EXPECT_GT(ink.partial, 0) << "'" << static_cast<char>(code) << "' has no anti-aliased edge";
    }
}

TEST(HudFont, CapitalsAndDigitsStayInTheCapBand) {
    // Q's tail is drawn below the baseline by this face, as a descender.
    for (int code = 0; code < 128; ++code) {
        const bool capOrDigit = (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9');
        if (!capOrDigit || code == 'Q') continue;
        const Ink ink = inkOf(code);
        EXPECT_GE(ink.top, 8) << "'" << static_cast<char>(code) << "'";
        EXPECT_LE(ink.bottom, 30) << "'" << static_cast<char>(code) << "'";
    }
}

// First and last inked rows of glyphs that mark the vertical metrics.
TEST(HudFont, VerticalMetrics) {
    const struct {
        char c;
        int top, bottom;
    } cases[] = {
        {'H', 8, 30},   // cap height, baseline under row 30
        {'0', 8, 30},   //
        {'x', 13, 30},  // x-height
        {'d', 7, 30},   // ascender
        {'i', 5, 30},   // dot of i
        {'g', 13, 37},  // descenders
        {'p', 13, 37},  //
        {'y', 13, 37},  //
        {'_', 36, 38},  // underscore
    };
    for (const auto& c : cases) {
        const Ink ink = inkOf(c.c);
        EXPECT_EQ(ink.top, c.top) << "'" << c.c << "'";
        EXPECT_EQ(ink.bottom, c.bottom) << "'" << c.c << "'";
    }
}

TEST(HudFont, DescendersReachBelowTheBaseline) {
    for (char c : {'g', 'p', 'y', 'j', 'q'}) EXPECT_GT(inkOf(c).bottom, 30) << "'" << c << "'";
}

// Each glyph sits in its own cell: its ink is centred there (a glyph drawn
// into the neighbouring cell would pull its centre to an edge), and the widest
// glyphs use all twenty columns without spilling over.
TEST(HudFont, GlyphsAreCentredInTheirOwnCell) {
    for (int code = 33; code <= 126; ++code) {
        const Ink ink = inkOf(code);
        EXPECT_GT(ink.centreX, 6.0) << "'" << static_cast<char>(code) << "'";
        EXPECT_LT(ink.centreX, 14.0) << "'" << static_cast<char>(code) << "'";
    }
    for (char c : {'W', '_'}) {
        const Ink ink = inkOf(c);
        EXPECT_EQ(ink.left, 0) << "'" << c << "'";
        EXPECT_EQ(ink.right, kHudFontCellW - 1) << "'" << c << "'";
    }
}

TEST(HudPalette, ColoursAndClamping) {
    const struct {
        int entry;
        float r, g, b;
    } cases[] = {
        {-5, 1.00f, 0.52f, 0.10f},  // below range: Accent
        {0, 1.00f, 0.52f, 0.10f},   // Accent
        {1, 1.00f, 1.00f, 1.00f},   // Normal
        {2, 1.00f, 0.86f, 0.25f},   // Warning
        {3, 1.00f, 0.38f, 0.33f},   // Error
        {9, 1.00f, 0.38f, 0.33f},   // above range: Error
    };
    for (const auto& c : cases) {
        float rgb[3] = {-1, -1, -1};
        tarvido::hudPaletteColour(c.entry, rgb);
        EXPECT_EQ(rgb[0], c.r) << "entry " << c.entry;
        EXPECT_EQ(rgb[1], c.g) << "entry " << c.entry;
        EXPECT_EQ(rgb[2], c.b) << "entry " << c.entry;
    }
}

}  // namespace

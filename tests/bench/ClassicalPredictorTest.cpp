// The classical yardstick's own pieces on fields and pictures with known
// answers: the consistency gate, the gated motion, and the backward warp
// with the plugin's limits.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ClassicalPredictor.h"

namespace {

using classical::backwardWarp;
using classical::consistent;
using classical::gatedMotion;

std::vector<float> uniformField(int w, int h, float x, float y) {
    std::vector<float> f(static_cast<size_t>(w) * h * 2);
    for (size_t i = 0; i < f.size(); i += 2) {
        f[i] = x;
        f[i + 1] = y;
    }
    return f;
}

// A picture whose red channel is 10 x the column and green 10 x the row
// (distinct, linear, so bilinear reads have exact answers), blue 7, alpha 255.
std::vector<uint8_t> ramp(int w, int h) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* t = &p[(static_cast<size_t>(y) * w + x) * 4];
            t[0] = static_cast<uint8_t>(10 * x);
            t[1] = static_cast<uint8_t>(10 * y);
            t[2] = 7;
            t[3] = 255;
        }
    return p;
}

TEST(ClassicalPredictor, TheGateAcceptsFlowsThatUndoEachOtherAndRefusesOthers) {
    struct Case {
        float bx, by, fx, fy;
        bool expected;
        const char* what;
    };
    const Case cases[] = {
        {-3.0f, 1.0f, 3.0f, -1.0f, true, "exact opposites"},
        {0.0f, 0.0f, 0.6f, 0.3f, true, "still, within the slack"},
        {0.0f, 0.0f, 0.8f, 0.0f, false, "still one way, moving the other"},
        {-20.0f, 0.0f, 20.5f, 0.0f, true, "fast, off by a share"},
        {-20.0f, 0.0f, 24.0f, 0.0f, false, "fast, off by more than the share"},
        {-3.0f, 0.0f, -3.0f, 0.0f, false, "both the same way"},
        {-2.0f, -2.0f, 2.0f, 0.0f, false, "off across the motion"},
    };
    for (const Case& c : cases) EXPECT_EQ(consistent(c.bx, c.by, c.fx, c.fy), c.expected) << c.what;
}

TEST(ClassicalPredictor, GatedMotionIsTheReversedBackwardFlowWhereBothAgreeAndHeldElsewhere) {
    const int w = 16, h = 8;
    // A pan by (2, -1) texels per interval: backward (-2, 1), forward (2, -1).
    const std::vector<float> pan = gatedMotion(uniformField(w, h, -2.0f, 1.0f), uniformField(w, h, 2.0f, -1.0f), w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = (static_cast<size_t>(y) * w + x) * 2;
            // Texels whose content came from outside the picture are held.
            const bool inside = x - 2 >= 0 && y + 1 <= h - 1;
            EXPECT_FLOAT_EQ(pan[i], inside ? 2.0f : 0.0f) << x << "," << y;
            EXPECT_FLOAT_EQ(pan[i + 1], inside ? -1.0f : 0.0f) << x << "," << y;
        }
    // The forward flow sees nothing move: every texel held.
    const std::vector<float> refused = gatedMotion(uniformField(w, h, -3.0f, 0.0f), uniformField(w, h, 0.0f, 0.0f), w, h);
    for (float v : refused) EXPECT_EQ(v, 0.0f);
    // A non-finite backward flow is held, not spread.
    std::vector<float> broken = uniformField(w, h, -1.0f, 0.0f);
    broken[(3 * w + 5) * 2] = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> m = gatedMotion(broken, uniformField(w, h, 1.0f, 0.0f), w, h);
    EXPECT_EQ(m[(3 * w + 5) * 2], 0.0f);
    EXPECT_FLOAT_EQ(m[(3 * w + 6) * 2], 1.0f);
}

TEST(ClassicalPredictor, TheWarpReadsEachTexelFromWhereItsContentWasWithinThePluginsLimits) {
    const int w = 24, h = 20;  // the longest shift: 0.1 x 20 = 2 texels
    const std::vector<uint8_t> in = ramp(w, h);
    auto red = [&](const std::vector<uint8_t>& p, int x, int y) { return p[(static_cast<size_t>(y) * w + x) * 4]; };
    auto green = [&](const std::vector<uint8_t>& p, int x, int y) { return p[(static_cast<size_t>(y) * w + x) * 4 + 1]; };
    struct Case {
        float mx, my;
        double push;
        double shiftX, shiftY;  // the shift the warp must apply, texels
        const char* what;
    };
    const Case cases[] = {
        {1.0f, 0.0f, 1.0, 1.0, 0.0, "one texel right"},
        {1.0f, 0.0f, 1.6, 1.6, 0.0, "the push scales the motion"},
        {0.0f, 1.5f, 0.8, 0.0, 1.2, "across the rows, 0.8 of the motion"},
        {10.0f, 0.0f, 1.0, 2.0, 0.0, "cut to a tenth of the height"},
        {3.0f, 4.0f, 1.0, 1.2, 1.6, "cut along its own direction"},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> out = backwardWarp(in, w, h, uniformField(w, h, c.mx, c.my), c.push);
        // Away from the edges the ramp makes the bilinear read exact.
        for (int y = 4; y < h - 4; ++y)
            for (int x = 4; x < w - 4; ++x) {
                EXPECT_NEAR(red(out, x, y), 10.0 * (x - c.shiftX), 0.51) << c.what << " at " << x << "," << y;
                EXPECT_NEAR(green(out, x, y), 10.0 * (y - c.shiftY), 0.51) << c.what << " at " << x << "," << y;
            }
    }
    // At the picture's edge the read is clamped: content from outside is the edge texel.
    const std::vector<uint8_t> edge = backwardWarp(in, w, h, uniformField(w, h, 2.0f, 0.0f), 1.0);
    EXPECT_EQ(red(edge, 0, 5), 0);
    EXPECT_EQ(red(edge, 1, 5), 0);
}

TEST(ClassicalPredictor, AnUnmovedOrNonFiniteShiftCopiesTheInputExactly) {
    const int w = 12, h = 10;
    std::vector<uint8_t> in(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>((i * 37u) % 251u);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        float mx, my;
        double push;
        const char* what;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 1.6, "no motion"},
        {2.0f, 1.0f, 0.0, "no push"},
        {nan, 0.0f, 0.8, "NaN motion"},
        {inf, 1.0f, 0.8, "infinite motion"},
    };
    for (const Case& c : cases) EXPECT_EQ(backwardWarp(in, w, h, uniformField(w, h, c.mx, c.my), c.push), in) << c.what;
}

TEST(ClassicalPredictor, LumaIsBt601RoundedToEightBits) {
    const std::vector<uint8_t> rgba = {255, 255, 255, 255, 255, 0, 0, 9, 0, 255, 0, 0, 0, 0, 255, 0, 10, 20, 30, 40};
    const std::vector<uint8_t> expected = {255, 76, 150, 29, 18};  // 0.299 R + 0.587 G + 0.114 B
    EXPECT_EQ(classical::luma8(rgba), expected);
}

}  // namespace

#include "gpu/AnalysisTargets.h"
#include "gpu/GlTexture.h"

#include <gtest/gtest.h>

using tarvido::analysisSize;
using tarvido::textureBytes;

TEST(AnalysisSize, FollowsTheInputPicture) {
    struct Case {
        int w, h;
        int lumaW, lumaH, tileW, tileH;
    };
    const Case cases[] = {
        {1920, 1080, 384, 216, 24, 14},
        {640, 480, 384, 288, 24, 18},
        {1080, 1920, 216, 384, 14, 24},  // portrait: the longer side is the height
        {384, 384, 384, 384, 24, 24},    // exactly the limit: kept
        {385, 100, 384, 100, 24, 7},     // 99.74 rounds to 100
        {100, 50, 100, 50, 7, 4},        // never enlarged
        {20, 8, 20, 16, 2, 1},           // each side at least 16
        {1, 1, 16, 16, 1, 1},
        {3840, 10, 384, 16, 24, 1},      // 1 rounds to 1, raised to 16
        {1000, 125, 384, 48, 24, 3},     // 48.0 exactly
        {1280, 720, 384, 216, 24, 14},
        {768, 5, 384, 16, 24, 1},        // 2.5 rounds away from zero to 3, raised to 16
        {768, 41, 384, 21, 24, 2},       // 20.5 rounds away from zero to 21
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        const tarvido::AnalysisSize a = analysisSize(c.w, c.h);
        EXPECT_EQ(a.lumaW, c.lumaW);
        EXPECT_EQ(a.lumaH, c.lumaH);
        EXPECT_EQ(a.tileW, c.tileW);
        EXPECT_EQ(a.tileH, c.tileH);
    }
}

TEST(TextureBytes, EstimatesFromSizeTexelBytesAndMipChain) {
    struct Case {
        int w, h;
        uint64_t bpt;
        bool mipmapped;
        uint64_t bytes;
    };
    const Case cases[] = {
        {384, 216, 2, true, 384ull * 216 * 2 * 4 / 3},  // luma: 221184
        {384, 216, 2, false, 384ull * 216 * 2},
        {2, 1, 16, false, 32},   // arrivalState
        {1, 1, 8, false, 8},     // residualMean
        {1, 1, 1, true, 1},      // 4 / 3 with the division last
        {1920, 40, 1, false, 76800},
        {48, 8, 1, false, 384},
        {3, 1, 1, true, 4},      // 12 / 3
        {65536, 65536, 16, false, 68719476736ull},  // no 32-bit overflow
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " x " << c.bpt << (c.mipmapped ? " mip" : ""));
        EXPECT_EQ(textureBytes(c.w, c.h, c.bpt, c.mipmapped), c.bytes);
    }
    EXPECT_EQ(textureBytes(384, 216, 2, true), 221184u);
}

// The finer motion on a real GL context: the backward flow and the two-way
// check, and the forward mapping at an object's borders, with the analysis
// inputs (luma pyramid, arrival state) written by the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "gl/MotionStageGL.h"
#include "motion/MotionField.h"
#include "motion/Warp.h"

using namespace tarvido;
using gltest::Vec4;

namespace {

// A textured luma with detail at several scales, its content moved by
// (dx, dy) texels; optionally a square of another texture, moved by its own
// (ox, oy), in front of it.
float texture(double x, double y) {
    return static_cast<float>(0.5 + 0.18 * std::sin(0.21 * x + 0.13 * y) + 0.12 * std::sin(0.05 * x - 0.31 * y) +
                              0.08 * std::cos(0.37 * x + 0.29 * y));
}

struct Square {
    double x0, y0, side, ox, oy;
};

std::vector<float> scene(int w, int h, double dx, double dy, const Square* square = nullptr) {
    std::vector<float> l(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            float v = texture(px - dx, py - dy);
            if (square != nullptr) {
                const double sx = px - square->x0 - square->ox, sy = py - square->y0 - square->oy;
                if (sx >= 0 && sy >= 0 && sx < square->side && sy < square->side)
                    v = 0.25f + 0.5f * static_cast<float>((static_cast<int>(sx / 3) + static_cast<int>(sy / 3)) % 2);
            }
            l[static_cast<size_t>(y) * w + x] = v;
        }
    return l;
}

class FineMotionGL : public gltest::MotionStageGL {
protected:
    FineMotionGL() : MotionStageGL(true) {}

    // One analysis tick of the finer motion, as the frame driver runs it on
    // a new camera frame that arrived just now, with frame `count` seen.
    void tick(const std::vector<float>& luma, bool reset, float count, float predictMs = 0.0f) {
        writeLuma(luma);
        writeState(0.0f, 40.0f, true, count);
        fine.compute(res, programs, set, reset, predictMs, 0.0);
        set.flowRanLastTick = true;
    }
};

// The share of texels in [x0, x1) x [y0, y1) whose displacement is within
// 0.3 texels of (dx, dy).
double shareNear(const std::vector<Vec4>& v, int width, int x0, int y0, int x1, int y1, double dx, double dy) {
    int n = 0, near = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++n) {
            const Vec4& f = v[static_cast<size_t>(y) * width + x];
            near += std::hypot(f.x - dx, f.y - dy) < 0.3;
        }
    return n > 0 ? static_cast<double>(near) / n : 0.0;
}

// A still subject in front of a background panning left by 2 texels per
// frame: where the background lands on the subject's texels, the subject
// stays in front. The standard mapping lets the fastest motion win and pulls
// the background over the subject's leading border.
TEST_F(FineMotionGL, ForwardMappingKeepsAStillSubjectInFrontOfAPanningBackground) {
    makeSet(192, 108);
    Square subject{80.0, 34.0, 40.0, 0.0, 0.0};
    for (int i = 0; i < 8; ++i) {
        tick(scene(w, h, -2.0 * i, 0.0, &subject), i == 0, static_cast<float>(i + 1), 40.0f);
        if (i < 7) flip();
    }
    const std::vector<Vec4> forward = read(fine.targets.forward);
    // Inside the subject, away from its borders by more than the pan: the
    // subject stays.
    const double stays = shareNear(forward, w, 84, 38, 116, 70, 0.0, 0.0);
    // The background around the subject is pushed 2 texels to the left.
    const double panned = shareNear(forward, w, 20, 20, 70, 88, -2.0, 0.0);
    // The columns inside the subject's right edge that the background
    // arriving from the right reaches (its outermost column measures a
    // motion between the two and may go either way).
    const double edge = shareNear(forward, w, 117, 38, 119, 70, 0.0, 0.0);
    std::printf("[ measured ] subject kept %.3f, background pushed %.3f, subject's right edge kept %.3f\n", stays,
                panned, edge);
    EXPECT_GT(stays, 0.95);
    EXPECT_GT(panned, 0.9);
    EXPECT_GT(edge, 0.95);
}

// What the output warp reads is the forward mapping's 3 x 3 median: a texel
// whose search picked another layer than its neighbours (which would fetch
// that layer's content into the picture, a speckle) takes theirs, and the
// border between two layers stays on its texel.
TEST_F(FineMotionGL, TheWarpReadsTheForwardMappingWithoutItsSingleTexels) {
    makeSet(192, 108);
    const int left = w / 2;
    std::vector<Vec4> forward(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            forward[static_cast<size_t>(y) * w + x] = {x < left ? 2.0f : -1.0f, 0.5f, 1.0f, 1.0f};
    const struct {
        int x, y;
    } strays[] = {{5, 5}, {left - 6, h / 2}, {left + 6, h / 3}, {w - 8, h - 8}};
    for (const auto& s : strays) forward[static_cast<size_t>(s.y) * w + s.x] = {-6.0f, 4.0f, 1.0f, 1.0f};
    writeRgba(fine.targets.forward, forward);
    fine.settle(res, programs);
    int wrong = 0;
    const std::vector<Vec4> settled = read(fine.targets.settled);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Vec4& v = settled[static_cast<size_t>(y) * w + x];
            if (v.x != (x < left ? 2.0f : -1.0f) || v.y != 0.5f) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
}

// Where a region's record says pushing did no better than holding, the output
// mixes the held picture into the pushed one (under such doubt the mean of
// the two is nearer the frame that comes than either); where pushing did far
// better, and with no share set, the output is the pushed picture alone.
TEST_F(FineMotionGL, WhereTheRecordSaysPushingDidNoBetterThanHoldingTheHeldPictureIsMixedIn) {
    const int pw = 160, ph = 90;
    makeSet(pw, ph);
    // The red channel a horizontal ramp, so that a shift reads back as a
    // position.
    std::vector<uint8_t> picture = testsupport::testPicture(pw, ph, 5);
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) picture[(static_cast<size_t>(y) * pw + x) * 4] = static_cast<uint8_t>(x + 40);
    const GLuint input = testsupport::makeTexture(pw, ph, pw, ph, picture);
    testsupport::HostFramebuffer fb;
    ASSERT_TRUE(fb.create(pw, ph));
    writeRgba(fine.targets.settled, std::vector<Vec4>(static_cast<size_t>(w) * h, Vec4{4.0f, 0.0f, 1.0f, 1.0f}));
    // The record: full trust; pushing's error none of holding's on the left
    // half, the same as holding's on the right.
    const tarvido::RenderTarget& record = fine.targets.record[set.current];
    std::vector<float> trustAndRatio;
    for (int y = 0; y < record.texture.height; ++y)
        for (int x = 0; x < record.texture.width; ++x) {
            trustAndRatio.push_back(1.0f);
            trustAndRatio.push_back(x < record.texture.width / 2 ? 0.0f : 1.0f);
        }
    upload(record, GL_RG, trustAndRatio.data());
    writeState(0.0f, 40.0f, true, 10.0f);
    // The mean shift of the red ramp over columns [x0, x1), in pixels.
    auto shift = [&](float holdBlend, int x0, int x1) {
        fine.fineTuning.holdBlend = holdBlend;
        fb.clear(0, 0, 0, 0);
        fine.warp(res, hud, set, input, tarvido::SourceExtent{}, tarvido::Viewport{0, 0, pw, ph}, fb.framebuffer, pw,
                  ph);
        tarvido::resetPassState(res);
        glBindVertexArray(res.vertexArray);
        const std::vector<uint8_t> out = fb.read();
        double sum = 0.0;
        int n = 0;
        for (int y = ph / 4; y < 3 * ph / 4; ++y)
            for (int x = x0; x < x1; ++x, ++n) sum += x + 40 - out[(static_cast<size_t>(y) * pw + x) * 4];
        return sum / n;
    };
    const double leftAlone = shift(0.0f, 20, 60), rightAlone = shift(0.0f, 100, 140);
    const double left = shift(0.5f, 20, 60), right = shift(0.5f, 100, 140), rightQuarter = shift(0.25f, 100, 140);
    std::printf("[ measured ] shift with no share: left %.2f, right %.2f; with a share of 0.5: left %.2f, right %.2f; "
                "of 0.25: right %.2f\n",
                leftAlone, rightAlone, left, right, rightQuarter);
    glDeleteTextures(1, &input);
    fb.destroy();
    EXPECT_NEAR(leftAlone, 4.0, 0.1);
    EXPECT_NEAR(rightAlone, 4.0, 0.1);
    // A ratio of 1 mixes in the whole share of the held picture: a mean
    // shift of 4 x (1 - share); one of 0 none.
    EXPECT_NEAR(left, 4.0, 0.1);
    EXPECT_NEAR(right, 2.0, 0.1);
    EXPECT_NEAR(rightQuarter, 3.0, 0.1);
}

// A whole-picture change (a flash) gives no confidence on the frame it
// happens, whatever the motion before: the field falls back at once.
TEST_F(FineMotionGL, AFlashTakesAllConfidenceOnItsOwnFrame) {
    makeSet(192, 108);
    for (int i = 0; i < 6; ++i) {
        tick(scene(w, h, 2.0 * i, 0.0), i == 0, static_cast<float>(i + 1), 40.0f);
        flip();
    }
    std::vector<float> flash = scene(w, h, 12.0, 0.0);
    for (float& v : flash) v = std::min(1.0f, v + 0.35f);
    tick(flash, false, 7.0f, 40.0f);
    float worst = 0.0f;
    for (const Vec4& f : read(fine.targets.field[set.current])) worst = std::max(worst, f.z);
    for (const Vec4& f : read(fine.targets.forward)) worst = std::max({worst, std::fabs(f.x), std::fabs(f.y)});
    EXPECT_EQ(worst, 0.0f);
}

// A repeated camera frame carries the last new frame's field over exactly.
TEST_F(FineMotionGL, ARepeatedCameraFrameCarriesTheFieldOver) {
    makeSet(128, 72);
    for (int i = 0; i < 5; ++i) {
        tick(scene(w, h, 1.5 * i, 0.5 * i), i == 0, static_cast<float>(i + 1), 40.0f);
        flip();
    }
    const std::vector<Vec4> before = read(fine.targets.field[1 - set.current]);
    writeLuma(scene(w, h, 6.0, 2.0));
    writeState(12.0f, 40.0f, false, 5.0f);
    fine.compute(res, programs, set, false, 40.0f, 0.0);
    const std::vector<Vec4> after = read(fine.targets.field[set.current]);
    size_t differing = 0;
    for (size_t i = 0; i < after.size(); ++i)
        differing += after[i].x != before[i].x || after[i].y != before[i].y || after[i].z != before[i].z;
    EXPECT_EQ(differing, 0u);
}

}  // namespace

// The record of each region's extrapolation: a camera that shakes to and fro
// (each frame's motion undoing the last) loses the trust of every region
// within a few frames, and no region is pushed further than its trust; once
// the camera pans steadily, the trust comes back, slowly and then fully.
TEST_F(FineMotionGL, TheRecordTakesTrustAwayWhereExtrapolationFailsAndGivesItBackSlowly) {
    makeSet(192, 108);
    const int border = 12;
    int ticks = 0;
    auto next = [&](double dx) {
        tick(scene(w, h, dx, 0.0), ticks == 0, static_cast<float>(ticks + 1), 40.0f);
        ++ticks;
    };
    // The mean of a channel over a target's texels at least `edge` from
    // every edge.
    auto interiorMean = [this](const tarvido::RenderTarget& t, int edge, float Vec4::*channel) {
        double sum = 0.0;
        int n = 0;
        forInterior(t, edge, [&](int, int, const Vec4& v) {
            sum += v.*channel;
            ++n;
        });
        return n > 0 ? sum / n : 0.0;
    };
    // The record holds one figure for each 2 x 2 texels.
    auto trust = [&] { return interiorMean(fine.targets.record[set.current], border / 2, &Vec4::x); };
    // Shake: 0, 2.5, 0, 2.5, ... texels.
    for (int i = 0; i < 8; ++i) {
        next(i % 2 == 0 ? 0.0 : 2.5);
        if (i < 7) flip();
    }
    const double shaken = trust();
    // Shaken, pushing did no better than holding.
    const double shakenRatio = interiorMean(fine.targets.record[set.current], border / 2, &Vec4::y);
    // Nowhere is the field's confidence above the region's trust.
    const std::vector<Vec4> field = read(fine.targets.field[set.current]);
    const tarvido::RenderTarget& rt = fine.targets.record[set.current];
    const std::vector<Vec4> trusts = read(rt);
    float over = 0.0f;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            over = std::max(over, field[static_cast<size_t>(y) * w + x].z -
                                      trusts[static_cast<size_t>(y / 2) * rt.texture.width + x / 2].x);
    // Then a steady pan of 2 texels a frame, from where the shake left off.
    double x = 2.5;
    std::vector<double> panTrust;
    for (int i = 0; i < 16; ++i) {
        flip();
        x += 2.0;
        next(x);
        panTrust.push_back(trust());
    }
    const double panConfidence = interiorMean(fine.targets.field[set.current], border, &Vec4::z);
    // The record's second figure, pushing's error over holding's: low once
    // the pan has been pushed for a while.
    const double panRatio = interiorMean(fine.targets.record[set.current], border / 2, &Vec4::y);
    std::printf("[ measured ] trust after the shake %.3f; on the pan after 2 frames %.3f, 16 frames %.3f; "
                "confidence on the pan %.3f; error ratio of pushing to holding after the shake %.3f, the pan %.3f\n",
                shaken, panTrust[1], panTrust.back(), panConfidence, shakenRatio, panRatio);
    EXPECT_LT(shaken, 0.05);
    EXPECT_LE(over, 1.0e-3f);
    // Given back by at most the rise a frame.
    EXPECT_LE(panTrust[1], shaken + 2.0 * fine.fineTuning.rise + 1.0e-3);
    EXPECT_GT(panTrust.back(), 0.9);
    EXPECT_GT(panConfidence, 0.5);
    EXPECT_GT(shakenRatio, 0.8);
    EXPECT_LT(panRatio, 0.3);
}

// The persistence of the overall motion. Two cameras move the whole picture
// by the same amounts, one steadily (a pan of 2 texels a frame), one to and
// fro in pairs (+2, +2, -2, -2, ...), so that on every other frame the push
// of the last motion is exactly right by chance and the regions' records
// keep some trust. Only the pan's motion carries on from one interval to
// the next: its overall motion is pushed, the shake's is held, though the
// same regions' records alone (the persistence taken out) push both.
TEST_F(FineMotionGL, TheOverallMotionIsPushedOnlyWhereItCarriesOn) {
    struct Case {
        const char* name;
        double step[4];  // displacement per frame, repeating
        bool persists;
    };
    const Case cases[] = {
        {"pan", {2.0, 2.0, 2.0, 2.0}, true},
        {"shake in pairs", {2.0, 2.0, -2.0, -2.0}, false},
    };
    const int border = 16;
    // The mean length of the forward displacement over the interior.
    auto meanPush = [&] {
        double sum = 0.0;
        int n = 0;
        forInterior(fine.targets.forward, border, [&](int, int, const Vec4& f) {
            sum += std::hypot(f.x, f.y);
            ++n;
        });
        return n > 0 ? sum / n : 0.0;
    };
    for (const Case& c : cases) {
        double pushed[2] = {0.0, 0.0};  // with the persistence, without it
        double persistence = 0.0;
        for (const bool withPersistence : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (withPersistence ? "" : ", without persistence"));
            const FineTuning kept = fine.fineTuning;
            if (!withPersistence) fine.fineTuning.persistFrom = fine.fineTuning.persistTo = -10.0f;
            makeSet(192, 108);
            double x = 0.0;
            // Twelve frames, the last measured over the eight before it.
            for (int i = 0; i < 12; ++i) {
                if (i > 0) x += c.step[(i - 1) % 4];
                tick(scene(w, h, x, 0.0), i == 0, static_cast<float>(i + 1), 40.0f);
                if (i < 11) flip();
            }
            const std::vector<Vec4> overall = read(fine.targets.overall[set.current]);
            if (withPersistence) persistence = overall[0].z / std::max(overall[0].w, 1.0e-6f);
            pushed[withPersistence ? 0 : 1] = meanPush();
            fine.fineTuning = kept;
        }
        std::printf("[ measured ] %s: persistence %.3f, mean push %.3f texels (without the persistence %.3f)\n",
                    c.name, persistence, pushed[0], pushed[1]);
        if (c.persists) {
            EXPECT_GT(persistence, 0.9) << c.name;
            // Unchanged by it: 2 texels over k = 1 interval at full confidence.
            EXPECT_GT(pushed[0], 1.5) << c.name;
            EXPECT_NEAR(pushed[0], pushed[1], 1.0e-3) << c.name;
        } else {
            EXPECT_LT(persistence, 0.2) << c.name;
            EXPECT_GT(pushed[1], 0.1) << c.name;  // what the records alone let through
            EXPECT_LT(pushed[0], 0.05) << c.name;
        }
    }
}

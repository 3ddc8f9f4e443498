// The motion stage on a real GL context: the flow pyramid, the finishing of
// the motion field and the prediction warp, with the analysis inputs (luma
// pyramid, arrival state) written by the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/FrameAnalysis.h"
#include "gl/MotionStageGL.h"
#include "motion/MotionField.h"
#include "motion/Warp.h"
#include "shaders/ShaderSources.h"

using namespace tarvido;
using gltest::Vec4;

namespace {

// A smooth luma pattern with gradients in every direction and no detail
// finer than the coarsest pyramid level can hold, shifted right by
// `shift` analysis texels (content moves by +shift).
float pattern(double x, double y, double shift, int w, int h) {
    const double u = (x - shift) * 2.0 * M_PI / w, v = y * 2.0 * M_PI / h;
    return static_cast<float>(0.5 + 0.2 * std::sin(2 * u + 1.3 * v) + 0.15 * std::sin(3 * u - 2 * v) +
                              0.1 * std::cos(5 * u + 2 * v));
}

std::vector<float> shiftedLuma(int w, int h, double shift) {
    std::vector<float> l(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) l[static_cast<size_t>(y) * w + x] = pattern(x + 0.5, y + 0.5, shift, w, h);
    return l;
}

class MotionGL : public gltest::MotionStageGL {
protected:
    // One analysis tick of the flow: luma and state written, flow run.
    void flowTick(const std::vector<float>& luma, bool isNew, bool reset, float count) {
        writeLuma(luma);
        writeState(0.0f, 40.0f, isNew, count);
        computeFlow(res, programs, set, reset);
    }

    // One whole motion tick as the frame driver runs it; the driver then
    // notes that the motion ran.
    void motionTick(const std::vector<float>& luma, bool isNew, bool reset, float count) {
        writeLuma(luma);
        writeState(0.0f, 40.0f, isNew, count);
        computeMotion(res, programs, set, reset, 0.0f);
        set.flowRanLastTick = true;
    }
};

TEST_F(MotionGL, TwoTexelShiftGivesLevelZeroFlowOfTwoAfterTheMedian) {
    makeSet(128, 72);
    flowTick(shiftedLuma(w, h, 0.0), true, true, 1.0f);  // reset tick
    // The reset tick holds its own luma: no motion measured.
    float worstReset = 0;
    forInterior(set.flowA[0], 0, [&](int, int, Vec4 v) { worstReset = std::max({worstReset, std::fabs(v.x), std::fabs(v.y)}); });
    EXPECT_LT(worstReset, 0.02f);
    const std::vector<Vec4> held = read(set.heldLuma[set.current]), luma = read(set.luma[set.current]);
    size_t differing = 0;
    for (size_t i = 0; i < held.size(); ++i) differing += held[i].x != luma[i].x;
    EXPECT_EQ(differing, 0u);
    flip();
    flowTick(shiftedLuma(w, h, 2.0), true, false, 2.0f);
    double sx = 0, sy = 0;
    int n = 0, off = 0;
    forInterior(set.flowA[0], 8, [&](int, int, Vec4 v) {
        sx += v.x;
        sy += v.y;
        ++n;
        if (std::fabs(v.x - 2.0f) > 0.2f || std::fabs(v.y) > 0.2f) ++off;
    });
    std::printf("[ measured ] mean flow (%.3f, %.3f), %d of %d texels off by more than 0.2\n", sx / n, sy / n,
                off, n);
    EXPECT_NEAR(sx / n, 2.0, 0.05);
    EXPECT_NEAR(sy / n, 0.0, 0.05);
    EXPECT_LT(off, n / 50);
}

TEST_F(MotionGL, RepeatedCameraFrameWritesZeroFlowAndKeepsTheHeldLuma) {
    makeSet(128, 72);
    flowTick(shiftedLuma(w, h, 0.0), true, true, 1.0f);
    flip();
    flowTick(shiftedLuma(w, h, 2.0), true, false, 2.0f);
    flip();
    flowTick(shiftedLuma(w, h, 2.0), false, false, 2.0f);  // the camera repeated its frame
    const int c = set.current;
    const std::vector<Vec4> held = read(set.heldLuma[c]), before = read(set.heldLuma[1 - c]);
    size_t differing = 0;
    for (size_t i = 0; i < held.size(); ++i) differing += held[i].x != before[i].x;
    EXPECT_EQ(differing, 0u);
    for (int n = 0; n < kFlowLevels; ++n)
        for (const RenderTarget* t : {&set.flowA[n], &set.flowB[n]}) {
            size_t nonZero = 0;
            for (const Vec4& v : read(*t)) nonZero += v.x != 0 || v.y != 0 || v.z != 0 || v.w != 1;
            EXPECT_EQ(nonZero, 0u) << "level " << n;
        }
}

TEST_F(MotionGL, UniformGreyKeepsZeroVectors) {
    makeSet(64, 48);
    const std::vector<float> grey(static_cast<size_t>(w) * h, 0.5f);
    flowTick(grey, true, true, 1.0f);
    flip();
    flowTick(grey, true, false, 2.0f);
    for (int n = 0; n < kFlowLevels; ++n) {
        size_t nonZero = 0;
        for (const Vec4& v : read(set.flowA[n])) nonZero += v.x != 0 || v.y != 0;
        EXPECT_EQ(nonZero, 0u) << "level " << n;
    }
}

// No step moves a vector by more than 1.5 level texels, no level's vector
// exceeds a quarter of that level, at the smallest analysis size too.
TEST_F(MotionGL, VectorsStayWithinTheirStepAndLevelLimits) {
    for (int size : {16, 96}) {
        SCOPED_TRACE("analysis size " + std::to_string(size));
        makeSet(size, size);
        ASSERT_EQ(w, size);
        // A far shift of a fine pattern drives the steps to their limits.
        flowTick(shiftedLuma(w, h, 0.0), true, true, 1.0f);
        flip();
        writeLuma(shiftedLuma(w, h, 0.45 * size));
        writeState(0.0f, 40.0f, true, 2.0f);
        holdPass(res, programs[Program::Hold], set, false);
        generateMipmaps(set.heldLuma[set.current].texture.name);
        for (int n = 0; n < kFlowLevels; ++n) packPass(res, programs[Program::Pack], set, n);
        float worstStep = 0, worstQuarter = -1;
        for (int n = kFlowLevels - 1; n >= 0; --n) {
            flowStep1(res, programs[Program::Flow], set, n, n == kFlowLevels - 1 ? kInitZero : kInitCoarser);
            const std::vector<Vec4> a = read(set.flowA[n]);
            flowStep2(res, programs[Program::Flow], set, n);
            const std::vector<Vec4> b = read(set.flowB[n]);
            for (size_t i = 0; i < a.size(); ++i) {
                worstStep = std::max({worstStep, std::fabs(b[i].x - a[i].x), std::fabs(b[i].y - a[i].y)});
                // The coarsest level's first step starts from zero.
                if (n == kFlowLevels - 1) worstStep = std::max({worstStep, std::fabs(a[i].x), std::fabs(a[i].y)});
            }
            medianPass(res, programs[Program::Median], set, n);
            const float qx = 0.25f * (w >> n), qy = 0.25f * (h >> n);
            for (const RenderTarget* t : {&set.flowA[n], &set.flowB[n]})
                for (const Vec4& v : read(*t)) {
                    ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y));
                    worstQuarter = std::max({worstQuarter, std::fabs(v.x) / qx, std::fabs(v.y) / qy});
                }
        }
        EXPECT_LE(worstStep, 1.5f + 1e-3f);
        EXPECT_GT(worstStep, 1.0f);  // the limits were reached for, not idle
        EXPECT_LE(worstQuarter, 1.0f + 1e-3f);
        set.release();
    }
}

TEST_F(MotionGL, MedianReplacesALoneWrongVectorAndTakesComponentsApart) {
    makeSet(32, 32);
    std::vector<Vec4> field(static_cast<size_t>(w) * h, Vec4{1.5f, -0.5f, 0, 1});
    field[10 * w + 10] = {40.0f, 7.0f, 0, 1};
    // Around (20, 20): x and y ranked apart, so the median vector is none of
    // the nine.
    const float xs[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, ys[9] = {9, 8, 7, 1, 2, 3, 6, 5, 4};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) field[(19 + j) * w + 19 + i] = {xs[j * 3 + i], ys[j * 3 + i], 0, 1};
    writeRgba(set.flowB[0], field);
    medianPass(res, programs[Program::Median], set, 0);
    const std::vector<Vec4> out = read(set.flowA[0]);
    EXPECT_EQ(out[10 * w + 10].x, 1.5f);
    EXPECT_EQ(out[10 * w + 10].y, -0.5f);
    EXPECT_EQ(out[20 * w + 20].x, 5.0f);
    EXPECT_EQ(out[20 * w + 20].y, 5.0f);
    EXPECT_EQ(out[0].x, 1.5f);  // clamped at the corner
}

TEST_F(MotionGL, FirstTickWithoutHistoryHasZeroConfidenceAndTheMeasuredFlow) {
    makeSet(128, 72);
    motionTick(shiftedLuma(w, h, 0.0), true, true, 1.0f);
    flip();
    // The motion did not run on the tick before: no history to build on.
    set.flowRanLastTick = false;
    motionTick(shiftedLuma(w, h, 2.0), true, false, 2.0f);
    const std::vector<Vec4> flow = read(set.flowA[0]), motion = read(set.motion[set.current]);
    size_t confident = 0, differing = 0;
    for (size_t i = 0; i < flow.size(); ++i) {
        confident += motion[i].z != 0.0f;
        differing += motion[i].x != flow[i].x || motion[i].y != flow[i].y;
    }
    EXPECT_EQ(confident, 0u);
    EXPECT_EQ(differing, 0u);
}

TEST_F(MotionGL, RepeatedCameraFrameCopiesTheMotionAndTheScatterFollowsTheAge) {
    makeSet(64, 48);
    std::vector<Vec4> old(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < old.size(); ++i)
        old[i] = {static_cast<float>(i % 7) - 3.0f, 0.25f * static_cast<float>(i % 5), 0.125f * (i % 9), 1.0f};
    writeRgba(set.motion[1 - set.current], old);
    writeState(0.0f, 40.0f, false, 5.0f);
    temporalPass(res, programs[Program::Temporal], set, true, MotionTuning{});
    const std::vector<Vec4> copied = read(set.motion[set.current]);
    size_t differing = 0;
    for (size_t i = 0; i < old.size(); ++i)
        differing += copied[i].x != old[i].x || copied[i].y != old[i].y || copied[i].z != old[i].z ||
                     copied[i].w != old[i].w;
    EXPECT_EQ(differing, 0u);

    // Without history the repeat writes no motion at all.
    temporalPass(res, programs[Program::Temporal], set, false, MotionTuning{});
    size_t nonZero = 0;
    for (const Vec4& v : read(set.motion[set.current])) nonZero += v.x != 0 || v.y != 0 || v.z != 0;
    EXPECT_EQ(nonZero, 0u);

    // A confident uniform motion, scattered at two ages of the newest frame.
    std::vector<Vec4> uniform(static_cast<size_t>(w) * h, Vec4{3.0f, 0.0f, 1.0f, 1.0f});
    writeRgba(set.motion[set.current], uniform);
    spatialPass(res, programs[Program::Spatial], set);
    scatterPass(res, programs[Program::Scatter], set, 0.0f, 4.0f);
    const std::vector<Vec4> young = read(set.motionForward);
    writeState(30.0f, 40.0f, false, 5.0f);
    scatterPass(res, programs[Program::Scatter], set, 0.0f, 4.0f);
    const std::vector<Vec4> aged = read(set.motionForward);
    // Once the motion has carried content on by more than 0.75 texels
    // (k = 0.75: 1.125 half-size texels), nothing lands on the left column,
    // which keeps its own motion unmarked.
    const int mw = set.motionForward.texture.width;
    EXPECT_EQ(young[5 * mw + 0].w, 1.0f);
    EXPECT_EQ(aged[5 * mw + 0].w, 0.0f);
    EXPECT_EQ(aged[5 * mw + 10].w, 1.0f);
}

TEST_F(MotionGL, ConfidenceBuildsOnSteadyMotionAndABrightnessJumpZeroesIt) {
    makeSet(128, 72);
    const auto tick = [&](int index, double shift, float brightness, bool reset) {
        std::vector<float> luma = shiftedLuma(w, h, shift);
        for (float& l : luma) l += brightness;
        motionTick(luma, true, reset, static_cast<float>(index + 1));
    };
    for (int i = 0; i < 8; ++i) {
        tick(i, 2.0 * i, 0.0f, i == 0);
        if (i < 7) flip();
    }
    double sx = 0, sc = 0;
    int n = 0;
    forInterior(set.motion[set.current], 12, [&](int, int, Vec4 v) {
        sx += v.x;
        sc += v.z;
        ++n;
    });
    std::printf("[ measured ] after 8 ticks: mean motion x %.3f, mean confidence %.3f\n", sx / n, sc / n);
    EXPECT_NEAR(sx / n, 2.0, 0.05);
    EXPECT_GT(sc / n, 0.8);
    // Content entering at the border is hardly trusted (the outermost texel
    // centres lie half a texel inside, where the fall-off has just begun).
    const std::vector<Vec4> m = read(set.motion[set.current]);
    float borderConfidence = 0;
    for (int y = 0; y < h; ++y) borderConfidence = std::max(borderConfidence, m[static_cast<size_t>(y) * w].z);
    EXPECT_LT(borderConfidence, 0.05f);

    flip();
    tick(8, 16.0, 0.25f, false);  // the whole picture brightens as it moves
    const std::vector<Vec4> flow = read(set.flowA[0]), jumped = read(set.motion[set.current]);
    size_t confident = 0, blended = 0;
    for (size_t i = 0; i < flow.size(); ++i) {
        confident += jumped[i].z != 0.0f;
        blended += jumped[i].x != flow[i].x || jumped[i].y != flow[i].y;
    }
    EXPECT_EQ(confident, 0u);
    EXPECT_EQ(blended, 0u);
}

class ScatterGL : public MotionGL {
protected:
    // A motionSmooth whose 2 x 2 blocks hold one value each, so that every
    // motionForward texel centre samples exactly one block.
    std::vector<Vec4> blocks;
    int mw = 0, mh = 0;
    void start() {
        makeSet(64, 64);
        mw = set.motionForward.texture.width;
        mh = set.motionForward.texture.height;
        blocks.assign(static_cast<size_t>(mw) * mh, Vec4{0, 0, 0, 1});
    }
    void put(int bx, int by, Vec4 v) { blocks[static_cast<size_t>(by) * mw + bx] = v; }
    std::vector<Vec4> scatter(float since, float interval, float predictionMs) {
        std::vector<Vec4> full(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) full[static_cast<size_t>(y) * w + x] = blocks[(y / 2) * mw + x / 2];
        writeRgba(set.motionSmooth, full);
        writeState(since, interval, true, 10.0f);
        scatterPass(res, programs[Program::Scatter], set, predictionMs, 4.0f);
        return read(set.motionForward);
    }
    Vec4 at(const std::vector<Vec4>& f, int x, int y) const { return f[static_cast<size_t>(y) * mw + x]; }
};

TEST_F(ScatterGL, MotionLandsWithinItsReachOnly) {
    start();
    // k = 2 (the prediction of 40 ms plus an age of 40 ms over 40 ms).
    put(4, 10, {8.0f, 0.0f, 1.0f, 1});    // lands 8 texels ahead: within the 8.75 reach
    put(4, 20, {10.0f, 0.0f, 1.0f, 1});   // would land 10 ahead: beyond it
    const std::vector<Vec4> f = scatter(40.0f, 40.0f, 40.0f);
    EXPECT_EQ(at(f, 12, 10).x, 8.0f);
    EXPECT_EQ(at(f, 12, 10).w, 1.0f);
    EXPECT_EQ(at(f, 14, 20).x, 0.0f);  // keeps its own (zero) motion
    EXPECT_EQ(at(f, 14, 20).w, 1.0f);  // its own zero motion lands on it
    // The origin of the far motion is left by its own motion and reached by
    // nothing else: it keeps what it had, unmarked.
    EXPECT_EQ(at(f, 4, 20).x, 10.0f);
    EXPECT_EQ(at(f, 4, 20).w, 0.0f);

    // k = 0: every texel takes its own motion, marked.
    const std::vector<Vec4> still = scatter(0.0f, 40.0f, 0.0f);
    EXPECT_EQ(at(still, 4, 20).x, 10.0f);
    EXPECT_EQ(at(still, 4, 20).w, 1.0f);
    EXPECT_EQ(at(still, 12, 10).x, 0.0f);
    EXPECT_EQ(at(still, 12, 10).w, 1.0f);
}

TEST_F(ScatterGL, FastestMostConfidentWinsAndTiesKeepTheFirstInScanOrder) {
    start();
    // k = 1. Onto (16, 16): from below (0, -3) and from the left (-3, 0),
    // equal |v|^2 x confidence: the one with the lower row is met first.
    put(16, 13, {0.0f, 6.0f, 1.0f, 1});
    put(13, 16, {6.0f, 0.0f, 1.0f, 1});
    // Onto (16, 24): the one met later in the scan is faster and wins.
    put(16, 21, {0.0f, 6.0f, 1.0f, 1});   // lands on (16, 24), m = 36
    put(12, 24, {8.0f, 0.0f, 1.0f, 1});   // lands on (16, 24), m = 64
    const std::vector<Vec4> f = scatter(40.0f, 40.0f, 0.0f);
    EXPECT_EQ(at(f, 16, 16).x, 0.0f);
    EXPECT_EQ(at(f, 16, 16).y, 6.0f);
    EXPECT_EQ(at(f, 16, 16).w, 1.0f);
    EXPECT_EQ(at(f, 16, 24).x, 8.0f);
    EXPECT_EQ(at(f, 16, 24).y, 0.0f);
}

class WarpGL : public MotionGL {
protected:
    testsupport::HostFramebuffer fb;
    GLuint input = 0;
    int pw = 0, ph = 0;
    std::vector<uint8_t> picture;

    void TearDown() override {
        if (input != 0) glDeleteTextures(1, &input);
        fb.destroy();
        MotionGL::TearDown();
    }
    // A picture whose red channel is a horizontal ramp (bilinear shifts of
    // it read back as positions) and whose other channels vary per texel.
    void start(int width, int height) {
        pw = width;
        ph = height;
        makeSet(pw, ph);
        picture = testsupport::testPicture(pw, ph, 5);
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) picture[(static_cast<size_t>(y) * pw + x) * 4] = static_cast<uint8_t>(x);
        input = testsupport::makeTexture(pw, ph, pw, ph, picture);
        ASSERT_TRUE(fb.create(pw, ph));
    }
    void uniformMotion(Vec4 v) {
        writeRgba(set.motionForward, std::vector<Vec4>(static_cast<size_t>(set.motionForward.texture.width) *
                                                           set.motionForward.texture.height,
                                                       v));
    }
    std::vector<uint8_t> warp(float predictionMs) {
        fb.clear(0, 0, 0, 0);
        warpPass(res, programs[Program::Warp], hud, set, input, SourceExtent{}, Viewport{0, 0, pw, ph},
                 fb.framebuffer, pw, ph, predictionMs, 4.0f);
        resetPassState(res);
        glBindVertexArray(res.vertexArray);
        return fb.read();
    }
    // Mean shift of the red ramp in the middle rows, in pixels.
    double measuredShift(const std::vector<uint8_t>& out) const {
        double sum = 0;
        int n = 0;
        for (int y = ph / 4; y < 3 * ph / 4; ++y)
            for (int x = pw / 4; x < 3 * pw / 4; ++x) {
                sum += x - out[(static_cast<size_t>(y) * pw + x) * 4];
                ++n;
            }
        return sum / n;
    }
};

TEST_F(WarpGL, ZeroMotionCopiesTheInputBitForBit) {
    start(160, 90);
    uniformMotion({0, 0, 1, 1});
    writeState(10.0f, 40.0f, false, 10.0f);
    EXPECT_EQ(warp(30.0f), picture);
    // A confident motion before three camera frames were seen moves nothing.
    uniformMotion({4, 0, 1, 1});
    writeState(0.0f, 40.0f, true, 2.0f);
    EXPECT_EQ(warp(40.0f), picture);
}

TEST_F(WarpGL, ViewportOfAnotherSizeResamplesAsThePassThroughDoes) {
    start(160, 90);
    uniformMotion({0, 0, 1, 1});
    writeState(10.0f, 40.0f, false, 10.0f);
    testsupport::HostFramebuffer large;
    ASSERT_TRUE(large.create(240, 135));
    const Viewport viewport{0, 0, 240, 135};
    warpPass(res, programs[Program::Warp], hud, set, input, SourceExtent{}, viewport, large.framebuffer, pw, ph, 0.0f,
             4.0f);
    const std::vector<uint8_t> warped = large.read();
    ASSERT_TRUE(programs[Program::OutputCopy].link(shaderSource("output_copy.frag"), true));
    outputCopy(res, programs[Program::OutputCopy], hud, input, SourceExtent{}, viewport, large.framebuffer, pw, ph);
    const std::vector<uint8_t> copied = large.read();
    resetPassState(res);
    glBindVertexArray(res.vertexArray);
    large.destroy();
    EXPECT_EQ(warped, copied);
}

TEST_F(WarpGL, ShiftFollowsTheMotionUpToATenthOfThePictureHeight) {
    start(160, 90);  // analysis 160 x 90
    // k = 1: 4 analysis texels per camera frame shift by 4 / 160 of the width.
    uniformMotion({4, 0, 1, 1});
    writeState(0.0f, 40.0f, true, 10.0f);
    EXPECT_NEAR(measuredShift(warp(40.0f)), 4.0, 0.1);
    // Half the confidence, half the shift.
    uniformMotion({4, 0, 0.5f, 1});
    EXPECT_NEAR(measuredShift(warp(40.0f)), 2.0, 0.1);
    // 30 texels at k = 1 would be 30 pixels: limited to 0.1 x 90 = 9 pixels
    // (a horizontal shift of a 16:9 picture: 0.1 x 9/16 of the width).
    uniformMotion({30, 0, 1, 1});
    EXPECT_NEAR(measuredShift(warp(40.0f)), 9.0, 0.1);
    // A non-finite motion gives the unshifted input.
    uniformMotion({NAN, 0, 1, 1});
    EXPECT_EQ(warp(40.0f), picture);
}

TEST_F(WarpGL, StalledCameraFadesThePredictionOut) {
    start(160, 90);
    uniformMotion({1, 0, 1, 1});
    // k is capped at 4 intervals; the fade runs from 3 to 6 intervals.
    const struct {
        float ageIntervals;
        double shift;
    } cases[] = {{2.0f, 2.0}, {3.0f, 3.0}, {4.5f, 2.0}, {6.0f, 0.0}, {9.0f, 0.0}};
    for (const auto& c : cases) {
        writeState(40.0f * c.ageIntervals, 40.0f, false, 10.0f);
        const std::vector<uint8_t> out = warp(0.0f);
        EXPECT_NEAR(measuredShift(out), c.shift, 0.1) << c.ageIntervals;
        if (c.shift == 0.0) EXPECT_EQ(out, picture) << c.ageIntervals;
    }
}

}  // namespace

// The analysis passes on a real GL context: luma, tile difference, block
// average and the arrival-state update, each checked against what it must
// compute from known inputs.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "analysis/FrameAnalysis.h"
#include "gl/GlTestHelpers.h"
#include "shaders/ShaderSources.h"

using namespace tarvido;

namespace {

// RGBA floats of a render target's level 0, rows bottom-up.
std::vector<float> readFloats(const RenderTarget& t) {
    std::vector<float> v(static_cast<size_t>(t.texture.width) * t.texture.height * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t.framebuffer);
    glReadPixels(0, 0, t.texture.width, t.texture.height, GL_RGBA, GL_FLOAT, v.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return v;
}

// Replaces level 0 of a float target with RGBA floats.
void writeFloats(const RenderTarget& t, const std::vector<float>& rgba) {
    glBindTexture(GL_TEXTURE_2D, t.texture.name);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t.texture.width, t.texture.height, GL_RGBA, GL_FLOAT, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

std::vector<uint8_t> solidPicture(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < p.size(); i += 4) {
        p[i] = r;
        p[i + 1] = g;
        p[i + 2] = b;
        p[i + 3] = 255;
    }
    return p;
}

class FrameAnalysisGL : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gltest::contextReady()) << testsupport::sharedContext().error();
        gltest::drainErrors();
        gltest::defaultPixelStore();
        ASSERT_TRUE(gltest::makePassResources(pass));
        for (Program p : {Program::Luma, Program::TileDiff, Program::State, Program::BlockAverage})
            ASSERT_TRUE(programs[p].link(shaderSource(programDescription(p).file), false));
    }
    void TearDown() override {
        set.release();
        programs.release();
        gltest::releasePassResources(pass);
        for (GLuint t : textures) glDeleteTextures(1, &t);
        EXPECT_TRUE(gltest::drainErrors().empty());
    }
    GLuint picture(int w, int h, const std::vector<uint8_t>& pixels) {
        textures.push_back(testsupport::makeTexture(w, h, w, h, pixels));
        return textures.back();
    }
    // One analysis tick of `input`, then the flip the frame driver does.
    void tick(GLuint input, double dt = 1000.0 / 60.0, bool reset = false, SourceExtent extent = {}) {
        analyseFrame(pass, programs, set, input, extent, dt, reset, false);
        written = set.current;
        set.current = 1 - set.current;
    }
    std::vector<float> state() { return readFloats(set.arrivalState[written]); }

    PassResources pass;
    ProgramSet programs;
    AnalysisTargets set;
    std::vector<GLuint> textures;
    int written = 0;
};

TEST_F(FrameAnalysisGL, IdenticalPicturesGiveExactlyZeroAndOneTexelChangesItsOwnTile) {
    const int w = 100, h = 50;
    ASSERT_TRUE(set.ensure(w, h, 0.0, true));
    ASSERT_EQ(set.tileDiff.texture.width, 7);
    ASSERT_EQ(set.tileDiff.texture.height, 4);
    auto pixels = testsupport::testPicture(w, h, 21);
    const GLuint a = picture(w, h, pixels);
    const GLuint b = picture(w, h, pixels);  // same content, another texture
    tick(a, 16.0, true);
    tick(b);
    const auto diff0 = readFloats(set.tileDiff);
    for (size_t i = 0; i < diff0.size(); i += 4) EXPECT_EQ(diff0[i], 0.0f) << "tile " << i / 4;

    // One texel in the middle of tile (2, 1): the taps spread it to its
    // neighbours at most, all inside the same tile.
    const int x = 40, y = 24;
    uint8_t* t = &pixels[(static_cast<size_t>(y) * w + x) * 4];
    t[0] = static_cast<uint8_t>(t[0] ^ 0x80);
    t[1] = static_cast<uint8_t>(t[1] ^ 0x80);
    tick(picture(w, h, pixels));
    const auto diff = readFloats(set.tileDiff);
    for (int ty = 0; ty < 4; ++ty)
        for (int tx = 0; tx < 7; ++tx) {
            const float v = diff[(static_cast<size_t>(ty) * 7 + tx) * 4];
            if (tx == 2 && ty == 1)
                EXPECT_GT(v, 0.0f);
            else
                EXPECT_EQ(v, 0.0f) << "tile " << tx << "," << ty;
        }
}

TEST_F(FrameAnalysisGL, BorderTilesAverageOnlyWhatTheyHold) {
    const int w = 100, h = 50;
    ASSERT_TRUE(set.ensure(w, h, 0.0, true));
    tick(picture(w, h, testsupport::testPicture(w, h, 1)), 16.0, true);
    tick(picture(w, h, testsupport::testPicture(w, h, 2)));
    // The expected means from the two luma images the GPU holds.
    const auto now = readFloats(set.luma[written]);
    const auto before = readFloats(set.luma[1 - written]);
    const auto diff = readFloats(set.tileDiff);
    for (int ty = 0; ty < 4; ++ty)
        for (int tx = 0; tx < 7; ++tx) {
            double sum = 0.0;
            int count = 0;
            for (int y = ty * 16; y < std::min(h, ty * 16 + 16); ++y)
                for (int x = tx * 16; x < std::min(w, tx * 16 + 16); ++x) {
                    const size_t i = (static_cast<size_t>(y) * w + x) * 4;
                    sum += std::abs(now[i] - before[i]);
                    ++count;
                }
            // The last column holds 4 x 16 texels, the last row 16 x 2.
            if (tx == 6) EXPECT_EQ(count, ty == 3 ? 8 : 64);
            EXPECT_NEAR(diff[(static_cast<size_t>(ty) * 7 + tx) * 4], sum / count, 1.0e-5)
                << "tile " << tx << "," << ty;
        }
}

TEST_F(FrameAnalysisGL, LumaUsesTheWeightsAndOnlyThePictureExtent) {
    // A 64 x 32 hardware texture whose lower-left 32 x 16 hold the picture
    // (a uniform colour); the rest is white. Analysed at 32 x 16.
    const int w = 32, h = 16;
    ASSERT_TRUE(set.ensure(w, h, 0.0, true));
    std::vector<uint8_t> full = solidPicture(64, 32, 255, 255, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* t = &full[(static_cast<size_t>(y) * 64 + x) * 4];
            t[0] = 200;
            t[1] = 40;
            t[2] = 100;
        }
    tick(picture(64, 32, full), 16.0, true, SourceExtent{0.5f, 0.5f});
    const double want = (0.299 * 200 + 0.587 * 40 + 0.114 * 100) / 255.0;
    const auto luma = readFloats(set.luma[written]);
    // The outermost taps stop half a texel inside the picture's edge: the
    // white past it never blends into the last column or row.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_NEAR(luma[(static_cast<size_t>(y) * w + x) * 4], want, 1.0e-3) << x << "," << y;
}

TEST_F(FrameAnalysisGL, BlockAverageGivesTheMeanOfTheTileMeans) {
    ASSERT_TRUE(set.ensure(384, 216, 0.0, true));
    ASSERT_EQ(set.residual.texture.width, 384);
    ASSERT_EQ(set.residualTiles.texture.width, 24);
    ASSERT_EQ(set.residualTiles.texture.height, 14);
    // 216 = 13 x 16 + 8: the top row of tiles is half height and must weigh
    // as much as any other tile. Values grow with y so that a texel-weighted
    // mean would differ.
    std::vector<float> source(384 * 216 * 4, 0.0f);
    for (int y = 0; y < 216; ++y)
        for (int x = 0; x < 384; ++x) {
            source[(static_cast<size_t>(y) * 384 + x) * 4] = static_cast<float>(y) / 216.0f;
            source[(static_cast<size_t>(y) * 384 + x) * 4 + 1] = static_cast<float>((x * 7 + y * 3) % 11) / 10.0f;
        }
    writeFloats(set.residual, source);
    blockAverage(pass, programs[Program::BlockAverage], set.residual, set.residualTiles, set.residualMean);
    double want[2] = {0.0, 0.0};
    for (int ty = 0; ty < 14; ++ty)
        for (int tx = 0; tx < 24; ++tx)
            for (int c = 0; c < 2; ++c) {
                double sum = 0.0;
                int n = 0;
                for (int y = ty * 16; y < std::min(216, ty * 16 + 16); ++y)
                    for (int x = tx * 16; x < tx * 16 + 16; ++x, ++n)
                        sum += source[(static_cast<size_t>(y) * 384 + x) * 4 + c];
                want[c] += sum / n / (24 * 14);
            }
    const auto mean = readFloats(set.residualMean);
    EXPECT_NEAR(mean[0], want[0], 1.0e-5);
    EXPECT_NEAR(mean[1], want[1], 1.0e-5);
}

TEST_F(FrameAnalysisGL, StateStartsAfreshOnResetAndOnCorruptState) {
    const int w = 32, h = 32;
    ASSERT_TRUE(set.ensure(w, h, 0.0, true));
    const GLuint a = picture(w, h, testsupport::testPicture(w, h, 3));
    const GLuint b = picture(w, h, testsupport::testPicture(w, h, 4));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        std::vector<float> previous;  // both texels of the state before the tick
        double dt;
        bool reset;
        float wantInterval;
    };
    const std::vector<float> healthy = {5.0f, 40.0f, 0.0f, 30.0f, 12.0f, 0.5f, 0.0f, 1.0f};
    const Case cases[] = {
        {"reset tick at 60 Hz", healthy, 1000.0 / 60.0, true, 16.666666f},
        {"reset tick after a long host frame", healthy, 300.0, true, 250.0f},
        {"reset tick with a tiny step", healthy, 0.25, true, 1.0f},
        {"NaN since", {nan, 40.0f, 0.0f, 30.0f, 12.0f, 0.5f, 0.0f, 1.0f}, 10.0, false, 10.0f},
        {"NaN interval", {5.0f, nan, 0.0f, 30.0f, 12.0f, 0.5f, 0.0f, 1.0f}, 10.0, false, 10.0f},
        {"NaN count", {5.0f, 40.0f, 0.0f, nan, 12.0f, 0.5f, 0.0f, 1.0f}, 10.0, false, 10.0f},
        {"NaN seen", {5.0f, 40.0f, 0.0f, 30.0f, nan, 0.5f, 0.0f, 1.0f}, 10.0, false, 10.0f},
        {"NaN repeat share", {5.0f, 40.0f, 0.0f, 30.0f, 12.0f, nan, 0.0f, 1.0f}, 10.0, false, 10.0f},
        {"infinite interval", {5.0f, inf, 0.0f, 30.0f, 12.0f, 0.5f, 0.0f, 1.0f}, 10.0, false, 10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Whatever the tile difference says: a new picture on every case.
        tick(a, 16.0, true);
        writeFloats(set.arrivalState[1 - set.current], c.previous);
        tick(b, c.dt, c.reset);
        const auto s = state();
        const std::vector<float> want = {0.0f, c.wantInterval, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
        for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(s[i], want[i]) << "component " << i;
    }
}

TEST_F(FrameAnalysisGL, StateUpdatesOnNewAndRepeatedFrames) {
    const int w = 32, h = 32;
    ASSERT_TRUE(set.ensure(w, h, 0.0, true));
    const GLuint a = picture(w, h, testsupport::testPicture(w, h, 5));
    const GLuint b = picture(w, h, testsupport::testPicture(w, h, 6));
    const float dt = 10.0f;
    struct Case {
        const char* what;
        GLuint second;  // a: repeated frame, b: new frame
        std::vector<float> previous;
        std::vector<float> want;
    };
    const Case cases[] = {
        // Repeated: since and seen grow by dt, dup moves 1 % towards 1.
        {"repeat", a, {5.0f, 40.0f, 1.0f, 30.0f, 12.0f, 0.5f, 0.0f, 1.0f},
         {15.0f, 40.0f, 0.0f, 30.0f, 22.0f, 0.505f, 0.0f, 1.0f}},
        // New, second frame of a run: the interval is the measured one.
        {"new, count 2", b, {5.0f, 16.0f, 1.0f, 2.0f, 22.0f, 0.5f, 0.0f, 1.0f},
         {0.0f, 32.0f, 1.0f, 3.0f, 0.0f, 0.495f, 0.0f, 1.0f}},
        // New on a slower camera: interval blended at 0.25; since = the part
        // of the last interval after the estimated arrival, clamped to 0.95 dt.
        {"new, slower camera", b, {30.0f, 40.0f, 1.0f, 5.0f, 25.0f, 0.5f, 0.0f, 1.0f},
         {1.25f, 38.75f, 1.0f, 6.0f, 0.0f, 0.495f, 0.0f, 1.0f}},
        {"new, arrival late in the interval", b, {36.0f, 40.0f, 1.0f, 50.0f, 44.0f, 0.5f, 0.0f, 1.0f},
         {5.3f, 40.7f, 1.0f, 51.0f, 0.0f, 0.495f, 0.0f, 1.0f}},
        {"new, since clamped to 0.95 dt", b, {45.0f, 40.0f, 1.0f, 50.0f, 44.0f, 0.5f, 0.0f, 1.0f},
         {9.5f, 40.7f, 1.0f, 51.0f, 0.0f, 0.495f, 0.0f, 1.0f}},
        // A camera as fast as the host: no repeats, so the phase is unknown.
        {"new, no repeats", b, {40.0f, 40.0f, 1.0f, 50.0f, 44.0f, 0.0f, 0.0f, 1.0f},
         {0.0f, 40.7f, 1.0f, 51.0f, 0.0f, 0.0f, 0.0f, 1.0f}},
        {"count and ages stay within their caps", b,
         {99999.0f, 40.0f, 1.0f, 100000.0f, 99995.0f, 0.5f, 0.0f, 1.0f},
         {9.5f, 50.5f, 1.0f, 100000.0f, 0.0f, 0.495f, 0.0f, 1.0f}},
        {"ages stay below their cap on repeats", a,
         {99999.0f, 40.0f, 0.0f, 100000.0f, 99995.0f, 0.5f, 0.0f, 1.0f},
         {100000.0f, 40.0f, 0.0f, 100000.0f, 100000.0f, 0.505f, 0.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tick(a, dt, true);
        writeFloats(set.arrivalState[1 - set.current], c.previous);
        tick(c.second, dt, false);
        const auto s = state();
        for (int i = 0; i < 8; ++i) EXPECT_NEAR(s[i], c.want[i], 1.0e-4f * std::max(1.0f, c.want[i])) << i;
    }
}

}  // namespace

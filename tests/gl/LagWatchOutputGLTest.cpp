// Lag Watch's bounds measured on the plugin's own output: two instances on
// the same input frame and the same clock, in pass-through ("Smooth" off),
// one with "Lag Watch" switched on and one without, compared host frame by
// host frame over the code's fade-in, its full-scale run and its fade-out.
// What the eye must not see: no channel of any pixel moved by more than 2
// code values (8-bit), no 16 x 16 block's mean Rec. 709 luma by more than
// 0.5. What must hold besides: with the switch never on the output is the
// picture bit for bit, and once the switch is off and the fade is over it is
// again, with the watch's GL records freed and the memory figure back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "glload/GlLoader.h"
#include "plugin/Tarvido.h"
#include "support/EglContext.h"
#include "support/GlContract.h"
#include "support/PluginHost.h"

using namespace tarvido;

namespace {

constexpr int kW = 192, kH = 128;
constexpr double kHostMs = 1000.0 / 60.0;
constexpr double kLuma[3] = {0.2126, 0.7152, 0.0722};

// A picture with large flat areas and slow gradients (where every pixel of a
// region would round the same way), a band of fine noise, and values near
// black and white (where the code clips).
std::vector<uint8_t> flatsAndGradients(int w, int h) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    uint32_t s = 77;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = &p[(static_cast<size_t>(y) * w + x) * 4];
            s = s * 1664525u + 1013904223u;
            int v[3];
            if (x < w / 3) {
                v[0] = 128, v[1] = 96, v[2] = y < h / 2 ? 200 : 1;  // flat, blue near black below
            } else if (x < 2 * w / 3) {
                v[0] = 40 + y, v[1] = 255 - y / 2, v[2] = 254 - x / 4;  // gradients, green near white
            } else {
                for (int& c : v) c = static_cast<int>((s >> 24) & 0xff), s = s * 1664525u + 1013904223u;
            }
            for (int c = 0; c < 3; ++c) px[c] = static_cast<uint8_t>(std::clamp(v[c], 0, 255));
            px[3] = 255;
        }
    return p;
}

// A float picture whose values lie between code values, on a texture format
// hosts hand over for deep colour.
GLuint halfFloatTexture(int w, int h) {
    std::vector<float> p(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* px = &p[(static_cast<size_t>(y) * w + x) * 4];
            px[0] = 0.3f + 0.4f * static_cast<float>(x) / w + 0.37f / 255.0f;
            px[1] = 0.5f + 0.2f * std::sin(y * 0.09f);
            px[2] = 0.45f + 0.5f * static_cast<float>(y) / h - 0.21f / 255.0f;
            px[3] = 1.0f;
        }
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_FLOAT, p.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

// How one output differs from the other.
struct Difference {
    int channel = 0;        // largest |difference| of a colour channel, code values
    double block = 0.0;     // largest |mean luma difference| of a 16 x 16 block, any position
    double blueMean = 0.0;  // mean blue difference over the picture
    size_t alphaMoved = 0;  // pixels whose alpha differs
};

Difference compare(const std::vector<uint8_t>& on, const std::vector<uint8_t>& off, int w, int h) {
    Difference d;
    // Summed-area table of the luma difference, one row and column of zeros.
    std::vector<double> sum(static_cast<size_t>(w + 1) * (h + 1), 0.0);
    double blue = 0.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = (static_cast<size_t>(y) * w + x) * 4;
            double luma = 0.0;
            for (int c = 0; c < 3; ++c) {
                const int delta = int(on[i + c]) - int(off[i + c]);
                d.channel = std::max(d.channel, std::abs(delta));
                luma += kLuma[c] * delta;
            }
            blue += int(on[i + 2]) - int(off[i + 2]);
            if (on[i + 3] != off[i + 3]) ++d.alphaMoved;
            sum[static_cast<size_t>(y + 1) * (w + 1) + x + 1] = luma + sum[static_cast<size_t>(y) * (w + 1) + x + 1] +
                                                                 sum[static_cast<size_t>(y + 1) * (w + 1) + x] -
                                                                 sum[static_cast<size_t>(y) * (w + 1) + x];
        }
    const auto at = [&](int x, int y) { return sum[static_cast<size_t>(y) * (w + 1) + x]; };
    for (int y = 0; y + 16 <= h; ++y)
        for (int x = 0; x + 16 <= w; ++x) {
            const double s = at(x + 16, y + 16) - at(x, y + 16) - at(x + 16, y) + at(x, y);
            d.block = std::max(d.block, std::fabs(s / 256.0));
        }
    d.blueMean = blue / (static_cast<double>(w) * h);
    return d;
}

class LagWatchOutputGL : public ::testing::Test {
protected:
    void SetUp() override {
        auto& context = testsupport::sharedContext();
        ASSERT_TRUE(context.ok()) << context.error();
        ASSERT_TRUE(loadGlEntryPoints());
        for (testsupport::HostFramebuffer& fb : hosts) ASSERT_TRUE(fb.create(kW, kH));
        glBindFramebuffer(GL_FRAMEBUFFER, hosts[0].framebuffer);
        glViewport(0, 0, kW, kH);
        hostState = testsupport::captureHostState();
        const ffgl::FFGLViewportStruct vp{0, 0, kW, kH};
        for (Tarvido* t : {&watched, &plain}) {
            t->clock = [this] { return nowMs; };
            ASSERT_EQ(t->initGL(&vp), ffgl::FF_SUCCESS);
            ASSERT_EQ(t->setFloatParameter(kSmooth, 0.0f), ffgl::FF_SUCCESS);
        }
    }
    void TearDown() override {
        watched.deInitGL();
        plain.deInitGL();
        for (testsupport::HostFramebuffer& fb : hosts) fb.destroy();
        for (GLuint t : textures) glDeleteTextures(1, &t);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // One host frame of both instances on `input`, each into its own host
    // framebuffer with the host's state checked after the call; returns the
    // watched output and the plain one.
    void hostFrame(GLuint input, std::vector<uint8_t>& on, std::vector<uint8_t>& off) {
        ffgl::FFGLTextureStruct record{kW, kH, kW, kH, input};
        ffgl::FFGLTextureStruct* inputs[] = {&record};
        Tarvido* const instances[2] = {&watched, &plain};
        for (int k = 0; k < 2; ++k) {
            glBindFramebuffer(GL_FRAMEBUFFER, hosts[k].framebuffer);
            hostState.framebuffer = static_cast<GLint>(hosts[k].framebuffer);
            ffgl::ProcessOpenGLStruct frame{1, inputs, hosts[k].framebuffer};
            ASSERT_EQ(instances[k]->processOpenGL(&frame), ffgl::FF_SUCCESS);
            ASSERT_EQ(testsupport::describeViolations(hostState), "");
        }
        on = hosts[0].read();
        off = hosts[1].read();
        nowMs += kHostMs;
    }

    GLuint keep(GLuint t) {
        textures.push_back(t);
        return t;
    }

    testsupport::HostFramebuffer hosts[2];
    testsupport::HostGlState hostState;
    Tarvido watched, plain;
    double nowMs = 1.8e12;
    std::vector<GLuint> textures;
};

TEST_F(LagWatchOutputGL, CodeStaysWithinItsBoundsOnThePassThroughOutputAndLeavesNothingWhenOff) {
    auto noise = testsupport::testPicture(kW, kH, 13);
    for (size_t i = 3; i < noise.size(); i += 4) noise[i] = 255;  // a camera's picture is opaque
    auto translucent = testsupport::testPicture(kW, kH, 14);      // alpha varied: premultiplied input
    const auto flats = flatsAndGradients(kW, kH);
    const struct {
        const char* what;
        GLuint input;
        const std::vector<uint8_t>* pixels;  // the picture itself, where it is 8-bit
    } inputs[] = {
        {"8-bit noise", keep(testsupport::makeTexture(kW, kH, kW, kH, noise)), &noise},
        {"8-bit flats and gradients", keep(testsupport::makeTexture(kW, kH, kW, kH, flats)), &flats},
        {"8-bit noise, alpha varied", keep(testsupport::makeTexture(kW, kH, kW, kH, translucent)), &translucent},
        {"half float between code values", keep(halfFloatTexture(kW, kH)), nullptr},
    };
    // The switch never on, then on for two and a half seconds of host frames
    // (the fade is half a second), then off for three quarters of a second.
    constexpr int kNeverOn = 30, kOn = 150, kOff = 45;
    constexpr double kFadeMs = 500.0;
    std::vector<uint8_t> on, off;
    double worstChannel = 0.0, worstBlock = 0.0;
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.what);
        ASSERT_EQ(watched.setFloatParameter(kLagWatch, 0.0f), ffgl::FF_SUCCESS);

        for (int f = 0; f < kNeverOn; ++f) {
            hostFrame(in.input, on, off);
            ASSERT_EQ(on, off) << "frame " << f << " with the switch never on";
            if (in.pixels != nullptr) ASSERT_EQ(on, *in.pixels) << "frame " << f << " is not the picture";
            EXPECT_FALSE(watched.hud().watchCode.on);
        }
        EXPECT_FALSE(watched.lagWatch().created());
        const uint64_t memoryOff = watched.memoryBytes();
        EXPECT_EQ(memoryOff, plain.memoryBytes());
        glFinish();
        const testsupport::LiveGlNames namesOff = testsupport::countLiveGlNames();

        ASSERT_EQ(watched.setFloatParameter(kLagWatch, 1.0f), ffgl::FF_SUCCESS);
        const double switchedOn = nowMs;
        int channel = 0, coded = 0;
        double block = 0.0, largestDrawn = 0.0, earlyDrawn = 0.0, worstBlueError = 0.0;
        for (int f = 0; f < kOn; ++f) {
            const double t = nowMs - switchedOn;
            hostFrame(in.input, on, off);
            const Difference d = compare(on, off, kW, kH);
            channel = std::max(channel, d.channel);
            block = std::max(block, d.block);
            EXPECT_EQ(d.alphaMoved, 0u) << "frame " << f;
            const WatchCodeDraw& drawn = watched.hud().watchCode;
            const double blue = drawn.on ? drawn.offset[2] : 0.0;
            largestDrawn = std::max(largestDrawn, std::fabs(blue));
            if (t < 100.0) earlyDrawn = std::max(earlyDrawn, std::fabs(blue));
            if (d.channel > 0) ++coded;
            // What the output shows is the code the plugin says it drew (less
            // what clipping and the input's coverage take on the way).
            if (in.pixels != nullptr && in.pixels != &translucent) {
                worstBlueError = std::max(worstBlueError, std::fabs(d.blueMean - blue));
                EXPECT_NEAR(d.blueMean, blue, 0.1 + 0.1 * std::fabs(blue)) << "frame " << f;
            }
        }
        EXPECT_TRUE(watched.lagWatch().created());
        const uint64_t memoryOn = watched.memoryBytes();
        EXPECT_GT(memoryOn, memoryOff);
        EXPECT_EQ(memoryOn - memoryOff, watched.lagWatch().bytes());
        // Faded in, not switched on at once, and at its largest values after.
        EXPECT_LE(earlyDrawn, 0.25) << "the code was not faded in";
        EXPECT_GE(largestDrawn, 1.9) << "the code never reached its full scale";
        EXPECT_GT(coded, kOn / 2) << "frames that carry the code";

        ASSERT_EQ(watched.setFloatParameter(kLagWatch, 0.0f), ffgl::FF_SUCCESS);
        const double switchedOff = nowMs;
        int codedWhileFading = 0;
        for (int f = 0; f < kOff; ++f) {
            const double t = nowMs - switchedOff;
            hostFrame(in.input, on, off);
            const Difference d = compare(on, off, kW, kH);
            channel = std::max(channel, d.channel);
            block = std::max(block, d.block);
            EXPECT_EQ(d.alphaMoved, 0u) << "frame " << f << " after the switch went off";
            if (t < 100.0 && d.channel > 0) ++codedWhileFading;
            if (t > kFadeMs + 1.0) {
                ASSERT_EQ(on, off) << "frame " << f << ", " << t << " ms after the switch went off";
                if (in.pixels != nullptr) ASSERT_EQ(on, *in.pixels);
            }
        }
        EXPECT_GT(codedWhileFading, 0) << "the code stopped at once instead of fading out";
        EXPECT_FALSE(watched.lagWatch().created()) << "the watch's GL records outlive its fade";
        EXPECT_EQ(watched.memoryBytes(), memoryOff);
        glFinish();
        EXPECT_EQ(testsupport::countLiveGlNames(), namesOff) << testsupport::countLiveGlNames().describe();

        char blueError[64] = "";
        if (in.pixels != nullptr && in.pixels != &translucent)
            std::snprintf(blueError, sizeof blueError, ", mean blue off the drawn code by at most %.3f",
                          worstBlueError);
        std::printf("[ measured ] %s, %d host frames: largest channel change %d code values, largest 16x16 block "
                    "luma change %.3f code values, largest blue drawn %.3f code values%s, watch memory %llu bytes\n",
                    in.what, kOn + kOff, channel, block, largestDrawn, blueError,
                    static_cast<unsigned long long>(memoryOn - memoryOff));
        EXPECT_LE(channel, 2);
        EXPECT_LE(block, 0.5);
        worstChannel = std::max(worstChannel, static_cast<double>(channel));
        worstBlock = std::max(worstBlock, block);
    }
    std::printf("[ measured ] over every input: channel at most %.0f code values, 16x16 block luma at most %.3f "
                "code values\n", worstChannel, worstBlock);
}

}  // namespace

namespace {

// A host may tear the plugin's GL down and set it up again while "Lag Watch"
// stays on (a new context, a moved output). The watch's GL records go with
// the teardown; the frames after the set-up make them again and read the
// camera as before, with the code still drawn within its bounds, instead of
// drawing a code that nothing reads any more.
TEST_F(LagWatchOutputGL, AGlTearDownAndSetUpWhileWatchingReadsTheCameraAgain) {
    auto noise = testsupport::testPicture(kW, kH, 15);
    for (size_t i = 3; i < noise.size(); i += 4) noise[i] = 255;
    const GLuint input = keep(testsupport::makeTexture(kW, kH, kW, kH, noise));
    ASSERT_EQ(watched.setFloatParameter(kLagWatch, 1.0f), ffgl::FF_SUCCESS);
    std::vector<uint8_t> on, off;
    for (int f = 0; f < 60; ++f) hostFrame(input, on, off);
    ASSERT_TRUE(watched.lagWatch().created());
    const int32_t fedBefore = watched.lagWatch().gridsFed();
    EXPECT_GT(fedBefore, 50) << "camera grids read while watching";

    ASSERT_EQ(watched.deInitGL(), ffgl::FF_SUCCESS);
    EXPECT_FALSE(watched.lagWatch().created());
    const ffgl::FFGLViewportStruct vp{0, 0, kW, kH};
    ASSERT_EQ(watched.initGL(&vp), ffgl::FF_SUCCESS);

    int channel = 0;
    for (int f = 0; f < 60; ++f) {
        hostFrame(input, on, off);
        channel = std::max(channel, compare(on, off, kW, kH).channel);
    }
    EXPECT_TRUE(watched.lagWatch().created()) << "the watch's GL records were not made again";
    EXPECT_TRUE(watched.lagWatch().watching());
    const int32_t fedAfter = watched.lagWatch().gridsFed() - fedBefore;
    std::printf("[ measured ] camera grids read: %d in the 60 host frames before the teardown, %d in the 60 after\n",
                fedBefore, fedAfter);
    EXPECT_GT(fedAfter, 50) << "the camera is no longer read after the set-up";
    EXPECT_GT(channel, 0) << "the code is no longer drawn";
    EXPECT_LE(channel, 2);
    EXPECT_EQ(watched.memoryBytes() - plain.memoryBytes(), watched.lagWatch().bytes());
}

}  // namespace

namespace {

// A picture of one colour, opaque.
std::vector<uint8_t> solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < p.size(); i += 4) {
        p[i] = r;
        p[i + 1] = g;
        p[i + 2] = b;
        p[i + 3] = 255;
    }
    return p;
}

// Where one side of the code would clip (pure black: nothing below 0; white
// and saturated colours: nothing above 255), the other side must not be
// drawn alone: the pairs would no longer average out and the picture would
// be lifted (black toward blue) for as long as the watch runs. Over the
// code's full-scale run, the output's mean change per channel (over the
// picture and the frames) stays at the code's own rounding; pure black and
// the saturated colours pass bit for bit; a picture half black, half grey
// still carries the code in its grey half.
TEST_F(LagWatchOutputGL, ClippedSidesAreDroppedSoBlackIsNotLifted) {
    std::vector<uint8_t> halves = solid(kW, kH, 0, 0, 0);
    for (int y = 0; y < kH; ++y)
        for (int x = kW / 2; x < kW; ++x)
            for (int c = 0; c < 3; ++c) halves[(static_cast<size_t>(y) * kW + x) * 4 + c] = 128;
    const struct {
        const char* what;
        std::vector<uint8_t> pixels;
        bool untouched;  // every output frame is the picture, bit for bit
    } inputs[] = {
        {"pure black", solid(kW, kH, 0, 0, 0), true},
        {"white", solid(kW, kH, 255, 255, 255), true},
        {"saturated blue", solid(kW, kH, 0, 0, 255), true},
        {"saturated yellow", solid(kW, kH, 255, 255, 0), true},
        {"one code value above black", solid(kW, kH, 1, 1, 1), false},
        {"half black, half grey", halves, false},
    };
    constexpr int kFrames = 150;   // 2.5 s: the fade-in and two seconds at full scale
    constexpr double kFadeMs = 500.0;
    double worstLift = 0.0;
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.what);
        const GLuint input = keep(testsupport::makeTexture(kW, kH, kW, kH, in.pixels));
        ASSERT_EQ(watched.setFloatParameter(kLagWatch, 1.0f), ffgl::FF_SUCCESS);
        const double switchedOn = nowMs;
        std::vector<uint8_t> on, off;
        double sum[3] = {0.0, 0.0, 0.0};
        int counted = 0, touched = 0, channel = 0, codedGreyFrames = 0;
        for (int f = 0; f < kFrames; ++f) {
            const double t = nowMs - switchedOn;
            hostFrame(input, on, off);
            ASSERT_EQ(off, in.pixels);
            if (on != off) ++touched;
            bool codedGrey = false;
            double frame[3] = {0.0, 0.0, 0.0};
            for (size_t i = 0; i < on.size(); i += 4) {
                for (int c = 0; c < 3; ++c) {
                    const int delta = int(on[i + c]) - int(off[i + c]);
                    frame[c] += delta;
                    channel = std::max(channel, std::abs(delta));
                    if (delta != 0 && in.pixels[i + c] == 128) codedGrey = true;
                }
            }
            codedGreyFrames += codedGrey ? 1 : 0;
            if (t < kFadeMs) continue;
            for (int c = 0; c < 3; ++c) sum[c] += frame[c] / (static_cast<double>(kW) * kH);
            ++counted;
        }
        ASSERT_GT(counted, 0);
        double lift[3], luma = 0.0;
        for (int c = 0; c < 3; ++c) {
            lift[c] = sum[c] / counted;
            luma += kLuma[c] * lift[c];
        }
        std::printf("[ measured ] %s: mean change over %d full-scale frames R %+.3f G %+.3f B %+.3f (luma %+.3f) "
                    "code values; %d of %d frames touched, largest channel change %d\n",
                    in.what, counted, lift[0], lift[1], lift[2], luma, touched, kFrames, channel);
        for (int c = 0; c < 3; ++c) {
            EXPECT_LE(std::fabs(lift[c]), 0.05) << "channel " << c;
            worstLift = std::max(worstLift, std::fabs(lift[c]));
        }
        EXPECT_LE(channel, 2);
        if (in.untouched) EXPECT_EQ(touched, 0);
        if (!in.untouched) EXPECT_GT(touched, kFrames / 2) << "the code is not drawn where it has room";
        if (&in == &inputs[5]) EXPECT_GT(codedGreyFrames, kFrames / 2);
        ASSERT_EQ(watched.setFloatParameter(kLagWatch, 0.0f), ffgl::FF_SUCCESS);
        for (int f = 0; f < 45; ++f) hostFrame(input, on, off);
    }
    std::printf("[ measured ] clipped sides: mean change of any channel at most %.3f code values\n", worstLift);
}

}  // namespace

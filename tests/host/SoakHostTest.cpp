// The soak: one instance driven through plugMain for many host frames that
// cycle through every mode and parameter change (NaN and infinite values
// included), pictures from 16 x 16 to 3840 x 2160 in 8-bit and float formats,
// pictures full of NaN or infinities, frames without input, and viewports that
// move or alternate between two sizes every frame. After every call the GL
// context contract and glGetError must hold; at the end, after an idle spell,
// the live GL objects and the video-memory figure the panel shows must be back
// at the values of the same idle state before the soak, and after tear-down
// nothing of the instance may be left.
//
// The frame count comes from TARVIDO_SOAK_FRAMES (default 2500, the short run
// of the test suite); scripts/soak.sh runs the full 100 000. Pictures of
// 1920 x 1080 and more are a few frames every fortieth segment: llvmpipe takes
// the better part of a second for each.

#include <gtest/gtest.h>

#include <bit>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "PanelReader.h"
#include "support/EglContext.h"
#include "support/HostSession.h"
#include "support/PluginHost.h"
#include "support/VirtualClock.h"

using testsupport::HostSession;
using testsupport::PluginLibrary;
using testsupport::VirtualClock;

namespace {

enum : uint32_t { kPredictMs = 0, kDelayMs = 1, kLagTest = 2, kTestLevel = 3, kShowInfo = 4, kSmooth = 5 };

constexpr double kFrameMs = 1000.0 / 60.0;
constexpr int kHostW = 3840, kHostH = 2160;

int soakFrames() {
    const char* v = std::getenv("TARVIDO_SOAK_FRAMES");
    const long n = v != nullptr ? std::strtol(v, nullptr, 10) : 0;
    return n > 0 ? static_cast<int>(n) : 2500;
}

enum class Content { Picture, Float, Nan, Infinite, Uniform };

// A host-owned input texture (hardware size hw x hh, picture w x h in its
// lower-left corner) whose picture changes on every update, like a camera's.
struct SoakInput {
    GLuint texture = 0;
    int w = 0, h = 0, hw = 0, hh = 0;
    GLenum internalFormat = GL_RGBA8;
    Content content = Content::Picture;

    void create(int width, int height, int hwWidth, int hwHeight, GLenum format, Content c) {
        release();
        w = width, h = height, hw = hwWidth, hh = hwHeight, internalFormat = format, content = c;
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        const bool isFloat = format != GL_RGBA8;
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), hw, hh, 0, GL_RGBA,
                     isFloat ? GL_FLOAT : GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
        update(0);
    }
    void release() {
        if (texture != 0) glDeleteTextures(1, &texture);
        texture = 0;
    }
    // The picture of frame `index`: a pattern moving right by two pixels a
    // frame, in 0..1 for 8-bit inputs and -0.5..2 for float ones; all NaN, or
    // a mix of infinities, NaN and huge values; or a uniform dark grey.
    void update(int64_t index) {
        const size_t n = static_cast<size_t>(w) * h * 4;
        std::vector<float> f(n);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float* t = &f[(static_cast<size_t>(y) * w + x) * 4];
                const float u = static_cast<float>(((x - 2 * index) % 64 + 64) % 64) / 63.0f;
                const float v = static_cast<float>((y * 7 + x / 5) % 41) / 40.0f;
                const float l = 0.5f * u + 0.5f * v;
                const uint32_t k = static_cast<uint32_t>(x * 31 + y * 17 + index * 13) % 5;
                switch (content) {
                    case Content::Picture: t[0] = t[1] = t[2] = l; break;
                    case Content::Float: t[0] = t[1] = t[2] = -0.5f + 2.5f * l; break;
                    case Content::Nan: t[0] = t[1] = t[2] = std::numeric_limits<float>::quiet_NaN(); break;
                    case Content::Infinite: {
                        const float odd[5] = {std::numeric_limits<float>::infinity(),
                                              -std::numeric_limits<float>::infinity(),
                                              std::numeric_limits<float>::quiet_NaN(), 3.0e38f, -3.0e38f};
                        t[0] = odd[k], t[1] = odd[(k + 1) % 5], t[2] = odd[(k + 2) % 5];
                        break;
                    }
                    case Content::Uniform: t[0] = t[1] = t[2] = index % 2 == 0 ? 0.0f : 0.2f; break;
                }
                t[3] = content == Content::Nan ? std::numeric_limits<float>::quiet_NaN() : 1.0f;
            }
        GLint previous = 0, rowLength = 0, skipRows = 0, skipPixels = 0, alignment = 4, unpackBuffer = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
        glGetIntegerv(GL_UNPACK_SKIP_ROWS, &skipRows);
        glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &skipPixels);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glBindTexture(GL_TEXTURE_2D, texture);
        if (internalFormat == GL_RGBA8) {
            std::vector<uint8_t> b(n);
            for (size_t i = 0; i < n; ++i)
                b[i] = static_cast<uint8_t>(std::lround(std::fmin(std::fmax(f[i], 0.0f), 1.0f) * 255.0f));
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, b.data());
        } else {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, f.data());
        }
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
        glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, skipRows);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, skipPixels);
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    }
    ffgl::FFGLTextureStruct record() const {
        return {static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(hw),
                static_cast<uint32_t>(hh), texture};
    }
};

// The parameters of one segment's mode.
struct ModeConfig {
    const char* name;
    float predictMs, delayMs, lagTest, testLevel, smooth;
};
constexpr ModeConfig kModes[] = {
    {"pass-through", 0.0f, 0.0f, 0.0f, 0.7f, 0.0f},   {"smooth", 0.0f, 0.0f, 0.0f, 0.7f, 1.0f},
    {"predict 40", 40.0f, 0.0f, 0.0f, 0.7f, 1.0f},    {"predict 80", 80.0f, 0.0f, 0.0f, 0.7f, 0.0f},
    {"delay 100", 0.0f, 100.0f, 0.0f, 0.7f, 1.0f},    {"delay 500", 0.0f, 500.0f, 0.0f, 0.7f, 0.0f},
    {"delay - predict", 30.0f, 250.0f, 0.0f, 0.7f, 1.0f}, {"flash test", 0.0f, 0.0f, 1.0f, 0.7f, 1.0f},
    {"flash test black", 50.0f, 100.0f, 1.0f, 0.0f, 0.0f},
};

// Values a host may send for any parameter, the odd ones included.
const float kOddValues[] = {0.0f,
                            1.0f,
                            0.5f,
                            0.49999f,
                            -1.0f,
                            17.0f,
                            80.0f,
                            500.0f,
                            1.0e9f,
                            -1.0e9f,
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::lowest(),
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};

struct Size {
    int w, h;
};
const Size kSmallPictures[] = {{16, 16}, {17, 9}, {64, 36}, {160, 90}, {320, 180}, {33, 200}, {256, 256}};
const Size kBigPictures[] = {{1920, 1080}, {3840, 2160}};
const Size kSmallOutputs[] = {{16, 16}, {64, 36}, {200, 113}, {320, 180}, {640, 360}, {7, 500}};

struct Formats {
    GLenum internalFormat;
    Content content;
};

// Every live GL name of every kind. Mesa hands names out counting upward and
// does not reuse freed ones, so after a long run the live ones lie far above
// the few thousand a short test scans: the scan goes up to names freshly
// made now (above every name handed out so far).
testsupport::LiveGlNames liveNames() {
    GLuint probe[6] = {};
    glGenTextures(1, &probe[0]);
    glGenFramebuffers(1, &probe[1]);
    glGenBuffers(1, &probe[2]);
    glGenSamplers(1, &probe[3]);
    glGenVertexArrays(1, &probe[4]);
    glGenQueries(1, &probe[5]);
    const GLuint program = glCreateProgram();
    GLuint highest = program;
    for (GLuint n : probe) highest = std::max(highest, n);
    glDeleteTextures(1, &probe[0]);
    glDeleteFramebuffers(1, &probe[1]);
    glDeleteBuffers(1, &probe[2]);
    glDeleteSamplers(1, &probe[3]);
    glDeleteVertexArrays(1, &probe[4]);
    glDeleteQueries(1, &probe[5]);
    glDeleteProgram(program);
    return testsupport::countLiveGlNames(std::max<GLuint>(highest + 64, 4096));
}

class Soak : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.ok()) << lib.error();
        ASSERT_TRUE(testsupport::sharedContext().ok()) << testsupport::sharedContext().error();
        ASSERT_TRUE(VirtualClock::interposed());
    }
    void TearDown() override {
        input.release();
        session.deinstantiate();
        lib.callU(ffgl::FF_DEINITIALISE);
    }

    // One host frame; false (the soak stops) on a violation or a failed call.
    bool frame(ffgl::FFGLTextureStruct* record, const GLint* viewport, double advanceMs) {
        const uint32_t r = session.frame(record, viewport);
        clock.advance(advanceMs);
        ++frames;
        if (r != ffgl::FF_SUCCESS) failure = "frame " + std::to_string(frames) + " returned failure";
        if (!session.violations().empty()) failure = "frame " + std::to_string(frames) + ": " + session.describeViolations();
        return failure.empty();
    }
    void setMode(const ModeConfig& m, bool showInfo) {
        session.setParameter(kPredictMs, m.predictMs);
        session.setParameter(kDelayMs, m.delayMs);
        session.setParameter(kLagTest, m.lagTest);
        session.setParameter(kTestLevel, m.testLevel);
        session.setParameter(kSmooth, m.smooth);
        session.setParameter(kShowInfo, showInfo ? 1.0f : 0.0f);
    }
    // Pass-through with nothing on for `ms` of host time in long frames: the
    // analysis set and the delay ring are released once unused for long enough.
    bool idle(double ms) {
        setMode(kModes[0], false);
        input.create(64, 36, 64, 36, GL_RGBA8, Content::Picture);
        ffgl::FFGLTextureStruct record = input.record();
        const GLint vp[4] = {0, 0, 64, 36};
        for (double t = 0.0; t < ms; t += 500.0)
            if (!frame(&record, vp, 500.0)) return false;
        glFinish();
        return true;
    }
    // The "VRAM x MB" text of the panel over a uniform dark 64 x 36 picture in
    // pass-through, read back from a viewport whose characters match the
    // atlas cells (empty when the line cannot be read).
    std::string vramText() {
        setMode(kModes[0], true);
        input.create(64, 36, 64, 36, GL_RGBA8, Content::Uniform);
        ffgl::FFGLTextureStruct record = input.record();
        const GLint vp[4] = {0, 0, panelreader::kReadW, panelreader::kReadH};
        for (int i = 0; i < 20; ++i) {
            input.update(i);
            if (!frame(&record, vp, kFrameMs)) return {};
        }
        const panelreader::PanelText p =
            panelreader::readPanel(session.read(), kHostW, panelreader::kOriginX, panelreader::kOriginTop);
        session.setParameter(kShowInfo, 0.0f);
        if (p.lines.size() < 5) return {};
        const size_t at = p.lines[4].find("VRAM ");
        return at == std::string::npos ? std::string{} : p.lines[4].substr(at);
    }

    PluginLibrary lib;
    HostSession session{lib};
    VirtualClock clock;
    SoakInput input;
    long frames = 0;
    std::string failure;
};

TEST_F(Soak, EveryModeSizeFormatAndOddInputThroughPlugMain) {
    const int total = soakFrames();
    // Real seconds: the steady clock of this process is driven.
    const double started = VirtualClock::realSteadyMs();
    std::mt19937 rng(20261213u);  // fixed: a failure can be run again
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p; };
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };

    glFinish();
    const testsupport::LiveGlNames before = liveNames();
    ASSERT_TRUE(session.instantiate(kHostW, kHostH)) << session.describeViolations();

    // Warm-up: every mode once with 8-bit and float pictures, so that what is
    // built once per set-up (programs, the panel's textures) exists.
    for (const Formats fmt : {Formats{GL_RGBA8, Content::Picture}, Formats{GL_RGBA16F, Content::Float}}) {
        input.create(64, 36, 64, 36, fmt.internalFormat, fmt.content);
        ffgl::FFGLTextureStruct record = input.record();
        const GLint vp[4] = {0, 0, 128, 72};
        for (const ModeConfig& m : kModes) {
            setMode(m, true);
            for (int i = 0; i < 20; ++i) {
                input.update(i);
                ASSERT_TRUE(frame(&record, vp, kFrameMs)) << m.name << ": " << failure;
            }
        }
    }
    ASSERT_TRUE(idle(6000.0)) << failure;
    const std::string vramBefore = vramText();
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_FALSE(vramBefore.empty()) << "the panel's video-memory line could not be read";
    ASSERT_TRUE(idle(6000.0)) << failure;
    const testsupport::LiveGlNames idleNames = liveNames();
    const double warmUpSeconds = (VirtualClock::realSteadyMs() - started) / 1000.0;

    std::map<std::string, long> counts;
    const long soakStart = frames;
    int segment = 0;
    while (frames - soakStart < total) {
        // The segment: picture size and format, output pattern and mode.
        const bool big = segment % 40 == 39;
        const Size pic = big ? kBigPictures[(segment / 40) % 2] : kSmallPictures[pick(std::size(kSmallPictures))];
        static const Formats kFormats[] = {
            {GL_RGBA8, Content::Picture}, {GL_RGBA8, Content::Picture},   {GL_RGBA8, Content::Picture},
            {GL_RGBA8, Content::Picture}, {GL_RGBA16F, Content::Float},   {GL_RGBA32F, Content::Float},
            {GL_RGBA16F, Content::Nan},   {GL_RGBA32F, Content::Infinite},
        };
        const Formats fmt = kFormats[pick(std::size(kFormats))];
        // Sometimes the host's texture is bigger than the picture; sometimes it
        // reports a hardware size smaller than the picture (nonsense).
        int hw = pic.w, hh = pic.h;
        if (!big && chance(0.2)) hw += 1 + pick(40), hh += 1 + pick(40);
        input.create(pic.w, pic.h, hw, hh, fmt.internalFormat, fmt.content);
        ffgl::FFGLTextureStruct record = input.record();
        if (!big && chance(0.05)) record.HardwareWidth = record.Width / 2;

        const ModeConfig& mode = kModes[segment % std::size(kModes)];
        const bool showInfo = (segment / std::size(kModes)) % 2 == 1;
        setMode(mode, showInfo);

        const Size out1 = big ? pic : kSmallOutputs[pick(std::size(kSmallOutputs))];
        const Size out2 = big ? Size{pic.w / 2, pic.h / 2} : kSmallOutputs[pick(std::size(kSmallOutputs))];
        enum { Fixed, Offset, Alternating, Wandering } pattern =
            static_cast<decltype(pattern)>(big ? Alternating : pick(4));
        const int length = big ? 2 : 8 + pick(50);
        ++counts[std::string("mode ") + mode.name];
        counts[big ? "frames big" : "frames small"] += length;
        if (fmt.content == Content::Nan || fmt.content == Content::Infinite) counts["frames NaN or infinite input"] += length;
        if (fmt.internalFormat != GL_RGBA8) counts["frames float input"] += length;
        if (pattern == Alternating) counts["frames alternating output size"] += length;

        for (int i = 0; i < length && failure.empty(); ++i) {
            // A new picture every host frame; the big ones keep theirs (making
            // one takes longer than the frame itself).
            if (!big) input.update(frames);
            // Any parameter, now and then, with any value; a refused value
            // must change nothing.
            if (chance(0.06)) {
                const uint32_t index = chance(0.1) ? 7u + static_cast<uint32_t>(pick(1000)) : static_cast<uint32_t>(pick(7));
                const float value = kOddValues[pick(std::size(kOddValues))];
                const float was = session.parameter(index);
                session.setParameter(index, value);
                if (!std::isfinite(value) && std::bit_cast<uint32_t>(session.parameter(index)) != std::bit_cast<uint32_t>(was))
                    failure = "parameter " + std::to_string(index) + " changed by a non-finite value";
                ++counts["parameter changes"];
            }
            GLint vp[4] = {0, 0, out1.w, out1.h};
            if (pattern == Offset) vp[0] = 13, vp[1] = 7;
            if (pattern == Alternating && i % 2 == 1) vp[2] = out2.w, vp[3] = out2.h;
            if (pattern == Wandering) {
                const Size s = kSmallOutputs[pick(std::size(kSmallOutputs))];
                vp[0] = pick(100), vp[1] = pick(100), vp[2] = s.w, vp[3] = s.h;
            }
            // Host time: mostly 60 Hz, sometimes other rates, a long stall,
            // a tiny step, or time that steps back a little.
            double step = kFrameMs;
            if (chance(0.1)) step = 1000.0 / 30.0;
            if (chance(0.05)) step = 1000.0 / 144.0;
            if (chance(0.005)) step = 400.0;
            if (chance(0.005)) step = 0.01;
            if (chance(0.002)) step = -40.0;
            // Frames without usable input: no record, a zero name, a zero
            // size, or a name that is no texture.
            if (chance(0.04)) {
                ++counts["frames without input"];
                ffgl::FFGLTextureStruct odd = record;
                const int kind = pick(4);
                if (kind == 1) odd.Handle = 0;
                if (kind == 2) odd.Width = 0;
                if (kind == 3) odd.Handle = 0x7FFF0000u + static_cast<uint32_t>(pick(1000));
                frame(kind == 0 ? nullptr : &odd, vp, step);
                continue;
            }
            frame(&record, vp, step);
        }
        ASSERT_TRUE(failure.empty()) << "segment " << segment << " (" << mode.name << ", " << pic.w << " x " << pic.h
                                     << "): " << failure;
        ++segment;
        // A sign of life for the long run.
        if ((frames - soakStart) / 10000 != (frames - soakStart - length) / 10000) {
            std::printf("soak: %ld frames, %.0f s\n", frames - soakStart,
                        (VirtualClock::realSteadyMs() - started) / 1000.0);
            std::fflush(stdout);
        }
    }
    const long soaked = frames - soakStart;

    ASSERT_TRUE(idle(6000.0)) << failure;
    EXPECT_EQ(liveNames(), idleNames)
        << "after the soak: " << liveNames().describe() << "\nidle before: " << idleNames.describe();
    const std::string vramAfter = vramText();
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(vramAfter, vramBefore) << "the panel's video-memory figure after the soak";

    input.release();
    session.deinstantiate();
    EXPECT_TRUE(session.violations().empty()) << session.describeViolations();
    session.framebuffer().destroy();
    glFinish();
    EXPECT_EQ(liveNames(), before) << "after tear-down: " << liveNames().describe();

    const double seconds = (VirtualClock::realSteadyMs() - started) / 1000.0;
    std::printf("soak: %ld host frames in %d segments (%ld with warm-up and idle), %.1f s (warm-up %.1f s); idle %s\n",
                soaked, segment, frames, seconds, warmUpSeconds, vramBefore.c_str());
    for (const auto& [what, n] : counts) std::printf("  %s: %ld\n", what.c_str(), n);
}

}  // namespace

namespace {

// Pictures full of NaN leave no lasting trace: in every mode, a second of
// ordinary pictures after ten NaN pictures gives (nearly) the output of the
// same run without them. The analysis and motion state, the smoothing and the
// delay ring all carry values from frame to frame; one NaN kept in any of
// them would spoil every later output.
TEST_F(Soak, NanPicturesLeaveNoLastingTrace) {
    for (const ModeConfig& m : {kModes[0], kModes[1], kModes[2], kModes[3], kModes[5]}) {
        SCOPED_TRACE(m.name);
        std::vector<uint8_t> outputs[2];
        for (const bool withNan : {false, true}) {
            ASSERT_TRUE(session.instantiate(64, 36));
            setMode(m, false);
            SoakInput nan;
            nan.create(64, 36, 64, 36, GL_RGBA16F, Content::Nan);
            input.create(64, 36, 64, 36, GL_RGBA16F, Content::Picture);
            ffgl::FFGLTextureStruct normal = input.record(), poisoned = nan.record();
            for (int k = 0; k < 130; ++k) {
                input.update(k / 2);  // a camera at half the host rate
                const bool odd = withNan && k >= 60 && k < 70;
                ASSERT_TRUE(frame(odd ? &poisoned : &normal, nullptr, kFrameMs)) << failure;
            }
            outputs[withNan ? 1 : 0] = session.read();
            nan.release();
        }
        size_t far = 0;
        for (size_t i = 0; i < outputs[0].size(); ++i)
            if (std::abs(int(outputs[0][i]) - int(outputs[1][i])) > 64) ++far;
        EXPECT_LT(far, outputs[0].size() / 10) << "of " << outputs[0].size() << " channel values";
    }
}

}  // namespace

// The delay ring on a real GL context: what the captured frames hold, what is
// drawn, format and size changes, the memory limits as the ring sees them
// through the process-wide byte count, a frame that cannot be made, and the
// byte count of several instances through the frame driver.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "delay/DelayRing.h"
#include "glload/GlLoader.h"
#include "hud/Hud.h"
#include "plugin/Tarvido.h"
#include "support/EglContext.h"
#include "support/GlContract.h"
#include "support/PluginHost.h"

using namespace tarvido;

// Allocation failure on demand: while armed, the n-th allocation of this
// program from the moment of arming throws std::bad_alloc (as a process whose
// memory ran out would). Disarmed, allocation is plain malloc.
// Only the test's own thread is armed: the driver's threads allocate as usual.
namespace {
thread_local long allocationsUntilFailure = -1;
}  // namespace

// Every plain and array form is replaced, so that whatever a library pairs
// (the GL driver's compiler allocates with the nothrow form and frees with the
// plain one) comes from and goes back to the same allocator; a sanitizer that
// kept some forms of its own would report the pair as a mismatch.
void* operator new(std::size_t size) {
    if (allocationsUntilFailure >= 0 && allocationsUntilFailure-- == 0) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// Arms the failure for the scope of one call: the allocation numbered
// `failAt` (0 = the first) throws.
struct FailingAllocation {
    explicit FailingAllocation(long failAt) { allocationsUntilFailure = failAt; }
    ~FailingAllocation() { allocationsUntilFailure = -1; }
};

constexpr double k60 = 1000.0 / 60.0;

// Reads a w x h RGBA8 render target.
std::vector<uint8_t> readTarget(const RenderTarget& t) {
    std::vector<uint8_t> out(static_cast<size_t>(t.texture.width) * t.texture.height * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, t.texture.width, t.texture.height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return out;
}

class DelayRingGL : public ::testing::Test {
protected:
    PassResources pass;
    ProgramSet programs;
    HudState hud;
    DelayRing ring;
    testsupport::HostFramebuffer host;
    uint64_t bytesBefore = 0;

    void SetUp() override {
        auto& context = testsupport::sharedContext();
        ASSERT_TRUE(context.ok()) << context.error();
        ASSERT_TRUE(loadGlEntryPoints());
        bytesBefore = ringBytesAllInstances.load();
        glGenVertexArrays(1, &pass.vertexArray);
        ASSERT_TRUE(pass.createSamplers());
        PixelUploadBracket bracket;
        bracket.open();
        bool made = createHudFont(hud) && createHudTextTextures(hud) &&
                    pass.fallbackTexture.create(1, 1, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 0, 4);
        if (made) fillHudTextWithSpaces(hud);
        bracket.close();
        ASSERT_TRUE(made);
        ASSERT_TRUE(programs.buildOutputPrograms());
    }
    void TearDown() override {
        ring.releaseRing();
        EXPECT_EQ(ringBytesAllInstances.load(), bytesBefore);
        programs.release();
        releaseHudTextures(hud);
        pass.fallbackTexture.release();
        pass.releaseSamplers();
        glDeleteVertexArrays(1, &pass.vertexArray);
        host.destroy();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // A panel over the lower-left 12 x 8 pixels: darkened background, no text.
    void showPanel() {
        HudLayout& l = hud.layout;
        l.visible = true;
        l.rect[0] = 0, l.rect[1] = 0, l.rect[2] = 12, l.rect[3] = 8;
        l.origin[0] = 0, l.origin[1] = 8;
        l.cell[0] = 4, l.cell[1] = 8;
        l.grid[0] = 3, l.grid[1] = 1;
    }

    // One host frame in delay mode at nowMs.
    void frame(const DelayInput& input, double nowMs, double delayMs, double interval = k60) {
        if (host.width != input.width || host.height != input.height) {
            host.destroy();
            ASSERT_TRUE(host.create(input.width, input.height));
        }
        glBindVertexArray(pass.vertexArray);
        ring.drawDelayed(pass, programs, hud, input, Viewport{0, 0, input.width, input.height}, host.framebuffer,
                         nowMs, delayMs, interval);
        resetPassState(pass);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
};

TEST_F(DelayRingGL, CapturesAreExactCopiesWithoutThePanelAndTheOutputHasIt) {
    const int w = 37, h = 21, hw = 64, hh = 32;  // hardware size larger than the picture
    showPanel();
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<GLuint> textures;
    for (int i = 0; i < 12; ++i) {
        pictures.push_back(testsupport::testPicture(w, h, 100 + i));
        textures.push_back(testsupport::makeTexture(w, h, hw, hh, pictures.back()));
    }
    const double start = 5000.0, delay = 100.0;  // 6 intervals
    for (int i = 0; i < 12; ++i) {
        const DelayInput input{textures[i], SourceExtent{float(w) / hw, float(h) / hh}, w, h, GL_RGBA8};
        frame(input, start + i * k60, delay);
        EXPECT_EQ(ringBytesAllInstances.load() - bytesBefore, ring.bytes());
    }
    // Every frame in the ring holds the picture of the host frame that
    // captured it, texel for texel: no panel, no marker colour from outside
    // the picture part of the texture.
    ASSERT_EQ(ring.book().ring.size(), 9u);
    for (const RingEntry& e : ring.book().ring) {
        const int i = static_cast<int>(std::lround((e.capturedAt - start) / k60));
        ASSERT_GE(i, 0);
        ASSERT_LT(i, 12);
        EXPECT_EQ(e.frame.texture.internalFormat, static_cast<GLenum>(GL_RGBA8));
        EXPECT_EQ(e.frame.texture.bytes, uint64_t(w) * h * 4);
        EXPECT_TRUE(readTarget(e.frame) == pictures[i]) << "frame captured at host frame " << i;
    }
    // The output is the picture of six frames ago with the panel composed:
    // darker inside the panel rectangle, identical outside it.
    const DelaySummary s = ring.summary();
    EXPECT_NEAR(s.shownMs, 6 * k60, 1e-6);
    EXPECT_FALSE(s.limited);
    EXPECT_FALSE(s.tooBig);
    EXPECT_EQ(s.ringFrames, 9);
    EXPECT_EQ(s.bytes, 9u * w * h * 4);
    const auto out = host.read();
    const auto& want = pictures[11 - 6];
    int outsideMismatch = 0, insideSame = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t p = (static_cast<size_t>(y) * w + x) * 4;
            const bool same = std::memcmp(&out[p], &want[p], 3) == 0;
            if (x < 12 && y < 8)
                insideSame += same ? 1 : 0;
            else
                outsideMismatch += std::memcmp(&out[p], &want[p], 4) != 0 ? 1 : 0;
        }
    EXPECT_EQ(outsideMismatch, 0);
    EXPECT_LT(insideSame, 8) << "the panel darkens its rectangle";
    for (GLuint t : textures) glDeleteTextures(1, &t);
}

TEST_F(DelayRingGL, FloatInputKeepsItsRangeAndAFormatOrSizeChangeStartsANewRing) {
    const int w = 8, h = 4;
    std::vector<float> texels(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = 2.5f + 0.25f * static_cast<float>(i % 5);
    GLuint floatTexture = 0;
    glGenTextures(1, &floatTexture);
    glBindTexture(GL_TEXTURE_2D, floatTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    const GLuint byteTexture = testsupport::makeTexture(w, h, w, h, testsupport::testPicture(w, h, 3));
    const GLuint biggerTexture = testsupport::makeTexture(w + 2, h, w + 2, h, testsupport::testPicture(w + 2, h, 4));

    double now = 1000.0;
    for (int i = 0; i < 5; ++i, now += k60) frame({byteTexture, {}, w, h, GL_RGBA8}, now, 50.0);
    const std::vector<GLuint> byteFrames = [&] {
        std::vector<GLuint> names;
        for (const RingEntry& e : ring.book().ring) names.push_back(e.frame.texture.name);
        return names;
    }();
    ASSERT_EQ(byteFrames.size(), 5u);

    // Same size, float format: the 8-bit frames go, half-float frames come.
    frame({floatTexture, {}, w, h, GL_RGBA16F}, now, 50.0);
    now += k60;
    ASSERT_EQ(ring.book().frames(), 1u);
    EXPECT_EQ(ring.summary().shownMs, 0.0);
    const RingEntry& first = ring.book().ring.front();
    EXPECT_EQ(first.frame.texture.internalFormat, static_cast<GLenum>(GL_RGBA16F));
    EXPECT_EQ(first.frame.texture.bytes, uint64_t(w) * h * 8);
    EXPECT_EQ(ringBytesAllInstances.load() - bytesBefore, uint64_t(w) * h * 8);
    std::vector<float> back(texels.size());
    glBindFramebuffer(GL_FRAMEBUFFER, first.frame.framebuffer);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, back.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_TRUE(back == texels) << "values above 1 survive in half floats";
    glFinish();
    for (GLuint name : byteFrames) EXPECT_EQ(glIsTexture(name), GL_FALSE) << "8-bit frame " << name << " released";

    // The float input of another driver name for the same format keeps it.
    frame({floatTexture, {}, w, h, GL_RGB32F}, now, 50.0);
    now += k60;
    EXPECT_EQ(ring.book().frames(), 2u);

    // Another size: a new ring again.
    frame({biggerTexture, {}, w + 2, h, GL_RGBA8}, now, 50.0);
    ASSERT_EQ(ring.book().frames(), 1u);
    EXPECT_EQ(ring.book().ring.front().frame.texture.width, w + 2);
    EXPECT_EQ(ringBytesAllInstances.load() - bytesBefore, uint64_t(w + 2) * h * 4);

    glDeleteTextures(1, &floatTexture);
    glDeleteTextures(1, &byteTexture);
    glDeleteTextures(1, &biggerTexture);
}

// The rings of other instances, stood in for by bytes added to the process-
// wide count, shrink this ring's capacity and finally switch it off.
TEST_F(DelayRingGL, OtherInstancesBytesLimitTheRing) {
    const int w = 16, h = 8;
    const uint64_t frameBytes = uint64_t(w) * h * 4;
    const GLuint texture = testsupport::makeTexture(w, h, w, h, testsupport::testPicture(w, h, 9));
    const DelayInput input{texture, {}, w, h, GL_RGBA8};
    double now = 0.0;

    uint64_t others = kRingProcessBytes - 5 * frameBytes;  // room for 5 frames
    ringBytesAllInstances.fetch_add(others);
    for (int i = 0; i < 20; ++i, now += k60) frame(input, now, 100.0);
    EXPECT_EQ(ring.book().ring.size(), 5u);
    EXPECT_TRUE(ring.summary().limited);
    EXPECT_NEAR(ring.summary().shownMs, 4 * k60, 1e-6);
    EXPECT_EQ(ringBytesAllInstances.load() - bytesBefore, others + 5 * frameBytes);

    // The others grow: two frames left is too few, the ring is freed and the
    // live picture drawn.
    ringBytesAllInstances.fetch_add(3 * frameBytes);
    others += 3 * frameBytes;
    host.clear(0, 0, 0, 0);
    frame(input, now, 100.0);
    now += k60;
    EXPECT_TRUE(ring.summary().tooBig);
    EXPECT_FALSE(ring.summary().limited);
    EXPECT_EQ(ring.book().frames(), 0u);
    EXPECT_EQ(ringBytesAllInstances.load() - bytesBefore, others);
    EXPECT_TRUE(host.read() == testsupport::testPicture(w, h, 9));

    // They shrink again: the ring runs, unlimited.
    ringBytesAllInstances.fetch_sub(others);
    for (int i = 0; i < 12; ++i, now += k60) frame(input, now, 100.0);
    EXPECT_FALSE(ring.summary().tooBig);
    EXPECT_FALSE(ring.summary().limited);
    EXPECT_EQ(ring.book().ring.size(), 9u);
    glDeleteTextures(1, &texture);
}

TEST_F(DelayRingGL, FrameThatCannotBeMadeReusesTheOldestOrDrawsLive) {
    const int w = 16, h = 8;
    std::vector<GLuint> textures;
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < 10; ++i) {
        pictures.push_back(testsupport::testPicture(w, h, 40 + i));
        textures.push_back(testsupport::makeTexture(w, h, w, h, pictures.back()));
    }
    ASSERT_TRUE(host.create(w, h));
    glBindVertexArray(pass.vertexArray);
    glBindVertexArray(0);
    glFinish();
    const auto namesBefore = testsupport::countLiveGlNames();
    bool fail = true;
    int attempts = 0;
    ring.frameMaker = [&](RenderTarget& t, int fw, int fh, const RingFormat& f, GLuint restore) {
        ++attempts;
        return !fail && makeRingFrame(t, fw, fh, f, restore);
    };

    // Nothing can be made and the ring is empty: the live picture, no capture.
    frame({textures[0], {}, w, h, GL_RGBA8}, 0.0, 100.0);
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(ring.book().frames(), 0u);
    EXPECT_FALSE(ring.summary().limited);
    EXPECT_EQ(ring.summary().shownMs, 0.0);
    EXPECT_TRUE(host.read() == pictures[0]);

    // Three frames made (once the retry pause after the failure is over),
    // then creation fails again: the oldest is reused, the delay is limited
    // to what the ring holds, and no new attempt is made within the pause.
    fail = false;
    const double later = kRingRetryMs;
    for (int i = 1; i <= 3; ++i) frame({textures[i], {}, w, h, GL_RGBA8}, later + i * k60, 100.0);
    EXPECT_EQ(attempts, 4);
    fail = true;
    for (int i = 4; i < 10; ++i) frame({textures[i], {}, w, h, GL_RGBA8}, later + i * k60, 100.0);
    EXPECT_EQ(attempts, 5);
    EXPECT_EQ(ring.book().ring.size(), 3u);
    EXPECT_TRUE(ring.summary().limited);
    EXPECT_NEAR(ring.summary().shownMs, 2 * k60, 1e-6);
    EXPECT_TRUE(host.read() == pictures[7]);
    EXPECT_EQ(ringBytesAllInstances.load() - bytesBefore, 3u * w * h * 4);

    ring.releaseRing();
    glFinish();
    EXPECT_EQ(testsupport::countLiveGlNames(), namesBefore) << "nothing leaks";
    for (GLuint t : textures) glDeleteTextures(1, &t);
}

// The process-wide count against the ring's own frames, after a frame that
// may have thrown anywhere: exact, and no frame held twice.
void expectCountExact(const DelayRing& ring, uint64_t bytesBefore) {
    EXPECT_EQ(ringBytesAllInstances.load() - bytesBefore, ring.bytes());
    std::vector<GLuint> names;
    for (const RingEntry& e : ring.book().ring) names.push_back(e.frame.framebuffer);
    for (const RingEntry& e : ring.book().spare) names.push_back(e.frame.framebuffer);
    std::sort(names.begin(), names.end());
    EXPECT_TRUE(std::adjacent_find(names.begin(), names.end()) == names.end()) << "a frame held twice";
    EXPECT_TRUE(std::find(names.begin(), names.end(), 0u) == names.end()) << "a record without a frame";
}

// Every allocation of a host frame in delay mode fails in turn, on frames that
// make a new ring frame, reuse one, park a stale ring and let spares expire:
// whatever throws, the byte count matches the frames the ring holds, nothing
// is left behind in GL, and after the release the count is back where it was.
TEST_F(DelayRingGL, AllocationFailureAnywhereKeepsTheByteCountExact) {
    const int w = 16, h = 8;
    const GLuint texture = testsupport::makeTexture(w, h, w, h, testsupport::testPicture(w, h, 21));
    const DelayInput input{texture, {}, w, h, GL_RGBA8};
    ASSERT_TRUE(host.create(w, h));
    // The driver compiles what a draw needs on its first use; that happens
    // here, unarmed, so the failures below all land in the plugin's code.
    for (int i = 0; i < 3; ++i) frame(input, 100.0 + i * k60, 100.0);
    ring.releaseRing();
    glFinish();
    const auto namesBefore = testsupport::countLiveGlNames();

    // The host frames of the sweep: growing to 9 frames at 100 ms, settled,
    // lowered to 20 ms (parking), a pause (a stale ring), and past the
    // spares' lifetime (expiry).
    std::vector<std::pair<double, double>> frames;  // time, delay
    double now = 1000.0;
    for (int i = 0; i < 14; ++i, now += k60) frames.push_back({now, 100.0});
    for (int i = 0; i < 3; ++i, now += k60) frames.push_back({now, 20.0});
    now += 400.0;
    for (int i = 0; i < 3; ++i, now += k60) frames.push_back({now, 100.0});
    now += 3100.0;
    for (int i = 0; i < 3; ++i, now += k60) frames.push_back({now, 100.0});

    int failures = 0;
    for (const auto& [t, delay] : frames) {
        for (long failAt = 0;; ++failAt) {
            SCOPED_TRACE(testing::Message() << "host frame at " << t << " ms, allocation " << failAt << " fails");
            bool threw = false;
            glBindVertexArray(pass.vertexArray);
            try {
                FailingAllocation failing(failAt);
                ring.drawDelayed(pass, programs, hud, input, Viewport{0, 0, w, h}, host.framebuffer, t, delay, k60);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            resetPassState(pass);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            expectCountExact(ring, bytesBefore);
            if (testing::Test::HasFailure()) return;
            if (!threw) break;
            ++failures;
        }
    }
    EXPECT_GT(failures, 20) << "the sweep reached the allocations of the ring";
    EXPECT_FALSE(ring.book().ring.empty());

    ring.releaseRing();
    EXPECT_EQ(ringBytesAllInstances.load(), bytesBefore);
    glFinish();
    EXPECT_EQ(testsupport::countLiveGlNames(), namesBefore) << "no frame was lost on the way";
    glDeleteTextures(1, &texture);
}

// A maker that throws, then one that fails: the count stays exact at every
// step, and a frame that could not be made is tried again only after a pause.
TEST_F(DelayRingGL, FailedFrameIsRetriedAfterAPauseAndTheCountStaysExact) {
    const int w = 16, h = 8;
    const GLuint texture = testsupport::makeTexture(w, h, w, h, testsupport::testPicture(w, h, 22));
    const DelayInput input{texture, {}, w, h, GL_RGBA8};
    enum class Maker { Works, Throws, Fails } maker = Maker::Works;
    int attempts = 0;
    ring.frameMaker = [&](RenderTarget& t, int fw, int fh, const RingFormat& f, GLuint restore) {
        ++attempts;
        if (maker == Maker::Throws) throw std::runtime_error("no memory");
        return maker == Maker::Works && makeRingFrame(t, fw, fh, f, restore);
    };
    double now = 2000.0;
    for (int i = 0; i < 4; ++i, now += k60) frame(input, now, 250.0);
    ASSERT_EQ(ring.book().ring.size(), 4u);
    expectCountExact(ring, bytesBefore);

    // Creation throws: the frame fails for the host, nothing is counted or lost.
    maker = Maker::Throws;
    EXPECT_THROW(frame(input, now, 250.0), std::runtime_error);
    resetPassState(pass);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    now += k60;
    EXPECT_EQ(attempts, 5);
    expectCountExact(ring, bytesBefore);

    // Then it fails quietly for 3 s: one attempt per second, the ring goes on
    // with its four frames and says the delay is limited.
    maker = Maker::Fails;
    const double failing = now;
    int frames = 0;
    for (; now < failing + 2500.0 - k60 / 2; now += k60, ++frames) {
        frame(input, now, 250.0);
        expectCountExact(ring, bytesBefore);
    }
    EXPECT_EQ(frames, 150);
    EXPECT_EQ(attempts, 5 + 2) << "thrown at " << failing - k60 << ", then once a second";
    EXPECT_EQ(ring.book().ring.size(), 4u);
    EXPECT_TRUE(ring.summary().limited);

    // Memory is back: the next attempt after the pause makes the frame.
    maker = Maker::Works;
    for (int i = 0; i < 60; ++i, now += k60) frame(input, now, 250.0);
    EXPECT_GT(ring.book().ring.size(), 4u);
    expectCountExact(ring, bytesBefore);
    ring.releaseRing();
    EXPECT_EQ(ringBytesAllInstances.load(), bytesBefore);
    glDeleteTextures(1, &texture);
}

// Several instances through their frame driver: the process-wide count is the
// sum of their frames' bytes at every step, and 0 once all are torn down.
TEST(DelayRingInstancesGL, ProcessWideBytesFollowEveryInstance) {
    auto& context = testsupport::sharedContext();
    ASSERT_TRUE(context.ok()) << context.error();
    ASSERT_TRUE(loadGlEntryPoints());
    const uint64_t before = ringBytesAllInstances.load();
    testsupport::HostFramebuffer host;
    ASSERT_TRUE(host.create(24, 16));
    glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
    glViewport(0, 0, 24, 16);
    const GLuint small = testsupport::makeTexture(24, 16, 24, 16, testsupport::testPicture(24, 16, 1));
    const GLuint large = testsupport::makeTexture(40, 30, 40, 30, testsupport::testPicture(40, 30, 2));

    double now = 10000.0;
    struct Instance {
        Tarvido t;
        float delayMs;
        GLuint texture;
        uint32_t w, h;
    };
    // Delays between whole render intervals: the frames needed do not hinge on
    // the last bit of the measured interval.
    Instance instances[3] = {{{}, 90.0f, small, 24, 16}, {{}, 240.0f, large, 40, 30}, {{}, 490.0f, small, 24, 16}};
    const ffgl::FFGLViewportStruct vp{0, 0, 24, 16};
    for (Instance& in : instances) {
        in.t.clock = [&now] { return now; };
        ASSERT_EQ(in.t.initGL(&vp), ffgl::FF_SUCCESS);
        in.t.setFloatParameter(kDelayMs, in.delayMs);
    }
    const testsupport::HostGlState hostState = testsupport::captureHostState();
    auto sumOfInstances = [&] {
        uint64_t sum = 0;
        for (const Instance& in : instances) sum += in.t.delayRing().bytes();
        return sum;
    };
    for (int i = 0; i < 200; ++i) {
        now += k60;
        for (int k = 0; k < 3; ++k) {
            Instance& in = instances[k];
            // Halfway the first instance leaves delay mode; its ring is freed
            // 3000 ms later. The third changes its delay, parking frames.
            if (i == 60 && k == 0) in.t.setFloatParameter(kDelayMs, 0.0f);
            if (i == 100 && k == 2) in.t.setFloatParameter(kDelayMs, 45.0f);
            ffgl::FFGLTextureStruct input{in.w, in.h, in.w, in.h, in.texture};
            ffgl::FFGLTextureStruct* inputs[] = {&input};
            ffgl::ProcessOpenGLStruct record{1, inputs, host.framebuffer};
            ASSERT_EQ(in.t.processOpenGL(&record), ffgl::FF_SUCCESS);
            ASSERT_EQ(ringBytesAllInstances.load() - before, sumOfInstances()) << "frame " << i << " instance " << k;
            EXPECT_GE(in.t.memoryBytes(), in.t.delayRing().bytes());
        }
        if (i == 59) {
            EXPECT_EQ(instances[0].t.delayRing().book().ring.size(), 9u);
            EXPECT_EQ(instances[1].t.delayRing().book().ring.size(), 18u);
            EXPECT_EQ(instances[2].t.delayRing().book().ring.size(), 33u);
            EXPECT_NEAR(instances[1].t.delayRing().summary().shownMs, 14 * k60, 1e-6);
        }
        if (i == 61) EXPECT_EQ(instances[0].t.delayRing().summary().shownMs, 0.0) << "not in delay mode";
    }
    EXPECT_EQ(testsupport::describeViolations(hostState), "");
    // 140 host frames (2333 ms) after leaving delay mode: the ring is still
    // kept for a quick return; the frees come after 3000 ms.
    EXPECT_EQ(instances[0].t.delayRing().book().frames(), 9u);
    EXPECT_EQ(instances[2].t.delayRing().book().ring.size(), 8u);
    EXPECT_EQ(instances[2].t.delayRing().book().spare.size(), 25u);
    const uint64_t firstMemory = instances[0].t.memoryBytes();
    for (int i = 0; i < 45; ++i) {
        now += k60;
        ffgl::FFGLTextureStruct input{24, 16, 24, 16, small};
        ffgl::FFGLTextureStruct* inputs[] = {&input};
        ffgl::ProcessOpenGLStruct record{1, inputs, host.framebuffer};
        ASSERT_EQ(instances[0].t.processOpenGL(&record), ffgl::FF_SUCCESS);
    }
    EXPECT_EQ(instances[0].t.delayRing().book().frames(), 0u);
    EXPECT_EQ(firstMemory - instances[0].t.memoryBytes(), 9u * 24 * 16 * 4);
    EXPECT_EQ(ringBytesAllInstances.load() - before, sumOfInstances());

    for (Instance& in : instances) {
        in.t.deInitGL();
        EXPECT_EQ(in.t.delayRing().book().frames(), 0u);
    }
    EXPECT_EQ(ringBytesAllInstances.load(), before);
    EXPECT_EQ(before, 0u) << "no other test left ring bytes behind";
    glDeleteTextures(1, &small);
    glDeleteTextures(1, &large);
    host.destroy();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace

namespace {

// One host frame of an instance at `now` into `host`; a null texture passes no
// input at all, as a host whose source went away does.
ffgl::FFResult driveFrame(Tarvido& t, const testsupport::HostFramebuffer& host, GLuint texture, uint32_t w,
                          uint32_t h) {
    ffgl::FFGLTextureStruct input{w, h, w, h, texture};
    ffgl::FFGLTextureStruct* inputs[] = {&input};
    ffgl::ProcessOpenGLStruct record{texture != 0 ? 1u : 0u, texture != 0 ? inputs : nullptr, host.framebuffer};
    return t.processOpenGL(&record);
}

// The source of a delaying instance goes away: on the frames without input the
// ring is still freed 3000 ms after the last delay frame and the analysis set
// 5000 ms after the last analysis tick; the process-wide count and the memory
// figure follow them.
TEST(DelayRingInstancesGL, FramesWithoutInputFreeTheIdleRingAndAnalysisSet) {
    auto& context = testsupport::sharedContext();
    ASSERT_TRUE(context.ok()) << context.error();
    ASSERT_TRUE(loadGlEntryPoints());
    const uint64_t before = ringBytesAllInstances.load();
    testsupport::HostFramebuffer host;
    ASSERT_TRUE(host.create(24, 16));
    glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
    glViewport(0, 0, 24, 16);
    const GLuint texture = testsupport::makeTexture(24, 16, 24, 16, testsupport::testPicture(24, 16, 31));

    double now = 10000.0;
    Tarvido t;
    t.clock = [&now] { return now; };
    const ffgl::FFGLViewportStruct vp{0, 0, 24, 16};
    ASSERT_EQ(t.initGL(&vp), ffgl::FF_SUCCESS);
    t.setFloatParameter(kDelayMs, 100.0f);
    t.setFloatParameter(kShowInfo, 1.0f);  // the analysis runs beside the delay
    for (int i = 0; i < 40; ++i, now += k60) ASSERT_EQ(driveFrame(t, host, texture, 24, 16), ffgl::FF_SUCCESS);
    const uint64_t ringBytes = t.delayRing().bytes();
    const uint64_t analysisBytes = t.analysisTargets().bytes();
    ASSERT_GT(ringBytes, 0u);
    ASSERT_GT(analysisBytes, 0u);
    ASSERT_EQ(ringBytesAllInstances.load() - before, ringBytes);
    const uint64_t memory = t.memoryBytes();
    const double lastInput = now - k60;

    for (; now - lastInput < 6000.0; now += k60) {
        ASSERT_EQ(driveFrame(t, host, 0, 0, 0), ffgl::FF_SUCCESS);
        const double away = now - lastInput;
        SCOPED_TRACE(testing::Message() << away << " ms without input");
        const bool ringKept = away <= kRingIdleMs, setKept = away <= kAnalysisRetryMs;
        ASSERT_EQ(t.delayRing().bytes(), ringKept ? ringBytes : 0u);
        ASSERT_EQ(ringBytesAllInstances.load() - before, ringKept ? ringBytes : 0u);
        ASSERT_EQ(t.analysisTargets().allocated, setKept);
        ASSERT_EQ(t.memoryBytes(), memory - (ringKept ? 0 : ringBytes) - (setKept ? 0 : analysisBytes));
    }

    // The input is back: a new ring.
    ASSERT_EQ(driveFrame(t, host, texture, 24, 16), ffgl::FF_SUCCESS);
    EXPECT_EQ(t.delayRing().book().frames(), 1u);
    EXPECT_EQ(ringBytesAllInstances.load() - before, t.delayRing().bytes());
    t.deInitGL();
    EXPECT_EQ(ringBytesAllInstances.load(), before);
    glDeleteTextures(1, &texture);
    host.destroy();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// A host that specifies its texture anew under the same name and size in
// another format: the ring starts again in the format the new pictures need,
// so float pictures keep their range and 8-bit ones take 8-bit frames.
TEST(DelayRingInstancesGL, TextureSpecifiedAnewInAnotherFormatStartsARingOfThatFormat) {
    auto& context = testsupport::sharedContext();
    ASSERT_TRUE(context.ok()) << context.error();
    ASSERT_TRUE(loadGlEntryPoints());
    const uint64_t before = ringBytesAllInstances.load();
    const int w = 24, h = 16;
    testsupport::HostFramebuffer host;
    ASSERT_TRUE(host.create(w, h));
    glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
    glViewport(0, 0, w, h);
    const GLuint texture = testsupport::makeTexture(w, h, w, h, testsupport::testPicture(w, h, 32));
    std::vector<float> bright(static_cast<size_t>(w) * h * 4, 2.5f);
    auto respecify = [&](GLenum internalFormat) {
        glBindTexture(GL_TEXTURE_2D, texture);
        if (internalFormat == GL_RGBA16F)
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_FLOAT, bright.data());
        else
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         testsupport::testPicture(w, h, 33).data());
        glBindTexture(GL_TEXTURE_2D, 0);
    };

    double now = 10000.0;
    Tarvido t;
    t.clock = [&now] { return now; };
    const ffgl::FFGLViewportStruct vp{0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
    ASSERT_EQ(t.initGL(&vp), ffgl::FF_SUCCESS);
    t.setFloatParameter(kDelayMs, 50.0f);
    for (int i = 0; i < 10; ++i, now += k60) ASSERT_EQ(driveFrame(t, host, texture, w, h), ffgl::FF_SUCCESS);
    ASSERT_EQ(t.delayRing().book().ring.front().frame.texture.internalFormat, static_cast<GLenum>(GL_RGBA8));
    ASSERT_GT(t.delayRing().book().frames(), 3u);

    for (const GLenum format : {GL_RGBA16F, GL_RGBA8, GL_RGBA16F}) {
        SCOPED_TRACE(format);
        respecify(format);
        ASSERT_EQ(driveFrame(t, host, texture, w, h), ffgl::FF_SUCCESS);
        now += k60;
        EXPECT_EQ(t.inputTexture(), texture);
        EXPECT_EQ(t.inputFormat(), format);
        ASSERT_EQ(t.delayRing().book().frames(), 1u) << "a new ring";
        const RingEntry& first = t.delayRing().book().ring.front();
        EXPECT_EQ(first.frame.texture.internalFormat, ringFormatFor(format).internalFormat);
        EXPECT_EQ(ringBytesAllInstances.load() - before, uint64_t(w) * h * ringFormatFor(format).bytesPerTexel);
        if (format == GL_RGBA16F) {
            std::vector<float> back(bright.size());
            glBindFramebuffer(GL_FRAMEBUFFER, first.frame.framebuffer);
            glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, back.data());
            glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
            EXPECT_TRUE(back == bright) << "values above 1 survive";
        }
        for (int i = 0; i < 5; ++i, now += k60) ASSERT_EQ(driveFrame(t, host, texture, w, h), ffgl::FF_SUCCESS);
    }
    t.deInitGL();
    EXPECT_EQ(ringBytesAllInstances.load(), before);
    glDeleteTextures(1, &texture);
    host.destroy();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace

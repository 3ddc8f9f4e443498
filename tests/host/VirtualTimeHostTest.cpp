// The driven clock and the virtual camera that the time-dependent host tests
// build on: if the clock were not really interposed, those tests would run on
// the wall clock and pass or fail by chance.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "support/HostSession.h"
#include "support/VirtualCamera.h"
#include "support/VirtualClock.h"

namespace {

TEST(VirtualTime, ClockReachesCodeInSharedLibraries) {
    ASSERT_TRUE(testsupport::VirtualClock::interposed());
    testsupport::VirtualClock clock(5000.0);
    clock.advance(16.5);
    const auto ms = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    EXPECT_EQ(ms, 5016500);
}

int64_t microsOf(std::chrono::nanoseconds sinceEpoch) {
    return std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
}

int64_t microsOf(clockid_t id) {
    timespec ts{};
    EXPECT_EQ(clock_gettime(id, &ts), 0);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Time passing moves both clocks; a system time set or synchronised moves the
// wall clock alone. Read through the standard library's clocks (the plugin's
// time source) and straight from the executable.
TEST(VirtualTime, BothClocksAreDrivenAndASystemTimeStepMovesOnlyTheWallClock) {
    ASSERT_TRUE(testsupport::VirtualClock::interposed());
    testsupport::VirtualClock clock(5000.0, 1.8e12);
    struct Case {
        const char* what;
        double advanceMs, stepMs;
        double steadyMs, wallMs;  // both readings afterwards
    };
    const Case cases[] = {
        {"the start", 0.0, 0.0, 5000.0, 1.8e12},
        {"time passes", 16.5, 0.0, 5016.5, 1.8e12 + 16.5},
        {"system time set back 10 s", 0.0, -10000.0, 5016.5, 1.8e12 - 9983.5},
        {"time passes", 1000.0, 0.0, 6016.5, 1.8e12 - 8983.5},
        {"system time set forward 10 s", 0.0, 10000.0, 6016.5, 1.8e12 + 1016.5},
        {"time passes", 0.25, 0.0, 6016.75, 1.8e12 + 1016.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clock.advance(c.advanceMs);
        clock.stepWallClock(c.stepMs);
        const auto steady = std::llround(c.steadyMs * 1000.0), wall = std::llround(c.wallMs * 1000.0);
        EXPECT_EQ(clock.now(), c.steadyMs);
        EXPECT_EQ(clock.wallNow(), c.wallMs);
        EXPECT_EQ(microsOf(std::chrono::steady_clock::now().time_since_epoch()), steady);
        EXPECT_EQ(microsOf(std::chrono::system_clock::now().time_since_epoch()), wall);
        EXPECT_EQ(microsOf(CLOCK_MONOTONIC), steady);
        EXPECT_EQ(microsOf(CLOCK_REALTIME), wall);
        // The real monotonic clock stays within reach, for real durations.
        EXPECT_NE(testsupport::VirtualClock::realSteadyMs(), c.steadyMs);
    }
}

// Who reads the driven clocks: the test's own modules, the standard library's
// clocks and the modules registered with the clock; any other module (the GL
// driver among them) keeps the real time.
TEST(VirtualTime, OnlyRegisteredModulesReadTheDrivenClocks) {
    void* probe = dlopen(TARVIDO_CLOCK_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(probe, nullptr) << dlerror();
    const auto probeMs = reinterpret_cast<double (*)(int)>(dlsym(probe, "clockProbeMs"));
    ASSERT_NE(probeMs, nullptr);
    const auto* inProbe = reinterpret_cast<const void*>(probeMs);
    testsupport::VirtualClock clock(5000.0, 1.0e9);
    enum class Step { Unregistered, Registered, Forgotten };
    for (const Step step : {Step::Unregistered, Step::Registered, Step::Forgotten}) {
        SCOPED_TRACE(step == Step::Unregistered ? "unregistered" : step == Step::Registered ? "registered" : "forgotten");
        if (step == Step::Registered) testsupport::VirtualClock::driveModule(inProbe);
        if (step == Step::Forgotten) testsupport::VirtualClock::forgetModule(inProbe);
        const double realBefore = testsupport::VirtualClock::realSteadyMs();
        const double monotonic = probeMs(1), wall = probeMs(0);
        const double realAfter = testsupport::VirtualClock::realSteadyMs();
        if (step == Step::Registered) {
            EXPECT_EQ(monotonic, 5000.0);
            EXPECT_EQ(wall, 1.0e9);
        } else {
            EXPECT_GE(monotonic, realBefore);
            EXPECT_LE(monotonic, realAfter);
            EXPECT_GT(wall, 1.5e12) << "the real time of day";
        }
        // The executable and the standard library read the driven clocks throughout.
        EXPECT_EQ(microsOf(CLOCK_MONOTONIC), 5000000);
        EXPECT_EQ(microsOf(std::chrono::steady_clock::now().time_since_epoch()), 5000000);
        EXPECT_EQ(microsOf(std::chrono::system_clock::now().time_since_epoch()), 1000000000000);
    }
    dlclose(probe);
}

// The GL driver keeps the real clock: its timed wait on a fence ends when the
// work is done, although the driven monotonic clock reads a time long before
// the real one (a driver deadline taken from it would already have passed).
TEST(VirtualTime, DriverWaitsOnTheRealClock) {
    ASSERT_TRUE(testsupport::sharedContext().ok());
    testsupport::VirtualClock clock(0.0, 0.0);
    // A fragment loop over a large target: enough work that the fence is
    // still pending when the wait begins.
    const char* vertex = "#version 330 core\n"
                         "void main() { vec2 p = vec2(gl_VertexID & 1, gl_VertexID >> 1) * 4.0 - 1.0;"
                         " gl_Position = vec4(p, 0.0, 1.0); }\n";
    const char* fragment = "#version 330 core\n"
                           "uniform int uTurns; out vec4 colour;\n"
                           "void main() { float a = gl_FragCoord.x * 0.001;"
                           " for (int i = 0; i < uTurns; ++i) a = fract(sin(a) * 43758.5453 + 0.1);"
                           " colour = vec4(a); }\n";
    const auto compile = [](GLenum kind, const char* text) {
        const GLuint shader = glCreateShader(kind);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        return shader;
    };
    const GLuint vs = compile(GL_VERTEX_SHADER, vertex), fs = compile(GL_FRAGMENT_SHADER, fragment);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    ASSERT_EQ(linked, GL_TRUE);
    constexpr int kSide = 512;
    GLuint texture = 0, framebuffer = 0, vertexArray = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glViewport(0, 0, kSide, kSide);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "uTurns"), 100);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    const GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    const double started = testsupport::VirtualClock::realSteadyMs();
    const GLenum first = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 0);
    const GLenum waited = glClientWaitSync(fence, 0, 20000000000ull);  // 20 s
    const double tookMs = testsupport::VirtualClock::realSteadyMs() - started;
    std::printf("[ measured ] the fence wait took %.0f ms of real time\n", tookMs);
    EXPECT_EQ(first, static_cast<GLenum>(GL_TIMEOUT_EXPIRED)) << "the work was done before the wait began";
    EXPECT_EQ(waited, static_cast<GLenum>(GL_CONDITION_SATISFIED));
    EXPECT_LT(tookMs, 20000.0);
    glDeleteSync(fence);
    glUseProgram(0);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    glDeleteProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(VirtualTime, CameraDeliversAtItsOwnRate) {
    ASSERT_TRUE(testsupport::sharedContext().ok());
    testsupport::VirtualClock clock;
    testsupport::VirtualCamera camera(32, 16, 25.0, testsupport::noisePicture(3));
    // 60 host frames at 60 Hz: one second, so 25 camera frames, each shown on
    // two or three host frames.
    int news = 0, run = 0, longestRun = 0;
    for (int i = 0; i < 60; ++i) {
        const bool fresh = camera.update(clock.now());
        if (i > 0 && fresh) {
            ++news;
            longestRun = std::max(longestRun, run);
            run = 0;
        }
        ++run;
        clock.advance(1000.0 / 60.0);
    }
    EXPECT_EQ(news, 24);  // frame 0 was there from the start
    EXPECT_EQ(longestRun, 3);
}

}  // namespace

namespace {

// Mean of channel 0 over a rectangle of an RGBA picture.
double meanRed(const std::vector<uint8_t>& p, int w, int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) sum += p[(static_cast<size_t>(y) * w + x) * 4];
    return sum / ((x1 - x0) * (y1 - y0));
}

std::vector<uint8_t> flat(int w, int h, uint8_t v) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4, v);
    for (size_t i = 3; i < p.size(); i += 4) p[i] = 255;
    return p;
}

TEST(VirtualTime, CameraDeliversALatencyAfterExposure) {
    ASSERT_TRUE(testsupport::sharedContext().ok());
    testsupport::CameraOptions options;
    options.latencyMs = 50.0;
    // The picture tells the exposure time, so the test sees what was filmed when.
    testsupport::VirtualCamera camera(
        8, 8, 25.0, [](int64_t, double exposure, int w, int h) { return flat(w, h, static_cast<uint8_t>(exposure / 10)); },
        1000.0, 5.0, options);
    // Frame n is exposed at 1005 + 40 n and delivered 50 ms later.
    struct Case {
        double t;
        int64_t index;
    };
    for (const Case& c : {Case{1000.0, 0}, Case{1094.0, 0}, Case{1095.0, 1}, Case{1134.9, 1}, Case{1135.0, 2},
                          Case{1500.0, 11}}) {
        camera.update(c.t);
        EXPECT_EQ(camera.frameIndex(), c.index) << "at " << c.t;
        EXPECT_DOUBLE_EQ(camera.exposureMs(c.index), 1005.0 + 40.0 * c.index);
        EXPECT_EQ(camera.pixels()[0], static_cast<uint8_t>((1005.0 + 40.0 * c.index) / 10));
    }
}

TEST(VirtualTime, CameraFilmsAScreenInPartOfItsPictureWithNoise) {
    ASSERT_TRUE(testsupport::sharedContext().ok());
    testsupport::FilmedScreen screen;
    testsupport::CameraOptions options;
    options.coverage = 0.25;  // the screen fills the middle half in each direction
    options.noise = 0.02;
    options.background = [](int64_t, int w, int h) { return flat(w, h, 40); };
    const int w = 64, h = 32;
    testsupport::VirtualCamera camera(
        w, h, 50.0, [&](int64_t, double exposure, int fw, int fh) { return screen.filmedAt(exposure, fw, fh); }, 0.0,
        0.0, options);
    screen.show(0.0, 16, 8, flat(16, 8, 200));
    screen.show(30.0, 16, 8, flat(16, 8, 100));
    // Frame 1 is exposed at 20 ms (the first screen picture), frame 2 at 40 ms
    // (the second); a picture shown at exactly the exposure time is too late.
    camera.update(20.0);
    const auto first = camera.pixels();
    EXPECT_NEAR(meanRed(first, w, 16, 8, 48, 24), 200.0, 2.0);
    EXPECT_NEAR(meanRed(first, w, 0, 0, 64, 8), 40.0, 2.0);
    EXPECT_NEAR(meanRed(first, w, 0, 0, 16, 32), 40.0, 2.0);
    // The noise is there and about as strong as asked: 0.02 x 255 = 5.1.
    double var = 0;
    for (int x = 16; x < 48; ++x) {
        const double d = first[(static_cast<size_t>(16) * w + x) * 4] - 200.0;
        var += d * d;
    }
    EXPECT_NEAR(std::sqrt(var / 32), 5.1, 2.0);
    camera.update(40.0);
    EXPECT_NEAR(meanRed(camera.pixels(), w, 16, 8, 48, 24), 100.0, 2.0);
    screen.show(60.0, 16, 8, flat(16, 8, 0));
    camera.update(60.0);  // exposed at 60: the picture shown at 60 is not in it yet
    EXPECT_NEAR(meanRed(camera.pixels(), w, 16, 8, 48, 24), 100.0, 2.0);
}

// The camera's texture as the plugin would sample it (RGBA8, bottom-up rows).
std::vector<uint8_t> readCameraTexture(const testsupport::VirtualCamera& camera) {
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, camera.texture(), 0);
    std::vector<uint8_t> p(static_cast<size_t>(camera.width()) * camera.height() * 4);
    glReadPixels(0, 0, camera.width(), camera.height(), GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    glDeleteFramebuffers(1, &fbo);
    return p;
}
double rmsDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
        ++n;
    }
    return std::sqrt(sum / static_cast<double>(n));
}

// A 30 fps camera in a 60 Hz host behind a scaler (repeatNoise): each repeat
// of a frame is uploaded again with noise of its own, of the size asked for,
// and is not a new frame; a new frame is uploaded as filmed; an update at the
// same time uploads nothing. Without the option a repeat is the frame bit
// for bit.
TEST(VirtualTime, CameraRepeatsAFrameWithNoiseOfItsOwnBehindAScaler) {
    ASSERT_TRUE(testsupport::sharedContext().ok());
    const int w = 32, h = 16;
    testsupport::CameraOptions noisy;
    noisy.repeatNoise = 0.02;  // 5.1 code values
    testsupport::VirtualCamera camera(w, h, 30.0, [](int64_t, int fw, int fh) { return flat(fw, fh, 120); }, 0.0,
                                      noisy);
    testsupport::VirtualCamera exact(w, h, 30.0, [](int64_t, int fw, int fh) { return flat(fw, fh, 120); });
    const double host = 1000.0 / 60.0;
    ASSERT_FALSE(camera.update(0.0));  // frame 0 was there from the start: a repeat
    exact.update(0.0);
    ASSERT_TRUE(camera.update(2.0 * host));  // frame 1
    exact.update(2.0 * host);
    EXPECT_EQ(readCameraTexture(camera), camera.pixels());
    const std::vector<uint8_t> delivered = camera.pixels();
    EXPECT_FALSE(camera.update(3.0 * host));  // frame 1 again
    exact.update(3.0 * host);
    const std::vector<uint8_t> repeat = readCameraTexture(camera);
    EXPECT_EQ(camera.pixels(), delivered);
    EXPECT_NEAR(rmsDifference(repeat, delivered), 5.1, 1.0);
    EXPECT_EQ(readCameraTexture(exact), exact.pixels());
    EXPECT_FALSE(camera.update(3.0 * host));  // the same time: nothing new
    EXPECT_EQ(readCameraTexture(camera), repeat);
    ASSERT_TRUE(camera.update(4.0 * host));  // frame 2
    EXPECT_FALSE(camera.update(5.0 * host));
    const std::vector<uint8_t> another = readCameraTexture(camera);
    EXPECT_NEAR(rmsDifference(another, camera.pixels()), 5.1, 1.0);
    EXPECT_GT(rmsDifference(another, repeat), 5.0);  // each repeat its own noise
}

}  // namespace

// The instance lifecycle and the frame driver's bookkeeping, with a clock the
// test drives.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string_view>

#include "glload/GlLoader.h"
#include "plugin/Tarvido.h"
#include "shaders/ShaderSources.h"
#include "support/EglContext.h"
#include "support/GlContract.h"
#include "support/PluginHost.h"

using namespace tarvido;

namespace {

class TarvidoGL : public ::testing::Test {
protected:
    void SetUp() override {
        auto& context = testsupport::sharedContext();
        ASSERT_TRUE(context.ok()) << context.error();
        ASSERT_TRUE(loadGlEntryPoints());
        ASSERT_TRUE(host.create(32, 24));
        glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
        glViewport(0, 0, 32, 24);
        picture = testsupport::makeTexture(32, 24, 32, 24, testsupport::testPicture(32, 24, 11));
        hostState = testsupport::captureHostState();
    }
    void TearDown() override {
        glDeleteTextures(1, &picture);
        host.destroy();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    ffgl::FFResult frame(Tarvido& t, GLuint texture = 0) {
        ffgl::FFGLTextureStruct input{32, 24, 32, 24, texture != 0 ? texture : picture};
        ffgl::FFGLTextureStruct* inputs[] = {&input};
        ffgl::ProcessOpenGLStruct record{1, inputs, host.framebuffer};
        const ffgl::FFResult r = t.processOpenGL(&record);
        EXPECT_EQ(testsupport::describeViolations(hostState), "");
        return r;
    }
    static ffgl::FFGLViewportStruct viewport() { return {0, 0, 32, 24}; }

    testsupport::HostFramebuffer host;
    GLuint picture = 0;
    testsupport::HostGlState hostState;
};

TEST_F(TarvidoGL, TearDownWithoutSetUpDeletesNothing) {
    glFinish();
    const auto before = testsupport::countLiveGlNames();
    Tarvido t;
    EXPECT_EQ(t.deInitGL(), ffgl::FF_SUCCESS);
    EXPECT_EQ(t.deInitGL(), ffgl::FF_SUCCESS);
    EXPECT_EQ(testsupport::countLiveGlNames(), before);
    ffgl::ProcessOpenGLStruct record{0, nullptr, host.framebuffer};
    EXPECT_EQ(t.processOpenGL(&record), ffgl::FF_FAIL);  // not GL-ready
}

TEST_F(TarvidoGL, SetUpMakesTheFixedObjectsAndTearDownRemovesThem) {
    glFinish();
    const auto before = testsupport::countLiveGlNames();
    Tarvido t;
    const auto vp = viewport();
    ASSERT_EQ(t.initGL(&vp), ffgl::FF_SUCCESS);
    EXPECT_TRUE(t.glReady());
    EXPECT_EQ(testsupport::describeViolations(hostState), "");
    // Vertex arrays and queries only count as objects once used: one frame
    // with the panel on binds the one and writes a timestamp pair.
    t.setFloatParameter(kShowInfo, 1.0f);
    ASSERT_EQ(frame(t), ffgl::FF_SUCCESS);
    const auto during = testsupport::countLiveGlNames();
    // Font atlas, two text textures, the fallback; three output programs and
    // the first lazily built analysis program (the panel wants the analysis);
    // one vertex array; three samplers; eight read-back buffers; timestamp
    // queries.
    EXPECT_EQ(during.textures - before.textures, 4);
    EXPECT_EQ(t.programs().lazyCount, 1);
    EXPECT_EQ(during.programs - before.programs, 4);
    EXPECT_EQ(during.vertexArrays - before.vertexArrays, 1);
    EXPECT_EQ(during.samplers - before.samplers, 3);
    EXPECT_EQ(during.buffers - before.buffers, 8);
    EXPECT_EQ(during.queries - before.queries, t.gpuTimer().gpuTimerAvailable ? 2 : 0);
    EXPECT_EQ(t.deInitGL(), ffgl::FF_SUCCESS);
    EXPECT_FALSE(t.glReady());
    glFinish();
    EXPECT_EQ(testsupport::countLiveGlNames(), before);
    EXPECT_EQ(t.deInitGL(), ffgl::FF_SUCCESS);  // twice is harmless
}

TEST_F(TarvidoGL, FailedSetUpLeavesNoGlObjectAlive) {
    glFinish();
    const auto before = testsupport::countLiveGlNames();
    Tarvido t;
    // A driver that rejects an output program: everything made before it
    // (vertex array, samplers, textures, the programs that did link) must go.
    t.programs().lookup = [](std::string_view file) -> std::string_view {
        return file == "solid_colour.frag" ? "not GLSL" : shaderSource(file);
    };
    const auto vp = viewport();
    EXPECT_EQ(t.initGL(&vp), ffgl::FF_FAIL);
    EXPECT_FALSE(t.glReady());
    EXPECT_EQ(testsupport::describeViolations(hostState), "");
    glFinish();
    EXPECT_EQ(testsupport::countLiveGlNames(), before);
}

TEST_F(TarvidoGL, ExceptionInAFrameRestoresTheHostStateAndFails) {
    Tarvido t;
    const auto vp = viewport();
    ASSERT_EQ(t.initGL(&vp), ffgl::FF_SUCCESS);
    bool fail = false;
    double now = 0.0;
    t.clock = [&] {
        if (fail) throw std::runtime_error("clock failed");
        return now += 16.0;
    };
    ASSERT_EQ(frame(t), ffgl::FF_SUCCESS);
    fail = true;
    EXPECT_EQ(frame(t), ffgl::FF_FAIL);  // frame() also checks the GL contract
    fail = false;
    EXPECT_EQ(frame(t), ffgl::FF_SUCCESS);  // the next frame runs as usual
    t.deInitGL();
}

TEST_F(TarvidoGL, CpuStateSurvivesTearDownAndSetUp) {
    Tarvido t;
    double now = 1000.0;
    t.clock = [&now] { return now; };
    const auto vp = viewport();
    ASSERT_EQ(t.initGL(&vp), ffgl::FF_SUCCESS);
    ASSERT_EQ(t.setFloatParameter(kDelayMs, 120.0f), ffgl::FF_SUCCESS);
    for (int i = 0; i < 10; ++i, now += 20.0) ASSERT_EQ(frame(t), ffgl::FF_SUCCESS);
    const double median = t.renderTiming().renderMedianMs;
    EXPECT_EQ(median, 20.0);
    EXPECT_EQ(t.deInitGL(), ffgl::FF_SUCCESS);
    ASSERT_EQ(t.initGL(&vp), ffgl::FF_SUCCESS);
    EXPECT_EQ(t.getFloatParameter(kDelayMs), 120.0f);
    EXPECT_EQ(t.renderTiming().renderMedianMs, median);
    EXPECT_EQ(t.renderTiming().renderIntervals.size(), 10u);
    EXPECT_EQ(t.inputWidth(), 32u);
    EXPECT_EQ(t.previousMode(), kModeDelay);
    EXPECT_EQ(t.programs().lazyState, LazyBuild::NotStarted);
    t.deInitGL();
}

TEST_F(TarvidoGL, InputRecordIsReadAgainOnlyWhenItChanges) {
    Tarvido t;
    double now = 0.0;
    t.clock = [&now] { return now += 16.0; };
    const auto vp = viewport();
    ASSERT_EQ(t.initGL(&vp), ffgl::FF_SUCCESS);
    ASSERT_EQ(frame(t), ffgl::FF_SUCCESS);
    EXPECT_EQ(t.inputFormat(), static_cast<uint32_t>(GL_RGBA8));
    EXPECT_EQ(t.inputTexture(), picture);

    // Same size, another texture name and format: read again.
    GLuint other = 0;
    glGenTextures(1, &other);
    glBindTexture(GL_TEXTURE_2D, other);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, 32, 24, 0, GL_RGBA, GL_FLOAT, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    ASSERT_EQ(frame(t, other), ffgl::FF_SUCCESS);
    EXPECT_EQ(t.inputTexture(), other);
    EXPECT_EQ(t.inputFormat(), static_cast<uint32_t>(GL_RGBA16F));
    t.deInitGL();
    glDeleteTextures(1, &other);
}

TEST_F(TarvidoGL, ModesFallBackToThePictureWhileTheirStagesAreMissing) {
    Tarvido t;
    double now = 0.0;
    t.clock = [&now] { return now += 16.0; };
    const auto vp = viewport();
    ASSERT_EQ(t.initGL(&vp), ffgl::FF_SUCCESS);
    const auto picturePixels = testsupport::testPicture(32, 24, 11);
    struct Case {
        float predict, delay, lagTest;
        int32_t mode;
    };
    // Predict needs the analysis programs, which a fresh instance builds one
    // per frame: until they are all there it draws the picture unchanged.
    const Case cases[] = {{0, 0, 0, kModePassThrough}, {20.6f, 20.0f, 0, kModePassThrough},
                          {20.0f, 20.6f, 0, kModeDelay}, {0, 0, 1, kModeFlashTest}};
    for (const Case& c : cases) {
        t.setFloatParameter(kPredictMs, c.predict);
        t.setFloatParameter(kDelayMs, c.delay);
        t.setFloatParameter(kLagTest, c.lagTest);
        ASSERT_EQ(frame(t), ffgl::FF_SUCCESS);
        EXPECT_EQ(t.previousMode(), c.mode);
        if (c.mode == kModeFlashTest) {
            // The flash test has its own output: black until its first flash.
            std::vector<uint8_t> black(picturePixels.size(), 0);
            for (size_t i = 3; i < black.size(); i += 4) black[i] = 255;
            EXPECT_EQ(host.read(), black);
        } else {
            EXPECT_EQ(host.read(), picturePixels);
        }
    }
    // The pass-through frame (with "Smooth" on it probes the camera) and the
    // predict frame wanted the analysis; delay and the flash test did not.
    EXPECT_EQ(t.programs().lazyCount, 2);
    EXPECT_FALSE(t.analysisTargets().allocated);
    t.deInitGL();
}

TEST(GlLoader, RefusesAContextBelowThreeThree) {
    auto& context = testsupport::sharedContext();
    ASSERT_TRUE(context.ok()) << context.error();
    int major = 0, minor = 0;
    struct Case {
        const char* text;
        bool ok;
        int major, minor;
    };
    const Case cases[] = {{"4.5 (Core Profile) Mesa 22.3.6", true, 4, 5},
                          {"3.3.0 NVIDIA 535.1", true, 3, 3},
                          {"3.2", true, 3, 2},
                          {"OpenGL ES 3.2", false, 0, 0},
                          {"", false, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(parseGlVersion(c.text, major, minor), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(major, c.major);
            EXPECT_EQ(minor, c.minor);
        }
    }
    EXPECT_FALSE(parseGlVersion(nullptr, major, minor));
}

// A context that reports 3.2: the real entry points, with GL_VERSION
// answered as an older driver would.
const GLubyte* GLAD_API_PTR olderGetString(GLenum name) {
    static const char kOld[] = "3.2 (Core Profile) older driver";
    if (name == GL_VERSION) return reinterpret_cast<const GLubyte*>(kOld);
    auto real = reinterpret_cast<PFNGLGETSTRINGPROC>(resolveGlProc("glGetString"));
    return real(name);
}
GlProc olderResolver(const char* name) {
    if (std::string_view(name) == "glGetString") return reinterpret_cast<GlProc>(&olderGetString);
    return resolveGlProc(name);
}

TEST(GlLoader, ThreeTwoFailsAndALaterThreeThreeContextLoads) {
    auto& context = testsupport::sharedContext();
    ASSERT_TRUE(context.ok()) << context.error();
    if (glEntryPointsLoaded()) GTEST_SKIP() << "entry points already loaded in this process";
    EXPECT_FALSE(loadGlEntryPointsWith(&olderResolver));
    EXPECT_FALSE(glEntryPointsLoaded());
    EXPECT_TRUE(loadGlEntryPoints());
    EXPECT_TRUE(glEntryPointsLoaded());
    // Once loaded it is never run again, whatever the resolver would say now.
    EXPECT_TRUE(loadGlEntryPointsWith(&olderResolver));
}

TEST(GlLoader, ResolvesThroughTheCurrentEglContext) {
    auto& context = testsupport::sharedContext();
    ASSERT_TRUE(context.ok()) << context.error();
    EXPECT_NE(resolveGlProc("glGenTextures"), nullptr);
    EXPECT_NE(resolveGlProc("glGetString"), nullptr);
}

}  // namespace

#pragma once
// A plugin instance on the shared GL context, driven as the frame driver's
// tests need it: a host framebuffer of w x h, a clock the test moves, and one
// host frame of a virtual camera at a time, with the host's GL state checked
// after every frame.

#include <gtest/gtest.h>

#include "glload/GlLoader.h"
#include "plugin/Tarvido.h"
#include "support/EglContext.h"
#include "support/GlContract.h"
#include "support/VirtualCamera.h"

namespace gltest {

// The host's frame interval: a 60 Hz host.
constexpr double kHostFrameMs = 1000.0 / 60.0;

class DrivenPluginGL : public ::testing::Test {
protected:
    DrivenPluginGL(int width, int height) : width_(width), height_(height) {}

    void SetUp() override {
        auto& context = testsupport::sharedContext();
        ASSERT_TRUE(context.ok()) << context.error();
        ASSERT_TRUE(tarvido::loadGlEntryPoints());
        ASSERT_TRUE(host.create(width_, height_));
        glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
        glViewport(0, 0, width_, height_);
        hostState = testsupport::captureHostState();
        plugin.clock = [this] { return nowMs; };
        const ffgl::FFGLViewportStruct vp{0, 0, static_cast<uint32_t>(width_), static_cast<uint32_t>(height_)};
        ASSERT_EQ(plugin.initGL(&vp), ffgl::FF_SUCCESS);
    }
    void TearDown() override {
        plugin.deInitGL();
        host.destroy();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    // One host frame of `camera` at the current time, then the clock moves on.
    void frame(testsupport::VirtualCamera& camera, double dtMs = kHostFrameMs) {
        camera.update(nowMs);
        call(camera, dtMs);
    }
    // A host call with the camera's picture as it is (no new camera frame),
    // then the clock moves on.
    void call(testsupport::VirtualCamera& camera, double dtMs) {
        ffgl::FFGLTextureStruct input = camera.record();
        ffgl::FFGLTextureStruct* inputs[] = {&input};
        ffgl::ProcessOpenGLStruct record{1, inputs, host.framebuffer};
        ASSERT_EQ(plugin.processOpenGL(&record), ffgl::FF_SUCCESS);
        ASSERT_EQ(testsupport::describeViolations(hostState), "");
        nowMs += dtMs;
    }

    testsupport::HostFramebuffer host;
    testsupport::HostGlState hostState;
    tarvido::Tarvido plugin;
    double nowMs = 1.8e12;

private:
    int width_, height_;
};

}  // namespace gltest

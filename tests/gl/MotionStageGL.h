#pragma once
// The motion stage's passes on the shared GL context, for the GL suites of
// its two ways: the fixed objects the passes draw with, the standard motion
// programs (and the finer way's programs and targets where a suite asks for
// them), an analysis set made for an input size, the analysis inputs (luma
// pyramid, arrival state) written by the test and results read back as
// float texels. Every GL error left at the end of a test fails it.

#include <gtest/gtest.h>

#include <vector>

#include "gl/GlTestHelpers.h"
#include "gpu/AnalysisTargets.h"
#include "gpu/Passes.h"
#include "gpu/Programs.h"
#include "hud/Hud.h"
#include "motion/FineMotion.h"
#include "support/EglContext.h"

namespace gltest {

struct Vec4 {
    float x, y, z, w;
};

class MotionStageGL : public ::testing::Test {
protected:
    // fineWay: the finer way's programs are built in SetUp and its targets
    // made with the set.
    explicit MotionStageGL(bool fineWay = false) : fineWay_(fineWay) {}

    void SetUp() override {
        ASSERT_TRUE(contextReady()) << testsupport::sharedContext().error();
        drainErrors();
        defaultPixelStore();
        ASSERT_TRUE(makePassResources(res));
        // The panel is off; its textures are the fallback, which reads zero.
        const uint8_t zero[4] = {0, 0, 0, 0};
        glBindTexture(GL_TEXTURE_2D, res.fallbackTexture.name);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, zero);
        glBindTexture(GL_TEXTURE_2D, 0);
        using tarvido::Program;
        for (Program p : {Program::Hold, Program::Pack, Program::Flow, Program::Median, Program::Residual,
                          Program::Temporal, Program::Spatial, Program::Scatter, Program::Warp,
                          Program::BlockAverage})
            ASSERT_TRUE(tarvido::linkProgram(programs[p], tarvido::programDescription(p)))
                << tarvido::programDescription(p).file;
        if (fineWay_) {
            for (int i = 0; i < tarvido::kFineProgramCount; ++i) fine.programs.buildNext();
            ASSERT_TRUE(fine.programs.ready());
        }
    }
    void TearDown() override {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        fine.release();
        set.release();
        programs.release();
        releasePassResources(res);
        EXPECT_EQ(drainErrors(), std::vector<GLenum>{});
    }

    // The analysis set (and the finer way's targets) for an inputW x inputH
    // picture; w x h is its analysis size.
    void makeSet(int inputW, int inputH) {
        ASSERT_TRUE(set.ensure(inputW, inputH, 0.0, true));
        if (fineWay_) ASSERT_TRUE(fine.prepare(set, 0.0));
        w = set.lumaW;
        h = set.lumaH;
    }

    // Replaces level 0 of a float target.
    static void upload(const tarvido::RenderTarget& t, GLenum format, const float* data) {
        glActiveTexture(GL_TEXTURE15);
        glBindTexture(GL_TEXTURE_2D, t.texture.name);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t.texture.width, t.texture.height, format, GL_FLOAT, data);
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
    }
    static void writeRgba(const tarvido::RenderTarget& t, const std::vector<Vec4>& v) { upload(t, GL_RGBA, &v[0].x); }
    // Every texel of a target, rows bottom-up.
    static std::vector<Vec4> read(const tarvido::RenderTarget& t) {
        std::vector<Vec4> out(static_cast<size_t>(t.texture.width) * t.texture.height);
        glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
        glReadPixels(0, 0, t.texture.width, t.texture.height, GL_RGBA, GL_FLOAT, out.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return out;
    }

    // luma[current] level 0 and its mip chain, as the analysis leaves it.
    void writeLuma(const std::vector<float>& l) {
        upload(set.luma[set.current], GL_RED, l.data());
        tarvido::generateMipmaps(set.luma[set.current].texture.name);
    }
    // arrivalState[current]: the newest camera frame `since` ms old, frames
    // `interval` ms apart, whether this tick's is new, `count` frames seen.
    void writeState(float since, float interval, bool isNew, float count) {
        const float s[8] = {since, interval, isNew ? 1.0f : 0.0f, count, 0.0f, 0.5f, 0.0f, 1.0f};
        upload(set.arrivalState[set.current], GL_RGBA, s);
    }
    void flip() { set.current = 1 - set.current; }

    // f(x, y, texel) for the texels at least `border` from every edge.
    template <class F>
    void forInterior(const tarvido::RenderTarget& t, int border, F f) {
        const std::vector<Vec4> v = read(t);
        for (int y = border; y < t.texture.height - border; ++y)
            for (int x = border; x < t.texture.width - border; ++x)
                f(x, y, v[static_cast<size_t>(y) * t.texture.width + x]);
    }

    tarvido::PassResources res;
    tarvido::ProgramSet programs;
    tarvido::AnalysisTargets set;
    tarvido::FineMotion fine;
    tarvido::HudState hud;  // no panel
    int w = 0, h = 0;

private:
    bool fineWay_;
};

}  // namespace gltest

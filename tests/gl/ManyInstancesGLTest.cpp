// Many instances in one context, each in another mode, set up and torn down
// again and again in changing orders: each instance's output is what it gives
// alone for the same pictures and clock, the process-wide ring figure is the
// sum of the instances' rings and comes back to its start, and no GL object
// of any instance outlives it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "GlTestHelpers.h"
#include "plugin/Tarvido.h"
#include "support/EglContext.h"
#include "support/GlContract.h"
#include "support/PluginHost.h"

using namespace tarvido;

namespace {

constexpr int kW = 32, kH = 24;
// Host output big enough for the panel (characters of at least 7 pixels).
constexpr int kOutW = 192, kOutH = 128;
constexpr double kFrameMs = 1000.0 / 60.0;
// Within the flash test's first flash (600 ms black, then 700 ms of flash),
// whose times do not depend on the instance's random seed.
constexpr int kFrames = 60;

struct InstanceConfig {
    const char* name;
    float predictMs, delayMs, lagTest, showInfo, smooth;
    GLenum inputFormat;
    int cameraEvery;  // host frames per picture change
};
const InstanceConfig kConfigs[] = {
    {"pass-through", 0, 0, 0, 0, 0, GL_RGBA8, 1},
    {"smooth, camera at half rate", 0, 0, 0, 0, 1, GL_RGBA8, 2},
    {"predict 40", 40, 0, 0, 0, 1, GL_RGBA8, 1},
    {"predict 80 with panel", 80, 0, 0, 1, 0, GL_RGBA8, 1},
    {"delay 100", 0, 100, 0, 0, 1, GL_RGBA8, 1},
    {"delay 300 with panel", 0, 300, 0, 1, 0, GL_RGBA8, 1},
    {"delay 200 of a float picture", 20, 220, 0, 0, 0, GL_RGBA16F, 1},
    {"flash test", 0, 0, 1, 0, 1, GL_RGBA8, 1},
    {"flash test with panel", 0, 150, 1, 1, 0, GL_RGBA8, 1},
};
constexpr size_t kCount = std::size(kConfigs);

// One instance with its own host framebuffer and input picture, driven by a
// clock shared with the others.
struct Instance {
    std::unique_ptr<Tarvido> plugin;
    testsupport::HostFramebuffer host;
    GLuint input = 0;
    const InstanceConfig* config = nullptr;
    uint32_t seed = 0;

    bool setUp(const InstanceConfig& c, uint32_t s, const double* now) {
        config = &c;
        seed = s;
        plugin = std::make_unique<Tarvido>();
        plugin->clock = [now] { return *now; };
        plugin->setFloatParameter(kPredictMs, c.predictMs);
        plugin->setFloatParameter(kDelayMs, c.delayMs);
        plugin->setFloatParameter(kLagTest, c.lagTest);
        plugin->setFloatParameter(kShowInfo, c.showInfo);
        plugin->setFloatParameter(kSmooth, c.smooth);
        if (!host.create(kOutW, kOutH)) return false;
        glGenTextures(1, &input);
        glBindTexture(GL_TEXTURE_2D, input);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(c.inputFormat), kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
        glViewport(0, 0, kOutW, kOutH);
        const ffgl::FFGLViewportStruct vp{0, 0, kOutW, kOutH};
        return plugin->initGL(&vp) == ffgl::FF_SUCCESS;
    }
    // Frame k: this instance's picture for k, one host frame, the output read.
    std::vector<uint8_t> frame(int k, std::string& violations) {
        testsupport::uploadTexture(input, kW, kH, testsupport::testPicture(kW, kH, seed * 1000u + k / config->cameraEvery));
        glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
        glViewport(0, 0, kOutW, kOutH);
        const testsupport::HostGlState expected = testsupport::captureHostState();
        ffgl::FFGLTextureStruct record{kW, kH, kW, kH, input};
        ffgl::FFGLTextureStruct* inputs[] = {&record};
        ffgl::ProcessOpenGLStruct p{1, inputs, host.framebuffer};
        if (plugin->processOpenGL(&p) != ffgl::FF_SUCCESS) violations += std::string(config->name) + ": frame failed\n";
        const std::string v = testsupport::describeViolations(expected);
        if (!v.empty()) violations += std::string(config->name) + ": " + v;
        // Every read-back is complete by the next frame, in this run and in
        // the instance's run alone, so what the instance reads does not
        // depend on how busy the GPU was.
        glFinish();
        std::vector<uint8_t> out = host.read();
        // The panel's GPU line carries the time the GPU really took, measured
        // with timer queries: a true figure that differs from run to run. Its
        // text row is left out of the comparison; the rest of the panel stays.
        const HudLayout& panel = plugin->hud().layout;
        if (panel.visible) {
            const int top = static_cast<int>(std::ceil(panel.origin[1] - 4.0f * panel.cell[1]));
            const int bottom = static_cast<int>(std::floor(panel.origin[1] - 5.0f * panel.cell[1]));
            for (int y = std::max(bottom, 0); y < std::min(top, kOutH); ++y)
                for (int x = std::max(static_cast<int>(panel.rect[0]), 0);
                     x < std::min(static_cast<int>(std::ceil(panel.rect[2])), kOutW); ++x)
                    std::fill_n(&out[(static_cast<size_t>(y) * kOutW + x) * 4], 4, uint8_t{0});
        }
        return out;
    }
    void tearDown() {
        if (plugin) plugin->deInitGL();
        plugin.reset();
        if (input != 0) glDeleteTextures(1, &input);
        input = 0;
        host.destroy();
    }
};

class ManyInstancesGL : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gltest::contextReady()); }
};

TEST_F(ManyInstancesGL, OutputsAreIndependentRingsAddUpAndNothingLeaks) {
    glFinish();
    const auto namesBefore = testsupport::countLiveGlNames();
    const uint64_t ringBefore = ringBytesAllInstances.load();

    // Each instance alone: its outputs for every frame.
    std::vector<std::vector<std::vector<uint8_t>>> alone(kCount);
    for (size_t i = 0; i < kCount; ++i) {
        double now = 1.0e6;
        Instance one;
        ASSERT_TRUE(one.setUp(kConfigs[i], static_cast<uint32_t>(i + 1), &now)) << kConfigs[i].name;
        std::string violations;
        for (int k = 0; k < kFrames; ++k, now += kFrameMs) alone[i].push_back(one.frame(k, violations));
        EXPECT_EQ(violations, "");
        one.tearDown();
    }

    // The comparison below means something only if the instances' outputs
    // differ from each other.
    for (size_t i = 0; i < kCount; ++i)
        for (size_t j = i + 1; j < kCount; ++j)
            EXPECT_NE(alone[i].back(), alone[j].back()) << kConfigs[i].name << " and " << kConfigs[j].name;

    // Cycles of all instances together, set up and torn down in orders that
    // change from cycle to cycle.
    constexpr int kCycles = 3;
    std::vector<size_t> order(kCount);
    std::iota(order.begin(), order.end(), size_t{0});
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        double now = 1.0e6;
        std::vector<Instance> all(kCount);
        std::rotate(order.begin(), order.begin() + 3, order.end());
        for (size_t i : order) ASSERT_TRUE(all[i].setUp(kConfigs[i], static_cast<uint32_t>(i + 1), &now));

        std::string violations;
        size_t ringsSeen = 0;
        for (int k = 0; k < kFrames; ++k, now += kFrameMs) {
            for (size_t i : order) {
                const std::vector<uint8_t> out = all[i].frame(k, violations);
                EXPECT_EQ(out, alone[i][k]) << kConfigs[i].name << ", frame " << k;
                if (out != alone[i][k]) break;
            }
            uint64_t sum = 0;
            for (const Instance& in : all) sum += in.plugin->delayRing().bytes();
            ASSERT_EQ(ringBytesAllInstances.load() - ringBefore, sum) << "frame " << k;
            ringsSeen = std::max<size_t>(ringsSeen, std::count_if(all.begin(), all.end(), [](const Instance& in) {
                                              return in.plugin->delayRing().bytes() > 0;
                                          }));
        }
        EXPECT_EQ(violations, "");
        EXPECT_GE(ringsSeen, 3u) << "the delaying instances all hold rings at once";

        // Torn down in yet another order; the figure drops by each ring.
        std::vector<size_t> down(order.rbegin(), order.rend());
        std::rotate(down.begin(), down.begin() + cycle, down.end());
        for (size_t i : down) {
            const uint64_t ring = all[i].plugin->delayRing().bytes();
            const uint64_t total = ringBytesAllInstances.load();
            all[i].tearDown();
            EXPECT_EQ(total - ringBytesAllInstances.load(), ring) << kConfigs[i].name;
        }
        EXPECT_EQ(ringBytesAllInstances.load(), ringBefore);
        glFinish();
        EXPECT_EQ(testsupport::countLiveGlNames(), namesBefore) << testsupport::countLiveGlNames().describe();
    }
    EXPECT_EQ(gltest::drainErrors(), std::vector<GLenum>{});
}

}  // namespace

#pragma once
// What the motion host tests share: the built plugin, and one fresh instance
// at a time filming a scene of known motion through plugMain on a driven
// clock. The camera delivers each frame a latency after its exposure and
// "Predict ms" is set to that latency, so that the output aims at the scene
// at the host time; each host frame's input and output are handed to the
// test, and the error of either against that true scene is summed where the
// test says.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "support/EglContext.h"
#include "support/HostSession.h"
#include "support/PluginHost.h"
#include "support/VirtualCamera.h"
#include "support/VirtualClock.h"

namespace motionhost {

constexpr uint32_t kPredictParam = 0, kShowInfo = 4, kSmoothParam = 5, kFineParam = 9;
constexpr double kHostMs = 1000.0 / 60.0;

// Squared differences of two RGBA pictures over the colour channels.
struct ErrorSum {
    double sum = 0.0;
    long count = 0;
    double mse() const { return count > 0 ? sum / static_cast<double>(count) : 0.0; }
};

// Adds the pixels of two w x h pictures where `where(x, y)` holds.
inline void addError(ErrorSum& e, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h,
                     const std::function<bool(int, int)>& where) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!where(x, y)) continue;
            for (int c = 0; c < 3; ++c) {
                const size_t i = (static_cast<size_t>(y) * w + x) * 4 + c;
                const double d = static_cast<double>(a[i]) - b[i];
                e.sum += d * d;
                ++e.count;
            }
        }
}

inline double psnr(double mse) { return 10.0 * std::log10(255.0 * 255.0 / std::max(mse, 1.0e-6)); }

// A scene filmed by a camera of that rate and latency, "Predict ms" set to
// the latency.
struct PredictCase {
    const char* name;
    testsupport::Scene scene;
    double cameraFps, latencyMs;
};

struct HostFrame {
    int index;
    double t;  // since the start
    const std::vector<uint8_t>& input;
    const std::vector<uint8_t>& output;
};

// The error of the camera picture shown as it is and of the output, against
// the true scene at the host time (mean squared).
struct Errors {
    double input, output;
};

class MotionHostFixture : public ::testing::Test {
protected:
    // Every instance renders a width x height picture into a host
    // framebuffer of that size.
    MotionHostFixture(int width, int height) : width_(width), height_(height) {}

    void SetUp() override {
        ASSERT_TRUE(lib.ok()) << lib.error();
        ASSERT_TRUE(testsupport::sharedContext().ok()) << testsupport::sharedContext().error();
        ASSERT_TRUE(testsupport::VirtualClock::interposed());
    }

    // Plays `frames` host frames of the case on a fresh instance with "Fine
    // Motion" as given and hands each to `judge`; the contract violations are
    // checked at the end. `film` replaces what the camera films (the scene by
    // default); `deliver` says on which host frames the camera may deliver
    // (all by default).
    void playPredict(const PredictCase& c, bool fine, int frames,
                     const std::function<void(const HostFrame&, testsupport::VirtualCamera&)>& judge,
                     testsupport::CameraPicture film = {}, const std::function<bool(int)>& deliver = {}) {
        // Exposed a latency before the host frames that a camera without
        // latency would be delivered on, and delivered on those.
        const double phaseMs = -c.latencyMs;
        if (!film) film = testsupport::filmedScene(c.scene, c.cameraFps, phaseMs);
        testsupport::VirtualClock clock;
        testsupport::HostSession session(lib);
        ASSERT_TRUE(session.instantiate(width_, height_));
        session.setParameter(kPredictParam, static_cast<float>(c.latencyMs));
        session.setParameter(kFineParam, fine ? 1.0f : 0.0f);
        testsupport::CameraOptions options;
        options.latencyMs = c.latencyMs;
        testsupport::VirtualCamera camera(width_, height_, c.cameraFps, film, phaseMs, options);
        const double start = clock.now();
        for (int i = 0; i < frames; ++i) {
            if (!deliver || deliver(i)) camera.update(clock.now());
            ffgl::FFGLTextureStruct input = camera.record();
            ASSERT_EQ(session.frame(&input), ffgl::FF_SUCCESS);
            const std::vector<uint8_t> output = session.read();
            judge(HostFrame{i, clock.now() - start, camera.pixels(), output}, camera);
            clock.advance(kHostMs);
        }
        EXPECT_EQ(session.describeViolations(), "") << c.name << (fine ? ", fine" : ", standard");
    }

    // The errors over the host frames from `measureFrom` on, where
    // `where(t, x, y)` holds.
    Errors predictionError(const PredictCase& c, bool fine, int frames, int measureFrom,
                           const std::function<bool(double, int, int)>& where) {
        ErrorSum in, out;
        playPredict(c, fine, frames, [&](const HostFrame& f, testsupport::VirtualCamera&) {
            if (f.index < measureFrom) return;
            const std::vector<uint8_t> truth = c.scene(f.t, width_, height_);
            const auto inBand = [&](int x, int y) { return where(f.t, x, y); };
            addError(in, f.input, truth, width_, height_, inBand);
            addError(out, f.output, truth, width_, height_, inBand);
        });
        return {in.mse(), out.mse()};
    }

    testsupport::PluginLibrary lib;

private:
    int width_, height_;
};

}  // namespace motionhost

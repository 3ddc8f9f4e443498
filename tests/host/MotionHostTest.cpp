// Prediction and smoothing through plugMain, as a host drives them: a
// virtual camera films a scene of known motion on a driven clock, and the
// output is compared with the true scene at the host time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "MotionHostFixture.h"

using namespace testsupport;
using namespace motionhost;

namespace {

constexpr int kW = 128, kH = 72;
constexpr uint32_t kSeed = 3;

// The picture without a border of 5 % on each side.
constexpr int kX0 = kW / 20, kX1 = kW - kW / 20, kY0 = kH / 20, kY1 = kH - kH / 20;

struct PredictionCase {
    const char* scene;
    double pixelsPerMs, latencyMs, cameraFps;
};

class MotionHost : public MotionHostFixture {
protected:
    MotionHost() : MotionHostFixture(kW, kH) {}

    // Films the scene with latency L and "Predict ms" = L; each case must
    // gain clearly over the camera input against the true scene at the host
    // time, over the host frames from 35 on, without the picture's border.
    // The figures are printed for the record.
    void expectPredictionGains(const std::vector<PredictionCase>& cases) {
        for (const PredictionCase& c : cases) {
            const Scene scene = c.scene[0] == 't' ? translatingScene(c.pixelsPerMs, kSeed)
                                                  : movingObjectScene(c.pixelsPerMs, kSeed);
            const Errors e = predictionError({c.scene, scene, c.cameraFps, c.latencyMs}, false, 80, 35,
                                             [](double, int x, int y) {
                                                 return x >= kX0 && x < kX1 && y >= kY0 && y < kY1;
                                             });
            const double inputPsnr = psnr(e.input), outputPsnr = psnr(e.output), gain = outputPsnr - inputPsnr;
            std::printf("[ measured ] %-11s %.2f px/ms, latency %2.0f ms, camera %2.0f fps: input %.2f dB, output "
                        "%.2f dB, gain %+.2f dB\n",
                        c.scene, c.pixelsPerMs, c.latencyMs, c.cameraFps, inputPsnr, outputPsnr, gain);
            EXPECT_GT(gain, 1.0) << c.scene << " " << c.pixelsPerMs << " px/ms, " << c.latencyMs << " ms";
        }
    }
};

TEST_F(MotionHost, PredictionBringsATranslatingSceneCloserToTheHostTime) {
    expectPredictionGains({{"translation", 0.06, 33.0, 60.0},
                           {"translation", 0.12, 50.0, 60.0},
                           {"translation", 0.06, 60.0, 30.0}});
}

TEST_F(MotionHost, PredictionBringsAnObjectOverAStillBackgroundCloserToTheHostTime) {
    expectPredictionGains({{"object", 0.06, 33.0, 60.0}, {"object", 0.12, 50.0, 60.0}});
}

// Horizontal position of a translating picture: its rows averaged into one
// profile, matched against the exact profile of the scene texture.
class ShiftEstimator {
public:
    ShiftEstimator() {
        for (int k = 0; k < kSamples; ++k) {
            const double x = kFrom + k * kStep;
            double sum = 0;
            for (int y = kY0; y < kY1; ++y) sum += sceneTexture(x + 0.5, y + 0.5, kSeed);
            profile_.push_back(255.0 * sum / (kY1 - kY0));
        }
    }
    // The shift s (content moved right by s) near `guess`.
    double shiftOf(const std::vector<uint8_t>& picture, double guess) const {
        std::vector<double> p(kW, 0.0);
        for (int y = kY0; y < kY1; ++y)
            for (int x = 0; x < kW; ++x) p[x] += picture[(static_cast<size_t>(y) * kW + x) * 4];
        for (double& v : p) v /= (kY1 - kY0);
        const auto cost = [&](double s) {
            double sum = 0;
            for (int x = kX0; x < kX1; ++x) {
                const double d = p[x] - sampled(x - s);
                sum += d * d;
            }
            return sum;
        };
        double best = guess, bestCost = cost(guess);
        for (double s = guess - 15.0; s <= guess + 15.0; s += 0.05) {
            const double c = cost(s);
            if (c < bestCost) {
                bestCost = c;
                best = s;
            }
        }
        // Parabola through the neighbours of the best step.
        const double cl = cost(best - 0.05), cr = cost(best + 0.05), den = cl - 2 * bestCost + cr;
        return den > 0 ? best + 0.025 * (cl - cr) / den : best;
    }

private:
    static constexpr double kFrom = -400.0, kStep = 0.05;
    static constexpr int kSamples = 24000;
    double sampled(double x) const {
        const double f = (x - kFrom) / kStep;
        const int i = std::clamp(static_cast<int>(std::floor(f)), 0, kSamples - 2);
        const double t = f - i;
        return profile_[i] * (1 - t) + profile_[i + 1] * t;
    }
    std::vector<double> profile_;
};

// Standard deviation over mean.
double spread(const std::vector<double>& steps) {
    double mean = 0;
    for (double d : steps) mean += d;
    mean /= steps.size();
    double var = 0;
    for (double d : steps) var += (d - mean) * (d - mean);
    return std::sqrt(var / steps.size()) / mean;
}

TEST_F(MotionHost, SmoothingEvensOutASlowCameraInAFastHost) {
    // 25 fps in 60 Hz: each camera frame shows on two or three host frames.
    constexpr double kSpeed = 0.06;  // 2.4 pixels per camera frame, 1 per host frame
    const Scene scene = translatingScene(kSpeed, kSeed);
    const CameraPicture filmed = filmedScene(scene, 25.0);
    VirtualClock clock;
    HostSession session(lib);
    ASSERT_TRUE(session.instantiate(kW, kH));  // "Smooth" is on by default
    VirtualCamera camera(kW, kH, 25.0, filmed);
    const ShiftEstimator estimator;
    const double start = clock.now();
    std::vector<double> inputSteps, outputSteps;
    double lastIn = 0, lastOut = 0;
    constexpr int kFrames = 250, kMeasureFrom = 130;
    for (int i = 0; i < kFrames; ++i) {
        camera.update(clock.now());
        ffgl::FFGLTextureStruct input = camera.record();
        ASSERT_EQ(session.frame(&input), ffgl::FF_SUCCESS);
        if (i >= kMeasureFrom - 1) {
            const double guess = kSpeed * (clock.now() - start);
            const double in = estimator.shiftOf(filmed(camera.frameIndex(), kW, kH), guess);
            const double out = estimator.shiftOf(session.read(), guess);
            if (i >= kMeasureFrom) {
                inputSteps.push_back(in - lastIn);
                outputSteps.push_back(out - lastOut);
            }
            lastIn = in;
            lastOut = out;
        }
        clock.advance(kHostMs);
    }
    EXPECT_EQ(session.describeViolations(), "");
    const double inputSpread = spread(inputSteps), outputSpread = spread(outputSteps);
    double outputMean = 0;
    for (double d : outputSteps) outputMean += d / outputSteps.size();
    std::printf("[ measured ] displacement spread per host frame: input %.3f, output %.3f (output mean %.3f px)\n",
                inputSpread, outputSpread, outputMean);
    EXPECT_GT(inputSpread, 0.8);
    EXPECT_LT(outputSpread, 0.35 * inputSpread);
    // The motion keeps its speed: one host frame's worth per host frame.
    EXPECT_NEAR(outputMean, kSpeed * kHostMs, 0.1);
}

TEST_F(MotionHost, CameraAsFastAsTheHostPassesThroughWithSmoothOn) {
    const CameraPicture filmed = filmedScene(translatingScene(0.06, kSeed), 60.0);
    VirtualClock clock;
    HostSession session(lib);
    ASSERT_TRUE(session.instantiate(kW, kH));
    ASSERT_EQ(session.parameter(kSmoothParam), 1.0f);
    VirtualCamera camera(kW, kH, 60.0, filmed);
    int changed = 0;
    for (int i = 0; i < 200; ++i) {
        camera.update(clock.now());
        ffgl::FFGLTextureStruct input = camera.record();
        ASSERT_EQ(session.frame(&input), ffgl::FF_SUCCESS);
        changed += session.read() != filmed(camera.frameIndex(), kW, kH);
        clock.advance(kHostMs);
    }
    EXPECT_EQ(camera.framesDelivered(), 199);  // frame 0 was there from the start
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(session.describeViolations(), "");
}

}  // namespace

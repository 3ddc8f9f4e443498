// "Fine Motion" through plugMain, as a host drives it: a virtual camera films
// a scene of known motion on a driven clock, each case played twice on fresh
// instances with the same camera, once the standard way and once the finer
// one. Judged against the true scene at the host time where the finer way is
// meant to do better (an object's border over a moving background, a
// repeated pattern, a flash) and where it must do no worse than the late
// camera picture shown as it is (a hand-held camera's random shake), and
// against the camera picture itself where it must do the same as the
// standard way (a camera that stops, a change of way mid-show, the video
// memory while it is off).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MotionHostFixture.h"
#include "PanelReader.h"

using namespace testsupport;
using namespace motionhost;

namespace {

constexpr int kW = 192, kH = 108;

// Pixels (of rows [0, rows)) in which the two pictures differ in any channel.
long differingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int rows) {
    long n = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = (static_cast<size_t>(y) * w + x) * 4;
            n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2] || a[i + 3] != b[i + 3];
        }
    return n;
}

uint8_t greyByte(double l) { return static_cast<uint8_t>(std::lround(std::clamp(l, 0.0, 1.0) * 255.0)); }

// A picture from a luma function of the pixel centre (x right, y up).
template <class F>
std::vector<uint8_t> drawGrey(int w, int h, F&& luma) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* t = &p[(static_cast<size_t>(y) * w + x) * 4];
            t[0] = t[1] = t[2] = greyByte(luma(x + 0.5, y + 0.5));
            t[3] = 255;
        }
    return p;
}

// A textured square moving at its own speed in front of a panning textured
// background; `left` gives the square's left edge at a time.
struct CrossingScene {
    double backgroundPxPerMs, objectPxPerMs;
    int side;
    double left(double tMs, int w) const {
        const double span = w + side;
        double l = std::fmod(w / 4.0 + objectPxPerMs * tMs + side, span);
        if (l < 0) l += span;
        return l - side;
    }
    double bottom(int h) const { return (h - side) / 2.0; }
    Scene scene() const {
        const CrossingScene s = *this;
        return [s](double tMs, int w, int h) {
            const double l = s.left(tMs, w), b = s.bottom(h), shift = s.backgroundPxPerMs * tMs;
            return drawGrey(w, h, [&](double x, double y) {
                const double u = x - l, v = y - b;
                if (u >= 0 && u < s.side && v >= 0 && v < s.side)
                    return 0.5 + 1.6 * (sceneTexture(u * 1.3, v, 29) - 0.5);
                return sceneTexture(x - shift, y, 4);
            });
        };
    }
};

// Vertical bars of a fixed period moving right over a still textured
// background: every bar looks like its neighbours.
struct FenceScene {
    double pxPerMs, period, bar;
    Scene scene() const {
        const FenceScene s = *this;
        return [s](double tMs, int w, int h) {
            const double shift = s.pxPerMs * tMs;
            return drawGrey(w, h, [&](double x, double y) {
                double u = std::fmod(x - shift, s.period);
                if (u < 0) u += s.period;
                if (u < s.bar) return 0.85 + 0.05 * std::sin(0.3 * y);
                return sceneTexture(x, y, 8) * 0.6;
            });
        };
    }
};

// A hash of a few integers, as a share of 1 in [0, 1).
double hashShare(uint64_t a, uint64_t b, uint64_t c) {
    uint64_t z = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull) * 0xBF58476D1CE4E5B9ull ^
                 (c + 0x2545F4914F6CDD1Dull) * 0x94D049BB133111EBull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

// Value noise: hashed values on a lattice of `cell` pixels, blended smoothly
// in between; 0..1.
double valueNoise(double x, double y, double cell, uint32_t seed) {
    const double u = x / cell, v = y / cell, fu = std::floor(u), fv = std::floor(v);
    const auto at = [&](double i, double j) {
        return hashShare(seed, static_cast<uint64_t>(static_cast<int64_t>(i)),
                         static_cast<uint64_t>(static_cast<int64_t>(j)));
    };
    const double su = (u - fu) * (u - fu) * (3 - 2 * (u - fu)), sv = (v - fv) * (v - fv) * (3 - 2 * (v - fv));
    const double bottom = at(fu, fv) + su * (at(fu + 1, fv) - at(fu, fv));
    const double top = at(fu, fv + 1) + su * (at(fu + 1, fv + 1) - at(fu, fv + 1));
    return bottom + sv * (top - bottom);
}

// A dense texture like foliage: value noise of lattices of 3, 6 and 12
// pixels, most of its contrast in the finest, stretched to the full range.
// Almost every pixel differs from its neighbours, so a shift of a fraction
// of a pixel changes the whole picture.
double foliage(double x, double y, uint32_t seed) {
    const double n = 0.5 * valueNoise(x, y, 3.0, seed) + 0.3 * valueNoise(x, y, 6.0, seed + 1) +
                     0.2 * valueNoise(x, y, 12.0, seed + 2);
    return std::clamp(0.5 + 2.2 * (n - 0.5), 0.0, 1.0);
}

// A camera held in the hand over a foliage texture: the picture shakes and
// turns about its centre by a random walk, a step of normal deviates every
// 10 ms (linear in between), pulled gently back toward where it started as a
// hand holding a camera steady does. Not a pan: the motion of one camera
// frame says next to nothing about the next one's.
struct HandHeldScene {
    uint32_t seed;
    double shakePx;  // deviation of one step along each axis, in pixels
    double turnRad;  // deviation of one step of the turn
    static constexpr double kStepMs = 10.0, kFromMs = -2000.0, kPullBack = 0.02;
    static constexpr int kSteps = 4000;  // to 38 s

    Scene scene() const {
        struct Pose {
            double x, y, turn;
        };
        auto path = std::make_shared<std::vector<Pose>>();
        Pose p{0.0, 0.0, 0.0};
        const auto normal = [this](int step, int component) {
            // Box-Muller from two hashed shares.
            const double a = 1.0 - hashShare(seed, step, 2 * component), b = hashShare(seed, step, 2 * component + 1);
            return std::sqrt(-2.0 * std::log(a)) * std::cos(2.0 * M_PI * b);
        };
        for (int i = 0; i < kSteps; ++i) {
            path->push_back(p);
            p.x = (1.0 - kPullBack) * p.x + shakePx * normal(i, 0);
            p.y = (1.0 - kPullBack) * p.y + shakePx * normal(i, 1);
            p.turn = (1.0 - kPullBack) * p.turn + turnRad * normal(i, 2);
        }
        const uint32_t texture = seed;
        return [path, texture](double tMs, int w, int h) {
            const double f = std::clamp((tMs - kFromMs) / kStepMs, 0.0, kSteps - 1.001);
            const int i = static_cast<int>(f);
            const double a = f - i;
            const Pose& p0 = (*path)[i];
            const Pose& p1 = (*path)[i + 1];
            const double x = p0.x + a * (p1.x - p0.x), y = p0.y + a * (p1.y - p0.y),
                         turn = p0.turn + a * (p1.turn - p0.turn);
            const double c = std::cos(turn), s = std::sin(turn), cx = w / 2.0, cy = h / 2.0;
            return drawGrey(w, h, [&](double px, double py) {
                const double dx = px - cx, dy = py - cy;
                return foliage(cx + c * dx - s * dy + x, cy + s * dx + c * dy + y, texture);
            });
        };
    }
};

// Where the finer way is meant to do better than the standard one: the
// error against the truth, the standard way's less the finer way's, in dB.
struct GainCase {
    PredictCase predict;
    std::function<bool(double, int, int)> where;
    double minimumDb;  // the finer way's lead that counts as better
};

class FineMotionHost : public MotionHostFixture {
protected:
    FineMotionHost() : MotionHostFixture(kW, kH) {}

    void expectFineBetter(const GainCase& g) {
        constexpr int kFrames = 80, kMeasureFrom = 35;
        const Errors s = predictionError(g.predict, false, kFrames, kMeasureFrom, g.where);
        const Errors f = predictionError(g.predict, true, kFrames, kMeasureFrom, g.where);
        const double standard = s.output, fine = f.output;
        std::printf("[ measured ] %s: input %.2f dB, standard %.2f dB, fine %.2f dB, fine ahead by %+.2f dB\n",
                    g.predict.name, psnr(s.input), psnr(standard), psnr(fine), psnr(fine) - psnr(standard));
        EXPECT_GT(psnr(fine) - psnr(standard), g.minimumDb) << g.predict.name;
    }
};

// An object crossing in front of a panning background: in a band around the
// object's border, where the two motions meet, the finer way keeps the
// object in front and its border sharp.
TEST_F(FineMotionHost, AnObjectCrossingAMovingBackgroundKeepsItsBorder) {
    const CrossingScene crossing{-0.06, 0.09, 36};
    constexpr double kBand = 4.0;
    const auto nearBorder = [crossing](double t, int x, int y) {
        const double l = crossing.left(t, kW), b = crossing.bottom(kH), cx = x + 0.5, cy = y + 0.5;
        const double dx = std::max({l - cx, cx - (l + crossing.side), 0.0});
        const double dy = std::max({b - cy, cy - (b + crossing.side), 0.0});
        const bool inside = dx == 0.0 && dy == 0.0;
        const double toEdge = inside ? std::min({cx - l, l + crossing.side - cx, cy - b, b + crossing.side - cy})
                                     : std::hypot(dx, dy);
        // Away from the picture's own border, where neither way has content
        // to bring in.
        return toEdge <= kBand && cx > 8 && cx < kW - 8;
    };
    expectFineBetter({{"object crossing a pan, 30 fps, 40 ms", crossing.scene(), 30.0, 40.0}, nearBorder, 0.5});
}

// A fence whose bars move 0.4 of their period per camera frame over a still
// background: every bar could be its neighbour, and bar and background
// alternate faster than a mapping at half the analysis size resolves.
TEST_F(FineMotionHost, ARepeatedPatternMovingFarPerFrame) {
    const FenceScene fence{0.12, 10.0, 4.0};
    expectFineBetter({{"fence of period 10 px moving 4 px per frame", fence.scene(), 30.0, 40.0},
                           [](double, int x, int y) { return x >= 8 && x < kW - 8 && y >= 4 && y < kH - 4; },
                           0.5});
}

// A hand-held camera on a dense texture (foliage), 15 fps in a 60 Hz host,
// delivered 80 ms late and predicted 80 ms ahead ("Predict ms" 80). Its
// shake is a random walk: what the last camera frames moved does not tell
// where the next moves, and a prediction that pushes that motion on puts
// the fine texture where it is not, so holding the picture is what a
// prediction must fall back to. Fine Motion has to find that out and stop
// pushing: its output must be at or above the late picture (the camera
// picture shown as it is). One walk of 30 camera frames moves by some
// hundredths of a dB with any change (a walk drifts for a while by chance,
// and a prediction that follows it wins or loses by luck), so three walks
// are pooled, chosen before the persistence of the overall motion was
// tuned: 21, which the earlier rounds measured, and the next two, not
// played before. Measured with the push fitted on footage and the held
// picture mixed in where a push is in doubt: +0.028 dB pooled (walks +0.045,
// +0.056, -0.014 dB), the standard way +0.096 dB (-0.047 dB on walk 21,
// where it followed a drift that turned). It is the bound every try of the
// fit is held to: a rise of 0.2 put it below the late picture. Without the
// mix +0.020 dB, before the fit +0.015 dB; with the regions' records alone Fine Motion was
// at -0.044 dB on walk 21, and without them at -1.15 dB.
TEST_F(FineMotionHost, AHandHeldCameraOnADenseTextureIsHeldNotPushed) {
    const auto inner = [](double, int x, int y) { return x >= 8 && x < kW - 8 && y >= 4 && y < kH - 4; };
    // 30 camera frames measured on each walk, after 10 for the programs and
    // the first motion.
    constexpr int kFrames = 160, kMeasureFrom = 40;
    double late = 0.0, standard = 0.0, fine = 0.0;  // mean squared errors, pooled
    const uint32_t walks[] = {21, 22, 23};
    for (const uint32_t walk : walks) {
        const HandHeldScene handHeld{walk, 0.4, 0.001};
        const PredictCase c{"hand-held camera on foliage, 15 fps, 80 ms", handHeld.scene(), 15.0, 80.0};
        const Errors s = predictionError(c, false, kFrames, kMeasureFrom, inner);
        const Errors f = predictionError(c, true, kFrames, kMeasureFrom, inner);
        std::printf("[ measured ] %s, walk %u: late picture %.2f dB, standard %+.3f dB, fine %+.3f dB\n", c.name, walk,
                    psnr(f.input), psnr(s.output) - psnr(f.input), psnr(f.output) - psnr(f.input));
        // The same camera both times.
        EXPECT_EQ(s.input, f.input) << "walk " << walk;
        late += f.input / std::size(walks);
        standard += s.output / std::size(walks);
        fine += f.output / std::size(walks);
    }
    std::printf("[ measured ] pooled: late picture %.2f dB, standard %+.3f dB, fine %+.3f dB on the late picture\n",
                psnr(late), psnr(standard) - psnr(late), psnr(fine) - psnr(late));
    EXPECT_GE(psnr(fine) - psnr(late), 0.0) << "fine " << psnr(fine) << " dB, late picture " << psnr(late) << " dB";
}

// A whole-picture flash on one camera frame: no motion explains it, so the
// finer way shows that camera frame as it is on every host frame it is the
// newest, and predicts again from the next camera frame on.
TEST_F(FineMotionHost, AFlashFallsBackWithinItsCameraFrame) {
    constexpr int64_t kFlash = 30;
    const PredictCase pan{"pan", translatingScene(0.06, 5), 30.0, 40.0};
    struct Seen {
        int flashFrames = 0, movedBefore = 0;
        long differingOnFlash = 0;
        ErrorSum after;  // against the truth, the camera frames after the flash
    };
    Seen seen[2];
    for (const bool fine : {false, true}) {
        Seen& s = seen[fine ? 1 : 0];
        const CameraPicture pictures = filmedScene(pan.scene, pan.cameraFps, -pan.latencyMs);
        const CameraPicture flashing = [pictures](int64_t index, int w, int h) {
            std::vector<uint8_t> p = pictures(index, w, h);
            if (index == kFlash)
                for (size_t i = 0; i < p.size(); ++i)
                    if (i % 4 != 3) p[i] = static_cast<uint8_t>(std::min(255, p[i] + 90));
            return p;
        };
        playPredict(
            pan, fine, 75,
            [&](const HostFrame& f, VirtualCamera& camera) {
                const long differing = differingPixels(f.output, f.input, kW, kH);
                const int64_t index = camera.frameIndex();
                if (index == kFlash) {
                    ++s.flashFrames;
                    s.differingOnFlash += differing;
                } else if (index >= kFlash - 5 && index < kFlash) {
                    s.movedBefore += differing > 0;
                } else if (index > kFlash && index <= kFlash + 4) {
                    addError(s.after, f.output, pan.scene(f.t, kW, kH), kW, kH,
                             [](int x, int) { return x >= 8 && x < kW - 8; });
                }
            },
            flashing);
        std::printf("[ measured ] %s: %d host frames showed the flash, %ld pixels differed from it; %d of the 10 "
                    "host frames before it moved the picture; after it %.2f dB against the truth\n",
                    fine ? "fine" : "standard", s.flashFrames, s.differingOnFlash, s.movedBefore,
                    psnr(s.after.mse()));
    }
    ASSERT_GE(seen[1].flashFrames, 2);
    // The picture was being predicted up to the flash, then shown as it is.
    EXPECT_GE(seen[1].movedBefore, 8);
    EXPECT_EQ(seen[1].differingOnFlash, 0);
    // The standard confidence, dropped by the flash, rises again slowly.
    EXPECT_GT(psnr(seen[1].after.mse()) - psnr(seen[0].after.mse()), 0.5);
}

// A camera that stops delivering: the prediction fades out as the standard
// way's does, the picture still moved up to three camera intervals after the
// last frame and shown as it is from six on.
TEST_F(FineMotionHost, ACameraThatStopsFadesThePredictionOut) {
    constexpr int kStop = 50;
    const PredictCase pan{"pan", translatingScene(0.06, 6), 30.0, 40.0};
    const double interval = 1000.0 / pan.cameraFps;
    for (const bool fine : {false, true}) {
        SCOPED_TRACE(fine ? "fine" : "standard");
        int64_t lastIndex = -1;
        double arrivedAt = 0.0;
        int early = 0, late = 0;
        std::vector<double> fadingMse;
        std::string trace;
        playPredict(
            pan, fine, kStop + 20,
            [&](const HostFrame& f, VirtualCamera& camera) {
                if (camera.frameIndex() != lastIndex) {
                    lastIndex = camera.frameIndex();
                    arrivedAt = f.t;
                }
                if (f.index < kStop) return;
                const double age = (f.t - arrivedAt) / interval;
                const long differing = differingPixels(f.output, f.input, kW, kH);
                ErrorSum e;
                addError(e, f.output, f.input, kW, kH, [](int, int) { return true; });
                char step[48];
                std::snprintf(step, sizeof step, " %.1f:%.0f", age, e.mse());
                trace += step;
                if (age < 3.0) {
                    ++early;
                    EXPECT_GT(differing, 0) << "still moved at " << age << " intervals";
                } else if (age < 6.0) {
                    fadingMse.push_back(e.mse());
                } else if (age > 6.25) {
                    ++late;
                    EXPECT_EQ(differing, 0) << "shown as it is at " << age << " intervals";
                }
            },
            {}, [](int i) { return i < kStop; });
        std::printf("[ measured ] %s, age in camera intervals : output's squared difference from the last frame:%s\n",
                    fine ? "fine" : "standard", trace.c_str());
        EXPECT_GE(early, 3);
        EXPECT_GE(late, 3);
        // Between the two, the picture comes back to the camera's steadily.
        ASSERT_GE(fadingMse.size(), 4u);
        for (size_t i = 1; i < fadingMse.size(); ++i) EXPECT_LE(fadingMse[i], fadingMse[i - 1] * 1.02);
        EXPECT_LT(fadingMse.back(), 0.5 * fadingMse.front());
    }
}

// Switched on and off mid-show, in predict mode and in smooth mode: the way
// that takes over starts as after a reset tick, its first frame showing the
// camera picture as it is (the viewport has the picture's size), and the
// panel's mode line follows. The picture is 320 x 180 so that the panel is
// readable at its own size; a pan fills the rows below the panel, the rows
// it covers are even.
TEST_F(FineMotionHost, SwitchingMidShowStartsTheOtherWayAfresh) {
    constexpr int kSw = 320, kSh = 180, kPanRows = 80, kCompareRows = 72;
    struct Case {
        const char* name;
        float predictMs;
        bool smooth;
        double cameraFps;
        int warmUp;
        const char *standardLine, *fineLine;
    };
    const Case cases[] = {
        {"predict", 40.0f, false, 30.0, 40, "MODE PREDICT -40 ms", "MODE FINE PREDICT -40 ms"},
        {"smooth", 0.0f, true, 25.0, 90, "MODE SMOOTH (cam ", "MODE FINE SMOOTH (cam "},
    };
    const Scene pan = [](double tMs, int w, int h) {
        return drawGrey(w, h, [tMs](double x, double y) {
            return y < kPanRows ? sceneTexture(x - 0.07 * tMs, y, 12) : 0.12;
        });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        HostSession session(lib);
        ASSERT_TRUE(session.instantiate(kSw, kSh));
        session.setParameter(kPredictParam, c.predictMs);
        session.setParameter(kSmoothParam, c.smooth ? 1.0f : 0.0f);
        session.setParameter(kShowInfo, 1.0f);
        CameraOptions options;
        options.latencyMs = c.predictMs;
        VirtualCamera camera(kSw, kSh, c.cameraFps, filmedScene(pan, c.cameraFps, -c.predictMs), -c.predictMs,
                             options);
        // Whether each host frame's output differs from its input below the panel.
        const auto frame = [&]() {
            camera.update(clock.now());
            ffgl::FFGLTextureStruct input = camera.record();
            EXPECT_EQ(session.frame(&input), ffgl::FF_SUCCESS);
            clock.advance(kHostMs);
            return differingPixels(session.read(), camera.pixels(), kSw, kCompareRows) > 0;
        };
        const auto modeLine = [&]() {
            const panelreader::PanelText p = panelreader::readScaledPanel(session.read(), kSw, kSh);
            return p.lines.size() > 2 ? p.lines[2] : "(no mode line) " + panelreader::joined(p);
        };
        const auto startsWith = [](const std::string& line, const char* start) { return line.rfind(start, 0) == 0; };
        for (int i = 0; i < c.warmUp; ++i) frame();
        EXPECT_TRUE(startsWith(modeLine(), c.standardLine)) << modeLine();
        // Off to on (the finer way's programs are built first, one per host
        // frame, while the standard way goes on), on to off, off to on again.
        bool programsBuilt = false;
        for (const bool fine : {true, false, true}) {
            SCOPED_TRACE(fine ? "switched on" : "switched off");
            session.setParameter(kFineParam, fine ? 1.0f : 0.0f);
            std::string moved;
            for (int i = 0; i < 20; ++i) moved += frame() ? 'm' : '=';
            std::printf("[ measured ] %s, %s: host frames after the switch (m: moved, =: the input as it is): %s\n",
                        c.name, fine ? "on" : "off", moved.c_str());
            // The first frame of the way that takes over shows the input as
            // it is; the way before draws until then: from the next frame on
            // once both ways' programs exist, after the finer way's build the
            // first time it is switched on.
            const size_t first = moved.find('=');
            ASSERT_NE(first, std::string::npos) << moved;
            EXPECT_EQ(moved.find_first_not_of('m'), first) << moved;
            if (programsBuilt)
                EXPECT_EQ(first, 0u) << moved;
            else
                EXPECT_TRUE(first >= 1 && first <= 5) << moved;
            programsBuilt = true;
            // And the motion builds up again in the new way.
            EXPECT_EQ(moved.substr(10), std::string(10, 'm')) << moved;
            EXPECT_TRUE(startsWith(modeLine(), fine ? c.fineLine : c.standardLine)) << modeLine();
        }
        EXPECT_EQ(session.describeViolations(), "");
    }
}

// With "Fine Motion" off nothing of the finer way exists: the panel's
// video-memory figure grows by its targets when it is switched on, keeps
// them for the analysis's idle time after it is switched off, and is back
// at the standard way's figure once that time has passed. Read over a
// uniform picture, in a viewport whose characters match the glyphs' cells.
TEST_F(FineMotionHost, TheFinerWaysMemoryIsHeldOnlyWhileItIsUsed) {
    VirtualClock clock;
    HostSession session(lib);
    ASSERT_TRUE(session.instantiate(panelreader::kReadW, panelreader::kReadH));
    session.setParameter(kPredictParam, 40.0f);
    session.setParameter(kShowInfo, 1.0f);
    // A dark picture, even in space, whose grey changes with every camera
    // frame: the analysis sees the camera deliver, the panel stays readable.
    VirtualCamera camera(kW, kH, 30.0, [](int64_t index, int w, int h) {
        return drawGrey(w, h, [index](double, double) { return index % 2 == 0 ? 0.0 : 0.2; });
    });
    // Host frames into a viewport of the picture's size; the panel is read
    // after one frame into the large one (a new viewport rebuilds it at once).
    const GLint small[4] = {0, 0, kW, kH};
    const auto frame = [&](const GLint* viewport, double stepMs = kHostMs) {
        camera.update(clock.now());
        ffgl::FFGLTextureStruct input = camera.record();
        EXPECT_EQ(session.frame(&input, viewport), ffgl::FF_SUCCESS);
        clock.advance(stepMs);
    };
    // While only time has to pass, a slow host's frames (still short of a
    // pause that restarts the analysis) keep the test short.
    const auto frames = [&](double ms, double stepMs = kHostMs) {
        for (double t = 0.0; t < ms; t += stepMs) frame(small, stepMs);
    };
    // The figure in MB, and the mode line; -1 when the panel cannot be read.
    std::string mode;
    const auto megabytes = [&]() {
        frame(nullptr);
        const panelreader::PanelText p =
            panelreader::readPanel(session.read(), panelreader::kReadW, panelreader::kOriginX, panelreader::kOriginTop);
        mode = p.lines.size() > 2 ? p.lines[2] : std::string{};
        const size_t at = p.lines.size() > 4 ? p.lines[4].find("VRAM ") : std::string::npos;
        return at == std::string::npos ? -1.0 : std::atof(p.lines[4].c_str() + at + 5);
    };
    frames(700.0);
    const double standard = megabytes();
    EXPECT_EQ(mode.rfind("MODE PREDICT", 0), 0u) << mode;
    session.setParameter(kFineParam, 1.0f);
    frames(400.0);
    const double fine = megabytes();
    EXPECT_EQ(mode.rfind("MODE FINE PREDICT", 0), 0u) << mode;
    session.setParameter(kFineParam, 0.0f);
    frames(4400.0, 100.0);
    const double held = megabytes();
    frames(1000.0, 100.0);
    const double released = megabytes();
    EXPECT_EQ(mode.rfind("MODE PREDICT", 0), 0u) << mode;
    std::printf("[ measured ] VRAM: standard %.1f MB, fine %.1f MB, 4.5 s after switching off %.1f MB, 5.5 s after "
                "%.1f MB\n",
                standard, fine, held, released);
    ASSERT_GT(standard, 0.0);
    // The finer way's targets at the 192 x 108 analysis size: four of 8
    // bytes a texel (the field's pair, the forward mapping and its median)
    // and small ones, 0.65 MB (shown to 0.1 MB).
    EXPECT_NEAR(fine - standard, 0.65, 0.1);
    EXPECT_EQ(held, fine);
    EXPECT_EQ(released, standard);
    EXPECT_EQ(session.describeViolations(), "");
}

}  // namespace

// The live prediction gain's passes on the real context: the frame before
// pushed one interval by the motion known before it, and held, against the
// frame that came. A camera that keeps its motion (a known shift) makes the
// push win; one that reverses it makes holding win; the finer way pushes
// the overall motion only as far as its persistence earns. The sums run on
// over the ticks until a copy is taken, and come back through the
// read-backs into the figure.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gl/MotionStageGL.h"
#include "gpu/Readback.h"
#include "motion/PredictionGain.h"

using gltest::Vec4;

namespace {

float texture(double x, double y) {
    return static_cast<float>(0.5 + 0.18 * std::sin(0.21 * x + 0.13 * y) + 0.12 * std::sin(0.05 * x - 0.31 * y) +
                              0.08 * std::cos(0.37 * x + 0.29 * y));
}

// The texture moved right by dx texels.
std::vector<float> scene(int w, int h, double dx) {
    std::vector<float> l(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) l[static_cast<size_t>(y) * w + x] = texture(x + 0.5 - dx, y + 0.5);
    return l;
}

// Mean squared difference of two w-wide pictures over the texels the pass
// reads: every other one of every other row.
double meanSquared(const std::vector<float>& a, const std::vector<float>& b, int w) {
    double s = 0.0;
    long n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int x = static_cast<int>(i % static_cast<size_t>(w)), y = static_cast<int>(i / static_cast<size_t>(w));
        if (x % 2 != 0 || y % 2 != 0) continue;
        s += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
        ++n;
    }
    return s / static_cast<double>(n);
}

class PredictionGainGL : public gltest::MotionStageGL, private tarvido::ReadbackSink {
protected:
    PredictionGainGL() : MotionStageGL(true) {}

    void SetUp() override {
        MotionStageGL::SetUp();
        if (HasFatalFailure()) return;
        readbacks.createBuffers();
        makeSet(192, 108);
        ASSERT_FALSE(gain.programs.buildNext());
        ASSERT_TRUE(gain.programs.buildNext());
        ASSERT_TRUE(gain.targets.ensure(set));
        // Every tick measured, unless a test says otherwise.
        gain.share = 1.0f;
    }
    void TearDown() override {
        readbacks.release();
        gain.release();
        MotionStageGL::TearDown();
    }

    // The pictures and motion of one tick: `before` the camera frame before
    // (as the hold pass leaves it), `now` the one that came, and the motion
    // of the tick before: (vx, 0) with confidence `conf` everywhere, into the
    // standard motion or the finer field.
    void writeTick(const std::vector<float>& before, const std::vector<float>& now, float vx, float conf,
                   bool isNew = true) {
        upload(set.heldLuma[set.current], GL_RED, before.data());
        writeLuma(now);
        writeState(0.0f, 33.3f, isNew, 10.0f);
        const std::vector<Vec4> m(static_cast<size_t>(w) * h, Vec4{vx, 0.0f, conf, 1.0f});
        writeRgba(set.motion[1 - set.current], m);
        writeRgba(fine.targets.field[1 - set.current], m);
    }
    // The finer way's overall motion of the tick before: (gx, 0), with the
    // persistence `persists` of it.
    void writeOverall(float gx, float persists) {
        writeRgba(fine.targets.overall[1 - set.current], {Vec4{gx, 0.0f, 4.0f * persists, 4.0f}});
    }
    Vec4 sums() { return read(gain.newestSum())[0]; }
    void measure(bool fineWay, double now = 0.0) {
        gain.measure(res, set, fineWay ? &fine.targets : nullptr, true, now, readbacks);
    }
    void collect() {
        glFinish();
        readbacks.collect(*this);
    }

    tarvido::Readbacks readbacks;
    tarvido::PredictionGain gain;

private:
    void stateReadback(const float[8], uint32_t) override {}
    void gridReadback(double, const float[64]) override {}
    void gainReadback(double tagTime, const float values[4], uint32_t way) override {
        gain.consume(tagTime, values, way);
    }
};

// One tick each: a camera moving 2 texels a frame to the right, after a
// motion known as (vx, 0). Pushing along a motion that carries on wins by far
// (only the border, where content comes in, is wrong); along a motion that
// reversed it loses (the push lands 4 texels from the truth where holding is
// 2 away); a motion of no confidence is not pushed (the two are equal).
TEST_F(PredictionGainGL, AKnownShiftMakesThePushWinAndAReversalMakesHoldingWin) {
    struct Case {
        const char* name;
        float vx, conf;
        double lowDb, highDb;
    } cases[] = {
        {"motion carries on", 2.0f, 1.0f, 8.0, 99.0},
        {"motion reversed", -2.0f, 1.0f, -99.0, -3.0},
        {"motion not trusted", 2.0f, 0.0f, -0.01, 0.01},
    };
    for (bool fineWay : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fineWay ? ", Fine Motion" : ", standard"));
            const std::vector<float> before = scene(w, h, 0.0), now = scene(w, h, 2.0);
            writeTick(before, now, c.vx, c.conf);
            // No overall motion of its own: the field's motion is the region's.
            writeOverall(0.0f, 0.0f);
            measure(fineWay);
            const Vec4 s = sums();
            const double db = 10.0 * std::log10(s.y / s.x);
            std::printf("[ measured ] %s%s: push %.3g, hold %.3g (%.3g on the CPU), %.2f dB\n", c.name,
                        fineWay ? ", fine" : "", s.x, s.y, meanSquared(before, now, w), db);
            EXPECT_EQ(s.z, 1.0f);
            EXPECT_NEAR(s.y, meanSquared(before, now, w), 0.02 * meanSquared(before, now, w));
            EXPECT_GT(db, c.lowDb);
            EXPECT_LT(db, c.highDb);
            gain.skip();  // each case on its own
            flip();
        }
    }
}

// The finer way: the overall part of the motion goes only as far as its
// persistence earns, as its forward mapping pushes it.
TEST_F(PredictionGainGL, TheFinerWayPushesTheOverallMotionByItsPersistence) {
    const std::vector<float> before = scene(w, h, 0.0), now = scene(w, h, 2.0);
    double db[2] = {0.0, 0.0};
    for (int persists = 0; persists < 2; ++persists) {
        writeTick(before, now, 2.0f, 1.0f);
        writeOverall(2.0f, persists == 1 ? 1.0f : 0.0f);
        measure(true);
        const Vec4 s = sums();
        db[persists] = 10.0 * std::log10(s.y / s.x);
        gain.skip();
        flip();
    }
    std::printf("[ measured ] a pan that does not persist %.2f dB, one that does %.2f dB\n", db[0], db[1]);
    EXPECT_NEAR(db[0], 0.0, 0.01);
    EXPECT_GT(db[1], 8.0);
}

// The sums run on over the ticks (a repeated camera frame adds nothing)
// until every fourth measured tick asks for a copy, which starts them
// afresh; the copy lands in the figure without any wait.
TEST_F(PredictionGainGL, SumsRunOnUntilACopyIsTakenAndComeBackAsTheFigure) {
    const std::vector<float> before = scene(w, h, 0.0), now = scene(w, h, 2.0);
    std::vector<float> seen;
    double t = 1000.0;
    for (int tick = 0; tick < 20; ++tick) {
        // Every other tick repeats the camera frame.
        writeTick(before, now, 2.0f, 1.0f, tick % 2 == 0);
        measure(false, t);
        seen.push_back(sums().z);
        collect();
        flip();
        t += 1000.0 / 60.0;
    }
    // Frames counted since the last copy: a copy is taken on every fourth
    // tick from the third, and the tick after starts from what it adds
    // itself (nothing, on a repeated frame).
    std::vector<float> want;
    for (int i = 0; i < 5; ++i) want.insert(want.end(), {1, 1, 2, 0});
    EXPECT_EQ(seen, want);
    const tarvido::GainSummary s = gain.summary(t);
    EXPECT_TRUE(s.known) << s.frames;
    EXPECT_EQ(s.frames, 10);
    EXPECT_GT(s.gainDb, 8.0);
}

// Measuring half the motion ticks, at random: about half the new frames
// are counted, for the figure every tick gives, and a camera at half the
// host's rate (a new frame on every other tick) is measured in either phase,
// where skipping every other tick would count none of one phase's frames.
TEST_F(PredictionGainGL, HalfTheTicksAtRandomCountHalfTheFramesForTheSameFigure) {
    const std::vector<float> before = scene(w, h, 0.0), now = scene(w, h, 2.0);
    gain.share = 0.5f;
    double t = 1000.0;
    // Each phase for 4 s, longer than the meter's 3 s window, so that the
    // figure after it holds that phase's frames alone (90 new ones).
    const int ticks = 240;
    for (int phase = 0; phase < 2; ++phase) {
        SCOPED_TRACE(phase == 0 ? "a new frame on even ticks" : "a new frame on odd ticks");
        for (int tick = 0; tick < ticks; ++tick) {
            writeTick(before, now, 2.0f, 1.0f, tick % 2 == phase);
            measure(false, t);
            collect();
            flip();
            t += 1000.0 / 60.0;
        }
        const tarvido::GainSummary s = gain.summary(t);
        std::printf("[ measured ] phase %d: %d of the window's 90 new frames counted, %.2f dB\n", phase, s.frames,
                    s.gainDb);
        EXPECT_TRUE(s.known);
        EXPECT_GT(s.frames, 27);
        EXPECT_LT(s.frames, 63);
        EXPECT_GT(s.gainDb, 8.0);
    }
}

}  // namespace

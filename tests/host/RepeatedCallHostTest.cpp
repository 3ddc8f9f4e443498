// A host call that comes soon after a host frame with the same picture (a
// preview beside the output) draws that frame's decision once more. Through
// plugMain on a driven clock: a parameter the host changed in between ends the
// repeat, and the call is a frame of its own, decided from the settings as
// they are now; a parameter set to the value it already has keeps it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "support/EglContext.h"
#include "support/HostSession.h"
#include "support/VirtualCamera.h"
#include "support/VirtualClock.h"

namespace {

enum : uint32_t { kDelayMs = 1, kLagTest = 2, kTestLevel = 3, kShowInfo = 4, kSmooth = 5 };

// Large enough for the panel to be laid out.
constexpr int kW = 320, kH = 180;
constexpr double kFrameMs = 1000.0 / 60.0;
// The second call of a host frame: well inside a quarter of the interval.
constexpr double kAgainAfterMs = 2.0;
// The flash test starts black and shows the flash from 600 ms on.
constexpr double kFlashDueMs = 600.0;

struct Set {
    uint32_t index;
    float value;
};

// Pixels that are not the grey `level` (within one code value), opaque.
int notGrey(const std::vector<uint8_t>& out, int level) {
    int n = 0;
    for (size_t i = 0; i < out.size(); i += 4)
        n += std::abs(out[i] - level) > 1 || out[i + 1] != out[i] || out[i + 2] != out[i] || out[i + 3] != 255;
    return n;
}

class RepeatedCallHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.ok()) << lib.error();
        ASSERT_TRUE(testsupport::sharedContext().ok()) << testsupport::sharedContext().error();
        ASSERT_TRUE(testsupport::VirtualClock::interposed());
    }
    void TearDown() override {
        session.deinstantiate();
        EXPECT_TRUE(session.violations().empty()) << session.describeViolations();
        lib.callU(ffgl::FF_DEINITIALISE);
    }

    // A fresh instance with "Smooth" off and `sets` applied, and a 60 fps
    // camera whose every frame differs everywhere, delivered just before each
    // host frame.
    void start(const std::vector<Set>& sets, uint32_t seed) {
        ASSERT_TRUE(session.instantiate(kW, kH));
        camera = std::make_unique<testsupport::VirtualCamera>(kW, kH, 60.0, testsupport::noisePicture(seed),
                                                              -500.0 / 60.0);
        set(kSmooth, 0.0f);
        for (const Set& s : sets) set(s.index, s.value);
    }
    void set(uint32_t index, float value) { ASSERT_EQ(session.setParameter(index, value), ffgl::FF_SUCCESS); }
    // A host frame: the camera catches up with the clock, then the clock
    // moves on by `afterMs`.
    void frame(double afterMs) {
        camera->update(clock.now());
        call(afterMs);
    }
    // A call with the picture as it is.
    void call(double afterMs) {
        ffgl::FFGLTextureStruct input = camera->record();
        ASSERT_EQ(session.frame(&input), ffgl::FF_SUCCESS);
        clock.advance(afterMs);
    }

    testsupport::PluginLibrary lib;
    testsupport::VirtualClock clock;
    testsupport::HostSession session{lib};
    std::unique_ptr<testsupport::VirtualCamera> camera;
};

// A host that changes a parameter between a frame and its second call: the
// second call shows the new setting. The first row is a host that starts the
// lag test right after a run in delay mode: its first output must be the
// test's black, not the delayed picture.
TEST_F(RepeatedCallHost, AChangedParameterEndsTheRepeat) {
    enum class Want { Black, Live, Panel };
    const struct {
        const char* what;
        std::vector<Set> before;
        Set between;
        Want want;
    } cases[] = {
        {"delay, then Lag Test on", {{kDelayMs, 100.0f}}, {kLagTest, 1.0f}, Want::Black},
        {"pass-through, then Lag Test on", {}, {kLagTest, 1.0f}, Want::Black},
        {"Lag Test, then off", {{kLagTest, 1.0f}}, {kLagTest, 0.0f}, Want::Live},
        {"delay, then Delay ms 0", {{kDelayMs, 100.0f}}, {kDelayMs, 0.0f}, Want::Live},
        {"pass-through, then Show Info on", {}, {kShowInfo, 1.0f}, Want::Panel},
        {"Show Info, then off", {{kShowInfo, 1.0f}}, {kShowInfo, 0.0f}, Want::Live},
    };
    uint32_t seed = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.before, seed++);
        for (int i = 0; i < 20; ++i) frame(kFrameMs);
        frame(kAgainAfterMs);
        const std::vector<uint8_t> first = session.read();
        set(c.between.index, c.between.value);
        session.framebuffer().clear(0, 0, 0, 0);
        call(kFrameMs - kAgainAfterMs);
        const std::vector<uint8_t> out = session.read();
        const std::vector<uint8_t>& live = camera->pixels();
        switch (c.want) {
            case Want::Black:
                EXPECT_NE(notGrey(first, 0), 0) << "the frame before showed a picture";
                EXPECT_EQ(notGrey(out, 0), 0) << "the lag test's first output is black all over";
                break;
            case Want::Live:
                EXPECT_NE(first, live) << "the frame before showed something else";
                EXPECT_TRUE(out == live) << "the camera's picture as it is";
                break;
            case Want::Panel:
                EXPECT_TRUE(first == live);
                EXPECT_NE(out, live) << "the panel is drawn over the picture";
                break;
        }
        session.deinstantiate();
    }
}

// The flash due between a frame and its second call: a repeat draws the
// frame's black, a frame of its own draws the flash. A set that changes no
// value keeps the repeat, one that changes a value ends it.
TEST_F(RepeatedCallHost, ASetThatChangesNothingKeepsTheRepeat) {
    const struct {
        const char* what;
        std::vector<Set> between;
        int want;  // the grey of the second call
    } cases[] = {
        {"nothing set", {}, 0},
        {"Lag Test set on again", {{kLagTest, 1.0f}}, 0},
        {"Test Level set to its value", {{kTestLevel, 0.5f}}, 0},
        {"Delay ms set beyond its range, to the limit it holds", {{kDelayMs, 900.0f}}, 0},
        {"Test Level changed", {{kTestLevel, 0.25f}}, 64},
        {"the same value, then a change", {{kLagTest, 1.0f}, {kTestLevel, 1.0f}}, 255},
    };
    uint32_t seed = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // "Delay ms" at its limit does not change the lag test's output.
        start({{kTestLevel, 0.5f}, {kDelayMs, 500.0f}}, seed++);
        for (int i = 0; i < 20; ++i) frame(kFrameMs);
        set(kLagTest, 1.0f);
        const double testStart = clock.now();
        frame(kFrameMs);
        const double lastFrame = testStart + kFlashDueMs - kAgainAfterMs / 2;
        while (clock.now() + kFrameMs < lastFrame) frame(kFrameMs);
        clock.advance(lastFrame - clock.now());
        frame(kAgainAfterMs);
        ASSERT_EQ(notGrey(session.read(), 0), 0) << "the last frame before the flash is black";
        for (const Set& s : c.between) set(s.index, s.value);
        call(kFrameMs);
        EXPECT_EQ(notGrey(session.read(), c.want), 0);
        frame(kFrameMs);
        EXPECT_NE(notGrey(session.read(), 0), 0) << "the next host frame shows the flash";
        session.deinstantiate();
    }
}

}  // namespace

// When a lag result stops fitting the chain it was measured on: which changes
// count, how long they must hold, and what the host log says.

#include "lag/LagValidity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace tarvido;

namespace {

// This is the step of the simulated clock. It stays the same in cases that report a 50 Hz render,
// because the interval an observation carries is separate from the times at which observations
// arrive.
constexpr double kFrameMs = 1000.0 / 60.0;
// Both are intervals in milliseconds despite their names, so the slower rate is the larger number:
// 1000 / 50 = 20.
constexpr double k60Hz = 1000.0 / 60.0, k50Hz = 20.0;

// A 50 fps camera at 64 x 48 in a 60 Hz host.
LagConditions measuredChain() { return {20.0, k60Hz, 64, 48}; }
LagConditions withCamera(double ms) {
    LagConditions c = measuredChain();
    c.cameraIntervalMs = ms;
    return c;
}
// The camera stays at its measured 20 ms unless the second argument moves it too, as in the cases
// where camera and render change together.
LagConditions withRender(double ms, double cameraMs = 20.0) {
    LagConditions c = measuredChain();
    c.renderIntervalMs = ms;
    c.cameraIntervalMs = cameraMs;
    return c;
}
LagConditions withSize(uint32_t w, uint32_t h) {
    LagConditions c = measuredChain();
    c.inputWidth = w;
    c.inputHeight = h;
    return c;
}

// Host frames of one kind for a while; `alternate`, when set, is shown on
// every `every`-th frame instead (jitter, a single odd frame).
struct Stretch {
    LagConditions seen;
    // The stretch gets every frame that starts before its end, so it can run over by part of a
    // frame: 1480 ms takes 89 frames and the next stretch begins at about 1483 ms.
    double ms;
    LagConditions alternate = {};
    // Zero means no alternate. With 2 every second frame differs, with 60 only the last of each
    // sixty.
    int every = 0;
};

struct Case {
    const char* name;
    LagConditions measured;
    std::vector<Stretch> frames;
    LagChange change;
    double turnsAtMs;  // from the first frame; ignored without a change
};

// Times such as 500 + 1500 are the moment the new value begins plus the 1500 ms it must hold. The
// limit cases sit close to a ratio of 1.1 between the two intervals: 22.2 / 20 = 1.11 and 20 / 18
// = 1.11 count, 21.7 / 20 = 1.085 and 20 / 18.3 = 1.093 do not. In the gliding case 36 to 38 is a
// step of 5.6 %, which restarts the wait, but 38 to 39.5 is 3.9 %, so the wait runs from 2000 ms,
// where 38 began.
const std::vector<Case> kCases = {
    {"the same chain", measuredChain(), {{measuredChain(), 6000.0}}, LagChange::None, 0},
    {"a 50 fps camera replaced by 25 fps", measuredChain(), {{measuredChain(), 500.0}, {withCamera(40.0), 3000.0}},
     LagChange::Camera, 500.0 + 1500.0},
    {"45 fps is beyond 10 %", measuredChain(), {{withCamera(22.2), 3000.0}}, LagChange::Camera, 1500.0},
    {"46 fps is within", measuredChain(), {{withCamera(21.7), 6000.0}}, LagChange::None, 0},
    {"55.6 fps is beyond", measuredChain(), {{withCamera(18.0), 3000.0}}, LagChange::Camera, 1500.0},
    {"54.6 fps is within", measuredChain(), {{withCamera(18.3), 6000.0}}, LagChange::None, 0},
    {"an interval that jitters 2 ms either way", measuredChain(),
     {{withCamera(18.2), 6000.0, withCamera(21.8), 2}}, LagChange::None, 0},
    {"a single odd frame every second", measuredChain(), {{measuredChain(), 6000.0, withCamera(40.0), 60}},
     LagChange::None, 0},
    {"beyond for just under the settling time, twice", measuredChain(),
     {{withCamera(40.0), 1480.0}, {measuredChain(), 100.0}, {withCamera(40.0), 1480.0}, {measuredChain(), 3000.0}},
     LagChange::None, 0},
    // The camera's estimate takes a second or two to reach a new rate: it
    // counts from where it settled, and that is the figure named.
    {"an interval on its way from 20 to 40 ms counts once it settles", measuredChain(),
     {{withCamera(23.0), 500.0}, {withCamera(27.0), 500.0}, {withCamera(32.0), 500.0}, {withCamera(36.0), 500.0},
      {withCamera(38.0), 500.0}, {withCamera(39.5), 3000.0}},
     LagChange::Camera, 2000.0 + 1500.0},
    {"a figure that keeps wandering by more than 5 % never settles", measuredChain(),
     {{withCamera(40.0), 6000.0, withCamera(44.0), 2}}, LagChange::None, 0},
    {"an unknown interval starts the settling again", measuredChain(),
     {{withCamera(40.0), 1000.0}, {withCamera(0.0), 100.0}, {withCamera(40.0), 3000.0}}, LagChange::Camera,
     1100.0 + 1500.0},
    {"an interval that is no figure counts as unknown", measuredChain(),
     {{withCamera(std::numeric_limits<double>::quiet_NaN()), 3000.0},
      {withCamera(std::numeric_limits<double>::infinity()), 3000.0}},
     LagChange::None, 0},
    {"a camera not known at the result takes the first figure that settles", withCamera(0.0),
     {{withCamera(0.0), 500.0}, {withCamera(40.0), 3000.0}}, LagChange::None, 0},
    {"and watches from there", withCamera(0.0),
     {{withCamera(20.0), 2000.0}, {withCamera(40.0), 3000.0}}, LagChange::Camera, 2000.0 + 1500.0},
    {"a figure known only for moments is not taken", withCamera(0.0),
     {{withCamera(23.0), 1000.0},
      {withCamera(0.0), 200.0},
      {withCamera(23.0), 1000.0},
      {withCamera(0.0), 200.0},
      {withCamera(20.0), 2000.0},
      {withCamera(40.0), 3000.0}},
     LagChange::Camera, 2400.0 + 2000.0 + 1500.0},
    {"the camera stays unknown", withCamera(0.0), {{withCamera(0.0), 6000.0}}, LagChange::None, 0},
    {"a render rate from 60 to 50 Hz", measuredChain(), {{withRender(k50Hz), 3000.0}}, LagChange::RenderRate,
     1500.0},
    {"a render rate of 55 Hz is within", measuredChain(), {{withRender(1000.0 / 55.0), 6000.0}}, LagChange::None,
     0},
    {"a camera that follows the render is the render's change", withCamera(k60Hz),
     {{withRender(k50Hz, k50Hz), 3000.0}}, LagChange::RenderRate, 1500.0},
    {"the render's change named even when the camera settled first", withCamera(k60Hz),
     {{withRender(k60Hz, k50Hz), 1000.0}, {withRender(k50Hz, k50Hz), 3000.0}}, LagChange::RenderRate, 1500.0},
    {"a new input size at once", measuredChain(), {{measuredChain(), 200.0}, {withSize(96, 72), 1000.0}},
     LagChange::InputSize, 200.0},
    {"one side of the size is enough", measuredChain(), {{withSize(64, 36), 1000.0}}, LagChange::InputSize, 0.0},
    {"a size not known is no change", measuredChain(), {{withSize(0, 0), 1000.0}}, LagChange::None, 0},
    {"the first change is the one named", measuredChain(),
     {{withCamera(40.0), 2000.0}, {withSize(96, 72), 1000.0}}, LagChange::Camera, 1500.0},
    {"a rate that comes back leaves the result stale", measuredChain(),
     {{withCamera(40.0), 2000.0}, {measuredChain(), 3000.0}}, LagChange::Camera, 1500.0},
};

// Each case replays its stretches into a fresh object and records when observe() returns true.
// Frames continue after the change, so a second report of the same staleness would be caught as
// well.
TEST(LagValidity, WhichChangesMakeAResultStaleAndWhen) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LagValidity v;
        // A start far from zero makes the case depend on time differences, not on a clock that
        // begins with the result.
        const double start = 100000.0;
        v.newResult(c.measured);
        int turned = 0;
        double turnedAt = 0.0;
        double t = start;
        for (const Stretch& s : c.frames) {
            // The end is taken from where the last stretch really stopped. Stretches ahead of an
            // expected change are whole numbers of frames (500 ms is 30), so the table's sums
            // match the clock.
            const double end = t + s.ms;
            // The index restarts with each stretch while t runs on. The small margin keeps
            // rounding in the summed steps from adding a 31st frame to 500 ms.
            for (int i = 0; t < end - 1e-9; ++i, t += kFrameMs) {
                // The test for zero must come first, or the remainder would divide by zero.
                const LagConditions& seen = s.every > 0 && i % s.every == s.every - 1 ? s.alternate : s.seen;
                if (v.observe(seen, t)) {
                    ++turned;
                    turnedAt = t - start;
                }
            }
        }
        EXPECT_EQ(v.change(), c.change);
        if (c.change == LagChange::None) {
            EXPECT_EQ(turned, 0);
            // Without a change turnsAtMs has no meaning, so the timing checks are skipped.
            continue;
        }
        EXPECT_EQ(turned, 1) << "exactly one frame turns it stale";
        EXPECT_GE(turnedAt, c.turnsAtMs - 1e-6);
        // The change must come on the first frame at or after the expected time; one frame later
        // already fails.
        EXPECT_LT(turnedAt, c.turnsAtMs + kFrameMs);
    }
}

TEST(LagValidity, OnlyAResultIsWatchedAndANewOneStartsAfresh) {
    LagValidity v;
    // A "Lag ms" typed or restored with a show is no measurement: nothing to
    // compare with, whatever the chain does.
    double t = 0.0;
    // t is declared outside the loop so that the later observations continue on the same clock.
    for (; t < 3000.0; t += kFrameMs) EXPECT_FALSE(v.observe(withSize(96, 72), t));
    EXPECT_FALSE(v.watching());
    EXPECT_FALSE(v.watchesCamera()) << "no reason to read the camera back";
    EXPECT_EQ(v.change(), LagChange::None);

    v.newResult(measuredChain());
    EXPECT_TRUE(v.watchesCamera());
    // The first frame after the result is enough, since a size has no settling time.
    EXPECT_TRUE(v.observe(withSize(96, 72), t));
    EXPECT_EQ(v.change(), LagChange::InputSize);
    EXPECT_EQ(v.changedTo().inputWidth, 96u);
    EXPECT_FALSE(v.watchesCamera()) << "stale until the next result: nothing left to watch";
    // A new result on the new chain clears it, and it is watched from there.
    v.newResult(withSize(96, 72));
    EXPECT_TRUE(v.watchesCamera());
    EXPECT_EQ(v.change(), LagChange::None);
    // Three seconds is twice the settling time, so a difference still held against the old result
    // would show here.
    for (double end = t + 3000.0; t < end; t += kFrameMs) EXPECT_FALSE(v.observe(withSize(96, 72), t));
    // The original size now counts as the change, which proves that the comparison moved to the
    // newer result.
    EXPECT_TRUE(v.observe(measuredChain(), t));
    EXPECT_EQ(v.change(), LagChange::InputSize);
    // Turning stale leaves the measured conditions in place, so the log can still name both sides.
    EXPECT_EQ(v.measured().inputWidth, 96u);
}

// Rates are printed as whole numbers: 18 ms is 55.6 fps and reads 56, and 29.97 reads 30.
TEST(LagValidity, LogLineNamesWhatChangedFromWhatToWhat) {
    const struct {
        LagConditions seen;
        const char* text;
    } cases[] = {
        {withCamera(40.0), "camera changed since the lag test (50 fps -> 25 fps); run the lag test again"},
        {withCamera(18.0), "camera changed since the lag test (50 fps -> 56 fps); run the lag test again"},
        {withCamera(1000.0 / 29.97), "camera changed since the lag test (50 fps -> 30 fps); run the lag test again"},
        {withRender(k50Hz), "render rate changed since the lag test (60 Hz -> 50 Hz); run the lag test again"},
        {withSize(1920, 1080), "input size changed since the lag test (64x48 -> 1920x1080); run the lag test again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LagValidity v;
        v.newResult(measuredChain());
        EXPECT_EQ(lagChangeLogText(v), "");
        // Two seconds covers the 1500 ms wait for the rates. The return value is not needed,
        // because the text is read from the state that remains after the change.
        for (double t = 0.0; t < 2000.0; t += kFrameMs) v.observe(c.seen, t);
        EXPECT_EQ(lagChangeLogText(v), c.text);
    }
}

}  // namespace

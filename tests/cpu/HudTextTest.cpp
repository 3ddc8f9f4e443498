// The panel's lines, colours and layout, from the figures a build reads.

#include "hud/HudText.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace tarvido;

namespace {

// Runs the HUD text and layout functions on fixed figures and compares the results with literal
// strings, colours and pixel positions. Each text case takes a fresh copy of one set of example
// figures, lets a small lambda alter it, and hands it to composeHudLines with a mode, a delay
// amount and a prediction flag. Many cases set two conditions at once, which pins down which
// message wins the status line. The layout cases feed line lists and viewports to layoutHud. The
// last test covers length limits, character replacement and the fixed-size cell buffer.
constexpr double kNow = 100000.0;
// The colours are kept as int so that the expected values in the tables compare directly with the
// entries of HudLines::colors.
constexpr int A = static_cast<int>(HudColor::Accent);
constexpr int N = static_cast<int>(HudColor::Normal);
constexpr int W = static_cast<int>(HudColor::Warning);
constexpr int E = static_cast<int>(HudColor::Error);

// A 60 Hz host, a 30 fps camera repeating every other host frame, predicting
// 50 ms with a lag result of 83 ms.
HudFigures workedExample() {
    // Fields not set here keep their default values, and the cases lean on those defaults: a case
    // that passes through without setting smooth to false expects no advice about it.
    HudFigures f;
    f.predictMs = 50.0f;
    f.delayMs = 0.0f;
    f.inputWidth = 1920;
    f.inputHeight = 1080;
    f.nowMs = kNow;
    // A 16.67 ms interval reads as 60.0 fps, and it is the unit for lag in frames: 83 / 16.67 =
    // 4.98, shown as 5.0.
    f.renderIntervalMs = 1000.0 / 60.0;
    // 1000 / 33.3 = 30.03, shown as 30.0. Prediction is counted in camera frames, not host frames:
    // 50 / 33.3 gives the 1.5 in the mode line.
    f.cameraIntervalMs = 33.3;
    f.repeatShare = 0.5;
    f.hasLagResult = true;
    f.lagMedianMs = 83.0;
    f.lagSpreadMs = 4.0;
    f.sampleCount = 8;
    f.gpuMs = 0.85;
    f.gpuTimerAvailable = true;
    // The cast truncates, so the added 0.5 rounds to the nearest byte: 43306188.8 becomes
    // 43306189, which still prints as 41.3 MB.
    f.memoryBytes = static_cast<uint64_t>(41.3 * 1048576.0 + 0.5);
    // With 2, prediction runs and has nothing to report. The cases below use 1 for shaders still
    // being prepared and 3 for a GPU without support.
    f.buildState = 2;
    return f;
}

// These strings serve both as expected text and as layout input. The mode line is the longest at
// 36 characters, which is where the 36 by 5 grid of the layout cases comes from, so a wording
// change here can move pixel positions there.
const std::vector<std::string> kWorkedLines = {
    "QEL TARVIDO 1.1.2",
    "IN 1920x1080  RENDER 60.0  CAM 30.0",
    "MODE PREDICT -50 ms (1.5 cam frames)",
    "LAG 83 ms = 5.0 fr @60 (+-4 n=8)",
    "GPU 0.85 ms  VRAM 41.3 MB",
};

struct Line {
    // Zero-based index into HudLines::text. The test uses it without a bounds check of its own, so
    // it must stay below the case's lineCount.
    int row;
    std::string text;
    int color;
};

struct TextCase {
    const char* name;
    // Applied to a new copy of the worked example, so no case sees another's changes. It must hold
    // a callable, because calling an empty std::function throws; cases without a change pass an
    // empty lambda.
    std::function<void(HudFigures&)> change;
    // Passed to composeHudLines separately from the figures, so a case has to keep the two
    // consistent. By the expected mode lines, 0 is pass, 1 predict, 2 delay, 3 lag test and 4
    // smooth.
    int mode;
    // Signed: prediction is negative and delay positive. -50.0 prints as "-50 ms" and 100.0 as
    // "+100 ms".
    double delayAmountMs;
    // True together with mode 0 describes prediction that was asked for but is not running, which
    // is when the starting, not supported and paused messages are expected.
    bool predictionRequested;
    // A row that is not listed is not compared, so list a row here if its text or colour matters
    // to the case.
    std::vector<Line> expect;  // rows that differ from the worked example; row 5 is the status line
    // An alignment line and a watch line each add a row before the GPU line, and the status line
    // stays last. With one of them the status line is row 6 of 7; with both it is row 7 of 8.
    int lineCount;             // 5 without a status line, 6 with
};

// Pass-through of the worked example's figures without prediction asked.
void passThrough(HudFigures& f) { f.predictMs = 0.0f; }

// A member of a group of three cameras at 133 ms, its delay as the group set it.
void alignedMember(HudFigures& f) {
    f.alignOn = true;
    // alignOn without alignMember is a different situation: the alignment line is absent and the
    // status line asks for a lag test or a lag value.
    f.alignMember = true;
    f.alignMembers = 3;
    f.alignTargetMs = 133;
    // When this is false, the alignment row turns into a yellow "DELAY SET BY HAND".
    f.alignDelayAsSet = true;
}

// The two render interval cases show a floor in the lag conversion. At 0.5 ms the rate reads 2000,
// yet 83 ms gives 83.0 frames rather than 166, as if the interval were 1 ms. At 0.1 ms the rate
// reads 0.0 and the lag is again 83.0 frames.
const std::vector<TextCase> kTextCases = {
    {"worked example", [](HudFigures&) {}, 1, -50.0, true,
     {{0, kWorkedLines[0], A}, {1, kWorkedLines[1], N}, {2, kWorkedLines[2], N}, {3, kWorkedLines[3], A},
      {4, kWorkedLines[4], N}},
     5},
    {"camera not measured", [](HudFigures& f) { f.cameraIntervalMs = 0.5; }, 1, -50.0, true,
     {{1, "IN 1920x1080  RENDER 60.0  CAM --", N}, {2, "MODE PREDICT -50 ms (0.0 cam frames)", N}}, 5},
    {"camera as fast as the render", [](HudFigures& f) { f.repeatShare = 0.003; }, 1, -50.0, true,
     {{1, "IN 1920x1080  RENDER 60.0  CAM >=60.0", N}}, 5},
    {"camera text in smooth mode", [](HudFigures&) {}, 4, 0.0, false,
     {{2, "MODE SMOOTH (cam 30.0 -> 60 fps)", N}}, 5},
    {"render interval 0.1 ms", [](HudFigures& f) { f.renderIntervalMs = 0.1; }, 1, -50.0, true,
     {{1, "IN 1920x1080  RENDER 0.0  CAM 30.0", N}, {3, "LAG 83 ms = 83.0 fr @0 (+-4 n=8)", A}}, 5},
    {"render interval below 1 ms", [](HudFigures& f) { f.renderIntervalMs = 0.5; }, 1, -50.0, true,
     {{1, "IN 1920x1080  RENDER 2000.0  CAM 30.0", N}, {3, "LAG 83 ms = 83.0 fr @2000 (+-4 n=8)", A}}, 5},
    {"negative sample count", [](HudFigures& f) { f.sampleCount = -3; }, 1, -50.0, true,
     {{3, "LAG 83 ms = 5.0 fr @60 (+-4 n=-3)", A}}, 5},
    {"delay mode line",
     [](HudFigures& f) {
         // Delay is counted in host frames, unlike prediction: 100 / 16.67 = 6.0.
         f.predictMs = 0.0f;
         f.delayMs = 100.0f;
     },
     2, 100.0, false, {{2, "MODE DELAY +100 ms (6.0 frames)", N}}, 5},
    {"delay too big for the memory", [](HudFigures& f) { f.delayTooBig = true; }, 2, 100.0, false,
     {{5, "DELAY OFF: PICTURE TOO BIG FOR VRAM", E}}, 6},
    {"delay limited",
     [](HudFigures& f) {
         f.delayLimited = true;
         // The mode line keeps the requested 400 ms, 400 / 16.67 = 24.0 frames, while the warning
         // prints this shown delay of 250 ms.
         f.delayShownMs = 250.0;
     },
     2, 400.0, false, {{2, "MODE DELAY +400 ms (24.0 frames)", N}, {5, "DELAY LIMITED TO 250 ms (VRAM)", W}}, 6},
    {"drops before the delay limit",
     [](HudFigures& f) {
         f.delayLimited = true;
         f.dropsIn10s = 2;
         f.longestGapMs = 50.0;
     },
     2, 100.0, false, {{5, "RENDER DROPS: 2 IN 10 S (LONGEST 50 MS)", W}}, 6},
    {"9 drops are yellow",
     [](HudFigures& f) {
         // The last count that is still yellow; the next case has 10 and turns red. The gap is
         // rounded to whole milliseconds, 120.4 to 120 here and 120.6 to 121 there.
         f.dropsIn10s = 9;
         f.longestGapMs = 120.4;
     },
     1, -50.0, true, {{5, "RENDER DROPS: 9 IN 10 S (LONGEST 120 MS)", W}}, 6},
    {"10 drops are red",
     [](HudFigures& f) {
         f.dropsIn10s = 10;
         f.longestGapMs = 120.6;
     },
     1, -50.0, true, {{5, "RENDER DROPS: 10 IN 10 S (LONGEST 121 MS)", E}}, 6},
    {"drops in smooth mode", [](HudFigures& f) { f.dropsIn10s = 1; }, 4, 0.0, false,
     {{5, "RENDER DROPS: 1 IN 10 S (LONGEST 0 MS)", W}}, 6},
    {"turn on smooth",
     [](HudFigures& f) {
         passThrough(f);
         // The advice needs smoothing off and a camera that repeats often enough. The example's
         // share of 0.5 qualifies; the next two cases show that 0.02 and 0.95 do not.
         f.smooth = false;
     },
     0, 0.0, false, {{2, "MODE PASS (no change)", N}, {5, "CAM SLOWER THAN RENDER: TURN ON SMOOTH", W}}, 6},
    {"repeat share 0.02 gives no advice",
     [](HudFigures& f) {
         passThrough(f);
         f.smooth = false;
         f.repeatShare = 0.02;
     },
     0, 0.0, false, {{2, "MODE PASS (no change)", N}}, 5},
    {"repeat share 0.95 gives no advice",
     [](HudFigures& f) {
         passThrough(f);
         f.smooth = false;
         f.repeatShare = 0.95;
     },
     0, 0.0, false, {}, 5},
    {"drops before the smooth advice",
     [](HudFigures& f) {
         passThrough(f);
         f.smooth = false;
         f.dropsIn10s = 3;
     },
     0, 0.0, false, {{5, "RENDER DROPS: 3 IN 10 S (LONGEST 0 MS)", W}}, 6},
    {"smooth backing off",
     [](HudFigures& f) {
         passThrough(f);
         // One millisecond after kNow, so the pause still holds and outranks the three drops. In
         // the next case the time equals kNow, which already counts as over.
         f.backoffUntilMs = kNow + 1.0;
         f.dropsIn10s = 3;
     },
     0, 0.0, false, {{5, "SMOOTH PAUSED: RESOLUME SLOWER THAN CAM", W}}, 6},
    {"smooth back-off over",
     [](HudFigures& f) {
         passThrough(f);
         f.backoffUntilMs = kNow;
     },
     0, 0.0, false, {}, 5},
    {"no GPU result with a timer", [](HudFigures& f) { f.gpuMs = -1.0; }, 1, -50.0, true,
     {{4, "GPU --  VRAM 41.3 MB", N}}, 5},
    {"no GPU timer",
     [](HudFigures& f) {
         // A negative time means there is no result. gpuTimerAvailable then decides between "--",
         // where a timer exists, and "n/a", where it does not.
         f.gpuMs = -1.0;
         f.gpuTimerAvailable = false;
     },
     1, -50.0, true, {{4, "GPU n/a  VRAM 41.3 MB", N}}, 5},
    {"predict past 2.5 camera frames",
     [](HudFigures& f) {
         // 80 / 25 = 3.2 camera frames, above the limit of 2.5, so the artifact warning appears.
         f.predictMs = 80.0f;
         f.cameraIntervalMs = 25.0;
     },
     1, -80.0, true,
     {{1, "IN 1920x1080  RENDER 60.0  CAM 40.0", N},
      {2, "MODE PREDICT -80 ms (3.2 cam frames)", N},
      {5, "PREDICT > 2.5 FRAMES: ARTIFACTS LIKELY", W}},
     6},
    {"predict of exactly 2.5 camera frames",
     [](HudFigures& f) {
         f.predictMs = 50.0f;
         // 50 / 20 is exactly 2.5, which must not warn: the comparison with the limit is strict.
         f.cameraIntervalMs = 20.0;
     },
     1, -50.0, true, {{2, "MODE PREDICT -50 ms (2.5 cam frames)", N}}, 5},
    {"predict ahead minus the delay",
     [](HudFigures& f) {
         f.predictMs = 80.0f;
         // The limit applies to what remains after the delay: (80 - 30) / 25 = 2.0 frames.
         // predictMs alone would give 3.2 and a warning.
         f.delayMs = 30.0f;
         f.cameraIntervalMs = 25.0;
     },
     1, -50.0, true, {{2, "MODE PREDICT -50 ms (2.0 cam frames)", N}}, 5},
    {"predict while the programs build", [](HudFigures& f) { f.buildState = 1; }, 0, -50.0, true,
     {{2, "MODE PASS (no change)", N}, {5, "PREDICT STARTING (preparing shaders)", W}}, 6},
    {"predict without program support", [](HudFigures& f) { f.buildState = 3; }, 0, -50.0, true,
     {{2, "MODE PASS (no change)", N}, {5, "PREDICT NOT SUPPORTED BY THIS GPU", E}}, 6},
    {"predict after a failed allocation", [](HudFigures& f) { f.lastAllocationFailureMs = kNow - 4999.0; }, 0,
     -50.0, true, {{5, "PREDICT PAUSED: GPU MEMORY (retrying)", E}}, 6},
    {"predict 5000 ms after a failed allocation",
     [](HudFigures& f) {
         // The pause message lasts less than 5000 ms. At 4999 ms, in the case before, it is still
         // shown; at 5000 ms it gives way to the drops.
         f.lastAllocationFailureMs = kNow - 5000.0;
         f.dropsIn10s = 4;
     },
     0, -50.0, true, {{5, "RENDER DROPS: 4 IN 10 S (LONGEST 0 MS)", W}}, 6},
    {"flash test running",
     [](HudFigures& f) {
         // Needed because an existing result keeps the lag row even while the flash test runs;
         // without this line the edge count would not be seen.
         f.hasLagResult = false;
         f.flashTestActive = true;
         f.edgeCount = 5;
     },
     3, -50.0, false, {{2, "MODE LAG TEST (flashing)", W}, {3, "LAG measuring... edges 5", W}}, 5},
    {"no flash seen",
     [](HudFigures& f) {
         // Three messages compete here, and the missing flash beats both the weak one and the
         // drops.
         f.noFlash = true;
         f.weakFlash = true;
         f.dropsIn10s = 12;
     },
     3, 0.0, false, {{5, "NO FLASH SEEN: AIM CAMERA AT THE LED", E}}, 6},
    {"GPU refused the lag test",
     [](HudFigures& f) {
         // Ranks above the missing flash, which is set as well: with the test refused, the advice
         // is to update the driver and not to aim the camera.
         f.lagGpuError = true;
         f.noFlash = true;
         f.dropsIn10s = 12;
     },
     3, 0.0, false, {{5, "GPU REFUSED THE LAG TEST: UPDATE GPU DRIVER", E}}, 6},
    {"lag line while the GPU refuses the test",
     [](HudFigures& f) {
         f.hasLagResult = false;
         f.flashTestActive = true;
         f.lagGpuError = true;
         f.edgeCount = 3;
     },
     3, 0.0, false,
     {{3, "LAG GPU refused the test (no measurement)", E}, {5, "GPU REFUSED THE LAG TEST: UPDATE GPU DRIVER", E}},
     6},
    {"a result outranks the GPU refusal on the lag line",
     [](HudFigures& f) {
         // hasLagResult stays true from the example, so row 3 keeps the measured lag. The sixth
         // line shows that a status message still appears below it.
         f.flashTestActive = true;
         f.lagGpuError = true;
     },
     3, 0.0, false, {{3, kWorkedLines[3], A}}, 6},
    {"GPU error shown only in the flash test", [](HudFigures& f) { f.lagGpuError = true; }, 1, -50.0, true, {},
     5},
    {"flash too weak",
     [](HudFigures& f) {
         // The yellow flash advice wins although 12 drops would be red, so in the flash test the
         // order does not simply follow the colour.
         f.weakFlash = true;
         f.dropsIn10s = 12;
     },
     3, 0.0, false, {{5, "FLASH TOO WEAK: RAISE TEST LEVEL", W}}, 6},
    {"drops during the flash test", [](HudFigures& f) { f.dropsIn10s = 12; }, 3, 0.0, false,
     {{5, "RENDER DROPS: 12 IN 10 S (LONGEST 0 MS)", E}}, 6},
    {"lag not measured",
     [](HudFigures& f) {
         passThrough(f);
         f.hasLagResult = false;
     },
     0, 0.0, false, {{3, "LAG not measured (turn on Lag Test)", N}}, 5},
    // "Auto Predict": the prediction set from the measurement says so, and a
    // lag beyond 80 ms says how much of it stays on screen.
    {"prediction set from the lag",
     [](HudFigures& f) {
         // Changes the wording to "AUTO PREDICT". No remainder is set, so there is no sixth line.
         f.predictFromLag = true;
         f.autoLagMs = 50;
     },
     1, -50.0, true, {{2, "MODE AUTO PREDICT -50 ms (1.5 cam frames)", N}, {3, kWorkedLines[3], A}}, 5},
    {"lag of 120 ms beyond the prediction",
     [](HudFigures& f) {
         f.predictMs = 80.0f;
         f.lagMedianMs = 120.0;
         f.predictFromLag = true;
         f.autoLagMs = 120;
         // The remainder is the lag less the prediction, 120 - 80 = 40 ms. At 80 / 33.3 = 2.4
         // camera frames the artifact limit is not reached, so the remainder gets the status line.
         f.autoLagNotPredictedMs = 40;
     },
     1, -80.0, true,
     {{2, "MODE AUTO PREDICT -80 ms (2.4 cam frames)", N}, {5, "LAG 120 ms: 40 ms NOT PREDICTED", W}}, 6},
    // A 50 fps camera 83 ms late: 3 ms left over is less than a host frame
    // and cannot show, while 4.0 camera frames of prediction can.
    {"a 25 fps camera 120 ms late, 80 of them predicted",
     [](HudFigures& f) {
         // 80 / 40 = 2.0 camera frames, below the artifact limit, so the 40 ms remainder is
         // reported.
         f.predictMs = 80.0f;
         f.cameraIntervalMs = 40.0;
         f.repeatShare = 0.6;
         f.lagMedianMs = 120.0;
         f.predictFromLag = true;
         f.autoLagMs = 120;
         f.autoLagNotPredictedMs = 40;
     },
     1, -80.0, true,
     {{2, "MODE AUTO PREDICT -80 ms (2.0 cam frames)", N}, {5, "LAG 120 ms: 40 ms NOT PREDICTED", W}}, 6},
    {"artifacts outrank a remainder under one host frame",
     [](HudFigures& f) {
         f.predictMs = 80.0f;
         f.cameraIntervalMs = 20.0;
         f.lagMedianMs = 83.0;
         f.predictFromLag = true;
         f.autoLagMs = 83;
         // 3 ms is less than the 16.67 ms host frame, while 80 / 20 = 4.0 camera frames is well
         // past the limit.
         f.autoLagNotPredictedMs = 3;
     },
     1, -80.0, true,
     {{2, "MODE AUTO PREDICT -80 ms (4.0 cam frames)", N}, {5, "PREDICT > 2.5 FRAMES: ARTIFACTS LIKELY", W}}, 6},
    {"artifacts outrank a remainder of several host frames",
     [](HudFigures& f) {
         f.predictMs = 80.0f;
         f.cameraIntervalMs = 25.0;
         f.predictFromLag = true;
         f.autoLagMs = 120;
         // 40 ms is about 2.4 host frames and would be shown on its own, so this case settles the
         // order: at 80 / 25 = 3.2 camera frames the artifact warning comes first.
         f.autoLagNotPredictedMs = 40;
     },
     1, -80.0, true,
     {{2, "MODE AUTO PREDICT -80 ms (3.2 cam frames)", N}, {5, "PREDICT > 2.5 FRAMES: ARTIFACTS LIKELY", W}}, 6},
    {"remainder under one host frame shows no line",
     [](HudFigures& f) {
         f.predictMs = 80.0f;
         f.predictFromLag = true;
         f.autoLagMs = 96;
         // 96 - 80 = 16 ms, just under the 16.67 ms host frame, so no status line is added. The
         // later case with 17 ms is just over and shows one.
         f.autoLagNotPredictedMs = 16;
     },
     1, -80.0, true, {{2, "MODE AUTO PREDICT -80 ms (2.4 cam frames)", N}}, 5},
    {"remainder of one host frame at a 30 Hz render shows no line",
     [](HudFigures& f) {
         f.predictMs = 80.0f;
         // The threshold follows the render rate. A host frame is now 33.33 ms, so a remainder of
         // 32 ms stays hidden, though at 60 Hz it would show.
         f.renderIntervalMs = 1000.0 / 30.0;
         f.predictFromLag = true;
         f.autoLagMs = 112;
         f.autoLagNotPredictedMs = 32;
     },
     1, -80.0, true,
     {{1, "IN 1920x1080  RENDER 30.0  CAM 30.0", N}, {3, "LAG 83 ms = 2.5 fr @30 (+-4 n=8)", A}}, 5},
    {"remainder of a whole host frame shows",
     [](HudFigures& f) {
         f.predictMs = 80.0f;
         f.predictFromLag = true;
         f.autoLagMs = 97;
         f.autoLagNotPredictedMs = 17;
     },
     1, -80.0, true, {{5, "LAG 97 ms: 17 ms NOT PREDICTED", W}}, 6},
    {"drops outrank the part not predicted", [](HudFigures& f) {
         f.autoLagMs = 120;
         f.autoLagNotPredictedMs = 40;
         f.dropsIn10s = 2;
     },
     1, -50.0, true, {{5, "RENDER DROPS: 2 IN 10 S (LONGEST 0 MS)", W}}, 6},
    {"part not predicted during the flash test",
     [](HudFigures& f) {
         // Unlike the artifact and changed-chain messages, the remainder is still reported in the
         // flash test, unless one of the test's own messages takes the line.
         f.autoLagMs = 120;
         f.autoLagNotPredictedMs = 40;
     },
     3, 0.0, false, {{2, "MODE LAG TEST (flashing)", W}, {5, "LAG 120 ms: 40 ms NOT PREDICTED", W}}, 6},
    {"no flash outranks the part not predicted",
     [](HudFigures& f) {
         f.noFlash = true;
         f.autoLagMs = 120;
         f.autoLagNotPredictedMs = 40;
     },
     3, 0.0, false, {{5, "NO FLASH SEEN: AIM CAMERA AT THE LED", E}}, 6},
    // "Align Cams": a line after the lag line while this camera is a member,
    // and advice ranked after the errors and the drops.
    {"aligned with two other cameras",
     [](HudFigures& f) {
         alignedMember(f);
     },
     1, -50.0, true,
     {{3, kWorkedLines[3], A}, {4, "ALIGNED 3 CAMS @133 ms", A}, {5, kWorkedLines[4], N}}, 6},
    {"aligned alone",
     [](HudFigures& f) {
         alignedMember(f);
         // A group of one switches the text to the singular "CAM".
         f.alignMembers = 1;
         f.alignTargetMs = 83;
     },
     0, 0.0, false, {{4, "ALIGNED 1 CAM @83 ms", A}}, 6},
    {"delay moved by hand after the alignment",
     [](HudFigures& f) {
         alignedMember(f);
         f.alignDelayAsSet = false;
         // A shortage is set on purpose, yet the count of 6 leaves no room for a status line: once
         // the delay was moved by hand, the alignment no longer reports it.
         f.alignRangeShortMs = 40;
     },
     2, 20.0, false, {{4, "ALIGN 3 CAMS @133 ms: DELAY SET BY HAND", W}}, 6},
    {"on without a known lag",
     [](HudFigures& f) {
         passThrough(f);
         // On but not a member, so row 4 stays the GPU line and the advice lands in row 5.
         f.alignOn = true;
     },
     0, 0.0, false, {{4, kWorkedLines[4], N}, {5, "ALIGN: RUN LAG TEST OR SET LAG MS", W}}, 6},
    {"no lag advice waits for the drops",
     [](HudFigures& f) {
         f.alignOn = true;
         f.dropsIn10s = 2;
     },
     1, -50.0, true, {{5, "RENDER DROPS: 2 IN 10 S (LONGEST 0 MS)", W}}, 6},
    {"no lag advice outranks the artifacts",
     [](HudFigures& f) {
         f.alignOn = true;
         f.predictMs = 80.0f;
         // 80 / 25 = 3.2 camera frames would bring the artifact warning; the alignment's advice is
         // expected instead.
         f.cameraIntervalMs = 25.0;
     },
     1, -80.0, true, {{5, "ALIGN: RUN LAG TEST OR SET LAG MS", W}}, 6},
    {"no advice of the alignment during the flash test",
     [](HudFigures& f) { f.alignOn = true; },
     3, 0.0, false, {{4, kWorkedLines[4], N}}, 5},
    {"a delay beyond the range",
     [](HudFigures& f) {
         alignedMember(f);
         f.delayMs = 500.0f;
         f.predictMs = 0.0f;
         f.alignTargetMs = 560;
         // Printed as given and not worked out from the target and the delay, which are 560 and
         // 500 here. "500 ms MAX" marks the range as the cause, as opposed to "VRAM" in the next
         // case.
         f.alignRangeShortMs = 40;
     },
     2, 500.0, false, {{4, "ALIGNED 3 CAMS @560 ms", A}, {6, "ALIGN: 40 ms SHORT (500 ms MAX)", W}}, 7},
    {"a delay cut short by the memory limit",
     [](HudFigures& f) {
         alignedMember(f);
         f.delayMs = 83.0f;
         f.predictMs = 0.0f;
         f.delayLimited = true;
         // Here the shortage comes from the delay itself: 83 - 43.3 = 39.7, shown as 40 ms. It
         // replaces the general "DELAY LIMITED" warning for a member of the group.
         f.delayShownMs = 43.3;
     },
     2, 83.0, false, {{6, "ALIGN: 40 ms SHORT (VRAM)", W}}, 7},
    {"a delay the memory refuses altogether stays an error",
     [](HudFigures& f) {
         alignedMember(f);
         f.delayMs = 83.0f;
         f.predictMs = 0.0f;
         // Nothing is delayed at all in this state, so the red error takes the line and no
         // shortage is given.
         f.delayTooBig = true;
     },
     2, 83.0, false, {{6, "DELAY OFF: PICTURE TOO BIG FOR VRAM", E}}, 7},
    {"a delay that fits says nothing",
     [](HudFigures& f) {
         alignedMember(f);
         f.delayMs = 83.0f;
         f.predictMs = 0.0f;
         // The shown delay is slightly above the requested 83 ms, so there is no shortage, and the
         // sixth line is the alignment row, not a status line.
         f.delayShownMs = 83.3;
     },
     2, 83.0, false, {{2, "MODE DELAY +83 ms (5.0 frames)", N}, {4, "ALIGNED 3 CAMS @133 ms", A}}, 6},
    // A lag result measured on another chain: below every error, above every
    // warning, never during the flash test.
    {"camera changed, nothing else to say",
     [](HudFigures& f) { f.lagChangedSince = 1; },
     1, -50.0, true, {{4, kWorkedLines[4], N}, {5, "CAMERA CHANGED: RUN LAG TEST", W}}, 6},
    {"render rate changed, passing through",
     [](HudFigures& f) {
         passThrough(f);
         // The value selects the wording: 1 for the camera, 2 for the render rate and 3 for the
         // input size.
         f.lagChangedSince = 2;
     },
     0, 0.0, false, {{5, "RENDER RATE CHANGED: RUN LAG TEST", W}}, 6},
    {"input size changed, smoothing",
     [](HudFigures& f) { f.lagChangedSince = 3; },
     4, 0.0, false, {{5, "INPUT SIZE CHANGED: RUN LAG TEST", W}}, 6},
    {"a changed chain outranks the artifacts",
     [](HudFigures& f) {
         f.predictMs = 80.0f;
         f.cameraIntervalMs = 25.0;
         f.lagChangedSince = 1;
     },
     1, -80.0, true, {{5, "CAMERA CHANGED: RUN LAG TEST", W}}, 6},
    {"a changed chain outranks yellow drops",
     [](HudFigures& f) {
         // With 9 drops the warning is yellow and loses to the changed chain; the next case has
         // 10, which is red and wins. Moving the colour threshold therefore also moves this
         // ranking.
         f.dropsIn10s = 9;
         f.lagChangedSince = 2;
     },
     1, -50.0, true, {{5, "RENDER RATE CHANGED: RUN LAG TEST", W}}, 6},
    {"red drops outrank a changed chain",
     [](HudFigures& f) {
         f.dropsIn10s = 10;
         f.lagChangedSince = 1;
     },
     1, -50.0, true, {{5, "RENDER DROPS: 10 IN 10 S (LONGEST 0 MS)", E}}, 6},
    {"a changed chain outranks the smooth pause",
     [](HudFigures& f) {
         passThrough(f);
         f.backoffUntilMs = kNow + 1.0;
         f.lagChangedSince = 1;
     },
     0, 0.0, false, {{5, "CAMERA CHANGED: RUN LAG TEST", W}}, 6},
    {"a changed chain outranks the smooth advice",
     [](HudFigures& f) {
         passThrough(f);
         f.smooth = false;
         f.lagChangedSince = 1;
     },
     0, 0.0, false, {{5, "CAMERA CHANGED: RUN LAG TEST", W}}, 6},
    {"a changed chain outranks the shaders in preparation",
     [](HudFigures& f) {
         // Preparing shaders is a yellow message and gives way. The next case uses 3, a red error,
         // which stays on top.
         f.buildState = 1;
         f.lagChangedSince = 1;
     },
     0, -50.0, true, {{5, "CAMERA CHANGED: RUN LAG TEST", W}}, 6},
    {"prediction not supported outranks a changed chain",
     [](HudFigures& f) {
         f.buildState = 3;
         f.lagChangedSince = 1;
     },
     0, -50.0, true, {{5, "PREDICT NOT SUPPORTED BY THIS GPU", E}}, 6},
    {"prediction paused for memory outranks a changed chain",
     [](HudFigures& f) {
         // 100 ms ago is well inside the 5000 ms window, so the pause is still active.
         f.lastAllocationFailureMs = kNow - 100.0;
         f.lagChangedSince = 3;
     },
     0, -50.0, true, {{5, "PREDICT PAUSED: GPU MEMORY (retrying)", E}}, 6},
    {"delay off outranks a changed chain",
     [](HudFigures& f) {
         f.delayTooBig = true;
         f.lagChangedSince = 1;
     },
     2, 100.0, false, {{5, "DELAY OFF: PICTURE TOO BIG FOR VRAM", E}}, 6},
    {"a changed chain outranks the delay limit",
     [](HudFigures& f) {
         f.delayLimited = true;
         f.delayShownMs = 250.0;
         f.lagChangedSince = 1;
     },
     2, 400.0, false, {{5, "CAMERA CHANGED: RUN LAG TEST", W}}, 6},
    {"a changed chain outranks the alignment's advice",
     [](HudFigures& f) {
         alignedMember(f);
         f.delayMs = 500.0f;
         f.predictMs = 0.0f;
         f.alignTargetMs = 560;
         // The shortage stays unreported because there is a single status line and the changed
         // chain takes it. The alignment row above is unaffected.
         f.alignRangeShortMs = 40;
         f.lagChangedSince = 2;
     },
     2, 500.0, false, {{4, "ALIGNED 3 CAMS @560 ms", A}, {6, "RENDER RATE CHANGED: RUN LAG TEST", W}}, 7},
    {"no word of a changed chain during the flash test",
     [](HudFigures& f) { f.lagChangedSince = 1; },
     3, 0.0, false, {{2, "MODE LAG TEST (flashing)", W}}, 5},
    {"the flash test keeps its own advice",
     [](HudFigures& f) {
         f.weakFlash = true;
         f.lagChangedSince = 1;
     },
     3, 0.0, false, {{5, "FLASH TOO WEAK: RAISE TEST LEVEL", W}}, 6},
    // "Lag Watch": its line after the lag (and alignment) lines, its advice
    // ranked with the stale result's and winning over it once the watch has
    // measured the chain since the change.
    {"the watch's line follows the lag line",
     [](HudFigures& f) {
         // The watch's row arrives as finished text with its own colour, so these cases check
         // placement and colour rather than wording.
         f.watchLine = "WATCH 83 ms (+-2, 6 s)";
         f.watchLineColor = A;
     },
     1, -50.0, true, {{3, kWorkedLines[3], A}, {4, "WATCH 83 ms (+-2, 6 s)", A}, {5, kWorkedLines[4], N}}, 6},
    {"the watch's line after the alignment's, eight lines at most",
     [](HudFigures& f) {
         // The fullest panel: five basic lines, alignment, watch and status make eight. That
         // equals the number of rows the layout shows, so one more kind of line would push the
         // status line out of view.
         alignedMember(f);
         f.watchLine = "WATCH: NO CODE SEEN";
         f.watchLineColor = W;
         f.dropsIn10s = 3;
     },
     1, -50.0, true,
     {{4, "ALIGNED 3 CAMS @133 ms", A}, {5, "WATCH: NO CODE SEEN", W}, {7, "RENDER DROPS: 3 IN 10 S (LONGEST 0 MS)", W}},
     8},
    {"the watch's advice outranks the warnings",
     [](HudFigures& f) {
         f.predictMs = 80.0f;
         f.cameraIntervalMs = 25.0;
         f.watchLine = "WATCH 117 ms (+-2, 0 s)";
         // The status line is in row 6 because watchLine takes a row of its own. The next cases
         // set advice without a watch line and find it in row 5.
         f.watchAdvice = "LAG MOVED 83 -> 117 ms: SET PREDICT MS";
     },
     1, -80.0, true, {{6, "LAG MOVED 83 -> 117 ms: SET PREDICT MS", W}}, 7},
    {"errors outrank the watch's advice",
     [](HudFigures& f) {
         f.buildState = 3;
         f.watchAdvice = "LAG MOVED 83 -> 117 ms: SET PREDICT MS";
     },
     0, -50.0, true, {{5, "PREDICT NOT SUPPORTED BY THIS GPU", E}}, 6},
    {"a changed chain outranks a watch that has not measured it",
     [](HudFigures& f) {
         f.lagChangedSince = 1;
         f.watchAdvice = "LAG MOVED 83 -> 117 ms: SET PREDICT MS";
     },
     1, -50.0, true, {{5, "CAMERA CHANGED: RUN LAG TEST", W}}, 6},
    {"a watch that measured the changed chain outranks it",
     [](HudFigures& f) {
         f.lagChangedSince = 1;
         f.watchAdvice = "LAG MOVED 83 -> 117 ms: SET PREDICT MS";
         // The same figures as the case before except for this flag, which alone reverses the
         // order of the two messages.
         f.watchAdviceOutranksChange = true;
     },
     1, -50.0, true, {{5, "LAG MOVED 83 -> 117 ms: SET PREDICT MS", W}}, 6},
    {"no watch advice during the flash test",
     [](HudFigures& f) { f.watchAdvice = "LAG MOVED 83 -> 117 ms: SET PREDICT MS"; },
     3, 0.0, false, {{2, "MODE LAG TEST (flashing)", W}}, 5},
    {"a watched lag stands for a missing lag result",
     [](HudFigures& f) {
         f.hasLagResult = false;
         f.lagFromWatch = true;
         // Rounds to 117 ms, and 116.6 / 16.67 = 7.0 frames. The spread and sample count give way
         // to "(WATCHED)".
         f.watchedResultMs = 116.6;
     },
     1, -50.0, true, {{3, "LAG 117 ms = 7.0 fr @60 (WATCHED)", A}}, 5},
    {"a watched lag a follow took after the test is the lag line's",
     [](HudFigures& f) {
         // hasLagResult is still true here, so the watched lag replaces an existing test result
         // and does not merely fill a gap.
         f.lagFromWatch = true;
         f.watchedResultMs = 116.6;
     },
     1, -50.0, true, {{3, "LAG 117 ms = 7.0 fr @60 (WATCHED)", A}}, 5},
    {"delay mode says nothing of the prediction",
     [](HudFigures& f) {
         f.delayMs = 100.0f;
         f.predictMs = 0.0f;
         f.predictFromLag = true;
         // A remainder of 40 ms would show in predict mode. In delay mode the count of 5 proves
         // that it is left out.
         f.autoLagNotPredictedMs = 40;
     },
     2, 100.0, false, {{2, "MODE DELAY +100 ms (6.0 frames)", N}}, 5},
};

TEST(HudText, LinesAndColoursFromTheFigures) {
    for (const TextCase& c : kTextCases) {
        // Adds the case name to each failure message, since the assertions below share the same
        // source lines for the whole table.
        SCOPED_TRACE(c.name);
        HudFigures f = workedExample();
        c.change(f);
        const HudLines lines = composeHudLines(f, c.mode, c.delayAmountMs, c.predictionRequested);
        // ASSERT leaves the whole test function, so a wrong count also skips the remaining cases.
        // It has to come before the indexing below, which would otherwise read past the end of a
        // short result.
        ASSERT_EQ(lines.text.size(), static_cast<size_t>(c.lineCount));
        ASSERT_EQ(lines.colors.size(), lines.text.size());
        // The title never changes; the rows a case names must match exactly.
        EXPECT_EQ(lines.text[0], "QEL TARVIDO 1.1.2");
        EXPECT_EQ(lines.colors[0], A);
        for (const Line& want : c.expect) {
            EXPECT_EQ(lines.text[want.row], want.text) << "row " << want.row;
            EXPECT_EQ(lines.colors[want.row], want.color) << "row " << want.row;
        }
    }
}

struct LayoutCase {
    const char* name;
    std::vector<std::string> lines;
    // The viewport's corner and size in pixels. The case at (100, 50) expects the first case's
    // rectangle moved by exactly that much.
    int x, y, w, h;
    // When false, the cell, inner and rect values are fillers that are not compared, because the
    // loop skips them.
    bool visible;
    float cell[2];
    // The space between the panel's edge and its text, the same on both axes. It is not read from
    // the layout but checked through the origin.
    float inner;
    // Left, bottom, right, top, with y growing upwards. For 1920 x 1080 the width is 36 * 16 + 2 *
    // 11 = 598, from 16 to 614, and the height is 5 * 32 + 2 * 11 = 182, from 881 to 1063.
    float rect[4];
    // Columns, then rows. It is checked for hidden panels too, so two empty lines still give 0 by
    // 2.
    int grid[2];
};

// count must be at least 2, since the long line is written at index 1. longest should be 5 or
// more, or the filler "SHORT" would set the grid width instead.
std::vector<std::string> linesOf(int count, size_t longest) {
    std::vector<std::string> lines(count, "SHORT");
    lines[1] = std::string(longest, 'W');
    return lines;
}

TEST(HudText, LayoutToThePixel) {
    const std::vector<LayoutCase> cases = {
        {"1920 x 1080", kWorkedLines, 0, 0, 1920, 1080, true, {16, 32}, 11, {16, 881, 614, 1063}, {36, 5}},
        {"1280 x 720", kWorkedLines, 0, 0, 1280, 720, true, {10.5f, 21}, 7, {10, 590, 402, 709}, {36, 5}},
        {"viewport at (100, 50)", kWorkedLines, 100, 50, 1920, 1080, true, {16, 32}, 11, {116, 931, 714, 1113},
         {36, 5}},
        {"portrait, width-limited", linesOf(6, 41), 0, 0, 1080, 1920, true, {24.5f, 49}, 17,
         {16, 1575, 1055, 1903}, {41, 6}},
        {"240 x 135", linesOf(5, 36), 0, 0, 240, 135, true, {6, 12}, 4, {2, 64, 226, 132}, {36, 5}},
        {"120 x 68: characters below 7 pixels", linesOf(5, 36), 0, 0, 120, 68, false, {0, 0}, 0, {0, 0, 0, 0},
         {36, 5}},
        {"8 x 8 viewport", linesOf(5, 36), 0, 0, 8, 8, false, {0, 0}, 0, {0, 0, 0, 0}, {36, 5}},
        {"7 pixels wide", {"A"}, 0, 0, 7, 1000, false, {0, 0}, 0, {0, 0, 0, 0}, {1, 1}},
        {"no lines", {}, 0, 0, 1920, 1080, false, {0, 0}, 0, {0, 0, 0, 0}, {0, 0}},
        {"only empty lines", {"", ""}, 0, 0, 1920, 1080, false, {0, 0}, 0, {0, 0, 0, 0}, {0, 2}},
        {"ten lines show eight, as wide as the eight", {"A", "B", "C", "D", "E", "F", "G", "H", "IIIIIIIIII", "J"},
         0, 0, 1920, 1080, true, {16, 32}, 11, {16, 785, 54, 1063}, {1, 8}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const HudLayout l = layoutHud(c.lines, c.x, c.y, c.w, c.h);
        // Compared before the visibility check because the grid is filled in even when the panel
        // is too small to draw.
        EXPECT_EQ(l.grid[0], c.grid[0]);
        EXPECT_EQ(l.grid[1], c.grid[1]);
        ASSERT_EQ(l.visible, c.visible);
        if (!c.visible) continue;
        // Exact float comparison works because the expected sizes are whole or half pixels, such
        // as 10.5 and 24.5, which float holds without rounding.
        EXPECT_EQ(l.cell[0], c.cell[0]);
        EXPECT_EQ(l.cell[1], c.cell[1]);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(l.rect[i], c.rect[i]) << "rect " << i;
        // The text starts at the top left corner, so the padding is added to the left edge and
        // subtracted from the top edge.
        EXPECT_EQ(l.origin[0], c.rect[0] + c.inner);
        EXPECT_EQ(l.origin[1], c.rect[3] - c.inner);
    }
}

TEST(HudText, LayoutOfTheWorkedExampleOrigins) {
    // The text origins the panel shader starts from, as given for the example.
    const HudLayout big = layoutHud(kWorkedLines, 0, 0, 1920, 1080);
    // 16 + 11 across and 1063 - 11 = 1052 up, from the first layout case. The smaller viewport
    // gives 10 + 7 = 17 and 709 - 7 = 702.
    EXPECT_EQ(big.origin[0], 27.0f);
    EXPECT_EQ(big.origin[1], 1052.0f);
    const HudLayout small = layoutHud(kWorkedLines, 0, 0, 1280, 720);
    EXPECT_EQ(small.origin[0], 17.0f);
    EXPECT_EQ(small.origin[1], 702.0f);
}

TEST(HudText, LongTextsAreCutAndOddCharactersReplaced) {
    // A value that would print 201 digits is cut at 159 characters.
    const std::string wide = formatHudText("%.0f", 1.0e200);
    EXPECT_EQ(wide.size(), 159u);
    // The double nearest to 1e200 lies slightly below it, so its exact digits begin with nines and
    // not with a 1.
    EXPECT_EQ(wide.substr(0, 2), "99");
    // Surplus arguments are ignored, as in printf, and 1.26 rounds to 1.3.
    EXPECT_EQ(formatHudText("%.1f and %.2f", 1.26, 2.0, 3.0, 4.0), "1.3 and 2.00");

    HudLines lines;
    // 64 characters go in and the first 48 stay, so the tail is lost. The colour is stored along
    // with the shortened text.
    addHudLine(lines, std::string(60, 'x') + "tail", HudColor::Error);
    ASSERT_EQ(lines.text.size(), 1u);
    EXPECT_EQ(lines.text[0], std::string(48, 'x'));
    EXPECT_EQ(lines.colors[0], E);

    // A huge input size makes a line longer than 48 characters: it is cut.
    HudFigures f = workedExample();
    // Fits an unsigned 32-bit integer but not a signed one, so printing it as signed would show a
    // negative size.
    f.inputWidth = 4000000000u;
    f.inputHeight = 4000000000u;
    const HudLines cut = composeHudLines(f, 1, -50.0, true);
    EXPECT_EQ(cut.text[1], std::string("IN 4000000000x4000000000  RENDER 60.0  CAM 30.0").substr(0, 48));

    // The control character, the delete character and the byte above ASCII each become one
    // question mark, so the columns after them do not shift. The third line lies beyond the two
    // rows asked for.
    const std::string cells = hudTextCells({"A\x01\x7f\xe9Z", "second", "third"}, 2);
    // Eight rows of 48 cells, whatever the number of rows in use.
    ASSERT_EQ(cells.size(), 384u);
    EXPECT_EQ(cells.substr(0, 6), "A???Z ");
    // Row 1 starts at offset 48, since each row fills its full width with spaces.
    EXPECT_EQ(cells.substr(48, 7), "second ");
    // Offset 96 is the start of row 2, and the remaining six rows of 48 make 288 blanks. "third"
    // must not appear there.
    EXPECT_EQ(cells.substr(96), std::string(288, ' ')) << "rows beyond the grid stay blank";
}

}  // namespace

#pragma once
// The info panel's CPU side: what its lines say, their colours, and where the
// panel sits in the host viewport. Plain code without GL; the GL side (the
// text textures and the upload) is in hud/Hud.h.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvido {

constexpr int kHudTextCols = 48;
constexpr int kHudTextRows = 8;
constexpr int kHudTextBytes = kHudTextCols * kHudTextRows;

enum class HudColor : int { Accent = 0, Normal = 1, Warning = 2, Error = 3 };

// Where the output passes draw the panel, in window pixels of the host
// framebuffer (y up, as gl_FragCoord).
struct HudLayout {
    bool visible = false;
    float rect[4] = {0, 0, 0, 0};   // x0, y0 (bottom), x1, y1 (top); half-open
    float origin[2] = {0, 0};       // left x and top y of text cell (0, 0)
    float cell[2] = {0, 0};         // cell width and height in pixels
    int grid[2] = {0, 0};           // columns and rows in use
};

// Everything a panel build reads besides the viewport, the mode and the
// request of this host frame. The frame driver fills it from the stages'
// summaries right before a build; a stage that has measured nothing leaves
// its fields at these values.
struct HudFigures {
    // Parameters.
    float predictMs = 0.0f;
    float delayMs = 0.0f;
    bool smooth = true;
    // Input and time.
    uint32_t inputWidth = 0, inputHeight = 0;
    double nowMs = 0.0;
    double renderIntervalMs = 1000.0 / 60.0;  // median host frame interval
    int32_t dropsIn10s = 0;
    double longestGapMs = 0.0;
    // Camera arrival: 0 until a state copy gave an interval above 0.5 ms.
    double cameraIntervalMs = 0.0;
    double repeatShare = 0.0;
    // GPU time (negative before the first result) and video memory.
    double gpuMs = -1.0;
    bool gpuTimerAvailable = false;
    uint64_t memoryBytes = 0;
    // Lag measurement.
    bool hasLagResult = false;
    double lagMedianMs = 0.0;
    double lagSpreadMs = 0.0;
    int32_t sampleCount = 0;
    bool flashTestActive = false;
    int32_t edgeCount = 0;
    bool noFlash = false;
    bool weakFlash = false;
    bool lagGpuError = false;  // the GPU refused the lag test's grid program or target
    // "Auto Predict": "Predict ms" holds the measured lag (only while it is
    // on); the lag as the label rounds it and the part of it beyond the
    // largest prediction (0 while it is off or the lag fits).
    bool predictFromLag = false;
    int32_t autoLagMs = 0;
    int32_t autoLagNotPredictedMs = 0;
    // "Align Cams" (all zero while it is off): on; a member (on with a known
    // lag); the group's size and target (rounded ms); "Delay ms" holds what
    // the alignment set; the delay the 500 ms range cannot give.
    bool alignOn = false;
    bool alignMember = false;
    int32_t alignMembers = 0;
    int32_t alignTargetMs = 0;
    bool alignDelayAsSet = false;
    int32_t alignRangeShortMs = 0;
    // The lag result was measured on another chain: 0 it still fits (or there
    // is no measurement of this session to compare with); since it, 1 the
    // camera's rate, 2 the render rate, 3 the input size changed.
    int32_t lagChangedSince = 0;
    // "Lag Watch" (all empty while it is off): its panel line and colour
    // (a HudColor), its advice when due, and whether that advice rests on a
    // figure confirmed after the change that made the lag result stale.
    std::string watchLine;
    int watchLineColor = 1;
    std::string watchAdvice;
    bool watchAdviceOutranksChange = false;
    // The lag in force is a watched lag taken as a result (no lag test
    // result, or a follow took it after one); outside the flash test the lag
    // line shows it.
    bool lagFromWatch = false;
    double watchedResultMs = 0.0;
    // The finer motion computed the picture of this mode ("Fine Motion" on
    // and ready).
    bool fineMotion = false;
    // The live prediction gain of the motion that runs (motion/GainMeter.h):
    // known once measured over its window; losing once it has been below
    // zero long enough for the advice.
    bool gainKnown = false;
    double gainDb = 0.0;
    bool gainLosing = false;
    // Analysis programs and targets, smoothing.
    int buildState = 0;                         // 0 not started, 1 building, 2 built, 3 failed
    double lastAllocationFailureMs = -1.0e12;   // last failed analysis target allocation
    double backoffUntilMs = -1.0e12;            // smoothing may not engage before
    // Delay ring.
    bool delayTooBig = false;
    bool delayLimited = false;
    double delayShownMs = 0.0;
};

// The lines of one build with one colour each, top first.
struct HudLines {
    std::vector<std::string> text;
    std::vector<int> colors;  // HudColor values
};

// Formats like snprintf into 160 bytes: at most 159 characters come back.
// The format takes up to four of the values with %.0f, %.1f or %.2f and
// ignores the rest. Only fixed formats of this program are passed here.
std::string formatHudText(const char* format, double a, double b = 0.0, double c = 0.0, double d = 0.0);

// Appends the first 48 characters of text with its colour.
void addHudLine(HudLines& lines, std::string_view text, HudColor color);

// The six lines of a panel (the sixth, the status line, only when a rule
// applies; outside the flash test a lag result measured on another chain, or
// Lag Watch's advice that the loop moved, takes it from every warning, never
// from an error); with "Align Cams" on and a known lag, a line on the
// alignment follows the lag line, and with "Lag Watch" on its line follows
// them (at most eight lines). mode is the frame mode of this host frame (0
// pass-through, 1 predict, 2 delay, 3 flash test, 4 smooth); delayAmountMs is
// "Delay ms" minus "Predict ms" in double.
HudLines composeHudLines(const HudFigures& f, int mode, double delayAmountMs, bool predictionRequested);

// Size and place of the panel for `lines` in the viewport (x, y, width,
// height), fitted in single precision. Not visible when there is nothing to
// show or the viewport is too small for characters of 7 pixels.
HudLayout layoutHud(const std::vector<std::string>& lines, int x, int y, int width, int height);

// The 384 character codes of the first `rows` lines, row-major, padded with
// spaces; codes outside 32..126 become '?'.
std::string hudTextCells(const std::vector<std::string>& lines, int rows);

}  // namespace tarvido

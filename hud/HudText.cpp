#include "hud/HudText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarvido {
namespace {

constexpr size_t kFormatBytes = 160;
constexpr char kTitle[] = "QEL TARVIDO 1.1.2";

// A camera interval at or below this is "not measured yet".
constexpr double kCameraKnownMs = 0.5;
// Below this share of repeated frames the camera keeps up with the host, so
// its rate can only be given as a lower bound.
constexpr double kNoRepeatShare = 0.005;
constexpr double kPredictWarnFrames = 2.5;
constexpr double kAllocationPauseMs = 5000.0;
constexpr int32_t kDropsRed = 10;

std::string cameraText(const HudFigures& f, double renderFps) {
    if (f.cameraIntervalMs <= kCameraKnownMs) return "--";
    if (f.repeatShare < kNoRepeatShare) return formatHudText(">=%.1f", renderFps);
    return formatHudText("%.1f", 1000.0 / f.cameraIntervalMs);
}

// "Predict ms" - "Delay ms" as the warp takes it: in single precision.
double predictAheadMs(const HudFigures& f) { return static_cast<double>(f.predictMs - f.delayMs); }

// The live gain as the mode line ends in: one decimal up to 9.9 dB either
// way, whole dB beyond (at most 99), so the longest mode line still fits.
std::string gainText(double db) {
    const double d = std::clamp(db, -99.0, 99.0);
    return formatHudText(std::fabs(d) < 9.95 ? " %+.1f dB" : " %+.0f dB", d);
}

std::string modeLine(const HudFigures& f, int mode, double delayAmountMs, double renderFps, const std::string& cam,
                     HudColor& color) {
    color = HudColor::Normal;
    switch (mode) {
        case 1: {
            const double ahead = predictAheadMs(f);
            const double frames = f.cameraIntervalMs > kCameraKnownMs ? ahead / f.cameraIntervalMs : 0.0;
            // "AUTO": the prediction is the measured lag, not a hand-set value;
            // "FINE": the finer motion draws it.
            static const char* const kFormats[2][2] = {
                {"MODE PREDICT -%.0f ms (%.1f cam frames)", "MODE FINE PREDICT -%.0f ms (%.1f cam frames)"},
                {"MODE AUTO PREDICT -%.0f ms (%.1f cam frames)", "MODE AUTO FINE PREDICT -%.0f ms (%.1f cam frames)"}};
            // With the gain measured, the frames are "cam" so that the line
            // keeps within the panel's 48 characters.
            static const char* const kGainFormats[2][2] = {
                {"MODE PREDICT -%.0f ms (%.1f cam)", "MODE FINE PREDICT -%.0f ms (%.1f cam)"},
                {"MODE AUTO PREDICT -%.0f ms (%.1f cam)", "MODE AUTO FINE PREDICT -%.0f ms (%.1f cam)"}};
            const int a = f.predictFromLag ? 1 : 0, b = f.fineMotion ? 1 : 0;
            if (f.gainKnown) return formatHudText(kGainFormats[a][b], ahead, frames) + gainText(f.gainDb);
            return formatHudText(kFormats[a][b], ahead, frames);
        }
        case 2:
            return formatHudText("MODE DELAY +%.0f ms (%.1f frames)", delayAmountMs,
                                 delayAmountMs / std::max(1.0, f.renderIntervalMs));
        case 3:
            color = HudColor::Warning;
            return "MODE LAG TEST (flashing)";
        case 4:
            return std::string(f.fineMotion ? "MODE FINE SMOOTH (cam " : "MODE SMOOTH (cam ") + cam +
                   formatHudText(" -> %.0f fps)", renderFps) + (f.gainKnown ? gainText(f.gainDb) : std::string());
        default:
            return "MODE PASS (no change)";
    }
}

void addLagLine(HudLines& lines, const HudFigures& f, double renderFps) {
    // The lag in force: a watched one taken as the result (without a lag
    // test, or followed after one) outside the test, else the test's.
    if (f.lagFromWatch && !f.flashTestActive) {
        addHudLine(lines,
                   formatHudText("LAG %.0f ms = %.1f fr @%.0f (WATCHED)", std::round(f.watchedResultMs),
                                 f.watchedResultMs / std::max(1.0, f.renderIntervalMs), renderFps),
                   HudColor::Accent);
    } else if (f.hasLagResult) {
        const std::string head = formatHudText("LAG %.0f ms = %.1f fr @%.0f (+-%.0f n=", f.lagMedianMs,
                                               f.lagMedianMs / std::max(1.0, f.renderIntervalMs), renderFps,
                                               f.lagSpreadMs);
        addHudLine(lines, head + std::to_string(f.sampleCount) + ")", HudColor::Accent);
    } else if (f.flashTestActive && f.lagGpuError) {
        // The label says "Lag: GPU error"; "measuring" here would promise a
        // result that cannot come.
        addHudLine(lines, "LAG GPU refused the test (no measurement)", HudColor::Error);
    } else if (f.flashTestActive) {
        addHudLine(lines, formatHudText("LAG measuring... edges %.0f", f.edgeCount), HudColor::Warning);
    } else {
        addHudLine(lines, "LAG not measured (turn on Lag Test)", HudColor::Normal);
    }
}

// "Align Cams" with a known lag: to which latency the camera is lined up and
// with how many cameras; a "Delay ms" moved by hand since says so.
void addAlignLine(HudLines& lines, const HudFigures& f) {
    if (!f.alignMember) return;
    const std::string group = std::to_string(f.alignMembers) + (f.alignMembers == 1 ? " CAM @" : " CAMS @") +
                              std::to_string(f.alignTargetMs) + " ms";
    if (f.alignDelayAsSet)
        addHudLine(lines, "ALIGNED " + group, HudColor::Accent);
    else
        addHudLine(lines, "ALIGN " + group + ": DELAY SET BY HAND", HudColor::Warning);
}

void addGpuLine(HudLines& lines, const HudFigures& f) {
    std::string gpu;
    if (f.gpuMs >= 0.0)
        gpu = formatHudText("GPU %.2f ms", f.gpuMs);
    else
        gpu = f.gpuTimerAvailable ? "GPU --" : "GPU n/a";
    const double megabytes = static_cast<double>(f.memoryBytes) / 1048576.0;
    addHudLine(lines, gpu + formatHudText("  VRAM %.1f MB", megabytes), HudColor::Normal);
}

// Adds the drops line when host frames were lost; false when there were none.
bool addDropsLine(HudLines& lines, const HudFigures& f) {
    if (f.dropsIn10s <= 0) return false;
    addHudLine(lines, formatHudText("RENDER DROPS: %.0f IN 10 S (LONGEST %.0f MS)", f.dropsIn10s, f.longestGapMs),
               f.dropsIn10s >= kDropsRed ? HudColor::Error : HudColor::Warning);
    return true;
}

// With "Auto Predict" on and a lag beyond the largest prediction: how much of
// the lag the prediction leaves on screen. A remainder shorter than one host
// frame cannot show on the wall, so it is not worth a line. False when there
// is no line.
bool addNotPredictedLine(HudLines& lines, const HudFigures& f) {
    if (f.autoLagNotPredictedMs <= 0 || static_cast<double>(f.autoLagNotPredictedMs) < f.renderIntervalMs)
        return false;
    addHudLine(lines, formatHudText("LAG %.0f ms: %.0f ms NOT PREDICTED", f.autoLagMs, f.autoLagNotPredictedMs),
               HudColor::Warning);
    return true;
}

// "Align Cams" advice outside the flash test: no lag to align with, or a
// delay the alignment asks for that this camera cannot give (beyond the
// 500 ms range, or cut short by the video-memory limit). False when there is
// nothing to say.
bool addAlignAdvice(HudLines& lines, const HudFigures& f, int mode, double delayAmountMs) {
    if (!f.alignOn) return false;
    if (!f.alignMember) {
        addHudLine(lines, "ALIGN: RUN LAG TEST OR SET LAG MS", HudColor::Warning);
        return true;
    }
    if (!f.alignDelayAsSet) return false;  // a delay of the user's: not ours to judge
    double vramShortMs = 0.0;
    if (mode == 2 && f.delayTooBig) vramShortMs = delayAmountMs;
    else if (mode == 2 && f.delayLimited) vramShortMs = std::max(0.0, delayAmountMs - f.delayShownMs);
    const double shortMs = vramShortMs + f.alignRangeShortMs;
    if (std::lround(shortMs) < 1) return false;
    addHudLine(lines, formatHudText(vramShortMs >= 0.5 ? "ALIGN: %.0f ms SHORT (VRAM)" : "ALIGN: %.0f ms SHORT (500 ms MAX)",
                                    std::round(shortMs)),
               HudColor::Warning);
    return true;
}

// At most one line of advice or warning; the first rule that applies decides.
void addRankedStatusLine(HudLines& lines, const HudFigures& f, int mode, double delayAmountMs, bool predictionRequested) {
    if (mode == 3) {
        if (f.lagGpuError)
            addHudLine(lines, "GPU REFUSED THE LAG TEST: UPDATE GPU DRIVER", HudColor::Error);
        else if (f.noFlash)
            addHudLine(lines, "NO FLASH SEEN: AIM CAMERA AT THE LED", HudColor::Error);
        else if (f.weakFlash)
            addHudLine(lines, "FLASH TOO WEAK: RAISE TEST LEVEL", HudColor::Warning);
        else if (!addDropsLine(lines, f))
            addNotPredictedLine(lines, f);
        return;
    }
    // Prediction asked for but not drawn in this host frame: say why.
    if (predictionRequested && mode != 1) {
        if (f.buildState == 3) {
            addHudLine(lines, "PREDICT NOT SUPPORTED BY THIS GPU", HudColor::Error);
            return;
        }
        if (f.buildState == 1) {
            addHudLine(lines, "PREDICT STARTING (preparing shaders)", HudColor::Warning);
            return;
        }
        if (f.nowMs - f.lastAllocationFailureMs < kAllocationPauseMs) {
            addHudLine(lines, "PREDICT PAUSED: GPU MEMORY (retrying)", HudColor::Error);
            return;
        }
    }
    switch (mode) {
        case 2:
            if (f.delayTooBig)
                addHudLine(lines, "DELAY OFF: PICTURE TOO BIG FOR VRAM", HudColor::Error);
            else if (!addDropsLine(lines, f) && !addAlignAdvice(lines, f, mode, delayAmountMs) && f.delayLimited)
                addHudLine(lines, formatHudText("DELAY LIMITED TO %.0f ms (VRAM)", f.delayShownMs), HudColor::Warning);
            return;
        case 0:
            if (f.smooth) {
                if (f.backoffUntilMs > f.nowMs)
                    addHudLine(lines, "SMOOTH PAUSED: RESOLUME SLOWER THAN CAM", HudColor::Warning);
                else if (!addDropsLine(lines, f))
                    addAlignAdvice(lines, f, mode, delayAmountMs);
            } else if (!addDropsLine(lines, f) && !addAlignAdvice(lines, f, mode, delayAmountMs) &&
                       f.repeatShare > 0.02 && f.repeatShare < 0.95) {
                addHudLine(lines, "CAM SLOWER THAN RENDER: TURN ON SMOOTH", HudColor::Warning);
            }
            return;
        case 1:
            // What the audience may see (artifacts) outranks what it will not
            // (the part of the lag left unpredicted).
            if (addDropsLine(lines, f) || addAlignAdvice(lines, f, mode, delayAmountMs)) return;
            // A measured loss says more than the reach's rule of thumb.
            if (f.gainLosing)
                addHudLine(lines, "PREDICTION NOT HELPING: LOWER PREDICT MS", HudColor::Warning);
            else if (f.cameraIntervalMs > kCameraKnownMs && predictAheadMs(f) / f.cameraIntervalMs > kPredictWarnFrames)
                addHudLine(lines, "PREDICT > 2.5 FRAMES: ARTIFACTS LIKELY", HudColor::Warning);
            else
                addNotPredictedLine(lines, f);
            return;
        case 4:
            if (!addDropsLine(lines, f) && !addAlignAdvice(lines, f, mode, delayAmountMs) && f.gainLosing)
                addHudLine(lines, "SMOOTH NOT HELPING: TURN OFF SMOOTH", HudColor::Warning);
            return;
        default:
            return;
    }
}

// The advice of a lag result that no longer fits; empty while it fits.
const char* lagChangedText(int32_t changedSince) {
    switch (changedSince) {
        case 1: return "CAMERA CHANGED: RUN LAG TEST";
        case 2: return "RENDER RATE CHANGED: RUN LAG TEST";
        case 3: return "INPUT SIZE CHANGED: RUN LAG TEST";
        default: return "";
    }
}

// The status line: a lag result measured on another chain ranks below
// whatever does not work (the errors) and above every softer warning, since
// the lag, the prediction and the delays set from it are likely wrong. Not in
// the flash test, which is what the advice asks for.
void addStatusLine(HudLines& lines, const HudFigures& f, int mode, double delayAmountMs, bool predictionRequested) {
    HudLines ranked;
    addRankedStatusLine(ranked, f, mode, delayAmountMs, predictionRequested);
    const bool error = !ranked.colors.empty() && ranked.colors[0] == static_cast<int>(HudColor::Error);
    const std::string_view changed = lagChangedText(f.lagChangedSince);
    // Lag Watch's advice ranks with the stale result's, and wins while the
    // watch has measured the chain since it changed.
    if (mode != 3 && !error && !f.watchAdvice.empty() && (changed.empty() || f.watchAdviceOutranksChange)) {
        addHudLine(lines, f.watchAdvice, HudColor::Warning);
        return;
    }
    if (mode != 3 && !error && !changed.empty()) {
        addHudLine(lines, changed, HudColor::Warning);
        return;
    }
    for (size_t i = 0; i < ranked.text.size(); ++i)
        addHudLine(lines, ranked.text[i], static_cast<HudColor>(ranked.colors[i]));
}

}  // namespace

std::string formatHudText(const char* format, double a, double b, double c, double d) {
    char buffer[kFormatBytes];
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#endif
    // Surplus arguments are ignored by the conversion, as in any printf.
    const int n = std::snprintf(buffer, sizeof buffer, format, a, b, c, d);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    if (n < 0) return {};
    return std::string(buffer, std::min(static_cast<size_t>(n), kFormatBytes - 1));
}

void addHudLine(HudLines& lines, std::string_view text, HudColor color) {
    lines.text.emplace_back(text.substr(0, kHudTextCols));
    lines.colors.push_back(static_cast<int>(color));
}

HudLines composeHudLines(const HudFigures& f, int mode, double delayAmountMs, bool predictionRequested) {
    HudLines lines;
    const double renderFps = f.renderIntervalMs > 0.1 ? 1000.0 / f.renderIntervalMs : 0.0;
    const std::string cam = cameraText(f, renderFps);

    addHudLine(lines, kTitle, HudColor::Accent);
    addHudLine(lines,
               formatHudText("IN %.0fx%.0f  RENDER %.1f  CAM ", f.inputWidth, f.inputHeight, renderFps) + cam,
               HudColor::Normal);
    HudColor modeColor = HudColor::Normal;
    const std::string mode3 = modeLine(f, mode, delayAmountMs, renderFps, cam, modeColor);
    addHudLine(lines, mode3, modeColor);
    addLagLine(lines, f, renderFps);
    addAlignLine(lines, f);
    if (!f.watchLine.empty()) addHudLine(lines, f.watchLine, static_cast<HudColor>(f.watchLineColor));
    addGpuLine(lines, f);
    addStatusLine(lines, f, mode, delayAmountMs, predictionRequested);
    return lines;
}

HudLayout layoutHud(const std::vector<std::string>& lines, int x, int y, int width, int height) {
    HudLayout layout;
    const int rows = static_cast<int>(std::min<size_t>(lines.size(), kHudTextRows));
    int cols = 0;
    for (int r = 0; r < rows; ++r)
        cols = std::max(cols, static_cast<int>(std::min<size_t>(lines[r].size(), kHudTextCols)));
    layout.grid[0] = cols;
    layout.grid[1] = rows;
    if (rows == 0 || cols == 0 || width <= 7 || height <= 7) return layout;

    // Single precision throughout: the pixel positions below are exact results
    // of these float operations, and the tests hold them to the pixel.
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const float fcols = static_cast<float>(cols), frows = static_cast<float>(rows);
    const float outer = 0.015f * std::min(w, h) > 2.0f ? 0.015f * std::min(w, h) : 2.0f;
    const auto inner = [](float s) { return 0.35f * s > 2.0f ? 0.35f * s : 2.0f; };

    float s = std::clamp(0.03f * h, 14.0f, 72.0f);
    for (int round = 0; round < 3; ++round) {
        float in = inner(s);
        if (fcols * s * 0.5f + 2.0f * in + 2.0f * outer > w) {
            s = (w - 2.0f * outer - 2.0f * in) / (fcols * 0.5f);
            in = inner(s);
        }
        if (frows * s + 2.0f * in + 2.0f * outer > h) s = (h - 2.0f * outer - 2.0f * in) / frows;
    }
    s = std::floor(s);
    if (!(s >= 7.0f)) return layout;

    const float in = 0.35f * s > 2.0f ? std::trunc(0.35f * s) : 2.0f;
    const float panelW = std::ceil(fcols * s / 2.0f + 2.0f * in);
    const float left = std::trunc(outer);
    if (panelW + left > w) return layout;
    const float top = std::floor(h - outer);
    const float bottom = top - (frows * s + 2.0f * in);
    if (bottom < 0.0f) return layout;

    const float vx = static_cast<float>(x), vy = static_cast<float>(y);
    layout.rect[0] = vx + left;
    layout.rect[1] = vy + bottom;
    layout.rect[2] = vx + left + panelW;
    layout.rect[3] = vy + top;
    layout.origin[0] = vx + left + in;
    layout.origin[1] = vy + top - in;
    layout.cell[0] = s / 2.0f;
    layout.cell[1] = s;
    layout.visible = true;
    return layout;
}

std::string hudTextCells(const std::vector<std::string>& lines, int rows) {
    std::string cells(kHudTextBytes, ' ');
    const int n = std::min({rows, kHudTextRows, static_cast<int>(lines.size())});
    for (int r = 0; r < n; ++r) {
        const std::string& line = lines[r];
        const size_t len = std::min<size_t>(line.size(), kHudTextCols);
        for (size_t k = 0; k < len; ++k) {
            const unsigned char code = static_cast<unsigned char>(line[k]);
            cells[r * kHudTextCols + k] = code < 32 || code > 126 ? '?' : static_cast<char>(code);
        }
    }
    return cells;
}

}  // namespace tarvido

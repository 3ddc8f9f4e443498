#pragma once
// Lag Watch's line on the info panel: the figure, or why there is none, in
// the panel's 48 columns, with its colour. The frame driver gives it the
// decision's summary and the two states of the stage that outrank it (the
// GPU refused the camera's side; the render rate is too slow for the code).
//
// Plain CPU code, no GL.

#include <string>

#include "hud/HudText.h"
#include "lag/WatchDecision.h"

namespace tarvido {

struct WatchPanelLine {
    std::string text;  // empty while the watch is off
    HudColor color = HudColor::Normal;
};

// "WATCH 83 ms (+-2, 6 s)" (with " CODE INVERTED" when the figure's code came
// back with its colour turned), "WATCH STARTING", "WATCH: NO CODE SEEN" or,
// where the code was seen but gives no figure, "WATCH: CODE SEEN TWICE (no
// figure)", "WATCH: CODE INVERTED (no figure)", "WATCH: LOOP TOO SHORT (no
// figure)"; "WATCH: GPU REFUSED (no figure)" and "WATCH PAUSED: RENDER BELOW
// 48 FPS" before any of them.
WatchPanelLine watchPanelLine(const WatchSummary& s, bool gpuRefused, bool renderTooSlow);

// The text alone, for a summary (empty while Off).
std::string watchPanelText(const WatchSummary& s);

}  // namespace tarvido

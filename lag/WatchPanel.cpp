#include "lag/WatchPanel.h"

#include <cmath>
#include <cstdio>

namespace tarvido {

std::string watchPanelText(const WatchSummary& s) {
    char text[64];
    switch (s.state) {
        case WatchState::Figure:
            // The turn is a fact about the chain after the plugin (a colour
            // effect, a capture with red and blue swapped) that the crew may
            // not know of; the figure is right all the same.
            std::snprintf(text, sizeof text, "WATCH %ld ms (+-%ld, %ld s)%s", std::lround(s.lagMs),
                          std::lround(s.spreadMs), static_cast<long>(std::floor(s.ageS)),
                          s.inverted ? " CODE INVERTED" : "");
            return text;
        case WatchState::Starting:
            return "WATCH STARTING";
        case WatchState::NoCode:
            switch (s.why) {
                case WatchWhy::TwoReturns: return "WATCH: CODE SEEN TWICE (no figure)";
                case WatchWhy::Inverted: return "WATCH: CODE INVERTED (no figure)";
                case WatchWhy::TooShort: return "WATCH: LOOP TOO SHORT (no figure)";
                default: return "WATCH: NO CODE SEEN";
            }
        default:
            return {};
    }
}

WatchPanelLine watchPanelLine(const WatchSummary& s, bool gpuRefused, bool renderTooSlow) {
    if (gpuRefused) return {"WATCH: GPU REFUSED (no figure)", HudColor::Error};
    // The code would flicker visibly below 48 Hz, so none is drawn.
    if (renderTooSlow) return {"WATCH PAUSED: RENDER BELOW 48 FPS", HudColor::Warning};
    WatchPanelLine line;
    line.text = watchPanelText(s);
    line.color = s.state == WatchState::Figure   ? HudColor::Accent
                 : s.state == WatchState::NoCode ? HudColor::Warning
                                                 : HudColor::Normal;
    return line;
}

}  // namespace tarvido

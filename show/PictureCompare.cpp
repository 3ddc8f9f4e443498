/*
 * Two pictures are compared in stages, and the first stage that finds a difference ends the check:
 * sizes, then the panel's text if there is one, then the pixels. The text stage also locates the
 * rows of the GPU line, which the pixel stage leaves out of its counts. An empty string stands for
 * a match throughout.
 */
#include "show/PictureCompare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "hud/HudText.h"
#include "host/PanelReader.h"

namespace show {

std::vector<std::string> comparablePanelLines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (std::string line : lines) {
        std::replace(line.begin(), line.end(), '\1', '?');
        // Only the figure goes: "GPU 1.3 ms  VRAM 4.3 MB" becomes "GPU * ms  VRAM 4.3 MB". A GPU
        // line without " ms" stays as it was read.
        if (line.rfind("GPU ", 0) == 0) {
            const size_t ms = line.find(" ms");
            if (ms != std::string::npos) line = "GPU *" + line.substr(ms);
        }
        out.push_back(line);
    }
    return out;
}

namespace {

// The rows of pixels (bottom-up) of the panel's GPU line, where its text
// reads one; empty bounds (0, -1) otherwise.
std::pair<int, int> gpuLineRows(const std::vector<std::string>& lines, int w, int h) {
    const tarvido::HudLayout layout = tarvido::layoutHud({"X"}, 0, 0, w, h);
    for (size_t r = 0; r < lines.size() && layout.visible; ++r)
        if (lines[r].rfind("GPU ", 0) == 0) {
            // Lines count from the top but pixel rows from the bottom, so each further line lies
            // one cell lower. One spare row on each side covers blurred edges: top 100 with a cell
            // 10 high gives rows 89 to 101.
            const float top = layout.origin[1] - static_cast<float>(r) * layout.cell[1];
            return {std::max(0, static_cast<int>(std::floor(top - layout.cell[1])) - 1),
                    std::min(h - 1, static_cast<int>(std::ceil(top)) + 1)};
        }
    return {0, -1};
}

}  // namespace

std::string pictureDifference(const Picture& kept, const Picture& fresh, bool panel) {
    char text[256];
    if (kept.w != fresh.w || kept.h != fresh.h) {
        std::snprintf(text, sizeof text, "size %dx%d vs %dx%d", kept.w, kept.h, fresh.w, fresh.h);
        return text;
    }
    const int w = kept.w, h = kept.h;
    // Last below first, so no row is masked until a GPU line is found.
    std::pair<int, int> masked{0, -1};
    if (panel) {
        const std::vector<std::string> a =
            comparablePanelLines(panelreader::readScaledPanel(kept.rgba, w, h).lines);
        const std::vector<std::string> b =
            comparablePanelLines(panelreader::readScaledPanel(fresh.rgba, w, h).lines);
        std::string lines;
        for (size_t r = 0; r < std::max(a.size(), b.size()); ++r) {
            // A line that one panel lacks reads as empty, so a surplus blank line is no
            // difference.
            const std::string la = r < a.size() ? a[r] : "", lb = r < b.size() ? b[r] : "";
            if (la != lb)
                lines += (lines.empty() ? "" : "; ") + std::string("panel line ") + std::to_string(r + 1) + ": '" + la +
                         "' vs '" + lb + "'";
        }
        if (!lines.empty()) return lines;
        // The texts agree by now, so the GPU line has the same index in both and one reading
        // serves for both pictures.
        masked = gpuLineRows(panelreader::readScaledPanel(fresh.rgba, w, h).lines, w, h);
    }

    int64_t differing = 0, counted = 0;
    double sum = 0.0;
    // The bounds start inside out, so the first differing pixel sets all four.
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int y = 0; y < h; ++y) {
        if (y >= masked.first && y <= masked.second) continue;
        for (int x = 0; x < w; ++x) {
            const size_t i = (static_cast<size_t>(y) * w + x) * 4;
            int worst = 0;
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(int{kept.rgba[i + c]} - int{fresh.rgba[i + c]});
                sum += d;
                worst = std::max(worst, d);
            }
            ++counted;
            if (worst > kPixelTolerance) {
                ++differing;
                const int down = h - 1 - y;
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, down), y1 = std::max(y1, down);
            }
        }
    }
    // Nothing was compared, and the divisions below need a count above zero.
    if (counted == 0) return "";
    const double share = static_cast<double>(differing) / static_cast<double>(counted);
    const double mean = sum / (3.0 * static_cast<double>(counted));
    // Both limits must hold: of 320 x 180 unmasked pixels, 288 may differ, provided the mean also
    // stays low.
    if (share <= kDifferingShare && mean < kMeanTolerance) return "";
    // Only the mean failed here, so there are no bounds to report.
    if (differing == 0) {
        std::snprintf(text, sizeof text, "the colours differ by %.2f levels on average", mean);
        return text;
    }
    std::snprintf(text, sizeof text,
                  "%.2f %% of the pixels differ by more than %d levels (mean %.2f), between (%d, %d) and (%d, %d)",
                  100.0 * share, kPixelTolerance, mean, x0, y0, x1, y1);
    return text;
}

}  // namespace show

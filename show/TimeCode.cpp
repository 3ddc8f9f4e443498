/*
 * Draws a scene with its exposure time written along the bottom edge, and reads that time back
 * from a picture. Writer and reader both take the strip's geometry from timeCodeStrip, so a
 * picture must be read at the size it was drawn or scaled in proportion.
 */
#include "show/TimeCode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "show/Plot.h"

namespace show {

// At 640 x 360 a cell is 24 pixels wide, the 26 cells take 624, and the 16 left over centre the
// strip at x0 = 8; it is 22 rows high.
TimeCodeStrip timeCodeStrip(int w, int h) {
    const int cell = w / kTimeCodeCells;
    return {cell, (w - cell * kTimeCodeCells) / 2, std::max(4, h / 16)};
}

std::vector<uint8_t> clockedScene(const Scene& scene, double tMs, int w, int h) {
    Canvas c(w, h, {0, 0, 0});
    c.paste(0, 0, w, h, scene.draw(tMs, w, h));
    const TimeCodeStrip s = timeCodeStrip(w, h);
    // The mask keeps the low 24 bits, so the code starts again at 0 after the span; the reader
    // undoes this.
    const int64_t code = std::llround(tMs * 10.0) & (kTimeCodeSpan - 1);
    for (int cell = 0; cell < kTimeCodeCells; ++cell) {
        const bool one = cell == 0 || (cell <= kTimeCodeBits && ((code >> (cell - 1)) & 1) != 0);
        const uint8_t v = one ? 255 : 0;
        c.box(s.x0 + cell * s.cellWidth, h - s.height, s.x0 + (cell + 1) * s.cellWidth, h, {v, v, v});
    }
    char figures[32];
    std::snprintf(figures, sizeof figures, "%.2f s", tMs / 1000.0);
    const int size = std::max(9, h / 8), width = c.textWidth(figures, size);
    c.box(w - width - size, 0, w, size * 3 / 2, {0, 0, 0});
    c.text(w - width - size / 2, size + size / 8, figures, size, {255, 255, 255});
    return c.bottomUp();
}

bool readTimeCode(const std::vector<uint8_t>& rgba, int w, int h, double nowMs, double& momentMs) {
    const TimeCodeStrip s = timeCodeStrip(w, h);
    if (s.cellWidth < 2 || rgba.size() < static_cast<size_t>(w) * h * 4) return false;
    int64_t code = 0;
    for (int cell = 0; cell < kTimeCodeCells; ++cell) {
        // The middle of the cell: its edges may blur into the neighbours.
        double sum = 0.0;
        int n = 0;
        const int left = s.x0 + cell * s.cellWidth;
        for (int y = s.height / 4; y < s.height - s.height / 4; ++y)  // rows bottom-up: the strip is first
            for (int x = left + s.cellWidth / 4; x < left + s.cellWidth - s.cellWidth / 4; ++x) {
                const uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
                sum += 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
                ++n;
            }
        const double level = sum / n;
        if (level > 96.0 && level < 160.0) return false;
        const bool one = level >= 160.0;
        // A plain white picture fails at the stop cell and a plain black one at the start cell.
        if ((cell == 0 && !one) || (cell == kTimeCodeCells - 1 && one)) return false;
        if (one && cell >= 1 && cell <= kTimeCodeBits) code |= int64_t{1} << (cell - 1);
    }
    const double nominal = nowMs * 10.0;
    // Picks the whole number of spans that brings the code nearest nowMs: at 1700040 ms a code of
    // 222784 gives one wrap, so 17000000 tenths, or 1700000 ms.
    const double wraps = std::round((nominal - static_cast<double>(code)) / static_cast<double>(kTimeCodeSpan));
    momentMs = (static_cast<double>(code) + wraps * static_cast<double>(kTimeCodeSpan)) / 10.0;
    return true;
}

}  // namespace show

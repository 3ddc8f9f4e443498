#pragma once
// Whether a picture kept in the user guide still shows what the show makes
// for it now. The show repeats itself exactly on one machine, but another
// machine's software renderer may round a few pixels differently, so two
// pictures are compared by what a reader sees: every pixel within a small
// tolerance, and for a picture with the info panel the panel's text read back
// glyph by glyph. The panel's GPU time is measured, not played, so its figure
// and its row of pixels are left out of both. Plain CPU code on RGBA8 rows
// bottom-up (as readPng gives them); no GL.

#include <cstdint>
#include <string>
#include <vector>

namespace show {

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;  // rows bottom-up
};

// A pixel differs when one of its colour channels is off by more than this.
constexpr int kPixelTolerance = 16;
// The pictures match while at most this share of pixels differs and the
// mean difference of the colour channels stays below kMeanTolerance levels.
constexpr double kDifferingShare = 0.005;
constexpr double kMeanTolerance = 2.0;

// The panel's text as compared: the GPU line's figure replaced by '*'
// ("GPU * ms  VRAM 4.3 MB"), a cell that reads as no glyph shown as '?'.
std::vector<std::string> comparablePanelLines(const std::vector<std::string>& lines);

// Empty when `kept` matches `fresh`; else what differs, for a message such
// as "panel line 6: 'LAG 83 ms: 3 ms NOT PREDICTED' vs 'PREDICT > 2.5 FRAMES:
// ARTIFACTS LIKELY'" (the kept picture's first; every line that differs,
// separated by "; "), "size 1968x876 vs
// 1008x468" or "1.2 % of the pixels differ by more than 16 levels (mean 3.1),
// between (10, 20) and (300, 200)" (x right, y down). `panel`: the pictures
// carry the info panel at the place its layout gives their size.
std::string pictureDifference(const Picture& kept, const Picture& fresh, bool panel);

}  // namespace show

#pragma once
// A clock the cameras film: a time code strip along the bottom edge of a
// scene, and the time in figures at its top right, both of the moment the
// camera exposed it. Whatever a plugin does to the picture, the time code in
// its output says which moment of the scene it shows, so how late a picture
// is on the wall is the host frame's time less the moment read back. Plain
// CPU code on RGBA8 pictures with rows bottom-up; no GL.
//
// The strip: a white start cell, 24 bits of the moment in tenths of a ms
// (least significant first), a black stop cell, each cell a whole number of
// pixels wide.

#include <cstdint>
#include <vector>

#include "show/Scene.h"

namespace show {

constexpr int kTimeCodeBits = 24, kTimeCodeCells = kTimeCodeBits + 2;
constexpr int64_t kTimeCodeSpan = int64_t{1} << kTimeCodeBits;  // in tenths of a ms: about 28 minutes

struct TimeCodeStrip {
    int cellWidth, x0, height;  // the strip runs along the bottom edge
};
// The strip on a w x h picture; a cell width below 2 is too narrow to read.
TimeCodeStrip timeCodeStrip(int w, int h);

// The scene at `tMs` after it began, with its clock, as the camera films it.
std::vector<uint8_t> clockedScene(const Scene& scene, double tMs, int w, int h);

// The moment (ms since the scene began) whose time code a picture carries,
// unwrapped to the one nearest `nowMs`. False, with momentMs unchanged, when
// the strip is not there to read (a flash of the lag test, a frame of the
// wall, a cell neither black nor white).
bool readTimeCode(const std::vector<uint8_t>& rgba, int w, int h, double nowMs, double& momentMs);

}  // namespace show

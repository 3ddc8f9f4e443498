#pragma once
// What the flash test's GPU stage and the plain-code rooms of lag/ share: the
// size of the camera grid, one sample of it, the median both sides reduce
// with, and the frame interval assumed while none has been measured. No GL
// here, so the watch's correlator and decision can include it and stay
// plain code.

#include <vector>

namespace tarvido {

constexpr int kGridCells = 64;  // 8 x 8, cell index = row x 8 + column, row 0 at the bottom
constexpr int kGridColumns = 8;
constexpr int kGridRows = 8;

// The grid of one host frame's input, stamped with that frame's time.
struct GridSample {
    double time = 0.0;
    float cell[kGridCells] = {};
};

// The interval (ms) a rate that has not been measured yet is taken to have:
// a 60 Hz host and camera, the most common show setting.
constexpr double kAssumedIntervalMs = 1000.0 / 60.0;

// The median of `values` (the mean of the middle two for an even count); 0
// for none. Takes a copy: the caller's order is kept.
double medianOf(const std::vector<double>& values);

// The same, reordering `values` in place (no copy; for hot loops).
double medianInPlace(std::vector<double>& values);

}  // namespace tarvido

#pragma once
// Lag Watch's false-alarm count on null data (tests/support/NullWorld.h): a
// session is one watching instance in one world for some minutes of virtual
// show. The host draws the instance's own code with watchCodeValue and its
// fade, as the plugin does, so the correlator's history is real; every host
// frame hands the correlator the grid of the camera frame it holds one host
// frame late (the read-back's landing), stamped with the time of the host
// frame that read it, then advances it and passes the windows to the
// decision. The session counts the judged windows, the clear ones, the
// confirmed figures, and keeps each window's score for the statistic's null.
//
// Plain CPU code, no GL; virtual time only.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/NullWorld.h"

namespace testsupport {

// A clear window or a confirmed figure on null data, for the report.
struct NullEvent {
    NullWorldKind kind = NullWorldKind::Noise;
    uint64_t seed = 0;
    double atS = 0.0;        // virtual time into the session
    bool figure = false;     // a confirmed figure (else a clear window)
    double lagMs = 0.0;
    double score = 0.0;
    int32_t cells = 0;
    double spanMs = 0.0;
};

// What sessions of one world gave.
struct NullCount {
    int64_t sessions = 0;
    double hours = 0.0;               // virtual show
    int64_t cameraFrames = 0;         // new camera frames handed to the correlator
    int64_t windows = 0;              // judged windows of both lengths
    int64_t shortWindows = 0, longWindows = 0;
    int64_t clearShort = 0, clearLong = 0;  // clear windows (WatchWindow::clear) of each length
    // With both signs judged: the windows that are clear against the code
    // with its sign turned (what a rule that takes returns of either sign
    // would meet on top).
    int64_t mirrorClearShort = 0, mirrorClearLong = 0;
    int64_t figures = 0;              // times the decision went to WatchState::Figure
    double figureSeconds = 0.0;       // host time spent with a figure shown
    std::array<int64_t, 8> rejects{}; // judged windows by WatchReject
    // The score (WatchWindow::score) of every judged window that had frames
    // enough, by length, when kept: the upper tail of the statistic's null.
    // For a window the correlator calls weak (almost all of them here) that
    // is the largest excess over the lags of the model that reached highest;
    // for one past the threshold, its first loop's. With both signs judged,
    // the larger of that and the same score against the code turned: the
    // window's largest excess of either sign.
    std::vector<float> shortScores, longScores;
    std::vector<NullEvent> events;    // every clear window and figure

    int64_t clearWindows() const { return clearShort + clearLong; }
    void add(const NullCount& other);
};

// One session: a watching instance in world `kind`, the rig and the world
// drawn from `seed`, for `minutes` of virtual show from the watch's start.
// Scores are kept when `keepScores`. `bothSigns` also judges every window
// against the code with its sign turned (a second correlator on the same
// grids, twice the cost).
NullCount runNullSession(NullWorldKind kind, uint64_t seed, double minutes, bool keepScores = false,
                         bool bothSigns = false);
// A session on a given rig with the watching instance's own code on the
// wall, `delayMs` from its drawing to the wall: the control that shows the
// same harness and world do give clear windows and figures where the code is
// there to see.
NullCount runControlSession(NullWorldKind kind, const NullRig& rig, uint64_t seed, double minutes, double delayMs);

// The session seeds the long measurement draws from by default; the CPU test
// uses seeds below it, so that a threshold set from the long run's null is
// judged on data it was not set on.
constexpr uint64_t kNullTuningSeedBase = 1000000;

// The per-world table: hours, clear windows (and per 100 hours), figures.
std::string nullRateTable(const std::array<NullCount, kNullWorldKinds>& byKind);
// The upper tail of the scores: quantiles and the counts above a few levels.
std::string nullScoreTable(const std::array<NullCount, kNullWorldKinds>& byKind);
// The same tail as a rate: for score levels from `from` to `to` in `step`,
// the windows (both lengths) at or above the level per 100 hours of each
// world, what a threshold at that level would let through.
std::string nullSurvivalTable(const std::array<NullCount, kNullWorldKinds>& byKind, double from = 4.0,
                              double to = 10.0, double step = 0.5);

}  // namespace testsupport

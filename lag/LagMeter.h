#pragma once
// The camera loop-lag measurement. While "Lag Test" is on, the output flashes
// between black and grey on a schedule with a random black gap; every host
// frame the camera input is reduced to an 8 x 8 brightness grid, read back
// without waiting and kept in a short time-ordered history. Each flash switch
// is an experiment: once the grids of the 680 ms after it are in, every cell
// is checked for the moment it crossed half-way to its new level, the cells
// vote with a median, and the accepted lags of the edges give a median lag and
// a robust spread. The result reaches the host as the display name of the
// "Lag Test" parameter, and the panel through `summary()`.
//
// Everything here but runFlashTest and releaseGrid is plain CPU code (no GL
// call), driven by the frame driver with host frame times in ms.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "gpu/GlTexture.h"
#include "gpu/Passes.h"
#include "lag/LagGrid.h"

namespace tarvido {

struct HudState;
struct ProgramSet;
struct Readbacks;

// One switch of the flash: the time of the host frame whose output first
// showed the new state, and whether it switched to the flash (true) or back
// to black (false).
struct FlashEdge {
    double time = 0.0;
    bool on = false;
};

// The outcome of one edge's analysis.
struct EdgeResult {
    bool accepted = false;
    double lagMs = 0.0;
    double jump = 0.0;
};

// Text and key of the "Lag Test" label: a new label is sent only when the key
// changes (the rounded lag, or one of the negative progress keys).
struct LagLabelChoice {
    std::string text;
    int32_t key = 0;
};
constexpr int32_t kLabelKeyMeasuring = -1;
constexpr int32_t kLabelKeyNoFlash = -2;
constexpr int32_t kLabelKeyIdle = -3;
constexpr int32_t kLabelKeyGpuError = -4;
constexpr int32_t kLabelKeyNeverSent = -9999;

// The label for a state of the test, in order of precedence: a result, then
// (while the test runs) the GPU refusing the grid, no flash seen or
// measuring, then the idle name.
LagLabelChoice chooseLagLabel(bool hasResult, double lagMedianMs, bool active, bool noFlash, bool gpuError);

// The lag as the label shows it: whole milliseconds, halves away from zero.
int32_t roundedLagMs(double lagMedianMs);

// What the info panel reads about the lag test.
struct LagSummary {
    bool active = false;       // a test is under way
    int32_t edgeCount = 0;     // switches shown since the test started
    bool hasResult = false;    // at least three accepted edges
    double lagMedianMs = 0.0;  // the measured lag
    double lagSpreadMs = 0.0;  // median absolute deviation of the samples
    int32_t sampleCount = 0;   // accepted edges the result rests on (at most 40)
    bool noFlash = false;      // more than three edges analysed, none accepted
    bool weakFlash = false;    // accepted, but the median jump is below 0.05
    bool gpuError = false;     // the GPU refused the grid program or target on the last test frame
    // Counts results: the first of every test, then each change of the lag as
    // the label rounds it. A reader that remembers it sees each result once.
    uint32_t resultSerial = 0;
    std::string label;         // the display name last sent for "Lag Test"
};

class LagMeter {
public:
    // Schedule and limits.
    static constexpr double kFirstSwitchMs = 600.0;
    static constexpr double kFlashMs = 700.0;
    static constexpr double kBlackMs = 800.0;
    static constexpr double kBlackRandomMs = 250.0;
    static constexpr size_t kMaxPendingEdges = 16;
    static constexpr uint32_t kZeroSeedReplacement = 0x9E3779B9u;
    // Grid history.
    static constexpr double kHistorySpanMs = 4000.0;
    static constexpr size_t kMaxHistory = 1024;
    // Edge analysis and statistics.
    static constexpr double kBaselineMs = 120.0;
    static constexpr double kObservationMs = 680.0;
    static constexpr double kAnalysisDelayMs = 680.0 + 150.0;
    static constexpr size_t kMinGridsBefore = 2;
    static constexpr size_t kMinGridsAfter = 4;
    static constexpr double kNoiseScale = 1.4826;
    static constexpr double kNoiseFactor = 6.0;
    static constexpr double kMinJump = 0.02;
    static constexpr int kMinCells = 2;
    static constexpr size_t kMaxSamples = 40;
    static constexpr int32_t kSamplesForResult = 3;
    static constexpr double kWeakJump = 0.05;
    static constexpr int32_t kNoFlashEdges = 3;

    // What separates this instance's flash schedules from other instances':
    // any value unique to it (the frame driver gives its order of creation).
    void setInstanceKey(uint32_t key) { instanceKey_ = key; }

    // Begins a test: black now, the flash from now + 600 ms; every edge, grid,
    // sample and result of an earlier test is dropped. Seed 0 stands for
    // 0x9E3779B9 (xorshift would stay at 0 for ever).
    void startTest(double now, uint32_t seed);
    // Ends the test: no more edges or grids are taken. The samples and results
    // stay, so the last result keeps showing until the next start.
    void stopTest();

    // Advances the schedule to `now` (at most one switch per call, stamped
    // with `now`, not with the scheduled time) and tells whether this host
    // frame shows the flash. False while no test runs.
    bool flashState(double now);

    // A grid read back for the host frame at `time`. Dropped while no test
    // runs; non-finite cells become 0 and values are clamped to [-1, 4];
    // inserted in time order; older than 4000 ms before the newest, or beyond
    // 1024 samples, the oldest go.
    void addGridSample(double time, const float values[kGridCells]);

    // Analyses, oldest first, every pending edge whose observation window has
    // closed (now >= edge time + 830 ms). Nothing while no test runs.
    void processEdges(double now);
    // The lag of one edge from the grid history (read only).
    EdgeResult analyseEdge(const FlashEdge& edge) const;

    // Chooses the label for the current state. True when its key differs
    // from the one last sent; the new text is then in label() and must be
    // handed to the host.
    bool updateLabel();
    const std::string& label() const { return label_; }

    // The work of a flash-test host frame, its output stage: starts a test if
    // none runs (seeded from the frame time and this instance), draws the grid
    // of the input and requests its read-back, then fills the host viewport
    // with the flash colour ("Test Level" grey or black, opaque) with the panel
    // composed on top. The grid program is built on first use, once per GL
    // set-up; without it, or without the grid target, the output still
    // flashes but no grid is read back, and the label and the panel say that
    // the GPU refused them (until a later frame makes the target after all).
    // Leaves the host framebuffer bound at the host viewport.
    void runFlashTest(PassResources& pass, ProgramSet& programs, HudState& hud, Readbacks& readbacks,
                      GLuint inputTexture, SourceExtent extent, const Viewport& viewport, GLuint hostFramebuffer,
                      double now, float testLevel);
    // Fills the host viewport with the colour the last runFlashTest drew,
    // panel composed: no switch, no grid, no read-back.
    void drawFlashAgain(PassResources& pass, ProgramSet& programs, HudState& hud, const Viewport& viewport,
                        GLuint hostFramebuffer);
    // Frees the grid target; safe to repeat. The frame driver calls it outside
    // flash tests, and the GL tear-down.
    void releaseGrid() { grid_.release(); }
    const RenderTarget& grid() const { return grid_; }

    LagSummary summary() const;

    // Read-only state, for tests.
    bool active() const { return active_; }
    bool flashOn() const { return flashOn_; }
    double nextToggleAt() const { return nextToggleAt_; }
    uint32_t rngState() const { return rngState_; }
    int32_t edgeCount() const { return edgeCount_; }
    int32_t edgesAnalysed() const { return edgesAnalysed_; }
    const std::deque<FlashEdge>& pendingEdges() const { return pendingEdges_; }
    const std::deque<GridSample>& gridHistory() const { return gridHistory_; }
    const std::deque<double>& lagSamples() const { return lagSamples_; }
    bool hasResult() const { return hasResult_; }
    double lagMedianMs() const { return lagMedianMs_; }
    double lagSpreadMs() const { return lagSpreadMs_; }
    double lastJump() const { return lastJump_; }
    bool noFlash() const { return noFlash_; }
    bool weakFlash() const { return weakFlash_; }
    bool gpuError() const { return gpuError_; }
    int32_t labelKey() const { return labelKey_; }

private:
    void updateStatistics();

    // Schedule.
    bool active_ = false;
    bool flashOn_ = false;
    double nextToggleAt_ = 0.0;
    uint32_t rngState_ = 0;
    int32_t edgeCount_ = 0;
    std::deque<FlashEdge> pendingEdges_;
    // Grids, oldest first.
    std::deque<GridSample> gridHistory_;
    // Statistics.
    int32_t edgesAnalysed_ = 0;
    std::deque<double> lagSamples_;
    bool hasResult_ = false;
    double lagMedianMs_ = 0.0;
    double lagSpreadMs_ = 0.0;
    double lastJump_ = 0.0;
    bool noFlash_ = false;
    bool weakFlash_ = false;
    // The grid program or target was refused on the last test frame: nothing
    // can be seen, however the camera is aimed.
    bool gpuError_ = false;
    uint32_t instanceKey_ = 0;
    uint32_t resultSerial_ = 0;  // never reset: it only ever counts on
    // Label as last sent; the key of a never-sent label matches nothing.
    std::string label_;
    int32_t labelKey_ = kLabelKeyNeverSent;
    float drawnLevel_ = 0.0f;  // grey of the last flash-test output
    // GPU: the 8 x 8 grid target, while a test runs.
    RenderTarget grid_;
};

// One step of Marsaglia's 32-bit xorshift (13, 17, 5).
uint32_t xorshift32(uint32_t x);
// The black gap drawn from a generator state: 800 + 250 x (x & 0xFFFFFF) / 16777215 ms.
double blackDurationMs(uint32_t state);

}  // namespace tarvido

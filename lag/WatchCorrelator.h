#pragma once
// Lag Watch's history and correlation: what the output carried on every host
// frame (its time and the code value drawn, fade included), and for every
// new camera frame the code's colour component in each cell of the lag test's
// 8 x 8 grid, stamped with the time of the host frame that first received it.
//
// The model. A camera frame integrates the wall over its exposure, so its
// expected response to the code is the code averaged over an interval of the
// exposure's length; the host frame's output stays on the wall until the next
// one replaces it, so the average is taken over host time (a dropped or late
// host frame simply holds longer). For a candidate lag l and exposure length
// E, the template of a camera frame received at T is that average over
// [T - l - E/2, T - l + E/2]. A rolling shutter exposes the rows one after
// the other over its read-out R, top row (7) first: a cell of row r sees the
// lag shifted by (r / 7 - 1/2) R. Neither E nor R is known: a few of each are
// tried (kExposuresMs, those no longer than the camera interval, and
// kReadoutShares); the one whose strongest return stands out most gives the
// verdict, and those that fit nearly as well must agree with it.
//
// The series. Each cell's change from the previous new camera frame is
// correlated with the template's change between the same two frames: changes
// rather than levels, so that the scene's own slow drift stays out. The
// changes are scaled by each cell's running mean change and clipped at
// clipSigma, so that a cut or a flash in the scene counts as one large step,
// not as a hundred, and a frame in which most cells jump at once (a cut) is
// left out. A repeated camera frame is skipped: cells bit for bit the
// previous ones, or moved by much less than their usual change (a repeat that
// a scaler or a codec touched). A gap above kMaxGapMs between new frames
// starts the series again (a dropped frame or two are bridged: the template
// uses both frames' real times).
//
// The statistic. Over a window of blocks, every cell's correlation r(l) with
// the template becomes a signed deviate (Fisher's, about a standard normal
// where there is no code). The code is one colour direction over the whole
// output, so every cell that sees the wall answers with the same sign: the
// cells' deviates are summed signed (a coherent sum: k clear cells stand out
// sqrt(k) times one cell, where amplitudes or powers would fold every cell's
// noise onto one side and gain far less in a busy scene). Which sign is not
// known: a capture that swaps red and blue, or an effect after this one that
// inverts or turns the colours, turns it for the whole wall, so returns of
// both signs count. The sum is weighted by how clearly each cell carried the
// code in the newest earlier clear window (no window weights itself: a cell
// cannot pick its own noise), and a cell that such a window saw against the
// rest of the wall is turned. Being linear, the sum's tail stays a normal one
// whatever the cells share (another instance's code, a common light change),
// which a sum of powers would not. A return is clear where it stands out of
// the curve by nullMargin times the largest value that the decoys (the code
// itself at shifts where it cannot return) reach over all their lags: the
// null's own order statistic, whose false-alarm rate the performance notes
// measure on hours of camera grids that carry no code of this instance's.
//
// The returns. The strongest clear return's own shape (the code's
// correlation with itself through the exposure model: the pairs' lobes of
// the other sign a host frame either side) is taken out of every cell, and
// the next is looked for in what is left, so a weaker return is judged on its
// own rather than folded into a stronger one's lobes.
//
// The loop. The output also carries the camera's picture, so the code comes
// back after two and three loops (with either sign, where the chain turns the
// colours). The earliest clear return is the first loop; another clear return
// that is not near a whole multiple of it (a second screen on a longer
// chain), or anything earlier that nearly made it, makes the window
// ambiguous: the first loop or nothing. The first loop's peak is refined on
// the window's own frames, finer than the lag grid, and rounded up to whole
// host frames, as the lag test counts them (see figureMs in the source): the
// lag test counts from the host frame whose output the exposure's middle saw
// to the host frame that received the camera frame. Under a rolling shutter
// each cell's row moves its peak, and the figure is the median over the cells
// that carry the code, as the lag test's is.
//
// Plain CPU code, no GL; times are host frame times in ms.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "lag/LagGrid.h"

namespace tarvido {

// Why a window gave no lag.
enum class WatchReject : int32_t {
    None = 0,
    TooFewFrames = 1,  // fewer camera frame changes than minFrames
    Weak = 2,          // no return stands out of what the decoys reach
    FewCells = 3,      // a return, but carried by fewer than minCells cells
    Ambiguous = 4,     // two clear returns that are not one loop and its echoes
    WideLobe = 5,      // the return is wider than one loop can make it
    TooShort = 6,      // the first clear return is nearer than any loop through a camera can be
};

// The verdict of one window.
struct WatchWindow {
    double at = 0.0;          // host time the window closed
    double spanMs = 0.0;      // its length
    int32_t frames = 0;       // camera frame changes in it
    bool clear = false;       // a lag stands out: lagMs holds it
    WatchReject reject = WatchReject::None;
    double lagMs = 0.0;
    double peakMs = 0.0;      // the first loop's refined peak, before rounding to host frames
    double centroidMs = 0.0;  // its lobe's centroid on the lag grid (models are compared by it)
    bool inverted = false;    // the first loop came back with the code's colour turned (negative)
    bool earlierAtPart = false;  // ambiguous: a return at a half or a third of the first clear one
    double score = 0.0;       // the first loop's return (else the curve's extreme) in decoy deviations
    double height = 0.0;      // the curve's extreme in deviates: how well the model fits, compared across models
    int32_t cells = 0;        // cells whose own deviate at the lag is significant
    double exposureMs = 0.0;  // the exposure model that fitted best
    double readoutMs = 0.0;   // and its rolling shutter's read-out, top row to bottom row
};

// The watch's tunables, in one place so that a sweep can vary them and a
// reader finds every threshold. The defaults are the product's; the
// thresholds were set on the null (what the statistic gives where there is
// no code of this instance's to find) and on the tuning seeds of the
// simulation, never on the cases of the table tests.
struct WatchTuning {
    // A return is clear when it stands out of the window's curve (its median
    // taken out) by at least this many times the largest value the decoys
    // reach over all their lags and both signs. The decoys carry the code's
    // exact structure at shifts where it cannot return, so their extreme is
    // the order statistic of the null that the code's own lags are judged
    // against: a margin above 1 leaves the chance that a null window beats
    // it at the rate the null data measured (see the performance notes).
    double nullMargin = 2.0;
    // And by at least this many root mean square deviations of the decoys
    // (a floor for a window whose decoys happen to be flat).
    double minScore = 6.0;
    // A return earlier than the first clear one (beyond its lobe) that
    // reaches this share of the clear level makes the window ambiguous: a
    // weak first path must not be passed over for a stronger later one.
    double earlyShare = 0.45;
    // The same at a half and a third of the first clear return's lag, where
    // a chain that weakens the first loop leaves it (a few lags only: a low
    // level there costs little).
    double subharmonicShare = 0.3;
    // Returns taken out of the window one after the other, strongest first;
    // an exposure model that finds still more fits the camera badly.
    int32_t maxReturns = 4;
    // Within a return's lobes' reach, what is left weaker than this share of
    // it is its residue (see judgeModel).
    double residueShare = 0.3;
    double oppositeResidueShare = 0.65;
    // A later clear return at a whole multiple of the first loop is its echo
    // (the camera's picture on the wall, filmed again) when no more than this
    // many times as strong: a chain that turns the code's colour can weaken
    // the first loop far below the second, never by more than this.
    double maxEchoRatio = 8.0;
    // Exposure and read-out models whose strongest return reaches this share
    // of the best model's must agree with its lag.
    double agreeShare = 0.8;
    // Of the models that fit, at least one in this many must see one clear
    // first loop for the window to give it.
    size_t clearVotes = 2;
    double cellPower = 6.6;  // a cell's squared deviate: chi-square(1) beyond p = 0.01
    int32_t minCells = 3;
    int32_t minFrames = 20;
    // Each cell's change is clipped at this many of its own deviations.
    double clipSigma = 3.0;
    // A frame whose median cell change (scaled) is beyond this is a cut.
    double cutMedian = 1.5;
    // A grid whose median cell change is below this share of the cells'
    // usual change is the same camera frame again (a repeat that a scaler
    // or a codec left not bit for bit equal). Taking a new frame for a
    // repeat loses one frame and biases nothing (the next change spans
    // both); taking a repeat for a new frame pairs its change with the wrong
    // host frame, so the rule leans toward "repeat".
    double repeatShare = 0.35;
    // The deviate a return in red minus luma must reach, at a half or a
    // third of the first clear return, to show a capture that swapped red
    // and blue (a few dozen lags only are looked at).
    double swappedDeviate = 5.5;
    // And it must stand out this many times more than the same lag in blue
    // minus luma.
    double swappedOverDirect = 1.5;
    // Frames of the series before the repeat rule trusts the cells' scale.
    int32_t repeatAfterFrames = 12;
};

class WatchCorrelator {
public:
    static constexpr double kLagStepMs = 4.0;
    // -16 to 524 ms: a loop of one host frame has its return's lobe from
    // about 0 ms, so a few lags before it show the lobe's near side, and
    // a 500 ms loop's far side needs a few beyond; rounded to a whole number
    // of vector lanes so that the per-frame products compile to vector code.
    static constexpr int kNegativeLags = 4;
    static constexpr int kLags = 136;
    // The lag (ms) of lag index `l`.
    static constexpr double lagAt(int l) { return (l - kNegativeLags) * kLagStepMs; }
    static constexpr int kExposures = 4;
    static constexpr std::array<double, kExposures> kExposuresMs = {6.0, 16.7, 33.3, 40.0};
    // Rolling shutters tried, as shares of the camera interval.
    static constexpr std::array<double, 3> kReadoutShares = {0.0, 0.5, 1.0};
    static constexpr double kBlockMs = 500.0;
    static constexpr int kShortBlocks = 4;  // a 2 s window for quiet scenes and quick steps
    static constexpr int kLongBlocks = 10;  // a 5 s window for busy ones
    // The decoys: the code's own templates this far beyond the lag (see the
    // statistic above).
    static constexpr int kDecoys = 3;
    static constexpr std::array<double, kDecoys> kDecoyShiftMs = {700.0, 1150.0, 1600.0};
    // The code's history: at least the longest decoy's shift, the range, the
    // longest exposure and a bridged gap.
    // It also covers the long window and its longest lag, so that the lag
    // of a clear window can be refined on its own frames.
    static constexpr double kHostHistoryMs = kLongBlocks * kBlockMs + 800.0;
    static constexpr size_t kMaxHostFrames = 2048;
    static constexpr double kMaxGapMs = 250.0;

    explicit WatchCorrelator(const WatchTuning& tuning = WatchTuning{}) : tuning_(tuning) {}
    const WatchTuning& tuning() const { return tuning_; }

    // Forgets everything: history, series, blocks, weights.
    void reset();

    // The host frame at `time` drew `code` (fade included; 0 when nothing was
    // drawn). Times must not go back: a frame at or before the newest is
    // ignored. Frames older than kHostHistoryMs before the newest go.
    void addHostFrame(double time, float code);

    // A camera grid received by the host frame at `time`. False, with nothing
    // changed, for a repeat of the previous grid, a time not after the
    // previous new frame, or a grid with a non-finite cell. A new frame's
    // change from the previous one is added to the open block.
    // `swapped`, where given, is the same grid's red minus luma: where a
    // capture swaps red and blue, most of the code is there.
    bool addCameraFrame(double time, const float cells[kGridCells], const float* swapped = nullptr);

    // Closes the open block once `now` is kBlockMs past its start and judges
    // the short and the long window on it. Returns the windows judged on this
    // call (none, or one per window length that has all its blocks); their
    // clear lags also set the cell weights.
    std::vector<WatchWindow> advance(double now);

    // The median interval between new camera frames (ms) and between host
    // frames, over the recent ones; 0 while not known.
    double cameraIntervalMs() const;
    double hostIntervalMs() const;
    // The same, or 1/60 s while not known.
    double cameraOrAssumedMs() const;
    double hostOrAssumedMs() const;

    // The template of a camera frame received at `time` for exposure `e` at
    // lag index `lag` (for tests): the code averaged over host time.
    double templateValue(double time, int e, int lag) const;

private:
    struct HostFrame {
        double time;
        float code;
        double integral;  // of the code over host time up to `time`
    };
    struct Block {
        double start = 0.0;
        int32_t frames = 0;
        std::vector<float> product;   // [series][exposure][cell][lag]: change x template change
        std::vector<float> template2; // [series][exposure][lag]
        std::array<float, kGridCells> change2{};
        // Every frame's template change of the code itself, [frame][exposure][lag]:
        // what a return's own shape over the lags is computed from.
        std::vector<float> codeChange;
        // Every frame's scaled cell changes [frame][cell] and the times of the
        // two frames the change is between: what a clear lag is refined on.
        std::vector<float> cellChange;
        // The same for red minus luma, where the camera side gives it (empty
        // where not every frame of the block had it).
        std::vector<float> swappedChange;
        bool swappedWhole = true;
        std::vector<double> frameTime, frameBefore;
        void clear(double at);
    };

    // A window's sums: its blocks' added up.
    struct WindowSum {
        int32_t frames = 0;
        std::vector<double> product, template2;
        std::array<double, kGridCells> change2{};
        // Adds (sign 1) or takes out (-1) a block.
        void add(const Block& b, double sign);
    };

    // What the decoys of one exposure model reach: the root mean square of
    // their curves about each curve's median, and their largest deviation
    // from it over every lag and both signs.
    struct DecoyNull {
        double spread = 0.0;
        double extreme = 0.0;
    };
    // The cells' weights and signs for the coherent sum over cells.
    struct CellWeights {
        std::array<float, kGridCells> weight{};
        std::array<float, kGridCells> sign{};
        double norm = 1.0;  // the weights' Euclidean length
        double at(int k) const { return static_cast<double>(weight[static_cast<size_t>(k)]) * sign[static_cast<size_t>(k)]; }
    };

    // A grid that differs from the previous one by less than the noise.
    bool isRepeat(const float cells[kGridCells]) const;
    double integralTo(double t) const;
    // integralTo at `from`, from - kLagStepMs, ... (kLags values).
    void integralsDown(double from, double* out) const;
    void templates(double time, std::vector<double>& out) const;
    // Judges the newest `blocks` closed blocks; `clarity` receives each
    // cell's signed deviate at the first loop's lag, in the first loop's own
    // sign (0 when the window is not clear).
    WatchWindow judge(int blocks, double now, std::array<float, kGridCells>& clarity);
    DecoyNull decoyNull(int e, double readoutMs, const CellWeights& w) const;
    // The normalised correlation over the window's frames between the code's
    // template change at lag index `at` and at every lag, for exposure `e`
    // (1 at `at`): the shape a return at `at` leaves over the lags.
    void returnShape(int e, int at, size_t firstBlock, const std::vector<double>& template2,
                     std::vector<double>& shape) const;
    // The lag (ms) near `coarseMs` at which the coherent sum of the window's
    // cells, in the first loop's sign, correlates best with the code's
    // template for exposure `e` and read-out `readoutMs`, searched finer
    // than the lag grid: the lobe's shape about its peak is not symmetric
    // where the exposure straddles a host frame's start, so its centroid is
    // not the peak.
    double refineLag(int e, double readoutMs, double coarseMs, double sign, const CellWeights& w,
                     size_t firstBlock) const;
    // True where red minus luma carries a clear return at a half or a third
    // of the clear window `w`'s peak (see judge).
    bool swappedFirstLoop(int e, const WatchWindow& w, const CellWeights& weights, size_t firstBlock,
                          double host) const;
    // The coherent sum over the window's cells (weighted by `w`) of each
    // cell's correlation with the code's template at each of `lags` (ms),
    // on the blue minus luma series; where `swapped` is given, it receives
    // the same on red minus luma, from the same templates (nothing is scored
    // unless every block of the window has that series). `frames` receives
    // how many frames the scores rest on (0: none).
    std::vector<double> coherentScores(int e, double readoutMs, const std::vector<double>& lags, const CellWeights& w,
                                       size_t firstBlock, size_t& frames, std::vector<double>* swapped = nullptr) const;
    WatchWindow judgeModel(int e, double readoutMs, const DecoyNull& null, const WatchWindow& base,
                           const CellWeights& w, size_t firstBlock, const std::vector<double>& template2,
                           double cam, double host, std::array<float, kGridCells>& clarity) const;
    // The cell weights and signs for a window that begins at `since`.
    CellWeights weightsBefore(double since) const;

    WatchTuning tuning_;
    std::deque<HostFrame> host_;
    // Camera series.
    bool haveFrame_ = false;
    double lastFrameTime_ = 0.0;
    std::array<float, kGridCells> lastCells_{};
    std::array<float, kGridCells> scale_{};
    std::array<float, kGridCells> lastSwapped_{}, swappedScale_{};
    bool haveSwapped_ = false;
    int32_t scaleCount_ = 0;
    std::deque<double> cameraIntervals_;
    // Blocks: the open one and the closed ones, newest last.
    bool blockOpen_ = false;
    Block open_;
    std::deque<Block> closed_;
    WindowSum shortSum_, longSum_;
    // Each clear window's cell deviates at its lag, for the weights and
    // signs of later windows.
    static constexpr double kClarityKeepMs = 2.0 * kLongBlocks * kBlockMs;
    struct Clarity {
        double at;
        double since;
        std::array<float, kGridCells> clarity;
    };
    std::deque<Clarity> clarityHistory_;
    // Scratch.
    std::vector<double> now_, before_, cellR_;
    std::vector<float> change_;
    mutable std::vector<HostFrame> hostCopy_;
};

}  // namespace tarvido

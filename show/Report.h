#pragma once
// What the show tells its user: a progress bar on stderr while it runs, and
// a table of each scenario's figure next to its truth and a verdict.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace show {

// Informative: a figure to read, judged in another row (no verdict of its
// own). NotJudged: the row has a target but the run is not one it can be
// judged on (the reason goes with it). Neither fails a --strict run.
enum class Verdict { Pass, Fail, NotAvailable, NotJudged, Informative };

struct Row {
    std::string scenario;
    std::string measured;  // what the plugin's output or label gave
    std::string truth;     // what the show knows to be right
    std::string target;    // the tolerance the verdict applies
    Verdict verdict = Verdict::NotAvailable;
    std::string note;      // one line on how to read it, or why it is not available
    std::string verdictReason;  // shown after the verdict in brackets, e.g. why it was not judged
};

// The bar also says how much real time is left, from the real time the work
// done so far took. Work is host frames, each weighted by what a frame of its
// scenario costs, so a cheap scenario first does not promise a short show.
class Progress {
public:
    explicit Progress(double totalWork);
    // The host frames that follow cost `frameCost` each.
    void begin(double frameCost) { cost_ = frameCost; }
    // One host frame of `scenario` done.
    void frame(const std::string& scenario);
    // Skips frames that were planned but not played (a clip that ended early).
    void skip(int64_t frames);
    void finish();

private:
    void draw(const std::string& scenario, bool force);
    double total_, done_ = 0.0, cost_ = 1.0;
    int lastPercent_ = -1;
    bool tty_;
    double startMs_ = 0.0;  // real monotonic time: the show drives the clocks std::chrono reads
};

// Real seconds left when `done` of the `total` work took `elapsedSeconds`;
// negative while too little is done to tell.
double remainingSeconds(double elapsedSeconds, double done, double total);

// "45 s", "2 min 05 s".
std::string durationText(double seconds);

// "PASS", "FAIL", "NOT AVAILABLE", "NOT JUDGED", "-" (informative).
std::string verdictText(Verdict v);

// Whether the verdict makes a --strict run fail: a missed target, or a
// figure that could not be taken.
bool failsStrict(Verdict v);

// The table, with a header line and the lines after it.
std::string formatReport(const std::string& header, const std::vector<Row>& rows,
                         const std::vector<std::string>& footer);

}  // namespace show

#pragma once
// What the show tells its user: a progress bar on stderr while it runs, and
// a table of each scenario's figure next to its truth and a verdict.

#include <cstdint>
#include <string>
#include <vector>

namespace show {

enum class Verdict { Pass, Fail, NotAvailable };

struct Row {
    std::string scenario;
    std::string measured;  // what the plugin's output or label gave
    std::string truth;     // what the show knows to be right
    std::string target;    // the tolerance the verdict applies
    Verdict verdict = Verdict::NotAvailable;
    std::string note;      // one line on how to read it, or why it is not available
};

class Progress {
public:
    explicit Progress(int64_t totalFrames);
    // One host frame of `scenario` done.
    void frame(const std::string& scenario);
    // Skips frames that were planned but not played (a clip that ended early).
    void skip(int64_t frames);
    void finish();

private:
    void draw(const std::string& scenario, bool force);
    int64_t total_, done_ = 0;
    int lastPercent_ = -1;
    bool tty_;
};

std::string verdictText(Verdict v);

// The table, with a header line and the lines after it.
std::string formatReport(const std::string& header, const std::vector<Row>& rows,
                         const std::vector<std::string>& footer);

}  // namespace show

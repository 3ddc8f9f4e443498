/*
 * Draws a progress bar on stderr and lays out results as a text table. Finished or skipped frames
 * add weighted work to a running sum, from which come the percentage and, with the real time
 * spent, an estimate of the time left. The table takes two passes over the rows: one finds the
 * column widths, the other writes padded lines. The halves share no state.
 */
#include "show/Report.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "support/VirtualClock.h"

namespace show {

// The floor of 1 keeps the division in draw() defined when no work is planned. Descriptor 2 is
// stderr, where the bar goes.
Progress::Progress(double totalWork)
    : total_(std::max(1.0, totalWork)), tty_(isatty(2) != 0), startMs_(testsupport::VirtualClock::realSteadyMs()) {}

double remainingSeconds(double elapsedSeconds, double done, double total) {
    // The first frames of a run set up shaders and buffers and say little
    // about the rest: no figure before 2 % of the work and 2 seconds.
    if (!(total > 0.0) || done < total / 50.0 || elapsedSeconds < 2.0) return -1.0;
    // Assumes the rest runs at the average pace so far: 30 s for 25 of 100 gives 30 * 75 / 25 = 90
    // s. Work beyond the total gives 0, not a negative that would read as "unknown".
    return elapsedSeconds * std::max(0.0, total - done) / done;
}

std::string durationText(double seconds) {
    // Rounded before the unit is chosen, so 59.6 becomes "1 min 00 s" and not "60 s".
    const long s = std::lround(std::max(0.0, seconds));
    char text[32];
    if (s < 60)
        std::snprintf(text, sizeof text, "%ld s", s);
    else
        std::snprintf(text, sizeof text, "%ld min %02ld s", s / 60, s % 60);
    return text;
}

void Progress::frame(const std::string& scenario) {
    done_ += cost_;
    draw(scenario, false);
}

// Draws nothing itself; the next frame() or finish() shows the jump.
void Progress::skip(int64_t frames) { done_ += static_cast<double>(frames) * cost_; }

void Progress::draw(const std::string& scenario, bool force) {
    const int percent = static_cast<int>(std::min(100.0, done_ * 100.0 / total_));
    if (!force && percent == lastPercent_) return;
    // Without a terminal only every tenth step gets a line, so a log stays short.
    if (!tty_ && !force && percent % 10 != 0) return;
    lastPercent_ = percent;
    // Integer division rounds down, so the bar is full only at 100 %: 99 % fills 31 of 32.
    const int width = 32, filled = percent * width / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(width - filled), '.');
    const double elapsed = (testsupport::VirtualClock::realSteadyMs() - startMs_) / 1000.0;
    const double left = remainingSeconds(elapsed, done_, total_);
    std::string eta = done_ >= total_ ? "" : left < 0.0 ? "estimating time left" : "about " + durationText(left) + " left";
    if (tty_)  // padded, so a shorter line overwrites a longer one, within 80 columns
        std::fprintf(stderr, "\r[%s] %3d%%  %-14s  %-22s", bar.c_str(), percent, scenario.c_str(), eta.c_str());
    else
        std::fprintf(stderr, "[%s] %3d%%  %s%s%s", bar.c_str(), percent, scenario.c_str(), eta.empty() ? "" : "  ",
                     eta.c_str());
    if (!tty_) std::fputc('\n', stderr);
    std::fflush(stderr);
}

void Progress::finish() {
    done_ = total_;
    // A terminal is redrawn to replace the scenario's name with "done"; a log that already has its
    // 100 % line gets no second one.
    if (tty_ || lastPercent_ != 100) draw("done", true);
    if (tty_) std::fputc('\n', stderr);
}

std::string verdictText(Verdict v) {
    switch (v) {
        case Verdict::Pass: return "PASS";
        case Verdict::Fail: return "FAIL";
        case Verdict::NotAvailable: return "NOT AVAILABLE";
        case Verdict::NotJudged: return "NOT JUDGED";
        case Verdict::Informative: return "-";
    }
    return "?";
}

bool failsStrict(Verdict v) { return v == Verdict::Fail || v == Verdict::NotAvailable; }

namespace {
std::string verdictCell(const Row& r) {
    return verdictText(r.verdict) + (r.verdictReason.empty() ? "" : " (" + r.verdictReason + ")");
}
}  // namespace

std::string formatReport(const std::string& header, const std::vector<Row>& rows,
                         const std::vector<std::string>& footer) {
    const std::vector<std::string> titles{"scenario", "measured (plugin)", "truth (show)", "target", "verdict"};
    std::vector<size_t> width(titles.size());
    for (size_t i = 0; i < titles.size(); ++i) width[i] = titles[i].size();
    for (const Row& r : rows) {
        const std::string cells[] = {r.scenario, r.measured, r.truth, r.target, verdictCell(r)};
        // Every title needs a cell here and in the row loop below, in the same order.
        for (size_t i = 0; i < titles.size(); ++i) width[i] = std::max(width[i], cells[i].size());
    }
    std::ostringstream s;
    auto line = [&](const std::vector<std::string>& cells) {
        for (size_t i = 0; i < cells.size(); ++i) {
            s << cells[i];
            // The subtraction is unsigned and cannot wrap, because the widths were measured over
            // these same cells. The last column gets no trailing blanks.
            if (i + 1 < cells.size()) s << std::string(width[i] - cells[i].size() + 2, ' ');
        }
        s << "\n";
    };
    s << header << "\n\n";
    line(titles);
    std::vector<std::string> rule;
    for (size_t w : width) rule.emplace_back(w, '-');
    line(rule);
    for (const Row& r : rows) line({r.scenario, r.measured, r.truth, r.target, verdictCell(r)});
    s << "\n";
    for (const Row& r : rows)
        if (!r.note.empty()) s << "  " << r.scenario << ": " << r.note << "\n";
    if (!footer.empty()) s << "\n";
    for (const std::string& f : footer) s << f << "\n";
    return s.str();
}

}  // namespace show

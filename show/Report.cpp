#include "show/Report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace show {

Progress::Progress(int64_t totalFrames) : total_(std::max<int64_t>(1, totalFrames)), tty_(isatty(2) != 0) {}

void Progress::frame(const std::string& scenario) {
    ++done_;
    draw(scenario, false);
}

void Progress::skip(int64_t frames) { done_ += frames; }

void Progress::draw(const std::string& scenario, bool force) {
    const int percent = static_cast<int>(std::min<int64_t>(100, done_ * 100 / total_));
    if (!force && percent == lastPercent_) return;
    // Without a terminal only every tenth step gets a line, so a log stays short.
    if (!tty_ && !force && percent % 10 != 0) return;
    lastPercent_ = percent;
    const int width = 32, filled = percent * width / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(width - filled), '.');
    std::fprintf(stderr, "%s[%s] %3d%%  %-8s", tty_ ? "\r" : "", bar.c_str(), percent, scenario.c_str());
    if (!tty_) std::fputc('\n', stderr);
    std::fflush(stderr);
}

void Progress::finish() {
    done_ = total_;
    if (tty_ || lastPercent_ != 100) draw("done", true);
    if (tty_) std::fputc('\n', stderr);
}

std::string verdictText(Verdict v) {
    switch (v) {
        case Verdict::Pass: return "PASS";
        case Verdict::Fail: return "FAIL";
        default: return "NOT AVAILABLE";
    }
}

std::string formatReport(const std::string& header, const std::vector<Row>& rows,
                         const std::vector<std::string>& footer) {
    const std::vector<std::string> titles{"scenario", "measured (plugin)", "truth (show)", "target", "verdict"};
    std::vector<size_t> width(titles.size());
    for (size_t i = 0; i < titles.size(); ++i) width[i] = titles[i].size();
    for (const Row& r : rows) {
        const std::string cells[] = {r.scenario, r.measured, r.truth, r.target, verdictText(r.verdict)};
        for (size_t i = 0; i < titles.size(); ++i) width[i] = std::max(width[i], cells[i].size());
    }
    std::ostringstream s;
    auto line = [&](const std::vector<std::string>& cells) {
        for (size_t i = 0; i < cells.size(); ++i) {
            s << cells[i];
            if (i + 1 < cells.size()) s << std::string(width[i] - cells[i].size() + 2, ' ');
        }
        s << "\n";
    };
    s << header << "\n\n";
    line(titles);
    std::vector<std::string> rule;
    for (size_t w : width) rule.emplace_back(w, '-');
    line(rule);
    for (const Row& r : rows) line({r.scenario, r.measured, r.truth, r.target, verdictText(r.verdict)});
    s << "\n";
    for (const Row& r : rows)
        if (!r.note.empty()) s << "  " << r.scenario << ": " << r.note << "\n";
    if (!footer.empty()) s << "\n";
    for (const std::string& f : footer) s << f << "\n";
    return s.str();
}

}  // namespace show

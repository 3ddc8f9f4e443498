#include "show/Compare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "show/Measure.h"

namespace show {

void Tally::add(double in, double out) {
    errIn += in;
    errOut += out;
    ++judged;
    if (out > in) ++worse;
}

double Tally::gain() const { return judged > 0 ? gainDb(errIn, errOut) : NAN; }

double Tally::worseShare() const { return judged > 0 ? static_cast<double>(worse) / judged : 0.0; }

ComparisonSummary summarize(const std::vector<ClipComparison>& clips) {
    ComparisonSummary s;
    for (const ClipComparison& c : clips) {
        if (c.standard.judged == 0 || c.fine.judged == 0 || c.standard.judged != c.fine.judged) continue;
        const double d = c.difference();
        s.meanStandard += c.standard.gain();
        s.meanFine += c.fine.gain();
        s.meanDifference += d;
        if (s.clips == 0 || d < s.worstDifference) {
            s.worstDifference = d;
            s.worstClip = c.clip;
        }
        s.judged += c.standard.judged;
        s.worseStandard += c.standard.worse;
        s.worseFine += c.fine.worse;
        ++s.clips;
    }
    if (s.clips > 0) {
        s.meanStandard /= s.clips;
        s.meanFine /= s.clips;
        s.meanDifference /= s.clips;
    }
    return s;
}

bool fineMeetsTarget(const ComparisonSummary& s) {
    if (s.clips == 0) return false;
    const bool fewerWorse = s.worseFine < s.worseStandard || (s.worseFine == 0 && s.worseStandard == 0);
    return s.meanFine >= s.meanStandard + kFineLeadDb && s.worstDifference >= -kFineLossDb && fewerWorse;
}

std::string dbText(double db) {
    if (std::isnan(db)) return "-";
    if (std::isinf(db)) return db > 0 ? "+inf dB" : "-inf dB";
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f dB", db);
    return text;
}

std::string shareText(double share) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f %%", 100.0 * share);
    return text;
}

}  // namespace show

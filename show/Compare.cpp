/*
 * Turns per-frame errors into a pass or fail for the fine pipeline and into report text. A Tally
 * gathers sums and worse-frame counts, summarize folds finished tallies into means, minima and
 * totals, fineMeetsTarget tests those figures, and targetText words the same limits. Tallies must
 * be complete before summarize reads them.
 */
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

// Taken from the sums, so frames with large errors weigh more: errors 4 to 1 and 100 to 50 give
// 104/51, about 3.1 dB, not the 4.5 dB mean of the two frames' own gains.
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
        // The first clip used seeds the minimum, since the initial 0.0 would hide a set whose
        // differences are all positive. The clip count must therefore rise only after both minima
        // are updated.
        if (s.clips == 0 || d < s.worstDifference) {
            s.worstDifference = d;
            s.worstClip = c.clip;
        }
        if (s.clips == 0 || c.fine.gain() < s.lowestFine) {
            s.lowestFine = c.fine.gain();
            s.lowestFineClip = c.clip;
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

bool fineMeetsTarget(const ComparisonSummary& s, const FineTarget& t) {
    if (s.clips == 0) return false;
    if (t.holdsLead && !(s.meanFine >= s.meanStandard + t.leadDb)) return false;
    // The negated >= makes a NaN difference fail the target; a plain < would let it pass.
    if (!(s.worstDifference >= -t.lossDb)) return false;
    if (t.holdsFloor && !(s.lowestFine >= t.floorDb)) return false;
    if (t.holdsWorse && s.worseFine > s.worseStandard) return false;
    return true;
}

std::string targetText(const FineTarget& t) {
    char text[64];
    std::string out;
    if (t.holdsLead) {
        std::snprintf(text, sizeof text, "fine mean >= std %+.2f dB, ", t.leadDb);
        out += text;
    }
    if (t.holdsFloor) {
        std::snprintf(text, sizeof text, "every clip's fine >= %+.1f dB, ", t.floorDb);
        out += text;
    }
    std::snprintf(text, sizeof text, "no clip below std by > %.1f dB", t.lossDb);
    out += text;
    if (t.holdsWorse) out += ", no more frames worse";
    return out;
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

/*
 * Turns the kScenarios table and the command-line options into the figures a run needs: durations,
 * camera rates, play counts, clip choices and the texts listing the defaults. Lookups by name go
 * through findScenario, and infoOf turns its null into an exception for the timing and rate
 * functions. An option above zero replaces the table's value. Clip selection is separate:
 * footageClips and unknownFootageClip share one matcher, so they agree on what a word of --clips
 * means.
 */
#include "show/ScenarioTable.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "show/Options.h"

namespace show {

namespace {

// Names reach these functions only after the command line checked them, so
// an unknown one is the show's own mistake.
const ScenarioInfo& infoOf(const std::string& name) {
    if (const ScenarioInfo* s = findScenario(name)) return *s;
    throw std::out_of_range("unknown scenario '" + name + "'");
}

std::string number(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

}  // namespace

// Returns a pointer to the table entry, or null for an unknown name. runLag and the other
// scenarios dereference it unchecked, so the names they pass must stay in the table.
const ScenarioInfo* findScenario(std::string_view name) {
    for (const ScenarioInfo& s : kScenarios)
        if (s.name == name) return &s;
    return nullptr;
}

const std::vector<std::string>& allScenarios() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const ScenarioInfo& s : kScenarios) n.emplace_back(s.name);
        return n;
    }();
    return names;
}

std::string scenarioNames() {
    std::string text;
    for (const ScenarioInfo& s : kScenarios) text += (text.empty() ? "" : ", ") + std::string(s.name);
    return text;
}

namespace {

double measuredAndPanel(const Options& o, const ScenarioInfo& s) {
    // A positive --seconds wins even over the full show's length; the panel time is added on top
    // and never replaced.
    const double measured = o.seconds > 0.0 ? o.seconds : o.full ? s.fullSeconds : s.seconds;
    return measured + s.panelSeconds;
}

}  // namespace

double scenarioSeconds(const Options& o, const std::string& name) {
    const ScenarioInfo& s = infoOf(name);
    return measuredAndPanel(o, s) + s.afterSeconds;
}

double measuredSeconds(const Options& o, const std::string& name) {
    // The measured and panel seconds less the panel, as the scenarios have
    // always been timed (the sum and difference need not give back --seconds
    // to the last bit, and a host frame on a boundary must not move).
    const ScenarioInfo& s = infoOf(name);
    return measuredAndPanel(o, s) - s.panelSeconds;
}

namespace {

FootageChoice fileChoice(const std::string& path) {
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path becomes
    // the name; "a/b.mov" gives "b.mov".
    return FootageChoice{path.substr(path.find_last_of('/') + 1), path, true};
}

// The clips one word of --clips names; empty for an unknown word.
std::vector<FootageChoice> named(const Options& o, const std::vector<FootageChoice>& devClips,
                                 const std::string& word) {
    std::vector<FootageChoice> out;
    const bool all = word == "all", tuning = word == "tuning", heldOut = word == "held-out", real = word == "real";
    // The --footage file answers to "all", "held-out" and its own file name, but not to "tuning"
    // or "real".
    if (!o.footage.empty() && (all || heldOut || word == fileChoice(o.footage).name))
        out.push_back(fileChoice(o.footage));
    for (const FootageChoice& clip : devClips)
        if (all || (tuning && !clip.heldOut) || (heldOut && clip.heldOut) || (real && clip.real) || word == clip.name)
            out.push_back(clip);
    return out;
}

}  // namespace

std::vector<FootageChoice> footageClips(const Options& o, const std::vector<FootageChoice>& devClips) {
    if (o.footageGiven) return {fileChoice(o.footage)};
    std::vector<FootageChoice> clips;
    if (!o.clips.empty()) {
        // Clips keep the order of the words, and one named twice, as in "real,all", stays at its
        // first place. A word that matches nothing adds nothing here; unknownFootageClip is what
        // reports it.
        for (const std::string& word : o.clips)
            for (const FootageChoice& c : named(o, devClips, word))
                if (std::none_of(clips.begin(), clips.end(), [&](const FootageChoice& k) { return k.name == c.name; }))
                    clips.push_back(c);
        return clips;
    }
    if (!o.footage.empty()) clips.push_back(fileChoice(o.footage));
    for (const FootageChoice& clip : devClips) {
        const auto listed = [&](const auto& list) {
            return std::find(std::begin(list), std::end(list), clip.name) != std::end(list);
        };
        // The full show takes the whole list; otherwise real clips and the others are checked
        // against separate lists.
        if (o.full || (clip.real ? listed(kShowRealClips) : listed(kShowDevClips))) clips.push_back(clip);
    }
    return clips;
}

std::string unknownFootageClip(const Options& o, const std::vector<FootageChoice>& devClips) {
    if (o.footageGiven) return "";
    // Returns the first word that selects no clip, which includes a group word such as "real" when
    // no clip belongs to that group.
    for (const std::string& word : o.clips)
        if (named(o, devClips, word).empty()) return word;
    return "";
}

int scenarioPlays(const std::string& name, size_t footageClipCount) {
    switch (infoOf(name).id) {
        // Two scenes get half the measured seconds each and are played twice, standard and fine:
        // four halves make two.
        case ScenarioId::Predict: return 2;
        case ScenarioId::Footage: return 2 * static_cast<int>(footageClipCount);
        default: return 1;
    }
}

double scenarioPlayedSeconds(const Options& o, const std::string& name, size_t footageClipCount) {
    // The panel counts once however many plays there are: 6 s measured and a 1 s panel make 13 s
    // for predict.
    return measuredSeconds(o, name) * scenarioPlays(name, footageClipCount) + infoOf(name).panelSeconds;
}

int64_t framesWithin(double ms, double hostFps) {
    // A frame that begins just as the stretch ends is not within it; the
    // tolerance keeps a product like 1500 ms at 60 Hz (90.000000000000014)
    // at 90 frames.
    const double frames = std::ceil(ms * hostFps / 1000.0 - 1e-9);
    // Zero or negative stretches give 0 frames. A started frame counts: 100 ms at 24 Hz is 2.4, so
    // 3.
    return frames > 0.0 ? static_cast<int64_t>(frames) : 0;
}

double scenarioFrameCost(const std::string& name) { return infoOf(name).frameCost; }

double scenarioCameraFps(const Options& o, const std::string& name) {
    if (o.cameraFps > 0.0) return o.cameraFps;
    const double own = infoOf(name).cameraFps;
    // A table rate of 0 means the camera follows the host rate.
    return own > 0.0 ? own : o.hostFps;
}

std::string cameraFpsDefaults() {
    std::string text;
    for (const ScenarioInfo& s : kScenarios)
        text += (text.empty() ? "" : ", ") + std::string(s.name) +
                (s.cameraFps > 0.0 ? " " + number(s.cameraFps) : " = host rate");
    return text;
}

std::string secondsDefaults(bool fullShow) {
    std::string text;
    for (const ScenarioInfo& s : kScenarios) {
        text += (text.empty() ? "" : ", ") + std::string(s.name) + " " + number(fullShow ? s.fullSeconds : s.seconds);
        if (!fullShow && !s.secondsNote.empty()) text += " (" + std::string(s.secondsNote) + ")";
    }
    return text;
}

}  // namespace show

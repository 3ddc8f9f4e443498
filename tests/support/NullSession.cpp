/*
 * Simulates sessions of the watch against made-up worlds, counts how often it reports a clear
 * window or a figure, and prints the counts as Markdown tables. Each host frame records a code
 * value, hands over the grid read one frame earlier, judges the finished windows and then lets the
 * camera film and deliver. In a null session the world is never given the code, so whatever is
 * reported arose without it; a control session gives it the code with a delay. Results gather in
 * NullCount, and the tables take an array of these indexed by world kind.
 */
#include "support/NullSession.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

#include "lag/WatchCode.h"
#include "lag/WatchDecision.h"

namespace testsupport {

// Totals and reject reasons are summed, scores and events appended. The argument must be a
// different object, since a vector cannot insert its own range into itself.
void NullCount::add(const NullCount& o) {
    sessions += o.sessions;
    hours += o.hours;
    cameraFrames += o.cameraFrames;
    windows += o.windows;
    shortWindows += o.shortWindows;
    longWindows += o.longWindows;
    clearShort += o.clearShort;
    clearLong += o.clearLong;
    mirrorClearShort += o.mirrorClearShort;
    mirrorClearLong += o.mirrorClearLong;
    figures += o.figures;
    figureSeconds += o.figureSeconds;
    for (size_t i = 0; i < rejects.size(); ++i) rejects[i] += o.rejects[i];
    shortScores.insert(shortScores.end(), o.shortScores.begin(), o.shortScores.end());
    longScores.insert(longScores.end(), o.longScores.begin(), o.longScores.end());
    events.insert(events.end(), o.events.begin(), o.events.end());
}

namespace {

// The random draws made here all come from the seed, and their order matters: one more draw from r
// shifts those that follow.
NullCount runSession(NullWorldKind kind, const NullRig& rig, uint64_t seed, double minutes, bool keepScores,
                     bool bothSigns, double controlDelayMs) {
    using namespace tarvido;
    NullWorld world(kind, rig, seed);
    // The changed seed keeps this stream apart from NullRandom(seed), which supplies the salt
    // below.
    NullRandom r(NullRandom(seed ^ 0x0DDBA11ull).bits());
    NullCount count;
    count.sessions = 1;

    // The watching instance, as the plugin runs it: its code from its key
    // and switch-on salt, the fade once the render rate is known.
    const uint64_t own = watchCodeSeed(static_cast<uint32_t>(seed), NullRandom(seed).bits() | 1);
    // Only a positive delay lets the world show the code, which is what separates a control from a
    // null session.
    if (controlDelayMs > 0.0) world.showCode(own, controlDelayMs);
    WatchCorrelator corr;
    corr.reset();
    // The mirror: the same grids judged against the code with its sign
    // turned, whose score is the window's negative extreme (its weights stay
    // the plain ones while it finds no clear window, as the main one's do).
    WatchCorrelator mirror;
    mirror.reset();
    WatchDecision decision;
    WatchFade fade;
    const double t0 = 1000.0;  // the show's clock when the watch is switched on
    decision.start(t0);

    // A positive ppm lengthens the interval: 60 Hz with 100 ppm gives 16.6667 * 1.0001 = 16.6683
    // ms. A locked 30 fps camera then takes 33.3367 ms, exactly two host frames, and so shares the
    // host's drift.
    const double hostMs = 1000.0 / rig.hostHz * (1.0 + rig.hostClockPpm * 1e-6);
    // A locked camera keeps step with the host's frames; a free one runs on
    // its own clock.
    const double camMs = rig.cameraClockPpm == 0.0 ? hostMs * rig.hostHz / rig.cameraFps
                                                   : 1000.0 / rig.cameraFps * (1.0 + rig.cameraClockPpm * 1e-6);
    const double exposure = rig.exposureShare * camMs, readout = rig.readoutShare * camMs;
    const double camPhase = r.uniform(0.0, camMs);
    const double renoise = rig.repeatsRenoised ? 0.2 * nullCellNoise(rig) : 0.0;

    struct Delivered {
        double at;
        std::array<float, kGridCells> cells;
    };
    // Ordered by delivery time, because exposures start in order and the latency is constant;
    // looking at the front is therefore enough.
    std::deque<Delivered> inFlight;
    std::array<float, kGridCells> held{};
    bool haveCamera = false;
    bool havePending = false;
    GridSample pending;
    int64_t nextCamera = 0;
    bool inFigure = false;
    // Low enough that the minimum step below never moves the first frame.
    double lastT = -1e300;

    const int64_t frames = static_cast<int64_t>(minutes * 60000.0 / hostMs);
    for (int64_t i = 0; i < frames; ++i) {
        double t = t0 + static_cast<double>(i) * hostMs;
        if (rig.hostJitterMs > 0.0) t += rig.hostJitterMs * (2.0 * r.uniform() - 1.0);
        // Jitter could put a frame before its predecessor, so time advances by at least 0.1 ms:
        // after 1016.0, a jittered 1015.5 becomes 1016.1.
        t = std::max(t, lastT + 0.1);
        const double dt = i == 0 ? 0.0 : t - lastT;
        lastT = t;
        world.hostFrame(t);

        // codeFor: the fade follows the render rate; the value is recorded.
        fade.want(watchCodeAllowed(corr.hostIntervalMs()), t);
        // The code value goes by frame number, not time, so jitter moves when a value is shown but
        // not the sequence.
        const float value = static_cast<float>(fade.gain(t)) * watchCodeValue(own, static_cast<uint64_t>(i));
        corr.addHostFrame(t, value);
        if (bothSigns) mirror.addHostFrame(t, -value);

        // readCamera: the grid the previous host frame read has landed.
        if (havePending && corr.addCameraFrame(pending.time, pending.cell)) ++count.cameraFrames;
        // The mirror gets the same grids at the same times, so its windows can be paired with the
        // main ones by index.
        if (havePending && bothSigns) mirror.addCameraFrame(pending.time, pending.cell);
        havePending = false;
        std::vector<WatchWindow> mirrored;
        if (bothSigns) mirrored = mirror.advance(t);
        const std::vector<WatchWindow> judged = corr.advance(t);
        for (size_t n = 0; n < judged.size(); ++n) {
            const WatchWindow& w = judged[n];
            decision.observe(w, corr.cameraIntervalMs());
            // The tolerance keeps a full-length window from counting as short through rounding.
            const bool isShort = w.spanMs < WatchCorrelator::kLongBlocks * WatchCorrelator::kBlockMs - 1e-6;
            ++count.windows;
            ++(isShort ? count.shortWindows : count.longWindows);
            const size_t reason = static_cast<size_t>(w.reject);
            if (reason < count.rejects.size()) ++count.rejects[reason];
            double score = w.score;
            if (n < mirrored.size()) {
                // The better of both signs is kept as the score. The mirror's clear windows are
                // counted separately and reach neither the decision nor the events.
                score = std::max(score, mirrored[n].score);
                if (mirrored[n].clear) ++(isShort ? count.mirrorClearShort : count.mirrorClearLong);
            }
            // Windows with too few frames still count as windows but add no score, so the score
            // lists can be shorter than the window counts.
            if (keepScores && w.reject != WatchReject::TooFewFrames)
                (isShort ? count.shortScores : count.longScores).push_back(static_cast<float>(score));
            if (w.clear) {
                ++(isShort ? count.clearShort : count.clearLong);
                // The false marks a clear window; the event for the start of a figure carries true
                // there.
                count.events.push_back({kind, seed, (t - t0) / 1000.0, false, w.lagMs, w.score, w.cells, w.spanMs});
            }
        }
        // Asked on every host frame, whether or not a window was judged. An unbroken run of Figure
        // frames counts as one figure, while each of its frames adds its dt to the seconds.
        const WatchSummary s = decision.summary(t);
        if (s.state == WatchState::Figure) {
            count.figureSeconds += dt / 1000.0;
            if (!inFigure) {
                ++count.figures;
                count.events.push_back({kind, seed, (t - t0) / 1000.0, true, s.lagMs, 0.0, 0, 0.0});
            }
        }
        inFigure = s.state == WatchState::Figure;

        // The camera: every exposure read out by now is filmed and sent.
        while (true) {
            const double start = t0 - 200.0 + camPhase + static_cast<double>(nextCamera) * camMs;
            // A frame is filmed only when its last row has been exposed, so the world has already
            // been told of the host frames up to that time.
            if (start + readout + exposure > t) break;
            // Advances before the drop test, so a lost frame still uses up its place in the
            // camera's timing.
            ++nextCamera;
            Delivered d;
            world.film(start, exposure, readout, d.cells.data());
            d.at = start + readout + exposure + rig.latencyMs;
            if (rig.dropRate > 0.0 && r.chance(rig.dropRate)) continue;
            inFlight.push_back(d);
        }
        // This host frame's input: the newest frame delivered by now.
        while (!inFlight.empty() && inFlight.front().at <= t) {
            // If several frames have arrived, the newest wins. With none, the held grid is read
            // again, as with a camera slower than the host.
            held = inFlight.front().cells;
            haveCamera = true;
            inFlight.pop_front();
        }
        if (haveCamera) {
            // Stamped with the host time of the read, not of the exposure, so latency is part of
            // the delay the correlator sees.
            pending.time = t;
            for (int k = 0; k < kGridCells; ++k)
                pending.cell[k] = held[k] + (renoise > 0.0 ? static_cast<float>(renoise * r.normal()) : 0.0f);
            havePending = true;
        }
    }
    // Uses the nominal frame interval, leaving jitter out; 3.6e6 is the number of milliseconds in
    // an hour.
    count.hours = static_cast<double>(frames) * hostMs / 3.6e6;
    return count;
}

}  // namespace

// The rig is drawn from the seed as well, so kind, seed and length are enough to repeat a session.
NullCount runNullSession(NullWorldKind kind, uint64_t seed, double minutes, bool keepScores, bool bothSigns) {
    return runSession(kind, drawNullRig(seed), seed, minutes, keepScores, bothSigns, 0.0);
}

// Uses the caller's rig as given and keeps neither scores nor a mirror. The delay must be above 0,
// or the session runs as a null one.
NullCount runControlSession(NullWorldKind kind, const NullRig& rig, uint64_t seed, double minutes, double delayMs) {
    return runSession(kind, rig, seed, minutes, false, false, delayMs);
}

// ----------------------------------------------------------------- report

namespace {

// Reorders v, so callers pass a list whose order no longer matters. The rank is q * size rounded
// down and held to the last element: 4 values at 0.5 give index 2, 1000 values at 0.9999 give
// index 999. An empty list gives NaN.
double quantile(std::vector<float>& v, double q) {
    if (v.empty()) return NAN;
    const size_t at = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(at), v.end());
    return v[at];
}

}  // namespace

std::string nullRateTable(const std::array<NullCount, kNullWorldKinds>& byKind) {
    std::string out =
        "| world | sessions | hours | windows | clear (2 s) | clear (5 s) | clear per 100 h | figures | figures per 100 h |\n"
        "|---|---|---|---|---|---|---|---|---|\n";
    NullCount total;
    char line[256];
    auto row = [&](const char* name, const NullCount& c) {
        // Scales to 100 hours: 2 figures in 50 hours show as 4.00. Zero hours give a rate of 0
        // instead of a division by zero.
        const double per = c.hours > 0.0 ? 100.0 / c.hours : 0.0;
        std::snprintf(line, sizeof line, "| %s | %lld | %.1f | %lld | %lld | %lld | %.2f | %lld | %.2f |\n", name,
                      static_cast<long long>(c.sessions), c.hours, static_cast<long long>(c.windows),
                      static_cast<long long>(c.clearShort), static_cast<long long>(c.clearLong),
                      static_cast<double>(c.clearWindows()) * per, static_cast<long long>(c.figures),
                      static_cast<double>(c.figures) * per);
        out += line;
    };
    for (int i = 0; i < kNullWorldKinds; ++i) {
        if (byKind[static_cast<size_t>(i)].sessions == 0) continue;
        row(nullWorldName(static_cast<NullWorldKind>(i)), byKind[static_cast<size_t>(i)]);
        // Works on a copy, so the caller's scores and events survive; the total needs only the
        // counters.
        NullCount c = byKind[static_cast<size_t>(i)];
        c.shortScores.clear();
        c.longScores.clear();
        c.events.clear();
        total.add(c);
    }
    row("all", total);
    return out;
}

std::string nullScoreTable(const std::array<NullCount, kNullWorldKinds>& byKind) {
    std::string out =
        "| world | window | judged | median | 99 % | 99.9 % | 99.99 % | max | >= 5 | >= 6 | >= 7 |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|\n";
    char line[256];
    std::vector<float> allShort, allLong;
    // Takes the list by value because quantile() reorders it.
    auto row = [&](const char* name, const char* span, std::vector<float> v) {
        if (v.empty()) return;
        int64_t above[3] = {0, 0, 0};
        // The three counts overlap: a score of 6.3 is counted under both >= 5 and >= 6.
        for (float x : v)
            for (int j = 0; j < 3; ++j) above[j] += x >= 5.0f + static_cast<float>(j);
        const double mx = *std::max_element(v.begin(), v.end());
        std::snprintf(line, sizeof line, "| %s | %s | %zu | %.2f | %.2f | %.2f | %.2f | %.2f | %lld | %lld | %lld |\n", name,
                      span, v.size(), quantile(v, 0.5), quantile(v, 0.99), quantile(v, 0.999), quantile(v, 0.9999), mx,
                      static_cast<long long>(above[0]), static_cast<long long>(above[1]),
                      static_cast<long long>(above[2]));
        out += line;
    };
    for (int i = 0; i < kNullWorldKinds; ++i) {
        const NullCount& c = byKind[static_cast<size_t>(i)];
        const char* name = nullWorldName(static_cast<NullWorldKind>(i));
        row(name, "2 s", c.shortScores);
        row(name, "5 s", c.longScores);
        // Quantiles of separate worlds cannot be combined afterwards, so the raw scores are pooled
        // for the last rows.
        allShort.insert(allShort.end(), c.shortScores.begin(), c.shortScores.end());
        allLong.insert(allLong.end(), c.longScores.begin(), c.longScores.end());
    }
    row("all", "2 s", allShort);
    row("all", "5 s", allLong);
    return out;
}

std::string nullSurvivalTable(const std::array<NullCount, kNullWorldKinds>& byKind, double from, double to,
                              double step) {
    std::string out = "| score at least |";
    std::string rule = "|---|";
    // The kinds chosen here fix the columns for header and rows alike. Requiring hours above 0
    // also keeps the division by c.hours defined.
    std::vector<int> shown;
    for (int i = 0; i < kNullWorldKinds; ++i)
        if (byKind[static_cast<size_t>(i)].hours > 0.0) {
            shown.push_back(i);
            out += std::string(" ") + nullWorldName(static_cast<NullWorldKind>(i)) + " |";
            rule += "---|";
        }
    out += " all |\n" + rule + "---|\n";
    char cell[64];
    // The small allowance keeps the last level in the table when repeated adding of step lands
    // just above it.
    for (double level = from; level <= to + 1e-9; level += step) {
        std::snprintf(cell, sizeof cell, "| %.1f |", level);
        out += cell;
        int64_t allCount = 0;
        double allHours = 0.0;
        for (int i : shown) {
            const NullCount& c = byKind[static_cast<size_t>(i)];
            int64_t n = 0;
            // Short and long windows count together towards one rate.
            for (const std::vector<float>* v : {&c.shortScores, &c.longScores})
                for (float x : *v) n += x >= level;
            allCount += n;
            allHours += c.hours;
            std::snprintf(cell, sizeof cell, " %.1f |", 100.0 * static_cast<double>(n) / c.hours);
            out += cell;
        }
        // Divides the summed count by the summed hours rather than averaging the columns: 3 scores
        // in 20 hours and none in 80 give 3.0, not 7.5.
        std::snprintf(cell, sizeof cell, " %.1f |\n", allHours > 0.0 ? 100.0 * static_cast<double>(allCount) / allHours : 0.0);
        out += cell;
    }
    return out;
}

}  // namespace testsupport

// tarvido-show: the virtual show. Loads the built plugin library unmodified
// through its exported entry point, exactly as a host does, on a headless
// OpenGL 3.3 core context, and plays scenarios on a virtual clock: the
// plugin's clock (the standard library's steady clock) reads this program's
// clock_gettime, which drives it (see VirtualClock), so nothing sleeps and a
// 30-second show takes as long as the computation needs.

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "show/Footage.h"
#include "show/Options.h"
#include "show/Report.h"
#include "show/ScenarioTable.h"
#include "show/Scenarios.h"
#include "show/clips/DevClips.h"
#include "support/EglContext.h"
#include "support/PluginHost.h"
#include "support/VirtualClock.h"

#ifndef TARVIDO_SHOW_FOOTAGE
#define TARVIDO_SHOW_FOOTAGE ""
#endif

namespace fs = std::filesystem;

namespace {

// Only raises the flag, since little else is allowed in a signal handler. The catch block in main
// reads it to tell an interrupted run from a failed one.
void onInterrupt(int) { show::interrupted = true; }

// The output folder is built beside its final place and renamed into it only
// when everything is written, so a failed or interrupted run leaves the old
// folder (or none) and no half-written one.
class StagedFolder {
public:
    // Resolves the target, checks that its parent exists and that the target itself is free or
    // already a folder, then creates an empty, uniquely named sibling for the run to write into.
    // The target is not touched here. On false, error holds the message and staging_ is still
    // empty, so the destructor has nothing to remove.
    bool make(const fs::path& target, std::string& error) {
        target_ = fs::absolute(target).lexically_normal();
        // A trailing slash leaves an empty last component: "/a/out/" has no filename, and its
        // parent_path is "/a/out". Without this step the parent below would be the target itself.
        if (target_.filename().empty()) target_ = target_.parent_path();
        const fs::path parent = target_.parent_path();
        std::error_code ec;
        if (!fs::is_directory(parent, ec)) {
            error = "--out: the folder " + parent.string() + " does not exist";
            return false;
        }
        if (fs::exists(target_, ec) && !fs::is_directory(target_, ec)) {
            error = "--out: " + target_.string() + " exists and is not a folder";
            return false;
        }
        // The staging folder shares the target's parent so that commit's rename stays within one
        // directory. mkdtemp overwrites the six X's in place, so afterwards pattern holds the real
        // name.
        std::string pattern = (parent / ("." + target_.filename().string() + ".partial-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) {
            error = "--out: cannot create a folder beside " + target_.string();
            return false;
        }
        staging_ = pattern;
        // mkdtemp makes it private; the results are an ordinary folder.
        const mode_t mask = umask(0);
        // The mask can only be read by setting it, so it is put back at once. With a mask of 022
        // the folder gets 0777 & ~022 = 0755.
        umask(mask);
        fs::permissions(staging_, static_cast<fs::perms>(0777 & ~mask), ec);
        return true;
    }
    // Where everything is written until commit; empty before make and after a successful commit.
    const fs::path& staging() const { return staging_; }
    // Moves the finished folder into place, replacing an older one.
    bool commit(std::string& error) {
        std::error_code ec;
        fs::path old;
        if (fs::exists(target_, ec)) {
            // A rename cannot replace a folder that has files in it, so the old results first move
            // into a fresh holding folder beside the target, from where they can still be brought
            // back.
            std::string pattern = (target_.parent_path() / ("." + target_.filename().string() + ".old-XXXXXX")).string();
            if (mkdtemp(pattern.data()) == nullptr) {
                error = "cannot move the old " + target_.string() + " aside";
                return false;
            }
            old = pattern;
            fs::rename(target_, old / "previous", ec);
            if (ec) {
                error = "cannot move the old " + target_.string() + " aside: " + ec.message();
                fs::remove_all(old, ec);
                return false;
            }
        }
        fs::rename(staging_, target_, ec);
        if (ec) {
            error = "cannot move the results to " + target_.string() + ": " + ec.message();
            // Puts the old results back under their own name. staging_ stays set, so the
            // destructor removes the new ones.
            if (!old.empty()) fs::rename(old / "previous", target_, ec);
            return false;
        }
        // An empty staging_ marks the folder as delivered, leaving the destructor nothing to
        // delete. The old results go only after the new ones are in place, and an error while
        // deleting them does not fail the commit.
        staging_.clear();
        if (!old.empty()) fs::remove_all(old, ec);
        return true;
    }
    // Cleans up on every return from main that comes before a successful commit. This relies on
    // main returning rather than calling exit, which would skip the destructors of its locals.
    ~StagedFolder() {
        std::error_code ec;
        if (!staging_.empty()) fs::remove_all(staging_, ec);
    }
    const fs::path& target() const { return target_; }

private:
    fs::path target_, staging_;
};

// User and system time of the whole process so far, every thread included
// (the software renderer draws on several).
double cpuSeconds() {
    // The seconds and microseconds fields are joined: 2 s and 500000 us give 2.5. If the call
    // fails the result is 0, which only affects the report's footer.
    rusage u{};
    if (getrusage(RUSAGE_SELF, &u) != 0) return 0.0;
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Hands the code back for main to return, so that the stack unwinds and the staging folder is
// removed. Code 1 is for options and input files, 2 for the environment or a run that broke, 130
// for an interruption.
int fail(int code, const std::string& message) {
    std::cerr << "tarvido-show: " << message << "\n";
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // Real time: the show drives the clocks std::chrono reads.
    const double startedMs = testsupport::VirtualClock::realSteadyMs();
    show::Options options;
    options.footage = TARVIDO_SHOW_FOOTAGE;
    options.plugin = TARVIDO_PLUGIN_PATH;
    // Copied before parsing, so --help prints the built-in defaults even when other options were
    // given beside it.
    const show::Options defaults = options;
    std::string error;
    if (!show::parseOptions(argc, argv, options, error)) return fail(1, error + "\n" + "Try --help.");
    if (options.help) {
        std::cout << show::usage("tarvido-show", defaults);
        return 0;
    }
    if (options.listScenarios) {
        for (const std::string& name : show::allScenarios()) std::cout << name << "\n";
        return 0;
    }

    const std::vector<show::FootageChoice> footage = show::footageClips(options, show::devFootage());
    bool wantsFootage = false;
    for (const std::string& s : options.scenarios) wantsFootage = wantsFootage || s == "footage";
    if (wantsFootage) {
        // One frame at 12.5 fps lasts 1000 / 12.5 = 80 ms, the longest prediction allowed; at 10
        // fps it would be 100 ms.
        if (show::scenarioCameraFps(options, "footage") < 12.5)
            return fail(1, "--camera-fps: the footage scenario predicts one camera frame ahead, at most 80 ms, so it "
                           "needs at least 12.5 fps");
        const std::string unknown = show::unknownFootageClip(options, show::devFootage());
        if (!unknown.empty())
            return fail(1, "--clips: '" + unknown + "' is neither a development clip (tarvido-clips --list) nor " +
                               "tuning, held-out, real, all or the default footage");
        if (footage.empty()) return fail(1, "--footage: no footage file given and none was found at build time");
        // Opens each clip once up front, so an unreadable file ends the run before any folder is
        // made or scenario played.
        for (const show::FootageChoice& clip : footage) {
            show::Footage probe;
            if (!clip.file.empty() && !probe.open(clip.file, 64, 0, error))
                return fail(1, (clip.real ? "real development clip: " : "--footage: ") + error);
        }
    }

    StagedFolder folder;
    if (!folder.make(options.out, error)) return fail(1, error);

    // From here on these signals no longer end the process at once, which would skip the removal
    // of the staging folder.
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);

    // Without this the plugin would read real time while the scenarios advance virtual time.
    if (!testsupport::VirtualClock::interposed())
        return fail(2, "the virtual clock does not reach the standard library's steady and system clocks "
                       "(clock_gettime is not exported)");
    testsupport::EglContext& context = testsupport::sharedContext();
    if (!context.ok()) return fail(2, "no headless OpenGL 3.3 core context: " + context.error());
    testsupport::PluginLibrary lib(options.plugin.c_str());
    if (!lib.ok()) return fail(2, "cannot load the plugin " + options.plugin + ": " + lib.error());

    testsupport::VirtualClock clock;
    show::Rig rig{options, lib, clock, folder.staging(), nullptr, {}, {}, 0};
    double totalWork = 0.0, virtualSeconds = 0.0;
    for (const std::string& s : options.scenarios) {
        const double seconds = show::scenarioPlayedSeconds(options, s, footage.size());
        // Host frames, rounded to the nearest whole number, weighted by the cost of one frame: 30
        // s at 60 Hz with a cost of 2 adds 1800 * 2 = 3600. The sum has to be complete before
        // Progress is built, which is why the rig starts with a null progress pointer.
        totalWork += std::floor(seconds * options.hostFps + 0.5) * show::scenarioFrameCost(s);
        virtualSeconds += seconds;
    }
    show::Progress progress(totalWork);
    rig.progress = &progress;

    std::vector<show::Row> rows;
    try {
        for (const std::string& s : options.scenarios) {
            // The same cost per frame as in the total above; the two must agree for the progress
            // to add up.
            progress.begin(show::scenarioFrameCost(s));
            for (show::Row& r : show::runScenario(s, rig)) rows.push_back(std::move(r));
            clock.advance(1000.0);  // a pause between scenarios, as between songs
        }
    } catch (const std::exception& e) {
        std::cerr << "\n";
        // 130 is the shell's convention for SIGINT, 128 + 2; SIGTERM ends with the same code here.
        // The target is unchanged because commit has not run yet.
        if (show::interrupted) return fail(130, "interrupted; " + folder.target().string() + " is unchanged");
        return fail(2, std::string("the show stopped: ") + e.what() + "; " + folder.target().string() + " is unchanged");
    }
    progress.finish();
    lib.callU(ffgl::FF_DEINITIALISE);

    char header[256];
    std::snprintf(header, sizeof header,
                  "Qel Tarvido virtual show: host %.0f Hz, %dx%d, camera latency %.0f ms, noise %.3f, seed %u",
                  options.hostFps, options.width, options.height, options.latencyMs, options.noise, options.seed);
    std::vector<std::string> footer;
    footer.push_back(rig.violations.empty()
                         ? "GL state handed back correctly after all " + std::to_string(rig.hostCalls) + " host calls."
                         : "GL state NOT handed back correctly: " + std::to_string(rig.violations.size()) +
                               " violations in " + std::to_string(rig.hostCalls) + " host calls, first: " +
                               rig.violations.front());
    std::string files;
    // Each name brings its own leading space, so the list can follow the colon in the footer
    // directly.
    for (const std::string& f : rig.files) files += " " + f;
    footer.push_back("Pictures in " + folder.target().string() + "/:" + files + " (report.txt holds this table).");
    // Taken from the real clock, as startedMs was; std::chrono would give virtual time here.
    const double realSeconds = (testsupport::VirtualClock::realSteadyMs() - startedMs) / 1000.0;
    footer.push_back("The show took " + show::durationText(realSeconds) + " of real time (" +
                     show::durationText(cpuSeconds()) + " of CPU time, all threads) for " +
                     show::durationText(virtualSeconds) + " of virtual time" +
                     (options.full ? "." : "; --full plays the longer show."));
    const std::string report = show::formatReport(header, rows, footer);

    {
        // The inner block closes the stream, and so flushes it, before commit renames the folder.
        std::ofstream out(folder.staging() / "report.txt");
        out << report;
        if (!out) return fail(2, "cannot write report.txt; " + folder.target().string() + " is unchanged");
    }
    if (!folder.commit(error)) return fail(2, error);
    // Printed only after the commit, since the footer names the pictures by their final folder.
    std::cout << report;

    // A failing verdict does not hold back the results, which are already in place; it only turns
    // the exit code into 3, and only under --strict.
    bool anyFails = false;
    for (const show::Row& r : rows) anyFails = anyFails || show::failsStrict(r.verdict);
    return options.strict && anyFails ? 3 : 0;
}

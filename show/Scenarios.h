#pragma once
// The scenarios of the virtual show. Each one makes a fresh plugin instance
// on its own host framebuffer, films something with a virtual camera on the
// virtual clock, reads the plugin's output back from the host framebuffer on
// every host frame, and compares a figure taken from that output (or from the
// plugin's "Lag Test" label) with a truth the show derives itself.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "show/Options.h"
#include "show/Report.h"
#include "support/PluginHost.h"
#include "support/VirtualClock.h"

namespace show {

struct Rig {
    const Options& options;
    const testsupport::PluginLibrary& lib;
    testsupport::VirtualClock& clock;
    std::filesystem::path dir;           // where PNGs go (the temporary output folder)
    Progress* progress = nullptr;
    std::vector<std::string> files;      // written so far, names inside dir
    std::vector<std::string> violations; // GL contract violations, prefixed with the scenario
    int64_t hostCalls = 0;               // plugMain calls checked for the contract
};

// Virtual seconds a scenario plays (measurement and panel frames together),
// for the progress bar.
double scenarioSeconds(const Options& options, const std::string& name);

// What a host frame of the scenario costs in real time, relative to one of
// the lag test's: weights of the progress bar's estimate of the time left.
double scenarioFrameCost(const std::string& name);

// Camera rate the scenario uses.
double scenarioCameraFps(const Options& options, const std::string& name);

// Runs one scenario; one or more rows of the report.
std::vector<Row> runScenario(const std::string& name, Rig& rig);

}  // namespace show

#pragma once
// The show's command line: what to run and on which virtual rig. Read with
// CLI11; the help text is CLI11's for the same options.

#include <cstdint>
#include <string>
#include <vector>

#include "show/ScenarioTable.h"  // allScenarios()

namespace show {

struct Options {
    std::vector<std::string> scenarios;  // in running order; "all" expands to every scenario
    double latencyMs = 60.0;             // camera latency, exposure to delivery
    double cameraFps = 0.0;              // 0: each scenario's own default
    double hostFps = 60.0;
    int width = 0, height = 0;           // 0: the show's picture size (see showSize)
    double seconds = 0.0;                // 0: each scenario's own default, longer with --full
    double noise = 0.01;                 // camera noise, standard deviation as a share of full scale
    double coverage = 0.5;               // share of the camera picture that sees the LED wall (lag)
    double speed = -1.0;                 // scene motion, pixels per second at the picture size; below 0: the show's
    double delayMs = 150.0;              // the delay the delay scenario asks for
    std::string footage;                 // the default footage, or the file of --footage
    bool footageGiven = false;           // --footage was given: the footage scenario plays that file alone
    // --clips: the footage scenario's clips by name or set ("tuning",
    // "held-out", "all"); empty: the show's own choice.
    std::vector<std::string> clips;
    bool allPictures = false;            // the footage scenario writes a picture of every clip
    int lead = 1;                        // the footage scenario predicts and judges this many camera frames ahead
    uint32_t seed = 1;
    std::string out = "show-out";
    std::string plugin;
    bool strict = false;                 // exit status 3 when a verdict fails
    bool full = false;                   // the longer show: larger pictures, longer scenarios
    bool help = false;
    bool listScenarios = false;          // print the scenario names and exit
};

// The picture size of the default show and of the longer one (--full). The
// default is a first look that plays in a few minutes on a software
// renderer, where the optical flow costs in proportion to the pixels.
// The scene speed goes with the size, so both shows film the same motion.
struct PictureSize {
    int width, height;
    double speed;  // pixels per second
};
inline constexpr PictureSize kShowSize{320, 180, 60.0}, kFullShowSize{640, 360, 120.0};

// Parses argv into `options` (which holds the defaults on entry). Both
// "--name value" and "--name=value"; a later option wins over an earlier one,
// and --scenario lists add up. False with a one-line reason in `error`, which
// names the option, on any bad option or value.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);

std::string usage(const char* program, const Options& defaults);

}  // namespace show

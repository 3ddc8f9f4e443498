#pragma once
// The show's command line: what to run and on which virtual rig.

#include <cstdint>
#include <string>
#include <vector>

namespace show {

struct Options {
    std::vector<std::string> scenarios;  // in running order; "all" expands to every scenario
    double latencyMs = 60.0;             // camera latency, exposure to delivery
    double cameraFps = 0.0;              // 0: each scenario's own default
    double hostFps = 60.0;
    int width = 640, height = 360;
    double seconds = 0.0;                // 0: each scenario's own default
    double noise = 0.01;                 // camera noise, standard deviation as a share of full scale
    double coverage = 0.5;               // share of the camera picture that sees the LED wall (lag)
    double speed = 120.0;                // scene motion, pixels per second at the picture size
    double delayMs = 150.0;              // the delay the delay scenario asks for
    std::string footage;
    uint32_t seed = 1;
    std::string out = "show-out";
    std::string plugin;
    bool strict = false;                 // exit status 3 when a verdict fails
    bool help = false;
};

// The scenario names in the order "all" runs them.
const std::vector<std::string>& allScenarios();

// Parses argv into `options` (which holds the defaults on entry). False with
// a one-line reason in `error` on any bad option or value.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);

std::string usage(const char* program, const Options& defaults);

}  // namespace show

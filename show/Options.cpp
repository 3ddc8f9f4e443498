#include "show/Options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace show {

const std::vector<std::string>& allScenarios() {
    static const std::vector<std::string> names{"lag", "predict", "delay", "smooth", "footage", "crew", "align"};
    return names;
}

namespace {

bool number(const std::string& name, const std::string& text, double lo, double hi, double& out, std::string& error) {
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0' || errno != 0 || !std::isfinite(v)) {
        error = "--" + name + ": '" + text + "' is not a number";
        return false;
    }
    if (v < lo || v > hi) {
        std::ostringstream s;
        s << "--" << name << ": " << text << " is outside " << lo << " to " << hi;
        error = s.str();
        return false;
    }
    out = v;
    return true;
}

bool size(const std::string& text, int& w, int& h, std::string& error) {
    const size_t x = text.find_first_of("xX");
    double dw = 0, dh = 0;
    std::string ignored;
    if (x == std::string::npos || !number("size", text.substr(0, x), 16, 4096, dw, ignored) ||
        !number("size", text.substr(x + 1), 16, 4096, dh, ignored) || dw != std::floor(dw) || dh != std::floor(dh)) {
        error = "--size: '" + text + "' is not WIDTHxHEIGHT with whole numbers from 16 to 4096";
        return false;
    }
    w = static_cast<int>(dw);
    h = static_cast<int>(dh);
    return true;
}

}  // namespace

bool parseOptions(int argc, char** argv, Options& o, std::string& error) {
    std::vector<std::string> scenarios;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i], value;
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            continue;
        }
        if (arg == "--strict") {
            o.strict = true;
            continue;
        }
        if (arg == "--full") {
            o.full = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0) {
            error = "unexpected argument '" + arg + "' (options start with --; see --help)";
            return false;
        }
        const size_t eq = arg.find('=');
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        } else {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        const std::string name = arg.substr(2);
        double v = 0;
        bool ok = true;
        if (name == "scenario") {
            if (value.empty() || value.back() == ',') {
                error = "--scenario: empty scenario name in '" + value + "'";
                return false;
            }
            std::stringstream list(value);
            std::string one;
            while (std::getline(list, one, ',')) {
                if (one.empty()) {
                    error = "--scenario: empty scenario name in '" + value + "'";
                    return false;
                }
                bool known = one == "all";
                for (const auto& s : allScenarios()) known = known || s == one;
                if (!known) {
                    error = "--scenario: unknown scenario '" + one + "' (lag, predict, delay, smooth, footage, crew or all)";
                    return false;
                }
                if (one == "all")
                    scenarios.insert(scenarios.end(), allScenarios().begin(), allScenarios().end());
                else
                    scenarios.push_back(one);
            }
            if (scenarios.empty()) {
                error = "--scenario: empty list";
                return false;
            }
        } else if (name == "latency-ms") {
            ok = number(name, value, 0, 600, o.latencyMs, error);
        } else if (name == "camera-fps") {
            ok = number(name, value, 1, 240, o.cameraFps, error);
        } else if (name == "host-fps") {
            ok = number(name, value, 10, 240, o.hostFps, error);
        } else if (name == "size") {
            ok = size(value, o.width, o.height, error);
        } else if (name == "seconds") {
            ok = number(name, value, 0.5, 3600, o.seconds, error);
        } else if (name == "noise") {
            ok = number(name, value, 0, 0.5, o.noise, error);
        } else if (name == "coverage") {
            ok = number(name, value, 0.01, 1, o.coverage, error);
        } else if (name == "speed") {
            ok = number(name, value, 0, 5000, o.speed, error);
        } else if (name == "delay-ms") {
            ok = number(name, value, 1, 500, o.delayMs, error);
        } else if (name == "seed") {
            ok = number(name, value, 0, 4294967295.0, v, error) && v == std::floor(v);
            if (!ok && error.empty()) error = "--seed: '" + value + "' is not a whole number";
            o.seed = static_cast<uint32_t>(v);
        } else if (name == "footage") {
            o.footage = value;
        } else if (name == "out") {
            if (value.empty()) {
                error = "--out: empty folder name";
                return false;
            }
            o.out = value;
        } else if (name == "plugin") {
            o.plugin = value;
        } else {
            error = "unknown option '" + arg + "' (see --help)";
            return false;
        }
        if (!ok) return false;
    }
    if (!scenarios.empty()) o.scenarios = scenarios;
    if (o.scenarios.empty()) o.scenarios = allScenarios();
    // An explicit --size or --speed wins over the show's own, before or
    // after --full.
    const PictureSize show = o.full ? kFullShowSize : kShowSize;
    if (o.width == 0 || o.height == 0) {
        o.width = show.width;
        o.height = show.height;
    }
    if (o.speed < 0.0) o.speed = show.speed;
    return true;
}

std::string usage(const char* program, const Options& d) {
    std::ostringstream s;
    s << "Usage: " << program << " [options]\n"
      << "Plays a virtual show with the built plugin on a virtual clock (it drives the monotonic\n"
      << "clock the plugin reads, so nothing waits) and a virtual camera, and reports what it\n"
      << "measured against the truth it knows. PNGs go to the output folder.\n"
      << "The default show is " << kShowSize.width << "x" << kShowSize.height << " and takes about 2 to 3 minutes "
      << "on Mesa's software renderer\non 2 cores; --full plays the longer " << kFullShowSize.width << "x"
      << kFullShowSize.height << " show, about 7 to 9 minutes there.\n\n"
      << "  --scenario LIST    lag, predict, delay, smooth, footage, crew or all (default all; comma list)\n"
      << "  --latency-ms MS    camera latency from exposure to delivery (default " << d.latencyMs << ")\n"
      << "  --camera-fps FPS   camera frame rate (default per scenario: lag 50, predict 30,\n"
      << "                     delay = host rate, smooth 25, footage 25, crew 50)\n"
      << "  --host-fps FPS     host render rate (default " << d.hostFps << ")\n"
      << "  --size WxH         host output and camera picture size (default " << kShowSize.width << "x"
      << kShowSize.height << ", --full " << kFullShowSize.width << "x" << kFullShowSize.height << ")\n"
      << "  --seconds S        virtual seconds per scenario (default per scenario: lag 10, predict 4\n"
      << "                     (half per scene), delay 3, smooth 4, footage 4, crew 9; --full: lag 14,\n"
      << "                     predict 7, delay 6, smooth 8, footage 12, crew 9)\n"
      << "  --noise N          camera noise, standard deviation as a share of full scale (default " << d.noise << ")\n"
      << "  --coverage C       share of the camera picture that sees the LED wall in the lag test\n"
      << "                     (default " << d.coverage << ")\n"
      << "  --speed PX         scene motion in pixels per second (default " << kShowSize.speed << ", --full "
      << kFullShowSize.speed << ")\n"
      << "  --delay-ms MS      the delay the delay scenario asks for (default " << d.delayMs << ")\n"
      << "  --footage FILE     video for the footage scenario (default " << d.footage << ")\n"
      << "  --seed N           seed of camera phases, noise and scenes (default " << d.seed << ")\n"
      << "  --out DIR          output folder, replaced at the end of a successful run (default " << d.out << ")\n"
      << "  --plugin FILE      the plugin library to load (default the one built with the show)\n"
      << "  --full             the longer show: larger pictures and longer scenarios; --size, --seconds\n"
      << "                     and --speed still override it\n"
      << "  --strict           exit with status 3 when a scenario misses its target\n"
      << "  --help             this text\n\n"
      << "Exit status: 0 done (verdicts are in the report), 1 bad options, 2 the show could not run,\n"
      << "3 a verdict failed under --strict.\n";
    return s.str();
}

}  // namespace show

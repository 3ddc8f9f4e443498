#include "show/Options.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "show/ScenarioTable.h"

namespace show {

namespace {

// The text a user typed as a number, or false. strtod, whole text, finite.
bool toNumber(const std::string& text, double& v) {
    errno = 0;
    char* end = nullptr;
    v = std::strtod(text.c_str(), &end);
    return !text.empty() && end != nullptr && *end == '\0' && errno == 0 && std::isfinite(v);
}

std::string numberText(double v) {
    std::ostringstream s;
    if (v == std::floor(v) && std::fabs(v) < 1e15)
        s << static_cast<long long>(v);  // whole bounds in full, not "4.29497e+09"
    else
        s << v;
    return s.str();
}

// CLI11 checks: each returns the reason without the option's name (CLI11
// puts "--name: " in front) or nothing when the value is good. A number is
// rewritten in hexadecimal floating point, which CLI11's own conversion
// reads back exactly, so the option holds the very value that was checked.
CLI::Validator numberFrom(double lo, double hi) {
    return CLI::Validator(
        [lo, hi](std::string& text) -> std::string {
            double v = 0;
            if (!toNumber(text, v)) return "'" + text + "' is not a number";
            if (v < lo || v > hi) return text + " is outside " + numberText(lo) + " to " + numberText(hi);
            char exact[64];
            std::snprintf(exact, sizeof exact, "%a", v);
            text = exact;
            return {};
        },
        "");
}

CLI::Validator wholeNumberFrom(double lo, double hi) {
    return CLI::Validator(
        [lo, hi](std::string& text) -> std::string {
            double v = 0;
            if (!toNumber(text, v) || v != std::floor(v) || v < lo || v > hi)
                return "'" + text + "' is not a whole number from " + numberText(lo) + " to " + numberText(hi);
            text = numberText(v);
            return {};
        },
        "");
}

const CLI::Validator& pictureSize() {
    static const CLI::Validator check(
        [](std::string& text) -> std::string {
            const size_t x = text.find_first_of("xX");
            double w = 0, h = 0;
            auto side = [](const std::string& part, double& v) {
                return toNumber(part, v) && v == std::floor(v) && v >= 16 && v <= 4096;
            };
            if (x == std::string::npos || !side(text.substr(0, x), w) || !side(text.substr(x + 1), h))
                return "'" + text + "' is not WIDTHxHEIGHT with whole numbers from 16 to 4096";
            // Plain digits from here on ("1e2x50" was 100x50).
            text = std::to_string(static_cast<int>(w)) + "x" + std::to_string(static_cast<int>(h));
            return {};
        },
        "");
    return check;
}

// One comma list of scenario names; "all" stands for every scenario.
const CLI::Validator& scenarioList() {
    static const CLI::Validator check(
        [](std::string& text) -> std::string {
            if (text.empty() || text.back() == ',') return "empty scenario name in '" + text + "'";
            std::stringstream list(text);
            std::string one;
            while (std::getline(list, one, ',')) {
                if (one.empty()) return "empty scenario name in '" + text + "'";
                if (one != "all" && findScenario(one) == nullptr)
                    return "unknown scenario '" + one + "' (" + scenarioNames() + " or all)";
            }
            return {};
        },
        "");
    return check;
}

const CLI::Validator& folderName() {
    static const CLI::Validator check(
        [](std::string& text) -> std::string { return text.empty() ? "empty folder name" : std::string{}; }, "");
    return check;
}

// A list-like text broken into lines of at most `width` characters, only at
// a space after a comma, semicolon or colon, so that an entry ("delay = host
// rate") stays on one line; CLI11 indents the lines under the option.
std::string wrapped(const std::string& text, size_t width = 72) {
    std::string out, line;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = from;
        while (end < text.size() && !(text[end] == ' ' && end > 0 && std::strchr(",;:", text[end - 1]) != nullptr))
            ++end;
        const std::string piece = text.substr(from, end - from);
        if (!line.empty() && line.size() + 1 + piece.size() > width) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + piece;
        from = end + 1;
    }
    return out + line;
}

// What the command line gives before it is turned into Options: the texts
// that need more than CLI11's conversion.
struct Given {
    std::vector<std::string> scenarioLists;  // one entry per --scenario, each a checked comma list
    std::string size;                        // checked and in digits, "640x360"; empty when not given
};

// The show's options on a CLI11 app, bound to `o` and `given`. The texts of
// the help are written here with the values `o` holds as the defaults.
void describe(CLI::App& app, Options& o, Given& given) {
    std::ostringstream intro;
    intro << "Plays a virtual show with the built plugin on a virtual clock (it drives the monotonic\n"
          << "clock the plugin reads, so nothing waits) and a virtual camera, and reports what it\n"
          << "measured against the truth it knows. PNGs go to the output folder.\n"
          << "The default show is " << kShowSize.width << "x" << kShowSize.height
          << " and takes about 3 minutes on Mesa's software renderer\non 2 idle cores, longer on busy ones; --full "
          << "plays the longer " << kFullShowSize.width << "x" << kFullShowSize.height
          << " show with\nevery development clip, several times as long.\n";
    app.description(intro.str());
    app.footer("Exit status: 0 done (verdicts are in the report), 1 bad options, 2 the show could not run,\n"
               "3 a verdict failed under --strict.");
    app.get_formatter()->column_width(21);
    // A later occurrence of an option wins, as it always has.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // Left-over arguments are named by parseOptions, in the show's words.
    app.allow_extras();
    // The show answers --help itself (with status 0 from main), not CLI11.
    app.set_help_flag();
    app.add_flag("-h,--help", o.help, "this text");

    auto d = [](double v) { return " (default " + numberText(v) + ")"; };
    // The lists of scenarios and their defaults come from the scenario table.
    app.add_option("--scenario", given.scenarioLists,
                   wrapped("scenarios to play (default all; comma list): " + scenarioNames() + " or all"))
        ->option_text("LIST")
        ->expected(1)
        ->allow_extra_args(false)  // one list per --scenario; a word after it is a stray argument
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(scenarioList());
    app.add_option("--latency-ms", o.latencyMs, "camera latency from exposure to delivery" + d(o.latencyMs))
        ->option_text("MS")
        ->transform(numberFrom(0, 600));
    app.add_option("--camera-fps", o.cameraFps,
                   wrapped("camera frame rate (default per scenario: " + cameraFpsDefaults() + ")"))
        ->option_text("FPS")
        ->transform(numberFrom(1, 240));
    app.add_option("--host-fps", o.hostFps, "host render rate" + d(o.hostFps))
        ->option_text("FPS")
        ->transform(numberFrom(10, 240));
    app.add_option("--size", given.size,
                   "host output and camera picture size (default " + std::to_string(kShowSize.width) + "x" +
                       std::to_string(kShowSize.height) + ", --full " + std::to_string(kFullShowSize.width) + "x" +
                       std::to_string(kFullShowSize.height) + ")")
        ->option_text("WxH")
        ->transform(pictureSize());
    app.add_option("--seconds", o.seconds,
                   wrapped("virtual seconds per scenario (default per scenario: " + secondsDefaults(false) +
                           "; --full: " + secondsDefaults(true) + ")"))
        ->option_text("S")
        ->transform(numberFrom(0.5, 3600));
    app.add_option("--noise", o.noise, "camera noise, standard deviation as a share of full scale" + d(o.noise))
        ->option_text("N")
        ->transform(numberFrom(0, 0.5));
    app.add_option("--coverage", o.coverage,
                   "share of the camera picture that sees the LED wall in the lag test\n" + d(o.coverage).substr(1))
        ->option_text("C")
        ->transform(numberFrom(0.01, 1));
    app.add_option("--speed", o.speed,
                   "scene motion in pixels per second (default " + numberText(kShowSize.speed) + ", --full " +
                       numberText(kFullShowSize.speed) + ")")
        ->option_text("PX")
        ->transform(numberFrom(0, 5000));
    app.add_option("--delay-ms", o.delayMs, "the delay the delay scenario asks for" + d(o.delayMs))
        ->option_text("MS")
        ->transform(numberFrom(1, 500));
    app.add_option("--footage", o.footage,
                   "video the footage scenario plays alone (default " + o.footage +
                       ")\nwithout it: that clip, then development clips of known motion")
        ->option_text("FILE");
    app.add_option("--clips", o.clips,
                   "the footage scenario's clips, a comma list of development clips, generated or real\n"
                   "(tarvido-clips --list), the default footage's file name, or sets: tuning, held-out (with the\n"
                   "default footage), real (every real clip), all; tuning and held-out take both kinds\n"
                   "(default the default footage, " +
                       std::to_string(std::size(kShowDevClips)) + " generated and " +
                       std::to_string(std::size(kShowRealClips)) + " real development clips; --full: all)")
        ->option_text("LIST")
        ->delimiter(',');
    app.add_flag("--all-pictures", o.allPictures,
                 "the footage scenario also writes footage-CLIP.png for every clip it plays");
    app.add_option("--lead", o.lead,
                   "camera frames ahead the footage scenario predicts (\"Predict ms\" that many intervals) and\n"
                   "judges against that frame of the clip" + d(o.lead))
        ->option_text("N")
        ->transform(wholeNumberFrom(1, 2));
    app.add_option("--seed", o.seed, "seed of camera phases, noise and scenes" + d(o.seed))
        ->option_text("N")
        ->transform(wholeNumberFrom(0, 4294967295.0));
    app.add_option("--out", o.out, "output folder, replaced at the end of a successful run (default " + o.out + ")")
        ->option_text("DIR")
        ->check(folderName());
    app.add_option("--plugin", o.plugin, "the plugin library to load (default the one built with the show)")
        ->option_text("FILE");
    app.add_flag("--full", o.full,
                 "the longer show: larger pictures and longer scenarios; --size, --seconds\n"
                 "and --speed still override it");
    app.add_flag("--strict", o.strict, "exit with status 3 when a scenario misses its target");
    app.add_flag("--list-scenarios", o.listScenarios, "print the scenario names, one a line, and exit");
}

// The option CLI11 names at the start of its message ("--seconds: ..."), or
// null.
const CLI::Option* namedIn(const CLI::App& app, const std::string& message) {
    for (const CLI::Option* opt : app.get_options())
        if (message.rfind(opt->get_name() + ":", 0) == 0) return opt;
    return nullptr;
}

}  // namespace

bool parseOptions(int argc, char** argv, Options& o, std::string& error) {
    CLI::App app;
    Given given;
    describe(app, o, given);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ArgumentMismatch& e) {
        // The last option on the line had nothing after it.
        const CLI::Option* opt = namedIn(app, e.what());
        error = opt != nullptr ? opt->get_name() + " needs a value" : e.what();
        return false;
    } catch (const CLI::ParseError& e) {
        // Our own checks' reasons, already prefixed with the option's name.
        error = e.what();
        return false;
    }
    const std::vector<std::string> left = app.remaining();
    if (!left.empty()) {
        const std::string& arg = left.front();
        if (arg.size() > 1 && arg[0] == '-')
            error = "unknown option '" + arg.substr(0, arg.find('=')) + "' (see --help)";
        else
            error = "unexpected argument '" + arg + "' (options start with --; see --help)";
        return false;
    }

    std::vector<std::string> scenarios;
    for (const std::string& list : given.scenarioLists) {
        std::stringstream names(list);
        std::string one;
        while (std::getline(names, one, ','))
            if (one == "all")
                scenarios.insert(scenarios.end(), allScenarios().begin(), allScenarios().end());
            else
                scenarios.push_back(one);
    }
    if (!scenarios.empty()) o.scenarios = scenarios;
    if (app.count("--footage") > 0) o.footageGiven = true;
    if (o.scenarios.empty()) o.scenarios = allScenarios();
    if (!given.size.empty()) {
        const size_t x = given.size.find('x');
        o.width = std::atoi(given.size.substr(0, x).c_str());
        o.height = std::atoi(given.size.substr(x + 1).c_str());
    }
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

std::string usage(const char* program, const Options& defaults) {
    CLI::App app{"", program};
    Options shown = defaults;
    Given given;
    describe(app, shown, given);
    return app.help();
}

}  // namespace show

#pragma once
// The show's scenarios, written once: their names in running order, how long
// each plays in the default show and in the longer one, the camera rate each
// uses, the panel frames at its end and what a host frame of it costs. The
// command line's checks and help, the progress bar's estimate and the
// dispatcher all read this table, so a scenario added here is everywhere at
// once. Plain data and pure functions; no GL.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace show {

struct Options;

// One value per scenario; the dispatcher switches on it, so a scenario
// without a runner is a compiler warning (an error in the show's build).
enum class ScenarioId { Lag, Predict, Delay, Smooth, Footage, Crew, Align, Watch };

struct ScenarioInfo {
    ScenarioId id;
    std::string_view name;
    // Virtual seconds measured in the default show and in the longer one
    // (--full: more flash switches, arrivals and host frames to each figure);
    // the panel frames come on top. The default show keeps every verdict
    // with a margin on its smaller pictures.
    double seconds, fullSeconds;
    std::string_view secondsNote;  // how the seconds are spent, for --help; may be empty
    double cameraFps;              // 0: the host's rate
    // Virtual seconds at the end with the info panel on, for its picture
    // (the lag test waits up to longer for a frame with the flash on).
    double panelSeconds;
    // The real cost of a host frame relative to the lag test's, as measured
    // on the software renderer (the optical flow dominates): the progress
    // bar's weights.
    double frameCost;
    // Virtual seconds played after the panel picture (the crew's camera
    // switching rate after the lag test); not part of what it measures.
    double afterSeconds = 0.0;
};

inline constexpr ScenarioInfo kScenarios[] = {
    // A PAL camera, not in step with the host.
    {ScenarioId::Lag, "lag", 10.0, 14.0, "", 50.0, 2.0, 1.0},
    // Each scene twice: the standard motion pipeline, then "Fine Motion".
    {ScenarioId::Predict, "predict", 4.0, 7.0, "half per scene, each played twice", 30.0, 0.6, 12.0},
    {ScenarioId::Delay, "delay", 3.0, 6.0, "", 0.0, 0.6, 1.5},
    {ScenarioId::Smooth, "smooth", 4.0, 8.0, "", 25.0, 0.6, 12.0},
    // Per clip, each clip played twice (standard, "Fine Motion"); a
    // development clip is filmed at its own rate and ends after its 3 s. The
    // camera rate here is for a video file slower than a prediction can
    // reach one frame ahead (vtest.avi's 10 fps).
    {ScenarioId::Footage, "footage", 2.0, 3.6, "per clip, each played twice", 25.0, 0.6, 24.0},
    // The lag test until the label settles (at most 65 %), then the stage
    // under prediction.
    // After the panel picture, the camera switches to half its rate for 5 s,
    // for the stale lag's advice.
    {ScenarioId::Crew, "crew", 9.0, 9.0, "", 50.0, 0.6, 6.0, 5.0},
    // Three instances, three such cameras: the stage without delay, the lag
    // tests until every label settles (at most 65 %), the stage aligned.
    {ScenarioId::Align, "align", 16.0, 20.0, "", 50.0, 0.6, 4.0},
    // "Lag Watch" on a 60 fps loop camera: the first figure, a step of the
    // loop up and back, each phase ended once its figure has held for 3 s (at
    // most 10.7 s, 17.7 s with --full), 10 s with the colours inverted after
    // the plugin, then the camera away from the wall for the rest (at least
    // 30 %: longer than the 10 s a figure may stand).
    // Pass-through; the panel is on throughout, so there are no panel
    // seconds. After them, 2 s of two instances side by side on one camera,
    // the watch on and off, for the code's bounds.
    {ScenarioId::Watch, "watch", 60.0, 90.0, "up to 10.7 per loop, 10 inverted, the rest turned away", 60.0, 0.0, 0.5,
     2.0},
};

// The development clips (show/clips) the default show's footage scenario
// plays after the default footage (itself held out): from the tuning set the
// layer in front and the hand-held camera at 25 fps; from the held-out set
// the two hardest for Fine Motion: the hand-held camera at 15 fps on a dense
// texture and the operator following a performer. The longer show plays
// every one of them.
inline constexpr std::string_view kShowDevClips[] = {"parallax", "shake", "foliage", "follow"};
// The real clips (show/clips/real) it plays after those: the first two of
// the held-out part by name (chosen by that rule before any figure was taken
// on them). The longer show plays every one.
inline constexpr std::string_view kShowRealClips[] = {"brother.mkv", "help.mkv"};

// One clip of the footage scenario: a video file to decode, or a development
// clip made in memory at the show's picture size (file empty); and the set it
// counts in (a video file of --footage or the default footage is held out:
// nothing was tuned on it). A real development clip is a file of the
// repository's real footage, in the part of it the split gave it; its
// figures are summed apart from the generated clips'.
struct FootageChoice {
    std::string name;  // the file's name without its folder, or the clip's
    std::string file;
    bool heldOut = true;
    bool real = false;  // one of the real development clips
};

// The clips the footage scenario plays, in order: the file of --footage
// alone when one was given; else the default footage (options.footage, left
// out when empty) and the development clips of the show (kShowDevClips and
// kShowRealClips), every one of `devClips` (the generated clips with file
// empty, then the real ones, each with its set) with --full.
// --clips picks by name or set instead: "tuning" (the tuning clips,
// generated and real), "held-out" (the default footage and the held-out
// clips, generated and real), "real" (every real clip), "all", a clip's name
// or the default footage's file name; each clip once, in the order asked.
std::vector<FootageChoice> footageClips(const Options& options, const std::vector<FootageChoice>& devClips);
// The first name of --clips that is neither a set nor a clip; empty when
// every one is known.
std::string unknownFootageClip(const Options& options, const std::vector<FootageChoice>& devClips);

// How many times a scenario plays its measured seconds: predict each of its
// two scenes (half the seconds each) and footage each of its
// `footageClipCount` clips, once with the standard motion pipeline and once
// with "Fine Motion"; every other scenario once.
int scenarioPlays(const std::string& name, size_t footageClipCount);

// Virtual seconds the scenario plays in all: its measured seconds as often as
// it plays them, and its panel frames once. For the progress bar and the
// report's total.
double scenarioPlayedSeconds(const Options& options, const std::string& name, size_t footageClipCount);

// The scenario of that name, or null.
const ScenarioInfo* findScenario(std::string_view name);

// The scenario names in the order "all" runs them.
const std::vector<std::string>& allScenarios();

// "lag, predict, ..., align": every name, comma separated, in running order.
std::string scenarioNames();

// Virtual seconds a scenario plays, its panel frames and what it plays after
// them included: --seconds
// when given, else the table's for the default or the longer show. For the
// progress bar and the report's total.
double scenarioSeconds(const Options& options, const std::string& name);

// The seconds before the panel frames: what the scenario measures in.
double measuredSeconds(const Options& options, const std::string& name);

// Host frames in the first `ms` of a stretch: those that begin before it
// ends. A scenario's warm-up is counted in host frames from the stretch's
// first one, not read off the clock, so the frames it skips do not hang on
// where the show's clock stands (its rounding far from zero).
int64_t framesWithin(double ms, double hostFps);

// The progress bar's weight of one host frame of the scenario.
double scenarioFrameCost(const std::string& name);

// Camera rate the scenario uses: --camera-fps when given, else its own.
double scenarioCameraFps(const Options& options, const std::string& name);

// The defaults as --help gives them: "lag 50, predict 30, delay = host rate,
// ..." and "lag 10, predict 4 (half per scene), ..." (fullShow: the --full
// seconds, without the notes).
std::string cameraFpsDefaults();
std::string secondsDefaults(bool fullShow);

}  // namespace show

#pragma once
// The show's stage, shared by every scenario: the rig a show runs on (the
// options, the loaded plugin, the virtual clock, the output folder), a plugin
// instance on its own host framebuffer with the host frame loop, the value
// events and the "Lag Test" label as a host reads them, and the small helpers
// the scenarios judge and draw with (pictures, rows, camera set-up, the lag
// test seen from the host's side). A scenario drives the plugin only through
// a Stage, so every host frame is finished and read back the same way.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "show/Measure.h"
#include "show/Options.h"
#include "show/Report.h"
#include "support/HostSession.h"
#include "support/PluginHost.h"
#include "support/VirtualCamera.h"
#include "support/VirtualClock.h"

namespace show {

// Set by the signal handler; the host frame loops stop at the next frame by
// throwing.
extern std::atomic<bool> interrupted;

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

// Parameter indices of the plugin, as the host sees them.
constexpr uint32_t kPredictMs = 0, kDelayMs = 1, kLagTest = 2, kShowInfo = 4, kSmooth = 5, kAutoPredict = 6,
                   kAlignCams = 7, kLagMs = 8, kFineMotion = 9, kLagWatch = 10;

// One host frame of a stretch, as the scenario sees it after the plugin
// rendered it.
struct HostFrame {
    int64_t index;  // host frames played before it in the stretch
    double t;       // its time on the virtual clock
    bool fresh;     // the camera delivered a new frame for it
    const std::vector<uint8_t>& output;  // read back from the host framebuffer, rows bottom-up
};

// One plugin instance on a host framebuffer, with the frame loop every
// scenario shares: camera update, one host frame through plugMain, the
// framebuffer read back, the clock advanced by one host frame. Every call
// into the plugin is counted in the rig's hostCalls; the instance's GL
// contract violations go to the rig's list when the stage goes.
class Stage {
public:
    Stage(Rig& rig, std::string name, int w, int h);
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    bool ok() const { return ok_; }
    std::string failure() const { return session_.describeViolations(); }
    void set(uint32_t index, float value);
    float parameter(uint32_t index);

    // Plays `seconds` of host frames, advancing the clock after each. After
    // each frame `after` runs; returning false ends the loop early. Returns
    // the frames played. Throws when the show is interrupted.
    int64_t play(testsupport::VirtualCamera& camera, double seconds,
                 const std::function<bool(const HostFrame&)>& after);
    // Plays `seconds` of host frames without looking at them.
    void hold(testsupport::VirtualCamera& camera, double seconds);

    // One host frame at time t, without moving the clock: the camera
    // delivers what it has, the plugin renders, the output is read back.
    // True when the camera delivered a new frame.
    bool frame(testsupport::VirtualCamera& camera, double t);

    // The parameters of the value events a host asks for after a frame.
    std::vector<uint32_t> valueEvents();
    // The values of "Predict ms" the host was told of after a frame, each
    // read back through get parameter.
    std::vector<float> predictValueEvents();
    // The "Lag Test" parameter's display name as the host reads it; empty
    // when the call fails.
    std::string lagLabel() const;

    const std::vector<uint8_t>& lastOutput() const { return last_; }
    int width() const { return w_; }
    int height() const { return h_; }

private:
    Rig& rig_;
    std::string name_;
    testsupport::HostSession session_;
    int w_, h_;
    bool ok_ = false;
    std::vector<uint8_t> last_;
};

// printf into a string, with up to three numbers.
std::string format(const char* f, double a = 0, double b = 0, double c = 0);

double hostIntervalMs(const Options& o);

// The first line of a text (a failure's headline).
std::string firstLine(const std::string& text);

// The camera's phase against the host: anywhere within one camera interval,
// from the seed and the name, so runs differ only when the seed does.
double cameraPhase(const Options& o, const std::string& name, double fps);

// Latency and noise from the options; the noise seeded by the seed and the
// name.
testsupport::CameraOptions cameraOptions(const Options& o, const std::string& name);

// Writes a PNG into the output folder and lists it; throws when it cannot.
void savePng(Rig& rig, const std::string& name, int w, int h, const std::vector<uint8_t>& rgbaBottomUp);

// Pictures of one moment next to each other, each with its caption above
// it, and a title line above all when one is given; through savePng.
struct Panel {
    const std::vector<uint8_t>* picture;  // w x h RGBA8, rows bottom-up
    std::string caption;
};
void savePanels(Rig& rig, const std::string& name, int w, int h, const std::vector<Panel>& panels,
                const std::string& title = "");

// Input, output and truth next to each other, each with a caption; through
// savePng. Pictures from kHalveFromWidth (Plot.h) up are shown at half size.
void saveSideBySide(Rig& rig, const std::string& name, int w, int h, const std::vector<uint8_t>& input,
                    const std::vector<uint8_t>& output, const std::vector<uint8_t>& truth,
                    const std::string& truthCaption);

// A row whose figures could not be taken, with the reason.
Row unavailable(const std::string& scenario, const std::string& why);

// The lag test seen from the host's side (lag, crew, align): when the output
// flashes, which camera frame each host frame showed, and how long the label
// has carried the same text.
constexpr double kFlashThreshold = 0.5 * 0.7 * 255.0;  // half the default "Test Level"
constexpr double kLabelSettleMs = 1500.0;              // the label unchanged this long has settled
constexpr double kFlashJudgedAfterMs = 830.0;           // the flash test judges a switch this long after it

// The lag a "Lag Test" label carries ("Lag 83 ms"); false when it carries none.
bool labelLag(const std::string& label, int& ms);

struct LagTestWatch {
    std::vector<LoopFrame> seen;  // per host frame: its time, the exposure of the camera frame in its input
    std::vector<double> switches;  // host frame times the output's flash switched at
    std::vector<size_t> switchFrames;  // and the host frames, counted from the first one seen
    bool flashOn = false;
    std::string label;
    double settledSince = 0.0;

    // A host frame at t whose input was exposed at exposureMs and whose
    // output is `out`.
    void see(double t, double exposureMs, const std::vector<uint8_t>& out);
    // The label read after the frame at t; true once it carries a lag and
    // has not changed for kLabelSettleMs.
    bool settled(double t, const std::string& label);
    // Whether at least `ms` of host frames followed switch k up to the last
    // frame seen (the plugin could have judged it by then). Counted in host
    // frames, so it does not hang on where the clock stands.
    bool followedFor(size_t k, double ms, double hostFps) const;
};

}  // namespace show

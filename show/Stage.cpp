/*
 * Runs a plugin instance through simulated host frames and turns the results into pictures, table
 * rows and lag-test readings. Control centres on play(), which reads the Rig's clock, renders
 * through frame(), hands the picture to a callback and then advances the clock by one host
 * interval. The Rig is shared state: stages add host calls and violations to it, and the picture
 * savers add file names. The free functions below derive repeatable camera settings and lay out
 * the images.
 */
#include "show/Stage.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "show/Plot.h"
#include "show/ScenarioTable.h"
#include "support/EglContext.h"

namespace show {

// Polled by play() before each host frame; the exception it raises unwinds the stack, so a Stage
// on it still deinstantiates its plugin.
std::atomic<bool> interrupted{false};

Stage::Stage(Rig& rig, std::string name, int w, int h)
    : rig_(rig), name_(std::move(name)), session_(rig.lib), w_(w), h_(h) {
    ok_ = session_.instantiate(w, h);
}

// Deinstantiating comes first so that violations recorded during teardown are copied too, each
// prefixed with the stage's name.
Stage::~Stage() {
    session_.deinstantiate();
    for (const std::string& v : session_.violations()) rig_.violations.push_back(name_ + ": " + v);
}

void Stage::set(uint32_t index, float value) {
    session_.setParameter(index, value);
    ++rig_.hostCalls;
}

float Stage::parameter(uint32_t index) {
    ++rig_.hostCalls;
    return session_.parameter(index);
}

int64_t Stage::play(testsupport::VirtualCamera& camera, double seconds,
                    const std::function<bool(const HostFrame&)>& after) {
    // Rounds to whole frames: 0.5 s at 59.94 fps is 29.97, so 30 frames are played.
    const int64_t frames = std::llround(seconds * rig_.options.hostFps);
    for (int64_t i = 0; i < frames; ++i) {
        if (interrupted) throw std::runtime_error("interrupted");
        const double t = rig_.clock.now();
        const bool fresh = frame(camera, t);
        // The callback gets the time the frame was rendered at, before the clock moves. Returning
        // false still counts this frame and its interval.
        const bool more = after(HostFrame{i, t, fresh, last_});
        rig_.clock.advance(hostIntervalMs(rig_.options));
        if (rig_.progress != nullptr) rig_.progress->frame(name_);
        if (!more) {
            // Stopping at i = 9 of 60 frames skips 50 and returns 10.
            if (rig_.progress != nullptr) rig_.progress->skip(frames - i - 1);
            return i + 1;
        }
    }
    return frames;
}

void Stage::hold(testsupport::VirtualCamera& camera, double seconds) {
    play(camera, seconds, [](const HostFrame&) { return true; });
}

bool Stage::frame(testsupport::VirtualCamera& camera, double t) {
    const bool fresh = camera.update(t);
    ffgl::FFGLTextureStruct record = camera.record();
    session_.frame(&record);
    ++rig_.hostCalls;
    // The host frame is finished before the next one begins, as a host that
    // shows its frames may do: everything the plugin gave the GPU in it, its
    // read-backs and their fences included, is complete when it polls them
    // on its next call, on every run, however the renderer's threads are
    // scheduled. (Reading the framebuffer back alone promises only the
    // pixels in it.)
    glFinish();
    last_ = session_.read();
    return fresh;
}

// A failed call gives an empty list, the same as no value events. The loop is bounded by the
// array's 16 entries even if the plugin reports a larger count.
std::vector<uint32_t> Stage::valueEvents() {
    std::vector<uint32_t> parameters;
    ffgl::ParamEventStruct events[16] = {};
    ffgl::ParamEventsStruct request{16, events};
    if (rig_.lib.callP(ffgl::FF_GET_PARAMETER_EVENTS, &request, session_.instance()) != ffgl::FF_SUCCESS)
        return parameters;
    for (uint32_t i = 0; i < request.numEvents && i < 16; ++i)
        if ((events[i].eventFlags & ffgl::FF_EVENT_FLAG_VALUE) != 0) parameters.push_back(events[i].ParameterNumber);
    return parameters;
}

// Values are read after the events are fetched, so each is the parameter's value at that moment,
// not when its event was raised.
std::vector<float> Stage::predictValueEvents() {
    std::vector<float> values;
    for (uint32_t parameter : valueEvents())
        if (parameter == kPredictMs) values.push_back(session_.parameter(kPredictMs));
    return values;
}

std::string Stage::lagLabel() const {
    char buffer[64] = {};
    ffgl::GetStringStruct request{kLagTest, {buffer, sizeof buffer}};
    if (rig_.lib.callP(ffgl::FF_GET_PARAMETER_DISPLAY_NAME, &request, session_.instance()) != ffgl::FF_SUCCESS)
        return "";
    // Guarantees termination when the plugin fills all 64 bytes.
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

// The format may use up to three conversions, all for doubles; text beyond 255 characters is cut.
std::string format(const char* f, double a, double b, double c) {
    char text[256];
    std::snprintf(text, sizeof text, f, a, b, c);
    return text;
}

double hostIntervalMs(const Options& o) { return 1000.0 / o.hostFps; }

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Draws a start offset from 0 up to one camera interval, 40 ms at 25 fps. Seeding with the name as
// well as the seed gives scenarios their own offsets that repeat while std::hash does.
double cameraPhase(const Options& o, const std::string& name, double fps) {
    std::seed_seq seq{o.seed, static_cast<uint32_t>(std::hash<std::string>{}(name))};
    std::mt19937 rng(seq);
    return std::uniform_real_distribution<double>(0.0, 1000.0 / fps)(rng);
}

testsupport::CameraOptions cameraOptions(const Options& o, const std::string& name) {
    testsupport::CameraOptions c;
    c.latencyMs = o.latencyMs;
    c.noise = o.noise;
    c.noiseSeed = o.seed * 31u + static_cast<uint32_t>(std::hash<std::string>{}(name));
    return c;
}

void savePng(Rig& rig, const std::string& name, int w, int h, const std::vector<uint8_t>& rgbaBottomUp) {
    if (!testsupport::writePng((rig.dir / name).string(), w, h, rgbaBottomUp))
        throw std::runtime_error("cannot write " + (rig.dir / name).string());
    // Reached only after a successful write, so a failed picture is never listed.
    rig.files.push_back(name);
}

void savePanels(Rig& rig, const std::string& name, int w, int h, const std::vector<Panel>& panels,
                const std::string& title) {
    const int gap = 12, caption = 30, top = title.empty() ? 0 : 26;
    const int n = static_cast<int>(panels.size());
    // Large outputs are shown at half size: a reader sees the same, and the
    // picture stays small enough for the guide.
    const bool half = w >= kHalveFromWidth;
    const int pw = half ? w / 2 : w, ph = half ? h / 2 : h;
    // Two 320x180 panels with a title need 2*320 + 3*12 = 676 by 26 + 180 + 30 + 12 = 248 pixels;
    // the second starts at x = 344.
    Canvas c(n * pw + (n + 1) * gap, top + ph + caption + gap, {24, 24, 24});
    if (!title.empty()) c.text(gap, top - 6, title, 15, {235, 235, 235});
    for (int i = 0; i < n; ++i) {
        const int x = gap + i * (pw + gap);
        c.text(x, top + caption - 10, panels[i].caption, 15, {235, 235, 235});
        c.paste(x, top + caption, pw, ph, half ? halved(w, h, *panels[i].picture) : *panels[i].picture);
    }
    savePng(rig, name, c.width(), c.height(), c.bottomUp());
}

void saveSideBySide(Rig& rig, const std::string& name, int w, int h, const std::vector<uint8_t>& input,
                    const std::vector<uint8_t>& output, const std::vector<uint8_t>& truth,
                    const std::string& truthCaption) {
    savePanels(rig, name, w, h, {{&input, "camera input"}, {&output, "plugin output"}, {&truth, truthCaption}});
}

Row unavailable(const std::string& scenario, const std::string& why) {
    Row r;
    r.scenario = scenario;
    r.measured = "-";
    r.truth = "-";
    r.target = "-";
    r.verdict = Verdict::NotAvailable;
    r.note = why;
    return r;
}

// Leaves ms untouched when no number can be read.
bool labelLag(const std::string& label, int& ms) { return std::sscanf(label.c_str(), "Lag %d ms", &ms) == 1; }

// Frames are stored before the comparison, so size() - 1 is the index of the frame that switched.
void LagTestWatch::see(double t, double exposureMs, const std::vector<uint8_t>& out) {
    seen.push_back({t, exposureMs});
    const bool on = meanLuma(out) > kFlashThreshold;
    if (on != flashOn) {
        switches.push_back(t);
        switchFrames.push_back(seen.size() - 1);
    }
    flashOn = on;
}

// A switch at index 10 with a window of 5 frames needs 15 seen, indices 10 to 14. k must be a
// recorded switch.
bool LagTestWatch::followedFor(size_t k, double ms, double hostFps) const {
    return switchFrames[k] + static_cast<size_t>(framesWithin(ms, hostFps)) <= seen.size();
}

// Any change of label restarts the wait, and a label without a lag number never settles, however
// long it stays.
bool LagTestWatch::settled(double t, const std::string& now) {
    if (now != label) settledSince = t;
    label = now;
    int ms = 0;
    return labelLag(label, ms) && t - settledSince >= kLabelSettleMs;
}

}  // namespace show

// One host frame per mode, timed through plugMain on llvmpipe, at 1280 x 720
// and 1920 x 1080, with the panel off and on; predict with "Fine Motion" at
// 1920 x 1080 and 3840 x 2160, against pass-through and against the standard
// predict frame. The host calls glFinish after
// every frame so the GPU work of the frame is inside the timed region; each
// time is then reported as a ratio to the pass-through frame of the same size
// measured in the same moments (see frameBenchmark), next to the video memory
// the mode holds (every texture level and buffer the instance made, measured
// from the host side). Each mode with "Lag Watch" on is measured against the
// same mode with it off at 1920 x 1080, so that its ratio is what the watch
// adds to that mode's frame. Predict, both ways, is measured against the same
// mode of the plugin built without the live prediction gain
// (QelTarvidoWithoutGain, where scripts/bench.sh built it), so that its ratio
// is what the gain's passes and read-backs add.
//
// Run: bash scripts/bench.sh (prints Google Benchmark's table, then the
// ratio table).

#include <benchmark/benchmark.h>
#include <glad/gl.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/EglContext.h"
#include "support/HostSession.h"
#include "support/PluginHost.h"
#include "support/VirtualCamera.h"
#include "support/VirtualClock.h"

using namespace testsupport;

namespace {

constexpr uint32_t kPredict = 0, kDelay = 1, kLagTest = 2, kShowInfo = 4, kSmooth = 5, kFineMotion = 9,
                   kLagWatch = 10;
constexpr double kHostMs = 1000.0 / 60.0;
// Frames before timing: past the lazy program build, the smoothing's probing
// frames and the delay ring's filling.
constexpr int kWarmFrames = 90;

struct Mode {
    const char* name;
    float predictMs, delayMs;
    bool lagTest, smooth;
    double cameraFps;
    bool fine = false;
    // What each frame is measured against: the pass-through frame unless
    // named (a mode of kModes, with the same panel setting).
    const char* reference = nullptr;
    bool watch = false;
    // Measured against the same mode of the plugin built without the live
    // prediction gain.
    bool againstNoGain = false;
};

const Mode kModes[] = {
    {"pass-through", 0, 0, false, false, 30},
    {"predict", 40, 0, false, false, 30},
    {"smooth", 0, 0, false, true, 24},
    {"delay", 0, 120, false, false, 30},
    {"flash-test", 0, 0, true, false, 30},
};

struct Size {
    int w, h;
};
const Size kSizes[] = {{1280, 720}, {1920, 1080}};

// "Fine Motion" in predict mode, against pass-through and against the
// standard predict frame measured in the same moments (its ratio is then the
// finer way's cost over the standard way's), with the standard predict frame
// beside them at the sizes kSizes lacks.
const Mode kFineModes[] = {
    {"predict-fine", 40, 0, false, false, 30, true},
    {"predict-fine-vs-predict", 40, 0, false, false, 30, true, "predict"},
};
const Size kFineSizes[] = {{1920, 1080}, {3840, 2160}};

// "Lag Watch" on in every mode it draws its code in, each against the same
// mode with the watch off (same camera, same panel setting), so that the
// ratio is the watch's cost in that mode: the code in the output pass, the
// camera grid and its read-back, the correlation on the CPU. The watch runs
// from the start of the warm-up, past its fade-in (half a second), so the code
// is drawn at full scale while frames are timed.
const Mode kWatchModes[] = {
    {"pass-through+watch", 0, 0, false, false, 30, false, "pass-through", true},
    {"predict+watch", 40, 0, false, false, 30, false, "predict", true},
    {"delay+watch", 0, 120, false, false, 30, false, "delay", true},
    {"smooth+watch", 0, 0, false, true, 24, false, "smooth", true},
};
const Size kWatchSize = {1920, 1080};

// Predict, the standard way and the finer way, with the live prediction gain
// against the same mode without it.
const Mode kGainModes[] = {
    {"predict-vs-without-gain", 40, 0, false, false, 30, false, nullptr, false, true},
    {"predict-fine-vs-without-gain", 40, 0, false, false, 30, true, nullptr, false, true},
};
const Size kGainSize = {1920, 1080};

const Mode& referenceOf(const Mode& m) {
    if (m.reference != nullptr)
        for (const Mode& r : kModes)
            if (std::string(r.name) == m.reference) return r;
    return kModes[0];
}

PluginLibrary* gLib = nullptr;
PluginLibrary* gLibWithoutGain = nullptr;  // null where it was not built
VirtualClock* gClock = nullptr;

// A panning picture that cycles through a few precomputed frames, so that the
// camera's pictures cost no CPU time while frames are timed.
CameraPicture cycledPanning(int w, int h) {
    auto frames = std::make_shared<std::vector<std::vector<uint8_t>>>();
    const CameraPicture pan = panningPicture(3.0, 7);
    for (int i = 0; i < 6; ++i) frames->push_back(pan(i, w, h));
    return [frames](int64_t index, int, int) { return (*frames)[static_cast<size_t>(index % 6)]; };
}

// Bytes of every texture level and buffer whose name is live in the
// context, from the sizes GL reports; `skip` (the host's own framebuffer
// texture) left out.
double liveVideoBytes(GLuint skip = 0) {
    double bytes = 0;
    GLint unit = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    glActiveTexture(GL_TEXTURE15);
    for (GLuint name = 1; name < 4096; ++name) {
        if (name != skip && glIsTexture(name)) {
            glBindTexture(GL_TEXTURE_2D, name);
            for (int level = 0; level < 16; ++level) {
                GLint w = 0, h = 0, bits = 0, total = 0;
                glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
                glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
                if (w == 0 || h == 0) break;
                for (GLenum p : {GL_TEXTURE_RED_SIZE, GL_TEXTURE_GREEN_SIZE, GL_TEXTURE_BLUE_SIZE,
                                 GL_TEXTURE_ALPHA_SIZE, GL_TEXTURE_DEPTH_SIZE, GL_TEXTURE_STENCIL_SIZE}) {
                    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, p, &bits);
                    total += bits;
                }
                bytes += static_cast<double>(w) * h * total / 8.0;
            }
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        if (glIsBuffer(name)) {
            GLint size = 0;
            glBindBuffer(GL_COPY_READ_BUFFER, name);
            glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
            glBindBuffer(GL_COPY_READ_BUFFER, 0);
            bytes += size;
        }
    }
    glActiveTexture(static_cast<GLenum>(unit));
    while (glGetError() != GL_NO_ERROR) {
    }
    return bytes;
}

// One host frame through plugMain, then glFinish on the host's side so the
// GPU work of the frame is done when it returns; its real duration in ms (the
// plugin's own clocks are driven).
double timedFrame(HostSession& session, const ffgl::FFGLTextureStruct& record) {
    ffgl::FFGLTextureStruct input = record;
    const double t0 = VirtualClock::realSteadyMs();
    session.frame(&input);
    glFinish();
    return VirtualClock::realSteadyMs() - t0;
}

void applyMode(HostSession& session, const Mode& mode, bool panel) {
    session.setParameter(kPredict, mode.predictMs);
    session.setParameter(kDelay, mode.delayMs);
    session.setParameter(kLagTest, mode.lagTest ? 1.0f : 0.0f);
    session.setParameter(kSmooth, mode.smooth ? 1.0f : 0.0f);
    session.setParameter(kShowInfo, panel ? 1.0f : 0.0f);
    session.setParameter(kFineMotion, mode.fine ? 1.0f : 0.0f);
    session.setParameter(kLagWatch, mode.watch ? 1.0f : 0.0f);
}

// Every iteration renders one host frame in the mode and, right after it on
// the same input and clock, one frame of a second instance in the reference
// mode (pass-through unless the mode names another); the iteration's time is
// the mode's frame, and the ratio counter divides the sums of both. Measured
// in the same moments, the ratio does not drift with the load of the machine
// the way two separate benchmarks would.
void frameBenchmark(benchmark::State& state, Mode mode, Size size, bool panel) {
    VirtualCamera camera(size.w, size.h, mode.cameraFps, cycledPanning(size.w, size.h));
    camera.update(gClock->now());
    glFinish();
    // The reference instance first, settled, so that what is made after it
    // is the measured instance's (and its host framebuffer, left out).
    HostSession reference(mode.againstNoGain ? *gLibWithoutGain : *gLib);
    HostSession session(*gLib);
    if (!reference.instantiate(size.w, size.h)) {
        state.SkipWithError("instantiate failed");
        return;
    }
    const Mode& referenceMode = mode.againstNoGain ? mode : referenceOf(mode);
    const bool referencePasses = &referenceMode == &kModes[0];
    applyMode(reference, referenceMode, referencePasses ? false : panel);
    // A motion reference on a moving picture, past its lazy program build
    // and the making of its analysis set, so that its video memory is left
    // out too.
    for (int i = 0; i < (referencePasses ? 20 : 40); ++i) {
        if (!referencePasses) camera.update(gClock->now());
        timedFrame(reference, camera.record());
        if (!referencePasses) gClock->advance(kHostMs);
    }
    const double before = liveVideoBytes();
    if (!session.instantiate(size.w, size.h)) {
        state.SkipWithError("instantiate failed");
        return;
    }
    applyMode(session, mode, panel);
    for (int i = 0; i < kWarmFrames; ++i) {
        camera.update(gClock->now());
        timedFrame(session, camera.record());
        timedFrame(reference, camera.record());
        gClock->advance(kHostMs);
    }
    const double bytes = liveVideoBytes(session.framebuffer().texture) - before;
    double modeMs = 0, referenceMs = 0;
    int64_t iteration = 0;
    for (auto _ : state) {
        // The camera's upload is the host's work, not the plugin's.
        camera.update(gClock->now());
        glFinish();
        // Which of the two goes first alternates, so that neither gains from
        // the other having warmed the caches or settled the driver.
        const bool modeFirst = (++iteration % 2) == 0;
        const double first = timedFrame(modeFirst ? session : reference, camera.record());
        const double second = timedFrame(modeFirst ? reference : session, camera.record());
        const double ms = modeFirst ? first : second;
        referenceMs += modeFirst ? second : first;
        modeMs += ms;
        state.SetIterationTime(ms / 1000.0);
        gClock->advance(kHostMs);
    }
    state.counters["ratio"] = referenceMs > 0 ? modeMs / referenceMs : 0.0;
    state.counters["passMs"] = state.iterations() > 0 ? referenceMs / double(state.iterations()) : 0.0;
    state.counters["videoMB"] = bytes / (1024.0 * 1024.0);
    if (!session.violations().empty()) state.SkipWithError(session.describeViolations().c_str());
    session.deinstantiate();
    reference.deinstantiate();
}

std::string benchName(const Mode& m, Size s, bool panel) {
    return std::string(m.name) + (panel ? "+panel" : "") + "/" + std::to_string(s.w) + "x" + std::to_string(s.h);
}

// Prints Google Benchmark's own lines, then every mode as a ratio to the
// pass-through frame of the same size.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            Entry& e = entries_[r.run_name.function_name];  // without the "/manual_time" suffix
            e.ms = r.GetAdjustedRealTime();  // in the run's unit, milliseconds
            for (auto [key, out] : {std::pair{"videoMB", &e.mb}, std::pair{"ratio", &e.ratio},
                                    std::pair{"passMs", &e.passMs}}) {
                const auto it = r.counters.find(key);
                if (it != r.counters.end()) *out = it->second.value;
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n| mode | size | ms per frame | pass-through ms, same moments | ratio to pass-through | "
                    "panel adds | video MB |\n");
        std::printf("|---|---|---|---|---|---|---|\n");
        for (const Size s : kSizes)
            for (const Mode& m : kModes)
                for (const bool panel : {false, true}) printRow(m, s, panel);
        for (const Size s : kFineSizes) {
            printRow(kModes[1], s, false);
            printRow(kFineModes[0], s, false);
        }
        // The finer way against the standard way, frame by frame.
        bool header = false;
        for (const Size s : kFineSizes) {
            const auto it = entries_.find(benchName(kFineModes[1], s, false));
            if (it == entries_.end()) continue;
            if (!header) {
                std::printf("\n| mode | size | ms per frame | standard predict ms, same moments | ratio fine / standard "
                            "| video MB |\n|---|---|---|---|---|---|\n");
                header = true;
            }
            std::printf("| predict + fine | %d x %d | %.2f | %.2f | %.2f | %.2f |\n", s.w, s.h, it->second.ms,
                        it->second.passMs, it->second.ratio, it->second.mb);
        }
        // Each mode with the watch on against the same mode with it off; the
        // video memory the watch adds is its row's less the same mode's row
        // without it (where that ran too).
        header = false;
        for (const Mode& m : kWatchModes) {
            const auto it = entries_.find(benchName(m, kWatchSize, false));
            if (it == entries_.end()) continue;
            if (!header) {
                std::printf("\n| mode | size | ms per frame, watch on | same mode, watch off, ms, same moments | "
                            "ratio on / off | video MB | watch adds MB |\n|---|---|---|---|---|---|---|\n");
                header = true;
            }
            const auto off = entries_.find(benchName(referenceOf(m), kWatchSize, false));
            char adds[32] = "";
            if (off != entries_.end())
                std::snprintf(adds, sizeof adds, "%.4f", it->second.mb - off->second.mb);
            std::printf("| %s | %d x %d | %.2f | %.2f | %.3f | %.2f | %s |\n", m.name, kWatchSize.w, kWatchSize.h,
                        it->second.ms, it->second.passMs, it->second.ratio, it->second.mb, adds);
        }
        // Predict with the live prediction gain against the same mode
        // without it.
        header = false;
        for (const Mode& m : kGainModes) {
            const auto it = entries_.find(benchName(m, kGainSize, false));
            if (it == entries_.end()) continue;
            if (!header) {
                std::printf("\n| mode | size | ms per frame, with the gain | same mode without it, ms, same moments | "
                            "ratio with / without |\n|---|---|---|---|---|\n");
                header = true;
            }
            std::printf("| %s | %d x %d | %.2f | %.2f | %.3f |\n", m.fine ? "predict + fine" : "predict", kGainSize.w,
                        kGainSize.h, it->second.ms, it->second.passMs, it->second.ratio);
        }
    }

private:
    struct Entry {
        double ms = 0, mb = 0, ratio = 0, passMs = 0;
    };
    void printRow(const Mode& m, Size s, bool panel) {
        const std::string name = benchName(m, s, panel);
        if (!printed_.insert(name).second) return;
        const auto it = entries_.find(name);
        if (it == entries_.end()) return;
        const auto off = entries_.find(benchName(m, s, false));
        char adds[32] = "";
        if (panel && off != entries_.end() && off->second.ratio > 0)
            std::snprintf(adds, sizeof adds, "%+.1f %%", 100.0 * (it->second.ratio / off->second.ratio - 1.0));
        std::printf("| %s%s | %d x %d | %.2f | %.2f | %.2f | %s | %.2f |\n", m.fine ? "predict + fine" : m.name,
                    panel ? " + panel" : "", s.w, s.h, it->second.ms, it->second.passMs, it->second.ratio, adds,
                    it->second.mb);
    }
    std::map<std::string, Entry> entries_;
    std::set<std::string> printed_;
};

}  // namespace

int main(int argc, char** argv) {
    if (!sharedContext().ok()) {
        std::fprintf(stderr, "no GL context: %s\n", sharedContext().error().c_str());
        return 1;
    }
    // Another build of the plugin can be measured in its place (to compare a
    // change against the committed one).
    const char* other = std::getenv("TARVIDO_BENCH_PLUGIN");
    PluginLibrary lib(other != nullptr ? other : TARVIDO_PLUGIN_PATH);
    if (!lib.ok()) {
        std::fprintf(stderr, "%s\n", lib.error().c_str());
        return 1;
    }
    PluginLibrary withoutGain(TARVIDO_WITHOUT_GAIN_PLUGIN_PATH);
    VirtualClock clock;
    gLib = &lib;
    if (withoutGain.ok()) gLibWithoutGain = &withoutGain;
    gClock = &clock;
    const auto add = [](const Mode& m, Size s, bool panel) {
        benchmark::RegisterBenchmark(benchName(m, s, panel).c_str(), frameBenchmark, m, s, panel)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
    };
    for (const Size s : kSizes)
        for (const Mode& m : kModes)
            for (const bool panel : {false, true}) add(m, s, panel);
    for (const Size s : kFineSizes) {
        bool standardThere = false;
        for (const Size t : kSizes) standardThere = standardThere || (t.w == s.w && t.h == s.h);
        if (!standardThere) add(kModes[1], s, false);
        for (const Mode& m : kFineModes) add(m, s, false);
    }
    for (const Mode& m : kWatchModes) add(m, kWatchSize, false);
    if (gLibWithoutGain != nullptr)
        for (const Mode& m : kGainModes) add(m, kGainSize, false);
    else
        std::fprintf(stderr, "no plugin without the live gain (build QelTarvidoWithoutGain): its rows are left out\n");
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

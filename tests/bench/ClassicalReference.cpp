// The classical yardstick beside the plugin's two motion pipelines: OpenCV's
// DIS optical flow at its "fast" preset each way between the two newest
// camera frames, the forward-backward consistency gate, every texel pushed
// 0.8 of its motion, and the plugin's own backward warp of the newest camera
// frame (ClassicalPredictor.h). It is judged exactly as the show's footage
// scenario judges the pipelines: the same clips (the development clips made
// in memory with the same seed and camera effects, video files decoded at
// the same width), the same virtual camera (phase, latency, noise) at the
// same rates in a host of the same rate, the same warm-up, and on the same
// host frames (those a camera frame arrives on): the gain over the late
// camera picture against the true future frame, and the share of frames on
// which the prediction was further from it than the late picture. Both one
// camera frame ahead (what the show's footage rows give) and two.
//
// The command line is the show's (--clips, --footage, --size, --seconds,
// --seed, --latency-ms, --noise, --camera-fps, --host-fps, --full, as
// tarvido-show reads them; the other options are read and do nothing here),
// plus --real DIR: every video file in DIR, each a clip of the "real" set.
//
// Run: build/linux/tests/bench/tarvido_classical --clips held-out
// (only built where OpenCV is installed).

#include <glad/gl.h>
#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ClassicalPredictor.h"
#include "plugin/Parameters.h"
#include "show/Compare.h"
#include "show/Measure.h"
#include "show/Options.h"
#include "show/ScenarioTable.h"
#include "show/Stage.h"
#include "show/clips/Clip.h"
#include "show/clips/DevClips.h"
#include "support/EglContext.h"
#include "support/VirtualCamera.h"
#include "support/VirtualClock.h"

#ifndef TARVIDO_SHOW_FOOTAGE
#define TARVIDO_SHOW_FOOTAGE ""
#endif

namespace {

constexpr int kLeads = 2;  // judged one and two camera frames ahead

struct Choice {
    show::FootageChoice clip;
    std::string set;  // "tuning", "held-out", "real"
};

struct Result {
    std::string failure;
    int w = 0, h = 0;
    double fps = 0.0;
    show::Tally tally[kLeads];
};

// The flow from `from` to `to` (8-bit luma), 2 floats per texel.
std::vector<float> disFlow(cv::DISOpticalFlow& dis, const std::vector<uint8_t>& from, const std::vector<uint8_t>& to,
                           int w, int h) {
    const cv::Mat a(h, w, CV_8UC1, const_cast<uint8_t*>(from.data()));
    const cv::Mat b(h, w, CV_8UC1, const_cast<uint8_t*>(to.data()));
    cv::Mat flow;
    dis.calc(a, b, flow);
    std::vector<float> out(static_cast<size_t>(w) * h * 2);
    for (int y = 0; y < h; ++y) std::memcpy(&out[static_cast<size_t>(y) * w * 2], flow.ptr<float>(y), sizeof(float) * w * 2);
    return out;
}

// The clip as the footage scenario opens it.
std::unique_ptr<show::Clip> openClip(const show::FootageChoice& choice, const show::Options& o, std::string& error) {
    if (!choice.file.empty()) {
        auto file = std::make_unique<show::FootageClip>();
        if (!file->open(choice.file, o.width, error)) return nullptr;
        return file;
    }
    return show::makeDevClip(choice.name, o.width, o.height, o.seed * 7919u + 17u, show::ClipEffects{}, error);
}

// The camera's rate for a clip, as the footage scenario chooses it.
double filmingFps(const show::Options& o, const show::Clip& clip) {
    if (o.cameraFps > 0.0) return o.cameraFps;
    const double own = clip.fps();
    return own >= 1000.0 / static_cast<double>(tarvido::kPredictMaxMs) ? own : show::scenarioCameraFps(o, "footage");
}

// One clip filmed by the footage scenario's camera, the classical predictor
// in the plugin's place.
Result play(const show::FootageChoice& choice, const show::Options& o, testsupport::VirtualClock& clock) {
    Result r;
    std::unique_ptr<show::Clip> clip = openClip(choice, o, r.failure);
    if (clip == nullptr) return r;
    const int w = clip->width(), h = clip->height();
    r.w = w;
    r.h = h;
    const double fps = filmingFps(o, *clip);
    r.fps = fps;
    const double seconds = show::measuredSeconds(o, "footage");
    const int64_t warmUp = show::framesWithin(std::min(1500.0, seconds * 1000.0 / 3.0), o.hostFps);
    testsupport::CameraOptions options = show::cameraOptions(o, "footage");
    if (choice.file.empty()) options.noise = 0.0;
    std::vector<uint8_t> held;
    testsupport::VirtualCamera camera(
        w, h, fps,
        [&](int64_t index, double, int, int) {
            if (const std::vector<uint8_t>* f = clip->frame(index)) held = *f;
            return held;
        },
        clock.now(), show::cameraPhase(o, "footage", fps), options);

    cv::Ptr<cv::DISOpticalFlow> dis = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_FAST);
    const int margin = std::max(4, h / 24);
    std::vector<uint8_t> previous = camera.pixels();
    const int64_t frames = std::llround(seconds * o.hostFps);
    for (int64_t i = 0; i < frames; ++i) {
        const bool fresh = camera.update(clock.now());
        clock.advance(show::hostIntervalMs(o));
        if (!fresh) continue;
        const std::vector<uint8_t> newest = camera.pixels();
        const std::vector<uint8_t> before = std::move(previous);
        previous = newest;
        // The future frames the predictions are judged against; the show's
        // play ends when the next one is past the clip.
        std::vector<float> truth[kLeads];
        for (int lead = 1; lead <= kLeads; ++lead)
            if (const std::vector<uint8_t>* f = clip->frame(camera.frameIndex() + lead)) truth[lead - 1] = show::luma(*f);
        if (truth[0].empty()) {
            if (const auto* dev = dynamic_cast<const show::DevClip*>(clip.get()); dev && !dev->lastError().empty())
                r.failure = dev->lastError();
            break;
        }
        if (i < warmUp) continue;

        const std::vector<uint8_t> lumaNew = classical::luma8(newest), lumaOld = classical::luma8(before);
        const std::vector<float> motion =
            classical::gatedMotion(disFlow(*dis, lumaNew, lumaOld, w, h), disFlow(*dis, lumaOld, lumaNew, w, h), w, h);
        const std::vector<float> late = show::luma(newest);
        for (int lead = 1; lead <= kLeads; ++lead) {
            if (truth[lead - 1].empty()) continue;
            const std::vector<uint8_t> predicted = classical::backwardWarp(newest, w, h, motion, classical::kReach * lead);
            r.tally[lead - 1].add(show::meanSquaredError(late, truth[lead - 1], w, h, margin),
                                  show::meanSquaredError(show::luma(predicted), truth[lead - 1], w, h, margin));
        }
    }
    clock.advance(1000.0);
    return r;
}

std::string db(double v) { return show::dbText(v); }

}  // namespace

int main(int argc, char** argv) {
    // --real DIR is this tool's; every other argument is the show's.
    std::vector<char*> rest{argv[0]};
    std::vector<std::string> realDirs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--real" && i + 1 < argc) {
            realDirs.emplace_back(argv[++i]);
        } else if (a.rfind("--real=", 0) == 0) {
            realDirs.push_back(a.substr(7));
        } else {
            rest.push_back(argv[i]);
        }
    }
    show::Options o;
    o.footage = TARVIDO_SHOW_FOOTAGE;
    o.scenarios = {"footage"};
    std::string error;
    if (!show::parseOptions(static_cast<int>(rest.size()), rest.data(), o, error)) {
        std::fprintf(stderr, "tarvido_classical: %s\n", error.c_str());
        return 1;
    }
    if (o.help) {
        std::printf("tarvido_classical [the show's footage options] [--real DIR]...\n"
                    "The classical predictor (DIS fast, consistency gate, reach %.1f, the plugin's backward warp)\n"
                    "judged as the show's footage scenario judges the motion pipelines, one and two camera\n"
                    "frames ahead. --clips and --footage choose the show's clips (default: the show's own);\n"
                    "--real DIR adds every video file in DIR as a clip of the \"real\" set; with --real\n"
                    "alone only those are played.\n",
                    classical::kReach);
        return 0;
    }

    std::vector<show::FootageChoice> dev;
    for (const show::ClipInfo& c : show::devClips()) dev.push_back({c.name, "", c.set == show::ClipSet::HeldOut});
    std::vector<Choice> choices;
    if (realDirs.empty() || !o.clips.empty() || o.footageGiven) {
        const std::string unknown = show::unknownFootageClip(o, dev);
        if (!unknown.empty()) {
            std::fprintf(stderr, "tarvido_classical: --clips: '%s' is no clip or set of the show\n", unknown.c_str());
            return 1;
        }
        for (const show::FootageChoice& c : show::footageClips(o, dev)) choices.push_back({c, c.heldOut ? "held-out" : "tuning"});
    }
    for (const std::string& dir : realDirs) {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".mkv" || ext == ".mp4" || ext == ".avi" || ext == ".webm"))
                files.push_back(entry.path());
        }
        if (ec || files.empty()) {
            std::fprintf(stderr, "tarvido_classical: --real: no video file in '%s'\n", dir.c_str());
            return 1;
        }
        std::sort(files.begin(), files.end());
        for (const auto& f : files) choices.push_back({{f.filename().string(), f.string(), true}, "real"});
    }

    if (!testsupport::sharedContext().ok()) {
        std::fprintf(stderr, "tarvido_classical: no GL context: %s\n", testsupport::sharedContext().error().c_str());
        return 1;
    }
    // One thread: the same figures on every run and machine, and room for
    // the other work on a shared one.
    cv::setNumThreads(1);
    testsupport::VirtualClock clock;

    std::printf("Classical predictor (DIS fast, forward-backward gate, reach %.1f, backward warp) in the footage "
                "scenario's place: %dx%d pictures, %.0f Hz host, seed %u, %.1f s per clip. Gain over the late camera "
                "picture against the true frame one / two camera frames ahead; worse: share of judged frames on which "
                "the prediction was further from it than the late picture.\n\n",
                classical::kReach, o.width, o.height, o.hostFps, o.seed, show::measuredSeconds(o, "footage"));
    std::printf("| set | clip | played | judged | late picture, luma rms | one ahead | worse | judged | two ahead | worse |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    struct SetSum {
        std::string set;
        int clips[kLeads] = {0, 0};
        double gain[kLeads] = {0, 0};
        int64_t judged[kLeads] = {0, 0}, worse[kLeads] = {0, 0};
    };
    std::vector<SetSum> sums;
    int failures = 0;
    for (const Choice& c : choices) {
        const Result r = play(c.clip, o, clock);
        if (!r.failure.empty() || r.tally[0].judged == 0) {
            std::printf("| %s | %s | - | - | - | %s | | | | |\n", c.set.c_str(), c.clip.name.c_str(),
                        r.failure.empty() ? "too short to judge" : r.failure.c_str());
            ++failures;
            continue;
        }
        const show::Tally& one = r.tally[0];
        const show::Tally& two = r.tally[1];
        std::printf("| %s | %s | %dx%d at %.0f fps | %lld | %.1f | %s | %s | %lld | %s | %s |\n", c.set.c_str(),
                    c.clip.name.c_str(), r.w, r.h, r.fps, static_cast<long long>(one.judged),
                    std::sqrt(one.errIn / static_cast<double>(one.judged)), db(one.gain()).c_str(),
                    show::shareText(one.worseShare()).c_str(), static_cast<long long>(two.judged),
                    db(two.gain()).c_str(), two.judged > 0 ? show::shareText(two.worseShare()).c_str() : "-");
        auto it = std::find_if(sums.begin(), sums.end(), [&](const SetSum& s) { return s.set == c.set; });
        if (it == sums.end()) {
            sums.push_back({c.set});
            it = sums.end() - 1;
        }
        for (int k = 0; k < kLeads; ++k) {
            if (r.tally[k].judged == 0) continue;
            ++it->clips[k];
            it->gain[k] += r.tally[k].gain();
            it->judged[k] += r.tally[k].judged;
            it->worse[k] += r.tally[k].worse;
        }
    }
    for (const SetSum& s : sums) {
        auto share = [&](int k) {
            return show::shareText(s.judged[k] > 0 ? static_cast<double>(s.worse[k]) / s.judged[k] : 0.0);
        };
        auto mean = [&](int k) { return s.clips[k] > 0 ? db(s.gain[k] / s.clips[k]) : std::string("-"); };
        std::printf("| %s | **mean of %d** | | %lld | | %s | %s | %lld | %s | %s |\n", s.set.c_str(), s.clips[0],
                    static_cast<long long>(s.judged[0]), mean(0).c_str(), share(0).c_str(),
                    static_cast<long long>(s.judged[1]), mean(1).c_str(), share(1).c_str());
    }
    return failures == 0 ? 0 : 1;
}

// tarvido-clips: writes the development clips (photos filmed along known
// paths, see DevClips.h) as lossless video files, one per clip, for the
// show's footage scenario (--footage FILE) or any player. The camera effects
// are on unless switched off one by one (--no-blur, ...) or all (--clean).
// --list also names the real development clips (RealClips.h), which are
// files already and are played where they lie.

#include "show/clips/ClipFile.h"
#include "show/clips/DevClips.h"
#include "show/clips/RealClips.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>

// Arguments are settled first, then the clips are made one after another, and the first failure
// ends the run while files written before it stay. Exit code 2 means a missing or malformed
// argument found here, 1 a folder, clip or picture that could not be made; parse errors return
// CLI11's own code.
int main(int argc, char** argv) {
    std::string out, size = "320x180", only, set;
    uint32_t seed = 1;
    bool stills = false, list = false, clean = false;
    show::ClipEffects effects;
    CLI::App app{"Writes the development clips as lossless FFV1 video (.mkv), 3 s each at the clip's own rate, "
                 "filmed with a camera's effects (each on unless switched off)"};
    app.add_option("--out", out, "folder to write NAME.mkv into (made if missing)");
    app.add_option("--size", size, "picture size WxH (default 320x180)");
    app.add_option("--clip", only, "write only these clips (comma list; default all)");
    app.add_option("--set", set, "write only the clips of this set: tuning or held-out")
        ->check(CLI::IsMember({"tuning", "held-out"}));
    app.add_option("--seed", seed, "seed of the sensor noise and the exposure's moments (default 1)");
    // The name after the exclamation mark is the flag's negative form and stores false. With
    // neither form given the variable keeps its default from ClipEffects, which is true for all
    // five effects.
    app.add_flag("--blur,!--no-blur", effects.motionBlur, "motion blur over half a frame interval");
    app.add_flag("--rolling-shutter,!--no-rolling-shutter", effects.rollingShutter,
                 "rows read out top first over 0.8 of a frame interval");
    app.add_flag("--exposure,!--no-exposure", effects.exposureDrift, "auto exposure drifting by a few percent");
    app.add_flag("--noise,!--no-noise", effects.noise, "sensor noise growing with the signal");
    app.add_flag("--h264,!--no-h264", effects.h264,
                 "H.264 at a network camera's bitrate (3 Mbit/s at 1080p, scaled by area), decoded again");
    app.add_flag("--clean", clean, "none of the camera effects: the scene alone at each frame time");
    app.add_flag("--stills", stills, "also write NAME.png: frames at a quarter, half and three quarters of the clip side by side");
    app.add_flag("--list", list,
                 "list the clips (name, set, frame rate, what it shows), then the real development clips, and exit");
    CLI11_PARSE(app, argc, argv);
    // Applied after parsing, so --clean wins over an explicit --noise or --blur wherever it stands
    // on the command line.
    if (clean) effects = show::ClipEffects::none();

    // Comes before the checks on --size and --out, so a listing needs neither.
    if (list) {
        for (const show::ClipInfo& clip : show::devClips())
            std::printf("%-9s %-9s %2.0f fps  %s\n", clip.name.c_str(), show::clipSetName(clip.set), clip.fps,
                        clip.what.c_str());
        std::printf("real development clips in %s (files, not written here):\n", show::realClipFolder().c_str());
        for (const show::ClipInfo& clip : show::realClips())
            std::printf("%-11s %-9s %2.0f fps  %s\n", clip.name.c_str(), show::clipSetName(clip.set), clip.fps,
                        clip.what.c_str());
        return 0;
    }
    std::smatch m;
    static const std::regex sizePattern("([0-9]{1,5})x([0-9]{1,5})");
    // The whole string must match, and five digits at most keep std::stoi below from overflowing.
    // The range itself is checked in makeDevClip. The matches point into size, which must stay
    // unchanged until they are read.
    if (!std::regex_match(size, m, sizePattern)) {
        std::fprintf(stderr, "tarvido-clips: --size wants WxH, e.g. 320x180, not '%s'\n", size.c_str());
        return 2;
    }
    if (out.empty()) {
        std::fprintf(stderr, "tarvido-clips: --out DIR is needed\n");
        return 2;
    }
    const int w = std::stoi(m[1]), h = std::stoi(m[2]);
    std::vector<std::string> names;
    if (only.empty()) {
        // The set filter applies only when no clip is named; names given with --clip are taken as
        // they are, in the order given.
        for (const show::ClipInfo& clip : show::devClips())
            if (set.empty() || set == show::clipSetName(clip.set)) names.push_back(clip.name);
    } else {
        // With "a,bc" the first pass finds the comma at 1 and takes "a"; the second starts at 2,
        // finds none, so min gives the length 4 and it takes "bc"; at becomes 5 and the loop ends.
        for (size_t at = 0; at <= only.size();) {
            const size_t comma = std::min(only.find(',', at), only.size());
            names.push_back(only.substr(at, comma - at));
            at = comma + 1;
        }
    }
    std::error_code made;
    std::filesystem::create_directories(out, made);
    // The error code is tested rather than the return value, which is also false when the folder
    // already exists.
    if (made) {
        std::fprintf(stderr, "tarvido-clips: cannot make '%s': %s\n", out.c_str(), made.message().c_str());
        return 1;
    }
    for (const std::string& name : names) {
        const auto started = std::chrono::steady_clock::now();
        std::string error;
        std::unique_ptr<show::DevClip> clip = show::makeDevClip(name, w, h, seed, effects, error);
        const std::string path = out + "/" + name + ".mkv";
        if (!clip || !show::writeClipFile(*clip, path, error)) {
            // frame() reports a codec failure only as null, so the reason kept in the clip
            // replaces the writer's message. When the clip could not be made at all, makeDevClip
            // has already filled error.
            if (clip && !clip->lastError().empty()) error = clip->lastError();
            std::fprintf(stderr, "tarvido-clips: %s: %s\n", name.c_str(), error.c_str());
            return 1;
        }
        if (stills) {
            // Three moments side by side: enough to see what moves and what
            // changes in place.
            std::vector<uint8_t> strip(static_cast<size_t>(3 * w) * h * 4);
            for (int part = 0; part < 3; ++part) {
                // Multiplying before dividing keeps the rounding small: 90 frames give 22, 45 and
                // 67. Each picture is copied before the next is asked for, because the pointer
                // lasts only for a few frames.
                const std::vector<uint8_t>* f = clip->frame(clip->frameCount() * (part + 1) / 4);
                if (f == nullptr) break;
                // Clip and strip both hold rows bottom-up, so rows are copied without flipping. At
                // w = 320, row 1 of part 2 starts at pixel 960 + 640 = 1600, byte 6400.
                for (int y = 0; y < h; ++y)
                    std::copy_n(f->data() + static_cast<size_t>(y) * w * 4, static_cast<size_t>(w) * 4,
                                strip.data() + (static_cast<size_t>(y) * 3 * w + static_cast<size_t>(part) * w) * 4);
            }
            if (!show::writePicturePng(strip, 3 * w, h, out + "/" + name + ".png", error)) {
                std::fprintf(stderr, "tarvido-clips: %s: %s\n", name.c_str(), error.c_str());
                return 1;
            }
        }
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // The search always succeeds here: makeDevClip accepted the name from devClipKinds(), and
        // devClips() is copied from that same list.
        const auto info = std::find_if(show::devClips().begin(), show::devClips().end(),
                                       [&](const show::ClipInfo& c) { return c.name == name; });
        std::printf("%s (%lldx%lld, %lld frames at %.0f fps, %s; made in %.1f s)\n", path.c_str(),
                    static_cast<long long>(w), static_cast<long long>(h), static_cast<long long>(clip->frameCount()),
                    clip->fps(), show::clipSetName(info->set), took);
    }
    return 0;
}

// tarvido-clips: writes the development clips (photos filmed along known
// paths, see DevClips.h) as lossless video files, one per clip, for the
// show's footage scenario (--footage FILE) or any player.

#include "show/clips/ClipFile.h"
#include "show/clips/DevClips.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <regex>

int main(int argc, char** argv) {
    std::string out, size = "320x180", only;
    uint32_t seed = 1;
    bool stills = false, list = false;
    CLI::App app{"Writes the development clips as lossless FFV1 video (.mkv), 3 s at 30 fps each"};
    app.add_option("--out", out, "folder to write NAME.mkv into (made if missing)");
    app.add_option("--size", size, "picture size WxH (default 320x180)");
    app.add_option("--clip", only, "write only these clips (comma list; default all)");
    app.add_option("--seed", seed, "sensor noise seed; 0 writes clean pictures (default 1)");
    app.add_flag("--stills", stills, "also write each clip's middle frame as NAME.png");
    app.add_flag("--list", list, "list the clips and exit");
    CLI11_PARSE(app, argc, argv);

    if (list) {
        for (const show::ClipInfo& clip : show::devClips()) std::printf("%-10s %s\n", clip.name.c_str(), clip.what.c_str());
        return 0;
    }
    std::smatch m;
    static const std::regex sizePattern("([0-9]{1,5})x([0-9]{1,5})");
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
        for (const show::ClipInfo& clip : show::devClips()) names.push_back(clip.name);
    } else {
        for (size_t at = 0; at <= only.size();) {
            const size_t comma = std::min(only.find(',', at), only.size());
            names.push_back(only.substr(at, comma - at));
            at = comma + 1;
        }
    }
    std::error_code made;
    std::filesystem::create_directories(out, made);
    if (made) {
        std::fprintf(stderr, "tarvido-clips: cannot make '%s': %s\n", out.c_str(), made.message().c_str());
        return 1;
    }
    for (const std::string& name : names) {
        std::string error;
        std::unique_ptr<show::DevClip> clip = show::makeDevClip(name, w, h, seed, error);
        const std::string path = out + "/" + name + ".mkv";
        if (!clip || !show::writeClipFile(*clip, path, error)) {
            std::fprintf(stderr, "tarvido-clips: %s: %s\n", name.c_str(), error.c_str());
            return 1;
        }
        if (stills) {
            const int64_t middle = clip->frameCount() / 2;
            if (!show::writePicturePng(*clip->frame(middle), w, h, out + "/" + name + ".png", error)) {
                std::fprintf(stderr, "tarvido-clips: %s: %s\n", name.c_str(), error.c_str());
                return 1;
            }
        }
        std::printf("%s (%lldx%lld, %lld frames at %.0f fps)\n", path.c_str(), static_cast<long long>(w),
                    static_cast<long long>(h), static_cast<long long>(clip->frameCount()), clip->fps());
    }
    return 0;
}

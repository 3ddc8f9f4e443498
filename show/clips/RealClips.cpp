/*
 * Builds the table of real clips once, on the first call, from a fixed list of words and parts,
 * and joins a clip's name to the folder for its path. Nothing here reads the disk, so a clip added
 * to the folder also needs its own entry, placed in name order.
 */
#include "show/clips/RealClips.h"

#ifndef TARVIDO_REAL_CLIPS
// Relative, so without a build-time folder the clips are found only from a directory holding
// show/.
#define TARVIDO_REAL_CLIPS "show/clips/real"
#endif

namespace show {

const std::vector<ClipInfo>& realClips() {
    // Alternately tuning and held out in the order of the names (see
    // RealClips.h); each a person signing the word to an office webcam.
    static const std::vector<ClipInfo> clips = [] {
        struct Entry {
            const char* word;
            ClipSet set;
        };
        static const Entry entries[] = {
            {"bird", ClipSet::Tuning},    {"brother", ClipSet::HeldOut}, {"eat", ClipSet::Tuning},
            {"help", ClipSet::HeldOut},   {"hungry", ClipSet::Tuning},   {"learn", ClipSet::HeldOut},
            {"milk", ClipSet::Tuning},    {"night", ClipSet::HeldOut},   {"no", ClipSet::Tuning},
            {"school", ClipSet::HeldOut}, {"sorry", ClipSet::Tuning},    {"student", ClipSet::HeldOut},
            {"thanks", ClipSet::Tuning},  {"want", ClipSet::HeldOut},    {"yes", ClipSet::Tuning},
        };
        std::vector<ClipInfo> list;
        for (const Entry& e : entries)
            list.push_back({std::string(e.word) + ".mkv",
                            "a person signing \"" + std::string(e.word) + "\" to an office webcam, 640x480", e.set,
                            30.0});
        return list;
    }();
    return clips;
}

std::string realClipFolder() { return TARVIDO_REAL_CLIPS; }

// Joins without looking in the table or on the disk; a wrong name shows only when the file is
// opened.
std::string realClipPath(const std::string& name) { return realClipFolder() + "/" + name; }

}  // namespace show

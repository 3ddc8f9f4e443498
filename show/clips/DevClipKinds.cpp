/*
 * Gathers the clips of the separate kinds into one list, built on first use and kept for the life
 * of the program. The plain listing, the names and the photo lookup are all derived from it, so
 * they agree in content and order.
 */
#include "show/clips/DevClipKinds.h"

#include <algorithm>

namespace show {

const std::vector<DevClipKind>& devClipKinds() {
    static const std::vector<DevClipKind> all = [] {
        std::vector<DevClipKind> clips;
        // The order of this list sets the order of clips within each set.
        for (auto kind : {panClips, parallaxClips, rollZoomClips, thinClips, patternClips, swingClips, flashCutClips,
                          handHeldClips, screenClips, followClips, nonRigidClips, blinkClips})
            for (DevClipKind& clip : kind()) clips.push_back(std::move(clip));
        // The stable form keeps that order on both sides of the split; a plain partition could
        // shuffle it.
        std::stable_partition(clips.begin(), clips.end(),
                              [](const DevClipKind& c) { return c.info.set == ClipSet::Tuning; });
        return clips;
    }();
    return all;
}

const std::vector<ClipInfo>& devClips() {
    static const std::vector<ClipInfo> infos = [] {
        std::vector<ClipInfo> list;
        for (const DevClipKind& kind : devClipKinds()) list.push_back(kind.info);
        return list;
    }();
    return infos;
}

std::vector<std::string> devClipNames() {
    std::vector<std::string> names;
    for (const ClipInfo& c : devClips()) names.push_back(c.name);
    return names;
}

std::vector<std::string> devClipPhotos(const std::string& name) {
    for (const DevClipKind& k : devClipKinds())
        if (k.info.name == name) return k.photos;
    return {};
}

}  // namespace show

#pragma once
// The development clips, one kind of clip to a file: each Scene*.cpp holds
// a scene (what the camera films, with its known motion) and the clips made
// of it, each clip's name, set, rate and one-line description written there
// once; everything that lists clips (devClips(), the tools' listings, the
// show's clip choices) is derived from the kinds below. A new kind of clip
// is a file of its own, a line here and a line in CMakeLists.txt.

#include "show/clips/DevClips.h"
#include "show/clips/SceneKit.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace show {

// One development clip: what it is, the photos it films (decoded once per
// clip, shared between its layers) and how its scene is made.
struct DevClipKind {
    ClipInfo info;
    std::vector<std::string> photos;  // file names in devClipPhotoFolder()
    double photoWidth;                // each photo's shown width, in picture widths
    // The scene at w x h; u is the picture width over 320, the width the
    // scene is laid out for.
    std::function<std::unique_ptr<DevScene>(scenekit::Photos, double u, int w, int h)> make;
};

// The clips of each kind, one file each.
std::vector<DevClipKind> panClips();       // ScenePan.cpp
std::vector<DevClipKind> parallaxClips();  // SceneParallax.cpp
std::vector<DevClipKind> rollZoomClips();  // SceneRollZoom.cpp
std::vector<DevClipKind> thinClips();      // SceneThin.cpp
std::vector<DevClipKind> patternClips();   // ScenePattern.cpp
std::vector<DevClipKind> swingClips();     // SceneSwing.cpp
std::vector<DevClipKind> flashCutClips();  // SceneFlashCut.cpp
std::vector<DevClipKind> handHeldClips();  // SceneHandHeld.cpp
std::vector<DevClipKind> screenClips();    // SceneScreen.cpp
std::vector<DevClipKind> followClips();    // SceneFollow.cpp
std::vector<DevClipKind> nonRigidClips();  // SceneNonRigid.cpp
std::vector<DevClipKind> blinkClips();     // SceneBlink.cpp

// Every development clip in the order devClips() lists them: the kinds in
// the order above, the tuning set's clips first, then the held-out set's.
const std::vector<DevClipKind>& devClipKinds();

}  // namespace show

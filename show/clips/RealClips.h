#pragma once
// Real development footage: short clips of people signing to a webcam in an
// office (640 x 480, 30 fps, H.264, about two seconds each), kept in the
// repository under show/clips/real/ with their credit (ATTRIBUTION.md there,
// CC BY 4.0). They hold what the generated clips lack: hands and faces moving
// on their own paths, motion blur, sensor noise and a webcam's compression.
//
// The clips were split by clip into a tuning part and a held-out part before
// any figure was taken on them, as the generated clips are (ClipSet): the
// motion pipelines may be tuned on the tuning part only, and the held-out
// part is what they are judged on. The rule, fixed beforehand: the clips in
// the order of their file names, alternately tuning and held out, the first
// tuning (8 tuning, 7 held out). The split is written in the table itself
// (RealClips.cpp), so that a clip added later takes a part of its own and
// moves none of the others.

#include "show/clips/DevClips.h"

#include <string>
#include <vector>

namespace show {

// The real clips in the order of their file names: name the file's name
// ("bird.mkv"), the part it belongs to, its frame rate.
const std::vector<ClipInfo>& realClips();

// Folder holding them (the repository's show/clips/real);
// TARVIDO_REAL_CLIPS at build time.
std::string realClipFolder();

// The file of a real clip: realClipFolder() / name.
std::string realClipPath(const std::string& name);

}  // namespace show

#pragma once
// Writing a clip to disk so that any player, and the show's footage
// scenario, can read it back: FFV1 (lossless) in a Matroska file, and a
// single picture as PNG for a quick look.

#include "show/clips/Clip.h"

#include <cstdint>
#include <string>
#include <vector>

namespace show {

// Writes every frame of `clip` to `path` as lossless FFV1 video (8-bit RGB)
// in Matroska at the clip's frame rate; decoding it back gives the
// same pixels. False with a readable reason; a half-written file is removed.
bool writeClipFile(Clip& clip, const std::string& path, std::string& error);

// Writes one RGBA8 picture (rows bottom-up) as a PNG file. False with a
// readable reason.
bool writePicturePng(const std::vector<uint8_t>& rgbaBottomUp, int width, int height, const std::string& path,
                     std::string& error);

}  // namespace show

/*
 * Opens a clip in two stages, the packet file and then the decoding reader, and words a failure of
 * either as one about footage. Size and frame rate are noted in between.
 */
#include "show/Footage.h"

extern "C" {
#include <libavcodec/codec_par.h>
}

#include <memory>

namespace show {

bool Footage::open(const std::string& path, int outWidth, int outHeight, std::string& error) {
    sourceWidth_ = sourceHeight_ = 0;
    fps_ = 0.0;
    auto file = std::make_unique<FilePackets>();
    if (!file->open(path, error)) {
        // The file's own reason, said as the footage's.
        if (error.rfind("cannot open", 0) == 0) error = "cannot open footage" + error.substr(11);
        else error = "footage: " + error;
        return false;
    }
    // Read while file still owns the packets: the move into the reader below leaves file null.
    const AVCodecParameters* parameters = file->parameters();
    sourceWidth_ = parameters->width;
    sourceHeight_ = parameters->height;
    fps_ = file->fps(25.0);
    std::string why;
    if (!reader_.open(std::move(file), parameters, outWidth, outHeight, why)) {
        error = "footage '" + path + "': " + why;
        return false;
    }
    return true;
}

}  // namespace show

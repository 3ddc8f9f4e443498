#pragma once
// Real footage for the camera to film: a video file decoded frame by frame
// in order (the show's one reader, VideoCodec.h), scaled to the camera's
// picture size. Only a few frames around the one asked for are kept, so a
// long clip costs little memory.

#include <cstdint>
#include <string>
#include <vector>

#include "show/VideoCodec.h"

namespace show {

class Footage {
public:
    // Opens the file and decodes its first frame; an outHeight of 0 keeps
    // the clip's aspect. False with a readable
    // reason when the file cannot be read or holds no decodable video.
    bool open(const std::string& path, int outWidth, int outHeight, std::string& error);

    int sourceWidth() const { return sourceWidth_; }
    int sourceHeight() const { return sourceHeight_; }
    double fps() const { return fps_; }
    int width() const { return reader_.width(); }
    int height() const { return reader_.height(); }

    // Frame `index` (0-based, in decoding order) at the output size, RGBA8
    // with rows bottom-up; null past the end of the clip. A frame older than
    // the few kept is decoded again from the start.
    const std::vector<uint8_t>* frame(int64_t index) { return reader_.frame(index); }

private:
    VideoReader reader_;
    int sourceWidth_ = 0, sourceHeight_ = 0;
    double fps_ = 0.0;
};

}  // namespace show

#pragma once
// Real footage for the camera to film: a video file decoded with FFmpeg's
// libraries, frame by frame in order, scaled to the camera's picture size.
// Only a few frames around the one asked for are kept, so a long clip costs
// little memory.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace show {

class Footage {
public:
    Footage() = default;
    ~Footage();
    Footage(const Footage&) = delete;
    Footage& operator=(const Footage&) = delete;

    // Opens the file and decodes its first frame; an outHeight of 0 keeps
    // the clip's aspect. False with a readable
    // reason when the file cannot be read or holds no decodable video.
    bool open(const std::string& path, int outWidth, int outHeight, std::string& error);

    int sourceWidth() const { return sourceWidth_; }
    int sourceHeight() const { return sourceHeight_; }
    double fps() const { return fps_; }
    int width() const { return outWidth_; }
    int height() const { return outHeight_; }

    // Frame `index` (0-based, in decoding order) at the output size, RGBA8
    // with rows bottom-up; null past the end of the clip or for a frame
    // already forgotten (more than a few frames before the newest asked for).
    const std::vector<uint8_t>* frame(int64_t index);

private:
    bool decodeNext();  // appends one frame to the cache; false at the end
    void close();

    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVFrame* decoded_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    int stream_ = -1;
    int sourceWidth_ = 0, sourceHeight_ = 0, outWidth_ = 0, outHeight_ = 0;
    double fps_ = 0.0;
    bool flushing_ = false, ended_ = false;
    int64_t nextIndex_ = 0;  // index the next decoded frame gets
    std::deque<std::pair<int64_t, std::vector<uint8_t>>> cache_;
};

}  // namespace show

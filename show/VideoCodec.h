#pragma once
// FFmpeg's libraries behind the show's one way of reading video and its one
// way of encoding it. A VideoReader decodes the packets of one video stream,
// from a file (the footage, a photo as a one-frame video) or from memory (a
// clip's H.264 round trip), into RGBA8 pictures at the size asked for, rows
// bottom-up as GL wants them. A VideoEncoder turns such pictures into the
// packets of a codec (FFV1 for the clip files, H.264 for the round trip).

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace show {

// FFmpeg's text for an error code.
std::string avErrorText(int code);

// The packets of one video stream in decoding order.
class PacketSource {
public:
    virtual ~PacketSource() = default;
    // The next packet (a new reference in `packet`); false at the end.
    virtual bool next(AVPacket* packet) = 0;
    // Back to the first packet; false when the source cannot go back.
    virtual bool rewind() = 0;
};

// A video file's best video stream as packets, with what its container says.
class FilePackets final : public PacketSource {
public:
    ~FilePackets() override;
    // False with a readable reason when the file cannot be read or holds no
    // video stream this build decodes.
    bool open(const std::string& path, std::string& error);
    bool next(AVPacket* packet) override;
    bool rewind() override;
    const AVCodecParameters* parameters() const;
    // The stream's frame rate; `fallback` when the container does not say.
    double fps(double fallback) const;

private:
    AVFormatContext* format_ = nullptr;
    int stream_ = -1;
};

// Packets kept in memory (an encoder's output), played as a stream.
class MemoryPackets final : public PacketSource {
public:
    MemoryPackets() = default;
    ~MemoryPackets() override;
    MemoryPackets(const MemoryPackets&) = delete;
    MemoryPackets& operator=(const MemoryPackets&) = delete;
    // Keeps a reference of `packet`.
    void add(const AVPacket* packet);
    bool next(AVPacket* packet) override;
    bool rewind() override {
        at_ = 0;
        return true;
    }
    size_t count() const { return packets_.size(); }
    int64_t bytes() const;

private:
    std::vector<AVPacket*> packets_;
    size_t at_ = 0;
};

// Decodes a stream in order into RGBA8 pictures of outWidth x outHeight
// (rows bottom-up), keeping the last few.
class VideoReader {
public:
    VideoReader() = default;
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    // Starts the decoder the parameters name and decodes the first frame.
    // False with a readable reason.
    bool open(std::unique_ptr<PacketSource> source, const AVCodecParameters* parameters, int outWidth, int outHeight,
              std::string& error);
    int width() const { return outWidth_; }
    int height() const { return outHeight_; }

    // Frame `index` (0-based, in decoding order); null past the end. A frame
    // older than the few kept is decoded again from the start of the stream
    // (null when the source cannot go back). The pointer stays valid while
    // the next few frames are asked for.
    const std::vector<uint8_t>* frame(int64_t index);

    PacketSource* source() { return source_.get(); }

private:
    bool startDecoder();
    bool decodeNext();
    void closeDecoder();

    std::unique_ptr<PacketSource> source_;
    AVCodecParameters* parameters_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVFrame* decoded_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    int outWidth_ = 0, outHeight_ = 0;
    bool flushing_ = false, ended_ = false;
    int64_t nextIndex_ = 0;
    std::deque<std::pair<int64_t, std::vector<uint8_t>>> cache_;
};

// What a VideoEncoder makes.
struct EncoderSettings {
    std::string codec;           // FFmpeg's encoder name: "ffv1", "libx264"
    int pixelFormat = 0;         // AVPixelFormat the encoder takes
    double fps = 30.0;
    int64_t bitRate = 0;         // bit/s, 0: the encoder's own choice (lossless codecs)
    int gopSize = 0;             // frames from one key frame to the next; 0: the encoder's own
    bool globalHeader = false;   // the container wants the codec's header apart
    // Private options of the encoder (av_opt_set on its priv_data).
    std::vector<std::pair<std::string, std::string>> options;
};

// Pictures in (RGBA8, rows bottom-up), packets out in decoding order.
class VideoEncoder {
public:
    VideoEncoder() = default;
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // False with a readable reason (e.g. the encoder is not in this build).
    bool open(const EncoderSettings& settings, int width, int height, std::string& error);
    // One picture (timestamp = its index), or null: the end, the encoder
    // gives what it still holds. Every packet made goes to `out`, with
    // timestamps in the encoder's time base (1 / fps). False with a reason.
    bool encode(const std::vector<uint8_t>* rgbaBottomUp, const std::function<bool(AVPacket*)>& out,
                std::string& error);
    AVCodecContext* context() { return codec_; }

private:
    AVCodecContext* codec_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    int width_ = 0, height_ = 0;
    int64_t index_ = 0;
};

}  // namespace show

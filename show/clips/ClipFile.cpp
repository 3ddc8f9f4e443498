/*
 * Turns pictures into files through FFmpeg: a whole clip as video, or one picture as PNG. The
 * video path pulls frames from the clip by index until it gets null, passes them to a
 * VideoEncoder, and lets a callback hand the resulting packets to the muxer. The picture path uses
 * the same encoder class, but its callback writes the packets straight to a stdio file. Both
 * finish with a null picture to end the stream.
 */
#include "show/clips/ClipFile.h"

#include "show/VideoCodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdio>

namespace show {

namespace {

// The muxer of one file, closed in one place whatever step failed.
struct Muxer {
    AVFormatContext* format = nullptr;
    // The I/O handle hangs off the context and avformat_free_context() does not close it, so it
    // goes first. It is still null when a step before avio_open() failed.
    ~Muxer() {
        if (format != nullptr) {
            if (format->pb != nullptr) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }
};

}  // namespace

bool writeClipFile(Clip& clip, const std::string& path, std::string& error) {
    av_log_set_level(AV_LOG_QUIET);
    const int w = clip.width(), h = clip.height();
    bool ok = false;
    {
        Muxer m;
        int r = avformat_alloc_output_context2(&m.format, nullptr, "matroska", path.c_str());
        if (r < 0 || m.format == nullptr) {
            error = "cannot start '" + path + "': " + avErrorText(r);
            return false;
        }
        // FFV1's 8-bit RGB: lossless, so decoding gives the same pixels.
        EncoderSettings settings;
        settings.codec = "ffv1";
        settings.pixelFormat = AV_PIX_FMT_BGR0;
        settings.fps = clip.fps();
        // Has to be set before the encoder opens, because that is when the codec decides where its
        // headers go.
        settings.globalHeader = (m.format->oformat->flags & AVFMT_GLOBALHEADER) != 0;
        VideoEncoder encoder;
        if (!encoder.open(settings, w, h, error)) return false;
        AVStream* stream = avformat_new_stream(m.format, nullptr);
        if (stream == nullptr) {
            error = "out of memory writing '" + path + "'";
            return false;
        }
        avcodec_parameters_from_context(stream->codecpar, encoder.context());
        stream->time_base = encoder.context()->time_base;
        stream->avg_frame_rate = encoder.context()->framerate;
        r = avio_open(&m.format->pb, path.c_str(), AVIO_FLAG_WRITE);
        if (r < 0) {
            error = "cannot write '" + path + "': " + avErrorText(r);
            return false;
        }
        r = avformat_write_header(m.format, nullptr);
        if (r < 0) {
            error = "writing '" + path + "' failed: " + avErrorText(r);
        } else {
            auto write = [&](AVPacket* packet) {
                // avformat_write_header() may replace the stream's time base. Matroska counts
                // milliseconds, so tick 1 of an encoder counting in 1/30 s becomes 33.
                av_packet_rescale_ts(packet, encoder.context()->time_base, stream->time_base);
                packet->stream_index = stream->index;
                // `r` outlives the callback: if encoding stops, a negative value means the muxer
                // failed, otherwise `error` holds the encoder's reason.
                r = av_interleaved_write_frame(m.format, packet);
                return r >= 0;
            };
            int64_t index = 0;
            bool encoded = true;
            // `index` ends as the number of frames encoded when all goes well, so 0 below means
            // the very first request gave null.
            for (const std::vector<uint8_t>* rgba = clip.frame(0); encoded && rgba != nullptr;
                 rgba = clip.frame(++index))
                encoded = encoder.encode(rgba, write, error);
            if (encoded) encoded = encoder.encode(nullptr, write, error);
            if (encoded) r = av_write_trailer(m.format);
            if (!encoded) {
                error = "writing '" + path + "' failed: " + (r < 0 ? avErrorText(r) : error);
            } else if (r < 0) {
                error = "writing '" + path + "' failed: " + avErrorText(r);
            } else if (index == 0) {
                error = "the clip has no frames";
            } else {
                ok = true;
            }
        }
    }
    // The block above has ended, so the muxer has closed the file before it is deleted. The early
    // returns skip this, as none of them has opened the file.
    if (!ok) std::remove(path.c_str());
    return ok;
}

bool writePicturePng(const std::vector<uint8_t>& rgbaBottomUp, int width, int height, const std::string& path,
                     std::string& error) {
    EncoderSettings settings;
    settings.codec = "png";
    settings.pixelFormat = AV_PIX_FMT_RGBA;
    settings.fps = 1.0;
    VideoEncoder encoder;
    // Opened before the file, so settings the encoder refuses leave an existing file at `path`
    // untouched.
    if (!encoder.open(settings, width, height, error)) return false;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot write '" + path + "'";
        return false;
    }
    size_t bytes = 0;
    auto write = [&](AVPacket* packet) {
        bytes += static_cast<size_t>(packet->size);
        return std::fwrite(packet->data, 1, static_cast<size_t>(packet->size), file) ==
               static_cast<size_t>(packet->size);
    };
    bool written = encoder.encode(&rgbaBottomUp, write, error) && encoder.encode(nullptr, write, error);
    // Buffered bytes may reach the disk only here, so a full disk can first show up as a failed
    // close.
    if (std::fclose(file) != 0) written = false;
    if (!written || bytes == 0) {
        error = "cannot write '" + path + "'" + (error.empty() ? std::string() : ": " + error);
        std::remove(path.c_str());
        return false;
    }
    return true;
}

}  // namespace show

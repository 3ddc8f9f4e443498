#include "show/clips/ClipFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstdio>
#include <memory>

namespace show {

namespace {

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Everything one encoding holds, released in one place whatever step failed.
struct Encoding {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    ~Encoding() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format != nullptr) {
            if (format->pb != nullptr) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }
};

// Sends one frame (null: the end) and writes every packet the encoder has.
int encodeAndWrite(Encoding& e, AVStream* stream, AVFrame* frame) {
    int r = avcodec_send_frame(e.codec, frame);
    if (r < 0) return r;
    while ((r = avcodec_receive_packet(e.codec, e.packet)) >= 0) {
        av_packet_rescale_ts(e.packet, e.codec->time_base, stream->time_base);
        e.packet->stream_index = stream->index;
        r = av_interleaved_write_frame(e.format, e.packet);
        if (r < 0) return r;
    }
    return r == AVERROR(EAGAIN) || r == AVERROR_EOF ? 0 : r;
}

// RGBA rows bottom-up into a BGR0 frame (FFV1's 8-bit RGB), top row first.
void fillFrame(const std::vector<uint8_t>& rgba, int w, int h, AVFrame* frame) {
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = rgba.data() + static_cast<size_t>(h - 1 - y) * w * 4;
        uint8_t* dst = frame->data[0] + static_cast<size_t>(y) * frame->linesize[0];
        for (int x = 0; x < w; ++x) {
            dst[x * 4 + 0] = src[x * 4 + 2];
            dst[x * 4 + 1] = src[x * 4 + 1];
            dst[x * 4 + 2] = src[x * 4 + 0];
            dst[x * 4 + 3] = 0;
        }
    }
}

}  // namespace

bool writeClipFile(Clip& clip, const std::string& path, std::string& error) {
    av_log_set_level(AV_LOG_QUIET);
    const int w = clip.width(), h = clip.height();
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    if (encoder == nullptr) {
        error = "this FFmpeg build has no FFV1 encoder";
        return false;
    }
    bool ok = false;
    {
        Encoding e;
        int r = avformat_alloc_output_context2(&e.format, nullptr, "matroska", path.c_str());
        if (r < 0 || e.format == nullptr) {
            error = "cannot start '" + path + "': " + avError(r);
            return false;
        }
        AVStream* stream = avformat_new_stream(e.format, nullptr);
        e.codec = avcodec_alloc_context3(encoder);
        e.frame = av_frame_alloc();
        e.packet = av_packet_alloc();
        if (stream == nullptr || e.codec == nullptr || e.frame == nullptr || e.packet == nullptr) {
            error = "out of memory writing '" + path + "'";
            return false;
        }
        // Whole frames per second as a fraction: 30 fps is 1/30.
        const AVRational rate = av_d2q(clip.fps(), 1000);
        e.codec->width = w;
        e.codec->height = h;
        e.codec->pix_fmt = AV_PIX_FMT_BGR0;
        e.codec->time_base = av_inv_q(rate);
        e.codec->framerate = rate;
        if (e.format->oformat->flags & AVFMT_GLOBALHEADER) e.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        r = avcodec_open2(e.codec, encoder, nullptr);
        if (r < 0) {
            error = "cannot start the FFV1 encoder: " + avError(r);
            return false;
        }
        avcodec_parameters_from_context(stream->codecpar, e.codec);
        stream->time_base = e.codec->time_base;
        stream->avg_frame_rate = rate;
        r = avio_open(&e.format->pb, path.c_str(), AVIO_FLAG_WRITE);
        if (r < 0) {
            error = "cannot write '" + path + "': " + avError(r);
            return false;
        }
        r = avformat_write_header(e.format, nullptr);
        e.frame->format = AV_PIX_FMT_BGR0;
        e.frame->width = w;
        e.frame->height = h;
        if (r >= 0) r = av_frame_get_buffer(e.frame, 0);
        int64_t index = 0;
        for (const std::vector<uint8_t>* rgba = clip.frame(0); r >= 0 && rgba != nullptr; rgba = clip.frame(++index)) {
            r = av_frame_make_writable(e.frame);
            if (r < 0) break;
            fillFrame(*rgba, w, h, e.frame);
            e.frame->pts = index;
            r = encodeAndWrite(e, stream, e.frame);
        }
        if (r >= 0) r = encodeAndWrite(e, stream, nullptr);
        if (r >= 0) r = av_write_trailer(e.format);
        if (r >= 0 && index == 0) {
            error = "the clip has no frames";
        } else if (r < 0) {
            error = "writing '" + path + "' failed: " + avError(r);
        } else {
            ok = true;
        }
    }
    if (!ok) std::remove(path.c_str());
    return ok;
}

bool writePicturePng(const std::vector<uint8_t>& rgbaBottomUp, int width, int height, const std::string& path,
                     std::string& error) {
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (encoder == nullptr) {
        error = "this FFmpeg build has no PNG encoder";
        return false;
    }
    Encoding e;
    e.codec = avcodec_alloc_context3(encoder);
    e.frame = av_frame_alloc();
    e.packet = av_packet_alloc();
    if (e.codec == nullptr || e.frame == nullptr || e.packet == nullptr) {
        error = "out of memory writing '" + path + "'";
        return false;
    }
    e.codec->width = width;
    e.codec->height = height;
    e.codec->pix_fmt = AV_PIX_FMT_RGBA;
    e.codec->time_base = AVRational{1, 1};
    int r = avcodec_open2(e.codec, encoder, nullptr);
    if (r >= 0) {
        // Points the frame at the last row with a negative stride: the file
        // wants the top row first.
        e.frame->format = AV_PIX_FMT_RGBA;
        e.frame->width = width;
        e.frame->height = height;
        e.frame->data[0] = const_cast<uint8_t*>(rgbaBottomUp.data()) + static_cast<size_t>(height - 1) * width * 4;
        e.frame->linesize[0] = -width * 4;
        r = avcodec_send_frame(e.codec, e.frame);
        e.frame->data[0] = nullptr;
    }
    if (r >= 0) r = avcodec_send_frame(e.codec, nullptr);
    std::FILE* file = r >= 0 ? std::fopen(path.c_str(), "wb") : nullptr;
    bool written = file != nullptr;
    size_t bytes = 0;
    while (written && avcodec_receive_packet(e.codec, e.packet) >= 0) {
        bytes += static_cast<size_t>(e.packet->size);
        written = std::fwrite(e.packet->data, 1, static_cast<size_t>(e.packet->size), file) ==
                  static_cast<size_t>(e.packet->size);
        av_packet_unref(e.packet);
    }
    if (file != nullptr && std::fclose(file) != 0) written = false;
    if (bytes == 0) written = false;
    if (!written) {
        error = "cannot write '" + path + "'" + (r < 0 ? ": " + avError(r) : std::string());
        if (file != nullptr) std::remove(path.c_str());
        return false;
    }
    return true;
}

}  // namespace show

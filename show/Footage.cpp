#include "show/Footage.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>

namespace show {

namespace {
std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}
constexpr size_t kFramesKept = 6;
}  // namespace

Footage::~Footage() { close(); }

void Footage::close() {
    if (scaler_ != nullptr) sws_freeContext(scaler_);
    scaler_ = nullptr;
    av_packet_free(&packet_);
    av_frame_free(&decoded_);
    avcodec_free_context(&codec_);
    if (format_ != nullptr) avformat_close_input(&format_);
    cache_.clear();
}

bool Footage::open(const std::string& path, int outWidth, int outHeight, std::string& error) {
    close();
    av_log_set_level(AV_LOG_QUIET);
    outWidth_ = outWidth;
    outHeight_ = outHeight;
    int r = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
    if (r < 0) {
        error = "cannot open footage '" + path + "': " + avError(r);
        return false;
    }
    r = avformat_find_stream_info(format_, nullptr);
    if (r < 0) {
        error = "cannot read footage '" + path + "': " + avError(r);
        return false;
    }
    const AVCodec* decoder = nullptr;
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream_ < 0 || decoder == nullptr) {
        error = "footage '" + path + "' holds no video stream this build can decode";
        return false;
    }
    AVStream* stream = format_->streams[stream_];
    sourceWidth_ = stream->codecpar->width;
    sourceHeight_ = stream->codecpar->height;
    if (sourceWidth_ <= 0 || sourceHeight_ <= 0) {
        error = "footage '" + path + "' reports no picture size";
        return false;
    }
    if (outHeight_ <= 0) outHeight_ = std::max(2, static_cast<int>(std::lround(outWidth_ * static_cast<double>(sourceHeight_) / sourceWidth_ / 2.0)) * 2);
    codec_ = avcodec_alloc_context3(decoder);
    if (codec_ == nullptr || avcodec_parameters_to_context(codec_, stream->codecpar) < 0 ||
        avcodec_open2(codec_, decoder, nullptr) < 0) {
        error = "cannot start the decoder for footage '" + path + "'";
        return false;
    }
    AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    fps_ = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 25.0;
    decoded_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (decoded_ == nullptr || packet_ == nullptr) {
        error = "out of memory opening footage";
        return false;
    }
    flushing_ = ended_ = false;
    nextIndex_ = 0;
    if (!decodeNext()) {
        error = "footage '" + path + "' has no decodable frame";
        return false;
    }
    return true;
}

bool Footage::decodeNext() {
    while (!ended_) {
        const int got = avcodec_receive_frame(codec_, decoded_);
        if (got == 0) {
            scaler_ = sws_getCachedContext(scaler_, decoded_->width, decoded_->height,
                                           static_cast<AVPixelFormat>(decoded_->format), outWidth_, outHeight_,
                                           AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
            if (scaler_ == nullptr) return false;
            std::vector<uint8_t> rgba(static_cast<size_t>(outWidth_) * outHeight_ * 4);
            // Written with a negative stride from the last row up: GL wants
            // the bottom row first.
            uint8_t* planes[4] = {rgba.data() + static_cast<size_t>(outHeight_ - 1) * outWidth_ * 4, nullptr, nullptr,
                                  nullptr};
            int strides[4] = {-outWidth_ * 4, 0, 0, 0};
            sws_scale(scaler_, decoded_->data, decoded_->linesize, 0, decoded_->height, planes, strides);
            av_frame_unref(decoded_);
            cache_.emplace_back(nextIndex_++, std::move(rgba));
            while (cache_.size() > kFramesKept) cache_.pop_front();
            return true;
        }
        if (got == AVERROR_EOF) {
            ended_ = true;
            return false;
        }
        if (got != AVERROR(EAGAIN)) {
            ended_ = true;
            return false;
        }
        if (flushing_) {
            ended_ = true;
            return false;
        }
        // The decoder wants input: the next packet of our stream, or the
        // end-of-stream flush.
        bool sent = false;
        while (!sent) {
            const int read = av_read_frame(format_, packet_);
            if (read < 0) {
                avcodec_send_packet(codec_, nullptr);
                flushing_ = true;
                sent = true;
            } else {
                if (packet_->stream_index == stream_) {
                    avcodec_send_packet(codec_, packet_);
                    sent = true;
                }
                av_packet_unref(packet_);
            }
        }
    }
    return false;
}

const std::vector<uint8_t>* Footage::frame(int64_t index) {
    while ((cache_.empty() || cache_.back().first < index) && decodeNext()) {
    }
    for (const auto& entry : cache_)
        if (entry.first == index) return &entry.second;
    return nullptr;
}

}  // namespace show

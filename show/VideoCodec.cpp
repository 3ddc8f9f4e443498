/*
 * Turns compressed packets into bottom-up RGBA8 pictures and back. On the reading side a packet
 * source feeds the decoder whenever it asks for input, and each decoded picture is scaled into a
 * short cache that frame requests are answered from. Going back past that cache means rewinding
 * the source and starting a new decoder, because picture numbers are simply counted from the
 * start. On the writing side each picture is converted into one reused frame, and the encoder is
 * drained before the next is sent. On both sides open must succeed first.
 */
#include "show/VideoCodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>

namespace show {

namespace {
// After frame 10 is decoded the cache holds 5 to 10, so asking for 4 restarts the stream. A
// pointer handed out dies when its picture is dropped.
constexpr size_t kFramesKept = 6;
}  // namespace

std::string avErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// --- FilePackets

FilePackets::~FilePackets() {
    if (format_ != nullptr) avformat_close_input(&format_);
}

// A failure after the container was opened leaves format_ set; the destructor closes it.
bool FilePackets::open(const std::string& path, std::string& error) {
    av_log_set_level(AV_LOG_QUIET);
    int r = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
    if (r < 0) {
        error = "cannot open '" + path + "': " + avErrorText(r);
        return false;
    }
    r = avformat_find_stream_info(format_, nullptr);
    if (r < 0) {
        error = "cannot read '" + path + "': " + avErrorText(r);
        return false;
    }
    const AVCodec* decoder = nullptr;
    // Passing &decoder limits the choice to streams a decoder exists for.
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream_ < 0 || decoder == nullptr) {
        error = "'" + path + "' holds no video stream this build can decode";
        return false;
    }
    const AVCodecParameters* p = format_->streams[stream_]->codecpar;
    // VideoReader::open divides by the width when it derives a height, so a zero must not get that
    // far.
    if (p->width <= 0 || p->height <= 0) {
        error = "'" + path + "' reports no picture size";
        return false;
    }
    return true;
}

// av_read_frame hands over a reference each time, so packets of other streams, such as sound, are
// released before the next read. A read error looks the same as the end.
bool FilePackets::next(AVPacket* packet) {
    while (av_read_frame(format_, packet) >= 0) {
        if (packet->stream_index == stream_) return true;
        av_packet_unref(packet);
    }
    return false;
}

bool FilePackets::rewind() {
    // The target is in the stream's own time base, since a stream index is given. Seeking backward
    // lands on a key frame at or before it, where decoding can begin.
    return av_seek_frame(format_, stream_, format_->streams[stream_]->start_time == AV_NOPTS_VALUE
                                               ? 0
                                               : format_->streams[stream_]->start_time,
                         AVSEEK_FLAG_BACKWARD) >= 0;
}

const AVCodecParameters* FilePackets::parameters() const { return format_->streams[stream_]->codecpar; }

double FilePackets::fps(double fallback) const {
    const AVStream* stream = format_->streams[stream_];
    // The average rate wins; r_frame_rate stands in when the container gives no average.
    // 30000/1001 becomes about 29.97.
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    return rate.num > 0 && rate.den > 0 ? av_q2d(rate) : fallback;
}

// --- MemoryPackets

MemoryPackets::~MemoryPackets() {
    for (AVPacket*& p : packets_) av_packet_free(&p);
}

// The clone holds its own reference to the data, so the caller may unref its packet straight away,
// as VideoEncoder::encode does.
void MemoryPackets::add(const AVPacket* packet) { packets_.push_back(av_packet_clone(packet)); }

bool MemoryPackets::next(AVPacket* packet) {
    if (at_ >= packets_.size()) return false;
    return av_packet_ref(packet, packets_[at_++]) >= 0;
}

int64_t MemoryPackets::bytes() const {
    int64_t sum = 0;
    for (const AVPacket* p : packets_) sum += p->size;
    return sum;
}

// --- VideoReader

VideoReader::~VideoReader() {
    closeDecoder();
    avcodec_parameters_free(&parameters_);
}

// Can be called repeatedly: the av free functions null their pointers, while sws_freeContext does
// not, hence the reset by hand. Clearing the cache invalidates every picture pointer handed out.
// parameters_ stays, as startDecoder needs it.
void VideoReader::closeDecoder() {
    if (scaler_ != nullptr) sws_freeContext(scaler_);
    scaler_ = nullptr;
    av_packet_free(&packet_);
    av_frame_free(&decoded_);
    avcodec_free_context(&codec_);
    cache_.clear();
}

// Builds a new decoder rather than reusing the old one, which accepts no packets once it has been
// flushed. Numbering restarts at 0, so the source must stand at its first packet.
bool VideoReader::startDecoder() {
    closeDecoder();
    const AVCodec* decoder = avcodec_find_decoder(parameters_->codec_id);
    codec_ = decoder != nullptr ? avcodec_alloc_context3(decoder) : nullptr;
    if (codec_ == nullptr || avcodec_parameters_to_context(codec_, parameters_) < 0) return false;
    // One thread: the same pictures on every run, and the show's two cores
    // stay with the renderer.
    codec_->thread_count = 1;
    if (avcodec_open2(codec_, decoder, nullptr) < 0) return false;
    decoded_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    flushing_ = ended_ = false;
    nextIndex_ = 0;
    return decoded_ != nullptr && packet_ != nullptr;
}

bool VideoReader::open(std::unique_ptr<PacketSource> source, const AVCodecParameters* parameters, int outWidth,
                       int outHeight, std::string& error) {
    av_log_set_level(AV_LOG_QUIET);
    source_ = std::move(source);
    avcodec_parameters_free(&parameters_);
    parameters_ = avcodec_parameters_alloc();
    if (parameters_ == nullptr || avcodec_parameters_copy(parameters_, parameters) < 0) {
        error = "out of memory opening a video";
        return false;
    }
    // Without a height the aspect is kept and rounded to an even number: 1920 x 1080 at width 500
    // gives 281.25, halved to 140.625, rounded to 141, so 282.
    if (outHeight <= 0)
        outHeight = std::max(2, static_cast<int>(std::lround(outWidth * static_cast<double>(parameters->height) /
                                                             parameters->width / 2.0)) *
                                    2);
    outWidth_ = outWidth;
    outHeight_ = outHeight;
    if (!startDecoder()) {
        error = "cannot start the decoder";
        return false;
    }
    // Decoding one picture here makes an undecodable stream fail at open. It is not lost: it waits
    // in the cache as frame 0.
    if (!decodeNext()) {
        error = "no decodable frame";
        return false;
    }
    return true;
}

// Adds one picture to the cache and returns true, or returns false. Output is asked for before
// input is sent, so the decoder has room for each packet.
bool VideoReader::decodeNext() {
    while (!ended_) {
        const int got = avcodec_receive_frame(codec_, decoded_);
        if (got == 0) {
            // Rebuilt only when the decoded size or format changes, so a stream that changes size
            // midway still yields pictures of the output size.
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
        // Anything but a request for input ends the stream, be it the end after the flush or a
        // decoding error. ended_ holds until startDecoder clears it.
        if (got != AVERROR(EAGAIN) || flushing_) {
            ended_ = true;
            return false;
        }
        // The decoder wants input: the next packet, or the end-of-stream
        // flush.
        if (source_->next(packet_)) {
            avcodec_send_packet(codec_, packet_);
            av_packet_unref(packet_);
        } else {
            // A null packet makes the decoder release the pictures it still holds; without it the
            // last ones could be missing.
            avcodec_send_packet(codec_, nullptr);
            flushing_ = true;
        }
    }
    return false;
}

const std::vector<uint8_t>* VideoReader::frame(int64_t index) {
    if (index < 0 || codec_ == nullptr) return nullptr;
    // The source is rewound first, so when it cannot go back the decoder and the cache stay as
    // they were.
    if (!cache_.empty() && index < cache_.front().first) {
        // Older than what is kept: from the start again.
        if (!source_->rewind() || !startDecoder()) return nullptr;
    }
    // With 5 to 10 kept, asking for 12 decodes 11 and 12 and drops 5 and 6. Past the end decoding
    // stops and the search below finds nothing.
    while ((cache_.empty() || cache_.back().first < index) && decodeNext()) {
    }
    for (const auto& entry : cache_)
        if (entry.first == index) return &entry.second;
    return nullptr;
}

// --- VideoEncoder

VideoEncoder::~VideoEncoder() {
    if (scaler_ != nullptr) sws_freeContext(scaler_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&codec_);
}

bool VideoEncoder::open(const EncoderSettings& s, int width, int height, std::string& error) {
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* encoder = avcodec_find_encoder_by_name(s.codec.c_str());
    if (encoder == nullptr) {
        error = "this FFmpeg build has no " + s.codec + " encoder";
        return false;
    }
    codec_ = avcodec_alloc_context3(encoder);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (codec_ == nullptr || frame_ == nullptr || packet_ == nullptr) {
        error = "out of memory starting the " + s.codec + " encoder";
        return false;
    }
    width_ = width;
    height_ = height;
    // Whole frames per second as a fraction: 30 fps is 1/30.
    const AVRational rate = av_d2q(s.fps, 1000);
    codec_->width = width;
    codec_->height = height;
    codec_->pix_fmt = static_cast<AVPixelFormat>(s.pixelFormat);
    // Timestamps count pictures in this unit: at 30 fps, picture 60 has timestamp 60, which is 2
    // s.
    codec_->time_base = av_inv_q(rate);
    codec_->framerate = rate;
    // One thread: the same packets on every run.
    codec_->thread_count = 1;
    if (s.bitRate > 0) {
        codec_->bit_rate = s.bitRate;
        // Held to the rate over a second, as a camera on a network link.
        codec_->rc_max_rate = s.bitRate;
        // A buffer of as many bits as the rate allows per second; the limit keeps large rates
        // within int.
        codec_->rc_buffer_size = static_cast<int>(std::min<int64_t>(s.bitRate, INT32_MAX));
    }
    if (s.gopSize > 0) codec_->gop_size = s.gopSize;
    // Without B-frames no picture waits for a later one, so packets come out in picture order.
    codec_->max_b_frames = 0;
    if (s.globalHeader) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Private options have to be set before avcodec_open2 to shape the encoder. An unknown name or
    // a bad value stops the opening.
    for (const auto& [key, value] : s.options) {
        const int r = av_opt_set(codec_->priv_data, key.c_str(), value.c_str(), 0);
        if (r < 0) {
            error = "the " + s.codec + " encoder refuses " + key + "=" + value + ": " + avErrorText(r);
            return false;
        }
    }
    int r = avcodec_open2(codec_, encoder, nullptr);
    if (r < 0) {
        error = "cannot start the " + s.codec + " encoder: " + avErrorText(r);
        return false;
    }
    frame_->format = codec_->pix_fmt;
    frame_->width = width;
    frame_->height = height;
    r = av_frame_get_buffer(frame_, 0);
    scaler_ = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, codec_->pix_fmt, SWS_BILINEAR, nullptr,
                             nullptr, nullptr);
    if (r < 0 || scaler_ == nullptr) {
        error = "cannot convert pictures for the " + s.codec + " encoder";
        return false;
    }
    return true;
}

bool VideoEncoder::encode(const std::vector<uint8_t>* rgba, const std::function<bool(AVPacket*)>& out,
                          std::string& error) {
    int r = 0;
    if (rgba != nullptr) {
        // The encoder may still hold a reference to the last picture's buffer. This gives the
        // frame a new one in that case, so the conversion below cannot overwrite a picture in use.
        r = av_frame_make_writable(frame_);
        if (r >= 0) {
            // From the last row up with a negative stride: the encoder wants
            // the top row first.
            const uint8_t* planes[4] = {rgba->data() + static_cast<size_t>(height_ - 1) * width_ * 4, nullptr, nullptr,
                                        nullptr};
            const int strides[4] = {-width_ * 4, 0, 0, 0};
            sws_scale(scaler_, planes, strides, 0, height_, frame_->data, frame_->linesize);
            frame_->pts = index_++;
            r = avcodec_send_frame(codec_, frame_);
        }
    } else {
        // A null frame starts the drain; the encoder takes no further pictures afterwards.
        r = avcodec_send_frame(codec_, nullptr);
    }
    // One picture may yield no packet or several, so the loop runs until the encoder has none
    // left. The packet is released after each call, so `out` must take its own reference to keep
    // it.
    while (r >= 0) {
        r = avcodec_receive_packet(codec_, packet_);
        if (r < 0) break;
        const bool taken = out(packet_);
        av_packet_unref(packet_);
        if (!taken) {
            error = "the packets could not be stored";
            return false;
        }
    }
    // EAGAIN means the encoder wants another picture, EOF that it is drained; both are success. A
    // failed conversion set-up or send skips the loop and is reported here.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    error = "encoding failed: " + avErrorText(r);
    return false;
}

}  // namespace show

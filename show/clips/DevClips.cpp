// The development clips' camera: a scene (one kind of clip per file,
// Scene*.cpp, listed in DevClipKinds.h) filmed frame by frame with the
// camera's effects switched on, through the H.264 round trip when it is on.

#include "show/clips/DevClips.h"

#include "show/VideoCodec.h"
#include "show/clips/DevClipKinds.h"
#include "show/clips/Photo.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cmath>
#include <map>

#ifndef TARVIDO_CLIPS_PHOTOS
#define TARVIDO_CLIPS_PHOTOS "/usr/share/backgrounds/mate/nature"
#endif

namespace show {

using scenekit::kClipSeconds;
using scenekit::kTexelsPerPixel;
using scenekit::scramble;
using scenekit::unitNoise;

namespace {

constexpr size_t kFramesKept = 4;

}  // namespace

std::string devClipPhotoFolder() { return TARVIDO_CLIPS_PHOTOS; }

const char* clipSetName(ClipSet set) { return set == ClipSet::Tuning ? "tuning" : "held-out"; }

double h264Kbps(int width, int height) {
    return kH264KbpsAt1080p * (static_cast<double>(width) * height) / (1920.0 * 1080.0);
}

namespace {

// The auto exposure: it meters now and then (every 0.6 to 1.4 s) and then
// eases its gain, over about a quarter of a second, towards a new aim a few
// percent from the last; between those moments it holds still. The moments
// and the aims come from the seed.
std::vector<double> exposureGains(uint32_t seed, int64_t frames, double fps) {
    std::vector<double> gains(static_cast<size_t>(frames), 1.0);
    const uint64_t key = scramble(seed ^ 0xae5eedull);
    double gain = 1.0, aim = 1.0;
    double nextReaction = 0.3 + 0.4 * static_cast<double>(scramble(key) & 0xffff) / 65536.0;
    int reactions = 0;
    const double ease = 1.0 - std::exp(-1.0 / (0.25 * fps));
    for (int64_t i = 0; i < frames; ++i) {
        const double s = static_cast<double>(i) / fps;
        if (s >= nextReaction) {
            const uint64_t h = scramble(key + static_cast<uint64_t>(++reactions));
            // 1.5 to 4 % up or down, kept within 6 % of where it began.
            const double step = 0.015 + 0.025 * static_cast<double>(h & 0xffff) / 65536.0;
            aim = std::clamp(aim * ((h >> 16) & 1 ? 1.0 + step : 1.0 - step), 0.94, 1.06);
            nextReaction = s + 0.6 + 0.8 * static_cast<double>((h >> 32) & 0xffff) / 65536.0;
        }
        gain += ease * (aim - gain);
        gains[static_cast<size_t>(i)] = gain;
    }
    return gains;
}

// The 2 x 2 sample grid of a pixel, visited twice over the exposure in an
// order whose halves each cover all four, so the blur has no lean.
constexpr int kBlurSamples = 8;
constexpr int kBlurGrid[kBlurSamples] = {0, 3, 1, 2, 3, 0, 2, 1};

}  // namespace

DevClip::DevClip(std::unique_ptr<DevScene> scene, int width, int height, int64_t frames, double fps, uint32_t seed,
                 ClipEffects effects)
    : scene_(std::move(scene)), width_(width), height_(height), frames_(frames), fps_(fps), seed_(seed),
      effects_(effects), gains_(effects.exposureDrift ? exposureGains(seed, frames, fps)
                                                      : std::vector<double>(static_cast<size_t>(frames), 1.0)) {}

DevClip::~DevClip() = default;

double DevClip::exposureGain(int64_t index) const {
    return index >= 0 && index < frames_ ? gains_[static_cast<size_t>(index)] : 1.0;
}

// `camera`: the frame as filmed (the effects switched on), else the scene at
// one instant. `noiseFrame` < 0: no noise.
std::vector<uint8_t> DevClip::render(double frameTime, int64_t noiseFrame, bool camera) const {
    std::vector<uint8_t> out(static_cast<size_t>(width_) * height_ * 4);
    float gradeGain = 1.0f, offset = 0.0f;
    scene_->grade(frameTime, gradeGain, offset);
    const bool blur = camera && effects_.motionBlur;
    const bool rolling = camera && effects_.rollingShutter;
    const double gain =
        gradeGain * (camera ? exposureGain(static_cast<int64_t>(std::floor(frameTime + 0.5))) : 1.0);
    const uint64_t seedHash = scramble(seed_);
    for (int y = 0; y < height_; ++y) {
        uint8_t* row = out.data() + static_cast<size_t>(height_ - 1 - y) * width_ * 4;
        // The rows are read out top first over kReadoutFrames, the middle
        // row at the frame's own time.
        const double rowTime = frameTime + (rolling ? kReadoutFrames * ((y + 0.5) / height_ - 0.5) : 0.0);
        for (int x = 0; x < width_; ++x) {
            double sum[3] = {0, 0, 0};
            float rgb[3];
            if (blur) {
                // The exposure centred on the row's time, one time sample
                // for each sample of the grid (each grid point twice).
                for (int k = 0; k < kBlurSamples; ++k) {
                    const int g = kBlurGrid[k];
                    const double t = rowTime + kExposureFrames * ((k + 0.5) / kBlurSamples - 0.5);
                    scene_->paint(t, x + 0.25 + 0.5 * (g & 1), y + 0.25 + 0.5 * (g >> 1), rgb);
                    for (int c = 0; c < 3; ++c) sum[c] += rgb[c];
                }
                for (double& v : sum) v *= 4.0 / kBlurSamples;
            } else {
                for (int g = 0; g < 4; ++g) {
                    scene_->paint(rowTime, x + 0.25 + 0.5 * (g & 1), y + 0.25 + 0.5 * (g >> 1), rgb);
                    for (int c = 0; c < 3; ++c) sum[c] += rgb[c];
                }
            }
            const uint64_t pixel = (static_cast<uint64_t>(noiseFrame) * height_ + y) * width_ + x;
            for (int c = 0; c < 3; ++c) {
                double v = sum[c] * 0.25 * gain + offset;
                if (noiseFrame >= 0) {
                    // Shot noise grows with the light the pixel caught; the
                    // floor is the read-out's own.
                    const double sigma = std::sqrt(kNoiseFloor * kNoiseFloor + kNoiseSlope * std::clamp(v, 0.0, 255.0));
                    v += sigma * unitNoise(scramble(seedHash ^ (pixel * 3 + c)));
                }
                row[x * 4 + c] = static_cast<uint8_t>(std::clamp(std::lround(v), 0l, 255l));
            }
            row[x * 4 + 3] = 255;
        }
    }
    return out;
}

std::vector<uint8_t> DevClip::truth(double frameTime) const { return render(frameTime, -1, false); }

std::vector<uint8_t> DevClip::filmed(int64_t index) const {
    return render(static_cast<double>(index), effects_.noise ? index : -1, true);
}

bool DevClip::encode() {
    // A network camera's encoder: constant bitrate scaled to the picture,
    // a key frame every second, no B-frames, no extra key frames on scene
    // changes; one thread, so every run gives the same packets.
    EncoderSettings settings;
    settings.codec = "libx264";
    settings.pixelFormat = AV_PIX_FMT_YUV420P;
    settings.fps = fps_;
    settings.bitRate = static_cast<int64_t>(std::lround(h264Kbps(width_, height_) * 1000.0));
    settings.gopSize = static_cast<int>(std::lround(fps_));
    settings.options = {{"preset", "veryfast"}, {"x264-params", "scenecut=0:bframes=0:threads=1"}};
    VideoEncoder encoder;
    if (!encoder.open(settings, width_, height_, error_)) return false;
    auto packets = std::make_unique<MemoryPackets>();
    auto keep = [&](AVPacket* packet) {
        packets->add(packet);
        return true;
    };
    for (int64_t i = 0; i < frames_; ++i) {
        const std::vector<uint8_t> picture = filmed(i);
        if (!encoder.encode(&picture, keep, error_)) return false;
    }
    if (!encoder.encode(nullptr, keep, error_)) return false;
    encodedBytes_ = packets->bytes();
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    if (parameters == nullptr || avcodec_parameters_from_context(parameters, encoder.context()) < 0) {
        avcodec_parameters_free(&parameters);
        error_ = "out of memory keeping the H.264 stream";
        return false;
    }
    decoded_ = std::make_unique<VideoReader>();
    const bool opened = decoded_->open(std::move(packets), parameters, width_, height_, error_);
    avcodec_parameters_free(&parameters);
    if (!opened) {
        error_ = "the H.264 stream does not decode: " + error_;
        decoded_.reset();
    }
    return opened;
}

const std::vector<uint8_t>* DevClip::frame(int64_t index) {
    if (index < 0 || index >= frames_) return nullptr;
    if (effects_.h264) {
        if (!decoded_ && (!error_.empty() || !encode())) return nullptr;
        return decoded_->frame(index);
    }
    for (const auto& entry : cache_)
        if (entry.first == index) return &entry.second;
    cache_.emplace_back(index, filmed(index));
    while (cache_.size() > kFramesKept) cache_.pop_front();
    return &cache_.back().second;
}

std::unique_ptr<DevClip> makeDevClip(const std::string& name, int width, int height, uint32_t seed,
                                     const ClipEffects& effects, std::string& error) {
    const auto kind = std::find_if(devClipKinds().begin(), devClipKinds().end(),
                                   [&](const DevClipKind& k) { return k.info.name == name; });
    if (kind == devClipKinds().end()) {
        error = "unknown development clip '" + name + "'";
        return nullptr;
    }
    // The photos are decoded at up to four times the picture width; past
    // 1920 that alone would take gigabytes.
    if (width < 64 || height < 36 || width > 1920 || height > 1200) {
        error = "development clips are 64x36 to 1920x1200, not " + std::to_string(width) + "x" + std::to_string(height);
        return nullptr;
    }
    // The encoder's 4:2:0 pictures come in whole 2 x 2 blocks.
    if (effects.h264 && (width % 2 != 0 || height % 2 != 0)) {
        error = "the H.264 round trip needs an even picture size, not " + std::to_string(width) + "x" +
                std::to_string(height);
        return nullptr;
    }
    // Decoded once per clip and shared between the clip's layers.
    std::map<std::string, std::shared_ptr<const scenekit::Shown>> loaded;
    scenekit::Photos photos;
    const int decodeWidth = static_cast<int>(std::lround(kind->photoWidth * width * kTexelsPerPixel / 2.0)) * 2;
    for (const std::string& file : kind->photos) {
        auto& slot = loaded[file];
        if (!slot) {
            auto shown = std::make_shared<scenekit::Shown>();
            const std::string path = devClipPhotoFolder() + "/" + file;
            if (!shown->photo.load(path, decodeWidth, error)) {
                error += " (the development clips film the photos of Debian's mate-backgrounds)";
                return nullptr;
            }
            slot = std::move(shown);
        }
        photos.push_back(slot);
    }
    const double u = width / 320.0;
    const int64_t frames = static_cast<int64_t>(std::lround(kClipSeconds * kind->info.fps));
    return std::make_unique<DevClip>(kind->make(std::move(photos), u, width, height), width, height, frames,
                                     kind->info.fps, seed, effects);
}

std::unique_ptr<DevClip> makeDevClip(const std::string& name, int width, int height, uint32_t seed,
                                     std::string& error) {
    ClipEffects effects = ClipEffects::none();
    effects.noise = seed != 0;
    return makeDevClip(name, width, height, seed, effects, error);
}

}  // namespace show

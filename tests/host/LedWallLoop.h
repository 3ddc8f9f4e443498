#pragma once
// The lag test's loop, as a user builds it: the plugin's output is shown on an
// LED wall, a camera films the wall with its own latency, frame rate and
// noise, and its pictures come back as the plugin's input. The loop knows the
// true lag (it plays the wall and the camera) and collects the "Lag Test"
// labels and value events the host is told of. Shared by the host tests of
// the lag test and of the camera alignment.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/HostSession.h"
#include "support/VirtualCamera.h"
#include "support/VirtualClock.h"

namespace ledwall {

using namespace ffgl;
using testsupport::HostFramebuffer;
using testsupport::HostSession;

constexpr double kHostFrameMs = 1000.0 / 60.0;
constexpr uint32_t kLagTestParameter = 2;
constexpr int kOutputSize = 16;
constexpr int kCameraWidth = 64, kCameraHeight = 48;

// Where the wall appears in the camera picture, as fractions of its size.
struct Region {
    double x0, y0, x1, y1;
};
constexpr Region kWholePicture{0.0, 0.0, 1.0, 1.0};
constexpr Region kPartOfPicture{0.15, 0.45, 0.6, 0.8};  // a few whole cells and some partial ones
constexpr Region kNowhere{0.0, 0.0, 0.0, 0.0};

inline double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// How the camera films the wall when it films it in colour (filmInColour):
// Lag Watch's code is a colour that leaves luma alone, which the grey wall of
// the lag test's loop cannot carry. The wall then shows the whole output
// picture (as read back from the viewport) in the region, at 0.06 + 0.8 of
// its colour; the camera's exposure integrates the wall over host time, a
// rolling shutter exposes the rows one after the other (top first), each
// channel has noise of its own, and what is around the wall is a still room
// or a scene of its own (beside the wall). The moment the wall is seen
// (delivery less the latency) is the middle of the middle row's exposure.
struct WallFilm {
    double exposureMs = 0.0;  // 0: an instant
    double readoutMs = 0.0;   // top row to bottom row; 0: a global shutter
    double noise = 6.0;       // standard deviation per channel, in 8-bit code values
    // The scene beside the wall at a time (ms); empty: the still grey room.
    std::function<std::array<double, 3>(double u, double v, double tMs)> room;
    // Applied to every shot, in frame order (for example an H.264 round trip).
    std::function<void(int64_t index, std::vector<uint8_t>& rgba, int w, int h)> afterShot;

    // What a venue's chain does to the picture on its way round; all off by
    // default. After the plugin, before every screen (an effect on the layer
    // or the composition): its output inverted (1 - rgb), then its hue turned
    // by this many degrees about the grey axis (a rotation of the colour
    // cube about its diagonal, clipped to the cube: 180 turns every colour
    // direction, the code's with it, and leaves grey alone).
    bool invertAfterPlugin = false;
    double hueTurnDeg = 0.0;
    // A second screen in the shot, in this region of the camera's view (none:
    // empty), on a chain this much longer than the wall's: it shows the same
    // output (after the same effect) that much later. Where it overlaps the
    // wall, the wall is in front.
    Region secondScreen = kNowhere;
    double secondScreenLaterMs = 50.0;
    // The capture delivers the picture with red and blue swapped (a card or a
    // driver that takes BGR for RGB), after afterShot.
    bool swapRedBlue = false;
    // A scaler or a codec between the camera and the host that makes every
    // delivery anew: each host frame that gets no new camera frame gets the
    // last one again with noise of its own of this standard deviation per
    // channel (8-bit code values), so a repeat is not bit for bit the frame
    // before. 0: repeats are exact.
    double repeatNoise = 0.0;
};

// The wall, the camera and the host around one plugin instance.
class LedWallLoop {
public:
    LedWallLoop(HostSession& session, testsupport::VirtualClock& clock, double latencyMs, double cameraFps,
                Region region, double hostFrameMs = kHostFrameMs)
        : session_(session),
          clock_(clock),
          latencyMs_(latencyMs),
          hostFrameMs_(hostFrameMs),
          region_(region),
          noise_(0x5eed) {
        changeCamera(cameraFps, kCameraWidth, kCameraHeight);
    }

    // From the next host frame on, another camera films the wall (or what it
    // films instead) with the same latency: its own rate, picture size and
    // delivery jitter (see testsupport::CameraOptions).
    void changeCamera(double cameraFps, int width, int height, double jitterMs = 0.0) {
        testsupport::CameraOptions options;
        options.jitterMs = jitterMs;
        if (colour_) options.repeatNoise = film_.repeatNoise / 255.0;
        camera_ = std::make_unique<testsupport::VirtualCamera>(
            width, height, cameraFps, [this](int64_t index, int w, int h) { return picture(index, w, h); },
            kCameraPhaseMs, options);
        cameraIntervalMs_ = 1000.0 / cameraFps;
        cameraStarted_ = false;
        sourceOfCameraFrame_.assign(1, -1);
        shotOwnWall_.assign(1, false);
    }

    // One host frame: the camera delivers what it saw, the plugin renders, the
    // wall shows the output, and the host asks for parameter events.
    void frame() {
        render();
        if (::testing::Test::HasFatalFailure()) return;
        if (previewAfterMs_ < 0.0) {
            clock_.advance(hostFrameMs_);
            return;
        }
        // The same frame once more into a small preview, away from the centre
        // the wall shows.
        clock_.advance(previewAfterMs_);
        const GLint preview[4] = {0, 0, kOutputSize / 4, kOutputSize / 4};
        FFGLTextureStruct input = camera_->record();
        ASSERT_EQ(session_.frame(&input, preview), FF_SUCCESS);
        clock_.advance(hostFrameMs_ - previewAfterMs_);
    }
    // One host frame without the time passing: for a host that renders
    // several loops in one host frame and then moves the clock on itself.
    void render() {
        const double now = clock_.now();
        if (!cameraStarted_) {
            cameraStarted_ = true;
            cameraStartMs_ = now;
        }
        const bool newFrame = camera_->update(now);
        FFGLTextureStruct input = camera_->record();
        ASSERT_EQ(session_.frame(&input, viewport_), FF_SUCCESS);
        frameTimes_.push_back(now);
        if (colour_) {
            const int64_t src = sourceOfCameraFrame_[camera_->frameIndex()];
            if (newFrame && src >= 0 && shotOwnWall_[camera_->frameIndex()])
                received_.push_back({now, now - frameTimes_[static_cast<size_t>(src)]});
            lastCentre_ = keepOutputPicture();
        } else {
            lastCentre_ = centreOfOutput();
        }
        outputs_.push_back(lastCentre_[0]);
        inputSource_.push_back(sourceOfCameraFrame_[camera_->frameIndex()]);
        pollLabel();
    }
    // The last host frame once more into `viewport` (null: the whole
    // framebuffer) with no time passing, as a host draws a second output of
    // the same frame; for reading the panel at full size.
    void drawAgain(const GLint* viewport) {
        FFGLTextureStruct input = camera_->record();
        ASSERT_EQ(session_.frame(&input, viewport), FF_SUCCESS);
    }
    // The moment camera frame `index` shows: its delivery less the latency.
    double filmedAtMs(int64_t index) const {
        return cameraStartMs_ + kCameraPhaseMs + static_cast<double>(index) * cameraIntervalMs_ - latencyMs_;
    }
    // The output's pixel at the centre of the viewport on the last host frame.
    const std::array<uint8_t, 4>& lastCentre() const { return lastCentre_; }
    // Each host frame is drawn a second time, this long after the first.
    void drawPreviewAfter(double ms) { previewAfterMs_ = ms; }
    void run(double ms) {
        const int frames = static_cast<int>(std::lround(ms / hostFrameMs_));
        for (int i = 0; i < frames && !::testing::Test::HasFatalFailure(); ++i) frame();
    }

    // Per switch of the output: the first host frame whose input shows the
    // switch, minus the host frame that first drew it. Only switches drawn
    // 830 ms or more before `judgedBy` when it is given.
    std::vector<double> trueLags(double judgedBy = 1e300) const {
        std::vector<double> lags;
        for (size_t i = 1; i < outputs_.size(); ++i) {
            if (outputs_[i] == outputs_[i - 1]) continue;
            if (frameTimes_[i] + 830.0 > judgedBy) continue;
            for (size_t j = i; j < outputs_.size(); ++j)
                if (inputSource_[j] >= static_cast<int64_t>(i)) {
                    lags.push_back(frameTimes_[j] - frameTimes_[i]);
                    break;
                }
        }
        return lags;
    }
    const std::vector<uint8_t>& outputs() const { return outputs_; }
    // The times of the host frames that first drew a switch of the output.
    std::vector<double> switchTimes() const {
        std::vector<double> times;
        for (size_t i = 1; i < outputs_.size(); ++i)
            if (outputs_[i] != outputs_[i - 1]) times.push_back(frameTimes_[i]);
        return times;
    }
    double lastFrameTime() const { return frameTimes_.empty() ? 0.0 : frameTimes_.back(); }
    const std::vector<std::string>& labels() const { return labels_; }
    std::string label() const { return labels_.empty() ? std::string() : labels_.back(); }
    // Value events the host was told of: the parameter and its value read
    // back through get parameter right after the event.
    struct ValueEvent {
        uint32_t parameter;
        float value;
        double at = 0.0;  // the host frame's time
    };
    const std::vector<ValueEvent>& valueEvents() const { return valueEvents_; }
    // Host frames into this viewport from now on (x, y, width, height; null:
    // the whole framebuffer). The array must outlive its use.
    void drawInto(const GLint* viewport) { viewport_ = viewport; }
    // From now on the camera films `picture` instead of the wall (it was
    // turned away from it).
    void filmInstead(testsupport::CameraPicture picture) { instead_ = std::move(picture); }

    // From now on the camera films in colour (see WallFilm); the wall keeps
    // the whole output of every host frame from here on. The film's
    // repeatNoise takes effect with the next changeCamera.
    void filmInColour(WallFilm film) {
        film_ = std::move(film);
        colour_ = true;
        colourNoise_.seed(0xc0105u);
    }
    // From the next camera frame on, the loop's latency (a processor or a
    // link that buffers more or less).
    void setLatency(double ms) { latencyMs_ = ms; }
    double latency() const { return latencyMs_; }
    // From now on the wall shows `other`'s output instead of this loop's (a
    // mixer between two instances), or this loop's again (null). Colour only;
    // both loops' host frames at the same times.
    void showOnWall(const LedWallLoop* other) { wallOf_ = other; }
    // The true lag of every camera frame received since the loop began
    // filming in colour with its own output on the wall: from the host frame
    // shown at its exposure's middle (middle row) to the host frame that
    // first received it.
    struct Received {
        double at;     // the host frame that first received it
        double lagMs;
    };
    const std::vector<Received>& received() const { return received_; }
    // The camera's interval.
    double cameraIntervalMs() const { return cameraIntervalMs_; }

private:
    static constexpr double kCameraPhaseMs = 5.0;  // camera frames fall between host frames

    // The output at the centre of the viewport; only that pixel is read, so
    // that a large framebuffer costs no more than a small one.
    std::array<uint8_t, 4> centreOfOutput() const {
        const HostFramebuffer& fb = session_.framebuffer();
        const GLint x = viewport_ != nullptr ? viewport_[0] + viewport_[2] / 2 : fb.width / 2;
        const GLint y = viewport_ != nullptr ? viewport_[1] + viewport_[3] / 2 : fb.height / 2;
        const std::vector<uint8_t> p = fb.read(x, y, 1, 1);
        return {p[0], p[1], p[2], p[3]};
    }

    // Camera frame `index` shows the wall as it was latencyMs before the frame
    // was delivered: the newest output drawn by then (black before any).
    std::vector<uint8_t> picture(int64_t index, int w, int h) {
        if (colour_ && static_cast<int64_t>(shotOwnWall_.size()) <= index) shotOwnWall_.resize(index + 1, false);
        // Every frame has its entry, a frame that films something else too
        // (no source: -1), since the host frames that receive it look it up.
        if (static_cast<int64_t>(sourceOfCameraFrame_.size()) <= index) sourceOfCameraFrame_.resize(index + 1, -1);
        if (instead_) {
            sourceOfCameraFrame_[index] = -1;
            if (colour_) shotOwnWall_[index] = false;
            std::vector<uint8_t> p = instead_(index, w, h);
            if (colour_) deliver(index, p, w, h);
            return p;
        }
        int64_t source = -1;
        if (index > 0) {
            const double seenAt =
                cameraStartMs_ + kCameraPhaseMs + static_cast<double>(index) * cameraIntervalMs_ - latencyMs_;
            for (size_t i = 0; i < frameTimes_.size() && frameTimes_[i] <= seenAt; ++i)
                source = static_cast<int64_t>(i);
        }
        sourceOfCameraFrame_[index] = source;
        if (colour_) return colourPicture(index, w, h);
        const double wall = source >= 0 ? outputs_[static_cast<size_t>(source)] / 255.0 : 0.0;

        // A camera sees a lit room around the wall, with sensor noise, and the
        // wall itself never quite black.
        std::uniform_int_distribution<int> grain(-6, 6);
        std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double u = (x + 0.5) / w, v = (y + 0.5) / h;
                const bool onWall = u >= region_.x0 && u < region_.x1 && v >= region_.y0 && v < region_.y1;
                const double room = 0.35 + 0.2 * std::sin(u * 9.0) * std::cos(v * 7.0);
                const double level = onWall ? 0.06 + 0.8 * wall : room;
                const int g = std::clamp(static_cast<int>(std::lround(level * 255.0)) + grain(noise_), 0, 255);
                uint8_t* t = &p[(static_cast<size_t>(y) * w + x) * 4];
                t[0] = t[1] = t[2] = static_cast<uint8_t>(g);
                t[3] = 255;
            }
        return p;
    }

    // The viewport's output picture of the last host frame (RGB, rows
    // bottom-up), kept for the wall; pictures older than 2 s go. Gives the
    // pixel at the viewport's centre, as centreOfOutput does.
    std::array<uint8_t, 4> keepOutputPicture() {
        const HostFramebuffer& fb = session_.framebuffer();
        const GLint vx = viewport_ != nullptr ? viewport_[0] : 0, vy = viewport_ != nullptr ? viewport_[1] : 0;
        const GLint vw = viewport_ != nullptr ? viewport_[2] : fb.width, vh = viewport_ != nullptr ? viewport_[3] : fb.height;
        // A large viewport is sampled: the wall keeps kOutputSize x kOutputSize.
        const int n = kOutputSize;
        const std::vector<uint8_t> all = fb.read(vx, vy, vw, vh);
        std::vector<float> out(static_cast<size_t>(n) * n * 3);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const int sx = std::min(vw - 1, x * vw / n), sy = std::min(vh - 1, y * vh / n);
                for (int c = 0; c < 3; ++c)
                    out[(static_cast<size_t>(y) * n + x) * 3 + c] =
                        all[(static_cast<size_t>(sy) * vw + sx) * 4 + c] / 255.0f;
            }
        pictures_.push_back(std::move(out));
        pictureTimes_.push_back(frameTimes_.back());
        while (pictureTimes_.size() > 2 && pictureTimes_[1] < frameTimes_.back() - 2000.0) {
            pictures_.pop_front();
            pictureTimes_.pop_front();
        }
        std::array<uint8_t, 4> centre{};
        std::copy_n(&all[(static_cast<size_t>(vh / 2) * vw + vw / 2) * 4], 4, centre.begin());
        return centre;
    }

    // The wall's mean colour at (wu, wv) of the wall (0..1, bottom-up) over
    // the exposure [from, to]: each kept output picture weighted by the time
    // it was shown in it (an instant: the one shown at `from`).
    void wallColour(const LedWallLoop& wall, double from, double to, double wu, double wv, double rgb[3]) const {
        rgb[0] = rgb[1] = rgb[2] = 0.0;
        const auto& times = wall.pictureTimes_;
        const auto& pics = wall.pictures_;
        if (times.empty() || times.front() > to) {
            afterPlugin(rgb);  // nothing drawn yet: black through the effect
            return;
        }
        const int n = kOutputSize;
        const int px = std::clamp(static_cast<int>(wu * n), 0, n - 1), py = std::clamp(static_cast<int>(wv * n), 0, n - 1);
        const size_t at = (static_cast<size_t>(py) * n + px) * 3;
        double total = 0.0;
        for (size_t i = 0; i < times.size(); ++i) {
            const double start = times[i];
            const double end = i + 1 < times.size() ? times[i + 1] : 1e300;
            double weight;
            if (to <= from)
                weight = start <= from && from < end ? 1.0 : 0.0;
            else
                weight = std::max(0.0, std::min(end, to) - std::max(start, from));
            if (weight <= 0.0) continue;
            double shown[3] = {pics[i][at], pics[i][at + 1], pics[i][at + 2]};
            afterPlugin(shown);
            for (int c = 0; c < 3; ++c) rgb[c] += weight * shown[c];
            total += weight;
        }
        if (total > 0.0)
            for (int c = 0; c < 3; ++c) rgb[c] /= total;
    }

    std::vector<uint8_t> colourPicture(int64_t index, int w, int h) {
        const LedWallLoop& wall = wallOf_ != nullptr ? *wallOf_ : *this;
        shotOwnWall_[index] = wallOf_ == nullptr && sourceOfCameraFrame_[index] >= 0 && region_.x1 > region_.x0;
        const double seenAt =
            cameraStartMs_ + kCameraPhaseMs + static_cast<double>(index) * cameraIntervalMs_ - latencyMs_;
        std::normal_distribution<double> grain(0.0, film_.noise);
        std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y) {
            const double v = (y + 0.5) / h;
            // Rows are read top first: the top row (v = 1) half a read-out early.
            const double mid = seenAt + (0.5 - v) * film_.readoutMs;
            const double from = mid - 0.5 * film_.exposureMs, to = mid + 0.5 * film_.exposureMs;
            for (int x = 0; x < w; ++x) {
                const double u = (x + 0.5) / w;
                const bool onWall = u >= region_.x0 && u < region_.x1 && v >= region_.y0 && v < region_.y1;
                const Region& second = film_.secondScreen;
                const bool onSecond = u >= second.x0 && u < second.x1 && v >= second.y0 && v < second.y1;
                double rgb[3];
                if (onWall) {
                    wallColour(wall, from, to, (u - region_.x0) / (region_.x1 - region_.x0),
                               (v - region_.y0) / (region_.y1 - region_.y0), rgb);
                    for (double& c : rgb) c = 0.06 + 0.8 * c;
                } else if (onSecond) {
                    const double later = film_.secondScreenLaterMs;
                    wallColour(wall, from - later, to - later, (u - second.x0) / (second.x1 - second.x0),
                               (v - second.y0) / (second.y1 - second.y0), rgb);
                    for (double& c : rgb) c = 0.06 + 0.8 * c;
                } else if (film_.room) {
                    const std::array<double, 3> c = film_.room(u, v, mid);
                    for (int k = 0; k < 3; ++k) rgb[k] = c[k];
                } else {
                    const double room = 0.35 + 0.2 * std::sin(u * 9.0) * std::cos(v * 7.0);
                    rgb[0] = rgb[1] = rgb[2] = room;
                }
                uint8_t* t = &p[(static_cast<size_t>(y) * w + x) * 4];
                for (int c = 0; c < 3; ++c)
                    t[c] = static_cast<uint8_t>(
                        std::clamp(std::lround(rgb[c] * 255.0 + grain(colourNoise_)), 0L, 255L));
                t[3] = 255;
            }
        }
        deliver(index, p, w, h);
        return p;
    }

    // A colour shot on its way from the camera to the host: afterShot, then
    // the capture's channel order.
    void deliver(int64_t index, std::vector<uint8_t>& p, int w, int h) {
        if (film_.afterShot) film_.afterShot(index, p, w, h);
        if (film_.swapRedBlue)
            for (size_t i = 0; i + 3 < p.size(); i += 4) std::swap(p[i], p[i + 2]);
    }

    // The effect after the plugin on one output colour (see WallFilm).
    void afterPlugin(double rgb[3]) const {
        if (film_.invertAfterPlugin)
            for (int c = 0; c < 3; ++c) rgb[c] = 1.0 - rgb[c];
        if (film_.hueTurnDeg != 0.0) {
            // Rodrigues' rotation about the unit grey axis n = (1, 1, 1) / sqrt 3:
            // v cos a + (n x v) sin a + n (n . v)(1 - cos a).
            const double a = film_.hueTurnDeg * M_PI / 180.0, ca = std::cos(a), sa = std::sin(a);
            const double k = 1.0 / std::sqrt(3.0);
            const double dot = k * (rgb[0] + rgb[1] + rgb[2]);
            const double cross[3] = {k * (rgb[2] - rgb[1]), k * (rgb[0] - rgb[2]), k * (rgb[1] - rgb[0])};
            double out[3];
            for (int c = 0; c < 3; ++c) out[c] = rgb[c] * ca + cross[c] * sa + k * dot * (1.0 - ca);
            for (int c = 0; c < 3; ++c) rgb[c] = std::clamp(out[c], 0.0, 1.0);
        }
    }

    void pollLabel() {
        ParamEventStruct events[8] = {};
        ParamEventsStruct request{8, events};
        ASSERT_EQ(session_.lib().callP(FF_GET_PARAMETER_EVENTS, &request, session_.instance()), FF_SUCCESS);
        for (uint32_t i = 0; i < request.numEvents; ++i) {
            if ((events[i].eventFlags & FF_EVENT_FLAG_VALUE) != 0)
                valueEvents_.push_back(
                    {events[i].ParameterNumber, session_.parameter(events[i].ParameterNumber), clock_.now()});
            if (events[i].ParameterNumber != kLagTestParameter || (events[i].eventFlags & FF_EVENT_FLAG_DISPLAY_NAME) == 0)
                continue;
            char name[64] = {};
            GetStringStruct get{kLagTestParameter, {name, sizeof name - 1}};
            ASSERT_EQ(session_.lib().callP(FF_GET_PARAMETER_DISPLAY_NAME, &get, session_.instance()), FF_SUCCESS);
            labels_.emplace_back(name);
        }
    }

    HostSession& session_;
    testsupport::VirtualClock& clock_;
    double latencyMs_;
    double hostFrameMs_;
    Region region_;
    std::mt19937 noise_;
    double cameraIntervalMs_ = 0.0;
    bool cameraStarted_ = false;
    double cameraStartMs_ = 0.0;
    std::vector<int64_t> sourceOfCameraFrame_ = std::vector<int64_t>(1, -1);
    std::vector<double> frameTimes_;
    std::vector<uint8_t> outputs_;
    std::vector<int64_t> inputSource_;
    std::array<uint8_t, 4> lastCentre_{};
    std::vector<std::string> labels_;
    double previewAfterMs_ = -1.0;
    std::vector<ValueEvent> valueEvents_;
    testsupport::CameraPicture instead_;
    const GLint* viewport_ = nullptr;
    // Filming in colour.
    bool colour_ = false;
    WallFilm film_;
    std::mt19937 colourNoise_{0xc0105u};
    std::deque<std::vector<float>> pictures_;
    std::deque<double> pictureTimes_;
    const LedWallLoop* wallOf_ = nullptr;
    std::vector<bool> shotOwnWall_;
    std::vector<Received> received_;
    std::unique_ptr<testsupport::VirtualCamera> camera_;
};

// The lag of a "Lag N ms" label; -1 for any other text.
inline int labelledLag(const std::string& label) {
    int ms = -1;
    char tail[8] = {};
    if (std::sscanf(label.c_str(), "Lag %d %7s", &ms, tail) == 2 && std::string(tail) == "ms") return ms;
    return -1;
}

}  // namespace ledwall

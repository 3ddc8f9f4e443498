#pragma once
// A camera as the plugin sees it: a texture whose picture changes only when
// the camera delivers a frame. Frames are exposed at a fixed rate with a
// phase, on a time line the caller drives (the virtual clock's), and delivered
// a fixed latency after their exposure, so a 25 fps camera in a 60 Hz host
// repeats its picture on two or three host frames in a row exactly as a real
// one does, and shows what was in front of it a latency ago.
//
// What the camera films is a function of the frame index and its exposure
// time: a generated scene, decoded footage, or a screen (`FilmedScreen`) that
// shows the plugin's own output, which closes the loop of a lag test. The
// camera can add noise and can see its subject in only part of its picture,
// the rest being a still background.

#include <glad/gl.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "ffgl/FFGL.h"

namespace testsupport {

// A camera's sensor noise: roughly Gaussian (the sum of four uniforms of a
// xorshift generator), of standard deviation `noise` (a share of full scale)
// in 8-bit code values, the same sequence for the same seed and frame, so
// that a run repeats.
class SensorGrain {
public:
    SensorGrain(double noise, uint32_t seed, int64_t frame)
        : state_(seed * 2654435761u ^ static_cast<uint32_t>(frame) * 40503u ^ 0x5bd1e995u),
          scale_(noise * 255.0 * std::sqrt(3.0) / 2147483648.0) {
        if (state_ == 0) state_ = 1;
    }
    // The next value, in code values.
    double next() {
        int64_t sum = 0;
        for (int k = 0; k < 4; ++k) {
            state_ ^= state_ << 13;
            state_ ^= state_ >> 17;
            state_ ^= state_ << 5;
            sum += state_ >> 1;
        }
        return static_cast<double>(sum - 4 * int64_t{1073741824}) * scale_;
    }

private:
    uint32_t state_;
    double scale_;
};

// The picture of camera frame `index` (RGBA8, bottom-up rows, w x h).
using CameraPicture = std::function<std::vector<uint8_t>(int64_t index, int w, int h)>;
// The same, told the exposure time of the frame in ms on the driven time line.
using CameraFilm = std::function<std::vector<uint8_t>(int64_t index, double exposureMs, int w, int h)>;

// How the camera films, whatever it films. The latency is the one way of
// giving a camera a delay from exposure to delivery.
struct CameraOptions {
    double latencyMs = 0.0;  // exposure to delivery
    // Standard deviation of the added noise as a share of full scale (0..1),
    // independent per texel, channel and frame.
    double noise = 0.0;
    uint32_t noiseSeed = 1;
    // Share of the picture's area in which the subject is seen: a centred
    // rectangle of the picture's aspect. 1 is the whole picture.
    double coverage = 1.0;
    // What the rest of the picture shows (still); mid-grey when empty.
    CameraPicture background;
    // Each frame is delivered up to this much early or late (a fixed
    // pseudo-random share per frame, the same on every run), as a camera on a
    // busy link or capture card delivers; its exposure keeps the steady
    // rate. At most a little under half a frame interval, so the frames stay
    // in order.
    double jitterMs = 0.0;
    // A scaler or a codec between the camera and the host that makes every
    // delivery anew: an update that finds no new frame (at a later time than
    // the update before) uploads the current frame again with noise of its
    // own of this standard deviation (a share of full scale, as `noise`), so
    // a repeated frame is not bit for bit the one before. 0: repeats are
    // exact and upload nothing. pixels() stays the frame as delivered.
    double repeatNoise = 0.0;
};

class VirtualCamera {
public:
    // fps > 0; phaseMs shifts the exposure times (frame n is exposed at
    // startMs + phaseMs + n * 1000 / fps, where the first update fixes
    // startMs, and delivered options.latencyMs later). Frame 0 is in the
    // texture from the start.
    VirtualCamera(int width, int height, double fps, CameraPicture picture, double phaseMs = 0.0,
                  CameraOptions options = {});
    // A camera on a time line that starts at startMs, with latency, noise and
    // a partial view. Frame 0 (exposed at startMs + phaseMs) is in the texture
    // from the start, as if the camera had been running before.
    VirtualCamera(int width, int height, double fps, CameraFilm film, double startMs, double phaseMs,
                  CameraOptions options);
    ~VirtualCamera();
    VirtualCamera(const VirtualCamera&) = delete;
    VirtualCamera& operator=(const VirtualCamera&) = delete;

    // Shows the newest frame delivered by time tMs (the first call fixes the
    // start of the time line unless the constructor did). Uploads only when
    // the frame changed (or, with repeatNoise, its repeat); true only when
    // the frame changed.
    bool update(double tMs);

    // The input record a host would pass for the current picture.
    ffgl::FFGLTextureStruct record() const;
    GLuint texture() const { return texture_; }
    int64_t frameIndex() const { return index_; }
    int64_t framesDelivered() const { return delivered_; }
    double intervalMs() const { return 1000.0 / fps_; }
    // Exposure time of frame `index` (valid once the time line has started).
    double exposureMs(int64_t index) const;
    // The current picture as uploaded (RGBA8, bottom-up rows).
    const std::vector<uint8_t>& pixels() const { return pixels_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    std::vector<uint8_t> shoot(int64_t index);
    // How much later than its steady time frame `index` is delivered.
    double deliveryJitterMs(int64_t index) const;

    int width_, height_;
    double fps_, phaseMs_;
    CameraFilm film_;
    CameraOptions options_;
    GLuint texture_ = 0;
    bool started_ = false;
    double startMs_ = 0.0;
    int64_t index_ = -1;
    int64_t delivered_ = 0;
    double lastUpdateMs_ = -1e300;
    int64_t repeats_ = 0;  // noisy repeats uploaded: each its own noise
    std::vector<uint8_t> pixels_;
    std::vector<uint8_t> repeated_;
    std::vector<uint8_t> background_;
};

// A screen or LED wall: remembers what was shown on it from which time, so a
// camera can film what it showed at any exposure time. A frame shown at time
// t is visible to exposures after t (the screen needs the frame first).
class FilmedScreen {
public:
    // Shows `rgba` (w x h, bottom-up rows) from time tMs on. Times must not
    // decrease.
    void show(double tMs, int w, int h, std::vector<uint8_t> rgba);
    // The picture on the screen just before exposureMs, resampled to w x h
    // (bilinear); black before anything was shown. Frames older than the one
    // returned are forgotten: exposures must not go back in time.
    std::vector<uint8_t> filmedAt(double exposureMs, int w, int h);

private:
    struct Shown {
        double at;
        int w, h;
        std::vector<uint8_t> rgba;
    };
    std::deque<Shown> shown_;
};

// Resamples an RGBA8 picture (bottom-up rows) to another size, bilinear.
std::vector<uint8_t> resampleRgba(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh);

// Pictures with known content.
// A smooth pattern shifted right by `pixelsPerFrame` on every camera frame.
CameraPicture panningPicture(double pixelsPerFrame, uint32_t seed = 1);
// A fresh random picture on every frame (every frame differs everywhere).
CameraPicture noisePicture(uint32_t seed = 1);

// A scene with known motion: its picture at time tMs (RGBA8, bottom-up rows,
// w x h), time 0 being the camera's first frame.
using Scene = std::function<std::vector<uint8_t>(double tMs, int w, int h)>;

// The camera filming `scene`: frame n, exposed at phaseMs + n * 1000 / fps
// on the camera's time line, shows the scene at that time. fps and phaseMs
// must match the camera's; its latency (CameraOptions) only delays delivery.
CameraPicture filmedScene(Scene scene, double fps, double phaseMs = 0.0);

// A smooth grey texture of a few scales (the finest about 20 pixels)
// translating right at pixelsPerMs.
Scene translatingScene(double pixelsPerMs, uint32_t seed = 1);
// A textured rectangle of a third of the picture's width and height, moving
// right at pixelsPerMs across the middle of a still textured background
// (entering again at the left once it has left at the right).
Scene movingObjectScene(double pixelsPerMs, uint32_t seed = 1);
// Luma of that texture at a point (x right, y up, in pixels), 0..1; what the
// scenes are drawn from, for tests that compare against the exact scene.
double sceneTexture(double x, double y, uint32_t seed);

}  // namespace testsupport

#pragma once
// A camera as the plugin sees it: a texture whose picture changes only when
// the camera delivers a frame. Frames are delivered at a fixed rate with a
// phase, on a time line the caller drives (the virtual clock's), so a 25 fps
// camera in a 60 Hz host repeats its picture on two or three host frames in a
// row exactly as a real one does.

#include <glad/gl.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "ffgl/FFGL.h"

namespace testsupport {

// The picture of camera frame `index` (RGBA8, bottom-up rows, w x h).
using CameraPicture = std::function<std::vector<uint8_t>(int64_t index, int w, int h)>;

class VirtualCamera {
public:
    // fps > 0; phaseMs shifts the delivery times (frame n arrives at
    // startMs + phaseMs + n * 1000 / fps).
    VirtualCamera(int width, int height, double fps, CameraPicture picture, double phaseMs = 0.0);
    ~VirtualCamera();
    VirtualCamera(const VirtualCamera&) = delete;
    VirtualCamera& operator=(const VirtualCamera&) = delete;

    // Shows the newest frame delivered by time tMs (the first call fixes the
    // start of the time line). Uploads only when the frame changed; true then.
    bool update(double tMs);

    // The input record a host would pass for the current picture.
    ffgl::FFGLTextureStruct record() const;
    GLuint texture() const { return texture_; }
    int64_t frameIndex() const { return index_; }
    int64_t framesDelivered() const { return delivered_; }
    double intervalMs() const { return 1000.0 / fps_; }

private:
    int width_, height_;
    double fps_, phaseMs_;
    CameraPicture picture_;
    GLuint texture_ = 0;
    bool started_ = false;
    double startMs_ = 0.0;
    int64_t index_ = -1;
    int64_t delivered_ = 0;
};

// Pictures with known content.
// A smooth pattern shifted right by `pixelsPerFrame` on every camera frame.
CameraPicture panningPicture(double pixelsPerFrame, uint32_t seed = 1);
// A fresh random picture on every frame (every frame differs everywhere).
CameraPicture noisePicture(uint32_t seed = 1);

// A scene with known motion: its picture at time tMs (RGBA8, bottom-up rows,
// w x h), time 0 being the camera's first frame.
using Scene = std::function<std::vector<uint8_t>(double tMs, int w, int h)>;

// The camera filming `scene` with a latency: frame n, delivered at
// phaseMs + n * 1000 / fps on the camera's time line, shows the scene as it
// was latencyMs before its delivery. fps and phaseMs must match the camera's.
CameraPicture filmedScene(Scene scene, double fps, double latencyMs, double phaseMs = 0.0);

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

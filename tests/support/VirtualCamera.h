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

}  // namespace testsupport

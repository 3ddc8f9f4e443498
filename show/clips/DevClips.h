#pragma once
// Development clips with known truth, for tuning motion estimation: real
// photographs (Debian's mate-backgrounds) filmed by a virtual camera along
// known paths, each clip aimed at one thing block matching and optical flow
// get wrong: parallax and occlusion, roll and zoom, thin structures,
// repeated patterns, non-uniform motion, a flash and a hard cut.
//
// Every picture is rendered from the scene as it is at that moment, so the
// truth at any time, fractional frame times included, is simply another
// render. Geometry is laid out for a 320-pixel-wide picture and scaled with
// the width asked for (motion in pixels per frame grows with it); thin line
// widths and the periods and speeds of the repeated patterns are in output
// pixels at any size, since what they test is measured in pixels.
//
// Rendering: each output pixel is the mean of a 2 x 2 grid of bilinear
// samples of photos decoded at twice the scale they are shown at (shapes and
// lines are covered analytically per sample), so a translation by a whole
// number of pixels moves the picture exactly and a fractional one smoothly.

#include "show/clips/Clip.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace show {

struct ClipInfo {
    std::string name;
    std::string what;  // one line for a listing
};

// The development clips, in a fixed order.
const std::vector<ClipInfo>& devClips();
// Their names alone, in the same order.
std::vector<std::string> devClipNames();

// Folder holding the photographs the clips film (mate-backgrounds' nature
// pictures); TARVIDO_CLIPS_PHOTOS at build time.
std::string devClipPhotoFolder();

// A scene with known motion: the colour at a point of the picture at a time.
class DevScene {
public:
    virtual ~DevScene() = default;
    // Colour (0..255 per channel) at (x, y) in output pixels, top-down,
    // `t` frames after the start.
    virtual void paint(double t, double x, double y, float rgb[3]) const = 0;
    // A whole-picture brightness change at time t: colour * gain + offset.
    virtual void grade(double t, float& gain, float& offset) const {
        (void)t;
        gain = 1.0f;
        offset = 0.0f;
    }
};

class DevClip final : public Clip {
public:
    DevClip(std::unique_ptr<DevScene> scene, int width, int height, int64_t frames, uint32_t seed);

    int width() const override { return width_; }
    int height() const override { return height_; }
    double fps() const override { return 30.0; }
    int64_t frameCount() const override { return frames_; }
    // The rendered frame with the sensor noise of `seed` (none for seed 0);
    // the last few frames are kept.
    const std::vector<uint8_t>* frame(int64_t index) override;

    // The scene without noise at any time in frames (fractional allowed),
    // RGBA8 rows bottom-up: the truth to judge a prediction against.
    std::vector<uint8_t> truth(double frameTime) const;

private:
    std::vector<uint8_t> render(double frameTime, int64_t noiseFrame) const;

    std::unique_ptr<DevScene> scene_;
    int width_, height_;
    int64_t frames_;
    uint32_t seed_;
    std::deque<std::pair<int64_t, std::vector<uint8_t>>> cache_;
};

// The clip `name` (see devClips()) at width x height, 3 s at 30 fps, with
// sensor noise from `seed` (0: none). Null with a readable reason for an
// unknown name, a size outside 64x36 to 1920x1200, or a photograph that cannot be read
// (mate-backgrounds missing).
std::unique_ptr<DevClip> makeDevClip(const std::string& name, int width, int height, uint32_t seed,
                                     std::string& error);

}  // namespace show

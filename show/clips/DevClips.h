#pragma once
// Development clips with known truth, for tuning motion estimation: real
// photographs (Debian's mate-backgrounds) filmed by a virtual camera along
// known paths, each clip aimed at one thing block matching and optical flow
// get wrong: parallax and occlusion, roll and zoom, thin structures,
// repeated patterns, non-uniform motion, a flash and a hard cut. Each kind
// of clip is a scene in a file of its own (Scene*.cpp, listed in
// DevClipKinds.h); this face and the camera that films them are shared.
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
//
// What a real camera does to the picture, each a switch (ClipEffects), is
// filmed on top: motion blur over an exposure of half a frame interval, a
// rolling shutter that reads the rows out over most of a frame interval, an
// auto exposure whose gain drifts by a few percent and reacts now and then,
// sensor noise that grows with the signal, and H.264 at a network camera's
// bitrate, decoded again. Motion trained on clean renders alone does not
// carry over to footage; these are what it meets there. The truth at a
// fractional time stays the clean scene; the truth of a prediction one frame
// ahead is the next filmed frame, made with the same effects.

#include "show/clips/Clip.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace show {

// Which set a clip belongs to, fixed before any tuning: the motion pipelines
// are tuned on the tuning set and judged on the held-out set, whose clips
// film only photos no tuning clip uses and kinds of motion of their own.
enum class ClipSet { Tuning, HeldOut };
// "tuning" / "held-out".
const char* clipSetName(ClipSet set);

struct ClipInfo {
    std::string name;
    std::string what;  // one line for a listing
    ClipSet set = ClipSet::Tuning;
    double fps = 30.0;  // the rate the clip is filmed at (3 s of it for a generated clip)
};

// The camera effects filmed on top of the scene. All on: the development
// clips as the tools and the show use them; none: the scene alone, sampled
// at the frame times (plain sensor noise aside, see makeDevClip).
struct ClipEffects {
    bool motionBlur = true;      // integrated over kExposureFrames
    bool rollingShutter = true;  // rows read out over kReadoutFrames, top first
    bool exposureDrift = true;   // auto exposure's slow gain changes
    bool noise = true;           // sensor noise growing with the signal
    bool h264 = true;            // H.264 round trip at a network camera's bitrate
    static ClipEffects none() { return {false, false, false, false, false}; }
    bool any() const { return motionBlur || rollingShutter || exposureDrift || noise || h264; }
};

// The exposure of a frame and the time from reading the top row to the
// bottom one, in frame intervals.
constexpr double kExposureFrames = 0.5;
constexpr double kReadoutFrames = 0.8;
// The bitrate at 1920x1080 (kbit/s); smaller pictures get the same bits per
// pixel, so 320x180 gets about 83 kbit/s.
constexpr double kH264KbpsAt1080p = 3000.0;
// Sensor noise: sigma = sqrt(floor^2 + slope * level) in levels of 0..255
// (about 0.6 in black, 1.9 at mid-grey, 2.6 at full scale).
constexpr double kNoiseFloor = 0.6, kNoiseSlope = 0.025;

// The bitrate (kbit/s) the H.264 round trip encodes a picture of w x h at.
double h264Kbps(int width, int height);

// The development clips, in a fixed order.
const std::vector<ClipInfo>& devClips();
// Their names alone, in the same order.
std::vector<std::string> devClipNames();
// The photo files a clip films (relative to devClipPhotoFolder()); empty
// for an unknown name.
std::vector<std::string> devClipPhotos(const std::string& name);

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

class VideoReader;

class DevClip final : public Clip {
public:
    // `seed` drives the sensor noise and the moments the exposure reacts.
    DevClip(std::unique_ptr<DevScene> scene, int width, int height, int64_t frames, double fps, uint32_t seed,
            ClipEffects effects);
    ~DevClip() override;

    int width() const override { return width_; }
    int height() const override { return height_; }
    double fps() const override { return fps_; }
    int64_t frameCount() const override { return frames_; }
    const ClipEffects& effects() const { return effects_; }
    // The filmed frame, after the H.264 round trip when it is on (the whole
    // clip is encoded on the first call; asking for an earlier frame than
    // the few kept decodes again from the start). Null outside the clip, or
    // when the codec failed (lastError() says why).
    const std::vector<uint8_t>* frame(int64_t index) override;
    const std::string& lastError() const { return error_; }
    // Bytes of the H.264 stream (0 before the first frame is asked for, or
    // with the round trip off).
    int64_t encodedBytes() const { return encodedBytes_; }

    // The frame as the sensor gives it, before the codec: blur, rolling
    // shutter, exposure and noise as switched on.
    std::vector<uint8_t> filmed(int64_t index) const;

    // The scene alone at any time in frames (fractional allowed), sampled at
    // one instant for every row, without noise, exposure drift or codec;
    // RGBA8 rows bottom-up: the truth to judge a prediction against.
    std::vector<uint8_t> truth(double frameTime) const;

    // The auto exposure's gain on frame `index` (1 with the drift off).
    double exposureGain(int64_t index) const;

private:
    std::vector<uint8_t> render(double frameTime, int64_t noiseFrame, bool camera) const;
    bool encode();

    std::unique_ptr<DevScene> scene_;
    int width_, height_;
    int64_t frames_;
    double fps_;
    uint32_t seed_;
    ClipEffects effects_;
    std::vector<double> gains_;  // the exposure gain per frame
    std::deque<std::pair<int64_t, std::vector<uint8_t>>> cache_;
    std::unique_ptr<VideoReader> decoded_;  // the H.264 round trip
    int64_t encodedBytes_ = 0;
    std::string error_;
};

// The clip `name` (see devClips()) at width x height, 3 s at the clip's own
// rate, with the camera effects asked for. Null with a readable reason for an
// unknown name, a size outside 64x36 to 1920x1200, or a photograph that
// cannot be read (mate-backgrounds missing).
std::unique_ptr<DevClip> makeDevClip(const std::string& name, int width, int height, uint32_t seed,
                                     const ClipEffects& effects, std::string& error);
// The scene alone at the frame times, as earlier releases made the clips:
// no camera effect but the sensor noise when `seed` is not 0.
std::unique_ptr<DevClip> makeDevClip(const std::string& name, int width, int height, uint32_t seed,
                                     std::string& error);

}  // namespace show

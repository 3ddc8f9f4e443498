#pragma once
// A clip for the virtual camera to film: a run of RGBA8 pictures at a frame
// rate, either decoded from a video file or generated with known motion. The
// footage scenario plays either through this one face.

#include "show/Footage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace show {

class Clip {
public:
    virtual ~Clip() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual double fps() const = 0;
    // Number of frames; -1 when the container does not tell (a decoded file
    // is then known only by playing it to the end).
    virtual int64_t frameCount() const = 0;
    // Frame `index` (0-based), RGBA8 with rows bottom-up as GL wants them;
    // null past the end. The pointer stays valid while the next few frames
    // are asked for, so frame i and frame i + 1 can be held at once.
    virtual const std::vector<uint8_t>* frame(int64_t index) = 0;
};

// A decoded video file as a clip, scaled to the width asked for (aspect kept).
class FootageClip final : public Clip {
public:
    // False with a readable reason, as Footage::open.
    bool open(const std::string& path, int width, std::string& error) { return footage_.open(path, width, 0, error); }
    int width() const override { return footage_.width(); }
    int height() const override { return footage_.height(); }
    double fps() const override { return footage_.fps(); }
    int64_t frameCount() const override { return -1; }
    const std::vector<uint8_t>* frame(int64_t index) override { return footage_.frame(index); }
    Footage& footage() { return footage_; }

private:
    Footage footage_;
};

}  // namespace show

#pragma once
// A still photograph held in memory for the development clips to film:
// decoded once with FFmpeg's image reader (through Footage, as a one-frame
// video) at a chosen size, then sampled at any subpixel position.

#include <cstdint>
#include <string>
#include <vector>

namespace show {

class Photo {
public:
    // Decodes the picture at `width` texels wide, its aspect kept (an even
    // height). False with a readable reason, the photo left empty.
    bool load(const std::string& path, int width, std::string& error);

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return rgb_.empty(); }

    // Bilinear colour (0..255 per channel) at (x, y) in texels, rows
    // top-down, texel centres at i + 0.5; positions beyond the picture take
    // its edge.
    void sample(double x, double y, float rgb[3]) const;

private:
    int width_ = 0, height_ = 0;
    std::vector<uint8_t> rgb_;  // top-down rows, 3 bytes a texel
};

}  // namespace show

// rollzoom: the camera rolls to and fro by up to 8 degrees while it
// zooms in from 1x to 1.6x and sways sideways.

#include "show/clips/DevClipKinds.h"

namespace show {

namespace {

using namespace scenekit;

class RollZoomScene final : public DevScene {
public:
    RollZoomScene(Photos p, double u, int w, int h) : p_(std::move(p)), u_(u), w_(w), h_(h) {}
    void paint(double t, double x, double y, float rgb[3]) const override {
        const double phase = 2.0 * kPi * t / static_cast<double>(kFrames);
        const double roll = 0.14 * std::sin(phase);
        const double zoom = 1.0 + 0.3 * (1.0 - std::cos(kPi * t / static_cast<double>(kFrames)));
        const double cx = p_[0]->width() / 2.0 + 25.0 * u_ * std::sin(phase), cy = p_[0]->height() / 2.0;
        const double qx = (x - w_ / 2.0) / zoom, qy = (y - h_ / 2.0) / zoom;
        const double c = std::cos(roll), s = std::sin(roll);
        p_[0]->at(cx + c * qx - s * qy, cy + s * qx + c * qy, rgb);
    }

private:
    Photos p_;
    double u_;
    int w_, h_;
};

}  // namespace

std::vector<DevClipKind> rollZoomClips() {
    return {
        {{"rollzoom", "camera rolling by up to 8 degrees and zooming in 1x to 1.6x over a photo", ClipSet::Tuning, 30.0},
         {"Blinds.jpg"},
         1.5,
         [](Photos p, double u, int w, int h) { return std::make_unique<RollZoomScene>(std::move(p), u, w, h); }},
    };
}

}  // namespace show

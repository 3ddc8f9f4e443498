// pan: a photo filmed by a camera moving at a constant subpixel speed;
// the reference every other clip departs from. Over two frames it moves by a
// whole number of pixels at 320 wide.

#include "show/clips/DevClipKinds.h"

namespace show {

namespace {

using namespace scenekit;

class PanScene final : public DevScene {
public:
    PanScene(Photos p, double u) : p_(std::move(p)), u_(u) {}
    void paint(double t, double x, double y, float rgb[3]) const override {
        p_[0]->at(x + u_ * (10.0 + 1.5 * t), y + u_ * (60.0 - 0.5 * t), rgb);
    }

private:
    Photos p_;
    double u_;
};

}  // namespace

std::vector<DevClipKind> panClips() {
    return {
        {{"pan", "photo pan at a constant subpixel speed (1.5, -0.5) px a frame at 320 wide", ClipSet::Tuning, 30.0},
         {"RainDrops.jpg"},
         1.5,
         [](Photos p, double u, int, int) { return std::make_unique<PanScene>(std::move(p), u); }},
    };
}

}  // namespace show

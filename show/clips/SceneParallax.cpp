// parallax: a slow background, a faster foreground layer (a cut-out of
// another photo with a ragged outline) and a disc crossing in front of both,
// uncovering what was behind it.

#include "show/clips/DevClipKinds.h"

namespace show {

namespace {

using namespace scenekit;

class ParallaxScene final : public DevScene {
public:
    ParallaxScene(Photos p, double u) : p_(std::move(p)), u_(u) {}
    void paint(double t, double x, double y, float rgb[3]) const override {
        const double u = u_;
        p_[0]->at(x + u * (20.0 + 0.8 * t), y + u * (40.0 + 0.15 * t), rgb);
        float layer[3];
        const double fx = u * (250.0 - 2.4 * t), fy = u * (95.0 + 0.35 * t);
        const double dx = x - fx, dy = y - fy, r = std::hypot(dx, dy), a = std::atan2(dy, dx);
        const double edge = 62.0 * u * (1.0 + 0.12 * std::sin(5.0 * a) + 0.06 * std::sin(9.0 * a + 1.3));
        const float cover = shapeCover(r - edge);
        if (cover > 0.0f) {
            p_[1]->at(dx + 200.0 * u, dy + 150.0 * u, layer);
            mix(rgb, layer, cover);
        }
        const double ox = u * (-40.0 + 4.6 * t), oy = u * (120.0 - 0.5 * t);
        const float disc = shapeCover(std::hypot(x - ox, y - oy) - 26.0 * u);
        if (disc > 0.0f) {
            p_[2]->at(x - ox + 240.0 * u, y - oy + 150.0 * u, layer);
            mix(rgb, layer, disc);
        }
    }

private:
    Photos p_;
    double u_;
};

}  // namespace

std::vector<DevClipKind> parallaxClips() {
    return {
        {{"parallax", "photo pan with a faster cut-out foreground layer and a disc crossing in front (occlusion)",
          ClipSet::Tuning, 30.0},
         {"LadyBird.jpg", "YellowFlower.jpg", "GreenMeadow.jpg"},
         1.5,
         [](Photos p, double u, int, int) { return std::make_unique<ParallaxScene>(std::move(p), u); }},
    };
}

}  // namespace show

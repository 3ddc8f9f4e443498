// swing: the camera accelerates and turns back on itself while a
// pendulum swings in front, its bob turning with it.

#include "show/clips/DevClipKinds.h"

namespace show {

namespace {

using namespace scenekit;

class SwingScene final : public DevScene {
public:
    SwingScene(Photos p, double u, int w) : p_(std::move(p)), u_(u), w_(w) {}
    void paint(double t, double x, double y, float rgb[3]) const override {
        const double u = u_;
        const double cx = u * (150.0 + 60.0 * std::sin(2.0 * kPi * t / 75.0) + 0.01 * t * t);
        const double cy = u * (90.0 + 30.0 * std::sin(2.0 * kPi * t / 50.0 + 1.0));
        p_[0]->at(x + cx, y + cy, rgb);
        const double angle = 0.7 * std::cos(2.0 * kPi * t / 42.0);
        const double pivotX = w_ / 2.0, pivotY = -20.0 * u, length = 150.0 * u;
        const double dirX = std::sin(angle), dirY = std::cos(angle);
        // The rod: distance to the segment from the pivot to the bob.
        const double along = std::clamp((x - pivotX) * dirX + (y - pivotY) * dirY, 0.0, length);
        const double rod = std::hypot(x - (pivotX + along * dirX), y - (pivotY + along * dirY));
        const float rodCover = lineCover(rod, 2.0 * u);
        if (rodCover > 0.0f) mix(rgb, Rgb{30, 28, 26}, rodCover);
        const double bx = x - (pivotX + length * dirX), by = y - (pivotY + length * dirY);
        const float bob = shapeCover(std::hypot(bx, by) - 24.0 * u);
        if (bob > 0.0f) {
            // The bob's picture turns with the pendulum.
            const double c = std::cos(angle), s = std::sin(angle);
            float face[3];
            p_[1]->at(c * bx - s * by + 240.0 * u, s * bx + c * by + 150.0 * u, face);
            mix(rgb, face, bob);
        }
    }

private:
    Photos p_;
    double u_;
    int w_;
};

}  // namespace

std::vector<DevClipKind> swingClips() {
    return {
        {{"swing", "camera accelerating and turning back, a pendulum swinging in front", ClipSet::Tuning, 30.0},
         {"LadyBird.jpg", "YellowFlower.jpg"},
         2.0,
         [](Photos p, double u, int w, int) { return std::make_unique<SwingScene>(std::move(p), u, w); }},
    };
}

}  // namespace show

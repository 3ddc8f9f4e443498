// screen: a screen on a wall that changes what it shows in place: one
// picture, a backlight rising, a hard switch to another, a slow cross-fade
// to a third and a flicker, while the camera pans slowly past the wall.

#include "show/clips/DevClipKinds.h"

namespace show {

namespace {

using namespace scenekit;

class ScreenScene final : public DevScene {
public:
    ScreenScene(Photos p, double u, double fps) : p_(std::move(p)), u_(u), fps_(fps) {}
    void paint(double t, double x, double y, float rgb[3]) const override {
        const double u = u_, s = t / fps_;
        const double panX = u * (40.0 + 14.0 * s), panY = u * (50.0 + 3.0 * s);
        p_[0]->at(x + panX, y + panY, rgb);
        // The screen's rectangle on the wall, in wall pixels.
        const double sx = x + panX - u * 110.0, sy = y + panY - u * 85.0;
        const double sw = 150.0 * u, sh = 95.0 * u;
        const float bezel = std::min(shapeCover(std::max(-sx, sx - sw) - 3.0 * u),
                                     shapeCover(std::max(-sy, sy - sh) - 3.0 * u));
        if (bezel <= 0.0f) return;
        mix(rgb, Rgb{18, 18, 20}, bezel);
        const float glass = std::min(shapeCover(std::max(-sx, sx - sw)), shapeCover(std::max(-sy, sy - sh)));
        if (glass <= 0.0f) return;
        // What it shows: three pictures in turn, each its own photo.
        float a[3], b[3];
        double fade = 0.0, light = 1.0;
        int first = 0, second = 0;
        if (s < 0.9) {
            light = 0.75 + 0.35 * std::clamp((s - 0.4) / 0.3, 0.0, 1.0);
        } else if (s < 1.7) {
            first = second = 1;
        } else {
            first = 1;
            second = 2;
            fade = std::clamp((s - 1.7) / 0.5, 0.0, 1.0);
            // A flicker of the backlight at the end.
            if (s > 2.4) light = 1.0 - 0.25 * (std::sin(2.0 * kPi * 4.0 * s) > 0.3 ? 1.0 : 0.0);
        }
        p_[1 + first]->at(sx * 1.3 + 60.0 * u, sy * 1.3 + 40.0 * u, a);
        p_[1 + second]->at(sx * 1.3 + 90.0 * u, sy * 1.3 + 70.0 * u, b);
        float shown[3];
        for (int c = 0; c < 3; ++c)
            shown[c] = static_cast<float>(std::min(255.0, light * (a[c] + fade * (b[c] - a[c]))));
        mix(rgb, shown, glass);
    }

private:
    Photos p_;
    double u_;
    double fps_;
};

}  // namespace

std::vector<DevClipKind> screenClips() {
    return {
        {{"screen", "a screen on a wall changing in place (backlight, a switch, a cross-fade, a flicker) past a slow pan",
          ClipSet::Tuning, 30.0},
         {"Blinds.jpg", "LadyBird.jpg", "YellowFlower.jpg", "RainDrops.jpg"},
         1.5,
         [](Photos p, double u, int, int) { return std::make_unique<ScreenScene>(std::move(p), u, 30.0); }},
    };
}

}  // namespace show

// pattern: fine stripes (period 4 px, moving 1.7 px a frame, close to
// half their period), a checkerboard (period 12 px, 4.7 px a frame) scrolling
// in a window, and a fence of bars (period 20 px, 6.3 px a frame) across the
// lower part in front of a photo drifting the other way.

#include "show/clips/DevClipKinds.h"

namespace show {

namespace {

using namespace scenekit;

class PatternScene final : public DevScene {
public:
    PatternScene(Photos p, double u, int h) : p_(std::move(p)), u_(u), h_(h) {}
    void paint(double t, double x, double y, float rgb[3]) const override {
        const double u = u_;
        p_[0]->at(x + u * (80.0 - 0.7 * t), y + u * (60.0 + 0.3 * t), rgb);
        // Stripes on a card that moves with them.
        const double sx = x - (12.0 * u + 1.7 * t), sy = y - 14.0 * u;
        const float card = std::min(shapeCover(std::max(-sx, sx - 100.0 * u)), shapeCover(std::max(-sy, sy - 64.0 * u)));
        if (card > 0.0f) {
            const float on = static_cast<float>(waveCover(sx - 0.25, sx + 0.25, 4.0, 2.0));
            const Rgb stripe{60.0f + on * 150.0f, 62.0f + on * 136.0f, 72.0f + on * 105.0f};
            mix(rgb, stripe, card);
        }
        // A checkerboard scrolling behind a still window.
        const double wx = x - 170.0 * u, wy = y - 14.0 * u;
        const float window = std::min(shapeCover(std::max(-wx, wx - 130.0 * u)), shapeCover(std::max(-wy, wy - 80.0 * u)));
        if (window > 0.0f) {
            const double px = x + 4.7 * t, py = y - 1.1 * t;
            const double cx = waveCover(px - 0.25, px + 0.25, 12.0, 6.0), cy = waveCover(py - 0.25, py + 0.25, 12.0, 6.0);
            const float odd = static_cast<float>(cx * (1.0 - cy) + (1.0 - cx) * cy);
            const Rgb tile{40.0f + odd * 175.0f, 90.0f + odd * 120.0f, 50.0f + odd * 150.0f};
            mix(rgb, tile, window);
        }
        // The fence: a rail and bars below it, moving fast to the left.
        const double top = 112.0 * u;
        if (y > top - 1.0) {
            const double fx = x + 6.3 * t;
            const float bars = static_cast<float>(waveCover(fx - 0.25, fx + 0.25, 20.0, 6.0)) * shapeCover(top - y);
            const float rail = std::max(lineCover(y - (top + 6.0 * u), 3.0 * u), lineCover(y - (h_ - 14.0 * u), 3.0 * u));
            mix(rgb, Rgb{118, 92, 64}, std::max(bars, rail));
        }
    }

private:
    Photos p_;
    double u_;
    int h_;
};

}  // namespace

std::vector<DevClipKind> patternClips() {
    return {
        {{"pattern", "stripes (4 px), a checkerboard (12 px) and a fence (20 px) moving near their aliasing speeds",
          ClipSet::Tuning, 30.0},
         {"Wood.jpg"},
         1.5,
         [](Photos p, double u, int, int h) { return std::make_unique<PatternScene>(std::move(p), u, h); }},
    };
}

}  // namespace show

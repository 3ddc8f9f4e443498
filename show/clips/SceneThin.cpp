// thin: poles and wires 1 to 3 pixels wide passing fast in front of a
// background that drifts slowly the other way.

#include "show/clips/DevClipKinds.h"

namespace show {

namespace {

using namespace scenekit;

class ThinScene final : public DevScene {
public:
    ThinScene(Photos p, double u, int w) : p_(std::move(p)), u_(u), w_(w) {}
    void paint(double t, double x, double y, float rgb[3]) const override {
        const double u = u_;
        p_[0]->at(x + u * (30.0 + 0.6 * t), y + u * (50.0 + 0.2 * t), rgb);
        // Wires first, the poles hold them in front.
        struct Wire {
            double y0, slope, width;
            Rgb colour;
        };
        static const Wire wires[] = {{40.0, 0.08, 1.0, {228, 226, 214}},
                                     {75.0, -0.05, 2.0, {25, 24, 28}},
                                     {120.0, 0.15, 1.0, {20, 20, 22}},
                                     {150.0, -0.6, 1.5, {235, 235, 225}}};
        const double shiftX = -2.3 * u * t, shiftY = 0.3 * u * t;
        for (const Wire& wire : wires) {
            // Distance from the line y = y0 + slope * x, carried by the shift.
            const double lx = x - shiftX, ly = y - shiftY;
            const double d = (ly - wire.y0 * u - wire.slope * lx) / std::sqrt(1.0 + wire.slope * wire.slope);
            const float cover = lineCover(d, wire.width);
            if (cover > 0.0f) mix(rgb, wire.colour, cover);
        }
        static const double poleWidths[] = {1.0, 2.0, 3.0, 1.5, 1.0, 2.5};
        const double span = w_ + 60.0 * u, spacing = span / 6.0;
        for (int i = 0; i < 6; ++i) {
            const double at = std::fmod(i * spacing - 3.7 * u * t + 1000.0 * span, span) - 30.0 * u;
            const float cover = lineCover(x - at, poleWidths[i]);
            if (cover > 0.0f) mix(rgb, Rgb{38, 33, 30}, cover);
        }
    }

private:
    Photos p_;
    double u_;
    int w_;
};

}  // namespace

std::vector<DevClipKind> thinClips() {
    return {
        {{"thin", "poles and wires 1-3 px wide moving fast over a background drifting the other way", ClipSet::Tuning,
          30.0},
         {"Dune.jpg"},
         1.5,
         [](Photos p, double u, int w, int) { return std::make_unique<ThinScene>(std::move(p), u, w); }},
    };
}

}  // namespace show

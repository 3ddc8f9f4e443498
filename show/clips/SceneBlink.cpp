// blink: regions that open in place, as eyes do: a dark slit that
// opens onto texture and closes again, on a background that drifts slowly.
// Nothing there moves the way the flow assumes: the picture changes where it
// stands.

#include "show/clips/DevClipKinds.h"

namespace show {

namespace {

using namespace scenekit;

// Openness of a lid, 0 shut to 1 open, over a blink cycle of `period`
// seconds starting at `phase`: shut, opening over 0.2 s, open, closing over
// 0.15 s. Eased, as lids move.
double lidOpen(double s, double period, double phase) {
    const double c = std::fmod(s + phase + 100.0 * period, period) / period;
    auto ease = [](double a) { return 0.5 - 0.5 * std::cos(kPi * std::clamp(a, 0.0, 1.0)); };
    const double open = 0.25, opened = open + 0.2 / period, close = 0.85, closed = close + 0.15 / period;
    if (c < open) return 0.0;
    if (c < opened) return ease((c - open) / (opened - open));
    if (c < close) return 1.0;
    if (c < closed) return 1.0 - ease((c - close) / (closed - close));
    return 0.0;
}

class BlinkScene final : public DevScene {
public:
    BlinkScene(Photos p, double u, double fps) : p_(std::move(p)), u_(u), fps_(fps) {}
    void paint(double t, double x, double y, float rgb[3]) const override {
        const double u = u_, s = t / fps_;
        const double panX = u * (20.0 + 9.0 * s), panY = u * (30.0 + 2.0 * s);
        p_[0]->at(x + panX, y + panY, rgb);
        struct Eye {
            double x, y, halfWidth, halfHeight, period, phase;
        };
        static const Eye eyes[] = {{105, 80, 30, 15, 1.4, 0.0},
                                   {205, 80, 30, 15, 1.4, 0.05},
                                   {150, 145, 44, 11, 2.1, 0.9},
                                   {265, 150, 18, 9, 1.1, 0.5}};
        for (const Eye& e : eyes) {
            // Eyes sit on the background and drift with it.
            const double ex = x + panX - u * (20.0 + e.x), ey = y + panY - u * (30.0 + e.y);
            const double hw = u * e.halfWidth, hh = u * e.halfHeight;
            if (std::abs(ex) > hw + 4.0 * u || std::abs(ey) > hh + 4.0 * u) continue;
            const double across = std::max(0.0, 1.0 - (ex / hw) * (ex / hw));
            // The lid: an almond-shaped dark patch a little larger than the
            // opening at its widest.
            const float lid =
                shapeCover(std::max(std::abs(ey) - hh * std::sqrt(across) - 1.5 * u, std::abs(ex) - hw - 1.5 * u));
            if (lid <= 0.0f) continue;
            const float dark[3] = {22.0f + 0.18f * rgb[0], 20.0f + 0.18f * rgb[1], 20.0f + 0.18f * rgb[2]};
            mix(rgb, dark, lid);
            // The opening: a slit as tall as the lid is open, onto a
            // textured eye (another photo, fixed to the lid).
            const double open = lidOpen(s, e.period, e.phase);
            const double gap = std::abs(ey) - open * hh * std::sqrt(across);
            const float inside = open > 0.0 ? std::min(shapeCover(gap), shapeCover(std::abs(ex) - hw)) : 0.0f;
            if (inside <= 0.0f) continue;
            float iris[3];
            p_[1]->at(ex * 1.6 + u * (e.x + 140.0), ey * 1.6 + u * (e.y + 40.0), iris);
            mix(rgb, iris, inside);
        }
    }

private:
    Photos p_;
    double u_;
    double fps_;
};

}  // namespace

std::vector<DevClipKind> blinkClips() {
    return {
        {{"blink", "dark slits opening onto texture and closing again in place (as eyes), on a slow drift",
          ClipSet::HeldOut, 30.0},
         {"TwoWings.jpg", "Garden.jpg"},
         1.5,
         [](Photos p, double u, int, int) { return std::make_unique<BlinkScene>(std::move(p), u, 30.0); }},
    };
}

}  // namespace show

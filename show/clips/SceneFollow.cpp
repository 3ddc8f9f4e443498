// follow: an operator following a performer: a cut-out figure walks
// across the stage, limbs swinging and body bobbing, while the camera pans
// after it, a little late and overshooting, and zooms in on it.

#include "show/clips/DevClipKinds.h"

namespace show {

namespace {

using namespace scenekit;

class FollowScene final : public DevScene {
public:
    FollowScene(Photos p, double u, int w, int h, double fps) : p_(std::move(p)), u_(u), w_(w), h_(h), fps_(fps) {}
    void paint(double t, double x, double y, float rgb[3]) const override {
        const State& st = state_.at(t, [&](double at) { return stateAt(at); });
        // Picture to stage, in stage pixels at the picture's scale.
        const double sx = st.camX + (x - w_ / 2.0) / st.zoom, sy = st.camY + (y - h_ / 2.0) / st.zoom;
        p_[0]->at(sx + 40.0 * u_, sy + 10.0 * u_, rgb);
        for (size_t i = 0; i < kParts; ++i) {
            float layer[3];
            const float cover = st.parts[i].paint(*p_[1], st.placed[i], sx, sy, layer);
            if (cover > 0.0f) mix(rgb, layer, cover);
        }
    }

private:
    static constexpr size_t kParts = 6;
    struct State {
        double camX = 0, camY = 0, zoom = 1;
        Piece parts[kParts] = {};
        Piece::Placed placed[kParts] = {};
    };
    State stateAt(double t) const {
        const double u = u_, s = t / fps_;
        State st;
        // The performer on the stage (pixels at 320 wide): walking right at
        // 45 px/s, a step every half second.
        const double gait = 2.0 * kPi * s;
        const double fx = 95.0 + 45.0 * s, fy = 125.0 - 3.0 * std::abs(std::sin(gait));
        // The camera aims after it, late and overshooting, and zooms in.
        st.camX = u * (105.0 + 42.0 * s + 10.0 * std::sin(2.0 * kPi * s / 2.2));
        st.camY = u * (100.0 + 6.0 * std::sin(2.0 * kPi * s / 3.0));
        st.zoom = 1.0 + 0.45 * 0.5 * (1.0 - std::cos(kPi * std::min(s / kClipSeconds, 1.0)));
        // The figure: legs and the far arm first, then body and head, then
        // the near arm, each part in front of what came before. Its texture
        // is a photo's, as a costume's.
        const double step = 0.45 * std::sin(gait), arm = 0.55 * std::sin(gait);
        struct Part {
            Piece piece;
            double pivotX, pivotY, angle;
        };
        const double down = kPi / 2.0;
        const Part parts[kParts] = {
            {{0, 34, 4.5, 196, 228, down}, 0, 6, down + step},
            {{0, 34, 4.5, 214, 228, down}, 0, 6, down - step},
            {{0, 27, 3.5, 186, 192, down}, -9, -28, down - arm},
            {{0, 36, 10.0, 205, 170, down}, 0, -32, down},
            {{0, 0, 9.5, 205, 150, 0.0}, 0, -46, 0.0},
            {{0, 27, 3.5, 226, 192, down}, 9, -28, down + arm},
        };
        for (size_t i = 0; i < kParts; ++i) {
            Piece p = parts[i].piece;
            p.from *= u;
            p.to *= u;
            p.radius *= u;
            p.photoX *= u;
            p.photoY *= u;
            st.parts[i] = p;
            // Coverage in picture pixels: a stage pixel is `zoom` of them.
            st.placed[i] = {(fx + parts[i].pivotX) * u, (fy + parts[i].pivotY) * u, std::cos(parts[i].angle),
                            std::sin(parts[i].angle), 1.0 / st.zoom};
        }
        return st;
    }

    Photos p_;
    double u_;
    int w_, h_;
    double fps_;
    ByTime<State> state_;
};

}  // namespace

std::vector<DevClipKind> followClips() {
    return {
        {{"follow", "camera panning and zooming in 1x to 1.45x after a cut-out figure walking across, at 25 fps",
          ClipSet::HeldOut, 25.0},
         {"Storm.jpg", "FreshFlower.jpg"},
         2.0,
         [](Photos p, double u, int w, int h) { return std::make_unique<FollowScene>(std::move(p), u, w, h, 25.0); }},
    };
}

}  // namespace show

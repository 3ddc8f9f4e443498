// nonrigid: pieces cut out of one photograph, each moving on a path of
// its own (swinging about a pivot that wanders), over a background that
// drifts, and over each other: later pieces hide earlier ones, so what is
// uncovered and covered changes from frame to frame.

#include "show/clips/DevClipKinds.h"

namespace show {

namespace {

using namespace scenekit;

class NonRigidScene final : public DevScene {
public:
    NonRigidScene(Photos p, double u, double fps) : p_(std::move(p)), u_(u), fps_(fps) {}
    void paint(double t, double x, double y, float rgb[3]) const override {
        const double u = u_, s = t / fps_;
        p_[0]->at(x + u * (30.0 + 12.0 * s), y + u * (40.0 - 4.0 * s), rgb);
        const State& st = state_.at(t, [&](double at) { return stateAt(at); });
        for (size_t i = 0; i < kPieces; ++i) {
            float layer[3];
            const float cover = st.pieces[i].paint(*p_[1], st.placed[i], x, y, layer);
            if (cover > 0.0f) mix(rgb, layer, cover);
        }
    }

private:
    static constexpr size_t kPieces = 6;
    struct State {
        Piece pieces[kPieces] = {};
        Piece::Placed placed[kPieces] = {};
    };
    State stateAt(double t) const {
        const double u = u_, s = t / fps_;
        struct Path {
            Piece piece;
            double pivotX, pivotY, moveX, moveY, periodX, periodY, angle, swing, swingPeriod, phase;
        };
        // Each piece's texture is the photo's where it lies at rest; the
        // pieces together are one picture falling apart and coming back.
        static const Path paths[kPieces] = {
            {{-40, 40, 16, 150, 110, 0.0}, 150, 100, 28, 10, 2.6, 1.9, 0.0, 0.35, 2.1, 0.0},
            {{0, 70, 12, 110, 60, 0.6}, 110, 60, 18, 22, 3.1, 2.3, 0.6, 0.9, 1.5, 1.1},
            {{0, 65, 11, 200, 60, 2.4}, 200, 60, 24, 16, 2.2, 2.8, 2.4, 0.8, 1.7, 2.3},
            {{-25, 25, 20, 150, 150, 1.57}, 150, 150, 34, 14, 1.8, 2.5, 1.57, 0.6, 2.4, 3.4},
            {{0, 55, 9, 80, 130, -0.3}, 80, 130, 20, 26, 2.9, 2.1, -0.3, 1.1, 1.3, 4.6},
            {{0, 55, 9, 235, 125, 3.5}, 235, 125, 22, 20, 2.4, 3.3, 3.5, 1.0, 1.4, 5.7},
        };
        State st;
        for (size_t i = 0; i < kPieces; ++i) {
            const Path& path = paths[i];
            Piece p = path.piece;
            p.from *= u;
            p.to *= u;
            p.radius *= u;
            // The pieces come from the flower's petals, right of the middle.
            p.photoX = (p.photoX + 150.0) * u;
            p.photoY = (p.photoY + 45.0) * u;
            st.pieces[i] = p;
            const double px = u * (path.pivotX + path.moveX * std::sin(2.0 * kPi * s / path.periodX + path.phase));
            const double py =
                u * (path.pivotY + path.moveY * std::sin(2.0 * kPi * s / path.periodY + 1.7 * path.phase));
            const double a = path.angle + path.swing * std::sin(2.0 * kPi * s / path.swingPeriod + 2.3 * path.phase);
            st.placed[i] = {px, py, std::cos(a), std::sin(a), 1.0};
        }
        return st;
    }

    Photos p_;
    double u_;
    double fps_;
    ByTime<State> state_;
};

}  // namespace

std::vector<DevClipKind> nonRigidClips() {
    return {
        {{"nonrigid", "pieces of one photo each swinging on its own path over a drifting background, hiding each other",
          ClipSet::HeldOut, 30.0},
         {"Aqua.jpg", "Garden.jpg"},
         1.5,
         [](Photos p, double u, int, int) { return std::make_unique<NonRigidScene>(std::move(p), u, 30.0); }},
    };
}

}  // namespace show

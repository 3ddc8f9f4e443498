// hand-held: a camera held in the hands over a dense, fine texture: a
// slow drift of the operator's aim, the hands' wander on top (a smooth
// random walk, a few pixels a frame), a 9 Hz tremor and a small roll, at the
// clip's frame rate. Fine texture moving unevenly is where a flow that only
// knows smooth pans locks onto the wrong match.

#include "show/clips/DevClipKinds.h"

namespace show {

namespace {

using namespace scenekit;

struct Hands {
    uint64_t key;
    double wanderPx;        // deviation of the hands' wander at 320 wide
    double rollRad;         // deviation of the roll
    double driftX, driftY;  // the operator's slow aim, px a second at 320 wide
};

class HandHeldScene final : public DevScene {
public:
    HandHeldScene(Photos p, double u, int w, int h, double fps, Hands hands)
        : p_(std::move(p)), u_(u), w_(w), h_(h), fps_(fps), hands_(hands) {}
    void paint(double t, double x, double y, float rgb[3]) const override {
        const Pose& pose = poseAt(t);
        const double qx = x - w_ / 2.0, qy = y - h_ / 2.0;
        p_[0]->at(pose.cx + pose.c * qx - pose.s * qy, pose.cy + pose.s * qx + pose.c * qy, rgb);
    }

private:
    struct Pose {
        double t = -1e300, cx = 0, cy = 0, c = 1, s = 0;
    };
    // The pose at time t. A row of pixels asks for the same few times over
    // and over (one per blur sample), so the last few are kept.
    const Pose& poseAt(double t) const {
        for (const Pose& p : recent_)
            if (p.t == t) return p;
        Pose& p = recent_[next_++ % std::size(recent_)];
        const double s = t / fps_;  // seconds
        const uint64_t k = hands_.key;
        // Two speeds of wander (the arm and the wrist) and the tremor.
        auto shake = [&](uint64_t axis) {
            return hands_.wanderPx * (wander(k ^ axis, 1.6 * s) + 0.35 * wander(k ^ (axis << 8), 5.0 * s)) +
                   0.3 * std::sin(2.0 * kPi * 9.0 * s + static_cast<double>(axis % 7));
        };
        const double roll = hands_.rollRad * wander(k ^ 0x7f00, 1.2 * s);
        p = {t, p_[0]->width() / 2.0 + u_ * (hands_.driftX * s + shake(0x51)),
             p_[0]->height() / 2.0 + u_ * (hands_.driftY * s + shake(0xa3)), std::cos(roll), std::sin(roll)};
        return p;
    }

    Photos p_;
    double u_;
    int w_, h_;
    double fps_;
    Hands hands_;
    mutable Pose recent_[12];
    mutable size_t next_ = 0;
};

}  // namespace

std::vector<DevClipKind> handHeldClips() {
    return {
        {{"shake", "hand-held camera at 25 fps over fine grass: wandering aim, tremor and a slight roll",
          ClipSet::Tuning, 25.0},
         {"GreenMeadow.jpg"},
         1.25,
         [](Photos p, double u, int w, int h) {
             return std::make_unique<HandHeldScene>(std::move(p), u, w, h, 25.0,
                                                    Hands{0x5ea4e, 9.0, 0.012, 14.0, -4.0});
         }},
        {{"foliage", "hand-held camera at 15 fps over a dense painted texture: larger wander and roll",
          ClipSet::HeldOut, 15.0},
         {"../abstract/Elephants.jpg"},
         1.3,
         [](Photos p, double u, int w, int h) {
             return std::make_unique<HandHeldScene>(std::move(p), u, w, h, 15.0,
                                                    Hands{0xf011a6e, 11.0, 0.03, -10.0, 6.0});
         }},
    };
}

}  // namespace show

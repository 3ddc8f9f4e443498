// flashcut: a pan lit by a flash on frames 30 and 31, then a hard cut at
// frame 60 to another photo moving another way.

#include "show/clips/DevClipKinds.h"

namespace show {

namespace {

using namespace scenekit;

class FlashCutScene final : public DevScene {
public:
    // In frames, not seconds: 2 s in at the clip's 30 fps.
    static constexpr double kCut = 60.0;
    FlashCutScene(Photos p, double u) : p_(std::move(p)), u_(u) {}
    void paint(double t, double x, double y, float rgb[3]) const override {
        const double u = u_;
        // Switching at 59.5, midway between frames, keeps times just around 60, such as 59.75 in a
        // centred exposure, wholly on the second photo.
        if (t < kCut - 0.5)
            p_[0]->at(x + u * (20.0 + 1.2 * t), y + u * (30.0 + 0.4 * t), rgb);
        else
            p_[1]->at(x + u * (150.0 - 0.9 * (t - kCut)), y + u * (40.0 + 0.6 * (t - kCut)), rgb);
    }
    void grade(double t, float& gain, float& offset) const override {
        // Rounded to the nearest frame, so every time from 29.5 up to 30.5 gets frame 30's gain
        // and offset.
        const int64_t frame = static_cast<int64_t>(std::floor(t + 0.5));
        gain = frame == 30 ? 1.6f : frame == 31 ? 1.25f : 1.0f;
        offset = frame == 30 ? 30.0f : frame == 31 ? 12.0f : 0.0f;
    }

private:
    // The first is shown before the cut, the second after it, in the order flashCutClips() lists
    // the files.
    Photos p_;
    double u_;
};

}  // namespace

std::vector<DevClipKind> flashCutClips() {
    return {
        {{"flashcut", "photo pan with a flash on frames 30-31 and a hard cut to another photo at frame 60",
          ClipSet::Tuning, 30.0},
         {"YellowFlower.jpg", "Dune.jpg"},
         1.5,
         [](Photos p, double u, int, int) { return std::make_unique<FlashCutScene>(std::move(p), u); }},
    };
}

}  // namespace show

// The development clips against what they claim: each is 3 s at its own
// rate and the two sets share no photo; the same seed gives the same frames,
// the pan moves by exactly its known speed (also between fractional frame
// times), the flash and the cut are where they are said to be, and a written
// file decodes back to the very same pixels. The camera effects each do what
// they say: blur over a centred half-frame exposure (none on a still scene),
// noise of mean zero that grows with the signal, rows exposed later down
// the picture, an exposure that drifts by a few percent, and an H.264 round
// trip at the stated bitrate that keeps size, count and the picture. The
// real clips' table is their folder, split alternately by name, and every
// one of them decodes as the webcam clip it is said to be.

#include "show/Measure.h"
#include "show/clips/ClipFile.h"
#include "show/clips/DevClips.h"
#include "show/clips/RealClips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace show {
namespace {

std::unique_ptr<DevClip> make(const std::string& name, int w, int h, uint32_t seed) {
    std::string error;
    std::unique_ptr<DevClip> clip = makeDevClip(name, w, h, seed, error);
    EXPECT_TRUE(clip) << name << ": " << error;
    return clip;
}

// Texel (x, y), counted from the top, of an RGBA8 picture stored bottom-up.
const uint8_t* at(const std::vector<uint8_t>& rgba, int w, int h, int x, int y) {
    return rgba.data() + (static_cast<size_t>(h - 1 - y) * w + x) * 4;
}

double rmsDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum / static_cast<double>(a.size()));
}

TEST(DevClips, EachIsThreeSecondsAtItsRateAndTheSetsShareNoPhoto) {
    std::set<std::string> tuningPhotos, heldOutPhotos;
    int heldOut = 0;
    for (const ClipInfo& info : devClips()) {
        SCOPED_TRACE(info.name);
        auto clip = make(info.name, 96, 54, 1);
        ASSERT_TRUE(clip);
        EXPECT_DOUBLE_EQ(clip->fps(), info.fps);
        EXPECT_EQ(clip->frameCount(), std::lround(3.0 * info.fps));
        EXPECT_NE(clip->frame(clip->frameCount() - 1), nullptr);
        EXPECT_EQ(clip->frame(clip->frameCount()), nullptr);
        EXPECT_EQ(clip->frame(-1), nullptr);
        const std::vector<std::string> photos = devClipPhotos(info.name);
        EXPECT_FALSE(photos.empty());
        (info.set == ClipSet::Tuning ? tuningPhotos : heldOutPhotos).insert(photos.begin(), photos.end());
        heldOut += info.set == ClipSet::HeldOut;
    }
    EXPECT_GE(heldOut, 4);
    for (const std::string& photo : heldOutPhotos) EXPECT_EQ(tuningPhotos.count(photo), 0u) << photo << " is in both sets";
    // The hand-held kinds at 25 and 15 fps, as the footage scenario films them.
    const auto& all = devClips();
    auto fpsOf = [&](const char* name) {
        return std::find_if(all.begin(), all.end(), [&](const ClipInfo& c) { return c.name == name; })->fps;
    };
    EXPECT_EQ(fpsOf("shake"), 25.0);
    EXPECT_EQ(fpsOf("foliage"), 15.0);
}

TEST(DevClips, SameSeedSameFramesWithEveryEffect) {
    const int w = 96, h = 54;
    std::string error;
    for (const char* name : {"pan", "shake", "follow", "blink"}) {
        SCOPED_TRACE(name);
        auto first = makeDevClip(name, w, h, 7, ClipEffects{}, error), again = makeDevClip(name, w, h, 7, ClipEffects{}, error),
             other = makeDevClip(name, w, h, 8, ClipEffects{}, error);
        ASSERT_TRUE(first && again && other) << error;
        for (int64_t index : {int64_t{0}, first->frameCount() / 2, first->frameCount() - 1}) {
            const std::vector<uint8_t> a = *first->frame(index);
            EXPECT_EQ(a, *again->frame(index)) << "frame " << index;
            // The seed's noise is there before the codec (at this size's few
            // kbit/s the codec may well smooth it away).
            EXPECT_NE(first->filmed(index), other->filmed(index)) << "frame " << index << ": the seed changes nothing";
        }
        // Asking for an earlier frame again decodes the stream anew: the
        // same pixels.
        const std::vector<uint8_t> early = *first->frame(1);
        EXPECT_EQ(early, *again->frame(1));
    }
}

TEST(DevClips, PanMovesByExactlyItsSpeed) {
    // 1.5 px right and 0.5 px up a frame at 320 wide: the picture slides
    // left and down, so two frames on it is the earlier one moved by a whole
    // (-3, +1) pixels, texel for texel.
    const int w = 320, h = 180, margin = 8;
    auto clip = make("pan", w, h, 0);
    ASSERT_TRUE(clip);
    for (double t : {0.0, 41.0, 87.5}) {
        const std::vector<uint8_t> before = clip->truth(t), after = clip->truth(t + 2.0);
        int differing = 0;
        for (int y = margin; y < h - margin; ++y)
            for (int x = margin; x < w - margin; ++x)
                for (int c = 0; c < 3; ++c)
                    if (at(after, w, h, x, y)[c] != at(before, w, h, x + 3, y - 1)[c]) ++differing;
        EXPECT_EQ(differing, 0) << "at frame " << t;
        EXPECT_GT(rmsDifference(before, after), 5.0) << "the photo has no texture to move";
    }
    // Between frames, and between fractional frame times, the shift is the
    // fraction of the speed (rows of the luma run bottom-up, so down is -y).
    struct Step {
        double from, to;
    };
    for (const Step step : {Step{10.0, 11.0}, Step{30.0, 30.5}, Step{60.25, 61.0}}) {
        const Shift s = estimateShift(luma(clip->truth(step.from)), luma(clip->truth(step.to)), w, h, margin);
        ASSERT_TRUE(s.ok);
        const double frames = step.to - step.from;
        EXPECT_NEAR(s.x, -1.5 * frames, 0.05) << step.from << " to " << step.to;
        EXPECT_NEAR(s.y, -0.5 * frames, 0.05) << step.from << " to " << step.to;
    }
}

TEST(DevClips, FlashBrightensTwoFramesAndTheCutChangesThePicture) {
    const int w = 160, h = 90;
    auto clip = make("flashcut", w, h, 3);
    ASSERT_TRUE(clip);
    auto mean = [&](int64_t i) { return meanLuma(*clip->frame(i)); };
    const double before = mean(29), after = mean(32);
    EXPECT_NEAR(before, after, 3.0);
    EXPECT_GT(mean(30), std::max(before, after) + 25.0);
    EXPECT_GT(mean(31), std::max(before, after) + 10.0);
    EXPECT_LT(mean(31), mean(30));
    // Frame to frame the pan changes a picture a little; across the cut,
    // everything changes.
    auto change = [&](int64_t i) { return meanSquaredError(luma(*clip->frame(i)), luma(*clip->frame(i + 1)), w, h, 4); };
    EXPECT_GT(change(59), 8.0 * std::max(change(57), change(58)));
    EXPECT_LT(change(60), change(59) / 8.0);
}

TEST(DevClips, WrittenFileDecodesToTheSameFrames) {
    const int w = 96, h = 54;
    const std::string folder = TARVIDO_CLIPS_TEST_DIR;
    std::filesystem::create_directories(folder);
    for (const char* name : {"pan", "pattern"}) {
        SCOPED_TRACE(name);
        auto clip = make(name, w, h, 5);
        ASSERT_TRUE(clip);
        const std::string path = folder + "/" + name + ".mkv";
        std::string error;
        ASSERT_TRUE(writeClipFile(*clip, path, error)) << error;
        FootageClip file;
        ASSERT_TRUE(file.open(path, w, error)) << error;
        EXPECT_EQ(file.width(), w);
        EXPECT_EQ(file.height(), h);
        EXPECT_DOUBLE_EQ(file.fps(), 30.0);
        int64_t index = 0;
        for (; index < 100; ++index) {
            const std::vector<uint8_t>* decoded = file.frame(index);
            if (decoded == nullptr) break;
            ASSERT_TRUE(*decoded == *clip->frame(index)) << "frame " << index << " decodes to other pixels";
        }
        EXPECT_EQ(index, clip->frameCount());
    }
}

// A scene made for the effects' tests: a dark half and a bright half split by
// a vertical edge moving right at `speed` pixels a frame, with fine texture
// on either side (so nothing is flat), or standing still.
class EdgeScene final : public DevScene {
public:
    explicit EdgeScene(double speed) : speed_(speed) {}
    void paint(double t, double x, double y, float rgb[3]) const override {
        const double edge = 40.0 + speed_ * t;
        const float base = x < edge ? 30.0f : 210.0f;
        const float texture = static_cast<float>(6.0 * std::sin(1.3 * y) * std::sin(0.7 * (x - speed_ * t)));
        for (int c = 0; c < 3; ++c) rgb[c] = base + texture;
    }

private:
    double speed_;
};

ClipEffects only(bool ClipEffects::*effect) {
    ClipEffects e = ClipEffects::none();
    e.*effect = true;
    return e;
}

std::unique_ptr<DevClip> edgeClip(double speed, const ClipEffects& effects, int w = 128, int h = 72) {
    return std::make_unique<DevClip>(std::make_unique<EdgeScene>(speed), w, h, 30, 30.0, 3, effects);
}

TEST(DevClips, BlurIsTheCentredExposureAndNothingOnAStillScene) {
    // Still: blurred or not, the very same pixels.
    EXPECT_EQ(edgeClip(0.0, only(&ClipEffects::motionBlur))->filmed(5), edgeClip(0.0, ClipEffects::none())->filmed(5));
    // Moving 8 px a frame: the edge is smeared over half a frame's motion
    // (4 px), centred where the edge is at the frame's time.
    struct Case {
        bool blur;
        int rampMin, rampMax;
    };
    for (const Case c : {Case{false, 0, 1}, Case{true, 3, 5}}) {
        auto clip = edgeClip(8.0, c.blur ? only(&ClipEffects::motionBlur) : ClipEffects::none());
        const int w = clip->width(), h = clip->height();
        const std::vector<uint8_t> f = clip->filmed(3);  // the edge at 40 + 24 = 64
        const int y = h / 2;
        int ramp = 0;
        double crossing = -1.0;
        for (int x = 0; x + 1 < w; ++x) {
            const double v = at(f, w, h, x, y)[0], next = at(f, w, h, x + 1, y)[0];
            if (v > 60.0 && v < 180.0) ++ramp;
            if (v < 120.0 && next >= 120.0) crossing = x + 0.5 + (120.0 - v) / (next - v);
        }
        EXPECT_GE(ramp, c.rampMin) << (c.blur ? "blurred" : "sharp");
        EXPECT_LE(ramp, c.rampMax) << (c.blur ? "blurred" : "sharp");
        EXPECT_NEAR(crossing, 64.0, 0.75) << (c.blur ? "blurred" : "sharp");
    }
}

TEST(DevClips, NoiseHasMeanZeroAndGrowsWithTheSignal) {
    auto clip = edgeClip(0.0, only(&ClipEffects::noise), 256, 144);
    const int w = clip->width(), h = clip->height();
    const std::vector<uint8_t> clean = clip->truth(4.0);
    double sum[2] = {0, 0}, squares[2] = {0, 0};
    int64_t count[2] = {0, 0};
    for (int64_t frame : {4, 5, 6}) {
        const std::vector<uint8_t> noisy = clip->filmed(frame);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (std::abs(x - 40) < 3) continue;  // the edge itself
                const int side = x < 40 ? 0 : 1;
                for (int c = 0; c < 3; ++c) {
                    const double d = at(noisy, w, h, x, y)[c] - at(clean, w, h, x, y)[c];
                    sum[side] += d;
                    squares[side] += d * d;
                    ++count[side];
                }
            }
    }
    // The model at the two levels (30 and 210), rounding to whole levels
    // adding its 1/12.
    const double dark = std::sqrt(kNoiseFloor * kNoiseFloor + kNoiseSlope * 30.0 + 1.0 / 12.0);
    const double bright = std::sqrt(kNoiseFloor * kNoiseFloor + kNoiseSlope * 210.0 + 1.0 / 12.0);
    for (int side : {0, 1}) {
        const double mean = sum[side] / count[side], rms = std::sqrt(squares[side] / count[side]);
        EXPECT_NEAR(mean, 0.0, 0.05) << (side ? "bright" : "dark");
        EXPECT_NEAR(rms, side ? bright : dark, 0.1 * (side ? bright : dark)) << (side ? "bright" : "dark");
    }
    EXPECT_GT(std::sqrt(squares[1] / count[1]), 1.8 * std::sqrt(squares[0] / count[0]));
    // Another frame, other noise: not one pattern laid over every frame.
    EXPECT_NE(clip->filmed(4), clip->filmed(5));
}

TEST(DevClips, RollingShutterExposesEachRowLaterThanTheOneAbove) {
    const int w = 96, h = 54;
    std::string error;
    auto clip = makeDevClip("pan", w, h, 1, only(&ClipEffects::rollingShutter), error);
    ASSERT_TRUE(clip) << error;
    const int64_t frame = 20;
    const std::vector<uint8_t> filmed = clip->filmed(frame);
    for (int y : {0, 13, h / 2, h - 1}) {
        const double when = frame + kReadoutFrames * ((y + 0.5) / h - 0.5);
        const std::vector<uint8_t> then = clip->truth(when), now = clip->truth(static_cast<double>(frame));
        const size_t row = static_cast<size_t>(h - 1 - y) * w * 4, bytes = static_cast<size_t>(w) * 4;
        EXPECT_TRUE(std::equal(filmed.begin() + row, filmed.begin() + row + bytes, then.begin() + row))
            << "row " << y << " is not the scene at frame " << when;
        // Away from the middle the row differs from the frame time's.
        if (std::abs(y - h / 2) > 10)
            EXPECT_FALSE(std::equal(filmed.begin() + row, filmed.begin() + row + bytes, now.begin() + row)) << "row " << y;
    }
}

TEST(DevClips, ExposureDriftsByAFewPercentAndReactsNowAndThen) {
    const int w = 96, h = 54;
    std::string error;
    auto clip = makeDevClip("pan", w, h, 4, only(&ClipEffects::exposureDrift), error);
    ASSERT_TRUE(clip) << error;
    double low = 2.0, high = 0.0, steepest = 0.0;
    for (int64_t i = 0; i < clip->frameCount(); ++i) {
        const double g = clip->exposureGain(i);
        low = std::min(low, g);
        high = std::max(high, g);
        if (i > 0) steepest = std::max(steepest, std::abs(g - clip->exposureGain(i - 1)));
    }
    EXPECT_GE(low, 0.94);
    EXPECT_LE(high, 1.06);
    EXPECT_GT(high - low, 0.01) << "the exposure never moved";
    EXPECT_LT(steepest, 0.01) << "the exposure jumps instead of easing";
    // The frame is the scene times the gain.
    for (int64_t i : {int64_t{10}, int64_t{80}})
        EXPECT_NEAR(meanLuma(clip->filmed(i)), clip->exposureGain(i) * meanLuma(clip->truth(static_cast<double>(i))),
                    0.5)
            << "frame " << i;
    auto still = makeDevClip("pan", w, h, 4, ClipEffects::none(), error);
    EXPECT_EQ(still->exposureGain(40), 1.0);
}

TEST(DevClips, H264RoundTripKeepsSizeCountAndPictureAtTheStatedBitrate) {
    const int w = 320, h = 180;
    std::string error;
    for (const char* name : {"pan", "foliage"}) {
        SCOPED_TRACE(name);
        ClipEffects effects = ClipEffects::none();
        effects.h264 = true;
        auto clip = makeDevClip(name, w, h, 2, effects, error);
        ASSERT_TRUE(clip) << error;
        int64_t count = 0;
        double worst = 0.0;
        for (const std::vector<uint8_t>* f = clip->frame(0); f != nullptr; f = clip->frame(++count)) {
            ASSERT_EQ(f->size(), static_cast<size_t>(w) * h * 4);
            const std::vector<uint8_t> source = clip->filmed(count);
            worst = std::max(worst, meanSquaredError(luma(*f), luma(source), w, h, 0));
        }
        EXPECT_EQ(count, clip->frameCount());
        EXPECT_TRUE(clip->lastError().empty()) << clip->lastError();
        // Close to the source, though not the same: a low bitrate's loss.
        EXPECT_GT(worst, 0.5);
        EXPECT_LT(std::sqrt(worst), 14.0);
        // The stream's size is the stated bitrate over the clip, give or take
        // the rate control's slack.
        const double kbps = static_cast<double>(clip->encodedBytes()) * 8.0 / 1000.0 / 3.0;
        EXPECT_NEAR(kbps, h264Kbps(w, h), 0.35 * h264Kbps(w, h));
    }
}

TEST(DevClips, RefusesWhatItCannotMake) {
    struct Case {
        const char* name;
        int w, h;
        const char* says;
    };
    for (const Case& c : {Case{"no-such-clip", 320, 180, "unknown"}, Case{"pan", 32, 18, "64x36"},
                          Case{"pan", 320, 0, "64x36"}, Case{"swing", 4096, 2160, "1920x1200"}}) {
        std::string error;
        EXPECT_EQ(makeDevClip(c.name, c.w, c.h, 1, error), nullptr) << c.name;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(RealClips, TheTableIsTheFolderSplitAlternatelyByName) {
    // Every .mkv of the folder and nothing else, in name order.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(realClipFolder()))
        if (entry.path().extension() == ".mkv") files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    std::vector<std::string> listed;
    for (const ClipInfo& c : realClips()) listed.push_back(c.name);
    EXPECT_EQ(listed, files);
    EXPECT_TRUE(std::filesystem::exists(realClipFolder() + "/ATTRIBUTION.md")) << "the clips travel with their credit";
    // The split fixed before any tuning: alternately tuning and held out,
    // the first tuning.
    for (size_t i = 0; i < realClips().size(); ++i)
        EXPECT_EQ(realClips()[i].set, i % 2 == 0 ? ClipSet::Tuning : ClipSet::HeldOut) << realClips()[i].name;
    EXPECT_EQ(realClips().size(), 15u);
    // The show picks clips by name: no real clip is named as a generated one.
    for (const ClipInfo& c : realClips())
        for (const std::string& generated : devClipNames()) EXPECT_NE(c.name, generated);
}

TEST(RealClips, EachDecodesAsAWebcamClip) {
    // 640 x 480 at 30 fps, long enough for the footage scenario's warm-up
    // and judged arrivals (47 to 73 frames).
    for (const ClipInfo& c : realClips()) {
        SCOPED_TRACE(c.name);
        FootageClip clip;
        std::string error;
        ASSERT_TRUE(clip.open(realClipPath(c.name), 160, error)) << error;
        EXPECT_EQ(clip.footage().sourceWidth(), 640);
        EXPECT_EQ(clip.footage().sourceHeight(), 480);
        EXPECT_EQ(clip.height(), 120);
        EXPECT_DOUBLE_EQ(clip.fps(), c.fps);
        int64_t frames = 0;
        while (clip.frame(frames) != nullptr) ++frames;
        EXPECT_GE(frames, 47);
        EXPECT_LE(frames, 73);
    }
}

}  // namespace
}  // namespace show

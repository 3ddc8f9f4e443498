// The development clips against what they claim: the same seed gives the same
// frames, the pan moves by exactly its known speed (also between fractional
// frame times), the flash and the cut are where they are said to be, and a
// written file decodes back to the very same pixels.

#include "show/Measure.h"
#include "show/clips/ClipFile.h"
#include "show/clips/DevClips.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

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

TEST(DevClips, SameSeedSameFramesAndNoiseOnlyFromTheSeed) {
    const int w = 96, h = 54;
    for (const ClipInfo& info : devClips()) {
        SCOPED_TRACE(info.name);
        auto first = make(info.name, w, h, 7), again = make(info.name, w, h, 7), clean = make(info.name, w, h, 0);
        ASSERT_TRUE(first && again && clean);
        EXPECT_EQ(first->frameCount(), 90);
        for (int64_t index : {0, 44, 89}) {
            const std::vector<uint8_t> a = *first->frame(index);
            EXPECT_EQ(a, *again->frame(index)) << "frame " << index;
            // Seed 0 is the truth itself; another seed adds noise of about
            // 1.5 levels on the colour channels (alpha untouched).
            EXPECT_EQ(*clean->frame(index), clean->truth(static_cast<double>(index)));
            const double noise = rmsDifference(a, *clean->frame(index)) * std::sqrt(4.0 / 3.0);
            EXPECT_GT(noise, 1.0) << "frame " << index;
            EXPECT_LT(noise, 2.0) << "frame " << index;
        }
        EXPECT_EQ(first->frame(90), nullptr);
        EXPECT_EQ(first->frame(-1), nullptr);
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

}  // namespace
}  // namespace show

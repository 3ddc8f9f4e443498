// The show's own yardsticks, checked against pictures whose answer is known:
// if these were off, every verdict of the show would be too.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

#include "show/Compare.h"
#include "show/Measure.h"
#include "show/Options.h"
#include "show/PictureCompare.h"
#include "show/Plot.h"
#include "show/Report.h"
#include "show/ScenarioTable.h"
#include "show/Scene.h"
#include "show/TimeCode.h"

namespace {

using namespace show;

// parseOptions over a command line given as words, after the program name.
bool parseWords(std::vector<std::string> args, Options& o, std::string& error) {
    std::vector<char*> argv{const_cast<char*>("tarvido-show")};
    for (auto& a : args) argv.push_back(a.data());
    return parseOptions(static_cast<int>(argv.size()), argv.data(), o, error);
}

TEST(ShowMeasure, ShiftOfThePanIsFoundToAFractionOfATexel) {
    struct Case {
        int w, h;
        double shift;
    };
    for (const Case& c : {Case{160, 90, 0.0}, Case{160, 90, 0.4}, Case{160, 90, -2.5}, Case{320, 180, 4.8},
                          Case{320, 180, 6.0}}) {
        const Scene scene(SceneKind::Pan, 1000.0, 3);  // 1 px per ms
        const std::vector<float> ref = luma(scene.draw(10.0, c.w, c.h));
        const std::vector<float> img = luma(scene.draw(10.0 + c.shift, c.w, c.h));
        const Shift d = estimateShift(ref, img, c.w, c.h, 10);
        ASSERT_TRUE(d.ok) << c.shift;
        EXPECT_NEAR(d.x, c.shift, 0.08) << c.w << "x" << c.h << " shift " << c.shift;
        EXPECT_NEAR(d.y, 0.0, 0.08);
    }
}

TEST(ShowMeasure, FlatPictureHasNoShift) {
    const std::vector<float> flat(64 * 32, 100.0f);
    EXPECT_FALSE(estimateShift(flat, flat, 64, 32, 4).ok);
}

TEST(ShowMeasure, ErrorLeavesTheBorderOut) {
    const int w = 20, h = 10;
    std::vector<float> a(w * h, 10.0f), b(w * h, 10.0f);
    b[0] = 100.0f;                  // in the border: ignored
    b[5 * w + 10] = 30.0f;          // inside: counted once over 16 x 6 texels
    EXPECT_DOUBLE_EQ(meanSquaredError(a, b, w, h, 2), 400.0 / 96.0);
    EXPECT_DOUBLE_EQ(median({3, 1, 2}), 2.0);
    EXPECT_DOUBLE_EQ(median({4, 1, 2, 3}), 2.5);
    EXPECT_DOUBLE_EQ(median({}), 0.0);
    EXPECT_NEAR(standardDeviation({0, 0, 4.8, 0, 0, 4.8}), 2.479, 0.001);
}

TEST(ShowMeasure, TrueLoopLagCountsToTheFirstFrameExposedAfterTheSwitch) {
    // Host at 60 Hz; a 30 fps camera exposing 5 ms after every other host
    // frame, delivered 50 ms later, i.e. on the fourth host frame after.
    std::vector<LoopFrame> frames;
    const double f = 1000.0 / 60.0;
    for (int i = 0; i < 40; ++i) {
        const double t = i * f;
        const int newest = static_cast<int>(std::floor((t - 5.0 - 50.0) / (2 * f)));
        frames.push_back({t, newest < 0 ? -1000.0 : 5.0 + newest * 2 * f});
    }
    // A switch at frame 2 (33.3 ms) is first exposed at 38.3 ms (exposure 1),
    // delivered at 88.3, first in the input at host frame 6 (100 ms): 66.7 ms.
    // A switch at frame 3 (50 ms) waits for exposure 2 (71.7 ms), in at 133.3.
    // A switch near the end is never seen.
    const std::vector<double> lags = trueLoopLags({2 * f, 3 * f, 39 * f}, frames);
    ASSERT_EQ(lags.size(), 3u);
    EXPECT_NEAR(lags[0], 4 * f, 1e-9);
    EXPECT_NEAR(lags[1], 5 * f, 1e-9);
    EXPECT_TRUE(std::isnan(lags[2]));
}

TEST(ShowMeasure, ObjectSceneMovesOnlyTheObject) {
    const Scene scene(SceneKind::Object, 200.0, 1);
    const int w = 160, h = 90;
    const auto a = scene.draw(0.0, w, h), b = scene.draw(50.0, w, h);
    // The corners are background and still; the middle row changes.
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[(static_cast<size_t>(h) * w - 1) * 4], b[(static_cast<size_t>(h) * w - 1) * 4]);
    EXPECT_GT(meanSquaredError(luma(a), luma(b), w, h, 20), 1.0);
}

TEST(ShowMeasure, LeadOfAPanIsTheTimeItsShiftStandsFor) {
    // The pan at 60 px/s on the default picture: the output shows the moment
    // `lead` ms after the aimed one (behind it when negative).
    struct Case {
        int w, h;
        double speed, lead;
    };
    for (const Case& c : {Case{320, 180, 60.0, 0.0}, Case{320, 180, 60.0, 20.0}, Case{320, 180, 60.0, -35.0},
                          Case{192, 108, 40.0, 50.0}, Case{640, 360, 120.0, 12.5}}) {
        const Scene scene(SceneKind::Pan, c.speed, 2);
        const double aimedAt = 1234.0;
        const std::vector<float> aimed = luma(scene.draw(aimedAt, c.w, c.h));
        const std::vector<float> shown = luma(scene.draw(aimedAt + c.lead, c.w, c.h));
        EXPECT_NEAR(pictureLeadMs(aimed, shown, c.w, c.h, 10, c.speed / 1000.0), c.lead, 1.5)
            << c.w << "x" << c.h << " lead " << c.lead;
    }
    // No figure without motion to measure it by, or on a flat picture.
    const Scene scene(SceneKind::Pan, 60.0, 2);
    const std::vector<float> a = luma(scene.draw(0.0, 160, 90)), b = luma(scene.draw(40.0, 160, 90));
    EXPECT_TRUE(std::isnan(pictureLeadMs(a, b, 160, 90, 8, 0.0)));
    const std::vector<float> flat(160 * 90, 90.0f);
    EXPECT_TRUE(std::isnan(pictureLeadMs(flat, flat, 160, 90, 8, 0.06)));
}

TEST(ShowCompare, TallyGainsOverTheSumsAndCountsFramesWorseThanTheLatePicture) {
    struct Frame {
        double in, out;
    };
    struct Case {
        std::vector<Frame> frames;
        double gain;  // NaN: nothing judged
        int64_t worse;
    };
    const Case cases[] = {
        {{}, NAN, 0},
        {{{40.0, 10.0}, {40.0, 10.0}}, 10.0 * std::log10(4.0), 0},
        // Judged on the sums: one bad frame among good ones still gains, and
        // counts as worse; a tie is not worse.
        {{{40.0, 4.0}, {40.0, 4.0}, {10.0, 30.0}, {20.0, 20.0}}, 10.0 * std::log10(110.0 / 58.0), 1},
        {{{5.0, 8.0}, {5.0, 9.0}}, 10.0 * std::log10(10.0 / 17.0), 2},
    };
    for (const Case& c : cases) {
        Tally t;
        for (const Frame& f : c.frames) t.add(f.in, f.out);
        EXPECT_EQ(t.judged, static_cast<int64_t>(c.frames.size()));
        EXPECT_EQ(t.worse, c.worse) << c.frames.size() << " frames";
        if (std::isnan(c.gain)) {
            EXPECT_TRUE(std::isnan(t.gain()));
            EXPECT_EQ(t.worseShare(), 0.0);
        } else {
            EXPECT_NEAR(t.gain(), c.gain, 1e-12) << c.frames.size() << " frames";
            EXPECT_DOUBLE_EQ(t.worseShare(), static_cast<double>(c.worse) / static_cast<double>(c.frames.size()));
        }
    }
    EXPECT_EQ(dbText(2.0449), "+2.04 dB");
    EXPECT_EQ(dbText(-0.5), "-0.50 dB");
    EXPECT_EQ(dbText(NAN), "-");
    EXPECT_EQ(dbText(INFINITY), "+inf dB");
    EXPECT_EQ(shareText(0.125), "12 %");
}

// A tally with a given gain (errIn 10^(g/10), errOut 1 per frame) over
// `judged` frames, `worse` of them worse than the late picture.
Tally tallyOf(double gain, int64_t judged, int64_t worse) {
    Tally t;
    t.errIn = std::pow(10.0, gain / 10.0) * static_cast<double>(judged);
    t.errOut = static_cast<double>(judged);
    t.judged = judged;
    t.worse = worse;
    return t;
}

TEST(ShowCompare, SummaryAveragesTheClipsAndHoldsFineMotionToEachSetsTarget) {
    struct Case {
        const char* what;
        std::vector<ClipComparison> clips;
        int count;
        double meanStandard, meanFine, worst;
        const char* worstClip;
        double lowestFine;
        const char* lowestFineClip;
        int64_t judged, worseStandard, worseFine;
        bool heldOutMeets, tuningMeets;
    };
    const Case cases[] = {
        {"nothing played", {}, 0, 0, 0, 0, "", 0, "", 0, 0, 0, false, false},
        {"fine ahead on every clip",
         {{"a", tallyOf(2.0, 50, 5), tallyOf(3.0, 50, 2)}, {"b", tallyOf(4.0, 30, 3), tallyOf(4.6, 30, 1)}},
         2, 3.0, 3.8, 0.6, "b", 3.0, "a", 80, 8, 3, true, true},
        {"the mean misses 0.5 dB: only the held-out target fails",
         {{"a", tallyOf(2.0, 50, 5), tallyOf(2.4, 50, 2)}, {"b", tallyOf(4.0, 30, 3), tallyOf(4.5, 30, 1)}},
         2, 3.0, 3.45, 0.4, "a", 2.4, "a", 80, 8, 3, false, true},
        {"one clip loses 0.2 dB: both fail",
         {{"a", tallyOf(2.0, 50, 5), tallyOf(4.0, 50, 2)}, {"b", tallyOf(4.0, 30, 3), tallyOf(3.8, 30, 1)}},
         2, 3.0, 3.9, -0.2, "b", 3.8, "b", 80, 8, 3, false, false},
        {"one clip loses 0.05 dB: within both targets",
         {{"a", tallyOf(2.0, 50, 5), tallyOf(4.0, 50, 2)}, {"b", tallyOf(4.0, 30, 3), tallyOf(3.95, 30, 1)}},
         2, 3.0, 3.975, -0.05, "b", 3.95, "b", 80, 8, 3, true, true},
        {"a clip below the late picture, though ahead of the standard: the held-out target fails",
         {{"a", tallyOf(-0.5, 40, 20), tallyOf(-0.2, 40, 15)}, {"b", tallyOf(3.0, 40, 2), tallyOf(4.5, 40, 1)}},
         2, 1.25, 2.15, 0.3, "a", -0.2, "a", 80, 22, 16, false, true},
        {"as many worse frames: allowed",
         {{"a", tallyOf(2.0, 50, 4), tallyOf(3.0, 50, 4)}}, 1, 2.0, 3.0, 1.0, "a", 3.0, "a", 50, 4, 4, true, true},
        {"one worse frame more: the held-out target fails",
         {{"a", tallyOf(2.0, 50, 4), tallyOf(3.0, 50, 5)}}, 1, 2.0, 3.0, 1.0, "a", 3.0, "a", 50, 4, 5, false, true},
        {"no worse frame on either",
         {{"a", tallyOf(2.0, 50, 0), tallyOf(3.0, 50, 0)}}, 1, 2.0, 3.0, 1.0, "a", 3.0, "a", 50, 0, 0, true, true},
        {"a clip one pipeline did not judge, or judged on other frames, is left out",
         {{"a", tallyOf(2.0, 50, 1), tallyOf(3.0, 50, 0)}, {"b", Tally{}, tallyOf(9.0, 30, 0)},
          {"c", tallyOf(1.0, 30, 0), tallyOf(-9.0, 31, 0)}},
         1, 2.0, 3.0, 1.0, "a", 3.0, "a", 50, 1, 0, true, true},
    };
    for (const Case& c : cases) {
        const ComparisonSummary s = summarize(c.clips);
        EXPECT_EQ(s.clips, c.count) << c.what;
        EXPECT_NEAR(s.meanStandard, c.meanStandard, 1e-9) << c.what;
        EXPECT_NEAR(s.meanFine, c.meanFine, 1e-9) << c.what;
        EXPECT_NEAR(s.meanDifference, c.meanFine - c.meanStandard, 1e-9) << c.what;
        EXPECT_NEAR(s.worstDifference, c.worst, 1e-9) << c.what;
        EXPECT_EQ(s.worstClip, c.worstClip) << c.what;
        EXPECT_NEAR(s.lowestFine, c.lowestFine, 1e-9) << c.what;
        EXPECT_EQ(s.lowestFineClip, c.lowestFineClip) << c.what;
        EXPECT_EQ(s.judged, c.judged) << c.what;
        EXPECT_EQ(s.worseStandard, c.worseStandard) << c.what;
        EXPECT_EQ(s.worseFine, c.worseFine) << c.what;
        EXPECT_EQ(fineMeetsTarget(s, kHeldOutTarget), c.heldOutMeets) << c.what;
        EXPECT_EQ(fineMeetsTarget(s, kTuningTarget), c.tuningMeets) << c.what;
    }
    // The report states each target as it is held.
    EXPECT_EQ(targetText(kTuningTarget), "no clip below std by > 0.1 dB");
    EXPECT_EQ(targetText(kHeldOutTarget),
              "fine mean >= std +0.50 dB, every clip's fine >= +0.0 dB, no clip below std by > 0.1 dB, no more "
              "frames worse");
    EXPECT_FALSE(fineJudgedAt(192));
    EXPECT_FALSE(fineJudgedAt(319));
    EXPECT_TRUE(fineJudgedAt(320));
    EXPECT_TRUE(fineJudgedAt(640));
}

TEST(ShowReport, OnlyAMissedTargetOrAMissingFigureFailsAStrictRun) {
    const std::pair<Verdict, bool> verdicts[] = {{Verdict::Pass, false},
                                                 {Verdict::Fail, true},
                                                 {Verdict::NotAvailable, true},
                                                 {Verdict::NotJudged, false},
                                                 {Verdict::Informative, false}};
    for (const auto& [v, fails] : verdicts) EXPECT_EQ(failsStrict(v), fails) << verdictText(v);

    Row judged{"footage, 4 clips", "+1.00 dB", "next frames", "mean", Verdict::NotJudged, "why", "picture too small"};
    Row info{"footage pan", "+2.00 dB", "next frame", "-", Verdict::Informative, "", ""};
    const std::string table = formatReport("head", {judged, info}, {});
    EXPECT_NE(table.find("NOT JUDGED (picture too small)\n"), std::string::npos) << table;
    const size_t infoLine = table.find("\nfootage pan ");
    ASSERT_NE(infoLine, std::string::npos) << table;
    EXPECT_EQ(table.substr(table.find('\n', infoLine + 1) - 3, 4), "  -\n") << table;  // no verdict of its own
    EXPECT_NE(table.find("  footage, 4 clips: why\n"), std::string::npos) << table;
}

TEST(ShowOptions, ParsesEveryOptionAndRefusesBadValues) {
    auto parse = [](std::vector<std::string> args, Options& o, std::string& error) {
        std::vector<char*> argv{const_cast<char*>("tarvido-show")};
        for (auto& a : args) argv.push_back(a.data());
        return parseOptions(static_cast<int>(argv.size()), argv.data(), o, error);
    };
    Options o;
    std::string error;
    ASSERT_TRUE(parse({"--scenario", "smooth,lag", "--latency-ms=90", "--camera-fps", "24", "--host-fps", "50",
                       "--size", "320x200", "--seconds", "3", "--noise", "0", "--coverage", "0.3", "--speed", "10",
                       "--seed", "7", "--out", "x", "--footage", "clip.avi", "--strict"},
                      o, error))
        << error;
    EXPECT_EQ(o.scenarios, (std::vector<std::string>{"smooth", "lag"}));
    EXPECT_EQ(o.latencyMs, 90.0);
    EXPECT_EQ(o.cameraFps, 24.0);
    EXPECT_EQ(o.hostFps, 50.0);
    EXPECT_EQ(o.width, 320);
    EXPECT_EQ(o.height, 200);
    EXPECT_EQ(o.seconds, 3.0);
    EXPECT_EQ(o.noise, 0.0);
    EXPECT_EQ(o.coverage, 0.3);
    EXPECT_EQ(o.speed, 10.0);
    EXPECT_EQ(o.seed, 7u);
    EXPECT_EQ(o.out, "x");
    EXPECT_EQ(o.footage, "clip.avi");
    EXPECT_TRUE(o.footageGiven);
    EXPECT_FALSE(o.allPictures);
    EXPECT_TRUE(o.strict);

    Options all;
    all.footage = "default.avi";
    ASSERT_TRUE(parse({"--all-pictures"}, all, error));
    EXPECT_EQ(all.scenarios, allScenarios());
    EXPECT_EQ(all.footage, "default.avi");
    EXPECT_FALSE(all.footageGiven);  // the default footage is not a file given: the clips follow it
    EXPECT_TRUE(all.allPictures);

    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--size", "15x100"}, {"--size", "100x"}, {"--seconds", "1e999"},
          {"--seconds", "nan"}, {"--noise", "-0.1"}, {"--scenario", "lag,"}, {"--scenario", ""}, {"--seed", "-1"},
          {"--camera-fps", "0"}, {"--out", ""}, {"--speed"}, {"-x"}}) {
        Options b;
        EXPECT_FALSE(parse(bad, b, error)) << bad[0];
        EXPECT_FALSE(error.empty());
    }
}

TEST(ShowOptions, FullPicksTheLongerShowAndExplicitOptionsOverrideEither) {
    struct Case {
        std::vector<std::string> args;
        bool full;
        int width, height;
        double speed;
    };
    const Case cases[] = {
        {{}, false, kShowSize.width, kShowSize.height, kShowSize.speed},
        {{"--full"}, true, 640, 360, 120.0},  // today's longer show, exactly
        {{"--full", "--size", "320x200"}, true, 320, 200, 120.0},
        {{"--size", "100x50", "--full"}, true, 100, 50, 120.0},
        {{"--speed", "0", "--full"}, true, 640, 360, 0.0},
        {{"--size", "1280x720", "--speed", "200"}, false, 1280, 720, 200.0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        std::vector<char*> argv{const_cast<char*>("tarvido-show")};
        for (auto& a : args) argv.push_back(a.data());
        Options o;
        std::string error;
        ASSERT_TRUE(parseOptions(static_cast<int>(argv.size()), argv.data(), o, error)) << error;
        const std::string name = c.args.empty() ? "(none)" : c.args[0] + " " + std::to_string(c.args.size());
        EXPECT_EQ(o.full, c.full) << name;
        EXPECT_EQ(o.width, c.width) << name;
        EXPECT_EQ(o.height, c.height) << name;
        EXPECT_EQ(o.speed, c.speed) << name;
        EXPECT_EQ(o.seconds, 0.0) << name;  // each scenario's own length
    }
    // The default show is the smaller one, filming the same motion relative
    // to its picture.
    EXPECT_LT(kShowSize.width * kShowSize.height, kFullShowSize.width * kFullShowSize.height);
    EXPECT_DOUBLE_EQ(kShowSize.speed / kShowSize.height, kFullShowSize.speed / kFullShowSize.height);
}

TEST(ShowOptions, EveryValueIsTakenInBothFormsUpToItsBounds) {
    struct Case {
        const char* option;
        const char* value;
        double Options::*field;
        double expected;
    };
    const Case cases[] = {
        {"--latency-ms", "0", &Options::latencyMs, 0.0},      {"--latency-ms", "600", &Options::latencyMs, 600.0},
        {"--camera-fps", "1", &Options::cameraFps, 1.0},      {"--camera-fps", "240", &Options::cameraFps, 240.0},
        {"--host-fps", "10", &Options::hostFps, 10.0},        {"--host-fps", "240", &Options::hostFps, 240.0},
        {"--seconds", "0.5", &Options::seconds, 0.5},         {"--seconds", "3600", &Options::seconds, 3600.0},
        {"--noise", "0", &Options::noise, 0.0},               {"--noise", "0.5", &Options::noise, 0.5},
        {"--noise", "1e-3", &Options::noise, 0.001},          {"--coverage", "0.01", &Options::coverage, 0.01},
        {"--coverage", "1", &Options::coverage, 1.0},         {"--coverage", ".3", &Options::coverage, 0.3},
        {"--speed", "0", &Options::speed, 0.0},               {"--speed", "5000", &Options::speed, 5000.0},
        {"--delay-ms", "1", &Options::delayMs, 1.0},          {"--delay-ms", "500", &Options::delayMs, 500.0},
        {"--delay-ms", "123.456", &Options::delayMs, 123.456},
    };
    for (const Case& c : cases)
        for (const std::vector<std::string>& words : {std::vector<std::string>{c.option, c.value},
                                                      std::vector<std::string>{std::string(c.option) + "=" + c.value}}) {
            Options o;
            std::string error;
            ASSERT_TRUE(parseWords(words, o, error)) << words[0] << ": " << error;
            // Exactly the double strtod reads from the text.
            EXPECT_EQ(o.*c.field, c.expected) << words[0];
        }

    struct Other {
        std::vector<std::string> words;
        uint32_t seed;
        int width, height;
        std::string out, footage, plugin;
    };
    const Other others[] = {
        {{"--seed", "0"}, 0u, kShowSize.width, kShowSize.height, "show-out", "", ""},
        {{"--seed=4294967295"}, 4294967295u, kShowSize.width, kShowSize.height, "show-out", "", ""},
        {{"--seed", "1e3"}, 1000u, kShowSize.width, kShowSize.height, "show-out", "", ""},
        {{"--size", "16x16"}, 1u, 16, 16, "show-out", "", ""},
        {{"--size=4096X4096"}, 1u, 4096, 4096, "show-out", "", ""},
        {{"--size", "1e2x50"}, 1u, 100, 50, "show-out", "", ""},
        {{"--out=a b", "--footage=f.avi", "--plugin=p.so"}, 1u, kShowSize.width, kShowSize.height, "a b", "f.avi",
         "p.so"},
        {{"--out", "-dir", "--footage", "=x", "--plugin", "p=q"}, 1u, kShowSize.width, kShowSize.height, "-dir", "=x",
         "p=q"},
    };
    for (const Other& c : others) {
        Options o;
        std::string error;
        ASSERT_TRUE(parseWords(c.words, o, error)) << c.words[0] << ": " << error;
        EXPECT_EQ(o.seed, c.seed) << c.words[0];
        EXPECT_EQ(o.width, c.width) << c.words[0];
        EXPECT_EQ(o.height, c.height) << c.words[0];
        EXPECT_EQ(o.out, c.out) << c.words[0];
        EXPECT_EQ(o.footage, c.footage) << c.words[0];
        EXPECT_EQ(o.plugin, c.plugin) << c.words[0];
    }
}

TEST(ShowOptions, LaterOptionsWinScenarioListsAddUpAndHelpIsAFlag) {
    Options o;
    std::string error;
    ASSERT_TRUE(parseWords({"--noise", "0.1", "--noise=0.2", "--scenario", "delay", "--scenario=lag,all", "-h"}, o,
                           error))
        << error;
    EXPECT_EQ(o.noise, 0.2);
    std::vector<std::string> expected{"delay", "lag"};
    expected.insert(expected.end(), allScenarios().begin(), allScenarios().end());
    EXPECT_EQ(o.scenarios, expected);
    EXPECT_TRUE(o.help);

    for (const char* flag : {"--help", "-h"}) {
        Options h;
        ASSERT_TRUE(parseWords({flag}, h, error)) << flag << ": " << error;
        EXPECT_TRUE(h.help) << flag;
        EXPECT_FALSE(h.strict || h.full) << flag;
    }
    Options f;
    ASSERT_TRUE(parseWords({"--full", "--strict"}, f, error)) << error;
    EXPECT_TRUE(f.full && f.strict && !f.help);
}

TEST(ShowOptions, EveryRefusalIsOneLineThatNamesTheOption) {
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    const Case cases[] = {
        {{"--latency-ms", "600.5"}, "--latency-ms: 600.5 is outside 0 to 600"},
        {{"--latency-ms=-1"}, "--latency-ms: -1 is outside 0 to 600"},
        {{"--camera-fps", "abc"}, "--camera-fps: 'abc' is not a number"},
        {{"--host-fps", "9.99"}, "--host-fps: 9.99 is outside 10 to 240"},
        {{"--host-fps", "-60"}, "--host-fps: -60 is outside 10 to 240"},
        {{"--seconds", "inf"}, "--seconds: 'inf' is not a number"},
        {{"--seconds=0.4"}, "--seconds: 0.4 is outside 0.5 to 3600"},
        {{"--noise", "0.5001"}, "--noise: 0.5001 is outside 0 to 0.5"},
        {{"--coverage", "5%"}, "--coverage: '5%' is not a number"},
        {{"--speed", "-1"}, "--speed: -1 is outside 0 to 5000"},  // below 0 means "the show's own" inside only
        {{"--delay-ms", "0"}, "--delay-ms: 0 is outside 1 to 500"},
        {{"--seed", "4294967296"}, "--seed: '4294967296' is not a whole number from 0 to 4294967295"},
        {{"--seed=2.5"}, "--seed: '2.5' is not a whole number from 0 to 4294967295"},
        {{"--size", "4097x100"}, "--size: '4097x100' is not WIDTHxHEIGHT with whole numbers from 16 to 4096"},
        {{"--size=100x15.5"}, "--size: '100x15.5' is not WIDTHxHEIGHT with whole numbers from 16 to 4096"},
        {{"--scenario", "lag,,delay"}, "--scenario: empty scenario name in 'lag,,delay'"},
        {{"--scenario", "LAG"}, "--scenario: unknown scenario 'LAG' (lag, predict, delay, smooth, footage, crew, align, watch or all)"},
        {{"--out", ""}, "--out: empty folder name"},
        {{"--strict", "--seed"}, "--seed needs a value"},
        {{"--size"}, "--size needs a value"},
        {{"--out="}, "--out needs a value"},
        {{"--latency-ms", "--strict"}, "--latency-ms: '--strict' is not a number"},
        {{"--bogus=3"}, "unknown option '--bogus' (see --help)"},
        {{"--latency", "60"}, "unknown option '--latency' (see --help)"},  // no guessing from a prefix
        {{"-x"}, "unknown option '-x' (see --help)"},
        {{"--scenario", "lag", "delay"}, "unexpected argument 'delay' (options start with --; see --help)"},
        {{"--strict", "yes"}, "unexpected argument 'yes' (options start with --; see --help)"},
    };
    for (const Case& c : cases) {
        Options o;
        std::string error;
        EXPECT_FALSE(parseWords(c.words, o, error)) << c.words[0];
        EXPECT_EQ(error, c.message) << c.words[0];
    }
}

TEST(ShowOptions, UsageListsEveryOptionWithItsMeaningAndDefault) {
    Options defaults;
    defaults.latencyMs = 75.0;  // the defaults shown are the ones passed in
    defaults.footage = "clip.avi";
    const std::string text = usage("tarvido-show", defaults);
    const std::pair<const char*, const char*> lines[] = {
        {"--scenario LIST", "(default all; comma list)"},
        {"--latency-ms MS", "camera latency from exposure to delivery (default 75)"},
        {"--camera-fps FPS", "camera frame rate (default per scenario"},
        {"--host-fps FPS", "host render rate (default 60)"},
        {"--size WxH", "(default 320x180, --full 640x360)"},
        {"--seconds S", "virtual seconds per scenario"},
        {"--noise N", "(default 0.01)"},
        {"--coverage C", "share of the camera picture that sees the LED wall"},
        {"--speed PX", "(default 60, --full 120)"},
        {"--delay-ms MS", "(default 150)"},
        {"--footage FILE", "(default clip.avi)"},
        {"--all-pictures", "footage-CLIP.png for every clip"},
        {"--seed N", "(default 1)"},
        {"--out DIR", "(default show-out)"},
        {"--plugin FILE", "the plugin library to load"},
        {"--full", "the longer show"},
        {"--strict", "exit with status 3"},
        {"-h,--help", "this text"},
    };
    for (const auto& [option, meaning] : lines) {
        std::istringstream all(text);
        bool found = false;
        for (std::string line; std::getline(all, line);)
            found = found || (line.rfind(std::string("  ") + option + " ", 0) == 0 && line.find(meaning) != std::string::npos);
        EXPECT_TRUE(found) << option << " with '" << meaning << "' in\n" << text;
    }
    EXPECT_NE(text.find("\nUsage: tarvido-show [OPTIONS]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("3 a verdict failed under --strict"), std::string::npos) << text;
}

// The pixels of a canvas as writePng receives them from bottomUp(), read
// back with y going down.
class Pixels {
public:
    explicit Pixels(const Canvas& c) : w_(c.width()), h_(c.height()), up_(c.bottomUp()) {}
    Rgb at(int x, int y) const {
        const uint8_t* p = &up_[(static_cast<size_t>(h_ - 1 - y) * w_ + x) * 4];
        return {p[0], p[1], p[2]};
    }
    int count(bool (*pick)(Rgb, Rgb), Rgb colour) const {
        int n = 0;
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) n += pick(at(x, y), colour);
        return n;
    }

private:
    int w_, h_;
    std::vector<uint8_t> up_;
};

Rgb pixelAt(const Canvas& c, int x, int y) { return Pixels(c).at(x, y); }

bool same(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// Strictly between two colours in every channel that differs: an
// anti-aliased edge.
bool between(Rgb p, Rgb a, Rgb b) {
    auto in = [](int v, int x, int y) { return x == y ? v == x : v > std::min(x, y) && v < std::max(x, y); };
    return in(p.r, a.r, b.r) && in(p.g, a.g, b.g) && in(p.b, a.b, b.b);
}

std::string rgbText(Rgb p) {
    return "(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + ")";
}

TEST(ShowCanvas, BoxesLinesAndDotsLandOnTheirPixels) {
    const Rgb back{10, 20, 30}, red{220, 40, 20}, blue{30, 110, 220};
    Canvas c(40, 30, back);
    ASSERT_EQ(c.bottomUp().size(), 40u * 30 * 4);

    // A box fills exactly its pixels.
    c.box(5, 4, 9, 7, red);
    for (auto [x, y] : {std::pair{5, 4}, {8, 4}, {5, 6}, {8, 6}}) EXPECT_TRUE(same(pixelAt(c, x, y), red)) << x << "," << y;
    for (auto [x, y] : {std::pair{4, 4}, {9, 4}, {5, 3}, {5, 7}, {9, 7}})
        EXPECT_TRUE(same(pixelAt(c, x, y), back)) << x << "," << y << " " << rgbText(pixelAt(c, x, y));
    // Empty and upside-down boxes draw nothing.
    c.box(20, 20, 20, 25, red);
    c.box(25, 25, 22, 20, red);
    for (int x = 19; x <= 26; ++x) EXPECT_TRUE(same(pixelAt(c, x, 22), back)) << x;

    // A horizontal line 2 px wide on y = 15 covers rows 14 and 15 fully.
    c.line(10, 15, 30, 15, blue, 2.0);
    EXPECT_TRUE(same(pixelAt(c, 20, 14), blue)) << rgbText(pixelAt(c, 20, 14));
    EXPECT_TRUE(same(pixelAt(c, 20, 15), blue)) << rgbText(pixelAt(c, 20, 15));
    EXPECT_TRUE(same(pixelAt(c, 20, 13), back));
    EXPECT_TRUE(same(pixelAt(c, 20, 16), back));
    // Its ends are round: a quarter disc past the end point, nothing beyond.
    EXPECT_TRUE(between(pixelAt(c, 30, 14), back, blue)) << rgbText(pixelAt(c, 30, 14));
    EXPECT_TRUE(same(pixelAt(c, 31, 15), back));

    // A dot is solid in its middle, smooth at its rim, absent beyond.
    c.dot(30.5, 6.5, 3.0, blue);
    EXPECT_TRUE(same(pixelAt(c, 30, 6), blue));
    EXPECT_TRUE(between(pixelAt(c, 33, 6), back, blue)) << rgbText(pixelAt(c, 33, 6));
    EXPECT_TRUE(same(pixelAt(c, 35, 6), back));

    // A thin diagonal is anti-aliased: some of its pixels are part-covered.
    Canvas d(20, 20, back);
    d.line(2, 17, 17, 5, red, 1.0);
    const Pixels diagonal(d);
    int partial = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) partial += between(diagonal.at(x, y), back, red);
    EXPECT_GT(partial, 10);
    EXPECT_TRUE(same(diagonal.at(0, 0), back));
    EXPECT_TRUE(same(diagonal.at(19, 19), back));
}

TEST(ShowCanvas, BottomUpAndPasteTurnTheRowsAndKeepEveryPixel) {
    const Rgb back{1, 2, 3};
    // A band along the top row: the last row of the bottom-up bytes.
    Canvas c(6, 4, back);
    c.box(0, 0, 6, 1, {200, 100, 50});
    const std::vector<uint8_t> up = c.bottomUp();
    EXPECT_EQ(up[(3 * 6 + 2) * 4 + 0], 200);
    EXPECT_EQ(up[(3 * 6 + 2) * 4 + 1], 100);
    EXPECT_EQ(up[(3 * 6 + 2) * 4 + 2], 50);
    EXPECT_EQ(up[(0 * 6 + 2) * 4 + 0], 1);
    for (size_t i = 3; i < up.size(); i += 4) ASSERT_EQ(up[i], 255) << i;

    // A 3x2 picture, bottom row first, with alphas the canvas ignores.
    const std::vector<uint8_t> picture{
        11, 12, 13, 0,   21, 22, 23, 128, 31, 32, 33, 255,  // bottom row
        41, 42, 43, 255, 51, 52, 53, 0,   61, 62, 63, 7,    // top row
    };
    Canvas p(10, 8, back);
    p.paste(4, 5, 3, 2, picture);
    EXPECT_TRUE(same(pixelAt(p, 4, 5), {41, 42, 43}));
    EXPECT_TRUE(same(pixelAt(p, 5, 5), {51, 52, 53}));
    EXPECT_TRUE(same(pixelAt(p, 6, 5), {61, 62, 63}));
    EXPECT_TRUE(same(pixelAt(p, 4, 6), {11, 12, 13}));
    EXPECT_TRUE(same(pixelAt(p, 5, 6), {21, 22, 23}));
    EXPECT_TRUE(same(pixelAt(p, 6, 6), {31, 32, 33}));
    for (auto [x, y] : {std::pair{3, 5}, {7, 5}, {4, 4}, {4, 7}, {7, 6}})
        EXPECT_TRUE(same(pixelAt(p, x, y), back)) << x << "," << y;
    // Partly off the canvas: the part inside lands, nothing else changes.
    p.paste(8, 7, 3, 2, picture);
    EXPECT_TRUE(same(pixelAt(p, 8, 7), {41, 42, 43}));
    EXPECT_TRUE(same(pixelAt(p, 9, 7), {51, 52, 53}));
    EXPECT_TRUE(same(pixelAt(p, 8, 6), back));
    EXPECT_THROW(p.paste(0, 0, 3, 3, picture), std::invalid_argument);

    // A whole-canvas paste comes back byte for byte (alpha made opaque).
    std::vector<uint8_t> noise(10 * 8 * 4);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 37 + 11);
    p.paste(0, 0, 10, 8, noise);
    std::vector<uint8_t> expected = noise;
    for (size_t i = 3; i < expected.size(); i += 4) expected[i] = 255;
    EXPECT_EQ(p.bottomUp(), expected);
}

// Halving keeps each 2 x 2 block's rounded mean in its place (rows stay
// bottom-up), drops an odd last row and column, and refuses short bytes.
TEST(ShowCanvas, HalvedMeansEachBlockInPlace) {
    // 5 x 3, bottom row first: pixel (x, y) has channels x + 10 y, 100 + x,
    // 40 y and alpha 255 - x, so each block's mean is known.
    const int w = 5, h = 3;
    std::vector<uint8_t> picture;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int v : {x + 10 * y, 100 + x, 40 * y, 255 - x}) picture.push_back(static_cast<uint8_t>(v));
    const std::vector<uint8_t> half = halved(w, h, picture);
    // Blocks x 0..1 and 2..3 of rows 0..1; (0+1+10+11)/4 = 5.5 rounds up.
    const std::vector<uint8_t> expected{6, 101, 20, 255, 8, 103, 20, 253};
    EXPECT_EQ(half, expected);
    EXPECT_TRUE(halved(1, 1, {1, 2, 3, 4}).empty());
    EXPECT_THROW(halved(4, 4, picture), std::invalid_argument);
}

// The guide check's pixel comparison: the renderer's rounding passes, a
// changed patch of a picture or another size does not, and the message says
// where.
TEST(GuideCheck, PicturesMatchWithinTheToleranceOnly) {
    Picture kept;
    kept.w = 640;
    kept.h = 360;
    for (int i = 0; i < kept.w * kept.h * 4; ++i) kept.rgba.push_back(static_cast<uint8_t>((i * 7) % 200 + 20));
    auto changed = [&](int x0, int y0, int size, int by) {
        Picture p = kept;
        for (int y = y0; y < y0 + size; ++y)
            for (int x = x0; x < x0 + size; ++x)
                for (int c = 0; c < 3; ++c) {
                    uint8_t& v = p.rgba[(static_cast<size_t>(kept.h - 1 - y) * kept.w + x) * 4 + c];
                    v = static_cast<uint8_t>(v + by);
                }
        return p;
    };
    EXPECT_EQ(pictureDifference(kept, kept, false), "");
    EXPECT_EQ(pictureDifference(kept, changed(0, 0, 360, 1), false), "") << "rounding everywhere in half of it";
    EXPECT_EQ(pictureDifference(kept, changed(100, 50, 10, 30), false), "") << "100 pixels";
    const std::string patch = pictureDifference(kept, changed(100, 50, 40, 30), false);
    EXPECT_NE(patch.find("0.69 % of the pixels differ by more than 16 levels"), std::string::npos) << patch;
    EXPECT_NE(patch.find("between (100, 50) and (139, 89)"), std::string::npos) << patch;
    EXPECT_NE(pictureDifference(kept, changed(0, 0, 360, 4), false).find("on average"), std::string::npos);
    Picture smaller;
    smaller.w = 320;
    smaller.h = 180;
    smaller.rgba.assign(320 * 180 * 4, 0);
    EXPECT_EQ(pictureDifference(kept, smaller, false), "size 640x360 vs 320x180");
    // The panel's measured GPU figure is not compared, nor an unread cell.
    EXPECT_EQ(comparablePanelLines({"GPU 84.11 ms  VRAM 4.3 MB", "LAG\1x", "GPU --  VRAM 0.1 MB"}),
              (std::vector<std::string>{"GPU * ms  VRAM 4.3 MB", "LAG?x", "GPU --  VRAM 0.1 MB"}));
}

TEST(ShowCanvas, TextHasWidthAndInkOnlyWhereItIsDrawn) {
    const Rgb back{0, 0, 0}, ink{235, 235, 235};
    Canvas c(240, 60, back);
    const int width = c.textWidth("Lag 83 ms", 15);
    ASSERT_GT(width, 30) << "no text: is the show's font at " << TARVIDO_SHOW_FONT << "?";
    EXPECT_LT(width, 120);
    EXPECT_GT(c.textWidth("Lag 83 ms, plugin", 15), width);
    const int twice = c.textWidth("Lag 83 ms", 30);
    EXPECT_GT(twice, width * 17 / 10);
    EXPECT_LT(twice, width * 23 / 10);

    EXPECT_EQ(c.text(20, 30, "Lag 83 ms", 15, ink), width);
    // Ink between the pen start and its advance, from about the cap height
    // above the baseline to the descender below; none elsewhere.
    const Pixels drawn(c);
    int inside = 0, outside = 0;
    for (int y = 0; y < c.height(); ++y)
        for (int x = 0; x < c.width(); ++x) {
            const bool inked = !same(drawn.at(x, y), back);
            const bool inBox = x >= 19 && x <= 20 + width + 1 && y >= 30 - 15 && y <= 30 + 5;
            (inBox ? inside : outside) += inked;
        }
    EXPECT_GT(inside, 40);
    EXPECT_EQ(outside, 0);

    // Bytes that are not UTF-8 are Latin-1 text and do not stop later drawing.
    Canvas l(60, 30, back);
    EXPECT_EQ(l.textWidth("20\xB0", 15), l.textWidth("20\xC2\xB0", 15));
    EXPECT_GT(l.text(2, 20, "20\xB0", 15, ink), l.textWidth("20", 15));
    l.box(50, 0, 60, 5, {9, 9, 9});
    EXPECT_TRUE(same(pixelAt(l, 55, 2), {9, 9, 9}));
}

TEST(ShowCanvas, LagPlotKeepsItsSizeAndDrawsBothSeries) {
    const Rgb truthColour{30, 110, 220}, reportedColour{230, 90, 20};
    LagPlotData data;
    data.seconds = 6.0;
    data.trueMedianMs = 75.0;
    data.trueEdges = {{1.0, 75.0}, {2.0, 91.7}, {3.0, 75.0}, {4.0, 58.3}};
    data.reported = {{0.0, NAN}, {2.5, 75.0}, {4.0, 83.0}, {6.0, 83.0}};
    data.title = "lag";
    const Canvas plot = drawLagPlot(data);
    EXPECT_EQ(plot.width(), 900);
    EXPECT_EQ(plot.height(), 480);
    // Against a plot with nothing to show, whose legend alone has the colours.
    const Canvas empty = drawLagPlot(LagPlotData{});
    EXPECT_EQ(empty.width(), 900);
    const Pixels full(plot), legendOnly(empty);
    EXPECT_GT(full.count(same, truthColour), legendOnly.count(same, truthColour) + 4 * 9);  // dots, dashed median
    EXPECT_GT(full.count(same, reportedColour), legendOnly.count(same, reportedColour) + 100);  // the step line
}

// The watch plot: the watched lag drawn only where a figure was shown, at
// its height, and the truth's band only where the wall was filmed. The plot
// area is x 80..870 for 0..10 s and y 56..416; the legend sits top left.
TEST(ShowCanvas, WatchPlotDrawsTheFigureAndTheTruthOnlyWhereTheyAre) {
    const Rgb watchedColour{230, 90, 20}, band{214, 230, 250};
    WatchPlotData data;
    data.seconds = 10.0;
    data.toleranceMs = 16.7;
    // No figure for the first 4 s, 83 ms from 4 s to 6 s, none after.
    data.watched = {{0.0, NAN}, {4.0, 83.0}, {6.0, NAN}, {10.0, NAN}};
    // The wall filmed for the first 8 s (83 ms), then not.
    for (int i = 0; i <= 100; ++i) data.truth.emplace_back(i / 10.0, i < 80 ? 83.3 : NAN);
    data.marks = {{8.0, "camera turns away"}};
    const Canvas plot = drawWatchPlot(data);
    ASSERT_EQ(plot.width(), 900);
    const Pixels px(plot);
    const double maxMs = 140.0;  // 83.3 + 16.7 = 100, times 1.25, up to a multiple of 20
    auto Y = [&](double ms) { return static_cast<int>(std::lround(56 + 360 - ms / maxMs * 360)); };
    auto X = [&](double s) { return static_cast<int>(std::lround(80 + s / 10.0 * 790)); };
    auto countIn = [&](int x0, int x1, int y0, int y1, Rgb colour) {
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) n += same(px.at(x, y), colour);
        return n;
    };
    // The watched line: on the 83 ms row between 4 s and 6 s, nowhere else
    // below the legend.
    EXPECT_GT(countIn(X(4.2), X(5.8), Y(83.0) - 1, Y(83.0) + 1, watchedColour), X(5.8) - X(4.2));
    EXPECT_EQ(countIn(X(6.3), X(10.0) - 1, 140, 415, watchedColour), 0);
    EXPECT_EQ(countIn(X(0.0) + 2, X(3.7), 140, 415, watchedColour), 0);
    // The band: around the truth while the wall was filmed, not after.
    EXPECT_GT(countIn(X(6.2), X(7.8), Y(95.0), Y(95.0), band), 0);
    EXPECT_GT(countIn(X(6.2), X(7.8), Y(70.0), Y(70.0), band), 0);
    EXPECT_EQ(countIn(X(6.2), X(7.8), Y(110.0), Y(110.0), band), 0);
    EXPECT_EQ(countIn(X(8.2), X(10.0) - 1, Y(110.0), Y(60.0), band), 0);
}

TEST(ShowScenarioTable, EachScenarioTakesItsOwnDefaultsUnlessTheOptionsSayOtherwise) {
    std::set<std::string_view> names;
    for (const ScenarioInfo& s : kScenarios) {
        const std::string name(s.name);
        EXPECT_TRUE(names.insert(s.name).second) << name << " twice in the table";
        EXPECT_EQ(findScenario(name), &s) << name;

        Options o;
        o.hostFps = 50.0;
        EXPECT_EQ(scenarioSeconds(o, name), s.seconds + s.panelSeconds + s.afterSeconds) << name;
        EXPECT_EQ(scenarioCameraFps(o, name), s.cameraFps > 0.0 ? s.cameraFps : 50.0) << name;  // 0: the host's rate
        o.full = true;
        EXPECT_EQ(scenarioSeconds(o, name), s.fullSeconds + s.panelSeconds + s.afterSeconds) << name;
        o.seconds = 2.5;  // --seconds wins over either show's own
        o.cameraFps = 24.0;
        EXPECT_EQ(scenarioSeconds(o, name), 2.5 + s.panelSeconds + s.afterSeconds) << name;
        // What the scenario measures in does not hang on what it plays after
        // its panel: the same sum and difference as without it.
        EXPECT_EQ(measuredSeconds(o, name), (2.5 + s.panelSeconds) - s.panelSeconds) << name;
        EXPECT_EQ(scenarioCameraFps(o, name), 24.0) << name;
    }
    EXPECT_EQ(findScenario("all"), nullptr);
    EXPECT_THROW(scenarioSeconds(Options{}, "all"), std::out_of_range);
}

TEST(ShowScenarioTable, FootagePlaysItsClipsTwiceAndAGivenFileAlone) {
    // The generated clips, then the real ones (files, each in its part).
    const std::vector<FootageChoice> dev{{"pan", "", false, false},
                                         {"parallax", "", false, false},
                                         {"shake", "", false, false},
                                         {"foliage", "", true, false},
                                         {"follow", "", true, false},
                                         {"blink", "", true, false},
                                         {"bird.mkv", "/r/bird.mkv", false, true},
                                         {"brother.mkv", "/r/brother.mkv", true, true},
                                         {"eat.mkv", "/r/eat.mkv", false, true},
                                         {"help.mkv", "/r/help.mkv", true, true}};
    // Name, "=file" for a file, " held" for the held-out set, " real" for a
    // real development clip.
    auto nameOf = [](const FootageChoice& c) {
        return c.name + (c.file.empty() ? "" : "=" + c.file) + (c.heldOut ? " held" : "") + (c.real ? " real" : "");
    };
    std::vector<std::string> devNames;
    for (const FootageChoice& d : dev) devNames.push_back(nameOf(d));
    auto names = [&](const std::vector<FootageChoice>& clips) {
        std::vector<std::string> n;
        for (const FootageChoice& c : clips) n.push_back(nameOf(c));
        return n;
    };
    Options o;
    o.footage = "/data/vtest.avi";
    // The default show: the default footage (held out), then the show's
    // generated and real development clips in the clips' own order, each in
    // its set.
    std::vector<std::string> expected{"vtest.avi=/data/vtest.avi held"};
    auto listed = [](const auto& list, const std::string& name) {
        return std::find(std::begin(list), std::end(list), name) != std::end(list);
    };
    for (const FootageChoice& d : dev)
        if (d.real ? listed(kShowRealClips, d.name) : listed(kShowDevClips, d.name)) expected.push_back(nameOf(d));
    EXPECT_EQ(names(footageClips(o, dev)), expected);
    // Every name of the show's lists is a clip.
    EXPECT_EQ(expected.size(), 1 + std::size(kShowDevClips) + std::size(kShowRealClips));
    o.full = true;  // every clip
    expected = {"vtest.avi=/data/vtest.avi held"};
    expected.insert(expected.end(), devNames.begin(), devNames.end());
    EXPECT_EQ(names(footageClips(o, dev)), expected);
    o.footage.clear();  // no default footage found at build time: the clips alone
    EXPECT_EQ(names(footageClips(o, dev)), devNames);

    // --clips: sets and names, each clip once, in the order asked; in either show.
    struct Pick {
        std::vector<std::string> clips;
        std::vector<std::string> played;
        std::string unknown;
    };
    o.footage = "/data/vtest.avi";
    const std::string bird = "bird.mkv=/r/bird.mkv real", brother = "brother.mkv=/r/brother.mkv held real",
                      eat = "eat.mkv=/r/eat.mkv real", help = "help.mkv=/r/help.mkv held real";
    const Pick picks[] = {
        {{"tuning"}, {"pan", "parallax", "shake", bird, eat}, ""},
        {{"held-out"},
         {"vtest.avi=/data/vtest.avi held", "foliage held", "follow held", "blink held", brother, help},
         ""},
        {{"real"}, {bird, brother, eat, help}, ""},
        {{"help.mkv", "real", "shake"}, {help, bird, brother, eat, "shake"}, ""},
        {{"blink", "tuning", "pan"}, {"blink held", "pan", "parallax", "shake", bird, eat}, ""},
        {{"vtest.avi", "shake"}, {"vtest.avi=/data/vtest.avi held", "shake"}, ""},
        {{"all"}, {}, ""},
        {{"shake", "nosuch", "held-out"},
         {"shake", "vtest.avi=/data/vtest.avi held", "foliage held", "follow held", "blink held", brother, help},
         "nosuch"},
        {{"bird"}, {}, "bird"},  // a real clip goes by its file's name
    };
    for (const Pick& pick : picks) {
        o.clips = pick.clips;
        std::vector<std::string> want = pick.played;
        if (pick.clips == std::vector<std::string>{"all"}) {
            want = {"vtest.avi=/data/vtest.avi held"};
            want.insert(want.end(), devNames.begin(), devNames.end());
        }
        EXPECT_EQ(names(footageClips(o, dev)), want) << pick.clips.front();
        EXPECT_EQ(unknownFootageClip(o, dev), pick.unknown) << pick.clips.front();
    }
    o.clips.clear();

    o.footage = "mine.mkv";
    o.footageGiven = true;  // --footage: that file alone, in either show, held out
    EXPECT_EQ(names(footageClips(o, dev)), (std::vector<std::string>{"mine.mkv=mine.mkv held"}));
    o.clips = {"nosuch"};  // --footage wins over --clips
    EXPECT_EQ(names(footageClips(o, dev)), (std::vector<std::string>{"mine.mkv=mine.mkv held"}));
    EXPECT_EQ(unknownFootageClip(o, dev), "");

    Options p;
    p.seconds = 3.0;
    EXPECT_EQ(scenarioPlays("lag", 5), 1);
    EXPECT_EQ(scenarioPlays("predict", 5), 2);
    EXPECT_EQ(scenarioPlays("footage", 5), 10);
    EXPECT_EQ(scenarioPlays("footage", 1), 2);
    EXPECT_DOUBLE_EQ(scenarioPlayedSeconds(p, "footage", 4), 8 * 3.0 + findScenario("footage")->panelSeconds);
    EXPECT_DOUBLE_EQ(scenarioPlayedSeconds(p, "predict", 4), 2 * 3.0 + findScenario("predict")->panelSeconds);
    EXPECT_DOUBLE_EQ(scenarioPlayedSeconds(p, "delay", 4), scenarioSeconds(p, "delay"));
}

TEST(ShowScenarioTable, WarmUpIsTheHostFramesThatBeginWithinIt) {
    struct Case {
        double ms, hostFps;
        int64_t frames;
    };
    const Case cases[] = {
        {1500.0, 60.0, 90},   // 90 frames of 16.67 ms end exactly at 1.5 s: the 91st begins after it
        {1000.0 / 3.0 * 2.0, 60.0, 40},  // 666.67 ms: another exact multiple, from a division
        {750.0, 60.0, 45},
        {760.0, 60.0, 46},    // a part frame counts: the frame beginning at 750 ms is within
        {175.0, 60.0, 11},    // 10.5 frames
        {150.0, 50.0, 8},     // 7.5 frames
        {3000.0, 240.0, 720},
        {0.0, 60.0, 0},
        {-5.0, 60.0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(framesWithin(c.ms, c.hostFps), c.frames) << c.ms << " ms at " << c.hostFps;
}

TEST(ShowTimeCode, ReadsBackTheMomentItCarriesAndNothingWithoutIt) {
    const Scene scene(SceneKind::Object, 180.0, 5);
    struct Case {
        int w, h;
        double tMs, nowMs;  // the moment drawn, the time it is read at
    };
    const double span = static_cast<double>(kTimeCodeSpan) / 10.0;
    const Case cases[] = {
        {160, 90, 0.0, 0.0},
        {160, 90, 1234.5, 1400.0},
        {320, 180, 98765.4, 98700.0},       // read a little before: a picture from the future is still read
        {52, 30, 4321.0, 4500.0},           // the narrowest strip, two pixels a cell
        {160, 90, span + 12.3, span + 150.0},  // past one wrap of the code
        {160, 90, span - 0.1, span + 20.0},    // just before the wrap, read just after it
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> picture = clockedScene(scene, c.tMs, c.w, c.h);
        double moment = -1.0;
        ASSERT_TRUE(readTimeCode(picture, c.w, c.h, c.nowMs, moment)) << c.w << "x" << c.h << " at " << c.tMs;
        EXPECT_NEAR(moment, c.tMs, 0.051) << c.w << "x" << c.h << " at " << c.tMs;  // tenths of a ms
    }

    // A flash of the lag test, a black frame, a grey one, a picture too
    // narrow to carry the strip or with too few bytes: nothing read.
    const int w = 160, h = 90;
    const std::vector<uint8_t> white(static_cast<size_t>(w) * h * 4, 255), black(white.size(), 0),
        grey(white.size(), 128), clocked = clockedScene(scene, 500.0, w, h);
    const std::vector<uint8_t> narrow = clockedScene(scene, 500.0, 51, h);
    const std::vector<uint8_t> cut(clocked.begin(), clocked.end() - 4);
    struct Unreadable {
        const std::vector<uint8_t>* picture;
        int width;
        const char* what;
    };
    for (const auto& [picture, width, what] :
         {Unreadable{&white, w, "white"}, Unreadable{&black, w, "black"}, Unreadable{&grey, w, "grey"},
          Unreadable{&narrow, 51, "narrow"}, Unreadable{&cut, w, "cut short"}}) {
        double moment = -1.0;
        EXPECT_FALSE(readTimeCode(*picture, width, h, 500.0, moment)) << what;
        EXPECT_EQ(moment, -1.0) << what;
    }
}

TEST(ShowProgress, TimeLeftFollowsTheShareOfFramesDone) {
    struct Case {
        double elapsed;
        int64_t done, total;
        double left;  // below 0: too early to tell
    };
    const Case cases[] = {
        {10.0, 100, 1000, 90.0},  // a tenth done in 10 s: 90 s to go
        {60.0, 750, 1000, 20.0},
        {30.0, 1000, 1000, 0.0},
        {30.0, 1010, 1000, 0.0},   // frames skipped past the plan
        {1.0, 500, 1000, -1.0},    // too soon after the start
        {30.0, 19, 1000, -1.0},    // under 2 % done
        {30.0, 20, 1000, 1470.0},  // 2 % done
        {5.0, 0, 0, -1.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(remainingSeconds(c.elapsed, c.done, c.total), c.left) << c.elapsed << " s, " << c.done;

    const std::pair<double, const char*> texts[] = {
        {0.0, "0 s"}, {44.6, "45 s"}, {59.4, "59 s"}, {59.6, "1 min 00 s"}, {125.0, "2 min 05 s"}, {-3.0, "0 s"}};
    for (const auto& [seconds, text] : texts) EXPECT_EQ(durationText(seconds), text) << seconds;
}

}  // namespace

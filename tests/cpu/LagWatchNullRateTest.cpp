// Lag Watch's false-alarm rate on null data: camera grids that carry no code
// of the watching instance's own (sensor noise, a busy scene, other
// instances' codes, a flickering light, a drifting white balance; see
// tests/support/NullWorld.h), fed through the correlator and the decision as
// the plugin feeds them. Every clear window there is a wrong window and
// every figure a wrong figure.
//
// The target is at most one wrong window per 100 hours of show per instance.
// This suite runs 2.5 virtual hours (3 sessions of 10 minutes per world),
// which can only show a gross failure: no clear window in 2.5 hours bounds
// the rate below 1.2 per hour at 95 % (3 / 2.5), a hundred times the target.
// The target itself is measured by tarvido_null_rate on hundreds of hours
// (PERFORMANCE.md, "Lag Watch false-alarm rate"). Seeds 1 on are held out:
// the long run, which a threshold may be set from, draws its sessions from
// kNullTuningSeedBase on.
//
// LagWatchNullRateHours is the slow one (about half a minute of CPU in
// RelWithDebInfo, several times that under the sanitizers, whose run leaves
// it out).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "support/NullSession.h"

using namespace testsupport;

namespace {

constexpr int kSessionsPerWorld = 3;
constexpr double kSessionMinutes = 10.0;

std::string describe(const NullEvent& e) {
    char t[200];
    std::snprintf(t, sizeof t, "%s seed %llu at %.1f s: %s %.1f ms (score %.2f, %d cells)", nullWorldName(e.kind),
                  static_cast<unsigned long long>(e.seed), e.atS, e.figure ? "figure" : "clear window", e.lagMs,
                  e.score, e.cells);
    return std::string(t) + "\n  " + drawNullRig(e.seed).text() + "\n  " +
           NullWorld(e.kind, drawNullRig(e.seed), e.seed).text();
}

}  // namespace

// The harness itself: the same seed gives the same world and counts, and the
// rigs cover the rates asked for.
TEST(LagWatchNullRate, DeterministicAndCoversTheRates) {
    const NullCount a = runNullSession(NullWorldKind::Flicker, 5, 1.0, true);
    const NullCount b = runNullSession(NullWorldKind::Flicker, 5, 1.0, true);
    EXPECT_EQ(a.windows, b.windows);
    EXPECT_EQ(a.cameraFrames, b.cameraFrames);
    ASSERT_EQ(a.shortScores.size(), b.shortScores.size());
    for (size_t i = 0; i < a.shortScores.size(); ++i) EXPECT_EQ(a.shortScores[i], b.shortScores[i]) << i;
    EXPECT_NEAR(a.hours, 1.0 / 60.0, 1e-3);
    // 1 minute: 2 s windows every 0.5 s once four blocks are closed, 5 s ones once ten are.
    EXPECT_GT(a.shortWindows, 100);
    EXPECT_GT(a.longWindows, 100);

    bool host[3] = {}, camera[4] = {}, locked = false, free = false;
    for (uint64_t seed = 1; seed <= 200; ++seed) {
        const NullRig r = drawNullRig(seed);
        host[0] |= r.hostHz == 50.0;
        host[1] |= r.hostHz == 60.0;
        host[2] |= r.hostHz == 120.0;
        camera[0] |= r.cameraFps == 25.0;
        camera[1] |= r.cameraFps == 30.0;
        camera[2] |= r.cameraFps == 50.0;
        camera[3] |= r.cameraFps == 60.0;
        locked |= r.cameraClockPpm == 0.0;
        free |= r.cameraClockPpm != 0.0;
    }
    for (bool h : host) EXPECT_TRUE(h);
    for (bool c : camera) EXPECT_TRUE(c);
    EXPECT_TRUE(locked && free);
}

// The control: the same rigs and worlds with the watching instance's own code
// on a wall in view do give clear windows and figures, so a count of none on
// null data is the data's, not a harness that could never count one.
TEST(LagWatchNullRate, ControlWithTheOwnCodeGivesFigures) {
    struct Case {
        NullWorldKind kind;
        double hostHz, cameraFps;
    };
    // Rigs where the code is seen within seconds (a 1/2 shutter, half the
    // interval's read-out, a camera clock 50 ppm off the host's).
    const Case cases[] = {{NullWorldKind::Noise, 60, 60},        {NullWorldKind::Noise, 50, 30},
                          {NullWorldKind::Noise, 120, 60},       {NullWorldKind::BusyScene, 60, 60},
                          {NullWorldKind::OtherCodes, 60, 60},   {NullWorldKind::WhiteBalance, 60, 50}};
    uint64_t seed = 11;
    for (const Case& c : cases) {
        NullRig rig;
        rig.hostHz = c.hostHz;
        rig.cameraFps = c.cameraFps;
        rig.cameraClockPpm = 50.0;
        rig.exposureShare = 0.5;
        rig.readoutShare = 0.5;
        rig.latencyMs = 40.0;
        SCOPED_TRACE(std::string(nullWorldName(c.kind)) + " " + rig.text());
        const NullCount n = runControlSession(c.kind, rig, seed++, 1.0, 70.0);
        EXPECT_GT(n.clearWindows(), 10);
        EXPECT_GE(n.figures, 1);
        EXPECT_GT(n.figureSeconds, 20.0);
    }
}

// Hours of null data in every world: no confirmed figure and no clear window.
TEST(LagWatchNullRateHours, NoFigureAndNoClearWindow) {
    std::array<NullCount, kNullWorldKinds> byKind;
    for (int s = 0; s < kSessionsPerWorld; ++s)
        for (int k = 0; k < kNullWorldKinds; ++k)
            byKind[static_cast<size_t>(k)].add(
                runNullSession(static_cast<NullWorldKind>(k), 1 + static_cast<uint64_t>(s), kSessionMinutes));
    double hours = 0.0;
    int64_t clear = 0, figures = 0;
    for (const NullCount& c : byKind) {
        hours += c.hours;
        clear += c.clearWindows();
        figures += c.figures;
        for (const NullEvent& e : c.events) ADD_FAILURE() << describe(e);
    }
    std::printf("%s", nullRateTable(byKind).c_str());
    EXPECT_NEAR(hours, kSessionsPerWorld * kNullWorldKinds * kSessionMinutes / 60.0, 0.01);
    EXPECT_EQ(figures, 0);
    EXPECT_EQ(clear, 0);
}

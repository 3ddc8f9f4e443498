// The stall check: the plugin's test build, whose every GL call is recorded,
// driven through plugMain in every mode with the panel off and on, on a
// driven clock. Any call that makes the CPU wait for the GPU fails the test
// with the call named.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/EglContext.h"
#include "support/HostSession.h"
#include "support/PluginHost.h"
#include "support/VirtualCamera.h"
#include "support/VirtualClock.h"

using namespace testsupport;

namespace {

constexpr uint32_t kPredict = 0, kDelay = 1, kLagTest = 2, kShowInfo = 4, kSmooth = 5, kFineMotion = 9,
                   kLagWatch = 10;
constexpr int kW = 128, kH = 72;
constexpr double kHostMs = 1000.0 / 60.0;

struct Mode {
    const char* name;
    float predictMs, delayMs;
    bool lagTest, smooth;
    double cameraFps;
    bool fine = false;
    bool watch = false;
};

// Every way a frame can go: the modes, the smoothing engaged by a slow camera
// or probing a fast one, the analysis off entirely, and the motion modes the
// finer way (each right after the same mode the standard way).
const std::vector<Mode> kModes = {
    {"pass-through, Smooth off", 0, 0, false, false, 60},
    {"pass-through, Smooth on, camera as fast as the host", 0, 0, false, true, 60},
    {"predict", 40, 0, false, false, 30},
    {"predict, Fine Motion", 40, 0, false, false, 30, true},
    {"smooth, slow camera", 0, 0, false, true, 20},
    {"smooth, slow camera, Fine Motion", 0, 0, false, true, 20, true},
    {"predict and smooth, slow camera", 30, 0, false, true, 24},
    {"delay", 0, 120, false, false, 30},
    {"flash test", 0, 0, true, false, 60},
};

// "Lag Watch" on in every mode that draws its code: its camera grid, its own
// read-back and the correlation run on every host frame, beside whatever the
// mode itself reads back.
const std::vector<Mode> kWatchModes = {
    {"pass-through, Lag Watch", 0, 0, false, false, 60, false, true},
    {"predict, Lag Watch", 40, 0, false, false, 30, false, true},
    {"delay, Lag Watch", 0, 120, false, false, 30, false, true},
    {"smooth, slow camera, Lag Watch", 0, 0, false, true, 20, false, true},
};

class Recorder {
public:
    explicit Recorder(const PluginLibrary& lib)
        : findings_(reinterpret_cast<const char* (*)()>(lib.symbol("tarvidoStallFindings"))),
          count_(reinterpret_cast<unsigned long long (*)(const char*)>(lib.symbol("tarvidoStallCallCount"))),
          reset_(reinterpret_cast<void (*)()>(lib.symbol("tarvidoStallReset"))) {}
    bool ok() const { return findings_ != nullptr && count_ != nullptr && reset_ != nullptr; }
    std::string findings() const { return findings_(); }
    unsigned long long count(const char* name) const { return count_(name); }
    unsigned long long total() const { return count_(nullptr); }
    void reset() const { reset_(); }

private:
    const char* (*findings_)();
    unsigned long long (*count_)(const char*);
    void (*reset_)();
};

class StallCheck : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.ok()) << lib.error();
        ASSERT_TRUE(sharedContext().ok()) << sharedContext().error();
        ASSERT_TRUE(VirtualClock::interposed());
        ASSERT_TRUE(recorder.ok()) << "the test build of the plugin exports no recorder";
    }
    PluginLibrary lib{TARVIDO_STALLCHECK_PLUGIN_PATH};
    Recorder recorder{lib};
};

void applyMode(HostSession& session, const Mode& m, bool panel) {
    session.setParameter(kPredict, m.predictMs);
    session.setParameter(kDelay, m.delayMs);
    session.setParameter(kLagTest, m.lagTest ? 1.0f : 0.0f);
    session.setParameter(kSmooth, m.smooth ? 1.0f : 0.0f);
    session.setParameter(kShowInfo, panel ? 1.0f : 0.0f);
    session.setParameter(kFineMotion, m.fine ? 1.0f : 0.0f);
    session.setParameter(kLagWatch, m.watch ? 1.0f : 0.0f);
}

void runFrames(HostSession& session, VirtualClock& clock, VirtualCamera& camera, int frames) {
    for (int i = 0; i < frames; ++i) {
        camera.update(clock.now());
        ffgl::FFGLTextureStruct input = camera.record();
        ASSERT_EQ(session.frame(&input), ffgl::FF_SUCCESS);
        clock.advance(kHostMs);
    }
}

}  // namespace

TEST_F(StallCheck, NoCallWaitsForTheGpuInAnyModeWithThePanelOffOrOn) {
    unsigned long long maps = 0, polls = 0, packCopies = 0, timerReads = 0;
    // Draws per half of the mode just run, to tell that the finer way's
    // passes (three more draws each analysis tick) really ran.
    unsigned long long lastDraws[2] = {0, 0};
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        VirtualClock clock;
        HostSession session(lib);
        ASSERT_TRUE(session.instantiate(kW, kH));
        VirtualCamera camera(kW, kH, m.cameraFps, panningPicture(1.5, 5));
        recorder.reset();
        // Each half runs past the lazy program build (first half), the
        // probing frames of the smoothing and several delivered read-backs.
        for (const bool panel : {false, true}) {
            SCOPED_TRACE(panel ? "panel on" : "panel off");
            applyMode(session, m, panel);
            runFrames(session, clock, camera, 80);
            EXPECT_TRUE(session.violations().empty()) << session.describeViolations();
            EXPECT_EQ(recorder.findings(), "");
            const unsigned long long draws = recorder.count("glDrawArrays");
            EXPECT_GT(draws, 0u);
            if (m.fine) {
                // The same mode the standard way ran just before.
                std::printf("[ measured ] %s, %s: %llu draws, the standard way %llu\n", m.name,
                            panel ? "panel on" : "panel off", draws, lastDraws[panel ? 1 : 0]);
                EXPECT_GT(draws, lastDraws[panel ? 1 : 0] + 60);
            }
            lastDraws[panel ? 1 : 0] = draws;
            maps += recorder.count("glMapBufferRange");
            polls += recorder.count("glClientWaitSync");
            packCopies += recorder.count("glReadPixels");
            timerReads += recorder.count("glGetQueryObjectui64v");
            recorder.reset();
        }
        session.deinstantiate();
    }
    // The check saw the calls that could wait, so it really judged them.
    EXPECT_GT(packCopies, 0u);
    EXPECT_GT(polls, 0u);
    EXPECT_GT(maps, 0u);
    EXPECT_GT(timerReads, 0u);
}

// Each mode first with the watch off, then on the same instance with it on,
// panel off and on. The watch's grid and its copy run on every host frame, so
// with the watch on the check must have seen about one more draw and one more
// copy (a capture into a read-back buffer) per frame than the same mode
// without it, and more fence polls (its read-back is collected without waiting like the others). Then
// the switch goes off: the watch fades out and frees its records, still
// without a waiting call.
TEST_F(StallCheck, NoCallWaitsWithLagWatchOnInEveryModeWithThePanelOffOrOn) {
    constexpr int kFrames = 80;
    for (const Mode& watched : kWatchModes) {
        SCOPED_TRACE(watched.name);
        Mode plain = watched;
        plain.watch = false;
        VirtualClock clock;
        HostSession session(lib);
        ASSERT_TRUE(session.instantiate(kW, kH));
        VirtualCamera camera(kW, kH, watched.cameraFps, panningPicture(1.5, 5));
        // Past the lazy program build and the smoothing's probing frames, so
        // that the halves below compare like with like.
        applyMode(session, plain, false);
        runFrames(session, clock, camera, 80);
        recorder.reset();
        for (const bool panel : {false, true}) {
            SCOPED_TRACE(panel ? "panel on" : "panel off");
            unsigned long long draws[2] = {0, 0}, copies[2] = {0, 0}, polls[2] = {0, 0};
            for (const bool watch : {false, true}) {
                applyMode(session, watch ? watched : plain, panel);
                runFrames(session, clock, camera, kFrames);
                EXPECT_TRUE(session.violations().empty()) << session.describeViolations();
                EXPECT_EQ(recorder.findings(), "");
                draws[watch] = recorder.count("glDrawArrays");
                copies[watch] = recorder.count("glReadPixels") + recorder.count("glBeginTransformFeedback");
                polls[watch] = recorder.count("glClientWaitSync") + recorder.count("glGetSynciv");
                recorder.reset();
            }
            std::printf("[ measured ] %s, %s: watch off / on: %llu / %llu draws, %llu / %llu copies, "
                        "%llu / %llu fence polls\n",
                        watched.name, panel ? "panel on" : "panel off", draws[0], draws[1], copies[0], copies[1],
                        polls[0], polls[1]);
            EXPECT_GT(draws[1], draws[0] + kFrames * 3 / 4);
            EXPECT_GT(copies[1], copies[0] + kFrames * 3 / 4);
            EXPECT_GT(polls[1], polls[0]);
        }
        // Off again: the fade (half a second) and the release of its records.
        applyMode(session, plain, true);
        runFrames(session, clock, camera, 60);
        EXPECT_TRUE(session.violations().empty()) << session.describeViolations();
        EXPECT_EQ(recorder.findings(), "");
        EXPECT_GT(recorder.count("glDeleteBuffers"), 0u) << "the watch's read-back buffers were not freed";
        session.deinstantiate();
    }
}

TEST_F(StallCheck, NoCallWaitsWhileModesChangeAndIdleResourcesAreFreed) {
    VirtualClock clock;
    HostSession session(lib);
    ASSERT_TRUE(session.instantiate(kW, kH));
    VirtualCamera camera(kW, kH, 24, panningPicture(2.0, 9));
    recorder.reset();
    bool panel = false;
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        applyMode(session, m, panel);
        panel = !panel;
        runFrames(session, clock, camera, 40);
    }
    // Long enough in pass-through for the analysis set, the finer way's
    // targets and the ring to be freed as idle, then back into predict with
    // Fine Motion, predict and smooth, delay and the flash test.
    applyMode(session, kModes[0], false);
    runFrames(session, clock, camera, 330);
    for (const int i : {3, 6, 7, 8}) {
        applyMode(session, kModes[i], true);
        runFrames(session, clock, camera, 40);
    }
    EXPECT_TRUE(session.violations().empty()) << session.describeViolations();
    EXPECT_EQ(recorder.findings(), "");
    EXPECT_GT(recorder.count("glDeleteTextures"), 0u);
}

// The live prediction gain runs on every motion tick, its sums copied every
// fourth and collected without waiting. In predict mode with the panel off
// nothing else reads back (the arrival state is copied only for the panel,
// for smoothing and for a watched lag), so every pack copy, fence poll and
// map seen here is the gain's: the check has judged them, either way.
TEST_F(StallCheck, NoCallWaitsForTheLiveGainsCopies) {
    constexpr int kFrames = 120;
    for (const bool fine : {false, true}) {
        SCOPED_TRACE(fine ? "Fine Motion" : "standard");
        VirtualClock clock;
        HostSession session(lib);
        ASSERT_TRUE(session.instantiate(kW, kH));
        VirtualCamera camera(kW, kH, 30, panningPicture(1.5, 5));
        applyMode(session, Mode{"predict", 40, 0, false, false, 30, fine}, false);
        recorder.reset();
        runFrames(session, clock, camera, kFrames);
        EXPECT_TRUE(session.violations().empty()) << session.describeViolations();
        EXPECT_EQ(recorder.findings(), "");
        const unsigned long long copies = recorder.count("glReadPixels"), maps = recorder.count("glMapBufferRange"),
                                 polls = recorder.count("glClientWaitSync");
        std::printf("[ measured ] predict, %s, panel off: %llu copies, %llu maps, %llu fence polls in %d frames\n",
                    fine ? "fine" : "standard", copies, maps, polls, kFrames);
        // Once the programs are built (the standard way's thirteen, the
        // gain's two, the finer way's five): one copy every fourth measured
        // motion tick, about every eighth host frame with half the ticks
        // measured, and never more than one in four host frames.
        EXPECT_GE(copies, static_cast<unsigned long long>(kFrames / 8 - 6));
        EXPECT_LE(copies, static_cast<unsigned long long>(kFrames / 4 + 1));
        EXPECT_GT(maps, 0u);
        EXPECT_GE(polls, maps);
        session.deinstantiate();
    }
}

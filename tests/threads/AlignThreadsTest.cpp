// Hosts may render instances of one plugin from different threads, each with
// its own GL context. Two members of one camera group, each driven through
// plugMain on its own thread and context at the same time, one changing its
// figures and the other its membership all along: every "Delay ms" either
// one reads back belongs to some consistent state of the group, and once
// both hold still it is exactly what the group asks for. Built and run under ThreadSanitizer too
// (scripts/test-threads-tsan.sh).

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/EglContext.h"
#include "support/HostSession.h"
#include "support/PluginHost.h"

using namespace ffgl;
using testsupport::EglContext;
using testsupport::HostSession;
using testsupport::PluginLibrary;

namespace {

constexpr uint32_t kPredictMs = 0, kDelayMs = 1, kSmooth = 5, kAlignCams = 7, kLagMs = 8;
constexpr int kRounds = 12, kBusyFrames = 6, kQuietFrames = 2;

// What a thread saw; checked on the main thread afterwards.
struct Seen {
    bool ready = false;
    std::vector<std::string> problems;
    std::vector<float> busyDelays;   // "Delay ms" read back while the other thread changes the group
    std::vector<float> quietDelays;  // read back at the end of each round, everything still
};

// The changing member's figures; its residual (lag - prediction: 100, 120,
// 140 or 80 ms) is always above the steady member's 60 ms, so it is the
// target, and the steady member waits 40, 60, 80 or 20 ms.
struct Figures {
    float lagMs, predictMs;
};
constexpr Figures kFigures[] = {{100.0f, 0.0f}, {140.0f, 20.0f}, {140.0f, 0.0f}, {100.0f, 20.0f}};
constexpr float kSteadyLagMs = 60.0f;

float steadyDelayFor(const Figures& f) { return f.lagMs - f.predictMs - kSteadyLagMs; }

// Rounds, in step with the other thread through `sync`: a busy stretch in
// which both render while the changer changes its figures on every frame and
// the steady member leaves and rejoins the group, then a quiet stretch on the
// round's final figures. Two input textures in turn, as a double-buffering
// host hands them over: no call repeats the one before.
void drive(const PluginLibrary& lib, EglContext& context, bool changer, std::barrier<>& sync, Seen& seen) {
    const bool current = context.makeCurrent();
    if (!current) seen.problems.push_back("context not current");
    {
        HostSession session(lib);
        std::vector<uint8_t> grey(static_cast<size_t>(32) * 32 * 4, 90);
        GLuint textures[2] = {0, 0};
        if (current) {
            textures[0] = testsupport::makeTexture(32, 32, 32, 32, grey);
            textures[1] = testsupport::makeTexture(32, 32, 32, 32, grey);
            seen.ready = session.instantiate(32, 32) && session.setParameter(kSmooth, 0.0f) == FF_SUCCESS &&
                         session.setParameter(kAlignCams, 1.0f) == FF_SUCCESS &&
                         session.setParameter(kLagMs, changer ? 100.0f : kSteadyLagMs) == FF_SUCCESS;
        }
        int frame = 0;
        auto render = [&] {
            FFGLTextureStruct input{32, 32, 32, 32, textures[frame % 2]};
            ++frame;
            if (session.frame(&input) != FF_SUCCESS) seen.problems.push_back("frame failed");
            return session.parameter(kDelayMs);
        };
        for (int round = 0; round < kRounds; ++round) {
            sync.arrive_and_wait();
            for (int i = 0; seen.ready && i < kBusyFrames; ++i) {
                if (changer) {
                    const Figures& f = kFigures[(round + i) % 4];
                    session.setParameter(kLagMs, f.lagMs);
                    session.setParameter(kPredictMs, f.predictMs);
                } else {
                    session.setParameter(kAlignCams, i % 3 == 1 ? 0.0f : 1.0f);
                }
                seen.busyDelays.push_back(render());
            }
            sync.arrive_and_wait();
            if (seen.ready && changer) {
                const Figures& f = kFigures[round % 4];
                session.setParameter(kLagMs, f.lagMs);
                session.setParameter(kPredictMs, f.predictMs);
            } else if (seen.ready) {
                session.setParameter(kAlignCams, 1.0f);
            }
            sync.arrive_and_wait();
            float delay = -1.0f;
            for (int i = 0; seen.ready && i < kQuietFrames; ++i) delay = render();
            seen.quietDelays.push_back(delay);
        }
        for (const std::string& v : session.violations()) seen.problems.push_back(v);
        if (current) {
            glDeleteTextures(2, textures);
            session.deinstantiate();
        }
    }
    if (current) context.releaseCurrent();
}

TEST(AlignThreads, TwoMembersOnTwoThreadsSeeOneConsistentGroup) {
    PluginLibrary lib;
    ASSERT_TRUE(lib.ok()) << lib.error();
    // Both contexts are made here, one after the other (making one loads the
    // test's GL entry points), then each moves to its own thread. They live
    // as long as the process, like the shared context of the other suites:
    // tearing them down would unload the GL driver, and the leak checker
    // could then no longer tell the driver's own per-thread allocations from
    // ours.
    static EglContext& changerContext = *new EglContext;
    static EglContext& steadyContext = *new EglContext;
    ASSERT_TRUE(changerContext.ok()) << changerContext.error();
    ASSERT_TRUE(steadyContext.ok()) << steadyContext.error();
    changerContext.releaseCurrent();
    steadyContext.releaseCurrent();

    std::barrier sync(2);
    Seen changer, steady;
    std::thread a([&] { drive(lib, changerContext, true, sync, changer); });
    std::thread b([&] { drive(lib, steadyContext, false, sync, steady); });
    a.join();
    b.join();

    for (const Seen* s : {&changer, &steady}) {
        ASSERT_TRUE(s->ready);
        for (const std::string& p : s->problems) ADD_FAILURE() << p;
    }
    // The changing member is always the target: it never waits.
    for (float d : changer.busyDelays) EXPECT_EQ(d, 0.0f);
    for (float d : changer.quietDelays) EXPECT_EQ(d, 0.0f);
    // While the group changes, the steady member's delay is always one that
    // some state of the group asks for (a member out of the group keeps its
    // delay as it was).
    std::set<float> possible{0.0f};
    for (const Figures& f : kFigures) possible.insert(steadyDelayFor(f));
    for (float d : steady.busyDelays) EXPECT_EQ(possible.count(d), 1u) << d;
    // Once both hold still, it is exactly what the round's figures ask for.
    ASSERT_EQ(steady.quietDelays.size(), static_cast<size_t>(kRounds));
    for (int round = 0; round < kRounds; ++round)
        EXPECT_EQ(steady.quietDelays[round], steadyDelayFor(kFigures[round % 4])) << "round " << round;
    lib.callU(FF_DEINITIALISE);
}

}  // namespace

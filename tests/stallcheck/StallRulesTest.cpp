// The rules of the stall check on call sequences of known outcome: each case
// is a short sequence as the recorder reports it, and whether it waits.

#include <gtest/gtest.h>

#include "StallRules.h"

using stallcheck::GlCall;
using stallcheck::StallRules;

namespace {

// Spelled out again because the rules keep their constants in an unnamed namespace, out of reach
// from here.
constexpr uint64_t kPack = 0x88EB, kRead = 0x0001, kAvailable = 0x8867, kResult = 0x8866;
constexpr uint64_t kTimeoutExpired = 0x911B, kAlreadySignaled = 0x911A, kSyncStatus = 0x9114, kSignaled = 0x9119,
                   kUnsignaled = 0x9118, kUnsynchronized = 0x0020, kTimestamp = 0x8E28;
// Stand for sync handles. The rules use a handle only as a map key, so the values need only
// differ.
constexpr uint64_t kFence = 0xABC0, kFence2 = 0xABD0;
constexpr uint64_t kCapture = 0x8C8E;

// Output value and return value default to 0, so a case spells out only what its rule reads.
// glReadPixels, for one, is judged by the current binding and needs no arguments.
GlCall call(const char* name, std::vector<uint64_t> args = {}, int64_t out = 0, uint64_t ret = 0) {
    return GlCall{name, std::move(args), out, ret};
}

// A PBO copy: buffer 7 bound for packing, read into it, fence made.
std::vector<GlCall> copyIntoBuffer(uint64_t fence) {
    // On fresh rules the copy stamps buffer 7 with 0 and the fence becomes number 1, so seeing
    // that fence signalled makes the buffer ready (1 > 0). The pack target is left unbound, so a
    // following map must bind the buffer again.
    return {call("glBindBuffer", {kPack, 7}), call("glReadPixels"), call("glBindBuffer", {kPack, 0}),
            call("glFenceSync", {}, 0, fence)};
}

// A capture: buffer 7 bound for transform feedback, written by a draw, fence
// made.
std::vector<GlCall> captureIntoBuffer(uint64_t fence) {
    // The write is recorded at glBeginTransformFeedback from the bindings of that moment, so
    // unbinding afterwards does not clear it. The draw and the end call have no rule of their own
    // and are only counted.
    return {call("glBindBufferBase", {kCapture, 0, 7}), call("glBeginTransformFeedback"), call("glDrawArrays"),
            call("glEndTransformFeedback"), call("glBindBufferBase", {kCapture, 0, 0}),
            call("glFenceSync", {}, 0, fence)};
}

// Binds buffer 7 itself, since the map rule finds the buffer through the target's binding. The
// access flags come fourth, where the rule looks for the unsynchronized bit.
std::vector<GlCall> mapBuffer(uint64_t access = kRead) {
    return {call("glBindBuffer", {kPack, 7}), call("glMapBufferRange", {kPack, 0, 1024, access})};
}

// One sequence, given in parts so that the helpers above can be mixed with single calls. The flag
// waits means at least one finding is expected, whatever its text.
struct Case {
    const char* what;
    std::vector<std::vector<GlCall>> parts;
    bool waits;
};

// Keeps the order of the parts, on which the verdict depends: the same fence covers a copy made
// before it but not one made after it.
std::vector<GlCall> concat(const std::vector<std::vector<GlCall>>& parts) {
    std::vector<GlCall> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

// Most cases come in pairs that differ in one step, so a rule that is too strict fails one of them
// and a rule that is too lax fails the other.
TEST(StallRules, JudgesEachWaitingCallAndOnlyThose) {
    // Example for the fence order: when kFence2 is made first it is number 1, the copy is then
    // stamped 1 and kFence becomes 2. Seeing kFence2 signalled gives 1 > 1, so the map still
    // waits. Made after the copy, kFence2 is number 2 against a stamp of 0, and the map is free.
    const std::vector<Case> cases = {
        {"glFinish", {{call("glFinish")}}, true},
        {"glFlush is no wait", {{call("glFlush")}}, false},
        {"glGetTexImage", {{call("glGetTexImage")}}, true},
        {"read pixels into client memory", {{call("glReadPixels")}}, true},
        {"read pixels after unbinding the pack buffer",
         {{call("glBindBuffer", {kPack, 7}), call("glBindBuffer", {kPack, 0}), call("glReadPixels")}},
         true},
        {"read pixels into a pack buffer", {copyIntoBuffer(kFence)}, false},
        {"wait with a timeout", {{call("glClientWaitSync", {kFence, 0, 1000000}, 0, kTimeoutExpired)}}, true},
        {"poll with timeout 0", {{call("glClientWaitSync", {kFence, 0, 0}, 0, kTimeoutExpired)}}, false},
        {"map before the fence was polled", {copyIntoBuffer(kFence), mapBuffer()}, true},
        {"map after a poll said not yet",
         {copyIntoBuffer(kFence), {call("glClientWaitSync", {kFence, 0, 0}, 0, kTimeoutExpired)}, mapBuffer()},
         true},
        {"map after the fence signalled",
         {copyIntoBuffer(kFence), {call("glClientWaitSync", {kFence, 0, 0}, 0, kAlreadySignaled)}, mapBuffer()},
         false},
        {"map after glGetSynciv said signalled",
         {copyIntoBuffer(kFence), {call("glGetSynciv", {kFence, kSyncStatus}, kSignaled)}, mapBuffer()},
         false},
        {"map after glGetSynciv said unsignalled",
         {copyIntoBuffer(kFence), {call("glGetSynciv", {kFence, kSyncStatus}, kUnsignaled)}, mapBuffer()},
         true},
        {"map a buffer copied into without any fence",
         {{call("glBindBuffer", {kPack, 7}), call("glReadPixels")}, mapBuffer()},
         true},
        {"a later fence signalled covers an earlier copy",
         {copyIntoBuffer(kFence), {call("glFenceSync", {}, 0, kFence2)},
          {call("glClientWaitSync", {kFence2, 0, 0}, 0, kAlreadySignaled)}, mapBuffer()},
         false},
        {"an earlier fence signalled does not cover a later copy",
         {{call("glFenceSync", {}, 0, kFence2)}, copyIntoBuffer(kFence),
          {call("glClientWaitSync", {kFence2, 0, 0}, 0, kAlreadySignaled)}, mapBuffer()},
         true},
        {"map a captured buffer before its fence signalled", {captureIntoBuffer(kFence), mapBuffer()}, true},
        {"map a captured buffer after its fence signalled",
         {captureIntoBuffer(kFence), {call("glClientWaitSync", {kFence, 0, 0}, 0, kAlreadySignaled)}, mapBuffer()},
         false},
        {"a buffer bound for capture but unbound before the draw is not written",
         {{call("glBindBufferBase", {kCapture, 0, 7}), call("glBindBufferBase", {kCapture, 0, 0}),
           call("glBeginTransformFeedback")},
          mapBuffer()},
         false},
        {"unsynchronized map", {copyIntoBuffer(kFence), mapBuffer(kRead | kUnsynchronized)}, false},
        {"glGetBufferSubData before the fence",
         {copyIntoBuffer(kFence), {call("glBindBuffer", {kPack, 7}), call("glGetBufferSubData", {kPack, 0, 64})}},
         true},
        {"a deleted and remade buffer has no pending copy",
         {copyIntoBuffer(kFence), {call("glDeleteBuffers", {1, 7})}, mapBuffer()},
         false},
        {"query result without asking availability",
         {{call("glQueryCounter", {3, kTimestamp}), call("glGetQueryObjectui64v", {3, kResult})}},
         true},
        {"query result after availability said no",
         {{call("glQueryCounter", {3, kTimestamp}), call("glGetQueryObjectiv", {3, kAvailable}, 0),
           call("glGetQueryObjectui64v", {3, kResult})}},
         true},
        {"query result after availability said yes",
         {{call("glQueryCounter", {3, kTimestamp}), call("glGetQueryObjectiv", {3, kAvailable}, 1),
           call("glGetQueryObjectui64v", {3, kResult})}},
         false},
        {"query reissued after it was available",
         {{call("glBeginQuery", {0x88BF, 3}), call("glGetQueryObjectuiv", {3, kAvailable}, 1),
           call("glQueryCounter", {3, kTimestamp}), call("glGetQueryObjecti64v", {3, kResult})}},
         true},
    };
    for (const Case& c : cases) {
        // Fresh rules for each case, because buffer 7, query 3 and the fence handles recur and
        // their state would carry over into the next verdict.
        StallRules rules;
        for (const GlCall& g : concat(c.parts)) rules.observe(g);
        // Compares only whether there was a finding, not how many or which; the case's description
        // names it on failure.
        EXPECT_EQ(!rules.findings().empty(), c.waits) << c.what;
    }
}

TEST(StallRules, CountsCallsAndResetKeepsTrackedState) {
    StallRules rules;
    // Four calls: bind, read, unbind, fence. None of them waits, but buffer 7 is left with a
    // pending write.
    for (const GlCall& g : copyIntoBuffer(kFence)) rules.observe(g);
    rules.observe(call("glFinish"));
    EXPECT_EQ(rules.count("glBindBuffer"), 2u);
    // The four calls of the copy plus glFinish.
    EXPECT_EQ(rules.totalCalls(), 5u);
    // The finding is glFinish's; the copy into a pack buffer adds none.
    ASSERT_EQ(rules.findings().size(), 1u);
    rules.resetCounts();
    EXPECT_TRUE(rules.findings().empty());
    EXPECT_EQ(rules.totalCalls(), 0u);
    // The copy is still pending in the context: mapping it now still waits.
    for (const GlCall& g : mapBuffer()) rules.observe(g);
    // The fence was never polled, so the stamp of 0 meets a signalledUpTo_ of 0 and the map is
    // reported. Exactly one finding also shows that the one from glFinish did not come back.
    EXPECT_EQ(rules.findings().size(), 1u);
}

#pragma once
// Decides, call by call, whether a GL call made by the plugin makes the CPU
// wait for the GPU. Fed with every call the plugin makes (decoded by the
// recorder in the test build of the plugin), it keeps just enough GL state to
// judge the calls that wait only in some circumstances: which buffer is bound
// for pixel packs, which buffers a GPU copy is still writing and which fence
// covers them, which query results are known to be available.
//
// Plain code without GL calls, so the rules are tested on their own.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace stallcheck {

// One GL call as the recorder saw it after it returned: the name, the
// arguments widened to 64 bits in declaration order (pointers as addresses),
// (glDeleteBuffers: the count, then the names deleted), the first value
// written through an output pointer argument where the call
// has one (glGetQueryObject*, glGetSynciv), and the return value.
struct GlCall {
    std::string name;
    std::vector<uint64_t> args;
    int64_t out = 0;
    uint64_t ret = 0;
};

class StallRules {
public:
    // Judges one call; a call that waits adds a finding.
    void observe(const GlCall& call);

    // Every call that waited, one line each ("glFinish", "glReadPixels into
    // client memory", ...), in the order seen.
    const std::vector<std::string>& findings() const { return findings_; }
    // How often each GL function was called since construction or reset.
    uint64_t count(const std::string& name) const;
    uint64_t totalCalls() const { return total_; }
    // Forgets findings and counts, keeps the tracked GL state (bindings,
    // pending copies, fences) because the context keeps it too.
    void resetCounts();

private:
    void finding(const std::string& what);
    bool bufferReady(uint32_t buffer) const;

    std::vector<std::string> findings_;
    std::map<std::string, uint64_t> counts_;
    uint64_t total_ = 0;

    std::map<uint32_t, uint32_t> bound_;             // buffer target -> buffer name
    std::map<uint32_t, uint32_t> captureBound_;      // transform feedback binding index -> buffer name
    uint64_t fencesMade_ = 0;                         // fences created so far
    uint64_t signalledUpTo_ = 0;                      // highest fence number seen signalled
    std::map<uint64_t, uint64_t> fenceNumber_;        // sync object -> its number
    std::map<uint32_t, uint64_t> pendingWrite_;       // buffer -> fences made before its GPU write
    std::map<uint32_t, bool> queryAvailable_;         // query name -> result known available
};

}  // namespace stallcheck

/*
 * Turns a stream of GL calls into findings by numbering fences and stamping each GPU buffer write
 * with the number of fences made before it. Each observed call is counted, then either updates the
 * tracked bindings, writes, fences and queries or is checked against them, so calls must arrive in
 * the order the context ran them. A buffer is ready when the highest fence seen signalled exceeds
 * its stamp. Resetting clears only the results, leaving that state to judge later calls.
 */
#include "StallRules.h"

namespace stallcheck {
namespace {
// GL enumerants used here, spelled out so the rules need no GL header.
constexpr uint64_t kPixelPackBuffer = 0x88EB;
constexpr uint64_t kTransformFeedbackBuffer = 0x8C8E;
constexpr uint64_t kQueryResult = 0x8866;
constexpr uint64_t kQueryResultAvailable = 0x8867;
// Either of these two results of glClientWaitSync means the fence has signalled; a timeout or a
// failure does not.
constexpr uint64_t kAlreadySignaled = 0x911A;
constexpr uint64_t kConditionSatisfied = 0x911C;
constexpr uint64_t kSyncStatus = 0x9114;
constexpr uint64_t kSignaled = 0x9119;
constexpr uint64_t kMapUnsynchronizedBit = 0x0020;

// The variants differ in result type but share the argument order query, then parameter, so one
// branch can judge them.
bool isQueryObjectRead(const std::string& n) {
    return n == "glGetQueryObjectiv" || n == "glGetQueryObjectuiv" || n == "glGetQueryObjecti64v" ||
           n == "glGetQueryObjectui64v";
}
}  // namespace

uint64_t StallRules::count(const std::string& name) const {
    const auto it = counts_.find(name);
    return it == counts_.end() ? 0 : it->second;
}

void StallRules::resetCounts() {
    findings_.clear();
    counts_.clear();
    total_ = 0;
}

void StallRules::finding(const std::string& what) { findings_.push_back(what); }

// A buffer the GPU is still writing may be read only once a fence made after
// the write has been seen signalled; fences complete in order, so any later
// fence seen signalled will do.
bool StallRules::bufferReady(uint32_t buffer) const {
    const auto it = pendingWrite_.find(buffer);
    // Strictly greater, because the stamp counts the fences made before the write. With a stamp of
    // 1, fence 1 signalled gives 1 > 1, not ready; fence 2 gives 2 > 1, ready. A buffer without an
    // entry has nothing pending.
    return it == pendingWrite_.end() || signalledUpTo_ > it->second;
}

void StallRules::observe(const GlCall& c) {
    ++total_;
    ++counts_[c.name];
    // A missing argument reads as 0, so a call reported by name alone cannot index past the end.
    const auto arg = [&](size_t i) { return i < c.args.size() ? c.args[i] : 0; };
    const std::string& n = c.name;

    if (n == "glFinish") {
        finding("glFinish");
    } else if (n == "glGetTexImage" || n == "glGetCompressedTexImage") {
        finding(n + " (reads texels back synchronously)");
    } else if (n == "glBindBuffer") {
        bound_[static_cast<uint32_t>(arg(0))] = static_cast<uint32_t>(arg(1));
    } else if (n == "glBindBufferBase") {
        if (arg(0) == kTransformFeedbackBuffer)
            captureBound_[static_cast<uint32_t>(arg(1))] = static_cast<uint32_t>(arg(2));
    } else if (n == "glBeginTransformFeedback") {
        // The GPU writes every buffer bound for capture: like a pixel-pack
        // copy, it may be read only after a later fence signalled.
        for (const auto& [index, buffer] : captureBound_)
            if (buffer != 0) pendingWrite_[buffer] = fencesMade_;
    } else if (n == "glDeleteBuffers") {
        // The recorder passes the deleted names after the count.
        for (size_t i = 1; i < c.args.size(); ++i) {
            const auto name = static_cast<uint32_t>(c.args[i]);
            // GL may hand the same name out again, and the new buffer must not inherit the old
            // write.
            pendingWrite_.erase(name);
            // GL resets a deleted buffer's bindings to zero, so the maps follow.
            for (auto& [target, buffer] : bound_)
                if (buffer == name) buffer = 0;
            for (auto& [index, buffer] : captureBound_)
                if (buffer == name) buffer = 0;
        }
    } else if (n == "glBufferData") {
        const auto it = bound_.find(static_cast<uint32_t>(arg(0)));
        // The call gives the buffer a new data store, which the earlier copy does not write.
        if (it != bound_.end()) pendingWrite_.erase(it->second);
    } else if (n == "glReadPixels") {
        const auto it = bound_.find(static_cast<uint32_t>(kPixelPackBuffer));
        const uint32_t pack = it == bound_.end() ? 0 : it->second;
        if (pack == 0)
            finding("glReadPixels into client memory (no pixel-pack buffer bound)");
        else
            pendingWrite_[pack] = fencesMade_;
    } else if (n == "glFenceSync") {
        // Numbers start at 1, so a signalledUpTo_ of 0 means no fence has been seen signalled.
        fenceNumber_[c.ret] = ++fencesMade_;
    } else if (n == "glDeleteSync") {
        // signalledUpTo_ stays, so buffers already known ready remain so once the sync object is
        // gone.
        fenceNumber_.erase(arg(0));
    } else if (n == "glClientWaitSync") {
        if (arg(2) > 0) finding("glClientWaitSync with a timeout of " + std::to_string(arg(2)) + " ns");
        if (c.ret == kAlreadySignaled || c.ret == kConditionSatisfied) {
            const auto it = fenceNumber_.find(arg(0));
            // Moves upward only: polling an older fence late must not take readiness back.
            if (it != fenceNumber_.end() && it->second > signalledUpTo_) signalledUpTo_ = it->second;
        }
    } else if (n == "glGetSynciv") {
        if (arg(1) == kSyncStatus && static_cast<uint64_t>(c.out) == kSignaled) {
            const auto it = fenceNumber_.find(arg(0));
            if (it != fenceNumber_.end() && it->second > signalledUpTo_) signalledUpTo_ = it->second;
        }
    } else if (n == "glMapBuffer" || n == "glMapBufferRange" || n == "glGetBufferSubData") {
        // Only glMapBufferRange can ask for an unsynchronized map; the other two are judged with
        // no flags.
        const uint64_t access = n == "glMapBufferRange" ? arg(3) : 0;
        const auto it = bound_.find(static_cast<uint32_t>(arg(0)));
        const uint32_t buffer = it == bound_.end() ? 0 : it->second;
        if ((access & kMapUnsynchronizedBit) == 0 && !bufferReady(buffer))
            finding(n + " of buffer " + std::to_string(buffer) + " before the fence of its copy signalled");
    } else if (n == "glBeginQuery") {
        // The query name is the second argument here but the first in glQueryCounter. Issuing a
        // query again invalidates the availability seen earlier.
        queryAvailable_[static_cast<uint32_t>(arg(1))] = false;
    } else if (n == "glQueryCounter") {
        queryAvailable_[static_cast<uint32_t>(arg(0))] = false;
    } else if (isQueryObjectRead(n)) {
        const auto id = static_cast<uint32_t>(arg(0));
        if (arg(1) == kQueryResultAvailable) {
            if (c.out != 0) queryAvailable_[id] = true;
        } else if (arg(1) == kQueryResult) {
            const auto it = queryAvailable_.find(id);
            // A query never seen issued or asked about counts as unavailable too.
            if (it == queryAvailable_.end() || !it->second)
                finding(n + " result of query " + std::to_string(id) + " before it was available");
        }
    }
}

}  // namespace stallcheck

#pragma once
// Small GPU results copied to the CPU through pixel-pack buffers and fences,
// collected on a later host frame without ever waiting.

#include <glad/gl.h>

#include <cstdint>

namespace tarvido {

enum ReadbackKind : uint32_t { kGridReadback = 0, kStateReadback = 1, kGainReadback = 2 };
constexpr int kReadbackSlots = 8;
constexpr uint32_t kReadbackMaxPolls = 60;
constexpr GLsizeiptr kReadbackBufferBytes = 1024;

struct ReadbackSlot {
    GLuint buffer = 0;
    GLsync fence = nullptr;
    double tagTime = 0.0;
    uint32_t kind = 0;
    uint32_t polls = 0;
    bool inFlight = false;
    uint32_t tagRun = 0;
};

// What one collection does with an in-flight slot, from the fence wait
// result and the unsuccessful polls before this one: deliver the copy, drop
// it (wait failed, or still pending on the 61st poll), or keep waiting.
enum class ReadbackPoll { Deliver, Drop, Wait };
ReadbackPoll readbackPollOutcome(GLenum waitResult, uint32_t pollsBefore);

// Receives completed copies.
class ReadbackSink {
public:
    virtual ~ReadbackSink() = default;
    // Texel 0 then texel 1 of the arrival state, and the run it was taken in.
    virtual void stateReadback(const float values[8], uint32_t tagRun) = 0;
    // Red channel of the 64 grid texels, bottom row first.
    virtual void gridReadback(double tagTime, const float red[64]) = 0;
    // The same grid with its second component too; by default only the first
    // is wanted.
    virtual void gridReadback(double tagTime, const float red[64], const float green[64]) {
        (void)green;
        gridReadback(tagTime, red);
    }
    // The one texel of the live prediction gain's sums, with the time and
    // tag it was asked for with. Nothing by default.
    virtual void gainReadback(double, const float[4], uint32_t) {}
};

struct Readbacks {
    ReadbackSlot slots[kReadbackSlots];

    // One 1024-byte GL_STREAM_READ buffer per slot; a zero name leaves that
    // slot unusable. Leaves GL_PIXEL_PACK_BUFFER unbound.
    void createBuffers();
    // Slots 0..5 for grids, 6..7 for state and the gain (one texel each, the
    // gain's asked for between the state's). False when none is free or no
    // fence could be made.
    bool request(uint32_t kind, GLuint framebuffer, int width, int height, double tagTime, uint32_t tagRun);
    // For a copy the caller writes into the buffer itself (transform
    // feedback): a free slot of `kind` with a buffer, or null; then commit
    // fences it once the writing commands are issued (false, and the slot
    // stays free, when no fence could be made).
    ReadbackSlot* freeSlot(uint32_t kind);
    bool commit(ReadbackSlot& slot, uint32_t kind, double tagTime, uint32_t tagRun);
    void collect(ReadbackSink& sink);
    // Deletes every fence and frees every slot; nothing is delivered.
    void cancel();
    // cancel(), then deletes the buffers and clears every slot.
    void release();
};

}  // namespace tarvido

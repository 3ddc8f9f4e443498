#include "gpu/Readback.h"

#include "gpu/GlTexture.h"

namespace tarvido {

namespace {
constexpr GLsizeiptr kStateBytes = 32;  // 2 x 1 texels of four floats
constexpr int kGridTexels = 64;         // 8 x 8

void deleteFence(ReadbackSlot& slot) {
    if (slot.fence != nullptr) glDeleteSync(slot.fence);
    slot.fence = nullptr;
    slot.inFlight = false;
}
}  // namespace

ReadbackPoll readbackPollOutcome(GLenum waitResult, uint32_t pollsBefore) {
    if (waitResult == GL_ALREADY_SIGNALED || waitResult == GL_CONDITION_SATISFIED) return ReadbackPoll::Deliver;
    if (waitResult == GL_WAIT_FAILED) return ReadbackPoll::Drop;
    // A copy that has not landed after this many host frames is not worth
    // keeping a slot for.
    return pollsBefore + 1 > kReadbackMaxPolls ? ReadbackPoll::Drop : ReadbackPoll::Wait;
}

void Readbacks::createBuffers() {
    for (ReadbackSlot& slot : slots) {
        glGenBuffers(1, &slot.buffer);
        if (slot.buffer == 0) continue;
        glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
        glBufferData(GL_PIXEL_PACK_BUFFER, kReadbackBufferBytes, nullptr, GL_STREAM_READ);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

ReadbackSlot* Readbacks::freeSlot(uint32_t kind) {
    // Grids and the small copies have their own slots so neither can starve
    // the other.
    const int first = kind == kGridReadback ? 0 : 6;
    const int last = kind == kGridReadback ? 5 : 7;
    for (int i = first; i <= last; ++i)
        if (!slots[i].inFlight && slots[i].buffer != 0) return &slots[i];
    return nullptr;
}

bool Readbacks::commit(ReadbackSlot& slot, uint32_t kind, double tagTime, uint32_t tagRun) {
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (fence == nullptr) return false;
    slot.fence = fence;
    slot.kind = kind;
    slot.tagTime = tagTime;
    slot.polls = 0;
    slot.inFlight = true;
    slot.tagRun = tagRun;
    return true;
}

bool Readbacks::request(uint32_t kind, GLuint framebuffer, int width, int height, double tagTime,
                        uint32_t tagRun) {
    ReadbackSlot* slot = freeSlot(kind);
    if (slot == nullptr) return false;

    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, slot->buffer);

    // The copy must be tightly packed whatever pack state the host left; its
    // values go back exactly as they were found.
    const PixelStore saved = PixelStore::setTight(true, 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, nullptr);
    saved.restore();

    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    return commit(*slot, kind, tagTime, tagRun);
}

void Readbacks::collect(ReadbackSink& sink) {
    for (ReadbackSlot& slot : slots) {
        if (!slot.inFlight) continue;
        // Never wait and never flush: the host's own frame end flushes.
        const GLenum r = glClientWaitSync(slot.fence, 0, 0);
        const ReadbackPoll outcome = readbackPollOutcome(r, slot.polls);
        if (outcome == ReadbackPoll::Wait) {
            ++slot.polls;
            continue;
        }
        if (outcome == ReadbackPoll::Drop) {
            if (r == GL_TIMEOUT_EXPIRED) ++slot.polls;
            deleteFence(slot);
            continue;
        }

        // The state's two texels and the gain's one both fit the first 32 bytes.
        const bool state = slot.kind != kGridReadback;
        const GLsizeiptr size = state ? kStateBytes : kReadbackBufferBytes;
        glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
        const void* mapped = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, size, GL_MAP_READ_BIT);
        if (mapped != nullptr) {
            // Copied out and unmapped before the consumer sees it, so nothing
            // the consumer does can leave the buffer mapped.
            const float* f = static_cast<const float*>(mapped);
            float values[8];
            float red[kGridTexels], green[kGridTexels];
            if (state) {
                for (int i = 0; i < 8; ++i) values[i] = f[i];
            } else {
                for (int i = 0; i < kGridTexels; ++i) {
                    red[i] = f[4 * i];
                    green[i] = f[4 * i + 1];
                }
            }
            glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
            glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
            deleteFence(slot);
            if (slot.kind == kGainReadback)
                sink.gainReadback(slot.tagTime, values, slot.tagRun);
            else if (state)
                sink.stateReadback(values, slot.tagRun);
            else
                sink.gridReadback(slot.tagTime, red, green);
            continue;
        }
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        deleteFence(slot);
    }
}

void Readbacks::cancel() {
    for (ReadbackSlot& slot : slots) deleteFence(slot);
}

void Readbacks::release() {
    cancel();
    for (ReadbackSlot& slot : slots) {
        if (slot.buffer != 0) glDeleteBuffers(1, &slot.buffer);
        slot = ReadbackSlot{};
    }
}

}  // namespace tarvido

/*
 * Exercises the readback slots that bring GPU texels to the CPU through pixel pack buffers guarded
 * by fences. The fixture uploads known floats into a 2x1 and an 8x8 RGBA32F target. A test then
 * requests copies of them, calls glFinish so that the fences have signalled, and collects into a
 * recording sink whose entries are compared with the uploaded values. Grid copies use slots 0 to 5
 * and state copies slots 6 and 7, so tests address slots by index. The poll decision is also
 * tested alone, without a GL context.
 */
#include "gpu/Readback.h"

#include "gl/GlTestHelpers.h"
#include "gpu/GlTexture.h"
#include "support/EglContext.h"
#include "support/GlContract.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using gltest::getInt;
using tarvido::kGridReadback;
using tarvido::kStateReadback;
using tarvido::Readbacks;
using tarvido::ReadbackPoll;
using tarvido::RenderTarget;

namespace {

// Stores what collect() hands over, in order of arrival. The arrays are copied element by element,
// so the records do not depend on how long the passed pointers stay valid.
struct RecordingSink : tarvido::ReadbackSink {
    struct State {
        std::array<float, 8> values;
        uint32_t tagRun;
    };
    struct Grid {
        double tagTime;
        // One float per texel: the target has four channels, but the sink's grid callback receives
        // red only.
        std::array<float, 64> red;
    };
    std::vector<State> states;
    std::vector<Grid> grids;

    void stateReadback(const float values[8], uint32_t tagRun) override {
        State s{};
        for (int i = 0; i < 8; ++i) s.values[i] = values[i];
        s.tagRun = tagRun;
        states.push_back(s);
    }
    void gridReadback(double tagTime, const float red[64]) override {
        Grid g{};
        g.tagTime = tagTime;
        for (int i = 0; i < 64; ++i) g.red[i] = red[i];
        grids.push_back(g);
    }
};

// Only a timeout looks at the poll count, which is the number of earlier polls that found the copy
// unfinished. With 59 before it the slot keeps waiting; with 60 it is dropped. A signalled fence
// delivers and a failed wait drops at any count.
TEST(ReadbackPollOutcome, DecidesFromTheWaitResultAndThePollCount) {
    struct Case {
        GLenum wait;
        uint32_t pollsBefore;
        ReadbackPoll outcome;
    };
    const Case cases[] = {
        {GL_ALREADY_SIGNALED, 0, ReadbackPoll::Deliver},
        {GL_CONDITION_SATISFIED, 0, ReadbackPoll::Deliver},
        {GL_ALREADY_SIGNALED, 60, ReadbackPoll::Deliver},  // late but complete: still delivered
        {GL_CONDITION_SATISFIED, 1000, ReadbackPoll::Deliver},
        {GL_WAIT_FAILED, 0, ReadbackPoll::Drop},
        {GL_WAIT_FAILED, 5, ReadbackPoll::Drop},
        {GL_TIMEOUT_EXPIRED, 0, ReadbackPoll::Wait},   // first unsuccessful poll
        {GL_TIMEOUT_EXPIRED, 59, ReadbackPoll::Wait},  // the 60th
        {GL_TIMEOUT_EXPIRED, 60, ReadbackPoll::Drop},  // the 61st frees the slot
        {GL_TIMEOUT_EXPIRED, 61, ReadbackPoll::Drop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "wait 0x" << std::hex << c.wait << std::dec << " polls " << c.pollsBefore);
        EXPECT_EQ(tarvido::readbackPollOutcome(c.wait, c.pollsBefore), c.outcome);
    }
}

class ReadbackGL : public testing::Test {
protected:
    // The context is shared between tests, so errors and pixel store settings left from before are
    // cleared first. Otherwise an old error would fail this test in TearDown, and an odd unpack
    // setting would distort the uploads in fill().
    void SetUp() override {
        ASSERT_TRUE(gltest::contextReady()) << testsupport::sharedContext().error();
        gltest::drainErrors();
        gltest::defaultPixelStore();
        ASSERT_TRUE(host.create(16, 16));
        glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);

        readbacks.createBuffers();
        // A pack buffer left bound would make later glReadPixels calls take their pointer as an
        // offset into that buffer, so the binding has to be 0 again.
        EXPECT_EQ(getInt(GL_PIXEL_PACK_BUFFER_BINDING), 0);

        // The sizes match the requests below: 2 x 1 texels of 4 floats give the 8 state values,
        // and 8 x 8 texels give 256 floats.
        ASSERT_TRUE(state.create(2, 1, GL_RGBA32F, GL_RGBA, GL_FLOAT, 0, 16, host.framebuffer));
        ASSERT_TRUE(grid.create(8, 8, GL_RGBA32F, GL_RGBA, GL_FLOAT, 0, 16, host.framebuffer));
        // Every float different, so any shift or stride error shows.
        for (int i = 0; i < 8; ++i) stateValues[i] = 0.5f + 1.25f * static_cast<float>(i) - (i == 3 ? 100.0f : 0.0f);
        // Texel 9 holds 9.25, 1009.25, 2009.25 and 3009.25, so the whole part tells both texel and
        // channel. These values are exact in binary floating point, which lets the tests compare
        // with EXPECT_EQ.
        for (int t = 0; t < 64; ++t)
            for (int c = 0; c < 4; ++c) gridValues[4 * t + c] = static_cast<float>(t) + 0.25f + 1000.0f * c;
        fill(state, stateValues.data());
        fill(grid, gridValues.data());
    }
    void TearDown() override {
        readbacks.release();
        state.release();
        grid.release();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        host.destroy();
        // A test may leave unusual pack and unpack settings behind; the next user of the shared
        // context must not inherit them.
        gltest::defaultPixelStore();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    static void fill(const RenderTarget& t, const float* rgba) {
        glBindTexture(GL_TEXTURE_2D, t.texture.name);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t.texture.width, t.texture.height, GL_RGBA, GL_FLOAT, rgba);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    bool requestState(double tag = 0.0, uint32_t run = 0) {
        return readbacks.request(kStateReadback, state.framebuffer, 2, 1, tag, run);
    }
    // The run tag is passed as 0 because a grid delivery carries only the time tag, just as a
    // state delivery carries only the run tag.
    bool requestGrid(double tag = 0.0) { return readbacks.request(kGridReadback, grid.framebuffer, 8, 8, tag, 0); }
    // Red of texel t sits at index 4 * t of the uploaded floats: texel 9, column 1 of row 1, is
    // index 36 and must read 9.25.
    void expectGrid(const RecordingSink::Grid& g, double tag) const {
        EXPECT_EQ(g.tagTime, tag);
        // Texel t of the copy is column t % 8 of row t / 8, bottom row first.
        for (int t = 0; t < 64; ++t) EXPECT_EQ(g.red[t], gridValues[4 * t]) << "texel " << t;
    }

    testsupport::HostFramebuffer host;
    Readbacks readbacks;
    RenderTarget state, grid;
    std::array<float, 8> stateValues{};
    std::array<float, 256> gridValues{};
    RecordingSink sink;
};

TEST_F(ReadbackGL, BuffersAreMadeOncePerSlot) {
    std::vector<GLuint> buffers;
    for (const auto& slot : readbacks.slots) {
        ASSERT_NE(slot.buffer, 0u);
        EXPECT_TRUE(glIsBuffer(slot.buffer));
        glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
        EXPECT_EQ(getInt(GL_PIXEL_PACK_BUFFER_BINDING), static_cast<GLint>(slot.buffer));
        GLint size = 0, usage = 0;
        glGetBufferParameteriv(GL_PIXEL_PACK_BUFFER, GL_BUFFER_SIZE, &size);
        glGetBufferParameteriv(GL_PIXEL_PACK_BUFFER, GL_BUFFER_USAGE, &usage);
        // 8 x 8 texels x 4 channels x 4 bytes. State slots get the same size although their copy
        // needs only 32 bytes.
        EXPECT_EQ(size, 1024);
        EXPECT_EQ(usage, GL_STREAM_READ);
        EXPECT_FALSE(slot.inFlight);
        EXPECT_EQ(slot.fence, nullptr);
        buffers.push_back(slot.buffer);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);

    readbacks.release();
    for (GLuint b : buffers) EXPECT_FALSE(glIsBuffer(b));
    for (const auto& slot : readbacks.slots) EXPECT_EQ(slot.buffer, 0u);
    readbacks.release();  // twice: nothing happens
    // A slot without a buffer is never used.
    EXPECT_FALSE(requestGrid());
    EXPECT_FALSE(requestState());
}

TEST_F(ReadbackGL, StateCopyArrivesOnALaterCollection) {
    ASSERT_TRUE(requestState(12.5, 77));
    EXPECT_EQ(getInt(GL_PIXEL_PACK_BUFFER_BINDING), 0);
    // The first state slot, since grid slots come before it. This is a reference, so the checks
    // after collect() see the slot's new contents.
    const auto& slot = readbacks.slots[6];
    EXPECT_TRUE(slot.inFlight);
    EXPECT_NE(slot.fence, nullptr);
    EXPECT_EQ(slot.kind, static_cast<uint32_t>(kStateReadback));
    EXPECT_EQ(slot.tagRun, 77u);
    EXPECT_EQ(slot.tagTime, 12.5);
    EXPECT_EQ(slot.polls, 0u);
    // The handle is saved because collect() clears the slot's field, and glIsSync needs the old
    // value to show that the fence was deleted.
    const GLsync fence = slot.fence;

    glFinish();  // the host's frame end: the copy has certainly landed
    readbacks.collect(sink);
    ASSERT_EQ(sink.states.size(), 1u);
    EXPECT_TRUE(sink.grids.empty());
    EXPECT_EQ(sink.states[0].tagRun, 77u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(sink.states[0].values[i], stateValues[i]) << "float " << i;
    EXPECT_FALSE(slot.inFlight);
    EXPECT_EQ(slot.fence, nullptr);
    EXPECT_FALSE(glIsSync(fence));
    EXPECT_EQ(getInt(GL_PIXEL_PACK_BUFFER_BINDING), 0);

    // Delivered once only.
    readbacks.collect(sink);
    EXPECT_EQ(sink.states.size(), 1u);
}

TEST_F(ReadbackGL, GridCopyIsTightWhateverPackStateTheHostLeft) {
    // Without resetting these the copy would be strided and skipped (row
    // length 5 on an 8-wide grid) and partly fall outside the buffer.
    testsupport::setUnusualPixelStore();
    const testsupport::HostGlState before = testsupport::captureHostState();
    // Confirms that the unusual settings took effect; with default ones the test would pass
    // without proving anything.
    ASSERT_EQ(before.packRowLength, 5);

    ASSERT_TRUE(requestGrid(345.25));
    const testsupport::HostGlState after = testsupport::captureHostState();
    EXPECT_EQ(after.packAlignment, before.packAlignment);
    EXPECT_EQ(after.packRowLength, before.packRowLength);
    EXPECT_EQ(after.packSkipRows, before.packSkipRows);
    EXPECT_EQ(after.packSkipPixels, before.packSkipPixels);
    EXPECT_EQ(after.unpackAlignment, before.unpackAlignment);
    EXPECT_EQ(getInt(GL_PIXEL_PACK_BUFFER_BINDING), 0);
    // A pack transfer that would write past the end of the bound buffer raises
    // GL_INVALID_OPERATION, so an empty error list also shows that the copy fitted.
    EXPECT_EQ(gltest::drainErrors(), std::vector<GLenum>{});

    glFinish();
    readbacks.collect(sink);
    ASSERT_EQ(sink.grids.size(), 1u);
    EXPECT_TRUE(sink.states.empty());
    expectGrid(sink.grids[0], 345.25);
    EXPECT_FALSE(readbacks.slots[0].inFlight);
}

TEST_F(ReadbackGL, SixGridCopiesFitAndTheSeventhIsRefused) {
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(requestGrid(100.0 + i)) << "request " << i;
    // Two state slots are still free here, yet a grid request must not spill into them.
    EXPECT_FALSE(requestGrid(106.0));
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(readbacks.slots[i].inFlight);
        EXPECT_EQ(readbacks.slots[i].tagTime, 100.0 + i);
    }
    // The state slots are untouched and still take their own kind.
    EXPECT_FALSE(readbacks.slots[6].inFlight);
    EXPECT_FALSE(readbacks.slots[7].inFlight);
    EXPECT_TRUE(requestState());

    glFinish();
    readbacks.collect(sink);
    ASSERT_EQ(sink.grids.size(), 6u);
    // Collection goes through the slots in index order, which here is also request order, so the
    // tags arrive as 100 to 105.
    for (int i = 0; i < 6; ++i) expectGrid(sink.grids[i], 100.0 + i);
    EXPECT_EQ(sink.states.size(), 1u);
    for (const auto& slot : readbacks.slots) EXPECT_FALSE(slot.inFlight);
    EXPECT_TRUE(requestGrid(200.0));
    // The lowest free slot is taken again once its copy has been delivered.
    EXPECT_TRUE(readbacks.slots[0].inFlight);
    glFinish();
    readbacks.collect(sink);
}

TEST_F(ReadbackGL, StateRequestWithBothStateSlotsBusyChangesNothing) {
    ASSERT_TRUE(requestState(1.0, 1));
    ASSERT_TRUE(requestState(2.0, 2));
    // Copies, not references: they keep the slots as they were before the refused request, for the
    // field by field comparison below.
    const tarvido::ReadbackSlot six = readbacks.slots[6], seven = readbacks.slots[7];
    EXPECT_FALSE(requestState(3.0, 3));
    for (const auto& [was, now] : {std::pair{six, readbacks.slots[6]}, std::pair{seven, readbacks.slots[7]}}) {
        EXPECT_EQ(now.fence, was.fence);
        EXPECT_EQ(now.tagTime, was.tagTime);
        EXPECT_EQ(now.tagRun, was.tagRun);
        EXPECT_EQ(now.inFlight, was.inFlight);
        EXPECT_EQ(now.polls, was.polls);
    }
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(readbacks.slots[i].inFlight);

    glFinish();
    readbacks.collect(sink);
    ASSERT_EQ(sink.states.size(), 2u);
    EXPECT_EQ(sink.states[0].tagRun, 1u);
    EXPECT_EQ(sink.states[1].tagRun, 2u);
}

TEST_F(ReadbackGL, CompletedCopyIsDeliveredEvenAfterManyPolls) {
    ASSERT_TRUE(requestGrid(9.0));
    // At this count a timeout would drop the copy. The fence has signalled by the time of
    // collection, so delivery must win over the limit.
    readbacks.slots[0].polls = 60;  // as if it had been pending for 60 frames
    glFinish();
    readbacks.collect(sink);
    ASSERT_EQ(sink.grids.size(), 1u);
    expectGrid(sink.grids[0], 9.0);
}

TEST_F(ReadbackGL, CancelDeletesFencesAndDeliversNothing) {
    ASSERT_TRUE(requestGrid(1.0));
    ASSERT_TRUE(requestGrid(2.0));
    ASSERT_TRUE(requestState(3.0, 3));
    const GLsync fences[] = {readbacks.slots[0].fence, readbacks.slots[1].fence, readbacks.slots[6].fence};
    // The fences must be live at this point, or the later check that they are gone would prove
    // nothing.
    for (GLsync f : fences) ASSERT_TRUE(glIsSync(f));
    const GLuint buffer0 = readbacks.slots[0].buffer;

    readbacks.cancel();
    for (GLsync f : fences) EXPECT_FALSE(glIsSync(f));
    for (const auto& slot : readbacks.slots) {
        EXPECT_FALSE(slot.inFlight);
        EXPECT_EQ(slot.fence, nullptr);
    }
    EXPECT_EQ(readbacks.slots[0].buffer, buffer0);  // the buffers stay for the next requests

    // The GPU work is complete after this, so an empty sink is the result of the cancel and not of
    // a copy still pending.
    glFinish();
    readbacks.collect(sink);
    EXPECT_TRUE(sink.grids.empty());
    EXPECT_TRUE(sink.states.empty());

    // The slots work again.
    ASSERT_TRUE(requestGrid(4.0));
    glFinish();
    readbacks.collect(sink);
    ASSERT_EQ(sink.grids.size(), 1u);
    expectGrid(sink.grids[0], 4.0);
}

// Unlike cancel(), release() also deletes the buffers and resets the tags. The handles are saved
// first because the slots no longer hold them afterwards.
TEST_F(ReadbackGL, ReleaseWithCopiesInFlightDeletesEverything) {
    ASSERT_TRUE(requestGrid(1.0));
    ASSERT_TRUE(requestState(2.0, 2));
    const GLsync fences[] = {readbacks.slots[0].fence, readbacks.slots[6].fence};
    const GLuint buffers[] = {readbacks.slots[0].buffer, readbacks.slots[6].buffer};

    readbacks.release();
    for (GLsync f : fences) EXPECT_FALSE(glIsSync(f));
    for (GLuint b : buffers) EXPECT_FALSE(glIsBuffer(b));
    for (const auto& slot : readbacks.slots) {
        EXPECT_EQ(slot.buffer, 0u);
        EXPECT_EQ(slot.fence, nullptr);
        EXPECT_FALSE(slot.inFlight);
        EXPECT_EQ(slot.tagTime, 0.0);
        EXPECT_EQ(slot.tagRun, 0u);
    }
    glFinish();
    // Collecting after a release finds no slot in flight and delivers nothing.
    readbacks.collect(sink);
    EXPECT_TRUE(sink.grids.empty());
    EXPECT_TRUE(sink.states.empty());
}

}  // namespace

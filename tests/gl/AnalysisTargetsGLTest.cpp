/*
 * Checks, on a live GL context, how the analysis targets are made, kept, replaced and freed. A
 * single table of expected members drives most checks: it pairs each target with the size, format
 * and byte estimate it should have, and the tests compare that with both the recorded fields and
 * what GL reports. The fixture records the live texture and framebuffer names before each test and
 * compares them again after releasing the set, so a leak fails the test that caused it. The last
 * test works one layer lower, on the functions that make, count and release a list of targets.
 */
#include "gpu/AnalysisTargets.h"
#include "gpu/TargetSet.h"

#include "gl/GlTestHelpers.h"
#include "support/EglContext.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using gltest::getInt;
using tarvido::AnalysisTargets;
using tarvido::RenderTarget;

namespace {

// One row of the expected set. The target pointer refers into the set passed to expectedMembers,
// so a row must not outlive that set, and it shows the target's state at the time it is read, not
// when the table was built.
struct Member {
    std::string label;
    const RenderTarget* target;
    int w, h;
    GLenum internal;
    int maxLevel;
    uint64_t bytes;
};

// Every member of the set with the size, format and estimate it must have
// for an analysis size of lw x lh with tiles tw x th.
std::vector<Member> expectedMembers(const AnalysisTargets& s, int lw, int lh, int tw, int th) {
    // Eight bytes per texel serves both GL_RGBA16F (four 2-byte channels) and GL_RG32F (two 4-byte
    // channels), which is why residual uses it too.
    const uint64_t full16 = static_cast<uint64_t>(lw) * lh * 8;
    std::vector<Member> m;
    for (int k = 0; k < 2; ++k) {
        const std::string i = "[" + std::to_string(k) + "]";
        // Two bytes per texel, plus a third for the mip chain. Multiplying before dividing rounds
        // down only once: 384 x 216 gives 221184, and 20 x 16 gives 2560 / 3 = 853. Changing the
        // order would change the small-size totals.
        const uint64_t lumaBytes = static_cast<uint64_t>(lw) * lh * 2 * 4 / 3;
        m.push_back({"luma" + i, &s.luma[k], lw, lh, GL_R16F, 3, lumaBytes});
        m.push_back({"heldLuma" + i, &s.heldLuma[k], lw, lh, GL_R16F, 3, lumaBytes});
        m.push_back({"arrivalState" + i, &s.arrivalState[k], 2, 1, GL_RGBA32F, 0, 32});
        m.push_back({"motion" + i, &s.motion[k], lw, lh, GL_RGBA16F, 0, full16});
    }
    m.push_back({"residual", &s.residual, lw, lh, GL_RG32F, 0, full16});
    m.push_back({"tileDiff", &s.tileDiff, tw, th, GL_R32F, 0, static_cast<uint64_t>(tw) * th * 4});
    m.push_back({"residualTiles", &s.residualTiles, tw, th, GL_RG32F, 0, static_cast<uint64_t>(tw) * th * 8});
    m.push_back({"residualMean", &s.residualMean, 1, 1, GL_RG32F, 0, 8});
    m.push_back({"motionSmooth", &s.motionSmooth, lw, lh, GL_RGBA16F, 0, full16});
    m.push_back({"motionForward", &s.motionForward, lw / 2, lh / 2, GL_RGBA16F, 0,
                 static_cast<uint64_t>(lw / 2) * (lh / 2) * 8});
    // Each flow level halves both sides, rounding down: 384 x 216 goes through 192 x 108 and 96 x
    // 54 to 48 x 27, while 100 x 50 ends at 12 x 6.
    for (int n = 0; n < 4; ++n) {
        const std::string i = "[" + std::to_string(n) + "]";
        const uint64_t b = static_cast<uint64_t>(lw >> n) * (lh >> n) * 8;
        m.push_back({"flowPack" + i, &s.flowPack[n], lw >> n, lh >> n, GL_RGBA16F, 0, b});
        m.push_back({"flowA" + i, &s.flowA[n], lw >> n, lh >> n, GL_RGBA16F, 0, b});
        m.push_back({"flowB" + i, &s.flowB[n], lw >> n, lh >> n, GL_RGBA16F, 0, b});
    }
    return m;
}

class AnalysisTargetsGL : public testing::Test {
protected:
    // The order matters: old errors are drained so that they can't be blamed on this test, and the
    // host framebuffer is made before the live names are recorded, so that its own objects belong
    // to the baseline.
    void SetUp() override {
        ASSERT_TRUE(gltest::contextReady()) << testsupport::sharedContext().error();
        gltest::drainErrors();
        gltest::defaultPixelStore();
        ASSERT_TRUE(host.create(32, 32));
        glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
        texturesBefore = gltest::liveTextures();
        framebuffersBefore = gltest::liveFramebuffers();
    }
    // Releases the set here, while the context is current, even when an ASSERT ended the test
    // early. The names are compared before the host framebuffer is destroyed, because the baseline
    // includes it. A test that provokes GL errors must drain them itself, or the last check fails.
    void TearDown() override {
        set.release();
        EXPECT_EQ(gltest::liveTextures(), texturesBefore);
        EXPECT_EQ(gltest::liveFramebuffers(), framebuffersBefore);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        host.destroy();
        gltest::defaultPixelStore();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // Draw and read bindings are separate in GL, so both are checked: code that restored just one
    // of them would otherwise pass.
    void expectHostFramebufferBound() const {
        EXPECT_EQ(getInt(GL_DRAW_FRAMEBUFFER_BINDING), static_cast<GLint>(host.framebuffer));
        EXPECT_EQ(getInt(GL_READ_FRAMEBUFFER_BINDING), static_cast<GLint>(host.framebuffer));
    }
    void expectNothingAllocated() const {
        // Zero sizes will do, because only the labels and target pointers of the table are used
        // here.
        for (const Member& m : expectedMembers(set, 0, 0, 0, 0)) {
            EXPECT_EQ(m.target->framebuffer, 0u) << m.label;
            EXPECT_EQ(m.target->texture.name, 0u) << m.label;
            EXPECT_EQ(m.target->texture.bytes, 0u) << m.label;
        }
        EXPECT_FALSE(set.allocated);
        EXPECT_EQ(set.bytes(), 0u);
    }
    // Framebuffer and texture names in table order, so two results can be compared element by
    // element to tell whether any target was remade.
    std::vector<GLuint> names() const {
        std::vector<GLuint> out;
        for (const Member& m : expectedMembers(set, 0, 0, 0, 0)) {
            out.push_back(m.target->framebuffer);
            out.push_back(m.target->texture.name);
        }
        return out;
    }

    testsupport::HostFramebuffer host;
    AnalysisTargets set;
    std::vector<GLuint> texturesBefore, framebuffersBefore;
};

TEST_F(AnalysisTargetsGL, MakesEveryMemberForTheInputSize) {
    struct Case {
        int w, h;
        int lumaW, lumaH, tileW, tileH;
        uint64_t totalBytes;
    };
    // The three rows take different paths to the luma size: 1920 x 1080 shrinks to a width of 384,
    // 100 x 50 stays as it is, and 20 x 8 has its height raised to 16. Tiles are 16 texels wide
    // and a partial tile counts as one: 216 / 16 = 13.5 gives 14, and 100 / 16 = 6.25 gives 7.
    const Case cases[] = {
        {1920, 1080, 384, 216, 24, 14, 6352776},
        {100, 50, 100, 50, 7, 4, 382668},
        {20, 8, 20, 16, 2, 1, 24564},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        // Set beforehand so that the check for false below proves ensure cleared it.
        set.analysedBefore = true;
        ASSERT_TRUE(set.ensure(c.w, c.h, 1000.0, true));
        expectHostFramebufferBound();
        EXPECT_TRUE(set.allocated);
        EXPECT_EQ(set.lumaW, c.lumaW);
        EXPECT_EQ(set.lumaH, c.lumaH);
        EXPECT_EQ(set.inputW, c.w);
        EXPECT_EQ(set.inputH, c.h);
        EXPECT_EQ(set.tileEdge, 16);
        EXPECT_EQ(set.current, 0);
        EXPECT_FALSE(set.analysedBefore);  // the next tick is a reset tick

        uint64_t sum = 0;
        std::set<GLuint> textures, framebuffers;
        for (const Member& m : expectedMembers(set, c.lumaW, c.lumaH, c.tileW, c.tileH)) {
            SCOPED_TRACE(m.label);
            const RenderTarget& t = *m.target;
            ASSERT_NE(t.framebuffer, 0u);
            ASSERT_NE(t.texture.name, 0u);
            EXPECT_LT(t.texture.name, gltest::kNameScanLimit);
            EXPECT_LT(t.framebuffer, gltest::kNameScanLimit);
            textures.insert(t.texture.name);
            framebuffers.insert(t.framebuffer);
            EXPECT_EQ(t.texture.width, m.w);
            EXPECT_EQ(t.texture.height, m.h);
            EXPECT_EQ(t.texture.internalFormat, m.internal);
            EXPECT_EQ(t.texture.bytes, m.bytes);
            sum += m.bytes;

            // Asks GL as well, since the recorded fields could be right while the storage is not.
            // Starting maxLevel at -1 keeps a query that wrote nothing from passing as level 0.
            GLint w = 0, h = 0, internal = 0, maxLevel = -1;
            glBindTexture(GL_TEXTURE_2D, t.texture.name);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
            glBindTexture(GL_TEXTURE_2D, 0);
            EXPECT_EQ(w, m.w);
            EXPECT_EQ(h, m.h);
            EXPECT_EQ(internal, static_cast<GLint>(m.internal));
            EXPECT_EQ(maxLevel, m.maxLevel);

            glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
            EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
            // Puts the host's framebuffer back, because the next case expects to find it bound
            // after ensure.
            glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
        }
        // The sets drop duplicates, so 26 entries mean that no two members share a texture or a
        // framebuffer: 2 x 4 paired, 6 single and 4 x 3 flow targets.
        EXPECT_EQ(textures.size(), 26u);
        EXPECT_EQ(framebuffers.size(), 26u);
        EXPECT_EQ(sum, c.totalBytes);
        EXPECT_EQ(set.bytes(), c.totalBytes);
        EXPECT_EQ(gltest::liveTextures().size(), texturesBefore.size() + 26);
        EXPECT_EQ(gltest::liveFramebuffers().size(), framebuffersBefore.size() + 26);
        // Empties the set so that the next case starts from nothing and its live-name counts again
        // rise by exactly 26.
        set.release();
    }
}

TEST_F(AnalysisTargetsGL, SameSizeKeepsTheSetAndItsBookkeeping) {
    ASSERT_TRUE(set.ensure(1920, 1080, 1000.0, true));
    // Each of these four values differs from what a fresh set holds, so a silent reset or
    // reallocation would show.
    set.analysedBefore = true;
    set.flowRanLastTick = true;
    set.current = 1;
    set.lastAnalysisAt = 1016.0;
    const std::vector<GLuint> before = names();
    const std::vector<GLuint> liveBefore = gltest::liveTextures();

    // A different binding from the one during the first call: keeping the set must leave the
    // current binding alone, not bring back an earlier one.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_TRUE(set.ensure(1920, 1080, 1033.0, true));
    EXPECT_EQ(getInt(GL_DRAW_FRAMEBUFFER_BINDING), 0);
    glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
    EXPECT_EQ(names(), before);
    EXPECT_EQ(gltest::liveTextures(), liveBefore);
    EXPECT_TRUE(set.analysedBefore);
    EXPECT_TRUE(set.flowRanLastTick);
    EXPECT_EQ(set.current, 1);
    EXPECT_EQ(set.lastAnalysisAt, 1016.0);
}

TEST_F(AnalysisTargetsGL, NewInputSizeReallocatesAtTheNewSize) {
    ASSERT_TRUE(set.ensure(1920, 1080, 1000.0, true));
    set.analysedBefore = true;
    set.current = 1;
    // No release comes first, so ensure itself has to free the old targets. Both inputs give a
    // luma width of 384, so the height tells the sets apart: 480 x 384 / 640 = 288, hence 288 / 16
    // = 18 tile rows and 288 >> 3 = 36 for the smallest flow level.
    EXPECT_TRUE(set.ensure(640, 480, 1016.0, true));
    expectHostFramebufferBound();
    EXPECT_EQ(set.lumaW, 384);
    EXPECT_EQ(set.lumaH, 288);
    EXPECT_EQ(set.inputW, 640);
    EXPECT_EQ(set.inputH, 480);
    EXPECT_EQ(set.luma[0].texture.height, 288);
    EXPECT_EQ(set.tileDiff.texture.width, 24);
    EXPECT_EQ(set.tileDiff.texture.height, 18);
    EXPECT_EQ(set.flowB[3].texture.height, 36);
    EXPECT_EQ(set.current, 0);
    EXPECT_FALSE(set.analysedBefore);
    // The old set is gone: only one set's worth of names is alive.
    EXPECT_EQ(gltest::liveTextures().size(), texturesBefore.size() + 26);
    EXPECT_EQ(gltest::liveFramebuffers().size(), framebuffersBefore.size() + 26);
}

TEST_F(AnalysisTargetsGL, NothingIsMadeBeforeTheProgramsAreBuilt) {
    EXPECT_FALSE(set.ensure(1920, 1080, 1000.0, false));
    expectNothingAllocated();
    EXPECT_EQ(set.lastFailedAt, -1.0e12);  // not a failed allocation
    EXPECT_EQ(gltest::liveTextures(), texturesBefore);
    // Just 16 ms later this succeeds, because the refusal above recorded no failure time and so
    // started no wait.
    EXPECT_TRUE(set.ensure(1920, 1080, 1016.0, true));
}

TEST_F(AnalysisTargetsGL, FailedAllocationLeavesNothingAndWaitsFiveSeconds) {
    // An unpack buffer left bound turns the "no data" of glTexImage2D into a
    // read from that buffer. This one holds exactly one R16F luma level sent
    // as GL_RED / GL_FLOAT (384 x 216 x 4 bytes), so the first luma, held
    // luma and state targets are made and the motion target, 16 bytes per
    // texel, gets no storage: the set fails part way through.
    GLuint unpack = 0;
    glGenBuffers(1, &unpack);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpack);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, 384 * 216 * 4, nullptr, GL_STATIC_DRAW);

    EXPECT_FALSE(set.ensure(1920, 1080, 20000.0, true));
    const std::vector<GLenum> errors = gltest::drainErrors();
    // An error must be present: it shows that the allocation was really tried and failed in GL,
    // rather than refused early.
    ASSERT_FALSE(errors.empty());
    for (GLenum e : errors) EXPECT_EQ(e, static_cast<GLenum>(GL_INVALID_OPERATION));
    // The buffer has to be unbound before the attempts below, or the one at 25000 would fail for
    // the same reason.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glDeleteBuffers(1, &unpack);

    expectNothingAllocated();
    expectHostFramebufferBound();
    EXPECT_EQ(set.lastFailedAt, 20000.0);
    EXPECT_EQ(gltest::liveTextures(), texturesBefore);
    EXPECT_EQ(gltest::liveFramebuffers(), framebuffersBefore);

    // The wait applies to any input size and ends after 5000 ms.
    struct Attempt {
        int w, h;
        double now;
        bool made;
    };
    // Measured from the failure at 20000, 4999.999 ms is still too soon and exactly 5000 ms is
    // enough. The refused attempts must not restart the wait: if the one at 22000 did, the last
    // would be refused until 27000.
    const Attempt attempts[] = {
        {1920, 1080, 20001.0, false},
        {640, 480, 22000.0, false},
        {100, 50, 24999.999, false},
        {1920, 1080, 25000.0, true},
    };
    for (const Attempt& a : attempts) {
        SCOPED_TRACE(a.now);
        EXPECT_EQ(set.ensure(a.w, a.h, a.now, true), a.made);
        EXPECT_EQ(set.allocated, a.made);
        if (!a.made) EXPECT_EQ(gltest::liveTextures(), texturesBefore);
    }
    // Neither the refusals nor the later success touch the recorded failure time.
    EXPECT_EQ(set.lastFailedAt, 20000.0);
    EXPECT_EQ(set.bytes(), 6352776u);
}

TEST_F(AnalysisTargetsGL, ReleaseResetsTheBookkeepingButNotTheFailureTime) {
    ASSERT_TRUE(set.ensure(1920, 1080, 1000.0, true));
    // Names are copied first, because release sets the fields to zero and GL could then no longer
    // be asked about the old objects.
    const GLuint lumaName = set.luma[0].texture.name, flowFramebuffer = set.flowB[3].framebuffer;
    set.analysedBefore = true;
    set.flowRanLastTick = true;
    set.current = 1;
    set.lastAnalysisAt = 999.0;
    // Differs from the initial -1.0e12, so a release that reset this field would be noticed.
    // Keeping it means that releasing the set can't cut short a wait after a failed allocation.
    set.lastFailedAt = -500.0;

    set.release();
    EXPECT_FALSE(glIsTexture(lumaName));
    EXPECT_FALSE(glIsFramebuffer(flowFramebuffer));
    expectNothingAllocated();
    EXPECT_EQ(set.lumaW, 0);
    EXPECT_EQ(set.lumaH, 0);
    EXPECT_EQ(set.inputW, 0);
    EXPECT_EQ(set.inputH, 0);
    EXPECT_EQ(set.current, 0);
    EXPECT_EQ(set.tileEdge, 16);
    EXPECT_FALSE(set.analysedBefore);
    EXPECT_FALSE(set.flowRanLastTick);
    EXPECT_EQ(set.lastAnalysisAt, 0.0);
    EXPECT_EQ(set.lastFailedAt, -500.0);
    EXPECT_EQ(gltest::liveTextures(), texturesBefore);

    set.release();  // twice: nothing happens
    expectNothingAllocated();
}

// The maker beneath the analysis set and the finer motion's targets, on a
// list whose third member cannot be made (no size): the two made before it
// are released again, the one after it is never made, and the host's
// framebuffer stays bound. The same list made whole is counted and released
// in full.
TEST_F(AnalysisTargetsGL, TheSharedTargetMakerRollsBackAPartlyMadeList) {
    RenderTarget t[4];
    // Builds a list as a function that hands each target and its shape to a callback. Making,
    // counting and releasing all walk the same list this way, so they visit the same targets in
    // the same order.
    const auto list = [&t](int thirdWidth) {
        return [&t, thirdWidth](auto&& f) {
            f(t[0], tarvido::TargetShape{8, 4, GL_RGBA16F, GL_RGBA, 0, 8});
            // The one target here with a mip chain: 5 x 3 texels of 2 bytes are 30, and a third
            // more for the chain makes the 40 counted below.
            f(t[1], tarvido::TargetShape{5, 3, GL_R16F, GL_RED, 2, 2});
            f(t[2], tarvido::TargetShape{thirdWidth, 2, GL_RG32F, GL_RG, 0, 8});
            f(t[3], tarvido::TargetShape{1, 1, GL_RGBA32F, GL_RGBA, 0, 16});
        };
    };
    EXPECT_FALSE(tarvido::makeTargets(list(0)));
    // Covers the rolled-back targets too: their fields must return to zero, or a later release
    // would act on names already deleted.
    for (const RenderTarget& m : t) {
        EXPECT_EQ(m.texture.name, 0u);
        EXPECT_EQ(m.framebuffer, 0u);
    }
    expectHostFramebufferBound();
    EXPECT_EQ(gltest::liveTextures(), texturesBefore);
    EXPECT_EQ(gltest::liveFramebuffers(), framebuffersBefore);

    ASSERT_TRUE(tarvido::makeTargets(list(6)));
    expectHostFramebufferBound();
    EXPECT_EQ(t[1].texture.width, 5);
    EXPECT_EQ(t[2].texture.internalFormat, static_cast<GLenum>(GL_RG32F));
    // 8 x 4 x 8, 5 x 3 x 2 with its mip chain, 6 x 2 x 8, 16.
    EXPECT_EQ(tarvido::targetBytes(list(0)), 256u + 40u + 96u + 16u);
    // The list passed here gives the third target a width of 0, although it was made 6 wide.
    // Counting still found its 96 bytes and releasing still frees it, so both go by what the
    // targets hold, not by the shapes in the list.
    tarvido::releaseTargets(list(0));
    EXPECT_EQ(tarvido::targetBytes(list(0)), 0u);
    EXPECT_EQ(gltest::liveTextures(), texturesBefore);
    EXPECT_EQ(gltest::liveFramebuffers(), framebuffersBefore);
    tarvido::releaseTargets(list(0));  // twice: nothing happens
}

}  // namespace

/*
 * Checks textures, render targets and pixel uploads on a real GL context, reading the outcome back
 * from the driver as well as from the records' own fields. The fixture binds one host framebuffer
 * before each test, while render targets are created with a second one as the framebuffer to
 * restore, so a restored binding can be told from one that was never touched. The refusal tests
 * compare the lists of live GL names before and after to show that nothing leaks. The context is
 * shared, so each test releases its objects and puts the pixel store back before it ends.
 */
#include "gpu/GlTexture.h"

#include "gl/GlTestHelpers.h"
#include "support/EglContext.h"
#include "support/GlContract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using gltest::getInt;
using tarvido::GlTexture;
using tarvido::RenderTarget;

namespace {

class GlTextureGL : public testing::Test {
protected:
    // Errors pending from earlier use of the shared context are drained first, or the check in
    // TearDown would blame them on this test. The host framebuffer is bound last and is the
    // binding every test starts from.
    void SetUp() override {
        ASSERT_TRUE(gltest::contextReady()) << testsupport::sharedContext().error();
        gltest::drainErrors();
        gltest::defaultPixelStore();
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, 0);
        ASSERT_TRUE(host.create(16, 16));
        ASSERT_TRUE(other.create(8, 8));
        glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
    }
    // The final check expects no pending error, so a test that provokes one on purpose must drain
    // it itself.
    void TearDown() override {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        host.destroy();
        other.destroy();
        gltest::defaultPixelStore();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // Leaves texture 0 bound on the active unit, so a test that checks the binding left by the
    // code under test must do so before calling this.
    static GLint texParameter(GLuint name, GLenum p) {
        GLint v = 0;
        glBindTexture(GL_TEXTURE_2D, name);
        glGetTexParameteriv(GL_TEXTURE_2D, p, &v);
        glBindTexture(GL_TEXTURE_2D, 0);
        return v;
    }
    // A level that was never allocated reports a width and height of 0, which is how a missing mip
    // level shows up.
    static GLint levelParameter(GLuint name, int level, GLenum p) {
        GLint v = 0;
        glBindTexture(GL_TEXTURE_2D, name);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, p, &v);
        glBindTexture(GL_TEXTURE_2D, 0);
        return v;
    }

    // `host` is bound while a test runs; `other` is only handed to RenderTarget::create as the
    // framebuffer to bind afterwards.
    testsupport::HostFramebuffer host, other;
};

TEST_F(GlTextureGL, CreateAllocatesLevelsWithOwnSamplingStateAndEstimate) {
    struct Case {
        int w, h;
        GLenum internal, format, type;
        int maxLevel;
        uint64_t bpt;
        uint64_t bytes;
    };
    // The byte count is an estimate once there is a mip chain: 384 x 216 x 2 = 165888 for level 0,
    // times 4/3 gives 221184, slightly above the 220320 that levels 0 to 3 really take. With one
    // level it is exact, as in 100 x 50 x 8 = 40000.
    const Case cases[] = {
        {384, 216, GL_R16F, GL_RED, GL_FLOAT, 3, 2, 384ull * 216 * 2 * 4 / 3},
        {2, 1, GL_RGBA32F, GL_RGBA, GL_FLOAT, 0, 16, 32},
        {48, 8, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 0, 1, 384},
        {1, 1, GL_RG32F, GL_RG, GL_FLOAT, 0, 8, 8},
        {100, 50, GL_RGBA16F, GL_RGBA, GL_FLOAT, 0, 8, 40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " format 0x" << std::hex << c.internal);
        // Something else bound on the active unit: create leaves 0 there.
        glBindTexture(GL_TEXTURE_2D, host.texture);

        GlTexture t;
        ASSERT_TRUE(t.create(c.w, c.h, c.internal, c.format, c.type, c.maxLevel, c.bpt));
        EXPECT_EQ(getInt(GL_TEXTURE_BINDING_2D), 0);
        ASSERT_NE(t.name, 0u);
        EXPECT_LT(t.name, gltest::kNameScanLimit);
        EXPECT_TRUE(glIsTexture(t.name));
        EXPECT_EQ(t.width, c.w);
        EXPECT_EQ(t.height, c.h);
        EXPECT_EQ(t.internalFormat, c.internal);
        EXPECT_EQ(t.bytes, c.bytes);

        EXPECT_EQ(levelParameter(t.name, 0, GL_TEXTURE_WIDTH), c.w);
        EXPECT_EQ(levelParameter(t.name, 0, GL_TEXTURE_HEIGHT), c.h);
        EXPECT_EQ(levelParameter(t.name, 0, GL_TEXTURE_INTERNAL_FORMAT), static_cast<GLint>(c.internal));
        // The chain exists up to maxLevel.
        EXPECT_EQ(levelParameter(t.name, c.maxLevel, GL_TEXTURE_WIDTH), std::max(1, c.w >> c.maxLevel));
        // For 384 x 216 and a maxLevel of 3 this expects 48 x 27.
        EXPECT_EQ(levelParameter(t.name, c.maxLevel, GL_TEXTURE_HEIGHT), std::max(1, c.h >> c.maxLevel));

        // GL's default minifying filter needs mipmaps and its default maximum level is 1000, so a
        // texture with a single level would be incomplete for sampling unless both are set.
        EXPECT_EQ(texParameter(t.name, GL_TEXTURE_MIN_FILTER),
                  c.maxLevel > 0 ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST);
        EXPECT_EQ(texParameter(t.name, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
        EXPECT_EQ(texParameter(t.name, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
        EXPECT_EQ(texParameter(t.name, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
        EXPECT_EQ(texParameter(t.name, GL_TEXTURE_MAX_LEVEL), c.maxLevel);

        // The name is copied because release zeroes the record, and the driver must still be asked
        // about the old name.
        const GLuint name = t.name;
        t.release();
        EXPECT_FALSE(glIsTexture(name));
        EXPECT_EQ(t.name, 0u);
        EXPECT_EQ(t.width, 0);
        EXPECT_EQ(t.height, 0);
        EXPECT_EQ(t.internalFormat, 0u);
        EXPECT_EQ(t.bytes, 0u);
        t.release();  // a zeroed record: nothing happens
        EXPECT_EQ(t.name, 0u);
    }
}

TEST_F(GlTextureGL, NonPositiveSizeIsRefusedWithoutTouchingAnything) {
    const std::vector<GLuint> texturesBefore = gltest::liveTextures();
    const std::vector<GLuint> framebuffersBefore = gltest::liveFramebuffers();
    const int sizes[][2] = {{0, 4}, {4, 0}, {-1, 4}, {4, -3}, {0, 0}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s[0] << " x " << s[1]);
        GlTexture t;
        // Recognisable values (7 x 9 x 4 = 252 bytes) show that a refused create leaves the record
        // as it was instead of clearing it.
        t.width = 7;
        t.height = 9;
        t.internalFormat = GL_RGBA8;
        t.bytes = 252;
        EXPECT_FALSE(t.create(s[0], s[1], GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 0, 4));
        EXPECT_EQ(t.name, 0u);
        EXPECT_EQ(t.width, 7);
        EXPECT_EQ(t.height, 9);
        EXPECT_EQ(t.internalFormat, static_cast<GLenum>(GL_RGBA8));
        EXPECT_EQ(t.bytes, 252u);

        RenderTarget rt;
        EXPECT_FALSE(rt.create(s[0], s[1], GL_RGBA16F, GL_RGBA, GL_FLOAT, 0, 8, other.framebuffer));
        EXPECT_EQ(rt.framebuffer, 0u);
        EXPECT_EQ(rt.texture.name, 0u);
        // Not even the framebuffer to restore was bound.
        EXPECT_EQ(getInt(GL_DRAW_FRAMEBUFFER_BINDING), static_cast<GLint>(host.framebuffer));
        EXPECT_EQ(getInt(GL_READ_FRAMEBUFFER_BINDING), static_cast<GLint>(host.framebuffer));
    }
    EXPECT_EQ(gltest::liveTextures(), texturesBefore);
    EXPECT_EQ(gltest::liveFramebuffers(), framebuffersBefore);
}

TEST_F(GlTextureGL, RenderTargetRendersIntoItsTextureAndRestoresTheFramebuffer) {
    RenderTarget rt;
    // `host` is bound on entry, so finding `other` bound afterwards proves that create binds the
    // framebuffer it was given, not the one it found.
    ASSERT_TRUE(rt.create(4, 2, GL_RGBA32F, GL_RGBA, GL_FLOAT, 0, 16, other.framebuffer));
    EXPECT_EQ(getInt(GL_DRAW_FRAMEBUFFER_BINDING), static_cast<GLint>(other.framebuffer));
    EXPECT_EQ(getInt(GL_READ_FRAMEBUFFER_BINDING), static_cast<GLint>(other.framebuffer));
    ASSERT_NE(rt.framebuffer, 0u);
    EXPECT_LT(rt.framebuffer, gltest::kNameScanLimit);
    EXPECT_EQ(rt.texture.bytes, 128u);
    EXPECT_EQ(rt.texture.width, 4);
    EXPECT_EQ(rt.texture.height, 2);

    glBindFramebuffer(GL_FRAMEBUFFER, rt.framebuffer);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    GLint attached = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
    EXPECT_EQ(attached, static_cast<GLint>(rt.texture.name));
    // Values outside [0, 1] survive: it is a float target.
    const float value[4] = {-2.5f, 0.125f, 1000.0f, 3.0f};
    // The four values are exactly representable as 32-bit floats, so the read-back can be compared
    // for equality.
    glClearBufferfv(GL_COLOR, 0, value);
    std::vector<float> read(4 * 4 * 2, 0.0f);
    glReadPixels(0, 0, 4, 2, GL_RGBA, GL_FLOAT, read.data());
    for (int i = 0; i < 8; ++i)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(read[4 * i + c], value[c]);
    // Moves the binding off the target before release deletes its framebuffer.
    glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);

    const GLuint fb = rt.framebuffer, tex = rt.texture.name;
    rt.release();
    EXPECT_FALSE(glIsFramebuffer(fb));
    EXPECT_FALSE(glIsTexture(tex));
    EXPECT_EQ(rt.framebuffer, 0u);
    EXPECT_EQ(rt.texture.name, 0u);
    EXPECT_EQ(rt.texture.bytes, 0u);
    rt.release();
    EXPECT_EQ(rt.framebuffer, 0u);
}

TEST_F(GlTextureGL, StorageTheDriverRefusesFailsAsAnIncompleteTarget) {
    // Beyond the largest texture the driver allows, glTexImage2D makes no
    // storage; the completeness check is where that shows.
    const GLint maxSize = getInt(GL_MAX_TEXTURE_SIZE);
    ASSERT_GT(maxSize, 0);
    const std::vector<GLuint> texturesBefore = gltest::liveTextures();
    const std::vector<GLuint> framebuffersBefore = gltest::liveFramebuffers();

    RenderTarget rt;
    EXPECT_FALSE(rt.create(maxSize + 1, 4, GL_RGBA16F, GL_RGBA, GL_FLOAT, 0, 8, other.framebuffer));
    // Exactly one error is expected: the refused storage. An incomplete framebuffer is reported by
    // its status and raises no error of its own. Draining here also keeps TearDown's check clean.
    const std::vector<GLenum> errors = gltest::drainErrors();
    EXPECT_EQ(errors, std::vector<GLenum>{GL_INVALID_VALUE});

    EXPECT_EQ(rt.framebuffer, 0u);
    EXPECT_EQ(rt.texture.name, 0u);
    EXPECT_EQ(rt.texture.bytes, 0u);
    // Unlike a non-positive size, this failure comes after the target was bound, so the given
    // framebuffer must be bound again even though create returns false.
    EXPECT_EQ(getInt(GL_DRAW_FRAMEBUFFER_BINDING), static_cast<GLint>(other.framebuffer));
    EXPECT_EQ(getInt(GL_READ_FRAMEBUFFER_BINDING), static_cast<GLint>(other.framebuffer));
    EXPECT_EQ(gltest::liveTextures(), texturesBefore);
    EXPECT_EQ(gltest::liveFramebuffers(), framebuffersBefore);
    rt.release();
}

TEST_F(GlTextureGL, UploadWritesTightRowsAndHandsTheUnpackStateBack) {
    GlTexture t;
    ASSERT_TRUE(t.create(3, 2, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 0, 1));

    // A host with an unpack buffer bound and an odd pixel store: rows of 3
    // bytes would be read with padding, skips and a row length of 3 + 1.
    GLuint hostBuffer = 0;
    glGenBuffers(1, &hostBuffer);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, hostBuffer);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, 64, nullptr, GL_STREAM_DRAW);
    // With alignment 2, row length 3 and both skips at 1, rows would be 4 bytes apart and start at
    // byte 5, so an upload that kept these settings could not deliver the six bytes below.
    testsupport::setUnusualPixelStore();
    const testsupport::HostGlState before = testsupport::captureHostState();
    // The upload runs on a unit other than 0 with a texture already bound there: it must leave
    // that unit active, with 0 bound on it.
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, host.texture);

    const uint8_t pixels[6] = {11, 22, 33, 44, 55, 66};
    tarvido::uploadPixels(t, GL_RED, GL_UNSIGNED_BYTE, pixels);

    EXPECT_EQ(getInt(GL_TEXTURE_BINDING_2D), 0);
    EXPECT_EQ(getInt(GL_ACTIVE_TEXTURE), GL_TEXTURE3);
    const testsupport::HostGlState after = testsupport::captureHostState();
    EXPECT_EQ(after.unpackAlignment, before.unpackAlignment);
    EXPECT_EQ(after.unpackRowLength, before.unpackRowLength);
    EXPECT_EQ(after.unpackSkipRows, before.unpackSkipRows);
    EXPECT_EQ(after.unpackSkipPixels, before.unpackSkipPixels);
    EXPECT_EQ(after.packAlignment, before.packAlignment);
    EXPECT_EQ(getInt(GL_PIXEL_UNPACK_BUFFER_BINDING), static_cast<GLint>(hostBuffer));
    // Without this, the comparisons above could pass merely because the store held its defaults
    // all along.
    EXPECT_EQ(before.unpackAlignment, 2);  // the unusual values really were in force

    glActiveTexture(GL_TEXTURE0);
    gltest::defaultPixelStore();
    // Reading back obeys the pack alignment: at 4 the second row would land on bytes 4 to 6, past
    // the end of the six-byte array.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    uint8_t read[6] = {};
    glBindTexture(GL_TEXTURE_2D, t.name);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, read);
    glBindTexture(GL_TEXTURE_2D, 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(read[i], pixels[i]) << "texel " << i;

    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glDeleteBuffers(1, &hostBuffer);
    t.release();
}

TEST_F(GlTextureGL, UploadBracketSetsTightPackingAndRestoresOnClose) {
    GLuint hostBuffer = 0;
    glGenBuffers(1, &hostBuffer);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, hostBuffer);
    testsupport::setUnusualPixelStore();

    tarvido::PixelUploadBracket bracket;
    // open must come after the unusual values are set, since those are what close has to bring
    // back.
    bracket.open();
    EXPECT_EQ(getInt(GL_UNPACK_ALIGNMENT), 1);
    EXPECT_EQ(getInt(GL_UNPACK_ROW_LENGTH), 0);
    EXPECT_EQ(getInt(GL_UNPACK_SKIP_ROWS), 0);
    EXPECT_EQ(getInt(GL_UNPACK_SKIP_PIXELS), 0);
    EXPECT_EQ(getInt(GL_PIXEL_UNPACK_BUFFER_BINDING), 0);
    bracket.close();
    // These are the values setUnusualPixelStore put in force, written out so that the restore is
    // checked against fixed numbers.
    EXPECT_EQ(getInt(GL_UNPACK_ALIGNMENT), 2);
    EXPECT_EQ(getInt(GL_UNPACK_ROW_LENGTH), 3);
    EXPECT_EQ(getInt(GL_UNPACK_SKIP_ROWS), 1);
    EXPECT_EQ(getInt(GL_UNPACK_SKIP_PIXELS), 1);
    EXPECT_EQ(getInt(GL_PIXEL_UNPACK_BUFFER_BINDING), static_cast<GLint>(hostBuffer));

    // Also unbinds the host's buffer before it is deleted.
    gltest::defaultPixelStore();
    glDeleteBuffers(1, &hostBuffer);
}

}  // namespace

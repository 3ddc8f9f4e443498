#include "gpu/GlTexture.h"

namespace tarvido {

uint64_t textureBytes(int width, int height, uint64_t bytesPerTexel, bool mipmapped) {
    const uint64_t base =
        static_cast<uint64_t>(height) * bytesPerTexel * static_cast<uint64_t>(width);
    // A full mip chain adds a third; the division comes last so the estimate
    // of small textures does not collapse to zero.
    return mipmapped ? (base * 4) / 3 : base;
}

bool GlTexture::create(int w, int h, GLenum internal, GLenum format, GLenum type, int maxLevel,
                       uint64_t bytesPerTexel) {
    if (w <= 0 || h <= 0) return false;
    GLuint made = 0;
    glGenTextures(1, &made);
    if (made == 0) return false;
    name = made;

    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), w, h, 0, format, type, nullptr);
    const bool mipmapped = maxLevel > 0;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmapped ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, mipmapped ? maxLevel : 0);
    // The levels above 0 must exist before anything samples or renders the
    // texture; generating them from the empty level 0 is the cheapest way.
    if (mipmapped) glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);

    width = w;
    height = h;
    internalFormat = internal;
    bytes = textureBytes(w, h, bytesPerTexel, mipmapped);
    return true;
}

void GlTexture::release() {
    if (name != 0) glDeleteTextures(1, &name);
    *this = GlTexture{};
}

bool RenderTarget::create(int w, int h, GLenum internal, GLenum format, GLenum type, int maxLevel,
                          uint64_t bytesPerTexel, GLuint framebufferToRestore) {
    if (!texture.create(w, h, internal, format, type, maxLevel, bytesPerTexel)) return false;

    GLuint made = 0;
    glGenFramebuffers(1, &made);
    if (made == 0) {
        texture.release();
        *this = RenderTarget{};
        return false;
    }
    framebuffer = made;

    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.name, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, framebufferToRestore);

    // The completeness check is the only place where a storage allocation the
    // driver refused shows up, so anything but complete counts as failure.
    if (status == GL_FRAMEBUFFER_COMPLETE) return true;
    release();
    return false;
}

void RenderTarget::release() {
    if (framebuffer != 0) glDeleteFramebuffers(1, &framebuffer);
    framebuffer = 0;
    texture.release();
}

PixelStore PixelStore::current(bool pack) {
    PixelStore s;
    s.pack = pack;
    glGetIntegerv(pack ? GL_PACK_ALIGNMENT : GL_UNPACK_ALIGNMENT, &s.alignment);
    glGetIntegerv(pack ? GL_PACK_ROW_LENGTH : GL_UNPACK_ROW_LENGTH, &s.rowLength);
    glGetIntegerv(pack ? GL_PACK_SKIP_ROWS : GL_UNPACK_SKIP_ROWS, &s.skipRows);
    glGetIntegerv(pack ? GL_PACK_SKIP_PIXELS : GL_UNPACK_SKIP_PIXELS, &s.skipPixels);
    return s;
}

PixelStore PixelStore::setTight(bool pack, GLint alignment) {
    const PixelStore previous = current(pack);
    PixelStore tight;
    tight.pack = pack;
    tight.alignment = alignment;
    tight.restore();
    return previous;
}

void PixelStore::restore() const {
    glPixelStorei(pack ? GL_PACK_ALIGNMENT : GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(pack ? GL_PACK_ROW_LENGTH : GL_UNPACK_ROW_LENGTH, rowLength);
    glPixelStorei(pack ? GL_PACK_SKIP_ROWS : GL_UNPACK_SKIP_ROWS, skipRows);
    glPixelStorei(pack ? GL_PACK_SKIP_PIXELS : GL_UNPACK_SKIP_PIXELS, skipPixels);
}

void PixelUploadBracket::open() {
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
    // A host's unpack buffer would turn the pixel pointer into an offset into
    // that buffer, and its pixel store would reshape the rows.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    saved = PixelStore::setTight(false, 1);
}

void PixelUploadBracket::close() const {
    saved.restore();
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
}

void uploadPixels(const GlTexture& texture, GLenum format, GLenum type, const void* pixels) {
    PixelUploadBracket bracket;
    bracket.open();
    glBindTexture(GL_TEXTURE_2D, texture.name);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture.width, texture.height, format, type, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    bracket.close();
}

}  // namespace tarvido

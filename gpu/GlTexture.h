#pragma once
// Plain records for the GPU images the plugin keeps. A zero record means "no
// object"; records are copied freely but exactly one copy is ever released.
// No GL call happens in a constructor or destructor: create/release do it all.

#include <glad/gl.h>

#include <cstdint>

namespace tarvido {

// Estimated video memory of a texture: w x h x bytesPerTexel, and 4/3 of that
// when it has a mip chain (integer arithmetic, division last).
uint64_t textureBytes(int width, int height, uint64_t bytesPerTexel, bool mipmapped);

struct GlTexture {
    GLuint name = 0;
    GLint width = 0;
    GLint height = 0;
    GLenum internalFormat = 0;
    uint64_t bytes = 0;

    // Allocates level 0 (and levels up to maxLevel) without data, nearest
    // filtering and edge clamping of its own. Binds on the active unit and
    // leaves texture 0 bound there. False with the record unchanged on a
    // non-positive size or a zero name.
    bool create(int w, int h, GLenum internalFormat, GLenum format, GLenum type, int maxLevel,
                uint64_t bytesPerTexel);
    void release();
};

struct RenderTarget {
    GlTexture texture;
    GLuint framebuffer = 0;

    // The texture plus a framebuffer with it as colour attachment 0, checked
    // complete. framebufferToRestore is bound to GL_FRAMEBUFFER on return in
    // every outcome that got as far as making a framebuffer.
    bool create(int w, int h, GLenum internalFormat, GLenum format, GLenum type, int maxLevel,
                uint64_t bytesPerTexel, GLuint framebufferToRestore);
    void release();
};

// The four pixel-store values of one direction (pack for reads, unpack for
// uploads). Hosts may leave any values; every transfer of ours sets tight
// rows and puts the host's values back afterwards.
struct PixelStore {
    bool pack = false;
    GLint alignment = 4, rowLength = 0, skipRows = 0, skipPixels = 0;

    static PixelStore current(bool pack);
    // Sets rows of the given alignment with no row length and no skipping,
    // and returns the values that were in place.
    static PixelStore setTight(bool pack, GLint alignment);
    void restore() const;
};

// Saves the unpack pixel store and the unpack buffer, then sets tight packing
// with no unpack buffer. close() restores the five saved values.
struct PixelUploadBracket {
    PixelStore saved;
    GLint unpackBuffer = 0;
    void open();
    void close() const;
};

// Replaces level 0 of `texture` with tightly packed CPU pixels, bracketed as
// above. Binds on the active unit and leaves texture 0 bound there.
void uploadPixels(const GlTexture& texture, GLenum format, GLenum type, const void* pixels);

}  // namespace tarvido

#pragma once
// Render targets made as one set (the analysis set, the finer motion's own).
// A set lists its members once, each with how it is made, and these three
// functions make, release and count the members from that one list, so that
// a member added to it is made, released and counted alike, and nothing half
// made survives a failure part way through.
//
// A list is a function `list(f)` that calls f(target, shape) for every member
// in the order the members are made; over a const set it passes const
// targets (only targetBytes takes those). The shapes are read only when
// making: releasing and counting may list with any sizes.

#include <cstdint>

#include "gpu/GlTexture.h"

namespace tarvido {

// How a member is made: RenderTarget::create's arguments, the texel type
// being GL_FLOAT for every target of a set.
struct TargetShape {
    int width = 0, height = 0;
    GLenum internalFormat = GL_RGBA16F, format = GL_RGBA;
    int maxLevel = 0;
    uint64_t bytesPerTexel = 8;
};

// Makes every member in the list's order, stopping at the first failure; then
// releases every member (those made before it too) and returns false. Leaves
// the framebuffer binding as found.
template <class List>
bool makeTargets(List&& list) {
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    const GLuint restore = static_cast<GLuint>(bound);
    bool ok = true;
    list([&ok, restore](RenderTarget& t, const TargetShape& s) {
        ok = ok && t.create(s.width, s.height, s.internalFormat, s.format, GL_FLOAT, s.maxLevel, s.bytesPerTexel,
                            restore);
    });
    if (!ok) list([](RenderTarget& t, const TargetShape&) { t.release(); });
    return ok;
}

// Releases every member; safe to repeat.
template <class List>
void releaseTargets(List&& list) {
    list([](RenderTarget& t, const TargetShape&) { t.release(); });
}

// The sum of the members' byte estimates (0 for a member not made).
template <class List>
uint64_t targetBytes(List&& list) {
    uint64_t sum = 0;
    list([&sum](const RenderTarget& t, const TargetShape&) { sum += t.texture.bytes; });
    return sum;
}

}  // namespace tarvido

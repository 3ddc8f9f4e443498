#pragma once
// Small helpers for the GL suites of the GPU records: a context check, the
// pixel store reset, and a scan of live GL names to catch leaks.

#include "glload/GlLoader.h"
#include "gpu/Passes.h"
#include "support/EglContext.h"

#include <glad/gl.h>
#include <gtest/gtest.h>

#include <vector>

namespace gltest {

// Names are handed out from small integers; everything a suite makes stays
// well below this, which the tests check on the names they get.
constexpr GLuint kNameScanLimit = 8192;

// The shared context current, with the plugin's own entry points loaded.
inline bool contextReady() {
    testsupport::EglContext& context = testsupport::sharedContext();
    return context.ok() && context.makeCurrent() && tarvido::loadGlEntryPoints();
}

inline void defaultPixelStore() {
    for (GLenum e : {GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS, GL_PACK_ROW_LENGTH,
                     GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS})
        glPixelStorei(e, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

// The fixed objects a stage's passes draw with, as the GL set-up makes them:
// the vertex array (left bound), the three samplers and the fallback texture.
// False when any of them could not be made.
inline bool makePassResources(tarvido::PassResources& pass) {
    glGenVertexArrays(1, &pass.vertexArray);
    glBindVertexArray(pass.vertexArray);
    return pass.createSamplers() && pass.fallbackTexture.create(1, 1, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 0, 4);
}

// Unbinds what the passes left bound and deletes what makePassResources made.
inline void releasePassResources(tarvido::PassResources& pass) {
    tarvido::resetPassState(pass);
    pass.fallbackTexture.release();
    pass.releaseSamplers();
    glDeleteVertexArrays(1, &pass.vertexArray);
    pass.vertexArray = 0;
}

inline GLint getInt(GLenum e) {
    GLint v = 0;
    glGetIntegerv(e, &v);
    return v;
}

// Every name below the scan limit for which `isName` holds.
template <class IsName>
std::vector<GLuint> liveNames(IsName isName) {
    std::vector<GLuint> out;
    for (GLuint n = 1; n < kNameScanLimit; ++n)
        if (isName(n)) out.push_back(n);
    return out;
}
inline std::vector<GLuint> liveTextures() {
    return liveNames([](GLuint n) { return glIsTexture(n) == GL_TRUE; });
}
inline std::vector<GLuint> liveFramebuffers() {
    return liveNames([](GLuint n) { return glIsFramebuffer(n) == GL_TRUE; });
}

// Reads and clears every pending GL error, oldest first.
inline std::vector<GLenum> drainErrors() {
    std::vector<GLenum> errors;
    for (GLenum e = glGetError(); e != GL_NO_ERROR && errors.size() < 64; e = glGetError()) errors.push_back(e);
    return errors;
}

}  // namespace gltest

/*
 * Draws full-screen passes as one three-vertex triangle, either into a framebuffer that drawPass
 * clears first or into the host's viewport through outputCopy and solidColour, which add the
 * panel's uniforms. PassResources carries the shared samplers, the fallback texture and the
 * highest unit used. bindTexture raises that mark and resetPassState walks down from it, so a
 * frame's bindings are undone at its end. A vertex array must already be bound before any draw,
 * because a core context rejects drawing without one.
 */
#include "gpu/Passes.h"

#include "hud/Hud.h"

namespace tarvido {

bool PassResources::createSamplers() {
    GLuint names[3] = {0, 0, 0};
    glGenSamplers(3, names);
    linearSampler = names[0];
    mipNearestSampler = names[1];
    trilinearSampler = names[2];
    // The names are stored before this check, so after a partial failure releaseSamplers can still
    // delete those that were made.
    if (linearSampler == 0 || mipNearestSampler == 0 || trilinearSampler == 0) return false;
    const struct {
        GLuint sampler;
        GLint minFilter;
    } setups[] = {{linearSampler, GL_LINEAR},
                  {mipNearestSampler, GL_LINEAR_MIPMAP_NEAREST},
                  {trilinearSampler, GL_LINEAR_MIPMAP_LINEAR}};
    for (const auto& s : setups) {
        // A bound sampler object overrides the texture's own parameters, so textures created with
        // nearest filtering can still be read smoothly.
        glSamplerParameteri(s.sampler, GL_TEXTURE_MIN_FILTER, s.minFilter);
        glSamplerParameteri(s.sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glSamplerParameteri(s.sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(s.sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    return true;
}

void PassResources::releaseSamplers() {
    for (GLuint* s : {&linearSampler, &mipNearestSampler, &trilinearSampler}) {
        if (*s != 0) glDeleteSamplers(1, s);
        *s = 0;
    }
}

void bindTexture(PassResources& r, int unit, GLuint texture, GLuint sampler) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    // Never leave a unit empty: a missing input reads as transparent black.
    glBindTexture(GL_TEXTURE_2D, texture != 0 ? texture : r.fallbackTexture.name);
    glBindSampler(static_cast<GLuint>(unit), sampler);
    if (unit > r.highestBoundUnit) r.highestBoundUnit = unit;
}

// Uniforms must be set before this call, while the same program is current, since the draw happens
// here.
void drawPass(GLuint framebuffer, int width, int height, GLuint program) {
    static const GLfloat kZero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, width, height);
    glClearBufferfv(GL_COLOR, 0, kZero);
    glUseProgram(program);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

void generateMipmaps(GLuint texture) {
    // Unit 15 serves as scratch, so inputs already bound to lower units survive; unit 0 is active
    // afterwards.
    glActiveTexture(GL_TEXTURE15);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
}

void resetPassState(PassResources& r) {
    // With a mark of 3, units 3, 2, 1 and 0 are cleared, even those skipped; at -1 the loop does
    // nothing.
    for (int unit = r.highestBoundUnit; unit >= 0; --unit) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindSampler(static_cast<GLuint>(unit), 0);
    }
    r.highestBoundUnit = -1;
    glActiveTexture(GL_TEXTURE0);
    glUseProgram(0);
    glBindVertexArray(0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

namespace {
// No clear here: glClear calls ignore the viewport and would wipe host pixels outside it.
void drawIntoHost(const Viewport& viewport, GLuint hostFramebuffer) {
    glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
    glViewport(viewport.x, viewport.y, viewport.width, viewport.height);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}
}  // namespace

void outputCopy(PassResources& r, ShaderProgram& program, HudState& hud, GLuint texture, SourceExtent extent,
                const Viewport& viewport, GLuint hostFramebuffer, int inputWidth, int inputHeight) {
    bindTexture(r, 0, texture, r.linearSampler);
    glUseProgram(program.program);
    glUniform1i(program.uniform("uSrc"), 0);
    glUniform2f(program.uniform("uSrcMax"), extent.sx, extent.sy);
    // A 1280 x 720 picture in a 1280 x 720 viewport gives 1; in a 1920 x 1080 viewport it gives 0.
    const bool exact = viewport.width == inputWidth && viewport.height == inputHeight;
    glUniform1i(program.uniform("uExact"), exact ? 1 : 0);
    glUniform2i(program.uniform("uOrigin"), viewport.x, viewport.y);
    setHudUniforms(program, r, hud);
    drawIntoHost(viewport, hostFramebuffer);
}

void solidColour(PassResources& r, ShaderProgram& program, HudState& hud, const float colour[4],
                 const Viewport& viewport, GLuint hostFramebuffer) {
    glUseProgram(program.program);
    glUniform4f(program.uniform("uColor"), colour[0], colour[1], colour[2], colour[3]);
    setHudUniforms(program, r, hud);
    drawIntoHost(viewport, hostFramebuffer);
}

}  // namespace tarvido

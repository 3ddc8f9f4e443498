#pragma once
// Full-screen passes and the two general output passes. A pass is: bind the
// inputs to units, make the program current, set uniforms, draw one triangle.

#include "gpu/GlTexture.h"
#include "gpu/ShaderProgram.h"

namespace tarvido {

struct HudState;

struct Viewport {
    GLint x = 0, y = 0, width = 0, height = 0;
};

// Used fraction of a texture, from its origin.
struct SourceExtent {
    float sx = 1.0f, sy = 1.0f;
};

// The fixed objects every pass needs, made at GL set-up.
struct PassResources {
    GLuint vertexArray = 0;
    GLuint linearSampler = 0;
    GLuint mipNearestSampler = 0;
    GLuint trilinearSampler = 0;
    GlTexture fallbackTexture;   // 1 x 1 (0, 0, 0, 0), bound in place of name 0
    int highestBoundUnit = -1;   // -1: no unit used since the last reset

    // Generates the three samplers in one call and sets their parameters.
    // False when any name came back 0 (parameters are then not set).
    bool createSamplers();
    void releaseSamplers();
};

void bindTexture(PassResources& r, int unit, GLuint texture, GLuint sampler);
void drawPass(GLuint framebuffer, int width, int height, GLuint program);
void generateMipmaps(GLuint texture);
// End-of-frame reset: units, samplers, active unit, program, vertex array,
// pixel-pack buffer. The caller binds the host framebuffer and viewport after.
void resetPassState(PassResources& r);

// Copies a picture into the host framebuffer with the panel composed on top:
// texel for texel when the viewport has the picture's size, else scaled.
void outputCopy(PassResources& r, ShaderProgram& program, HudState& hud, GLuint texture, SourceExtent extent,
                const Viewport& viewport, GLuint hostFramebuffer, int inputWidth, int inputHeight);

// Fills the host viewport with one colour, with the panel composed on top.
void solidColour(PassResources& r, ShaderProgram& program, HudState& hud, const float colour[4],
                 const Viewport& viewport, GLuint hostFramebuffer);

}  // namespace tarvido

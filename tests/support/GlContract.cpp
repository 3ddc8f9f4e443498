/*
 * Compares the current OpenGL state with what a host expects after a plugin call. Bindings,
 * blending, depth and similar state have to be at fixed values, while framebuffer, viewport and
 * pixel store have to match a snapshot taken before the call. Deviations are collected as text
 * instead of stopping at the first, so one run shows them all. The check itself changes a little
 * state: it empties GL's error flags and leaves texture unit 0 active.
 */
#include "support/GlContract.h"

#include <cstdio>

namespace testsupport {
namespace {
// For settings with a single value only; viewport, polygon mode and colour mask write several and
// are read into arrays. A name the context rejects yields 0 and leaves an error, which the last
// check of contractViolations() reports.
GLint geti(GLenum e) {
    GLint v = 0;
    glGetIntegerv(e, &v);
    return v;
}

// Adds a line only on failure. Values are printed in hexadecimal because most are GL enums, so a
// viewport origin of -1 appears as 0xFFFFFFFF. Longer text is cut to the buffer.
void expect(std::vector<std::string>& out, bool ok, const char* what, GLint got, GLint want) {
    if (ok) return;
    char line[160];
    std::snprintf(line, sizeof line, "%s: got 0x%X, want 0x%X", what, static_cast<unsigned>(got),
                  static_cast<unsigned>(want));
    out.emplace_back(line);
}

void expectEq(std::vector<std::string>& out, const char* what, GLint got, GLint want) {
    expect(out, got == want, what, got, want);
}
}  // namespace

// Call it after the host has set up its state and before the plugin runs. Only the draw
// framebuffer is recorded, yet the check holds the read binding to the same value, so the host
// should bind GL_FRAMEBUFFER, which sets both.
HostGlState captureHostState() {
    HostGlState s;
    s.framebuffer = geti(GL_DRAW_FRAMEBUFFER_BINDING);
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    s.unpackAlignment = geti(GL_UNPACK_ALIGNMENT);
    s.unpackRowLength = geti(GL_UNPACK_ROW_LENGTH);
    s.unpackSkipRows = geti(GL_UNPACK_SKIP_ROWS);
    s.unpackSkipPixels = geti(GL_UNPACK_SKIP_PIXELS);
    s.packAlignment = geti(GL_PACK_ALIGNMENT);
    s.packRowLength = geti(GL_PACK_ROW_LENGTH);
    s.packSkipRows = geti(GL_PACK_SKIP_ROWS);
    s.packSkipPixels = geti(GL_PACK_SKIP_PIXELS);
    return s;
}

// Pack and unpack values differ from each other as well, so restoring one group from the other is
// noticed. They also displace data visibly: an RGBA8 read with row length 5 and alignment 8 has
// rows of 24 bytes, and skipping 2 rows and 2 pixels starts it at byte 2 * 24 + 2 * 4 = 56.
void setUnusualPixelStore() {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 3);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 1);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 8);
    glPixelStorei(GL_PACK_ROW_LENGTH, 5);
    glPixelStorei(GL_PACK_SKIP_ROWS, 2);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 2);
}

std::vector<std::string> contractViolations(const HostGlState& want) {
    std::vector<std::string> out;
    // Read the error first, so the checks below cannot hide or cause one.
    const GLenum error = glGetError();
    expectEq(out, "glGetError", static_cast<GLint>(error), GL_NO_ERROR);
    // GL can hold several error flags and returns one per call. Emptying them all keeps the
    // plugin's errors apart from those the checks might cause.
    while (glGetError() != GL_NO_ERROR) {
    }

    expectEq(out, "GL_CURRENT_PROGRAM", geti(GL_CURRENT_PROGRAM), 0);
    // Read before the loop below, which switches the active unit itself.
    expectEq(out, "GL_ACTIVE_TEXTURE", geti(GL_ACTIVE_TEXTURE), GL_TEXTURE0);

    const GLint units = geti(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
    // Each unit has a separate binding for every texture target, so a texture left on a rarely
    // used target would escape a check of GL_TEXTURE_2D alone.
    const GLenum bindings[] = {GL_TEXTURE_BINDING_1D,        GL_TEXTURE_BINDING_2D,
                               GL_TEXTURE_BINDING_3D,        GL_TEXTURE_BINDING_CUBE_MAP,
                               GL_TEXTURE_BINDING_1D_ARRAY,  GL_TEXTURE_BINDING_2D_ARRAY,
                               GL_TEXTURE_BINDING_RECTANGLE, GL_TEXTURE_BINDING_BUFFER,
                               GL_TEXTURE_BINDING_2D_MULTISAMPLE, GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY};
    for (GLint unit = 0; unit < units; ++unit) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        for (GLenum b : bindings) {
            const GLint bound = geti(b);
            // Text is formatted only for a binding that is set. 2D texture 5 left on unit 3 gives
            // "texture bound on unit 3 (binding 0x8069): got 0x5, want 0x0".
            if (bound != 0) {
                char what[96];
                std::snprintf(what, sizeof what, "texture bound on unit %d (binding 0x%X)", unit, b);
                expectEq(out, what, bound, 0);
            }
        }
        const GLint sampler = geti(GL_SAMPLER_BINDING);
        if (sampler != 0) {
            char what[64];
            std::snprintf(what, sizeof what, "sampler bound on unit %d", unit);
            expectEq(out, what, sampler, 0);
        }
    }
    // The loop ends on the last unit. A wrong unit left by the plugin has already been recorded
    // above.
    glActiveTexture(GL_TEXTURE0);

    expectEq(out, "GL_ARRAY_BUFFER_BINDING", geti(GL_ARRAY_BUFFER_BINDING), 0);
    expectEq(out, "GL_PIXEL_PACK_BUFFER_BINDING", geti(GL_PIXEL_PACK_BUFFER_BINDING), 0);
    expectEq(out, "GL_PIXEL_UNPACK_BUFFER_BINDING", geti(GL_PIXEL_UNPACK_BUFFER_BINDING), 0);
    expectEq(out, "GL_UNIFORM_BUFFER_BINDING", geti(GL_UNIFORM_BUFFER_BINDING), 0);
    expectEq(out, "GL_TRANSFORM_FEEDBACK_BUFFER_BINDING", geti(GL_TRANSFORM_FEEDBACK_BUFFER_BINDING), 0);
    // For the two copy targets GL uses the same enum value for the target and for its binding
    // query.
    expectEq(out, "GL_COPY_READ_BUFFER_BINDING", geti(GL_COPY_READ_BUFFER), 0);
    expectEq(out, "GL_COPY_WRITE_BUFFER_BINDING", geti(GL_COPY_WRITE_BUFFER), 0);
    expectEq(out, "GL_VERTEX_ARRAY_BINDING", geti(GL_VERTEX_ARRAY_BINDING), 0);
    // With vertex array 0 bound, the element buffer binding reads as 0 too; the
    // draw-indirect binding is a 4.0 enum, read only where the context has it.
    expectEq(out, "GL_ELEMENT_ARRAY_BUFFER_BINDING", geti(GL_ELEMENT_ARRAY_BUFFER_BINDING), 0);
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    if (major >= 4) {
        const GLenum drawIndirectBinding = 0x8F43;
        expectEq(out, "GL_DRAW_INDIRECT_BUFFER_BINDING", geti(drawIndirectBinding), 0);
    }

    // Two elements because the query may write a front and a back mode; the first is the one
    // compared.
    GLint polygonMode[2] = {GL_FILL, GL_FILL};
    glGetIntegerv(GL_POLYGON_MODE, polygonMode);
    expectEq(out, "GL_POLYGON_MODE", polygonMode[0], GL_FILL);
    expectEq(out, "GL_CULL_FACE", glIsEnabled(GL_CULL_FACE), GL_FALSE);
    expectEq(out, "GL_FRONT_FACE", geti(GL_FRONT_FACE), GL_CCW);
    expectEq(out, "GL_BLEND", glIsEnabled(GL_BLEND), GL_FALSE);
    // Checked even with blending off, as the equation and factors outlive glDisable and would
    // affect the host's next blended draw.
    expectEq(out, "GL_BLEND_EQUATION_RGB", geti(GL_BLEND_EQUATION_RGB), GL_FUNC_ADD);
    expectEq(out, "GL_BLEND_EQUATION_ALPHA", geti(GL_BLEND_EQUATION_ALPHA), GL_FUNC_ADD);
    expectEq(out, "GL_BLEND_SRC_RGB", geti(GL_BLEND_SRC_RGB), GL_ONE);
    expectEq(out, "GL_BLEND_SRC_ALPHA", geti(GL_BLEND_SRC_ALPHA), GL_ONE);
    expectEq(out, "GL_BLEND_DST_RGB", geti(GL_BLEND_DST_RGB), GL_ZERO);
    expectEq(out, "GL_BLEND_DST_ALPHA", geti(GL_BLEND_DST_ALPHA), GL_ZERO);
    expectEq(out, "GL_DEPTH_TEST", glIsEnabled(GL_DEPTH_TEST), GL_FALSE);
    expectEq(out, "GL_DEPTH_WRITEMASK", geti(GL_DEPTH_WRITEMASK), GL_TRUE);
    expectEq(out, "GL_DEPTH_FUNC", geti(GL_DEPTH_FUNC), GL_LESS);
    GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    // Four flags become a single 1 or 0, so the message says that some channel is masked but not
    // which.
    expectEq(out, "GL_COLOR_WRITEMASK", (mask[0] && mask[1] && mask[2] && mask[3]) ? 1 : 0, 1);

    expectEq(out, "GL_DRAW_FRAMEBUFFER_BINDING", geti(GL_DRAW_FRAMEBUFFER_BINDING), want.framebuffer);
    expectEq(out, "GL_READ_FRAMEBUFFER_BINDING", geti(GL_READ_FRAMEBUFFER_BINDING), want.framebuffer);
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // Compared in the order x, y, width, height; a viewport that is wrong throughout gives four
    // lines with the same name.
    for (int i = 0; i < 4; ++i) expectEq(out, "GL_VIEWPORT", viewport[i], want.viewport[i]);

    // Reuses the snapshot function so that both sides are read the same way; only the pixel store
    // fields are compared from it.
    const HostGlState now = captureHostState();
    expectEq(out, "GL_UNPACK_ALIGNMENT", now.unpackAlignment, want.unpackAlignment);
    expectEq(out, "GL_UNPACK_ROW_LENGTH", now.unpackRowLength, want.unpackRowLength);
    expectEq(out, "GL_UNPACK_SKIP_ROWS", now.unpackSkipRows, want.unpackSkipRows);
    expectEq(out, "GL_UNPACK_SKIP_PIXELS", now.unpackSkipPixels, want.unpackSkipPixels);
    expectEq(out, "GL_PACK_ALIGNMENT", now.packAlignment, want.packAlignment);
    expectEq(out, "GL_PACK_ROW_LENGTH", now.packRowLength, want.packRowLength);
    expectEq(out, "GL_PACK_SKIP_ROWS", now.packSkipRows, want.packSkipRows);
    expectEq(out, "GL_PACK_SKIP_PIXELS", now.packSkipPixels, want.packSkipPixels);

    // Every flag was cleared at the start, so an error found here comes from one of the queries
    // above.
    const GLenum late = glGetError();
    expectEq(out, "glGetError after the checks", static_cast<GLint>(late), GL_NO_ERROR);
    return out;
}

// Runs the whole check anew and returns an empty text when the contract holds. Since the check
// empties the error flags, a second call no longer reports an error the first one found.
std::string describeViolations(const HostGlState& expected) {
    std::string text;
    for (const std::string& line : contractViolations(expected)) text += line + "\n";
    return text;
}

}  // namespace testsupport

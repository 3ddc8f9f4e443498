#pragma once
// A linked program: the shared full-screen vertex shader plus one fragment
// body (or a vertex body whose output is captured), with a cache of uniform
// locations by name.

#include <glad/gl.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvido {

// Compiles one shader; 0 on failure, after logging the two failure lines.
GLuint compileShader(GLenum type, const std::string& text);

// The texts handed to GL: "#version 330 core", then (fragment only) the panel
// header for output programs, then the shared piece the body builds on (the
// text itself; empty for none), then the body.
std::string vertexShaderText();
std::string fragmentShaderText(std::string_view body, bool withHudHeader, std::string_view piece = {});

struct ShaderProgram {
    GLuint program = 0;
    std::vector<std::pair<std::string, GLint>> uniformCache;

    // Compiles and links; on success replaces the slot's program, empties the
    // cache and parks every sampler uniform on units 8 and up. On failure the
    // previous program stays and the failure is logged. piece: as for
    // fragmentShaderText.
    bool link(std::string_view fragmentBody, bool withHudHeader, std::string_view piece = {});
    // A program of one vertex body whose output `varying` is captured by
    // transform feedback (drawn with the rasteriser off; the fragment stage
    // is a stub some drivers want present). Otherwise as link.
    bool linkCapture(std::string_view vertexBody, const char* varying);
    // Location by name through the cache; -1 when absent or not built.
    GLint uniform(std::string_view name);
    void release();

private:
    // Links the two compiled stages (either 0: a failure, both deleted) with
    // `captured` as the one captured output when not null.
    bool linkStages(GLuint vertex, GLuint fragment, const char* captured);
};

}  // namespace tarvido

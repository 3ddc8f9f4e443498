/*
 * Builds GLSL programs from text pieces and looks up their uniforms. Both link functions assemble
 * the stage texts, compile them and hand the two shader names to linkStages, which owns them from
 * then on. A new program replaces the held one only after it has linked, so a failed rebuild
 * leaves the previous program and its cached locations usable. Every call here that reaches GL
 * needs the context current.
 */
#include "gpu/ShaderProgram.h"

#include <array>

#include "ffgl/Log.h"
#include "shaders/ShaderSources.h"

namespace tarvido {
namespace {
// GLSL accepts #version only ahead of all other code, so it is prepended here and the bodies must
// not carry their own.
constexpr char kVersionLine[] = "#version 330 core\n";
constexpr int kLogBufferBytes = 2048;
constexpr int kFirstParkingUnit = 8;
// The fragment stage of a captured program: never run (the rasteriser is
// off), present because a program without one is left to the driver.
constexpr char kCaptureFragmentStub[] =
    "layout( location = 0 ) out vec4 oColor;\nvoid main() { oColor = vec4(0.0); }\n";

void logFailure(const char* headline, const std::array<char, kLogBufferBytes>& log) {
    ffgl::hostLog(headline);
    ffgl::hostLog(log.data());
}
}  // namespace

std::string vertexShaderText() {
    std::string text = kVersionLine;
    text += shaderSource("fullscreen.vert");
    return text;
}

// The order matters: GLSL needs declarations before their use, so the body comes last and can
// refer to the header and the piece.
std::string fragmentShaderText(std::string_view body, bool withHudHeader, std::string_view piece) {
    std::string text = kVersionLine;
    if (withHudHeader) text += shaderSource("hud_header.glsl");
    text += piece;
    text += body;
    return text;
}

GLuint compileShader(GLenum type, const std::string& text) {
    GLuint shader = glCreateShader(type);
    if (shader == 0) return 0;
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled == GL_TRUE) return shader;
    std::array<char, kLogBufferBytes> log{};
    // The zeroed array and the length one short of it keep the text terminated; a longer log is
    // cut at 2046 characters.
    glGetShaderInfoLog(shader, kLogBufferBytes - 1, nullptr, log.data());
    logFailure("Qel Tarvido: shader compile failed:", log);
    glDeleteShader(shader);
    return 0;
}

bool ShaderProgram::link(std::string_view fragmentBody, bool withHudHeader, std::string_view piece) {
    // Both stages are always compiled, so that each broken text is reported.
    const GLuint vertex = compileShader(GL_VERTEX_SHADER, vertexShaderText());
    const GLuint fragment = compileShader(GL_FRAGMENT_SHADER, fragmentShaderText(fragmentBody, withHudHeader, piece));
    return linkStages(vertex, fragment, nullptr);
}

bool ShaderProgram::linkCapture(std::string_view vertexBody, const char* varying) {
    std::string vertexText = kVersionLine;
    vertexText += vertexBody;
    const GLuint vertex = compileShader(GL_VERTEX_SHADER, vertexText);
    const GLuint fragment = compileShader(GL_FRAGMENT_SHADER, fragmentShaderText(kCaptureFragmentStub, false));
    return linkStages(vertex, fragment, varying);
}

// Takes ownership of both shaders: every path out deletes them, so callers must not use the names
// afterwards.
bool ShaderProgram::linkStages(GLuint vertex, GLuint fragment, const char* captured) {
    if (vertex == 0 || fragment == 0) {
        if (vertex != 0) glDeleteShader(vertex);
        if (fragment != 0) glDeleteShader(fragment);
        return false;
    }
    const GLuint linked = glCreateProgram();
    if (linked == 0) {
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        return false;
    }
    glAttachShader(linked, vertex);
    glAttachShader(linked, fragment);
    // Captured outputs take effect only at the next link, so this has to come before
    // glLinkProgram.
    if (captured != nullptr) glTransformFeedbackVaryings(linked, 1, &captured, GL_INTERLEAVED_ATTRIBS);
    glLinkProgram(linked);
    // A linked program keeps its own executable, so the shaders can go now; detached first, they
    // are freed at once instead of living as long as the program.
    glDetachShader(linked, vertex);
    glDetachShader(linked, fragment);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint status = GL_FALSE;
    glGetProgramiv(linked, GL_LINK_STATUS, &status);
    if (status != GL_TRUE) {
        std::array<char, kLogBufferBytes> log{};
        glGetProgramInfoLog(linked, kLogBufferBytes - 1, nullptr, log.data());
        logFailure("Qel Tarvido: program link failed:", log);
        glDeleteProgram(linked);
        return false;
    }
    if (program != 0) glDeleteProgram(program);
    program = linked;
    // Locations belong to one linked program; keeping the old ones could set the wrong uniforms in
    // the new one.
    uniformCache.clear();

    // Park every sampler on a unit of its own from 8 up: a pass assigns units
    // 0..7 to the samplers it uses, and one it leaves alone must not alias a
    // texture the pass bound (a feedback loop or a wrong read otherwise).
    glUseProgram(program);
    GLint active = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &active);
    int parked = 0;
    for (GLint i = 0; i < active; ++i) {
        std::array<char, 128> name{};
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, static_cast<GLuint>(i), 127, nullptr, &size, &type, name.data());
        if (type != GL_SAMPLER_2D) continue;
        const GLint location = glGetUniformLocation(program, name.data());
        // Uniforms without a location, such as members of uniform blocks, cannot be set this way.
        if (location < 0) continue;
        glUniform1i(location, kFirstParkingUnit + parked);
        // Counts parked samplers, not uniforms: with a float at index 0 and samplers at 1 and 2,
        // the samplers get units 8 and 9.
        ++parked;
    }
    // No program stays current after a link, so a caller must select it before setting uniforms.
    glUseProgram(0);
    return true;
}

// A hit compares views and allocates nothing; a miss copies the name, since GL needs it
// null-terminated. An answer of -1 is cached too, so an absent name asks GL once; link and release
// empty the cache, so a -1 stored before the first link does not outlive it.
GLint ShaderProgram::uniform(std::string_view name) {
    for (const auto& entry : uniformCache)
        if (entry.first == name) return entry.second;
    std::string key(name);
    const GLint location = program != 0 ? glGetUniformLocation(program, key.c_str()) : -1;
    uniformCache.emplace_back(std::move(key), location);
    return location;
}

void ShaderProgram::release() {
    if (program != 0) glDeleteProgram(program);
    // The zero makes a repeated release harmless and lets uniform answer -1 until the next link.
    program = 0;
    uniformCache.clear();
}

}  // namespace tarvido

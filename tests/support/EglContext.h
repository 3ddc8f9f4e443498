#pragma once
// A headless OpenGL 3.3 core context on Mesa through EGL's surfaceless
// platform, with an offscreen framebuffer standing in for a host's.

#include <glad/gl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class EglContext {
public:
    // Creates the display and context, makes it current and loads this test
    // program's own GL entry points. ok() tells whether it worked; error() why.
    EglContext();
    ~EglContext();
    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    bool makeCurrent();
    void releaseCurrent();

private:
    void* display_ = nullptr;
    void* context_ = nullptr;
    bool ok_ = false;
    std::string error_;
};

// The process-wide context every GL test shares (made on first use).
EglContext& sharedContext();

// An RGBA8 texture with a framebuffer, as a host renders into.
struct HostFramebuffer {
    GLuint texture = 0;
    GLuint framebuffer = 0;
    int width = 0;
    int height = 0;
    bool create(int w, int h);
    void destroy();
    // Fills the whole framebuffer with one colour (no state left changed but
    // the clear colour, which is restored).
    void clear(float r, float g, float b, float a);
    // Reads the framebuffer back as RGBA8, rows bottom-up (GL order).
    std::vector<uint8_t> read() const { return read(0, 0, width, height); }
    // The same for the w x h rectangle whose lower-left pixel is (x, y).
    std::vector<uint8_t> read(int x, int y, int w, int h) const;
};

// An RGBA8 texture of hardware size hw x hh whose lower-left w x h texels hold
// `pixels` (RGBA8, bottom-up rows); the rest is filled with a marker colour.
GLuint makeTexture(int w, int h, int hw, int hh, const std::vector<uint8_t>& pixels);

// Replaces the lower-left w x h texels of an RGBA8 texture (pixel store and
// bindings saved and restored, so a host's unusual values do not matter).
void uploadTexture(GLuint texture, int w, int h, const std::vector<uint8_t>& pixels);

// Deterministic test picture: every texel different, alpha varied too.
std::vector<uint8_t> testPicture(int w, int h, uint32_t seed = 1);

// Writes RGBA8 pixels (bottom-up rows) to a PNG file, top row first, at
// zlib's best compression; a picture whose alpha is 255 throughout is
// written without its alpha channel (a quarter fewer bytes to compress, and
// the same picture). False when the file cannot be written.
bool writePng(const std::string& path, int w, int h, const std::vector<uint8_t>& rgbaBottomUp);

// Reads a PNG of any colour type and depth as RGBA8 rows bottom-up (as
// writePng takes them); 16-bit channels are cut to 8, a missing alpha is 255.
// False, with `error` saying why and the outputs unchanged, when the file
// cannot be read or is no PNG.
bool readPng(const std::string& path, int& w, int& h, std::vector<uint8_t>& rgbaBottomUp, std::string& error);

}  // namespace testsupport

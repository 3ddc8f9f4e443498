/*
 * Brings up an OpenGL 3.3 core context without a window and gives GL tests a framebuffer,
 * textures, generated pixels and PNG files to work with. The context has to be current and its GL
 * entry points loaded before a framebuffer or texture helper runs, since they call GL directly.
 * Helpers that bind an object first note the previous binding and put it back, so the code under
 * test finds its state as it was. Pixels pass between the helpers as tightly packed RGBA8 with the
 * bottom row first; the PNG functions turn the rows over, because PNG stores the top row first.
 */
#include "support/EglContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <png.h>

#include <cstdio>
#include <memory>

namespace testsupport {

namespace {
// The test's own uploads and reads must work whatever pixel store a test set
// up to catch the plugin, and put it back afterwards.
struct PixelStore {
    bool unpack = true;
    GLint values[4] = {};
    GLenum names[4] = {};
    // Saves one direction's four values and replaces them, so that rows lie in client memory w * 4
    // bytes apart with no gaps. The caller must keep the result and call restore() on it; no
    // destructor does that.
    static PixelStore tight(bool unpack) {
        PixelStore s;
        s.unpack = unpack;
        const GLenum u[4] = {GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS};
        const GLenum p[4] = {GL_PACK_ALIGNMENT, GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS};
        for (int i = 0; i < 4; ++i) {
            s.names[i] = unpack ? u[i] : p[i];
            glGetIntegerv(s.names[i], &s.values[i]);
            // Index 0 is the alignment, whose smallest legal value is 1. For the other three, 0
            // means no skipping and rows as long as the transfer is wide.
            glPixelStorei(s.names[i], i == 0 ? 1 : 0);
        }
        return s;
    }
    void restore() const {
        for (int i = 0; i < 4; ++i) glPixelStorei(names[i], values[i]);
    }
};
}  // namespace

// A step that fails leaves its reason in error_ and returns with ok_ still false. Handles obtained
// up to then are already in the members, so the destructor releases them.
EglContext::EglContext() {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr) {
        error_ = "eglGetPlatformDisplayEXT missing";
        return;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        error_ = "no surfaceless EGL display";
        return;
    }
    // Stored only once eglInitialize has succeeded, so a non-null display_ tells the destructor
    // that there is something to terminate.
    display_ = display;
    // Must come before eglCreateContext, which makes a context for the bound API; EGL's default is
    // OpenGL ES.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        error_ = "eglBindAPI(EGL_OPENGL_API) failed";
        return;
    }
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) {
        error_ = "eglCreateContext failed";
        return;
    }
    // makeCurrent() reads this member, so it has to be set before the call.
    context_ = context;
    if (!makeCurrent()) {
        error_ = "eglMakeCurrent failed";
        return;
    }
    // The loader asks the current context for its version, so it can run only after makeCurrent().
    if (gladLoadGL(reinterpret_cast<GLADloadfunc>(eglGetProcAddress)) == 0) {
        error_ = "loading GL entry points failed";
        return;
    }
    ok_ = true;
}

// Unbinds first, because EGL puts off destroying a context while it is still current.
EglContext::~EglContext() {
    if (display_ != nullptr) {
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context_ != nullptr) eglDestroyContext(display_, context_);
        eglTerminate(display_);
    }
}

// Binds the context to the calling thread with no surface, so drawing needs a framebuffer object
// as its target.
bool EglContext::makeCurrent() {
    return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
}

void EglContext::releaseCurrent() { eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }

// A failed creation is kept too: later calls return the same object with ok() false rather than
// trying again.
EglContext& sharedContext() {
    static EglContext* context = new EglContext();  // lives until exit, like a host's
    return *context;
}

// Both names are kept even when the framebuffer is incomplete, so destroy() is still due after a
// false result. Call destroy() before creating again, because the names are overwritten.
bool HostFramebuffer::create(int w, int h) {
    width = w;
    height = h;
    GLint previousTexture = 0, previousFramebuffer = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // GL's default minification filter expects mipmaps, and with level 0 alone the texture would
    // be incomplete for sampling.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
    return complete;
}

void HostFramebuffer::destroy() {
    if (framebuffer != 0) glDeleteFramebuffers(1, &framebuffer);
    if (texture != 0) glDeleteTextures(1, &texture);
    // With the names back at 0, a repeated call deletes nothing.
    framebuffer = texture = 0;
}

void HostFramebuffer::clear(float r, float g, float b, float a) {
    GLint previousFramebuffer = 0;
    GLfloat previousClear[4];
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, previousClear);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(previousClear[0], previousClear[1], previousClear[2], previousClear[3]);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
}

std::vector<uint8_t> HostFramebuffer::read(int x, int y, int w, int h) const {
    // Four bytes per pixel: a 2 x 3 rectangle takes 24. The cast makes the whole product a size_t.
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    GLint previousRead = 0, previousPackBuffer = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &previousPackBuffer);
    const PixelStore saved = PixelStore::tight(false);
    // Only the read target is rebound, so the draw framebuffer stays in place.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    // With a pack buffer bound, glReadPixels would take the pointer as an offset into that buffer.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    saved.restore();
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(previousPackBuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
    return pixels;
}

// Needs w <= hw, h <= hh and at least w * h * 4 bytes in pixels. The caller owns the returned
// texture.
GLuint makeTexture(int w, int h, int hw, int hh, const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> full(static_cast<size_t>(hw) * hh * 4);
    for (size_t i = 0; i < full.size(); i += 4) {  // marker colour outside the picture
        full[i] = 255;
        full[i + 1] = 0;
        full[i + 2] = 255;
        full[i + 3] = 255;
    }
    // The two buffers differ in row length. With w = 2 and hw = 4, texel (1, 1) is read from byte
    // (1 * 2 + 1) * 4 = 12 and written to byte (1 * 4 + 1) * 4 = 20.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                full[(static_cast<size_t>(y) * hw + x) * 4 + c] = pixels[(static_cast<size_t>(y) * w + x) * 4 + c];
    GLint previousTexture = 0, previousUnpack = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &previousUnpack);
    const PixelStore saved = PixelStore::tight(true);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, hw, hh, 0, GL_RGBA, GL_UNSIGNED_BYTE, full.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    saved.restore();
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(previousUnpack));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
    return texture;
}

// Writes into existing storage, so the texture must be at least w x h. Texels outside keep their
// values, including the marker colour from makeTexture().
void uploadTexture(GLuint texture, int w, int h, const std::vector<uint8_t>& pixels) {
    GLint previousTexture = 0, previousUnpack = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &previousUnpack);
    const PixelStore saved = PixelStore::tight(true);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    saved.restore();
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(previousUnpack));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
}

std::vector<uint8_t> testPicture(int w, int h, uint32_t seed) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    uint32_t s = seed * 2654435761u + 12345u;
    for (auto& v : p) {
        s = s * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator, working modulo 2^32, repeat
        // after short periods.
        v = static_cast<uint8_t>(s >> 24);
    }
    return p;
}

bool writePng(const std::string& path, int w, int h, const std::vector<uint8_t>& rgbaBottomUp) {
    bool opaque = true;
    // Alpha is byte 3 of each pixel; the scan stops at the first one that is not 255.
    for (size_t i = 3; i < rgbaBottomUp.size() && opaque; i += 4) opaque = rgbaBottomUp[i] == 255;
    const int channels = opaque ? 3 : 4;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back to this setjmp, which then returns non-zero, so
    // creation and write failures share one cleanup. The null tests come first because png_jmpbuf
    // needs a valid png.
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(static_cast<size_t>(w) * channels);
    // With h = 3 the stored rows go out as 2, 1, 0.
    for (int y = h - 1; y >= 0; --y) {
        const uint8_t* src = &rgbaBottomUp[static_cast<size_t>(y) * w * 4];
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) row[static_cast<size_t>(x) * channels + c] = src[x * 4 + c];
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes buffered bytes, so a full disk may show up only here.
    const bool closed = std::fclose(f) == 0;
    return closed;
}

bool readPng(const std::string& path, int& w, int& h, std::vector<uint8_t>& rgbaBottomUp, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = "cannot open " + path;
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // Locals touched after setjmp live outside its frame.
    std::vector<uint8_t> pixels;
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        error = path + " is no readable PNG";
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    // Turns palette entries into RGB, grey below 8 bits into 8 bits and a transparency chunk into
    // alpha. Together with the next calls it brings each pixel to the four bytes that the buffer
    // below is sized for.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Makes the info describe the converted rows; it must follow the last transformation request.
    png_read_update_info(png, info);
    const int width = static_cast<int>(png_get_image_width(png, info));
    const int height = static_cast<int>(png_get_image_height(png, info));
    pixels.resize(static_cast<size_t>(width) * height * 4);
    std::vector<png_bytep> rows(height);
    // Row pointers run backwards, so libpng's top row lands last in memory: with height 3, file
    // row 0 goes to stored row 2.
    for (int y = 0; y < height; ++y) rows[y] = &pixels[static_cast<size_t>(height - 1 - y) * width * 4];
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    // The outputs are assigned after the last libpng call that can jump, so a failed read leaves
    // them untouched.
    w = width;
    h = height;
    rgbaBottomUp = std::move(pixels);
    return true;
}

}  // namespace testsupport

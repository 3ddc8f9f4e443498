// The recorder of the test build of the plugin: the same plugin sources built
// against the debug variant of the GL loader, whose every entry point calls a
// hook after the driver returns. The hook decodes the calls whose waiting
// depends on their arguments and hands every call to StallRules. The host
// test reads the findings through the three functions exported below.

#include <glad/gl.h>

#include <cstdarg>
#include <string>

#include "StallRules.h"

namespace {

stallcheck::StallRules& rules() {
    static stallcheck::StallRules r;
    return r;
}

// Replaces the loader's default hooks, which would call glGetError after
// every call and so hide errors from the host's own check.
void preCall(const char*, GLADapiproc, int, ...) {}

void postCall(void* ret, const char* name, GLADapiproc, int lenArgs, ...) {
    stallcheck::GlCall c;
    c.name = name;
    const std::string& n = c.name;
    va_list ap;
    // The call's own arguments follow the count, promoted as variadic
    // arguments are (enums and names as unsigned, 64-bit values as such).
    va_start(ap, lenArgs);
    if (n == "glBindBuffer" || n == "glBeginQuery" || n == "glQueryCounter") {
        c.args.push_back(va_arg(ap, unsigned));
        c.args.push_back(va_arg(ap, unsigned));
    } else if (n == "glBindBufferBase") {
        c.args.push_back(va_arg(ap, unsigned));
        c.args.push_back(va_arg(ap, unsigned));
        c.args.push_back(va_arg(ap, unsigned));
    } else if (n == "glDeleteBuffers") {
        const int count = va_arg(ap, int);
        const GLuint* names = va_arg(ap, const GLuint*);
        c.args.push_back(static_cast<uint64_t>(count));
        for (int i = 0; names != nullptr && i < count; ++i) c.args.push_back(names[i]);
    } else if (n == "glBufferData") {
        c.args.push_back(va_arg(ap, unsigned));
    } else if (n == "glFenceSync") {
        c.ret = reinterpret_cast<uint64_t>(*static_cast<GLsync*>(ret));
    } else if (n == "glDeleteSync") {
        c.args.push_back(reinterpret_cast<uint64_t>(va_arg(ap, GLsync)));
    } else if (n == "glClientWaitSync") {
        c.args.push_back(reinterpret_cast<uint64_t>(va_arg(ap, GLsync)));
        c.args.push_back(va_arg(ap, unsigned));
        c.args.push_back(va_arg(ap, GLuint64));
        c.ret = *static_cast<GLenum*>(ret);
    } else if (n == "glGetSynciv") {
        c.args.push_back(reinterpret_cast<uint64_t>(va_arg(ap, GLsync)));
        c.args.push_back(va_arg(ap, unsigned));
        (void)va_arg(ap, int);
        (void)va_arg(ap, GLsizei*);
        const GLint* values = va_arg(ap, GLint*);
        if (values != nullptr) c.out = values[0];
    } else if (n == "glMapBuffer") {
        c.args.push_back(va_arg(ap, unsigned));
        c.args.push_back(va_arg(ap, unsigned));
    } else if (n == "glMapBufferRange" || n == "glGetBufferSubData") {
        c.args.push_back(va_arg(ap, unsigned));
        c.args.push_back(static_cast<uint64_t>(va_arg(ap, GLintptr)));
        c.args.push_back(static_cast<uint64_t>(va_arg(ap, GLsizeiptr)));
        if (n == "glMapBufferRange") c.args.push_back(va_arg(ap, unsigned));
    } else if (n == "glGetQueryObjectiv" || n == "glGetQueryObjectuiv") {
        c.args.push_back(va_arg(ap, unsigned));
        c.args.push_back(va_arg(ap, unsigned));
        const GLint* out = va_arg(ap, GLint*);
        if (out != nullptr) c.out = *out;
    } else if (n == "glGetQueryObjecti64v" || n == "glGetQueryObjectui64v") {
        c.args.push_back(va_arg(ap, unsigned));
        c.args.push_back(va_arg(ap, unsigned));
        const GLint64* out = va_arg(ap, GLint64*);
        if (out != nullptr) c.out = *out;
    }
    va_end(ap);
    rules().observe(c);
}

struct InstallHooks {
    InstallHooks() {
        gladSetGLPreCallback(preCall);
        gladSetGLPostCallback(postCall);
    }
} installHooks;

}  // namespace

extern "C" {

// Every finding since the last reset, one per line; empty when none.
__attribute__((visibility("default"))) const char* tarvidoStallFindings() {
    static std::string text;
    text.clear();
    for (const std::string& f : rules().findings()) text += f + "\n";
    return text.c_str();
}

// How often the plugin called the named GL function since the last reset.
__attribute__((visibility("default"))) unsigned long long tarvidoStallCallCount(const char* name) {
    return name == nullptr ? rules().totalCalls() : rules().count(name);
}

__attribute__((visibility("default"))) void tarvidoStallReset() { rules().resetCounts(); }
}

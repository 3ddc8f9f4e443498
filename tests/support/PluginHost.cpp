/*
 * Loads a plugin library, forwards calls to its plugMain and counts the GL objects alive in the
 * current context. Construction resolves the entry points and registers the module with
 * VirtualClock; the call helpers then wrap their argument in an FFMixed and go through the one
 * plugMain pointer. Check ok() before using them, because a failed load leaves that pointer null.
 */
#include "support/PluginHost.h"

#include <dlfcn.h>
#include <glad/gl.h>

#include "support/VirtualClock.h"

namespace testsupport {

PluginLibrary::PluginLibrary(const char* path) {
    // RTLD_NOW makes an unresolved symbol fail here, with a text in error(), instead of at some
    // later call.
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* e = dlerror();
        error_ = e != nullptr ? e : "dlopen failed";
        return;
    }
    plugMain_ = reinterpret_cast<decltype(plugMain_)>(dlsym(handle_, "plugMain"));
    setLog_ = reinterpret_cast<decltype(setLog_)>(dlsym(handle_, "SetLogCallback"));
    // SetLogCallback is optional, plugMain is not. Without plugMain the handle stays open until
    // the destructor closes it.
    if (plugMain_ == nullptr) {
        error_ = "plugMain not exported";
        return;
    }
    // The plugin's own calls of clock_gettime read the driven clocks too.
    VirtualClock::driveModule(reinterpret_cast<const void*>(plugMain_));
}

PluginLibrary::~PluginLibrary() {
    // Must come before dlclose, since the module is looked up among the objects still loaded.
    if (plugMain_ != nullptr) VirtualClock::forgetModule(reinterpret_cast<const void*>(plugMain_));
    if (handle_ != nullptr) dlclose(handle_);
}

ffgl::FFMixed PluginLibrary::call(uint32_t code, ffgl::FFMixed input, void* instance) const {
    return plugMain_(code, input, instance);
}

uint32_t PluginLibrary::callU(uint32_t code, uint32_t input, void* instance) const {
    return call(code, mixedU(input), instance).UIntValue;
}

uint32_t PluginLibrary::callP(uint32_t code, const void* input, void* instance) const {
    return call(code, mixedP(input), instance).UIntValue;
}

void PluginLibrary::setLogCallback(FFGLLogCallback log) const {
    if (setLog_ != nullptr) setLog_(log);
}

void* PluginLibrary::symbol(const char* name) const { return handle_ != nullptr ? dlsym(handle_, name) : nullptr; }

std::string LiveGlNames::describe() const {
    return "textures " + std::to_string(textures) + ", framebuffers " + std::to_string(framebuffers) +
           ", buffers " + std::to_string(buffers) + ", programs " + std::to_string(programs) + ", shaders " +
           std::to_string(shaders) + ", samplers " + std::to_string(samplers) + ", vertex arrays " +
           std::to_string(vertexArrays) + ", queries " + std::to_string(queries) + ", renderbuffers " +
           std::to_string(renderbuffers);
}

// Names above maxName go uncounted. A name that was generated but never bound is not yet an object
// for calls such as glIsTexture and adds nothing.
LiveGlNames countLiveGlNames(unsigned maxName) {
    LiveGlNames n;
    for (GLuint name = 1; name <= maxName; ++name) {
        n.textures += glIsTexture(name) ? 1 : 0;
        n.framebuffers += glIsFramebuffer(name) ? 1 : 0;
        n.buffers += glIsBuffer(name) ? 1 : 0;
        n.programs += glIsProgram(name) ? 1 : 0;
        n.shaders += glIsShader(name) ? 1 : 0;
        n.samplers += glIsSampler(name) ? 1 : 0;
        n.vertexArrays += glIsVertexArray(name) ? 1 : 0;
        n.queries += glIsQuery(name) ? 1 : 0;
        n.renderbuffers += glIsRenderbuffer(name) ? 1 : 0;
    }
    return n;
}

}  // namespace testsupport

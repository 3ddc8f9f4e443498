#pragma once
// Drives the built plugin as a host does: dlopen() it, resolve plugMain and
// call it with function codes and protocol records only. The library is
// registered with the VirtualClock, so that a driven clock reaches it.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ffgl/FFGL.h"

// The plugin a test executable drives unless told another: the product, but
// for a build of some host tests against a second build of the plugin.
#ifndef TARVIDO_HOST_PLUGIN_PATH
#define TARVIDO_HOST_PLUGIN_PATH TARVIDO_PLUGIN_PATH
#endif

namespace testsupport {

class PluginLibrary {
public:
    explicit PluginLibrary(const char* path = TARVIDO_HOST_PLUGIN_PATH);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    bool ok() const { return plugMain_ != nullptr; }
    const std::string& error() const { return error_; }

    ffgl::FFMixed call(uint32_t code, ffgl::FFMixed input = {}, void* instance = nullptr) const;
    uint32_t callU(uint32_t code, uint32_t input = 0, void* instance = nullptr) const;
    uint32_t callP(uint32_t code, const void* input, void* instance = nullptr) const;
    void setLogCallback(FFGLLogCallback log) const;
    // The symbol by name, for checking what the library exports.
    void* symbol(const char* name) const;

private:
    void* handle_ = nullptr;
    decltype(&plugMain) plugMain_ = nullptr;
    decltype(&SetLogCallback) setLog_ = nullptr;
    std::string error_;
};

inline ffgl::FFMixed mixedU(uint32_t v) {
    ffgl::FFMixed m;
    m.PointerValue = nullptr;
    m.UIntValue = v;
    return m;
}
inline ffgl::FFMixed mixedP(const void* p) {
    ffgl::FFMixed m;
    m.PointerValue = const_cast<void*>(p);
    return m;
}
inline float floatOf(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
inline uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// Live GL object names of every kind the plugin makes, found by probing the
// low name range (drivers hand names out from 1 upward).
struct LiveGlNames {
    int textures = 0, framebuffers = 0, buffers = 0, programs = 0, shaders = 0, samplers = 0, vertexArrays = 0,
        queries = 0, renderbuffers = 0;
    bool operator==(const LiveGlNames&) const = default;
    std::string describe() const;
};
LiveGlNames countLiveGlNames(unsigned maxName = 4096);

}  // namespace testsupport

#pragma once
// One plugin instance driven as a host drives it: a host framebuffer, the
// instance made through plugMain, parameters set and frames rendered through
// plugMain only. After every call the GL context contract and glGetError are
// checked; violations are collected (with the call that caused them) so that
// a test can assert there were none and a long run can count them.
//
// Shared by the host tests and the virtual show. Needs a current GL context
// (the shared EGL context in tests).

#include <string>
#include <vector>

#include "ffgl/FFGL.h"
#include "support/EglContext.h"
#include "support/GlContract.h"
#include "support/PluginHost.h"

namespace testsupport {

class HostSession {
public:
    explicit HostSession(const PluginLibrary& lib) : lib_(lib) {}
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Makes a framebuffer of fbWidth x fbHeight and an instance whose
    // viewport covers it. False (with a violation line) when either fails.
    bool instantiate(int fbWidth, int fbHeight);
    // De-instantiates; safe to repeat. The host framebuffer stays.
    void deinstantiate();

    // FF_SET_PARAMETER with a float value (booleans as 0 or 1).
    uint32_t setParameter(uint32_t index, float value);
    float parameter(uint32_t index);
    // FF_GET_PARAMETER_DISPLAY_NAME-style texts are read by the caller through
    // lib() when needed.

    // One host frame with `input` (null: no input record) into `viewport`
    // (x, y, width, height); the whole framebuffer when viewport is null.
    uint32_t frame(ffgl::FFGLTextureStruct* input, const GLint* viewport = nullptr);

    // The host framebuffer as RGBA8, rows bottom-up.
    std::vector<uint8_t> read() const { return host_.read(); }
    HostFramebuffer& framebuffer() { return host_; }
    void* instance() const { return instance_; }
    const PluginLibrary& lib() const { return lib_; }

    // Contract violations seen so far, each prefixed with the call.
    const std::vector<std::string>& violations() const { return violations_; }
    std::string describeViolations() const;
    void clearViolations() { violations_.clear(); }

private:
    void bindHost(const GLint viewport[4]);
    void check(const char* call);

    const PluginLibrary& lib_;
    HostFramebuffer host_;
    GLint fullViewport_[4] = {0, 0, 0, 0};
    HostGlState expected_;
    void* instance_ = nullptr;
    std::vector<std::string> violations_;
};

}  // namespace testsupport

/*
 * Plays the host for one plugin instance and checks the GL contract around its calls. Each call
 * follows the same path: bindHost() sets framebuffer and viewport and takes the snapshot, the
 * library is called, and check() adds any deviation to violations_ under the call's name. A
 * context must be current throughout.
 */
#include "support/HostSession.h"

#include <cstdint>

namespace testsupport {

// The instance goes first, since its last call still binds the host framebuffer. To see violations
// from that call, use deinstantiate() before the session ends.
HostSession::~HostSession() {
    deinstantiate();
    host_.destroy();
}

void HostSession::bindHost(const GLint viewport[4]) {
    glBindFramebuffer(GL_FRAMEBUFFER, host_.framebuffer);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    expected_ = captureHostState();
}

void HostSession::check(const char* call) {
    for (const std::string& v : contractViolations(expected_)) violations_.push_back(std::string(call) + ": " + v);
}

bool HostSession::instantiate(int fbWidth, int fbHeight) {
    deinstantiate();
    host_.destroy();
    if (!host_.create(fbWidth, fbHeight)) {
        violations_.push_back("host framebuffer could not be made");
        return false;
    }
    fullViewport_[2] = fbWidth;
    fullViewport_[3] = fbHeight;
    bindHost(fullViewport_);
    ffgl::FFGLViewportStruct vp{0, 0, static_cast<uint32_t>(fbWidth), static_cast<uint32_t>(fbHeight)};
    void* made = lib_.call(ffgl::FF_INSTANTIATE_GL, mixedP(&vp)).PointerValue;
    // Checked before the result is judged, because a failed instantiation must leave the host's
    // state intact too.
    check("instantiate");
    // Failure can arrive as a null pointer or as FF_FAIL in the pointer field; instance_ then
    // stays null.
    if (made == nullptr || reinterpret_cast<uintptr_t>(made) == uintptr_t{ffgl::FF_FAIL}) {
        violations_.push_back("instantiate failed");
        return false;
    }
    instance_ = made;
    return true;
}

void HostSession::deinstantiate() {
    if (instance_ == nullptr) return;
    bindHost(fullViewport_);
    if (lib_.callU(ffgl::FF_DEINSTANTIATE_GL, 0, instance_) != ffgl::FF_SUCCESS)
        violations_.push_back("de-instantiate failed");
    check("de-instantiate");
    // Cleared even after a failure, so the destructor does not try again.
    instance_ = nullptr;
}

uint32_t HostSession::setParameter(uint32_t index, float value) {
    ffgl::SetParameterStruct s{index, mixedU(bitsOf(value))};
    bindHost(fullViewport_);
    const uint32_t r = lib_.callP(ffgl::FF_SET_PARAMETER, &s, instance_);
    check("set parameter");
    return r;
}

float HostSession::parameter(uint32_t index) {
    bindHost(fullViewport_);
    const uint32_t bits = lib_.callU(ffgl::FF_GET_PARAMETER, index, instance_);
    check("get parameter");
    return floatOf(bits);
}

// A null viewport means the full framebuffer, and a null input sends a count of 0 with no array.
// `inputs` and `record` live only until this function returns.
uint32_t HostSession::frame(ffgl::FFGLTextureStruct* input, const GLint* viewport) {
    bindHost(viewport != nullptr ? viewport : fullViewport_);
    ffgl::FFGLTextureStruct* inputs[] = {input};
    ffgl::ProcessOpenGLStruct record{input != nullptr ? 1u : 0u, input != nullptr ? inputs : nullptr,
                                     host_.framebuffer};
    const uint32_t r = lib_.callP(ffgl::FF_PROCESS_OPENGL, &record, instance_);
    check("frame");
    return r;
}

std::string HostSession::describeViolations() const {
    std::string out;
    for (const std::string& v : violations_) out += v + "\n";
    return out;
}

}  // namespace testsupport

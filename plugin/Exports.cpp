// The three functions the host sees. Only this file exports anything.

#include "ffgl/Dispatch.h"
#include "ffgl/Log.h"
#include "ffgl/PluginInfo.h"

namespace tarvido {
const ffgl::CFFGLPluginInfo* registeredPlugin();
}

// Naming the registration here keeps it in the link: it lives in the static
// core library, and nothing else refers to it.
[[maybe_unused]] static const ffgl::CFFGLPluginInfo* const kRegistration = tarvido::registeredPlugin();

#if defined(_WIN32)
#define TARVIDO_EXPORT extern "C" __declspec(dllexport)
#else
#define TARVIDO_EXPORT extern "C" __attribute__((visibility("default")))
#endif

TARVIDO_EXPORT ffgl::FFMixed FFGL_CALL ffgl_sdk_plugMain(uint32_t functionCode, ffgl::FFMixed inputValue,
                                                          void* instanceID) {
    return ffgl::dispatchHostCall(functionCode, inputValue, instanceID);
}

// Nothing may unwind into the host: whatever escapes below becomes FF_FAIL.
TARVIDO_EXPORT ffgl::FFMixed FFGL_CALL plugMain(uint32_t functionCode, ffgl::FFMixed inputValue,
                                                void* instanceID) {
    try {
        return ffgl_sdk_plugMain(functionCode, inputValue, instanceID);
    } catch (...) {
        ffgl::FFMixed failed;
        failed.PointerValue = nullptr;
        failed.UIntValue = ffgl::FF_FAIL;
        return failed;
    }
}

TARVIDO_EXPORT void FFGL_CALL SetLogCallback(FFGLLogCallback log) { ffgl::setHostLogCallback(log); }

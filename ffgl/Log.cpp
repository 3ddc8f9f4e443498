#include "ffgl/Log.h"

#include <atomic>

namespace ffgl {
namespace {
// Written by the host before use (usually once, right after loading) and read on
// the render thread; an atomic pointer keeps that well-defined without a lock.
std::atomic<FFGLLogCallback> gLog{nullptr};
}  // namespace

void setHostLogCallback(FFGLLogCallback log) { gLog.store(log, std::memory_order_release); }

void hostLog(const char* text) {
    FFGLLogCallback log = gLog.load(std::memory_order_acquire);
    if (log != nullptr && text != nullptr) log(text);
}

}  // namespace ffgl

#pragma once
#include "ffgl/FFGL.h"

namespace ffgl {

// The dispatcher behind the exported ffgl_sdk_plugMain. Exceptions from the
// plugin's operations pass through; plugMain is the barrier.
FFMixed dispatchHostCall(uint32_t functionCode, FFMixed inputValue, void* instanceID);

}  // namespace ffgl

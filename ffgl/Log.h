#pragma once
#include "ffgl/FFGL.h"

namespace ffgl {

// Stores the host's log function (replacing any earlier one); null removes it.
void setHostLogCallback(FFGLLogCallback log);

// Hands one zero-terminated message to the host's log function. Nothing is
// prefixed or buffered; a null text or a missing log function does nothing.
void hostLog(const char* text);

}  // namespace ffgl

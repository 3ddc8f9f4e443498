// The plugin's identity as the host sees it, registered at library load.

#include "ffgl/PluginInfo.h"
#include "glload/GlLoader.h"
#include "plugin/Tarvido.h"

namespace tarvido {
namespace {

ffgl::FFResult createInstance(ffgl::CFFGLPlugin** instance) {
    if (instance == nullptr) return ffgl::FF_FAIL;
    *instance = new Tarvido();
    return ffgl::FF_SUCCESS;
}

#define TARVIDO_NAME "Qel Tarvido"

const ffgl::CFFGLPluginInfo registration(
    &createInstance, "QTVD", TARVIDO_NAME, 2, 1, 1, 1, ffgl::FF_EFFECT,
    TARVIDO_NAME ": measure camera lag, predict camera ahead (-ms), delay camera (+ms), smooth slower cameras.",
    TARVIDO_NAME " 1.1.2 by Qel Tarvido Video: puts a live camera back in time with the show.",
    &loadGlEntryPoints);

}  // namespace

// Referenced by the host entry points so the linker keeps the registration
// even though nothing else names it.
const ffgl::CFFGLPluginInfo* registeredPlugin() { return &registration; }

}  // namespace tarvido

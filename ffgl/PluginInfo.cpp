/*
 * Fills the identity records once, in the constructor, and publishes the object through one global
 * pointer that the dispatcher reads on its calls. Only the address is kept, so the object must
 * live as long as the host may call.
 */
#include "ffgl/PluginInfo.h"

#include <algorithm>
#include <cstring>

namespace ffgl {
namespace {
const CFFGLPluginInfo* gRegistered = nullptr;

// Copies at most n characters and zero-pads the rest: the record's ID and name
// arrays are not terminated when the text fills them.
void copyPadded(char* dst, size_t n, const char* src) {
    std::memset(dst, 0, n);
    if (src != nullptr) std::memcpy(dst, src, std::min(n, std::strlen(src)));
}
}  // namespace

CFFGLPluginInfo::CFFGLPluginInfo(PluginFactory factory, const char* uniqueId, const char* name,
                                 uint32_t apiMajor, uint32_t apiMinor, uint32_t pluginMajor,
                                 uint32_t pluginMinor, uint32_t pluginType, const char* description,
                                 const char* about, GlEntryPointLoader loadGl)
    : factory_(factory), loadGl_(loadGl) {
    info_.APIMajorVersion = apiMajor;
    info_.APIMinorVersion = apiMinor;
    copyPadded(info_.PluginUniqueID, sizeof info_.PluginUniqueID, uniqueId);
    copyPadded(info_.PluginName, sizeof info_.PluginName, name);
    info_.PluginType = pluginType;
    extended_.PluginMajorVersion = pluginMajor;
    extended_.PluginMinorVersion = pluginMinor;
    // Only the pointers are stored, unlike the ID and name, so both texts must outlive this
    // record.
    extended_.Description = description;
    extended_.About = about;
    extended_.FreeFrameExtendedDataSize = 0;
    extended_.FreeFrameExtendedDataBlock = nullptr;
    // Set last, once the records are filled; a second object would replace the first.
    gRegistered = this;
}

const CFFGLPluginInfo* CFFGLPluginInfo::registered() { return gRegistered; }

}  // namespace ffgl

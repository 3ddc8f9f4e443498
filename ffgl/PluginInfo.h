#pragma once
// The registration record: made once at library load by the plugin, read by
// the dispatcher for every query about the plugin's identity.

#include "ffgl/Plugin.h"

namespace ffgl {

using PluginFactory = FFResult (*)(CFFGLPlugin** instance);
// Loads the GL entry points before an instance's GL set-up; true on success.
using GlEntryPointLoader = bool (*)();

class CFFGLPluginInfo {
public:
    CFFGLPluginInfo(PluginFactory factory, const char* uniqueId, const char* name, uint32_t apiMajor,
                    uint32_t apiMinor, uint32_t pluginMajor, uint32_t pluginMinor, uint32_t pluginType,
                    const char* description, const char* about, GlEntryPointLoader loadGl);

    // The record made at library load, or null when none was made.
    static const CFFGLPluginInfo* registered();

    const PluginInfoStruct* info() const { return &info_; }
    const PluginExtendedInfoStruct* extendedInfo() const { return &extended_; }
    PluginFactory factory() const { return factory_; }
    GlEntryPointLoader glLoader() const { return loadGl_; }

private:
    PluginFactory factory_;
    GlEntryPointLoader loadGl_;
    PluginInfoStruct info_{};
    PluginExtendedInfoStruct extended_{};
};

}  // namespace ffgl

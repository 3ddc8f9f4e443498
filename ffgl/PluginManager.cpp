/*
 * Keeps each parameter's declaration, display name and pending event flags in one vector, whose
 * position is the parameter's index. A derived class declares parameters through setParamInfo;
 * later changes set flag bits, which takeEvents hands over and clears.
 */
#include "ffgl/PluginManager.h"

#include <algorithm>

namespace ffgl {
namespace {
const std::string kEmpty;
}

const char* CFFGLPluginManager::paramName(unsigned index) const {
    // Points into the stored string: a later setParamInfo may move or replace it, so declarations
    // should be finished before the host asks.
    return validParam(index) ? params_[index].name.c_str() : nullptr;
}

uint32_t CFFGLPluginManager::paramType(unsigned index) const {
    return validParam(index) ? params_[index].type : FF_TYPE_STANDARD;
}

float CFFGLPluginManager::paramDefault(unsigned index) const {
    return validParam(index) ? params_[index].defaultValue : 0.0f;
}

RangeStruct CFFGLPluginManager::paramRange(unsigned index) const {
    return validParam(index) ? params_[index].range : RangeStruct{0.0f, 1.0f};
}

const std::string& CFFGLPluginManager::paramDisplayName(unsigned index) const {
    return validParam(index) ? params_[index].displayName : kEmpty;
}

bool CFFGLPluginManager::setParamDisplayName(unsigned index, const std::string& name, bool notify) {
    if (!validParam(index)) return false;
    params_[index].displayName = name;
    if (notify) params_[index].pendingEvents |= FF_EVENT_FLAG_DISPLAY_NAME;
    return true;
}

bool CFFGLPluginManager::notifyParamValue(unsigned index) {
    if (!validParam(index)) return false;
    params_[index].pendingEvents |= FF_EVENT_FLAG_VALUE;
    return true;
}

uint32_t CFFGLPluginManager::pendingEventCount() const {
    return static_cast<uint32_t>(
        std::count_if(params_.begin(), params_.end(), [](const Param& p) { return p.pendingEvents != 0; }));
}

uint32_t CFFGLPluginManager::takeEvents(ParamEventStruct* out, uint32_t maxEvents) {
    uint32_t written = 0;
    for (unsigned i = 0; i < params_.size() && written < maxEvents; ++i) {
        if (params_[i].pendingEvents == 0) continue;
        out[written].ParameterNumber = i;
        out[written].eventFlags = params_[i].pendingEvents;
        params_[i].pendingEvents = 0;
        ++written;
    }
    return written;
}

void CFFGLPluginManager::setParamInfo(unsigned index, const char* name, uint32_t type, float defaultValue) {
    // Skipped indices become valid parameters with default contents: declaring index 3 in an empty
    // list makes four.
    if (index >= params_.size()) params_.resize(index + 1);
    Param& p = params_[index];
    p.name = name != nullptr ? name : "";
    p.type = type;
    // Only standard defaults are clamped: 1.5 becomes 1.0 for FF_TYPE_STANDARD but stays 1.5 for
    // FF_TYPE_INTEGER.
    p.defaultValue = type == FF_TYPE_STANDARD ? std::clamp(defaultValue, 0.0f, 1.0f) : defaultValue;
    // This resets the range, so setParamRange must come after this call.
    p.range = RangeStruct{0.0f, 1.0f};
}

void CFFGLPluginManager::setParamRange(unsigned index, float min, float max) {
    if (validParam(index)) params_[index].range = RangeStruct{min, max};
}

}  // namespace ffgl

#pragma once
// Parameter declarations and per-instance parameter metadata (display names
// and their change events), as the dispatcher reports them to the host.

#include <string>
#include <vector>

#include "ffgl/FFGL.h"

namespace ffgl {

class CFFGLPluginManager {
public:
    virtual ~CFFGLPluginManager() = default;

    unsigned paramCount() const { return static_cast<unsigned>(params_.size()); }
    bool validParam(unsigned index) const { return index < params_.size(); }
    // All accessors below answer a neutral value for an invalid index; the
    // dispatcher checks indices before it asks.
    const char* paramName(unsigned index) const;
    uint32_t paramType(unsigned index) const;
    float paramDefault(unsigned index) const;
    RangeStruct paramRange(unsigned index) const;
    const std::string& paramDisplayName(unsigned index) const;

    unsigned minInputs() const { return minInputs_; }
    unsigned maxInputs() const { return maxInputs_; }

    // Replaces the run-time display name of a parameter; with notify, the
    // host learns of it through the next parameter-event request.
    bool setParamDisplayName(unsigned index, const std::string& name, bool notify);
    // Tells the host, through the next parameter-event request, that the
    // plugin itself changed the value of a parameter (so a slider follows).
    bool notifyParamValue(unsigned index);

    // Parameters with pending event flags, and taking them (in parameter order,
    // at most maxEvents, clearing what was taken). Returns the number written.
    uint32_t pendingEventCount() const;
    uint32_t takeEvents(ParamEventStruct* out, uint32_t maxEvents);

protected:
    void setMinInputs(unsigned n) { minInputs_ = n; }
    void setMaxInputs(unsigned n) { maxInputs_ = n; }
    // Declares parameter `index` (declarations are made in index order). A
    // standard parameter's default is kept within [0, 1] like its default range.
    void setParamInfo(unsigned index, const char* name, uint32_t type, float defaultValue);
    void setParamRange(unsigned index, float min, float max);

private:
    struct Param {
        std::string name;
        uint32_t type = FF_TYPE_STANDARD;
        float defaultValue = 0.0f;
        RangeStruct range{0.0f, 1.0f};
        std::string displayName;
        uint64_t pendingEvents = 0;
    };
    std::vector<Param> params_;
    unsigned minInputs_ = 0;
    unsigned maxInputs_ = 0;
};

}  // namespace ffgl

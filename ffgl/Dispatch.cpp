// The host's single entry point: turns function codes into calls on the
// registration record, the query instance or a live instance. Every input from
// the host is checked before it is used: a null record, an unknown or stale
// instance handle, an index out of range, an unknown code or an empty string
// buffer answers FF_FAIL without touching the memory behind it.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "ffgl/Dispatch.h"
#include "ffgl/PluginInfo.h"

namespace ffgl {
namespace {

// Instances handed to the host. A handle is only ever dereferenced after it is
// found here, so a stale or forged handle is refused, not followed. A host may
// make, use and delete instances from several threads (one instance from one
// thread at a time), so the list and the query instance are kept under one
// lock; no GL work is done while it is held.
std::mutex gInstancesLock;
// Each entry came from the factory and is deleted by deinstantiate, or by instantiate when set-up
// fails, after removeInstance has taken it off.
std::vector<CFFGLPlugin*> gInstances;
// Kept apart from gInstances, so liveInstance refuses its address as a handle. It never goes
// through initGL, which is why it is deleted without deInitGL.
CFFGLPlugin* gQueryInstance = nullptr;

FFMixed result(uint32_t v) {
    FFMixed m{};
    // Clears the whole word first: where pointers are 8 bytes, UIntValue covers only 4, and a host
    // reading PointerValue would see the rest too.
    m.PointerValue = nullptr;
    m.UIntValue = v;
    return m;
}

FFMixed pointerResult(const void* p) {
    FFMixed m{};
    m.PointerValue = const_cast<void*>(p);
    return m;
}

// Sends a float as its bit pattern, not as a converted number: 1.0f travels as 0x3F800000, and
// floatFromBits turns that back into 1.0f. memcpy does this without breaking the aliasing rules.
FFMixed floatResult(float f) {
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return result(bits);
}

float floatFromBits(uint32_t bits) {
    float f = 0.0f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

CFFGLPlugin* liveInstance(void* handle) {
    if (handle == nullptr) return nullptr;
    const std::lock_guard<std::mutex> lock(gInstancesLock);
    // Compares addresses only, so nothing is read through an unknown handle. The lock ends on
    // return; after that the pointer stays valid only while no other thread deletes this instance.
    auto it = std::find(gInstances.begin(), gInstances.end(), static_cast<CFFGLPlugin*>(handle));
    return it != gInstances.end() ? *it : nullptr;
}

CFFGLPlugin* createThroughFactory() {
    const CFFGLPluginInfo* info = CFFGLPluginInfo::registered();
    if (info == nullptr || info->factory() == nullptr) return nullptr;
    CFFGLPlugin* instance = nullptr;
    if (info->factory()(&instance) != FF_SUCCESS) {
        // A failing factory may still have stored an object; if it stored none, deleting null does
        // nothing.
        delete instance;
        return nullptr;
    }
    return instance;
}

// The instance that answers questions needing none: made on first need.
CFFGLPlugin* queryInstance() {
    const std::lock_guard<std::mutex> lock(gInstancesLock);
    // The factory runs with the lock held, and the mutex is not recursive, so a plugin constructor
    // must not call back into anything here that takes it. If the factory fails, the pointer stays
    // null and the next question tries again.
    if (gQueryInstance == nullptr) gQueryInstance = createThroughFactory();
    return gQueryInstance;
}

void forgetQueryInstance() {
    CFFGLPlugin* query = nullptr;
    {
        // Detached under the lock but deleted outside it, so the plugin's destructor runs
        // unlocked. A later question makes a new query instance.
        const std::lock_guard<std::mutex> lock(gInstancesLock);
        query = gQueryInstance;
        gQueryInstance = nullptr;
    }
    delete query;
}

void addInstance(CFFGLPlugin* instance) {
    const std::lock_guard<std::mutex> lock(gInstancesLock);
    gInstances.push_back(instance);
}

// Takes the instance off the list; false when it was not on it (a stale
// handle, or another thread took it first).
bool removeInstance(CFFGLPlugin* instance) {
    // Search and erase share one lock, so of two threads deleting the same handle only one gets
    // true and goes on to destroy the object.
    const std::lock_guard<std::mutex> lock(gInstancesLock);
    const auto it = std::find(gInstances.begin(), gInstances.end(), instance);
    if (it == gInstances.end()) return false;
    gInstances.erase(it);
    return true;
}

// A live instance when the host named one, else the query instance.
CFFGLPlugin* anyInstance(void* handle) {
    if (handle != nullptr) return liveInstance(handle);
    return queryInstance();
}

FFMixed instantiate(const FFGLViewportStruct* viewport) {
    const CFFGLPluginInfo* info = CFFGLPluginInfo::registered();
    if (viewport == nullptr || info == nullptr) return result(FF_FAIL);
    CFFGLPlugin* instance = createThroughFactory();
    if (instance == nullptr) return result(FF_FAIL);
    // Text parameters are skipped because the stored default is a float. This runs before the
    // loader and initGL, so setFloatParameter must not depend on GL set-up.
    for (unsigned i = 0; i < instance->paramCount(); ++i) {
        if (instance->paramType(i) == FF_TYPE_TEXT) continue;
        if (instance->setFloatParameter(i, instance->paramDefault(i)) != FF_SUCCESS) {
            delete instance;
            return result(FF_FAIL);
        }
    }
    // Loading comes before initGL, which may need the entry points; a null loader skips the step.
    // On failure initGL has not run, so the object is deleted without deInitGL.
    if (info->glLoader() != nullptr && !info->glLoader()()) {
        delete instance;
        return result(FF_FAIL);
    }
    addInstance(instance);  // before set-up: a throw below must not leak it unnamed
    if (instance->initGL(viewport) != FF_SUCCESS) {
        // Taken off the list first so that no lookup finds it during teardown. deInitGL is called
        // even though initGL failed, so an override must cope with partly finished set-up.
        removeInstance(instance);
        instance->deInitGL();
        delete instance;
        return result(FF_FAIL);
    }
    // The handle is the CFFGLPlugin address as void*; liveInstance and deinstantiate cast back to
    // that same type, so a derived-class pointer must not be handed out instead.
    return pointerResult(instance);
}

FFMixed deinstantiate(void* handle) {
    CFFGLPlugin* instance = static_cast<CFFGLPlugin*>(handle);
    if (handle == nullptr || !removeInstance(instance)) return result(FF_FAIL);
    instance->deInitGL();
    delete instance;
    return result(FF_SUCCESS);
}

uint32_t capability(uint32_t code, const CFFGLPlugin* instance) {
    switch (code) {
        case FF_CAP_SET_TIME: return 0;
        case FF_CAP_MINIMUM_INPUT_FRAMES: return instance->minInputs();
        case FF_CAP_MAXIMUM_INPUT_FRAMES: return instance->maxInputs();
        case FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION: return instance->supportsTopLeftTextureOrientation() ? 1 : 0;
        default: return FF_FALSE;
    }
}

// Copies min(maxToWrite, length) characters, without a terminating zero.
FFMixed writeString(GetStringStruct* request, const std::string& text) {
    if (request == nullptr || request->stringBuffer.address == nullptr || request->stringBuffer.maxToWrite == 0)
        return result(FF_FAIL);
    // Longer text is cut: with maxToWrite 4, "Opacity" leaves "Opac" and still succeeds.
    const size_t n = std::min<size_t>(request->stringBuffer.maxToWrite, text.size());
    std::memcpy(request->stringBuffer.address, text.data(), n);
    return result(FF_SUCCESS);
}

// Works in stages: codes answered without an instance, codes any instance can answer, then codes
// that need the one the host named. An unknown code falls through to the end and fails.
FFMixed dispatch(uint32_t code, FFMixed input, void* handle) {
    const CFFGLPluginInfo* info = CFFGLPluginInfo::registered();
    switch (code) {
        case FF_GET_INFO:
            return info != nullptr ? pointerResult(info->info()) : result(FF_FAIL);
        case FF_GET_EXTENDED_INFO:
            return info != nullptr ? pointerResult(info->extendedInfo()) : result(FF_FAIL);
        case FF_INITIALISE_V2:
            return result(queryInstance() != nullptr ? FF_SUCCESS : FF_FAIL);
        case FF_DEINITIALISE:
            forgetQueryInstance();
            return result(FF_SUCCESS);
        case FF_INSTANTIATE_GL:
            return instantiate(static_cast<const FFGLViewportStruct*>(input.PointerValue));
        case FF_DEINSTANTIATE_GL:
            return deinstantiate(handle);
        default:
            break;
    }

    if (code == FF_GET_PLUGIN_SHORT_NAME) return pointerResult(nullptr);

    CFFGLPlugin* instance = anyInstance(handle);
    if (instance == nullptr) return result(FF_FAIL);
    // Calls that act on one instance's state need a real one, not the query instance.
    CFFGLPlugin* own = handle != nullptr ? instance : nullptr;
    // Depending on the case this word is a parameter index, a capability code, an input number or
    // a sample rate. Cases that take a record read input.PointerValue instead.
    const uint32_t index = input.UIntValue;

    switch (code) {
        case FF_GET_NUM_PARAMETERS:
            return result(instance->paramCount());
        case FF_GET_PARAMETER_NAME:
            return instance->validParam(index) ? pointerResult(instance->paramName(index)) : result(FF_FAIL);
        case FF_GET_PARAMETER_DEFAULT:
            // Without the check a bad index would get paramDefault's neutral 0.0f, which the host
            // could not tell from a real default.
            return instance->validParam(index) ? floatResult(instance->paramDefault(index)) : result(FF_FAIL);
        case FF_GET_PARAMETER_TYPE:
            return instance->validParam(index) ? result(instance->paramType(index)) : result(FF_FAIL);
        case FF_GET_PARAMETER_USAGE:
            return instance->validParam(index) ? result(0) : result(FF_FAIL);
        case FF_GET_PARAMETER_VISIBILITY:
            return instance->validParam(index) ? result(1) : result(FF_FAIL);
        case FF_GET_PLUGIN_CAPS:
            return result(capability(index, instance));
        case FF_ENABLE_PLUGIN_CAP:
            return result(capability(index, instance) != 0 ? FF_SUCCESS : FF_FAIL);
        case FF_GET_RANGE: {
            auto* request = static_cast<GetRangeStruct*>(input.PointerValue);
            if (request == nullptr || !instance->validParam(request->parameterNumber)) return result(FF_FAIL);
            request->range = instance->paramRange(request->parameterNumber);
            return result(FF_SUCCESS);
        }
        case FF_GET_PARAMETER_GROUP: {
            auto* request = static_cast<GetStringStruct*>(input.PointerValue);
            if (request == nullptr || !instance->validParam(request->parameterNumber)) return result(FF_FAIL);
            return writeString(request, std::string());
        }
        case FF_GET_INPUT_STATUS:
            // With maxInputs() of 2, inputs 0 and 1 are reported in use and 2 fails, whether or
            // not a texture is connected.
            return index < instance->maxInputs() ? result(FF_INPUT_INUSE) : result(FF_FAIL);
        case FF_CONNECT:
        case FF_DISCONNECT:
        case FF_RESIZE:
            return result(FF_SUCCESS);
        case FF_SET_SAMPLE_RATE:
            instance->setSampleRate(index);
            return result(FF_SUCCESS);
        default:
            break;
    }

    // A null handle ends here for the codes below, so the query instance is never given parameter
    // values, time or frames.
    if (own == nullptr) return result(FF_FAIL);
    switch (code) {
        case FF_GET_PARAMETER_DISPLAY:
            if (!own->validParam(index)) return result(FF_FAIL);
            return pointerResult(own->getParameterDisplay(index));
        case FF_SET_PARAMETER: {
            auto* request = static_cast<const SetParameterStruct*>(input.PointerValue);
            if (request == nullptr || !own->validParam(request->ParameterNumber)) return result(FF_FAIL);
            const unsigned i = request->ParameterNumber;
            // The declared type decides which union member is read: a pointer for text, float bits
            // for the rest. The wrong choice would turn a float's bits into an address.
            if (own->paramType(i) == FF_TYPE_TEXT)
                return result(own->setTextParameter(i, static_cast<const char*>(request->NewParameterValue.PointerValue)));
            return result(own->setFloatParameter(i, floatFromBits(request->NewParameterValue.UIntValue)));
        }
        case FF_GET_PARAMETER:
            if (!own->validParam(index)) return result(FF_FAIL);
            if (own->paramType(index) == FF_TYPE_TEXT) return pointerResult(own->getTextParameter(index));
            return floatResult(own->getFloatParameter(index));
        case FF_PROCESS_OPENGL: {
            auto* frame = static_cast<const ProcessOpenGLStruct*>(input.PointerValue);
            if (frame == nullptr) return result(FF_FAIL);
            return result(own->processOpenGL(frame));
        }
        case FF_SET_TIME: {
            auto* time = static_cast<const double*>(input.PointerValue);
            // The double comes by pointer because the integer member holds only 32 bits. NaN and
            // infinities stop here, so setTime gets finite values.
            if (time == nullptr || !std::isfinite(*time)) return result(FF_FAIL);
            return result(own->setTime(*time));
        }
        case FF_SET_BEAT_INFO: {
            auto* beat = static_cast<const SetBeatInfoStruct*>(input.PointerValue);
            if (beat == nullptr) return result(FF_FAIL);
            own->setBeatInfo(beat->bpm, beat->barPhase);
            return result(FF_SUCCESS);
        }
        case FF_SET_HOST_INFO: {
            auto* host = static_cast<const SetHostInfoStruct*>(input.PointerValue);
            if (host == nullptr) return result(FF_FAIL);
            own->setHostInfo(host->name, host->version);
            return result(FF_SUCCESS);
        }
        case FF_GET_PARAMETER_EVENTS: {
            auto* request = static_cast<ParamEventsStruct*>(input.PointerValue);
            if (request == nullptr) return result(FF_FAIL);
            // A null array gets the pending count and clears nothing. Otherwise numEvents is the
            // array's room on entry and the number written on return: with three pending and room
            // for two, the host gets two and the third waits for the next request.
            if (request->events == nullptr)
                request->numEvents = own->pendingEventCount();
            else
                request->numEvents = own->takeEvents(request->events, request->numEvents);
            return result(FF_SUCCESS);
        }
        case FF_GET_PARAMETER_DISPLAY_NAME: {
            auto* request = static_cast<GetStringStruct*>(input.PointerValue);
            if (request == nullptr || !own->validParam(request->parameterNumber)) return result(FF_FAIL);
            return writeString(request, own->paramDisplayName(request->parameterNumber));
        }
        default:
            return result(FF_FAIL);
    }
}

}  // namespace

FFMixed dispatchHostCall(uint32_t functionCode, FFMixed inputValue, void* instanceID) {
    return dispatch(functionCode, inputValue, instanceID);
}

}  // namespace ffgl

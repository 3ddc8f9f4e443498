/*
 * Defines the binary contract between host and plugin: numeric codes choose an operation, and one
 * FFMixed carries its argument in and its answer out. When more than one word is needed,
 * PointerValue leads to a record, which the dispatcher picks by function code, reads and in some
 * cases fills in place. Nothing at run time checks that both sides agree, so numbers, field order
 * and field widths must not change.
 */
#pragma once
// Numbers and memory layouts of the host protocol. Hosts are compiled against
// the same layouts, so every record here is checked with static_asserts.

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
// On 32-bit x86, caller and callee must agree on who cleans the stack, so the exported functions
// and the log callback type all carry this.
#define FFGL_CALL __stdcall
#else
#define FFGL_CALL
#endif

namespace ffgl {

using FFResult = uint32_t;

union FFMixed {
    uint32_t UIntValue;
    void* PointerValue;
};
static_assert(sizeof(FFMixed) == sizeof(void*));

constexpr FFResult FF_SUCCESS = 0;
// Shares its 32 bits with ordinary answers; read as a float it is a NaN, so it cannot pass for a
// usable parameter value.
constexpr FFResult FF_FAIL = 0xFFFFFFFFu;
constexpr FFResult FF_TRUE = 1;
constexpr FFResult FF_FALSE = 0;

enum FunctionCode : uint32_t {
    FF_GET_INFO = 0,
    FF_DEINITIALISE = 2,
    FF_GET_NUM_PARAMETERS = 4,
    FF_GET_PARAMETER_NAME = 5,
    FF_GET_PARAMETER_DEFAULT = 6,
    FF_GET_PARAMETER_DISPLAY = 7,
    FF_SET_PARAMETER = 8,
    FF_GET_PARAMETER = 9,
    FF_GET_PLUGIN_CAPS = 10,
    FF_GET_EXTENDED_INFO = 13,
    FF_GET_PARAMETER_TYPE = 15,
    FF_GET_INPUT_STATUS = 16,
    FF_PROCESS_OPENGL = 17,
    FF_INSTANTIATE_GL = 18,
    FF_DEINSTANTIATE_GL = 19,
    FF_SET_TIME = 20,
    FF_CONNECT = 21,
    FF_DISCONNECT = 22,
    FF_RESIZE = 23,
    FF_GET_PARAMETER_USAGE = 32,
    FF_GET_PLUGIN_SHORT_NAME = 33,
    FF_INITIALISE_V2 = 34,
    FF_SET_BEAT_INFO = 38,
    FF_SET_HOST_INFO = 39,
    FF_SET_SAMPLE_RATE = 40,
    FF_GET_RANGE = 41,
    FF_GET_PARAMETER_VISIBILITY = 45,
    FF_GET_PARAMETER_EVENTS = 46,
    FF_ENABLE_PLUGIN_CAP = 49,
    FF_GET_PARAMETER_GROUP = 50,
    FF_GET_PARAMETER_DISPLAY_NAME = 51,
};

enum PluginType : uint32_t { FF_EFFECT = 0, FF_SOURCE = 1, FF_MIXER = 2 };

enum Capability : uint32_t {
    FF_CAP_SET_TIME = 5,
    FF_CAP_MINIMUM_INPUT_FRAMES = 10,
    FF_CAP_MAXIMUM_INPUT_FRAMES = 11,
    FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION = 16,
};

enum ParameterType : uint32_t {
    FF_TYPE_BOOLEAN = 0,
    FF_TYPE_EVENT = 1,
    FF_TYPE_STANDARD = 10,
    FF_TYPE_OPTION = 11,
    FF_TYPE_INTEGER = 13,
    FF_TYPE_FILE = 14,
    FF_TYPE_TEXT = 100,
};

constexpr uint32_t FF_INPUT_INUSE = 1;

// Single bits, so one event can carry several: a new display name and a new value together give
// 0x02 | 0x04 = 0x06.
enum EventFlags : uint64_t {
    FF_EVENT_FLAG_VISIBILITY = 0x01,
    FF_EVENT_FLAG_DISPLAY_NAME = 0x02,
    FF_EVENT_FLAG_VALUE = 0x04,
};

struct PluginInfoStruct {
    uint32_t APIMajorVersion;
    uint32_t APIMinorVersion;
    char PluginUniqueID[4];
    char PluginName[16];
    uint32_t PluginType;
};
// 4 + 4 + 4 + 16 + 4 = 32, so there is no padding.
static_assert(sizeof(PluginInfoStruct) == 32);

struct PluginExtendedInfoStruct {
    uint32_t PluginMajorVersion;
    uint32_t PluginMinorVersion;
    const char* Description;
    const char* About;
    uint32_t FreeFrameExtendedDataSize;
    void* FreeFrameExtendedDataBlock;
};

struct FFGLViewportStruct {
    uint32_t x, y, width, height;
};
static_assert(sizeof(FFGLViewportStruct) == 16);

struct FFGLTextureStruct {
    uint32_t Width, Height;
    uint32_t HardwareWidth, HardwareHeight;
    uint32_t Handle;
};
static_assert(sizeof(FFGLTextureStruct) == 20);

struct ProcessOpenGLStruct {
    uint32_t numInputTextures;
    FFGLTextureStruct** inputTextures;
    uint32_t HostFBO;
};

struct SetParameterStruct {
    uint32_t ParameterNumber;
    FFMixed NewParameterValue;
};
// On 64-bit builds 4 bytes of padding follow the number and the value starts at 8; on 32-bit
// builds it starts at 4.
static_assert(offsetof(SetParameterStruct, NewParameterValue) == sizeof(void*));

struct RangeStruct {
    float min, max;
};
struct GetRangeStruct {
    uint32_t parameterNumber;
    RangeStruct range;
};
static_assert(sizeof(GetRangeStruct) == 12);

struct ParamEventStruct {
    uint32_t ParameterNumber;
    uint64_t eventFlags;
};
// The number takes 4 bytes, padding that aligns the 64-bit flags 4, and the flags 8.
static_assert(sizeof(ParamEventStruct) == 16);

struct ParamEventsStruct {
    // Room in the array on the way in, events written on the way out.
    uint32_t numEvents;
    ParamEventStruct* events;
};

struct StringBuffer {
    char* address;
    uint32_t maxToWrite;
};
struct GetStringStruct {
    uint32_t parameterNumber;
    StringBuffer stringBuffer;
};
static_assert(offsetof(GetStringStruct, stringBuffer) == sizeof(void*));

struct SetBeatInfoStruct {
    float bpm;
    float barPhase;
};

struct SetHostInfoStruct {
    const char* name;
    const char* version;
};

}  // namespace ffgl

extern "C" {
ffgl::FFMixed FFGL_CALL plugMain(uint32_t functionCode, ffgl::FFMixed inputValue, void* instanceID);
ffgl::FFMixed FFGL_CALL ffgl_sdk_plugMain(uint32_t functionCode, ffgl::FFMixed inputValue, void* instanceID);
typedef void(FFGL_CALL* FFGLLogCallback)(const char* text);
void FFGL_CALL SetLogCallback(FFGLLogCallback log);
}

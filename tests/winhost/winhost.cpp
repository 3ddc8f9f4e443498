// A minimal Windows host for the plugin DLL, run under wine by
// scripts/test-windows.sh. It does what a real host does on Windows: makes a
// WGL OpenGL 3.3 core context current, LoadLibrary()s the DLL, finds plugMain
// with GetProcAddress and drives it through the host protocol; it drives the
// clock the plugin times with too (see "the clock the plugin reads"). Every
// value it reads is printed in one "key=value" line so a run can be read and
// grepped; every check that fails prints a "FAIL:" line, and the exit code is
// non-zero when any did. Before it loads the DLL, the host runs its judge of
// the delay on made-up runs with a fault planted, so a judge that could not
// fail is caught too.
//
// The protocol records below are written out here again instead of taken from
// the plugin's own header: a layout slip in that header would otherwise be
// repeated on both sides of the call and go unseen.
//
// Usage: winhost.exe <path of the DLL>

#include <windows.h>

#include <glad/gl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "support/GlContract.h"

namespace {

// ---- protocol records, as a host compiled against the protocol lays them out ----

union Mixed {
    uint32_t u;
    void* p;
};
static_assert(sizeof(Mixed) == 8);

constexpr uint32_t kSuccess = 0;
constexpr uint32_t kFail = 0xFFFFFFFFu;

struct InfoRecord {
    uint32_t apiMajor, apiMinor;
    char id[4];
    char name[16];
    uint32_t type;
};
static_assert(sizeof(InfoRecord) == 32);

struct ExtendedInfoRecord {
    uint32_t major, minor;
    const char* description;
    const char* about;
    uint32_t dataSize;
    void* data;
};
static_assert(offsetof(ExtendedInfoRecord, description) == 8 && sizeof(ExtendedInfoRecord) == 40);

struct ViewportRecord {
    uint32_t x, y, width, height;
};

struct TextureRecord {
    uint32_t width, height, hardwareWidth, hardwareHeight, handle;
};
static_assert(sizeof(TextureRecord) == 20);

struct FrameRecord {
    uint32_t numInputTextures;
    TextureRecord** inputTextures;
    uint32_t hostFbo;
};
static_assert(offsetof(FrameRecord, inputTextures) == 8 && offsetof(FrameRecord, hostFbo) == 16);

struct SetParameterRecord {
    uint32_t index;
    Mixed value;
};
static_assert(offsetof(SetParameterRecord, value) == 8);

struct RangeRecord {
    uint32_t index;
    float min, max;
};
static_assert(sizeof(RangeRecord) == 12);

struct ParamEventRecord {
    uint32_t parameter;
    uint64_t flags;
};
static_assert(sizeof(ParamEventRecord) == 16 && offsetof(ParamEventRecord, flags) == 8);

struct ParamEventsRecord {
    uint32_t count;
    ParamEventRecord* events;
};
static_assert(offsetof(ParamEventsRecord, events) == 8);

struct GetStringRecord {
    uint32_t parameter;
    char* address;
    uint32_t maxToWrite;
};
static_assert(offsetof(GetStringRecord, address) == 8 && offsetof(GetStringRecord, maxToWrite) == 16);

constexpr uint64_t kEventDisplayName = 0x02;
constexpr uint64_t kEventValue = 0x04;

enum : uint32_t {
    kGetInfo = 0,
    kDeinitialise = 2,
    kNumParameters = 4,
    kParameterName = 5,
    kParameterDefault = 6,
    kSetParameter = 8,
    kGetParameter = 9,
    kCapability = 10,
    kExtendedInfo = 13,
    kParameterType = 15,
    kProcessOpenGl = 17,
    kInstantiateGl = 18,
    kDeinstantiateGl = 19,
    kInitialiseV2 = 34,
    kParameterRange = 41,
    kParameterEvents = 46,
    kParameterDisplayName = 51,
};

using PlugMainFn = Mixed(__stdcall*)(uint32_t functionCode, Mixed input, void* instance);
using LogFn = void(__stdcall*)(const char* text);
using SetLogCallbackFn = void(__stdcall*)(LogFn log);

// ---- reporting ----

int gFailures = 0;

void fail(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fputs("FAIL: ", stdout);
    std::vfprintf(stdout, format, args);
    std::fputc('\n', stdout);
    va_end(args);
    std::fflush(stdout);
    ++gFailures;
}

// The plugin logs when a shader fails to compile or link, which must not
// happen on a conforming 3.3 core driver: such a line counts as a failure.
// The other lines it writes tell the camera group's changes ("Align Cams"),
// kept for the check that makes them, and that a lag result no longer fits
// the camera, render rate or input size it was measured on (the frames after
// the lag test here run at another input size on purpose).
std::vector<std::string> gAlignLog;
void __stdcall printHostLog(const char* text) {
    std::printf("log: %s\n", text != nullptr ? text : "(null)");
    const auto advice = [text]() {
        const char* changed = std::strstr(text, " changed since the lag test (");
        return std::strncmp(text, "Qel Tarvido: ", 13) == 0 && changed != nullptr &&
               std::strstr(changed, "); run the lag test again") != nullptr;
    };
    if (text != nullptr && std::strncmp(text, "Qel Tarvido: Align Cams: ", 25) == 0)
        gAlignLog.emplace_back(text);
    else if (text == nullptr || !advice())
        ++gFailures;
}

uint32_t floatBits(float f) {
    uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

float bitsFloat(uint32_t u) {
    float f = 0.0f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

Mixed fromUInt(uint32_t v) {
    Mixed m{};
    m.p = nullptr;
    m.u = v;
    return m;
}

Mixed fromPointer(void* p) {
    Mixed m{};
    m.p = p;
    return m;
}

// ---- the clock the plugin reads ----
//
// The plugin times everything with its C++ runtime's steady clock, which on
// Windows reads kernel32's QueryPerformanceCounter (divided by
// QueryPerformanceFrequency). The host replaces both imports in the DLL's own
// import address table with a counter it drives itself: every host frame then
// takes exactly kHostFrameMs on the plugin's clock, however slowly the
// software renderer draws it. The host's own imports stay untouched.

constexpr int64_t kDrivenFrequency = 10000000;  // ticks per second: 100 ns, as Windows reports
constexpr double kHostFrameMs = 10.0;           // one host frame, as on a 100 Hz display

// An hour after boot: far from zero, so no reading looks like an unset time.
std::atomic<int64_t> gDrivenTicks{3600 * kDrivenFrequency};
std::atomic<int64_t> gDrivenReads{0};

BOOL WINAPI drivenQueryPerformanceCounter(LARGE_INTEGER* count) {
    if (count == nullptr) return FALSE;
    count->QuadPart = gDrivenTicks.load();
    ++gDrivenReads;
    return TRUE;
}

BOOL WINAPI drivenQueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (frequency == nullptr) return FALSE;
    frequency->QuadPart = kDrivenFrequency;
    return TRUE;
}

double drivenClockMs() { return static_cast<double>(gDrivenTicks.load()) * 1000.0 / kDrivenFrequency; }

void advanceDrivenClock(double ms) { gDrivenTicks += std::llround(ms * kDrivenFrequency / 1000.0); }

// Points every import-address-table slot of `module` that imports `name` --
// from kernel32.dll or any API set, matched by the function's name -- at
// `replacement`. Returns the number of slots now holding it; 0 when the
// module does not import the function by name.
int replaceImport(HMODULE module, const char* name, const void* replacement) {
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return 0;
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0 || directory.Size == 0) return 0;
    int replaced = 0;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         d->Name != 0; ++d) {
        // Without its name table a descriptor's slots cannot be told apart.
        if (d->OriginalFirstThunk == 0 || d->FirstThunk == 0) continue;
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
            DWORD protection = 0;
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection)) {
                fail("VirtualProtect of the import slot of %s: error %lu", name, GetLastError());
                continue;
            }
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            DWORD ignored = 0;
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &ignored);
            if (slots->u1.Function == reinterpret_cast<ULONG_PTR>(replacement)) ++replaced;
        }
    }
    return replaced;
}

// Both imports replaced, or the run is worthless: the plugin would time on
// the real clock, and every timing check could pass or fail by chance.
bool driveClockOf(HMODULE dll) {
    const int counter = replaceImport(dll, "QueryPerformanceCounter",
                                      reinterpret_cast<const void*>(&drivenQueryPerformanceCounter));
    const int frequency = replaceImport(dll, "QueryPerformanceFrequency",
                                        reinterpret_cast<const void*>(&drivenQueryPerformanceFrequency));
    std::printf("driven clock: QueryPerformanceCounter slots=%d QueryPerformanceFrequency slots=%d\n", counter,
                frequency);
    if (counter == 0) fail("the DLL's import of QueryPerformanceCounter could not be replaced");
    if (frequency == 0) fail("the DLL's import of QueryPerformanceFrequency could not be replaced");
    return counter > 0 && frequency > 0;
}

// A text field that is not zero-terminated when it fills its array.
std::string fixedText(const char* field, size_t size) {
    size_t n = 0;
    while (n < size && field[n] != '\0') ++n;
    return std::string(field, n);
}

// ---- the GL context a host renders with ----

constexpr int kWglContextMajorVersion = 0x2091;
constexpr int kWglContextMinorVersion = 0x2092;
constexpr int kWglContextProfileMask = 0x9126;
constexpr int kWglContextCoreProfileBit = 0x0001;
using CreateContextAttribsFn = HGLRC(WINAPI*)(HDC dc, HGLRC share, const int* attributes);

HMODULE gOpenGl32 = nullptr;

// wglGetProcAddress knows the functions above OpenGL 1.1 only; the 1.1 ones
// are plain exports of opengl32.dll. Some drivers answer 1, 2, 3 or -1 for
// "not here" instead of null.
GLADapiproc resolveGl(const char* name) {
    PROC a = wglGetProcAddress(name);
    const auto v = reinterpret_cast<intptr_t>(a);
    if (v != 0 && v != 1 && v != 2 && v != 3 && v != -1) return reinterpret_cast<GLADapiproc>(a);
    if (gOpenGl32 == nullptr) gOpenGl32 = LoadLibraryA("opengl32.dll");
    if (gOpenGl32 == nullptr) return nullptr;
    return reinterpret_cast<GLADapiproc>(GetProcAddress(gOpenGl32, name));
}

struct WglContext {
    HWND window = nullptr;
    HDC dc = nullptr;
    HGLRC context = nullptr;
};

// A hidden window with a legacy context first: wglCreateContextAttribsARB can
// only be looked up while some context is current. The 3.3 core context then
// replaces it.
bool createContext(WglContext& out) {
    HINSTANCE module = GetModuleHandleA(nullptr);
    WNDCLASSA wc{};
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = module;
    wc.lpszClassName = "TarvidoWinHost";
    if (RegisterClassA(&wc) == 0) {
        fail("RegisterClassA: error %lu", GetLastError());
        return false;
    }
    out.window = CreateWindowExA(0, wc.lpszClassName, "winhost", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr,
                                 nullptr, module, nullptr);
    if (out.window == nullptr) {
        fail("CreateWindowExA: error %lu", GetLastError());
        return false;
    }
    out.dc = GetDC(out.window);
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    pfd.cAlphaBits = 8;
    pfd.cDepthBits = 24;
    pfd.cStencilBits = 8;
    pfd.iLayerType = PFD_MAIN_PLANE;
    const int format = ChoosePixelFormat(out.dc, &pfd);
    if (format == 0 || !SetPixelFormat(out.dc, format, &pfd)) {
        fail("pixel format: error %lu", GetLastError());
        return false;
    }
    HGLRC legacy = wglCreateContext(out.dc);
    if (legacy == nullptr || !wglMakeCurrent(out.dc, legacy)) {
        fail("legacy WGL context: error %lu", GetLastError());
        return false;
    }
    auto createAttribs =
        reinterpret_cast<CreateContextAttribsFn>(reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
    if (createAttribs == nullptr) {
        fail("wglCreateContextAttribsARB is missing");
        return false;
    }
    const int attributes[] = {kWglContextMajorVersion, 3, kWglContextMinorVersion, 3, kWglContextProfileMask,
                              kWglContextCoreProfileBit, 0};
    out.context = createAttribs(out.dc, nullptr, attributes);
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(legacy);
    if (out.context == nullptr || !wglMakeCurrent(out.dc, out.context)) {
        fail("OpenGL 3.3 core context: error %lu", GetLastError());
        return false;
    }
    const int version = gladLoadGL(resolveGl);
    if (version == 0) {
        fail("loading the host's GL entry points failed");
        return false;
    }
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    std::printf("gl=%s\n", reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    std::printf("renderer=%s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    std::printf("profile=%s\n", (profile & GL_CONTEXT_CORE_PROFILE_BIT) ? "core" : "compatibility");
    const int major = GLAD_VERSION_MAJOR(version), minor = GLAD_VERSION_MINOR(version);
    if (major < 3 || (major == 3 && minor < 3) || !(profile & GL_CONTEXT_CORE_PROFILE_BIT)) {
        fail("the host context is %d.%d %s, not 3.3 core or later", major, minor,
             (profile & GL_CONTEXT_CORE_PROFILE_BIT) ? "core" : "compatibility");
        return false;
    }
    return true;
}

void destroyContext(WglContext& c) {
    wglMakeCurrent(nullptr, nullptr);
    if (c.context != nullptr) wglDeleteContext(c.context);
    if (c.dc != nullptr) ReleaseDC(c.window, c.dc);
    if (c.window != nullptr) DestroyWindow(c.window);
    c = WglContext{};
}

// ---- calling the plugin, with the context contract checked after each call ----

struct Host {
    PlugMainFn plugMain = nullptr;
    int calls = 0;
    int contractFailures = 0;
    // A plugin that breaks the contract usually does so on every frame: each
    // distinct violation is printed once, all of them are counted.
    std::set<std::string> reported;

    Mixed call(uint32_t code, Mixed input, void* instance) {
        const testsupport::HostGlState before = testsupport::captureHostState();
        const Mixed r = plugMain(code, input, instance);
        ++calls;
        for (const std::string& v : testsupport::contractViolations(before)) {
            const std::string line = "contract after code " + std::to_string(code) + ": " + v;
            if (reported.insert(line).second) fail("%s", line.c_str());
            else ++gFailures;
            ++contractFailures;
        }
        return r;
    }
};

// ---- the host query sequence ----

struct ExpectedParameter {
    const char* name;
    uint32_t type;
    float defaultValue;
    float min, max;
};

// The plugin's parameters as a host must see them: the first six, then "Auto
// Predict", "Align Cams", "Lag ms", "Fine Motion" and "Lag Watch" appended. A
// boolean parameter declares no range of its own, so it reports the standard
// 0..1.
constexpr ExpectedParameter kParameters[] = {
    {"Predict ms", 10, 0.0f, 0.0f, 80.0f}, {"Delay ms", 10, 0.0f, 0.0f, 500.0f},
    {"Lag Test", 0, 0.0f, 0.0f, 1.0f},     {"Test Level", 10, 0.7f, 0.0f, 1.0f},
    {"Show Info", 0, 0.0f, 0.0f, 1.0f},    {"Smooth", 0, 1.0f, 0.0f, 1.0f},
    {"Auto Predict", 0, 0.0f, 0.0f, 1.0f}, {"Align Cams", 0, 0.0f, 0.0f, 1.0f},
    {"Lag ms", 10, 0.0f, 0.0f, 500.0f},    {"Fine Motion", 0, 0.0f, 0.0f, 1.0f},
    {"Lag Watch", 0, 0.0f, 0.0f, 1.0f},
};
constexpr uint32_t kParameterCount = sizeof kParameters / sizeof kParameters[0];

void queryPlugin(Host& host) {
    const Mixed info = host.call(kGetInfo, fromUInt(0), nullptr);
    if (info.u == kFail || info.p == nullptr) {
        fail("get info (0) gave no record");
    } else {
        const auto* rec = static_cast<const InfoRecord*>(info.p);
        const std::string id = fixedText(rec->id, sizeof rec->id);
        const std::string name = fixedText(rec->name, sizeof rec->name);
        std::printf("id=%s\nname=%s\napi=%u.%u\ntype=%u\n", id.c_str(), name.c_str(), rec->apiMajor,
                    rec->apiMinor, rec->type);
        if (id != "QTVD") fail("id is \"%s\", want QTVD", id.c_str());
        if (name != "Qel Tarvido") fail("name is \"%s\", want Qel Tarvido", name.c_str());
        if (rec->apiMajor != 2 || rec->apiMinor != 1) fail("api is %u.%u, want 2.1", rec->apiMajor, rec->apiMinor);
        if (rec->type != 0) fail("type is %u, want 0 (effect)", rec->type);
    }

    const Mixed init = host.call(kInitialiseV2, fromUInt(0x00020001u), nullptr);
    std::printf("initialise=%s\n", init.u == kSuccess ? "ok" : "FAIL");
    if (init.u != kSuccess) fail("initialise (34) answered 0x%X", init.u);

    const Mixed ext = host.call(kExtendedInfo, fromUInt(0), nullptr);
    if (ext.u == kFail || ext.p == nullptr) {
        fail("extended info (13) gave no record");
    } else {
        const auto* rec = static_cast<const ExtendedInfoRecord*>(ext.p);
        const char* description = rec->description != nullptr ? rec->description : "";
        const char* about = rec->about != nullptr ? rec->about : "";
        std::printf("version=%u.%u\ndescription=%s\nabout=%s\nextended_data=%u\n", rec->major, rec->minor,
                    description, about, rec->dataSize);
        if (rec->major != 1 || rec->minor != 1) fail("version is %u.%u, want 1.1", rec->major, rec->minor);
        if (std::strncmp(description, "Qel Tarvido: ", 13) != 0)
            fail("description does not start with the plugin name");
        if (std::strstr(about, "1.1.2") == nullptr) fail("about text does not name version 1.1.2");
        if (rec->dataSize != 0 || rec->data != nullptr) fail("extended data block is not empty");
    }

    const Mixed count = host.call(kNumParameters, fromUInt(0), nullptr);
    std::printf("params=%u\n", count.u);
    if (count.u != kParameterCount) fail("parameter count is %u, want %u", count.u, kParameterCount);

    for (uint32_t i = 0; i < kParameterCount && i < count.u; ++i) {
        const ExpectedParameter& want = kParameters[i];
        const Mixed name = host.call(kParameterName, fromUInt(i), nullptr);
        const char* nameText = (name.u != kFail && name.p != nullptr) ? static_cast<const char*>(name.p) : nullptr;
        const Mixed def = host.call(kParameterDefault, fromUInt(i), nullptr);
        const Mixed type = host.call(kParameterType, fromUInt(i), nullptr);
        RangeRecord range{i, -1.0f, -1.0f};
        const Mixed rangeResult = host.call(kParameterRange, fromPointer(&range), nullptr);
        std::printf("param %u name=\"%s\" type=%u default=%g range=%g..%g\n", i, nameText ? nameText : "(none)",
                    type.u, static_cast<double>(bitsFloat(def.u)), static_cast<double>(range.min),
                    static_cast<double>(range.max));
        if (nameText == nullptr || std::strcmp(nameText, want.name) != 0)
            fail("param %u name is \"%s\", want \"%s\"", i, nameText ? nameText : "(none)", want.name);
        if (type.u != want.type) fail("param %u type is %u, want %u", i, type.u, want.type);
        if (def.u != floatBits(want.defaultValue))
            fail("param %u default has bits 0x%08X, want 0x%08X", i, def.u, floatBits(want.defaultValue));
        if (rangeResult.u != kSuccess) fail("param %u range (41) answered 0x%X", i, rangeResult.u);
        if (range.min != want.min || range.max != want.max)
            fail("param %u range is %g..%g, want %g..%g", i, static_cast<double>(range.min),
                 static_cast<double>(range.max), static_cast<double>(want.min), static_cast<double>(want.max));
    }
    // One index past the end: a host may ask, and must get a refusal back.
    const Mixed badType = host.call(kParameterType, fromUInt(kParameterCount), nullptr);
    std::printf("param %u type=0x%X\n", kParameterCount, badType.u);
    if (badType.u != kFail) fail("type of parameter %u answered 0x%X, want FF_FAIL", kParameterCount, badType.u);

    struct Capability {
        uint32_t code;
        uint32_t want;
    };
    constexpr Capability kCapabilities[] = {{10, 1}, {11, 1}, {16, 0}};
    for (const Capability& c : kCapabilities) {
        const Mixed r = host.call(kCapability, fromUInt(c.code), nullptr);
        std::printf("cap %u=%u\n", c.code, r.u);
        if (r.u != c.want) fail("capability %u answered %u, want %u", c.code, r.u, c.want);
    }
}

// ---- frames ----

struct Rgba {
    uint8_t r, g, b, a;
};
constexpr Rgba kHostClear{17, 34, 51, 68};   // the host's framebuffer before the plugin draws
constexpr Rgba kPadding{250, 0, 250, 255};   // texels of the input texture outside the picture

// Every texel differs from its neighbours, alpha included, so a shifted,
// flipped, filtered or colour-swapped copy cannot match by accident.
std::vector<Rgba> testPicture(int w, int h, uint32_t seed) {
    std::vector<Rgba> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t v = (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u) ^ seed;
            v ^= v >> 13;
            v *= 0x5bd1e995u;
            v ^= v >> 15;
            px[static_cast<size_t>(y) * w + x] = Rgba{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                                      static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
        }
    return px;
}

void defaultPixelStore() {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
}

// An input texture as hosts hand them over: RGBA8, linear filtering, the
// picture in the lower-left corner of a possibly larger allocation.
GLuint makeInputTexture(int w, int h, int hw, int hh, const std::vector<Rgba>& picture) {
    std::vector<Rgba> texels(static_cast<size_t>(hw) * hh, kPadding);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) texels[static_cast<size_t>(y) * hw + x] = picture[static_cast<size_t>(y) * w + x];
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, hw, hh, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
}

struct HostTarget {
    GLuint texture = 0;
    GLuint fbo = 0;
    int width = 0, height = 0;
};

bool makeHostTarget(HostTarget& t, int w, int h) {
    t.width = w;
    t.height = h;
    glGenTextures(1, &t.texture);
    glBindTexture(GL_TEXTURE_2D, t.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &t.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (!complete) fail("host framebuffer %dx%d is incomplete", w, h);
    return complete;
}

void destroyHostTarget(HostTarget& t) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &t.fbo);
    glDeleteTextures(1, &t.texture);
    t = HostTarget{};
}

void clearHostTarget(const HostTarget& t) {
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glViewport(0, 0, t.width, t.height);
    glClearColor(kHostClear.r / 255.0f, kHostClear.g / 255.0f, kHostClear.b / 255.0f, kHostClear.a / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

std::vector<Rgba> readHostTarget(const HostTarget& t) {
    std::vector<Rgba> px(static_cast<size_t>(t.width) * t.height);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glReadPixels(0, 0, t.width, t.height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
}

// One host frame: the host framebuffer bound, the viewport set, the pixel
// store left in an unusual state the plugin must not disturb. The plugin's
// clock moves on by one host frame after it, or by `afterMs`.
Mixed processFrame(Host& host, void* instance, const HostTarget& target, const int viewport[4],
                   TextureRecord* input, double afterMs = kHostFrameMs) {
    glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    testsupport::setUnusualPixelStore();
    TextureRecord* inputs[1] = {input};
    FrameRecord frame{input != nullptr ? 1u : 0u, input != nullptr ? inputs : nullptr, target.fbo};
    const Mixed r = host.call(kProcessOpenGl, fromPointer(&frame), instance);
    defaultPixelStore();
    advanceDrivenClock(afterMs);
    return r;
}

// One row of the frame table: an input picture inside a texture of some
// hardware size, drawn into a host framebuffer at some viewport.
struct FrameCase {
    const char* name;
    int pictureW, pictureH;  // 0 x 0: the frame has no input at all
    int hardwareW, hardwareH;
    int targetW, targetH;
    int viewportX, viewportY;  // the viewport is the picture's size (or the target's, without input)
    int scaledW = 0, scaledH = 0;  // non-zero: a viewport of this other size, filled by scaling
};

// What bilinear filtering with edge clamping gives at the centre of viewport
// pixel (x, y) when the picture is stretched over a vw x vh viewport.
Rgba bilinear(const std::vector<Rgba>& picture, int w, int h, int vw, int vh, int x, int y) {
    const double u = (x + 0.5) / vw * w - 0.5, v = (y + 0.5) / vh * h - 0.5;
    const int x0 = static_cast<int>(std::floor(u)), y0 = static_cast<int>(std::floor(v));
    const double fx = u - x0, fy = v - y0;
    auto texel = [&](int tx, int ty) {
        tx = tx < 0 ? 0 : (tx >= w ? w - 1 : tx);
        ty = ty < 0 ? 0 : (ty >= h ? h - 1 : ty);
        return picture[static_cast<size_t>(ty) * w + tx];
    };
    const Rgba a = texel(x0, y0), b = texel(x0 + 1, y0), c = texel(x0, y0 + 1), d = texel(x0 + 1, y0 + 1);
    auto mix = [&](uint8_t pa, uint8_t pb, uint8_t pc, uint8_t pd) {
        const double value = (1 - fy) * ((1 - fx) * pa + fx * pb) + fy * ((1 - fx) * pc + fx * pd);
        return static_cast<uint8_t>(std::lround(value));
    };
    return Rgba{mix(a.r, b.r, c.r, d.r), mix(a.g, b.g, c.g, d.g), mix(a.b, b.b, c.b, d.b), mix(a.a, b.a, c.a, d.a)};
}

// Filtering hardware rounds its weights: a few steps of 1/255 are expected,
// a misplaced texel is far more.
constexpr int kScaleTolerance = 3;

bool closeEnough(const Rgba& p, const Rgba& q, int tolerance) {
    const int d[4] = {p.r - q.r, p.g - q.g, p.b - q.b, p.a - q.a};
    for (int v : d)
        if (v > tolerance || v < -tolerance) return false;
    return true;
}

constexpr FrameCase kFrameCases[] = {
    {"exact", 64, 48, 64, 48, 64, 48, 0, 0},
    {"hardware-larger", 50, 30, 64, 32, 50, 30, 0, 0},
    {"odd-size", 37, 23, 37, 23, 37, 23, 0, 0},
    {"viewport-offset", 64, 48, 64, 48, 80, 60, 9, 5},
    {"no-input", 0, 0, 0, 0, 80, 60, 9, 5},
    {"scaled", 16, 12, 16, 12, 48, 40, 4, 3, 40, 30},
};

void checkFrame(Host& host, void* instance, const FrameCase& c, uint32_t seed) {
    const bool hasInput = c.pictureW > 0;
    const bool scaled = c.scaledW > 0;
    const int vw = scaled ? c.scaledW : hasInput ? c.pictureW : c.targetW - 2 * c.viewportX;
    const int vh = scaled ? c.scaledH : hasInput ? c.pictureH : c.targetH - 2 * c.viewportY;
    const int viewport[4] = {c.viewportX, c.viewportY, vw, vh};

    HostTarget target;
    if (!makeHostTarget(target, c.targetW, c.targetH)) return;
    const std::vector<Rgba> picture = hasInput ? testPicture(c.pictureW, c.pictureH, seed) : std::vector<Rgba>{};
    GLuint texture = hasInput ? makeInputTexture(c.pictureW, c.pictureH, c.hardwareW, c.hardwareH, picture) : 0;
    TextureRecord record{static_cast<uint32_t>(c.pictureW), static_cast<uint32_t>(c.pictureH),
                         static_cast<uint32_t>(c.hardwareW), static_cast<uint32_t>(c.hardwareH), texture};
    clearHostTarget(target);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    const Mixed r = processFrame(host, instance, target, viewport, hasInput ? &record : nullptr);
    const std::vector<Rgba> out = readHostTarget(target);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    // Inside the viewport: the picture itself (or transparent black without an
    // input); outside it: the host's pixels, untouched.
    int wrong = 0;
    int firstX = -1, firstY = -1;
    Rgba got{}, want{};
    for (int y = 0; y < c.targetH; ++y)
        for (int x = 0; x < c.targetW; ++x) {
            const bool inside = x >= viewport[0] && x < viewport[0] + vw && y >= viewport[1] && y < viewport[1] + vh;
            Rgba expected = kHostClear;
            if (inside && scaled)
                expected = bilinear(picture, c.pictureW, c.pictureH, vw, vh, x - viewport[0], y - viewport[1]);
            else if (inside)
                expected = hasInput ? picture[static_cast<size_t>(y - viewport[1]) * c.pictureW + (x - viewport[0])]
                                    : Rgba{0, 0, 0, 0};
            const Rgba actual = out[static_cast<size_t>(y) * c.targetW + x];
            const bool matches = inside && scaled ? closeEnough(actual, expected, kScaleTolerance)
                                                  : std::memcmp(&actual, &expected, sizeof actual) == 0;
            if (!matches) {
                if (wrong == 0) {
                    firstX = x;
                    firstY = y;
                    got = actual;
                    want = expected;
                }
                ++wrong;
            }
        }
    std::printf("frame %s picture=%dx%d hardware=%dx%d viewport=%d,%d,%dx%d result=%s pixels=%s\n", c.name,
                c.pictureW, c.pictureH, c.hardwareW, c.hardwareH, viewport[0], viewport[1], vw, vh,
                r.u == kSuccess ? "ok" : "FAIL", wrong != 0 ? "WRONG" : scaled ? "bilinear" : "exact");
    if (r.u != kSuccess) fail("frame %s: process (17) answered 0x%X", c.name, r.u);
    if (wrong != 0)
        fail("frame %s: %d of %d pixels wrong, first at (%d,%d): got %u,%u,%u,%u want %u,%u,%u,%u", c.name, wrong,
             c.targetW * c.targetH, firstX, firstY, got.r, got.g, got.b, got.a, want.r, want.g, want.b, want.a);

    if (texture != 0) glDeleteTextures(1, &texture);
    destroyHostTarget(target);
}

void setParameter(Host& host, void* instance, uint32_t index, float value) {
    SetParameterRecord rec{index, fromUInt(floatBits(value))};
    const Mixed r = host.call(kSetParameter, fromPointer(&rec), instance);
    const Mixed back = host.call(kGetParameter, fromUInt(index), instance);
    if (r.u != kSuccess) fail("set parameter %u answered 0x%X", index, r.u);
    if (bitsFloat(back.u) != value)
        fail("parameter %u reads back %g after setting %g", index, static_cast<double>(bitsFloat(back.u)),
             static_cast<double>(value));
}

// Parameter settings whose frames run every kind of output pass and the
// analysis behind them; their frames are checked for the result and the
// context contract only (what they draw depends on time and motion).
struct ModeCase {
    const char* name;
    float predictMs, delayMs, lagTest, showInfo, smooth;
    int frames = 30;
    float fineMotion = 0.0f;
    float lagWatch = 0.0f;
};

// The smooth case comes after the programs are built and runs long enough
// for the camera rate (a new picture every third frame) to be read back and
// the smoothing to engage.
constexpr ModeCase kModeCases[] = {
    {"defaults", 0.0f, 0.0f, 0.0f, 0.0f, 1.0f},
    {"show-info", 0.0f, 0.0f, 0.0f, 1.0f, 1.0f},
    {"predict", 40.0f, 0.0f, 0.0f, 1.0f, 1.0f},
    {"predict-no-info", 20.0f, 0.0f, 0.0f, 0.0f, 1.0f},
    // The finer motion's programs are built one per frame on the first
    // frames, and its passes run on the rest.
    {"predict-fine", 40.0f, 0.0f, 0.0f, 1.0f, 1.0f, 30, 1.0f},
    {"smooth", 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 90},
    {"delay", 0.0f, 100.0f, 0.0f, 1.0f, 1.0f},
    // "Lag Watch" on in every mode that draws its code, long enough (over half
    // a second of the driven clock) for it to fade in and its camera
    // read-backs to be collected; then off for longer than its fade-out, so
    // that the cases after it, which check pixels, see none of it.
    {"watch", 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 60, 0.0f, 1.0f},
    {"watch-predict", 40.0f, 0.0f, 0.0f, 1.0f, 1.0f, 60, 0.0f, 1.0f},
    {"watch-delay", 0.0f, 100.0f, 0.0f, 0.0f, 1.0f, 60, 0.0f, 1.0f},
    {"watch-smooth", 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 90, 0.0f, 1.0f},
    {"watch-faded-out", 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 60},
    {"lag-test", 0.0f, 0.0f, 1.0f, 1.0f, 1.0f},
};

enum : uint32_t {
    kPredictMs = 0,
    kDelayMs = 1,
    kLagTest = 2,
    kTestLevel = 3,
    kShowInfo = 4,
    kSmooth = 5,
    kAutoPredict = 6,
    kAlignCams = 7,
    kLagMs = 8,
    kFineMotion = 9,
    kLagWatch = 10
};

void setParameters(Host& host, void* instance, const ModeCase& m) {
    setParameter(host, instance, kPredictMs, m.predictMs);
    setParameter(host, instance, kDelayMs, m.delayMs);
    setParameter(host, instance, kLagTest, m.lagTest);
    setParameter(host, instance, kShowInfo, m.showInfo);
    setParameter(host, instance, kSmooth, m.smooth);
    setParameter(host, instance, kFineMotion, m.fineMotion);
    setParameter(host, instance, kLagWatch, m.lagWatch);
}

void runModeFrames(Host& host, void* instance) {
    // Enough frames for the lazy program build to finish and the analysis to
    // tick on the first cases.
    constexpr int kWidth = 64, kHeight = 48;
    HostTarget target;
    if (!makeHostTarget(target, kWidth, kHeight)) return;
    const int viewport[4] = {0, 0, kWidth, kHeight};
    // Two pictures in turn, so the analysis sees new camera frames.
    const GLuint textures[2] = {makeInputTexture(kWidth, kHeight, kWidth, kHeight, testPicture(kWidth, kHeight, 7)),
                                makeInputTexture(kWidth, kHeight, kWidth, kHeight, testPicture(kWidth, kHeight, 8))};
    for (const ModeCase& m : kModeCases) {
        setParameters(host, instance, m);
        int failed = 0;
        const int frames = m.frames;
        for (int i = 0; i < frames; ++i) {
            TextureRecord record{kWidth, kHeight, kWidth, kHeight, textures[(i / 3) % 2]};
            if (processFrame(host, instance, target, viewport, &record).u != kSuccess) ++failed;
        }
        std::printf("mode %s predict=%g delay=%g lag=%g info=%g smooth=%g fine=%g watch=%g frames=%d failed=%d\n",
                    m.name, static_cast<double>(m.predictMs), static_cast<double>(m.delayMs),
                    static_cast<double>(m.lagTest), static_cast<double>(m.showInfo), static_cast<double>(m.smooth),
                    static_cast<double>(m.fineMotion), static_cast<double>(m.lagWatch), frames, failed);
        if (failed != 0) fail("mode %s: %d of %d frames answered FF_FAIL", m.name, failed, frames);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteTextures(2, textures);
    destroyHostTarget(target);
}

// A label the lag test may give "Lag Test": its own name, the progress texts,
// or "Lag <non-negative integer> ms".
bool wellFormedLagLabel(const std::string& label) {
    if (label == "Lag Test" || label == "Lag Test..." || label == "Lag: no flash") return true;
    if (label.size() < 8 || label.compare(0, 4, "Lag ") != 0 || label.compare(label.size() - 3, 3, " ms") != 0)
        return false;
    const std::string digits = label.substr(4, label.size() - 7);
    if (digits.empty() || digits.size() > 4) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    return true;
}

// Takes the pending parameter events; every display-name change of "Lag Test"
// is read back and checked. Returns the number of label events seen. With
// `predictValues`, value events of "Predict ms" are expected too: the value is
// read back through get parameter, as a host moving its slider does.
int takeLagLabels(Host& host, void* instance, std::string& last, std::vector<float>* predictValues = nullptr) {
    ParamEventsRecord count{0, nullptr};
    if (host.call(kParameterEvents, fromPointer(&count), instance).u != kSuccess) fail("parameter events (46) failed");
    if (count.count == 0) return 0;
    ParamEventRecord events[8] = {};
    ParamEventsRecord take{8, events};
    if (host.call(kParameterEvents, fromPointer(&take), instance).u != kSuccess) fail("parameter events (46) failed");
    int labels = 0;
    for (uint32_t i = 0; i < take.count && i < 8; ++i) {
        if (predictValues != nullptr && events[i].parameter == kPredictMs && events[i].flags == kEventValue) {
            predictValues->push_back(bitsFloat(host.call(kGetParameter, fromUInt(kPredictMs), instance).u));
            continue;
        }
        if (events[i].parameter != kLagTest || events[i].flags != kEventDisplayName) {
            fail("unexpected parameter event: parameter %u flags 0x%llX", events[i].parameter,
                 static_cast<unsigned long long>(events[i].flags));
            continue;
        }
        char name[80];
        std::memset(name, 0, sizeof name);
        GetStringRecord get{kLagTest, name, 64};
        if (host.call(kParameterDisplayName, fromPointer(&get), instance).u != kSuccess) {
            fail("display name (51) of Lag Test failed");
            continue;
        }
        last = std::string(name);
        if (!wellFormedLagLabel(last)) fail("malformed Lag Test label \"%s\"", name);
        ++labels;
    }
    return labels;
}

// A lag test of 1.6 s on the driven clock, a host frame every kHostFrameMs:
// the output is black for the first 600 ms, then shows the flash at "Test
// Level" for 700 ms, then black again, and the label changes arrive as
// display-name events.
void runLagTest(Host& host, void* instance) {
    constexpr int kWidth = 32, kHeight = 24, kMaxFrames = 4000;
    constexpr double kRunMs = 1600.0, kFirstFlashMs = 600.0, kFlashMs = 700.0;
    HostTarget target;
    if (!makeHostTarget(target, kWidth, kHeight)) return;
    const int viewport[4] = {0, 0, kWidth, kHeight};
    const GLuint texture = makeInputTexture(kWidth, kHeight, kWidth, kHeight, testPicture(kWidth, kHeight, 9));
    TextureRecord record{kWidth, kHeight, kWidth, kHeight, texture};
    setParameters(host, instance, ModeCase{"lag-off", 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    setParameter(host, instance, kTestLevel, 0.5f);
    processFrame(host, instance, target, viewport, &record);  // ends any earlier test
    std::string label;
    takeLagLabels(host, instance, label);
    setParameter(host, instance, kLagTest, 1.0f);

    const double started = drivenClockMs();
    int frames = 0, failed = 0, flashFrames = 0, blackFrames = 0, otherFrames = 0, earlyFlash = 0, switches = 0,
        labels = 0;
    int previous = -1;
    double elapsed = 0.0, firstFlashAt = -1.0;
    while (elapsed < kRunMs && frames < kMaxFrames) {
        // The time of this frame, from the first lag-test frame on.
        elapsed = drivenClockMs() - started;
        if (processFrame(host, instance, target, viewport, &record).u != kSuccess) ++failed;
        ++frames;
        const std::vector<Rgba> out = readHostTarget(target);
        const Rgba c = out[static_cast<size_t>(kHeight / 2) * kWidth + kWidth / 2];
        int state = 2;
        if (c.r == 0 && c.g == 0 && c.b == 0 && c.a == 255) state = 0;
        else if (std::abs(c.r - 128) <= 1 && c.g == c.r && c.b == c.r && c.a == 255) state = 1;
        if (state == 0) ++blackFrames;
        if (state == 1) ++flashFrames;
        if (state == 2) ++otherFrames;
        if (state == 1 && firstFlashAt < 0.0) firstFlashAt = elapsed;
        if (state == 1 && elapsed < kFirstFlashMs) ++earlyFlash;
        if (previous >= 0 && state != previous) ++switches;
        previous = state;
        labels += takeLagLabels(host, instance, label);
    }
    std::printf("lag-test frames=%d ms=%.0f failed=%d black=%d flash=%d other=%d early=%d switches=%d "
                "first-flash=%.0f labels=%d last=\"%s\"\n",
                frames, elapsed, failed, blackFrames, flashFrames, otherFrames, earlyFlash, switches, firstFlashAt,
                labels, label.c_str());
    if (failed != 0) fail("lag test: %d of %d frames answered FF_FAIL", failed, frames);
    if (otherFrames != 0) fail("lag test: %d frames neither black nor the flash at Test Level 0.5", otherFrames);
    if (earlyFlash != 0) fail("lag test: the flash came before 600 ms");
    if (elapsed >= kRunMs && (flashFrames == 0 || blackFrames == 0 || switches < 1))
        fail("lag test: the output did not follow the flash schedule");
    // On the driven clock the schedule is exact: the flash on the frame drawn
    // at 600 ms, for 700 ms, then black until the end of the run.
    const int wantFlashFrames = static_cast<int>(kFlashMs / kHostFrameMs);
    if (firstFlashAt != kFirstFlashMs || flashFrames != wantFlashFrames || switches != 2)
        fail("lag test: first flash at %.3f ms for %d frames with %d switches, want %.0f ms, %d frames, 2 switches",
             firstFlashAt, flashFrames, switches, kFirstFlashMs, wantFlashFrames);
    // Switched on after a finished test, the label says "measuring" from the
    // test's second frame, one label event, and nothing else in this run: a
    // result needs three judged switches and "no flash" more than three, and
    // a switch is judged 830 ms after it is drawn, so only the one at 600 ms
    // is by 1600 ms. (The black frames need no check of their own: with no
    // other frames and the flash frames exact, they are the rest.)
    if (labels != 1 || label != "Lag Test...")
        fail("lag test: %d label events, last \"%s\", want one, \"Lag Test...\"", labels, label.c_str());

    setParameter(host, instance, kLagTest, 0.0f);
    setParameter(host, instance, kTestLevel, 0.7f);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteTextures(1, &texture);
    destroyHostTarget(target);
}

// "Auto Predict" on a real loop: the host shows the plugin's output and hands
// it back as the input kDelayFrames host frames later, as a camera filming the
// wall would. Every host frame takes kHostFrameMs on the driven clock, so the
// loop lag is exactly kDelayFrames host frames and the label must say so to
// the millisecond. The result reaches the host as a value event of "Predict
// ms" whose value, read back, is the label's lag (at most 80 ms), once per
// result.
void runAutoPredictLoop(Host& host, void* instance) {
    constexpr int kWidth = 32, kHeight = 24, kDelayFrames = 5, kMaxFrames = 1500;
    constexpr int kLoopLagMs = static_cast<int>(kDelayFrames * kHostFrameMs);
    HostTarget target;
    if (!makeHostTarget(target, kWidth, kHeight)) return;
    const int viewport[4] = {0, 0, kWidth, kHeight};
    const std::vector<Rgba> black(static_cast<size_t>(kWidth) * kHeight, Rgba{0, 0, 0, 255});
    const GLuint texture = makeInputTexture(kWidth, kHeight, kWidth, kHeight, black);
    TextureRecord record{kWidth, kHeight, kWidth, kHeight, texture};
    setParameters(host, instance, ModeCase{"auto-predict", 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    setParameter(host, instance, kAutoPredict, 1.0f);
    processFrame(host, instance, target, viewport, &record);
    std::string label;
    std::vector<float> values;
    takeLagLabels(host, instance, label, &values);
    setParameter(host, instance, kLagTest, 1.0f);

    const double started = drivenClockMs();
    auto elapsedMs = [&] { return drivenClockMs() - started; };
    std::deque<std::vector<Rgba>> shown;
    int frames = 0, failed = 0, results = 0, afterValue = 0;
    while (frames < kMaxFrames && afterValue < 50) {
        // The input: what the wall showed kDelayFrames host frames ago.
        const std::vector<Rgba>& seen =
            shown.size() >= static_cast<size_t>(kDelayFrames) ? shown[shown.size() - kDelayFrames] : black;
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, seen.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        if (processFrame(host, instance, target, viewport, &record).u != kSuccess) ++failed;
        ++frames;
        shown.push_back(readHostTarget(target));
        if (shown.size() > static_cast<size_t>(kDelayFrames)) shown.pop_front();
        const size_t before = values.size();
        std::string previous = label;
        takeLagLabels(host, instance, label, &values);
        if (label != previous && label.compare(0, 4, "Lag ") == 0 && label.back() == 's' && label != "Lag Test")
            ++results;
        if (!values.empty()) ++afterValue;
        // When the result comes is printed, not judged: the black spells
        // between flashes are drawn at random from a seed that takes in the
        // instance's address, so it changes from run to run.
        if (values.size() > before)
            std::printf("auto-predict value event after %.0f ms: Predict ms %g, label \"%s\"\n", elapsedMs(),
                        static_cast<double>(values.back()), label.c_str());
    }
    int lag = -1;
    std::sscanf(label.c_str(), "Lag %d ms", &lag);
    const float readBack = bitsFloat(host.call(kGetParameter, fromUInt(kPredictMs), instance).u);
    std::printf("auto-predict frames=%d ms=%.0f failed=%d label=\"%s\" results=%d value-events=%zu predict=%g\n",
                frames, elapsedMs(), failed, label.c_str(), results, values.size(), static_cast<double>(readBack));
    if (failed != 0) fail("auto-predict: %d of %d frames answered FF_FAIL", failed, frames);
    if (lag <= 0) {
        fail("auto-predict: no lag result on the label (\"%s\")", label.c_str());
    } else {
        // The plugin timed the loop on the host's clock: the input shows each
        // switch exactly kDelayFrames frames after the frame that drew it.
        if (lag != kLoopLagMs)
            fail("auto-predict: the label says %d ms, the loop lag is %d ms (%d frames of %g ms)", lag, kLoopLagMs,
                 kDelayFrames, kHostFrameMs);
        const float want = static_cast<float>(lag < 80 ? lag : 80);
        if (values.empty()) fail("auto-predict: no value event for Predict ms after the result %s", label.c_str());
        if (static_cast<int>(values.size()) != results)
            fail("auto-predict: %zu value events for %d results", values.size(), results);
        // Every switch measures the same lag, so the label changes once: one
        // result, and the host hears of it once.
        if (results != 1) fail("auto-predict: %d results on a loop of constant lag, want 1", results);
        if (!values.empty() && values.back() != want)
            fail("auto-predict: Predict ms read %g after the event, want %g", static_cast<double>(values.back()),
                 static_cast<double>(want));
        if (readBack != want) fail("auto-predict: Predict ms reads %g, want %g", static_cast<double>(readBack),
                                   static_cast<double>(want));
    }

    setParameter(host, instance, kLagTest, 0.0f);
    setParameter(host, instance, kAutoPredict, 0.0f);
    setParameter(host, instance, kPredictMs, 0.0f);
    processFrame(host, instance, target, viewport, &record);
    takeLagLabels(host, instance, label);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteTextures(1, &texture);
    destroyHostTarget(target);
}

// "Show Info" on over a picture drawn one to one: the panel darkens and
// letters the top-left corner of the viewport (inside its outer margin of
// 1.5 % of the shorter side) and leaves every other pixel as the input.
void checkInfoPanel(Host& host, void* instance) {
    constexpr int kWidth = 640, kHeight = 360;
    constexpr int kMargin = 5;               // 0.015 x 360, whole pixels
    constexpr int kTop = kHeight - kMargin;  // rows at and above this stay the picture's
    constexpr int kPanelTop = 354;           // floor(360 - 0.015 x 360): the first row above the panel
    HostTarget target;
    if (!makeHostTarget(target, kWidth, kHeight)) return;
    const int viewport[4] = {0, 0, kWidth, kHeight};
    const std::vector<Rgba> picture = testPicture(kWidth, kHeight, 21);
    const GLuint texture = makeInputTexture(kWidth, kHeight, kWidth, kHeight, picture);
    TextureRecord record{kWidth, kHeight, kWidth, kHeight, texture};

    setParameters(host, instance, ModeCase{"info", 0.0f, 0.0f, 0.0f, 1.0f, 0.0f});
    const Mixed r = processFrame(host, instance, target, viewport, &record);
    const std::vector<Rgba> out = readHostTarget(target);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    setParameter(host, instance, kShowInfo, 0.0f);

    int changedInCorner = 0, changedElsewhere = 0;
    int left = kWidth, right = -1, bottom = kHeight, top = -1;  // of the changed pixels, inclusive
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const size_t i = static_cast<size_t>(y) * kWidth + x;
            const bool changed = std::memcmp(&out[i], &picture[i], sizeof(Rgba)) != 0;
            const bool corner = x >= kMargin && x < kWidth / 2 && y >= kHeight / 2 && y < kTop;
            if (changed && corner) ++changedInCorner;
            if (changed && !corner) ++changedElsewhere;
            if (changed) {
                // (Plain comparisons: windows.h makes min and max macros.)
                if (x < left) left = x;
                if (x > right) right = x;
                if (y < bottom) bottom = y;
                if (y > top) top = y;
            }
        }
    std::printf("info panel result=%s corner-changed=%d elsewhere-changed=%d changed-x=%d..%d changed-y=%d..%d\n",
                r.u == kSuccess ? "ok" : "FAIL", changedInCorner, changedElsewhere, left, right, bottom, top);
    if (r.u != kSuccess) fail("info panel frame answered 0x%X", r.u);
    // The panel darkens its whole rectangle: thousands of pixels at least.
    // How many exactly depends on its text and on the picture under it (a
    // dark pixel may stay as it was), so the count has only this floor; the
    // rectangle's left and top edges are placed to the pixel: the outer
    // margin, 5.4 pixels here, cut to 5 on the left and floored to row 354
    // on top (the first row above the panel).
    if (changedInCorner < 1000) fail("info panel: only %d pixels of the top-left corner changed", changedInCorner);
    if (changedElsewhere != 0) fail("info panel: %d pixels outside the top-left corner changed", changedElsewhere);
    if (changedInCorner != 0 && (left != kMargin || top + 1 != kPanelTop))
        fail("info panel: changed pixels start at column %d and end below row %d, want %d and %d", left, top + 1,
             kMargin, kPanelTop);

    glDeleteTextures(1, &texture);
    destroyHostTarget(target);
}

// ---- judging the delay ----
//
// A run of delay frames as the host saw it: for every host frame in order,
// the host frame whose picture the output was, or -1 when it was none of the
// pictures sent. Every frame sends a picture of its own, so this is exact.
//
// The ring captures the picture of each host frame and shows the newest
// capture taken no later than half a host frame after the delay ago; with
// none that old it shows its oldest. With a delay of a whole number of
// host frames, d, on a clock that moves exactly one host frame per frame:
//  - frames 0 .. d-1 come before the ring holds a capture d frames old, and
//    show its first capture, frame 0;
//  - from frame d on, frame i shows frame i - d, exactly.
struct DelayVerdict {
    int foreign = 0;    // no picture sent up to this frame (none at all, or one sent later)
    int fillWrong = 0;  // before frame d: something other than the first capture
    int older = 0;      // from frame d on: a picture more than d frames old
    int newer = 0;      // from frame d on: a picture less than d frames old
    bool operator==(const DelayVerdict&) const = default;
};

DelayVerdict judgeDelayFrames(const std::vector<int>& shown, int delayFrames) {
    DelayVerdict v;
    for (int i = 0; i < static_cast<int>(shown.size()); ++i) {
        const int s = shown[static_cast<size_t>(i)];
        if (s < 0 || s > i) {
            ++v.foreign;
        } else if (i < delayFrames) {
            if (s != 0) ++v.fillWrong;
        } else if (i - s > delayFrames) {
            ++v.older;
        } else if (i - s < delayFrames) {
            ++v.newer;
        }
    }
    return v;
}

// The FAIL lines a verdict calls for, one per kind of fault; none when the
// delay held on every frame.
std::vector<std::string> delayProblems(const DelayVerdict& v, int frames, int delayFrames) {
    std::vector<std::string> out;
    auto add = [&](int count, const std::string& what) {
        if (count != 0) out.push_back(std::to_string(count) + " of " + std::to_string(frames) + " outputs " + what);
    };
    add(v.foreign, "were none of the pictures sent so far");
    add(v.fillWrong, "before the ring held a picture " + std::to_string(delayFrames) +
                         " frames old were not its first capture");
    add(v.older, "showed a picture older than " + std::to_string(delayFrames) + " host frames");
    add(v.newer, "showed a picture newer than " + std::to_string(delayFrames) + " host frames");
    return out;
}

// The judge on made-up runs with a known fault planted (and one without): a
// judge that let the planted picture through would let the plugin's through
// too. Runs before the plugin is loaded; a wrong verdict is a failure.
void checkDelayJudge() {
    constexpr int kDelay = 3, kFrames = 24;
    std::vector<int> right(kFrames);
    for (int i = 0; i < kFrames; ++i) right[static_cast<size_t>(i)] = i < kDelay ? 0 : i - kDelay;
    struct Plant {
        const char* name;
        int frame, shows;  // frame -1: nothing planted
        DelayVerdict want;
    };
    const Plant plants[] = {
        {"as the delay asks", -1, 0, {}},
        {"one older picture", 12, 8, {0, 0, 1, 0}},
        {"the first capture one frame too long", kDelay + 1, 0, {0, 0, 1, 0}},
        {"one newer picture", 12, 10, {0, 0, 0, 1}},
        {"the live picture", 20, 20, {0, 0, 0, 1}},
        {"a later capture while filling", kDelay - 1, 1, {0, 1, 0, 0}},
        {"no picture sent", 7, -1, {1, 0, 0, 0}},
        {"a picture not sent yet", 7, 9, {1, 0, 0, 0}},
    };
    for (const Plant& p : plants) {
        std::vector<int> run = right;
        if (p.frame >= 0) run[static_cast<size_t>(p.frame)] = p.shows;
        const DelayVerdict got = judgeDelayFrames(run, kDelay);
        const size_t problems = delayProblems(got, kFrames, kDelay).size();
        // Each plant is one fault of one kind: one FAIL line.
        const size_t wantProblems = p.frame >= 0 ? 1 : 0;
        std::printf("delay judge \"%s\": foreign=%d fill-wrong=%d older=%d newer=%d problems=%zu\n", p.name,
                    got.foreign, got.fillWrong, got.older, got.newer, problems);
        if (!(got == p.want) || problems != wantProblems)
            fail("delay judge \"%s\": foreign=%d fill-wrong=%d older=%d newer=%d with %zu problems, want "
                 "foreign=%d fill-wrong=%d older=%d newer=%d with %zu",
                 p.name, got.foreign, got.fillWrong, got.older, got.newer, problems, p.want.foreign,
                 p.want.fillWrong, p.want.older, p.want.newer, wantProblems);
    }
}

// Delay frames, a host frame every kHostFrameMs and a picture of its own on
// every frame: every output is one of the pictures sent, texel for texel
// (never a blend, never black), exactly as old as the delay once the ring
// holds a picture that old (see judgeDelayFrames), and the contract holds
// (checked on every call). The picture size is this check's alone, so the
// ring starts empty whatever ran before.
void checkDelayFrames(Host& host, void* instance) {
    constexpr int kWidth = 40, kHeight = 24, kFrames = 60;
    constexpr float kDelayMs = 30.0f;
    constexpr int kDelayFrames = static_cast<int>(kDelayMs / kHostFrameMs);
    static_assert(kDelayFrames * kHostFrameMs == kDelayMs, "a delay of whole host frames is judged exactly");
    HostTarget target;
    if (!makeHostTarget(target, kWidth, kHeight)) return;
    const int viewport[4] = {0, 0, kWidth, kHeight};
    std::vector<std::vector<Rgba>> pictures;
    std::vector<GLuint> textures;
    for (int k = 0; k < kFrames; ++k) {
        pictures.push_back(testPicture(kWidth, kHeight, 50 + k));
        textures.push_back(makeInputTexture(kWidth, kHeight, kWidth, kHeight, pictures.back()));
    }
    setParameters(host, instance, ModeCase{"delay", 0.0f, kDelayMs, 0.0f, 0.0f, 0.0f});
    int failed = 0;
    std::vector<int> shown;
    for (int i = 0; i < kFrames; ++i) {
        TextureRecord record{kWidth, kHeight, kWidth, kHeight, textures[static_cast<size_t>(i)]};
        if (processFrame(host, instance, target, viewport, &record).u != kSuccess) ++failed;
        const std::vector<Rgba> out = readHostTarget(target);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        int match = -1;
        for (int k = 0; k < kFrames && match < 0; ++k)
            if (std::memcmp(out.data(), pictures[static_cast<size_t>(k)].data(), out.size() * sizeof(Rgba)) == 0)
                match = k;
        shown.push_back(match);
    }
    const DelayVerdict v = judgeDelayFrames(shown, kDelayFrames);
    std::printf("delay frames=%d want-age=%d failed=%d foreign=%d fill-wrong=%d older=%d newer=%d\n", kFrames,
                kDelayFrames, failed, v.foreign, v.fillWrong, v.older, v.newer);
    if (failed != 0) fail("delay: %d of %d frames answered FF_FAIL", failed, kFrames);
    for (const std::string& p : delayProblems(v, kFrames, kDelayFrames)) fail("delay: %s", p.c_str());
    glDeleteTextures(kFrames, textures.data());
    destroyHostTarget(target);
}

// A host that starts the lag test right after a frame in delay mode: the
// call comes with that frame's picture, sooner after it than a second call of
// the same host frame would. It is the test's first frame all the same,
// black all over, not the delayed picture once more.
void checkLagTestRightAfterDelay(Host& host, void* instance) {
    constexpr int kWidth = 36, kHeight = 20, kFrames = 12;
    constexpr double kSoonMs = 1.0;  // under a quarter of the host frame
    HostTarget target;
    if (!makeHostTarget(target, kWidth, kHeight)) return;
    const int viewport[4] = {0, 0, kWidth, kHeight};
    const GLuint textures[2] = {makeInputTexture(kWidth, kHeight, kWidth, kHeight, testPicture(kWidth, kHeight, 11)),
                                makeInputTexture(kWidth, kHeight, kWidth, kHeight, testPicture(kWidth, kHeight, 12))};
    TextureRecord records[2] = {{kWidth, kHeight, kWidth, kHeight, textures[0]},
                                {kWidth, kHeight, kWidth, kHeight, textures[1]}};
    setParameters(host, instance, ModeCase{"delay", 0.0f, 30.0f, 0.0f, 0.0f, 0.0f});
    int failed = 0;
    for (int i = 0; i < kFrames; ++i)
        if (processFrame(host, instance, target, viewport, &records[i % 2], i + 1 < kFrames ? kHostFrameMs : kSoonMs)
                .u != kSuccess)
            ++failed;
    auto notBlack = [&] {
        int n = 0;
        for (const Rgba& c : readHostTarget(target)) n += c.r != 0 || c.g != 0 || c.b != 0 || c.a != 255;
        return n;
    };
    const int blackBefore = kWidth * kHeight - notBlack();
    setParameter(host, instance, kLagTest, 1.0f);
    if (processFrame(host, instance, target, viewport, &records[(kFrames - 1) % 2]).u != kSuccess) ++failed;
    const int wrong = notBlack();
    std::printf("lag test right after delay: failed=%d black pixels before=%d not black after=%d of %d\n", failed,
                blackBefore, wrong, kWidth * kHeight);
    if (failed != 0) fail("lag test right after delay: %d frames answered FF_FAIL", failed);
    if (blackBefore == kWidth * kHeight) fail("lag test right after delay: the delay frame was black already");
    if (wrong != 0)
        fail("lag test right after delay: %d of %d pixels of the test's first frame not black", wrong,
             kWidth * kHeight);
    setParameter(host, instance, kLagTest, 0.0f);
    processFrame(host, instance, target, viewport, &records[0]);  // ends the test
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteTextures(2, textures);
    destroyHostTarget(target);
}

// The value events of one parameter since the last look, each read back
// through get parameter as a host moving its slider does. Any other event is
// a failure.
std::vector<float> takeValueEvents(Host& host, void* instance, uint32_t parameter, const char* who) {
    std::vector<float> values;
    ParamEventRecord events[16] = {};
    ParamEventsRecord take{16, events};
    if (host.call(kParameterEvents, fromPointer(&take), instance).u != kSuccess) fail("parameter events (46) failed");
    for (uint32_t i = 0; i < take.count && i < 16; ++i) {
        if (events[i].parameter == parameter && events[i].flags == kEventValue)
            values.push_back(bitsFloat(host.call(kGetParameter, fromUInt(parameter), instance).u));
        else
            fail("%s: unexpected parameter event: parameter %u flags 0x%llX", who, events[i].parameter,
                 static_cast<unsigned long long>(events[i].flags));
    }
    return values;
}

// "Align Cams" across two instances of one process, as a reopened show
// brings them back: the host restores "Lag ms" (50 and 133 ms), no lag test
// runs. The faster camera hears one value event of "Delay ms" with 83 ms, the
// slower none; when the slower is deleted, the faster one hears 0 ms.
void runAlignPair(Host& host) {
    constexpr int kWidth = 32, kHeight = 24;
    const ViewportRecord viewportRecord{0, 0, kWidth, kHeight};
    void* instances[2] = {nullptr, nullptr};
    for (void*& instance : instances) {
        const Mixed made =
            host.call(kInstantiateGl, fromPointer(const_cast<ViewportRecord*>(&viewportRecord)), nullptr);
        if (made.u == kFail || made.p == nullptr) {
            fail("align: instantiate (18) answered 0x%X", made.u);
            for (void* other : instances)
                if (other != nullptr) host.call(kDeinstantiateGl, fromUInt(0), other);
            return;
        }
        instance = made.p;
    }
    HostTarget target;
    if (!makeHostTarget(target, kWidth, kHeight)) return;
    const int viewport[4] = {0, 0, kWidth, kHeight};
    const GLuint texture = makeInputTexture(kWidth, kHeight, kWidth, kHeight, testPicture(kWidth, kHeight, 5));
    TextureRecord record{kWidth, kHeight, kWidth, kHeight, texture};
    const float lags[2] = {50.0f, 133.0f};
    for (int i = 0; i < 2; ++i) {
        setParameter(host, instances[i], kSmooth, 0.0f);
        setParameter(host, instances[i], kAlignCams, 1.0f);
        setParameter(host, instances[i], kLagMs, lags[i]);
    }
    std::vector<float> fast, slow;
    for (int frame = 0; frame < 10; ++frame) {
        for (int i = 0; i < 2; ++i)
            if (processFrame(host, instances[i], target, viewport, &record).u != kSuccess)
                fail("align: frame %d of instance %d answered FF_FAIL", frame, i);
        for (float v : takeValueEvents(host, instances[0], kDelayMs, "align (50 ms)")) fast.push_back(v);
        for (float v : takeValueEvents(host, instances[1], kDelayMs, "align (133 ms)")) slow.push_back(v);
    }
    std::printf("align pair: delay value events %zu (%g) and %zu\n", fast.size(),
                fast.empty() ? -1.0 : static_cast<double>(fast.back()), slow.size());
    if (fast.size() != 1 || fast[0] != 83.0f) fail("align: the 50 ms camera should hear Delay ms 83 once");
    if (!slow.empty()) fail("align: the 133 ms camera should hear no delay");

    host.call(kDeinstantiateGl, fromUInt(0), instances[1]);
    fast.clear();
    for (int frame = 0; frame < 3; ++frame) {
        if (processFrame(host, instances[0], target, viewport, &record).u != kSuccess)
            fail("align: frame after the deletion answered FF_FAIL");
        for (float v : takeValueEvents(host, instances[0], kDelayMs, "align (alone)")) fast.push_back(v);
    }
    std::printf("align alone: delay value events %zu (%g)\n", fast.size(),
                fast.empty() ? -1.0 : static_cast<double>(fast.back()));
    if (fast.size() != 1 || fast[0] != 0.0f) fail("align: alone, the 50 ms camera should hear Delay ms 0 once");
    // One host log line per member and change, each with its own delay.
    const std::vector<std::string> wantLog = {
        "Qel Tarvido: Align Cams: 2 cameras at 133 ms; this camera delayed 83 ms",
        "Qel Tarvido: Align Cams: 2 cameras at 133 ms; this camera delayed 0 ms",
        "Qel Tarvido: Align Cams: 1 camera at 50 ms; this camera delayed 0 ms",
    };
    if (gAlignLog != wantLog) fail("align: %zu host log lines, not the three expected", gAlignLog.size());
    host.call(kDeinstantiateGl, fromUInt(0), instances[0]);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteTextures(1, &texture);
    destroyHostTarget(target);
}

// "Lag Watch" in pass-through on a still picture: while it fades in and
// draws, every pixel stays within 2 code values of the picture in each colour
// channel and keeps its alpha, and the code is really there on some frames;
// switched off, once its fade is over, the frame is the picture bit for bit.
void checkWatchFrames(Host& host, void* instance) {
    constexpr int kWidth = 64, kHeight = 48;
    HostTarget target;
    if (!makeHostTarget(target, kWidth, kHeight)) return;
    const int viewport[4] = {0, 0, kWidth, kHeight};
    std::vector<Rgba> picture = testPicture(kWidth, kHeight, 21);
    for (Rgba& p : picture) p.a = 255;  // a camera's picture is opaque
    const GLuint texture = makeInputTexture(kWidth, kHeight, kWidth, kHeight, picture);
    TextureRecord record{kWidth, kHeight, kWidth, kHeight, texture};
    setParameters(host, instance, ModeCase{"watch-bounds", 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0, 0.0f, 1.0f});
    int failed = 0, largest = 0, codedFrames = 0, alphaMoved = 0;
    const auto compare = [&](const std::vector<Rgba>& out) {
        int frameLargest = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            const int d[3] = {out[i].r - picture[i].r, out[i].g - picture[i].g, out[i].b - picture[i].b};
            for (int v : d) frameLargest = std::max(frameLargest, std::abs(v));
            if (out[i].a != picture[i].a) ++alphaMoved;
        }
        return frameLargest;
    };
    for (int i = 0; i < 60; ++i) {
        if (processFrame(host, instance, target, viewport, &record).u != kSuccess) ++failed;
        const int frameLargest = compare(readHostTarget(target));
        largest = std::max(largest, frameLargest);
        if (frameLargest > 0) ++codedFrames;
    }
    setParameter(host, instance, kLagWatch, 0.0f);
    // Half a second of fade (the frame that sees the switch off starts it),
    // then nothing.
    const int fadeFrames = static_cast<int>(std::ceil(500.0 / kHostFrameMs)) + 1;
    int differentAfter = 0;
    for (int i = 0; i < fadeFrames + 10; ++i) {
        if (processFrame(host, instance, target, viewport, &record).u != kSuccess) ++failed;
        const int frameLargest = compare(readHostTarget(target));
        largest = std::max(largest, frameLargest);
        if (i > fadeFrames && frameLargest > 0) ++differentAfter;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const int frames = 60 + fadeFrames + 10;
    std::printf("watch frames=%d failed=%d largest channel change=%d coded frames=%d of 60 alpha moved=%d "
                "frames different after the fade=%d\n",
                frames, failed, largest, codedFrames, alphaMoved, differentAfter);
    if (failed != 0) fail("watch: %d of %d frames answered FF_FAIL", failed, frames);
    if (largest > 2) fail("watch: a channel moved by %d code values, at most 2 allowed", largest);
    if (alphaMoved != 0) fail("watch: the alpha of %d pixels moved", alphaMoved);
    if (codedFrames < 20) fail("watch: only %d of 60 frames carry the code", codedFrames);
    if (differentAfter != 0) fail("watch: %d frames after the fade are not the picture", differentAfter);
    glDeleteTextures(1, &texture);
    destroyHostTarget(target);
}

void runFrames(Host& host, void* instance) {
    runModeFrames(host, instance);
    checkInfoPanel(host, instance);
    checkDelayFrames(host, instance);
    checkLagTestRightAfterDelay(host, instance);
    runLagTest(host, instance);
    runAutoPredictLoop(host, instance);
    checkWatchFrames(host, instance);
    // Pass-through proper: with Smooth off and nothing else on, every frame is
    // a copy of its input.
    setParameters(host, instance, ModeCase{"pass-through", 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    uint32_t seed = 1;
    for (const FrameCase& c : kFrameCases) checkFrame(host, instance, c, seed++);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc != 2) {
        std::fprintf(stderr, "usage: winhost.exe <plugin.dll>\n");
        return 2;
    }
    checkDelayJudge();

    WglContext context;
    if (!createContext(context)) {
        std::printf("summary: FAIL (no OpenGL 3.3 core context)\n");
        return 1;
    }

    HMODULE dll = LoadLibraryA(argv[1]);
    if (dll == nullptr) {
        fail("LoadLibraryA(%s): error %lu", argv[1], GetLastError());
        std::printf("summary: FAIL (DLL not loaded)\n");
        return 1;
    }
    if (!driveClockOf(dll)) {
        std::printf("summary: FAIL (the plugin's clock cannot be driven)\n");
        return 1;
    }
    Host host;
    host.plugMain = reinterpret_cast<PlugMainFn>(reinterpret_cast<void*>(GetProcAddress(dll, "plugMain")));
    auto setLog = reinterpret_cast<SetLogCallbackFn>(reinterpret_cast<void*>(GetProcAddress(dll, "SetLogCallback")));
    std::printf("loaded=%s plugMain=%s SetLogCallback=%s\n", argv[1], host.plugMain ? "yes" : "no",
                setLog ? "yes" : "no");
    if (host.plugMain == nullptr) {
        fail("plugMain is not exported");
        std::printf("summary: FAIL (no plugMain)\n");
        return 1;
    }
    if (setLog != nullptr) setLog(printHostLog);
    else fail("SetLogCallback is not exported");

    queryPlugin(host);

    const ViewportRecord viewport{0, 0, 64, 48};
    const Mixed instance = host.call(kInstantiateGl, fromPointer(const_cast<ViewportRecord*>(&viewport)), nullptr);
    const bool instantiated = instance.u != kFail && instance.p != nullptr;
    if (!instantiated) {
        std::printf("instantiate=FAIL\n");
        fail("instantiate (18) answered 0x%X", instance.u);
    } else {
        std::printf("instantiate=ok\n");
        runFrames(host, instance.p);
        // The frames above are timed by the plugin: it must have asked the
        // driven counter, not some other clock.
        std::printf("driven clock reads=%lld at %.0f ms\n", static_cast<long long>(gDrivenReads.load()),
                    drivenClockMs());
        if (gDrivenReads.load() == 0) fail("the plugin never read the driven clock");
        const Mixed gone = host.call(kDeinstantiateGl, fromUInt(0), instance.p);
        std::printf("deinstantiate=%s\n", gone.u == kSuccess ? "ok" : "FAIL");
        if (gone.u != kSuccess) fail("de-instantiate (19) answered 0x%X", gone.u);
        runAlignPair(host);
    }

    const Mixed deinit = host.call(kDeinitialise, fromUInt(0), nullptr);
    std::printf("deinitialise=%s\n", deinit.u == kSuccess ? "ok" : "FAIL");
    if (deinit.u != kSuccess) fail("de-initialise (2) answered 0x%X", deinit.u);

    if (host.contractFailures == 0)
        std::printf("contract ok (%d calls)\n", host.calls);
    else
        std::printf("contract violated %d times in %d calls\n", host.contractFailures, host.calls);

    FreeLibrary(dll);
    destroyContext(context);
    if (gFailures == 0)
        std::printf("summary: PASS\n");
    else
        std::printf("summary: FAIL (%d problems)\n", gFailures);
    return gFailures == 0 ? 0 : 1;
}

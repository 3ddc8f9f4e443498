#include "glload/GlLoader.h"

#include <glad/gl.h>

#include <atomic>
#include <mutex>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tarvido {
namespace {
std::atomic<bool> gLoaded{false};

#ifdef _WIN32
HMODULE gOpenGl32 = nullptr;
#else
using GetProcFn = GlProc (*)(const char*);
using GetCurrentContextFn = void* (*)();

// A symbol from a library the host already has in the process: first the
// global scope, then the library itself if it was loaded with local scope.
// RTLD_NOLOAD never brings a library in that the host did not load.
void* findLoadedSymbol(const char* const* libraries, const char* symbol) {
    if (void* s = dlsym(RTLD_DEFAULT, symbol)) return s;
    for (const char* const* lib = libraries; *lib != nullptr; ++lib) {
        if (void* handle = dlopen(*lib, RTLD_LAZY | RTLD_NOLOAD)) {
            void* s = dlsym(handle, symbol);
            dlclose(handle);
            if (s != nullptr) return s;
        }
    }
    return nullptr;
}

constexpr const char* kEglLibraries[] = {"libEGL.so.1", "libEGL.so", nullptr};
constexpr const char* kGlxLibraries[] = {"libGLX.so.0", "libGL.so.1", "libGL.so", nullptr};
#endif
}  // namespace

GlProc resolveGlProc(const char* name) {
#ifdef _WIN32
    PROC a = wglGetProcAddress(name);
    const auto v = reinterpret_cast<intptr_t>(a);
    // Some drivers answer small integers or -1 instead of null for functions
    // they leave to opengl32.dll (all of OpenGL 1.1).
    if (v != 0 && v != 1 && v != 2 && v != 3 && v != -1) return reinterpret_cast<GlProc>(a);
    if (gOpenGl32 == nullptr) {
        gOpenGl32 = GetModuleHandleA("opengl32.dll");
        if (gOpenGl32 == nullptr) gOpenGl32 = LoadLibraryA("opengl32.dll");
        if (gOpenGl32 == nullptr) return nullptr;
    }
    return reinterpret_cast<GlProc>(GetProcAddress(gOpenGl32, name));
#else
    auto eglGetCurrentContext =
        reinterpret_cast<GetCurrentContextFn>(findLoadedSymbol(kEglLibraries, "eglGetCurrentContext"));
    if (eglGetCurrentContext != nullptr && eglGetCurrentContext() != nullptr) {
        auto get = reinterpret_cast<GetProcFn>(findLoadedSymbol(kEglLibraries, "eglGetProcAddress"));
        return get != nullptr ? get(name) : nullptr;
    }
    auto get = reinterpret_cast<GetProcFn>(findLoadedSymbol(kGlxLibraries, "glXGetProcAddressARB"));
    return get != nullptr ? get(name) : nullptr;
#endif
}

bool parseGlVersion(const char* version, int& major, int& minor) {
    if (version == nullptr) return false;
    char* end = nullptr;
    const long ma = std::strtol(version, &end, 10);
    if (end == version || *end != '.') return false;
    const char* minorStart = end + 1;
    const long mi = std::strtol(minorStart, &end, 10);
    if (end == minorStart || ma < 0 || mi < 0) return false;
    major = static_cast<int>(ma);
    minor = static_cast<int>(mi);
    return true;
}

bool loadGlEntryPointsWith(GlResolver resolver) {
    if (gLoaded.load()) return true;
    if (resolver == nullptr) return false;
    // A host instantiating on two threads at once must not have both write
    // the loader's pointers while the other may already call through them.
    static std::mutex loading;
    const std::lock_guard<std::mutex> lock(loading);
    if (gLoaded.load()) return true;
    if (gladLoadGL(reinterpret_cast<GLADloadfunc>(resolver)) == 0) return false;
    // The loader's own version comes from the same string; read it again so the
    // check does not depend on how the loader reports partial support.
    if (glad_glGetString == nullptr) return false;
    int major = 0, minor = 0;
    if (!parseGlVersion(reinterpret_cast<const char*>(glGetString(GL_VERSION)), major, minor)) return false;
    if (major < 3 || (major == 3 && minor < 3)) return false;
    gLoaded.store(true);
    return true;
}

bool loadGlEntryPoints() { return loadGlEntryPointsWith(&resolveGlProc); }

bool glEntryPointsLoaded() { return gLoaded.load(); }

}  // namespace tarvido

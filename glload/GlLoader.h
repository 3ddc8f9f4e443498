#pragma once
// Loading the OpenGL 3.3 core entry points through our own resolver.

namespace tarvido {

using GlProc = void (*)();
using GlResolver = GlProc (*)(const char* name);

// Address of a GL entry point in the context that is current on this thread.
// Windows: wglGetProcAddress, falling back to opengl32.dll for the 1.1 functions.
// Elsewhere: eglGetProcAddress when an EGL context is current, otherwise
// glXGetProcAddressARB; both looked up at run time so the plugin links neither.
GlProc resolveGlProc(const char* name);

// Loads every core entry point up to 3.3 once per process. Succeeds only when
// the loader succeeds and the context reports at least version 3.3; a failure
// leaves the process flag clear so a later instantiation tries again.
bool loadGlEntryPoints();

// The same, through a given resolver (tests use it to present another context
// version). Honours and sets the same once-per-process flag.
bool loadGlEntryPointsWith(GlResolver resolver);

// True once loadGlEntryPoints has succeeded in this process.
bool glEntryPointsLoaded();

// Parses the leading "major.minor" of a GL_VERSION string (core profile form,
// "4.5 (Core Profile) Mesa ..."); false when it does not start with one.
bool parseGlVersion(const char* version, int& major, int& minor);

}  // namespace tarvido

#pragma once
// Opening the OpenGL ES and EGL libraries and filling the table of
// GLESEntryPoints.h, without its headers: the command line calls it as soon
// as it knows the device kind.
//
//   ParseGfxDeviceOptions();
//   if (GetForcedGfxDeviceKind() == kGfxRendererOpenGLES20) LoadGLES20EntryPoints();

#include <string>
#include <vector>

// Opens the two libraries of the kind (OpenGL ES 3.0 when useGLES30) and
// resolves every name from the EGL library, then from the OpenGL ES one,
// printing "  loaded EGL: <name>" and "  loaded GLES2: <name>" for each name
// found; a name both export keeps the OpenGL ES library's address. False,
// with "Can't find libGLESv2.dll" or "Can't find libEGL.dll", when a library
// cannot be opened (the OpenGL ES one is tried first); true otherwise, however
// many names were found. Loading the 2.0 kind first asks Mesa for a true 2.0
// context (MESA_GLES_VERSION_OVERRIDE=2.0) unless the environment already
// names a version: Mesa otherwise answers a 2.0 request with 3.2. A second
// call returns the first call's answer.
bool LoadGLESEntryPoints(bool useGLES30);
bool LoadGLES20EntryPoints();
bool LoadGLES30EntryPoints();

// 20 or 30 for the libraries a successful load opened; 0 before one.
int GetLoadedGLESLibraryKind();

// The table names among `names` whose entry is null (an unknown name counts
// as missing), each logged as an error: a device that calls them
// unconditionally refuses to start.
std::vector<std::string> FindMissingGLESEntryPoints(const char* const* names, int count);
// The 142 names of the OpenGL ES 2.0 core.
const char* const* GetGLES20CoreEntryPointNames(int* count);

// The libraries a kind opens, for tests: the system's "libGLESv2.so.2" and
// "libEGL.so.1" by default (null restores it). Names without a "/" are found
// on the library path, never in the working folder.
void SetGLESLibraryNames(bool gles30, const char* glesLibrary, const char* eglLibrary);
// Empties the table and forgets the loaded kind (the libraries stay mapped),
// so that a test can load again.
void ResetGLESEntryPoints();

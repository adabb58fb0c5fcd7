#pragma once
// Bringing the game's assemblies into the runtime (MonoManager::ReloadAssembly
// uses these), and the two hooks the manager gives the runtime: the
// platform-assembly test of its security layer and the fallback that loads
// native libraries of managed imports from the runtime's folder.

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/Mono/MonoTypes.h"

#include <cstddef>

// Loads an assembly from memory into the root domain: the file at path
// (relative to the data folder) is mapped (read whole where it cannot be)
// unless data is given; the runtime keeps a copy either way. Null,
// with a console line for an image or assembly the runtime refuses (none for a
// file that cannot be read).
MonoAssembly* LoadAssembly(const EngineString& path, const void* data = nullptr, size_t size = 0);

// Whether the assembly at the path lies in one of the runtime's assembly folders.
mono_bool PlatformAssemblyCallback(const char* path);

// The folder the fallback loads native libraries from (the runtime's folder,
// taken when the MonoManager is made).
void SetMonoFallbackLibraryFolder(const EngineString& folder);
const EngineString& GetMonoFallbackLibraryFolder();
// Registers the fallback below with the runtime, once per run.
void RegisterMonoDllFallback();
void* DllFallbackLoad(const char* name, int flags, char** error, void* userData);
void* DllFallbackSymbol(void* handle, const char* name, char** error, void* userData);
void* DllFallbackClose(void* handle, void* userData);

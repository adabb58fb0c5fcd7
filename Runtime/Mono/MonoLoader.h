#pragma once
// Loading, starting and unloading the scripting runtime.
//
// The runtime is a library in the data folder's "Mono" folder, never linked
// into the engine: LoadMono opens it, resolves every entry point of
// MonoFunctionList.h by name into the table of MonoFunctions.h, and starts it
// (root domain "Zarvo Root Domain", the calling thread as its main thread, the
// engine's internal calls registered). Entry points the stock runtime does not
// export come from our runtime shim library beside it, searched second.
//
// Player start-up, on the main thread, before the engine is initialised:
//
//   if (!LoadMonoFromDataFolder())
//       ShowFatalErrorAndExit("Failed to load mono");
//   ...
//   CleanupMono();   // when the player quits
//   UnloadMono();    // at the very end of shutdown
//
// Layout of the data folder's "Mono" folder (Tools/MonoLayout builds it):
//   libmonosgen-2.0.so        the runtime library
//   libzarvomonoshim.so       our runtime shim
//   lib/mono/4.5/*.dll        the runtime's class libraries (mscorlib.dll ...)
//   etc/mono/config           the runtime's configuration

#include "Runtime/CoreServices/Strings/EngineString.h"

constexpr const char* kMonoFolderName = "Mono";
constexpr const char* kManagedFolderName = "Managed";
constexpr const char* kMonoRuntimeLibraryName = "libmonosgen-2.0.so";
constexpr const char* kMonoShimLibraryName = "libzarvomonoshim.so";
constexpr const char* kMonoRootDomainName = "Zarvo Root Domain";

// Loads the runtime library at libraryPath (and the shim beside it), resolves
// the table and starts the runtime. False, with the reason among the start-up
// messages, when the library cannot be loaded, an entry point is missing (every
// missing name is reported, in table order) or the root domain is not created;
// the library is then released again.
bool LoadMono(const EngineStringArray& assemblyFolders, const EngineString& configFolder,
              const EngineString& libraryPath);
// LoadMono with the data folder's locations: assembly folders "<data>/Managed"
// and "<data>/Mono", configuration "<data>/Mono/etc", the runtime library in
// "<data>/Mono". The data folder is GetDataFolder's.
bool LoadMonoFromDataFolder();
// Clears the table and releases the libraries; without a loaded library it only clears the table.
void UnloadMono();
bool IsMonoLoaded();

// Configures and starts the runtime; false when the root domain cannot be
// created. argv may be null (the runtime then gets one empty argument).
bool StartScriptingRuntime(const EngineStringArray& assemblyFolders, const EngineString& configFolder, int argc,
                           const char** argv);
// Prints the paths, hands them to the runtime and records the absolute assembly folders.
void SetMonoPaths(const EngineStringArray& assemblyFolders, const EngineString& configFolder);
// Whether the absolute form of folder is one of the assembly folders given to the runtime.
bool IsPlatformAssemblyFolder(const EngineString& folder);
// Shuts the runtime down (once, when the player quits).
void CleanupMono();

// Lexical absolute form of a path: joined to the current folder when relative,
// "." and ".." resolved, repeated "/" collapsed, a trailing "/" kept. Empty on failure.
EngineString MakeFullPath(const EngineString& path);


// Registers every internal call of the engine; the script bindings install it
// (RegisterAllInternalCalls), and StartScriptingRuntime calls it last.
typedef void (*InternalCallRegistrationFunction)();
void SetInternalCallRegistration(InternalCallRegistrationFunction function);

#pragma once
// Lays out the scripting runtime in a data folder, from the runtime installed
// on this machine and our own build, with symbolic links:
//
//   <data>/Mono/libmonosgen-2.0.so            the runtime library
//   <data>/Mono/libzarvomonoshim.so           our runtime shim
//   <data>/Mono/lib/mono/4.5/<class library>  mscorlib.dll and the others scripts use
//   <data>/Mono/etc/mono/config               the runtime's configuration
//   <data>/Mono/etc/mono/4.5/machine.config
//
// and, with InstallEngineAssembly, <data>/Managed/ZarvoEngine.dll. Tests call
// these on a temporary data folder; the data builder calls them for a game.

#include <string>
#include <vector>

// The class libraries laid out besides mscorlib.dll.
const std::vector<std::string>& GetMonoLayoutClassLibraries();

// Builds (or refreshes) <dataFolder>/Mono. False, with the reason in error, when
// a file of the installed runtime is missing or a link cannot be made.
bool BuildMonoFolder(const std::string& dataFolder, std::string* error = nullptr);
// Links the built engine assembly into <dataFolder>/Managed.
bool InstallEngineAssembly(const std::string& dataFolder, std::string* error = nullptr);

// Where the build put the engine assembly and the runtime shim.
const char* GetBuiltEngineAssemblyPath();
const char* GetBuiltRuntimeShimPath();

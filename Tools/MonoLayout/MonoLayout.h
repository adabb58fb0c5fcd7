#pragma once
// Lays out the scripting runtime in a data folder with copies of the runtime
// installed on this machine and of our own build, so that the folder can be
// moved to another place or machine:
//
//   <data>/Mono/libmonosgen-2.0.so            the runtime library
//   <data>/Mono/libzarvomonoshim.so           our runtime shim
//   <data>/Mono/lib/libmono-native.so ...     native halves of the class libraries
//   <data>/Mono/lib/mono/4.5/mscorlib.dll     the core library
//   <data>/Mono/lib/mono/4.5/mscorlib.dll.so  its code compiled ahead of time,
//                                             when the build could make it
//   <data>/Mono/lib/mono/gac/<name>/<version>__<key>/<name>.dll
//                                             the other class libraries scripts use,
//                                             where the runtime looks for them
//   <data>/Mono/etc/mono/config               the runtime's configuration
//   <data>/Mono/etc/mono/4.5/machine.config
//
// and, with InstallEngineAssembly, <data>/Managed/ZarvoEngine.dll. Tests call
// these on a temporary data folder; the data builder calls them for a game.

#include <string>
#include <vector>

// The class libraries laid out besides mscorlib.dll.
const std::vector<std::string>& GetMonoLayoutClassLibraries();

// The installed and built files a laid-out runtime behaves by (the runtime
// library, our shim, the class libraries), for results kept by what made them.
std::vector<std::string> GetMonoLayoutKeyFiles();

// Builds (or refreshes) <dataFolder>/Mono. False, with the reason in error, when
// a file of the installed runtime is missing or cannot be copied.
bool BuildMonoFolder(const std::string& dataFolder, std::string* error = nullptr);
// Copies the built engine assembly into <dataFolder>/Managed.
bool InstallEngineAssembly(const std::string& dataFolder, std::string* error = nullptr);

// Where the build put the engine assembly, the runtime shim and the core
// library's ahead-of-time image (empty when the build made none).
const char* GetBuiltEngineAssemblyPath();
const char* GetBuiltRuntimeShimPath();
const char* GetBuiltCorlibImagePath();

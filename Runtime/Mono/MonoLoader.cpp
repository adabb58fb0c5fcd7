#include "Runtime/Mono/MonoLoader.h"

#include "Runtime/Mono/Behaviours/BehaviourUpdateList.h"

#include "Platform/Posix/PosixFiles.h"
#include "Platform/Posix/PosixProcess.h"
#include "Platform/Posix/PosixSharedLibrary.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/PathUtility.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/Scripting/MonoScriptingServices.h"
#include "Runtime/PlatformServices/DataFolder.h"
#include "Runtime/PlatformServices/Dialogs/StartupMessages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
void* s_RuntimeLibrary = nullptr;
void* s_ShimLibrary = nullptr;
// The runtime cannot be started again once it has been (even after its shutdown).
bool s_RuntimeStarted = false;
EngineStringArray* s_PlatformAssemblyFolders = nullptr;
InternalCallRegistrationFunction s_InternalCallRegistration = nullptr;

// Entry points that the stock runtime exports with a behaviour the engine
// cannot rely on; the shim's own versions are taken first. The stock
// mono_thread_current asserts on a thread the runtime does not know, where the
// engine's attachment test needs a null answer.
const char* const kShimFirstFunctions[] = {"mono_thread_current"};

// A program without the script bindings (the scripting layer's own tests,
// benchmarks and tools) reaches no engine call from scripts, yet its script
// components must still be constructible: the base constructor of
// MonoBehaviour is an internal call, one that does nothing.
void MonoBehaviourConstructor()
{
}

// Longest command-line argument handed to the runtime, in bytes with the terminator.
constexpr size_t kArgumentBufferSize = 999;

void StartupMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void StartupMessage(const char* format, ...)
{
    char buffer[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    LogStartupMessage("%s", buffer);
}

bool IsShimFirst(const char* name)
{
    for (const char* shimFirst : kShimFirstFunctions)
        if (strcmp(shimFirst, name) == 0)
            return true;
    return false;
}

void* FindFunction(const char* name)
{
    void* address = nullptr;
    if (s_ShimLibrary && IsShimFirst(name))
        address = FindSharedLibrarySymbol(s_ShimLibrary, name);
    if (!address)
        address = FindSharedLibrarySymbol(s_RuntimeLibrary, name);
    if (!address && s_ShimLibrary)
        address = FindSharedLibrarySymbol(s_ShimLibrary, name);
    return address;
}

// The runtime cannot be started twice in one process, and its own threads may
// still run when it has been shut down: its code stays mapped when the library
// is released.
constexpr int kLibraryOpenFlags = kSharedLibraryResolveNow | kSharedLibraryKeepMapped;
// The class libraries' native helper (loaded by the runtime itself) links
// against the runtime's exported functions by name, as a host program that
// embeds the runtime statically would provide them: the runtime's symbols are
// made global.
constexpr int kRuntimeLibraryOpenFlags = kSharedLibraryResolveNow | kSharedLibraryGlobal | kSharedLibraryKeepMapped;

void ReleaseLibraries()
{
    CloseSharedLibrary(s_ShimLibrary);
    CloseSharedLibrary(s_RuntimeLibrary);
    s_ShimLibrary = nullptr;
    s_RuntimeLibrary = nullptr;
}

void OnAbortSignal(int)
{
    // Only async-signal-safe output here: the console stream is file descriptor 1
    // (the log file when output is redirected).
    static const char kMessage[] = "Received abort signal from the operating system\n";
    WriteToConsoleFromSignal(kMessage, sizeof(kMessage) - 1);
}

EngineString JoinFolders(const EngineStringArray& folders, char separator)
{
    EngineString joined;
    for (size_t i = 0; i < folders.size(); ++i)
    {
        if (i != 0)
            joined += separator;
        joined += folders[i];
    }
    return joined;
}
} // namespace

void SetInternalCallRegistration(InternalCallRegistrationFunction function)
{
    s_InternalCallRegistration = function;
}

bool IsMonoLoaded()
{
    return s_RuntimeLibrary != nullptr;
}

bool LoadMono(const EngineStringArray& assemblyFolders, const EngineString& configFolder,
              const EngineString& libraryPath)
{
    if (s_RuntimeLibrary)
    {
        ErrorString("The scripting runtime is already loaded");
        return false;
    }

    // With the runtime's default suspend mode, turning a caught exception into
    // text from native code aborts the process; the runtime reads this when it starts.
    SetProcessEnvironment("MONO_THREADS_SUSPEND", "preemptive");

    const char* reason = nullptr;
    s_RuntimeLibrary = OpenSharedLibrary(libraryPath.c_str(), kRuntimeLibraryOpenFlags, &reason);
    if (!s_RuntimeLibrary)
    {
        StartupMessage("Unable to load mono library from \"%s\" (error = %s).", libraryPath.c_str(), reason);
        return false;
    }

    EngineString shimPath = JoinPath(GetParentPath(libraryPath), kMonoShimLibraryName);
    if (IsExistingFile(shimPath.c_str()))
    {
        s_ShimLibrary = OpenSharedLibrary(shimPath.c_str(), kLibraryOpenFlags, &reason);
        if (!s_ShimLibrary)
        {
            StartupMessage("Unable to load mono library from \"%s\" (error = %s).", shimPath.c_str(), reason);
        }
    }

    bool allFound = true;
    for (int i = 0; i < kMonoFunctionCount; ++i)
    {
        const char* name = GetMonoFunctionName(i);
        void* address = FindFunction(name);
        *GetMonoFunctionSlot(i) = address;
        if (!address)
        {
            StartupMessage("mono: function %s not found", name);
            allFound = false;
        }
    }
    if (!allFound)
    {
        ClearMonoFunctions();
        ReleaseLibraries();
        return false;
    }

    // An argument longer than the runtime's buffer is passed empty, as a failed conversion would leave it.
    std::vector<std::string> arguments;
    ReadProcessArguments(arguments);
    const int argc = static_cast<int>(arguments.size());
    const char** argv = static_cast<const char**>(calloc(static_cast<size_t>(argc) + 1, sizeof(char*)));
    for (int i = 0; i < argc; ++i)
    {
        const std::string& argument = arguments[i];
        argv[i] = strdup(argument.size() < kArgumentBufferSize ? argument.c_str() : "");
    }

    bool started = StartScriptingRuntime(assemblyFolders, configFolder, argc, argc > 0 ? argv : nullptr);

    for (int i = 0; i < argc; ++i)
        free(const_cast<char*>(argv[i]));
    free(argv);

    if (!started)
    {
        StartupMessage("mono: initialization failed");
        ClearMonoFunctions();
        ReleaseLibraries();
        return false;
    }
    return true;
}

bool LoadMonoFromDataFolder()
{
    const EngineString& dataFolder = GetDataFolder();
    EngineString monoFolder = JoinPath(dataFolder, kMonoFolderName);
    EngineStringArray assemblyFolders;
    assemblyFolders.push_back(JoinPath(dataFolder, kManagedFolderName));
    assemblyFolders.push_back(monoFolder);
    return LoadMono(assemblyFolders, JoinPath(monoFolder, "etc"), JoinPath(monoFolder, kMonoRuntimeLibraryName));
}

void UnloadMono()
{
    RemoveMonoScriptingServices();
    ClearMonoFunctions();
    ReleaseLibraries();
}

bool StartScriptingRuntime(const EngineStringArray& assemblyFolders, const EngineString& configFolder, int argc,
                           const char** argv)
{
    if (s_RuntimeStarted)
    {
        ErrorString("The scripting runtime has already been started in this process");
        return false;
    }
    delete s_PlatformAssemblyFolders;
    s_PlatformAssemblyFolders = new EngineStringArray();

    SetMonoPaths(assemblyFolders, configFolder);
    mono_config_parse(nullptr);

    // An abort says where it came from; the C library itself prints nothing on
    // abort, so this is all there is. The runtime chains to this handler from
    // its own, which it installs when it starts.
    SetAbortSignalHandler(OnAbortSignal);

    mono_set_signal_chaining(1);
    mono_set_defaults(0, mono_parse_default_optimizations(nullptr));

    const char* noArguments[] = {""};
    if (argv)
        mono_set_commandline_arguments(argc, argv, nullptr);
    else
        mono_set_commandline_arguments(argc, noArguments, nullptr);

    MonoDomain* domain = mono_jit_init_version(kMonoRootDomainName, "v2.0.50727");
    if (!domain)
        return false;
    s_RuntimeStarted = true;

    mono_thread_set_main(mono_thread_current());
    mono_zarvo_set_embeddinghostname("Zarvo");
    mono_runtime_unhandled_exception_policy_set(MONO_UNHANDLED_POLICY_LEGACY);

    InstallMonoScriptingServices();
    if (s_InternalCallRegistration)
        s_InternalCallRegistration();
    else
        mono_add_internal_call("ZarvoEngine.MonoBehaviour::.ctor", reinterpret_cast<const void*>(MonoBehaviourConstructor));
    return true;
}

void SetMonoPaths(const EngineStringArray& assemblyFolders, const EngineString& configFolder)
{
    for (size_t i = 0; i < assemblyFolders.size(); ++i)
        PrintConsole("Mono path[%d] = '%s'\n", static_cast<int>(i), assemblyFolders[i].c_str());
    PrintConsole("Mono config path = '%s'\n", configFolder.c_str());

    // The runtime finds its class libraries under "<root>/mono/<profile>" and its
    // configuration under "<config>/mono"; the class-library root is the "lib"
    // folder beside the configuration folder.
    EngineString classLibraryRoot = JoinPath(GetParentPath(configFolder), "lib");
    mono_set_dirs(classLibraryRoot.c_str(), configFolder.c_str());
    mono_set_assemblies_path(JoinFolders(assemblyFolders, ':').c_str());

    if (!s_PlatformAssemblyFolders)
        s_PlatformAssemblyFolders = new EngineStringArray();
    for (const EngineString& folder : assemblyFolders)
        s_PlatformAssemblyFolders->push_back(MakeFullPath(folder));
}

bool IsPlatformAssemblyFolder(const EngineString& folder)
{
    if (!s_PlatformAssemblyFolders)
        return false;
    EngineString fullPath = folder.empty() ? EngineString() : MakeFullPath(folder);
    for (const EngineString& entry : *s_PlatformAssemblyFolders)
        if (entry == fullPath)
            return true;
    return false;
}

void CleanupMono()
{
    if (!mono_jit_cleanup)
        return;
    ReleaseBehaviourManagedRuns();
    // Objects that outlive the runtime keep their wrappers' handles; there is nothing left to free them in.
    RemoveMonoScriptingServices();
    mono_threads_set_shutting_down();
    mono_runtime_set_shutting_down();
    mono_thread_pool_cleanup();
    mono_thread_suspend_all_other_threads();
    mono_jit_cleanup(mono_get_root_domain());

    delete s_PlatformAssemblyFolders;
    s_PlatformAssemblyFolders = nullptr;
}

EngineString MakeFullPath(const EngineString& path)
{
    EngineString absolute;
    if (!path.empty() && path[0] == '/')
        absolute = path;
    else
    {
        std::string folder;
        if (!GetWorkingFolder(folder))
            return EngineString();
        absolute = JoinPath(folder.c_str(), path);
    }

    const bool trailingSlash = absolute.size() > 1 && absolute.back() == '/';
    EngineStringArray parts;
    size_t start = 0;
    while (start <= absolute.size())
    {
        size_t end = absolute.find('/', start);
        if (end == EngineString::npos)
            end = absolute.size();
        EngineString part = absolute.substr(start, end - start);
        if (part == "..")
        {
            if (!parts.empty())
                parts.pop_back();
        }
        else if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }

    EngineString result;
    for (const EngineString& part : parts)
    {
        result += '/';
        result += part;
    }
    if (result.empty() || trailingSlash)
        result += '/';
    return result;
}

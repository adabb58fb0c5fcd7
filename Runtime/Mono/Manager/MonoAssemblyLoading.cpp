#include "Runtime/Mono/Manager/MonoAssemblyLoading.h"

#include "Runtime/Mono/Behaviours/BehaviourUpdateList.h"

#include "Platform/Posix/PosixFiles.h"
#include "Platform/Posix/PosixSharedLibrary.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/PathUtility.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/Invocation/ManagedCall.h"
#include "Runtime/Mono/Invocation/ScriptingMethodLookup.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoLoader.h"
#include "Runtime/Mono/Scripting/ScriptingExceptionLog.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Runtime/PlatformServices/Time/TimeSinceStartup.h"

#include <atomic>
#include <cstring>


namespace
{
EngineString& FallbackLibraryFolder()
{
    static EngineString folder;
    return folder;
}

bool s_DllFallbackRegistered = false;

// The engine assembly's console redirection (ClassLibraryInitializer), asked
// for when an assembly that may name System.Console is loaded; once it ran, no
// assembly is looked at again.
ScriptingMethodPtr s_RedirectConsole;
std::atomic<bool> s_ConsoleRedirected{false};
bool s_AssemblyLoadHookInstalled = false;
// The class libraries' folder ("<runtime>/lib/mono/"): their own use of the
// console is no script's output.
EngineString s_ClassLibraryRoot;

// Whether the assembly's file may name System.Console: its string heap then
// holds "Console" (possibly as the tail of a longer name the compiler shared).
// The bytes are searched rather than the metadata read, so a damaged assembly
// cannot stop the player here; what could name it (another class called so,
// or a file that cannot be read) is taken as naming it.
bool MayNameSystemConsole(MonoImage* image)
{
    const char* file = mono_image_get_filename(image);
    size_t size = 0;
    const void* data = file ? MapFileForReading(file, size) : nullptr;
    if (!data)
        return true;
    static const char kName[] = "Console";
    const bool found = memmem(data, size, kName, sizeof(kName)) != nullptr;
    UnmapFile(data, size);
    return found;
}

bool IsClassLibrary(MonoImage* image)
{
    const char* file = mono_image_get_filename(image);
    return file && !s_ClassLibraryRoot.empty() && strncmp(file, s_ClassLibraryRoot.c_str(), s_ClassLibraryRoot.size()) == 0;
}

void RedirectConsoleIfNamed(MonoImage* image)
{
    if (!image || !s_RedirectConsole || s_ConsoleRedirected.load(std::memory_order_acquire) || IsClassLibrary(image) ||
        !MayNameSystemConsole(image))
        return;
    ManagedCall call(s_RedirectConsole);
    call.Invoke();
    s_ConsoleRedirected.store(true, std::memory_order_release);
}

// Assemblies the runtime loads on its own (one a script references that is not
// a listed game assembly) are looked at before any of their code runs.
void OnAssemblyLoaded(MonoAssembly* assembly, void*)
{
    RedirectConsoleIfNamed(mono_assembly_get_image(assembly));
}

void PrepareConsoleRedirection(ScriptingClassPtr initializer)
{
    s_RedirectConsole = Scripting::FindMethod(initializer, "RedirectConsole", 0, kMethodFilterNoInstance);
    if (MonoImage* corlib = mono_get_corlib())
        if (const char* file = mono_image_get_filename(corlib))
        {
            // ".../lib/mono/4.5/mscorlib.dll" → ".../lib/mono/"
            s_ClassLibraryRoot = GetParentPath(GetParentPath(file));
            if (!s_ClassLibraryRoot.empty())
                s_ClassLibraryRoot += '/';
        }
    // The runtime keeps every hook; one is enough for the whole run.
    if (!s_AssemblyLoadHookInstalled)
    {
        mono_install_assembly_load_hook(OnAssemblyLoaded, nullptr);
        s_AssemblyLoadHookInstalled = true;
    }
}

// Wrappers hold engine objects' instance IDs and addresses; they are dropped
// so that no wrapper made against the old classes survives the reload.
void DropManagedWrappers()
{
    dynamic_array<Object*> objects;
    Object::FindAllDerivedObjectPointers(ClassID(Object), &objects, false);
    for (Object* object : objects)
        if (object->GetCachedScriptingObject())
            object->SetCachedScriptingObject(nullptr);
}
} // namespace

// ---- Loading one assembly.

MonoAssembly* LoadAssembly(const EngineString& path, const void* data, size_t size)
{
    // The runtime identifies an assembly by its path; on this platform the
    // path keeps its "/" separators.
    const EngineString fullPath = MakeAbsolutePath(path);
    // A mapped file is read by the runtime in place, as it reads the files it
    // opens itself: its pages come in by one call, where a copy would take a
    // page fault per page of fresh heap. The image refers to the mapping for
    // as long as the assembly is loaded, so a mapping the runtime took is
    // never unmapped. Bytes handed in (or a file that cannot be mapped) are
    // copied by the runtime, as before.
    size_t mappedSize = 0;
    const void* mapped = data ? nullptr : MapFileForReading(fullPath.c_str(), mappedSize);
    EngineString contents;
    if (mapped)
    {
        data = mapped;
        size = mappedSize;
    }
    else if (!data)
    {
        if (!ReadFileToString(fullPath, contents))
            return nullptr;
        data = contents.data();
        size = contents.size();
    }

    MonoImageOpenStatus status = MONO_IMAGE_OK;
    MonoImage* image = mono_image_open_from_data_with_name(static_cast<char*>(const_cast<void*>(data)),
                                                           static_cast<uint32_t>(size), mapped ? 0 : 1, &status, 0,
                                                           fullPath.c_str());
    if (status != MONO_IMAGE_OK || !image)
    {
        UnmapFile(mapped, mappedSize);
        PrintConsole("Failed loading assembly %s\n", path.c_str());
        return nullptr;
    }
    PrintConsole("Loading %s into Zarvo Child Domain\n", fullPath.c_str());
    status = MONO_IMAGE_OK;
    MonoAssembly* assembly = mono_assembly_load_from_full(image, fullPath.c_str(), &status, 0);
    // The assembly keeps its own reference to the image.
    mono_image_close(image);
    if (status == MONO_IMAGE_OK && assembly)
        return assembly;
    PrintConsole("Failed loading assembly '%s'\n", path.c_str());
    return nullptr;
}

// ---- The manager's reload.

void MonoManager::ReloadAssembly()
{
    double startTime = 0;
    if (BeginReloadAssembly(startTime) == 2)
        return;
    AssemblyMask assemblies(m_AssemblyNames.size(), false);
    if (!assemblies.empty())
        assemblies[0] = true;
    // Index 1 is never loaded by the player; a listed game assembly that was
    // not built into "Managed" is simply not there.
    for (size_t i = 2; i < m_AssemblyNames.size(); ++i)
        assemblies[i] = IsFileCreated(JoinPath(kManagedFolderName, m_AssemblyNames[i]));
    EndReloadAssembly(startTime, assemblies);
}

int MonoManager::BeginReloadAssembly(double& startTime)
{
    PrintConsole("Begin MonoManager ReloadAssembly\n");
    startTime = GetTimeSinceStartup();

    if (!m_AssemblyImages.empty())
        ErrorString("Reload Assembly may not be called multiple times in the player");

    ReleaseAllBehaviourInstances();
    DropManagedWrappers();

    ReleaseBehaviourManagedRuns();
    m_CommonClasses = CommonScriptingClasses();
    Scripting::SetExceptionStringExtractor(nullptr);
    for (size_t i = 2; i < m_AssemblyImages.size(); ++i)
        m_AssemblyImages[i] = nullptr;
    for (size_t i = 0; i < m_AssemblyImages.size() && i < 2; ++i)
        m_AssemblyImages[i] = nullptr;

    mono_security_set_core_clr_platform_callback(PlatformAssemblyCallback);
    mono_security_set_mode(0);
    mono_verifier_set_mode(0);
    mono_zarvo_socket_security_enabled_set(0);

    AssemblyMask engineOnly(2, false);
    engineOnly[0] = true;
    const bool failed = LoadAssemblies(engineOnly);

    mono_gc_collect(mono_gc_max_generation());

    if (failed)
    {
        for (size_t i = 0; i < m_AssemblyImages.size() && i < 2; ++i)
            m_AssemblyImages[i] = nullptr;
        ClearCaches();
        return 2;
    }
    return 0;
}

bool MonoManager::LoadAssemblies(const AssemblyMask& assemblies)
{
    bool failed = false;
    bool loadedEngineAssembly = false;
    for (size_t i = 0; i < assemblies.size() && i < m_AssemblyNames.size(); ++i)
    {
        if (!assemblies[i])
        {
            if (i < m_AssemblyImages.size())
                m_AssemblyImages[i] = nullptr;
            continue;
        }
        if (m_AssemblyImages.size() < i + 1)
            m_AssemblyImages.resize(i + 1, nullptr);
        if (i < 2)
        {
            if (m_AssemblyImages[i])
                continue;
            loadedEngineAssembly = true;
        }

        const EngineString path = JoinPath(kManagedFolderName, m_AssemblyNames[i]);
        m_AssemblyImages[i] = nullptr;
        if (MonoAssembly* assembly = LoadAssembly(path))
            m_AssemblyImages[i] = mono_assembly_get_image(assembly);
        if (!m_AssemblyImages[i])
        {
            ErrorStringObject(EngineString("Loading script assembly \"") + path + "\" failed!", GetInstanceID());
            failed = true;
        }
        // One the runtime had loaded before (another manager's) was not seen by the hook.
        else if (i >= 2)
            RedirectConsoleIfNamed(m_AssemblyImages[i]);
    }

    if (loadedEngineAssembly)
    {
        ScriptingClassPtr initializer = GetMonoClass("ClassLibraryInitializer", "ZarvoEngine", "ZarvoEngine.dll");
        ManagedCall call(Scripting::FindMethod(initializer, "Init", 0, kMethodFilterNoInstance));
        call.Invoke();
        PrepareConsoleRedirection(initializer);
    }
    return failed;
}

bool MonoManager::EndReloadAssembly(double startTime, const AssemblyMask& assemblies)
{
    const bool failed = LoadAssemblies(assemblies);
    RebuildClassIDToScriptingClass();
    RebuildCommonMonoClasses();

    if (Object::FindAllDerivedObjects(ClassID(MonoBehaviour), nullptr, false) != 0)
        ErrorString("Object::FindAllDerivedObjects (ClassID(MonoBehaviour), NULL) != 0");
    if (Object::FindAllDerivedObjects(ClassID(MonoScript), nullptr, false) != 0)
        ErrorString("Object::FindAllDerivedObjects (ClassID(MonoScript), NULL) != 0");
    // Script components read on a loading thread make their instances and read
    // their fields there, from scripts already loaded: the game's scripts are
    // loaded now, on the main thread.
    LoadRuntimeScripts();

    PrintConsole("- Completed reload, in %6.3f seconds\n", GetTimeSinceStartup() - startTime);
    return failed;
}

// ---- Runtime hooks.

mono_bool PlatformAssemblyCallback(const char* path)
{
    EngineString slashed = path ? path : "";
    for (char& c : slashed)
        if (c == '\\')
            c = '/';
    const bool platform = IsPlatformAssemblyFolder(GetParentPath(slashed));
    PrintConsole(platform ? "Platform assembly: %s (this message is harmless)\n"
                          : "Non platform assembly: %s (this message is harmless)\n",
                 path ? path : "");
    return platform ? 1 : 0;
}

void SetMonoFallbackLibraryFolder(const EngineString& folder)
{
    FallbackLibraryFolder() = folder;
}

const EngineString& GetMonoFallbackLibraryFolder()
{
    return FallbackLibraryFolder();
}

void RegisterMonoDllFallback()
{
    // The runtime keeps every registration; one is enough for the whole run.
    if (s_DllFallbackRegistered)
        return;
    mono_dl_fallback_register(DllFallbackLoad, DllFallbackSymbol, DllFallbackClose, nullptr);
    s_DllFallbackRegistered = true;
}

void* DllFallbackLoad(const char* name, int, char** error, void*)
{
    if (!name || IsAbsolutePath(name))
        return nullptr;
    const EngineString path = JoinPath(FallbackLibraryFolder(), name);
    void* module = OpenSharedLibrary(path.c_str(), kSharedLibraryLazy, nullptr);
    if (!module && error)
        PrintConsole("Fallback handler could not load library %s\n", path.c_str());
    return module;
}

void* DllFallbackSymbol(void* handle, const char* name, char** error, void*)
{
    void* symbol = FindSharedLibrarySymbol(handle, name);
    if (!symbol && error)
        PrintConsole("Fallback handler could not load symbol %s\n", name ? name : "");
    return symbol;
}

void* DllFallbackClose(void* handle, void*)
{
    CloseSharedLibrary(handle);
    return nullptr;
}

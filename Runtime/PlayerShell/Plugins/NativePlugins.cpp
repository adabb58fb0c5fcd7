/*
 * Finds native plug-ins in the data folder, loads them and passes graphics events on to them. A
 * load goes from FindPluginPath, which caches paths, through the shared-library loader to
 * RegisterNativePlugin, which records the module with its two optional entry points. The render
 * side reaches the recorded plug-ins through ShellPluginEvents, and the scripting runtime loads
 * them through ShellPluginService. The path cache and the plug-in list each have their own mutex,
 * and no plug-in function is called while either is held.
 */
#include "Runtime/PlayerShell/Plugins/NativePlugins.h"

#include "Platform/Posix/PosixSharedLibrary.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/CoreServices/Strings/PathUtility.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/PluginRenderEvents.h"
#include "Runtime/Mono/Manager/NativePluginService.h"
#include "Runtime/PlatformServices/DataFolder.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"

#include <map>
#include <mutex>
#include <vector>

namespace
{
struct NativePlugin
{
    // The loader returns the same handle for a library that is already open, so the handle
    // identifies duplicates.
    void* module;
    // Either function may be null when the library doesn't export it.
    PluginSetGraphicsDeviceFunction setGraphicsDevice;
    PluginRenderEventFunction renderEvent;
};

// The runtime asks for paths from its own threads.
std::mutex s_PathCacheMutex;
// Maps data folder plus name to the full path. Null before initialisation and after cleanup;
// lookups then work without a cache.
std::map<EngineString, EngineString>* s_PathCache = nullptr;

// Appended to by whichever thread the runtime resolves an import on, read by
// the render thread: the calls go to a copy taken under the lock.
std::mutex s_PluginsMutex;
std::vector<NativePlugin> s_Plugins;

// Returns a copy so that a plug-in's callback can itself load or register a plug-in. The mutex
// isn't recursive, and growing the list would invalidate a loop running over it.
std::vector<NativePlugin> RegisteredPlugins()
{
    std::lock_guard<std::mutex> lock(s_PluginsMutex);
    return s_Plugins;
}

bool IsRegistered(void* module)
{
    std::lock_guard<std::mutex> lock(s_PluginsMutex);
    for (const NativePlugin& plugin : s_Plugins)
        if (plugin.module == module)
            return true;
    return false;
}

EngineString PluginFolder()
{
    const EngineString folder = JoinPath(GetDataFolder(), "Plugins");
    const EngineString architectureFolder = folder + "/x86_64";
    // The architecture's own subfolder wins when it exists; otherwise the libraries are expected
    // directly in Plugins.
    return IsDirectoryCreated(architectureFolder) ? architectureFolder : folder;
}

class ShellPluginEvents : public PluginRenderEvents
{
public:
    void PluginsRenderEvent(int eventID) override
    {
        if (!IsGfxDevice())
            return;
        GfxDevice& device = GetRealGfxDevice();
        for (const NativePlugin& plugin : RegisteredPlugins())
        {
            if (!plugin.renderEvent)
                continue;
            // The device calls bracket each plug-in separately, so one plug-in's work is closed
            // off before the next one starts.
            device.BeforePluginEvent();
            plugin.renderEvent(eventID);
            device.AfterPluginEvent();
        }
    }
    void PluginsSetGraphicsDevice(void* device, int kind, int event) override
    {
        for (const NativePlugin& plugin : RegisteredPlugins())
            if (plugin.setGraphicsDevice)
                plugin.setGraphicsDevice(device, kind, event);
    }
};

class ShellPluginService : public NativePluginService
{
public:
    // The leading :: selects the global function; without it the name would find this method
    // first.
    EngineString LoadNativePlugin(const char* name) override { return ::LoadNativePlugin(EngineString(name)); }
};

ShellPluginEvents s_Events;
ShellPluginService s_Service;

void InitializeNativePlugins()
{
    {
        std::lock_guard<std::mutex> lock(s_PathCacheMutex);
        // The cache exists before the services are installed, so the first request through them
        // can already use it.
        s_PathCache = new std::map<EngineString, EngineString>();
    }
    SetPluginRenderEvents(&s_Events);
    NativePluginService::Install(&s_Service);
}

void CleanupNativePlugins()
{
    // Both services are withdrawn before the cache goes away, the reverse of the initialisation
    // order.
    NativePluginService::Install(nullptr);
    SetPluginRenderEvents(nullptr);
    std::lock_guard<std::mutex> lock(s_PathCacheMutex);
    delete s_PathCache;
    s_PathCache = nullptr;
}

RegisterRuntimeInitializeAndCleanup s_NativePluginsInitializer(InitializeNativePlugins, CleanupNativePlugins);
} // namespace

// Returns the full path of an existing file, or the name unchanged when there is none. The lock
// isn't held during the file system checks, so two threads may work out the same path at once; the
// later one just stores it again.
EngineString FindPluginPath(const EngineString& name)
{
    const EngineString key = GetDataFolder() + name;
    EngineString path;
    {
        std::lock_guard<std::mutex> lock(s_PathCacheMutex);
        if (s_PathCache)
        {
            auto cached = s_PathCache->find(key);
            if (cached != s_PathCache->end())
                path = cached->second;
        }
    }
    if (path.empty())
    {
        path = AppendPathExtension(JoinPath(PluginFolder(), name), "so");
        std::lock_guard<std::mutex> lock(s_PathCacheMutex);
        if (s_PathCache)
            (*s_PathCache)[key] = path;
    }
    // Checked for cached paths too, since the file may have gone. Erasing the entry makes the next
    // call choose the folder again.
    if (IsFileCreated(path))
        return path;
    std::lock_guard<std::mutex> lock(s_PathCacheMutex);
    if (s_PathCache)
        s_PathCache->erase(key);
    return name;
}

// The returned path doesn't prove success: a library that fails to load logs an error and still
// gives its path.
EngineString LoadNativePlugin(const EngineString& name)
{
    const EngineString path = FindPluginPath(name);
    // An unchanged name means no file was found, which is not treated as an error here.
    if (path == name)
        return path;
    const char* error = nullptr;
    // Resolving at once makes an undefined function fail here with a message, not later at its
    // first call.
    void* module = OpenSharedLibrary(path.c_str(), kSharedLibraryResolveNow, &error);
    if (!module)
    {
        ErrorString(Format("Could not load the native plug-in %s: %s", path.c_str(), error ? error : "unknown error"));
        return path;
    }
    if (IsRegistered(module))
    {
        // The loader counted this load too; the registered one keeps it mapped.
        CloseSharedLibrary(module);
        return path;
    }
    void* setGraphicsDevice = FindSharedLibrarySymbol(module, "ZarvoSetGraphicsDevice");
    void* renderEvent = FindSharedLibrarySymbol(module, "ZarvoRenderEvent");
    // Registered even when both symbols are null, so a later load of the same library is
    // recognised.
    RegisterNativePlugin(module, reinterpret_cast<PluginSetGraphicsDeviceFunction>(setGraphicsDevice),
                         reinterpret_cast<PluginRenderEventFunction>(renderEvent));
    return path;
}

void RegisterNativePlugin(void* module, PluginSetGraphicsDeviceFunction setGraphicsDevice,
                          PluginRenderEventFunction renderEvent)
{
    {
        std::lock_guard<std::mutex> lock(s_PluginsMutex);
        // The test and the append share one lock, so two threads can't both add the same module.
        for (const NativePlugin& plugin : s_Plugins)
            if (plugin.module == module)
                return;
        s_Plugins.push_back({module, setGraphicsDevice, renderEvent});
    }
    // A plug-in that arrives after the device was created is told about it here. One registered
    // earlier has to wait for PluginsSetGraphicsDevice. The call is made after the lock is
    // released, so the plug-in may call back into this code.
    if (setGraphicsDevice && IsGfxDevice())
    {
        GfxDevice& device = GetRealGfxDevice();
        setGraphicsDevice(device.GetNativeGfxDevice(), device.GetRenderer(), kPluginDeviceInitialize);
    }
}

// Counts modules, including those that export neither entry point.
size_t GetRegisteredNativePluginCount()
{
    std::lock_guard<std::mutex> lock(s_PluginsMutex);
    return s_Plugins.size();
}

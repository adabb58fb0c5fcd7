#include "Runtime/PlayerShell/Engine/EngineInitialization.h"

#include "Runtime/CoreServices/Modules/GlobalCallbacks.h"
#include "Runtime/TextAndUI/GUIEvents/GUIEventQueue.h"
#include "Runtime/TextAndUI/Text/TextLayoutGenerator.h"
#include "Runtime/AssetLoading/Managers/BuiltinResourceTable.h"
#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/CoreServices/Jobs/JobScheduler.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/EngineVersion.h"
#include "Runtime/CoreServices/Strings/PathUtility.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Strings/StringUtility.h"
#include "Runtime/CoreServices/Threads/MainThread.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/PlayerShell/Authorization/UserAuthorizationManager.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Managers/ManagerLoading.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/ObjectStore/ActivationQueue.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"
#include "Runtime/AssetLoading/Preload/LoadSceneOperation.h"
#include "Runtime/PlayerShell/Engine/Levels.h"
#include "Runtime/Textures/TemporaryRenderTexturePool.h"
#include "Runtime/OcclusionCulling/OcclusionModule.h"
#include "Runtime/PlayerShell/Input/HardwareCursor.h"
#include "Runtime/PlayerShell/Engine/PlayerGraphicsDevice.h"
#include "Runtime/PlayerShell/HardwareStats/HardwareStatsSender.h"
#include "Runtime/PlayerShell/PlayerPrefs/RegistryPlayerPrefs.h"
#include "Runtime/PlayerShell/Plugins/HeadMountedDisplayPlugin.h"
#include "Runtime/PlayerShell/Screenshots/Screenshots.h"
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"
#include "Runtime/PlatformServices/Dialogs/StartupMessages.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Runtime/PlatformServices/PlayerPrefs/PlayerPrefs.h"
#include "Runtime/PlayerShell/Screen/ScreenManagerWin.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/PlatformServices/Screen/ScreenPreferenceKeys.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Shaders/ComputeBuffer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassApply.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/TextureModule.h"

#include <string>

#include <algorithm>

const char* const kDefaultResourcesPathName = "library/zarvo default resources";
const char* const kDefaultResourcesFileName = "Resources/zarvo default resources";
const char* const kBuiltinExtraResourcesFileName = "Resources/zarvo_builtin_extra";

namespace
{
constexpr const char* kMainDataFileName = "mainData";
constexpr int kPlayerPlatformCode = 2;

bool s_GraphicsInitialized = false;
bool s_ClassesInitialized = false;

RegistryPlayerPrefs& GetRegistryPlayerPrefs()
{
    static RegistryPlayerPrefs store;
    return store;
}

// A game object that is stored in a file or kept across levels is not scene content.
void DestroyGameObjects(bool skipKept)
{
    dynamic_array<InstanceID> gameObjects(kMemTempAlloc);
    Object::FindAllDerivedObjects(ClassID(GameObject), &gameObjects, false);
    const LevelRecord& level = GetLevelRecord();
    for (InstanceID id : gameObjects)
    {
        Object* object = Object::IDToPointer(id);
        if (!object || object->IsPersistent())
            continue;
        if (skipKept && std::find(level.keptObjects.begin(), level.keptObjects.end(), id) != level.keptObjects.end())
            continue;
        // The scene's rules: every component hears it is going, children go with their root.
        DestroyObjectImmediateChecked(object, false);
    }
}

bool IsManager(Object* object)
{
    return object->IsDerivedFrom(ClassID(GameManager));
}
} // namespace

bool PlayerInitEngineNoGraphics(const EngineString& dataFolder, const EngineString& resourceFolder)
{
    if (!IsFileCreated(JoinPath(dataFolder, kMainDataFileName)))
    {
        PrintConsole("No mainData file was found, quitting player!\n");
        return false;
    }
    CreateObjectStore();
    SetCurrentFolder(dataFolder);
    RegisterBuiltinResourceFiles(resourceFolder);

    if (!InitializeEngineNoGraphics())
    {
        PrintConsole("PlayerInitEngineNoGraphics: InitializeEngine failed\n");
        return false;
    }
    // Every class the table names is registered by now.
    GetBuiltinResourceTable().RegisterDefaultResources();

    // The quality settings read their stored level while they load.
    PlayerPrefs::SetStore(&GetRegistryPlayerPrefs());

    // The managers are read from the open main data file.
    const EngineString mainDataPath = JoinPath(dataFolder, kMainDataFileName);
    EngineString refusal;
    if (!GetObjectStore()->LoadStream(kMainDataFileName, mainDataPath, &refusal))
    {
        // The settings that choose the log are in the refused file and their
        // defaults write it: it opens now, so that its first line says why the
        // game that follows is empty.
        RedirectOutputToLogFile();
        ErrorString(Format("The main data file '%s' was refused: %s.", mainDataPath.c_str(), refusal.c_str()));
    }
    // The settings the start reads next must come from the game: without
    // them (a damaged or refused file) the player would run an empty game
    // forever, so it stops here with the first one missing.
    EngineString error = PreloadGlobalManagers(kMainDataFileName);
    // The rest of the global managers are made from code where the file lacks them.
    if (error.empty())
        error = PlayerLoadGlobalManagers(kMainDataFileName);
    if (!error.empty())
    {
        // Without the player settings nothing chose the log yet; the reason belongs in it.
        RedirectOutputToLogFileUnlessDecided();
        LogStartupMessage("%s", error.c_str());
        PrintConsole("PlayerInitEngineNoGraphics settings: %s\n", error.c_str());
        return false;
    }

    LoadHeadMountedDisplayPlugin();
    return true;
}

bool InitializeEngineNoGraphics()
{
    if (!CurrentThreadIsMainThread())
        SetCurrentThreadAsMainThread();

    // Tools that write data in the same process may have registered the classes already.
    if (ClassRegistry::GetRegisteredClassCount() == 0)
    {
        RegisterClassCallbackSets();
        ClassRegistry::RegisterAllClasses();
    }
    if (!s_ClassesInitialized)
    {
        s_ClassesInitialized = true;
        ClassRegistry::RunInitializeCallbacks();
    }

    // The game object's class callbacks build the engine messages' dispatch table.
    InitializeManagerTableClassIDs();
    CreateTemporaryRenderTexturePool();
    CreateTextureModule();
    CreateOcclusionModule();
    InitDisplays();
    CreateScreenManager();
    InitGUIEventQueue();
    InitGUIManager();
    InstallUserAuthorizationDialog();
    ClassRegistry::RunPostInitializeCallbacks();
    return true;
}

void RegisterBuiltinResourceFiles(const EngineString& dataFolder)
{
    ObjectStore* store = GetObjectStore();
    if (!store)
        return;
    store->SetPathRemap(kDefaultResourcesPathName, JoinPath(dataFolder, kDefaultResourcesFileName));
    // Relative to the data folder; the store opens remapped paths as they are, so it gets the whole path.
    store->SetPathRemap(ToLower(kBuiltinExtraResourcesFileName), JoinPath(dataFolder, kBuiltinExtraResourcesFileName));
}

bool PlayerInitEngineGraphics()
{
    if (!InitializeEngineGraphics())
    {
        LogStartupMessage("InitializeEngineGraphics failed");
        PrintConsole("PlayerInitEngineGraphics: InitializeEngineGraphics failed\n");
        return false;
    }

    const std::string unsupported =
        CheckGPURequirements(GetGfxDevice().GetRenderer(), GetGraphicsCaps(), GetGLCaps());
    if (!unsupported.empty())
    {
        LogStartupMessage("%s", unsupported.c_str());
        PrintConsole("PlayerInitEngineGraphics: GPU not supported; %s\n", unsupported.c_str());
        return false;
    }

    // The graphics managers' loading comes with the renderer.
    GetHardwareStatsSender().SendIfNeeded();
    GUIStyle::SetDefaultFont(nullptr);
    return true;
}

bool InitializeEngineGraphics()
{
    if (s_GraphicsInitialized)
        return true;

    PrintConsole("Initialize engine version: %s\n", GetEngineVersionText());

    if (!CreatePlayerGfxDevice())
        return false;

    // One worker per processor but one (at most 128).
    CreateJobScheduler();

    InitializeShaderSystem();
    ResetGrabTextures();
    // The built-in resources need no graphics step of their own: their table
    // holds names, and each resource loads, device objects and all, on first use.
    CreateBuiltinTextures();
    InitializeShaderBuiltins();

    s_GraphicsInitialized = true;
    GetGlobalCallbacks().graphicsInitialized.Invoke();
    return true;
}

bool IsEngineGraphicsInitialized()
{
    return s_GraphicsInitialized;
}

void LoadFirstLevel()
{
    {
        ActivationQueue empty(kMemTempAlloc);
        ResolveManagerTableAfterLoad(empty);
    }
    ResetLevelRecord(0);

    PreloadManagerOperation* load = PreloadLevel(kMainDataFileName, "sharedassets0.assets", 0, kLoadMainData, true);
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    load->Release();
    if (TimeManager* time = GetTimeManager())
        time->ResetTime();

    // The wait above may have run frames' worth of integration: start the clocks afresh.
    if (TimeManager* time = GetTimeManager())
        time->ResetTime();
}

bool ApplyStoredScreenResolution()
{
    if (QualitySettings* quality = GetQualitySettings())
        quality->ApplySettings(-1, false);

    PlayerSettings* settings = GetPlayerSettings();
    const int defaultWidth = settings ? settings->GetDefaultScreenWidth() : 1024;
    const int defaultHeight = settings ? settings->GetDefaultScreenHeight() : 768;
    const bool defaultFullScreen = settings && settings->GetDefaultIsFullScreen();

    int width = PlayerPrefs::GetInt(kScreenWidthPreference, defaultWidth);
    int height = PlayerPrefs::GetInt(kScreenHeightPreference, defaultHeight);
    // The command line's size was stored just before, but the preferences are
    // shared by every running copy of the game: another copy may have stored
    // its own size since. This start keeps the size its command line asked.
    const PlayerCommandLineSettings& commandLine = GetPlayerCommandLineSettings();
    if (commandLine.screenWidth > 0)
        width = commandLine.screenWidth;
    if (commandLine.screenHeight > 0)
        height = commandLine.screenHeight;
    const bool fullScreen = PlayerPrefs::GetInt(kScreenFullscreenPreference, defaultFullScreen ? 1 : 0) != 0;

    const PlayerSettings::CarriedField* native = settings ? settings->FindCarriedField("defaultIsNativeResolution") : nullptr;
    const bool nativeResolution = native && native->boolValue;
    // No screen manager: there is no display mode to switch, and the window
    // keeps the size it was created with.
    if (!ScreenManagerInterface::IsInstalled())
    {
        PrintConsole("No screen manager is part of this player build: the resolution stays as it is.\n");
        return true;
    }
    ScreenManagerInterface& screen = ScreenManagerInterface::Get();
    if (fullScreen && nativeResolution &&
        (!PlayerPrefs::HasKey(kScreenWidthPreference) || !PlayerPrefs::HasKey(kScreenHeightPreference)))
    {
        // Without a display the desktop has no size: keep the game's default
        // rather than open a 1x1 surface nothing can be seen or captured in.
        const ScreenManagerInterface::Resolution desktop = screen.GetCurrentResolution();
        if (desktop.width > 0 && desktop.height > 0)
        {
            width = desktop.width;
            height = desktop.height;
        }
    }
    const bool result = screen.SetResolutionImmediate(width, height, fullScreen, 0);
    GetScreenManager().SetShowCursor(true);
    return result;
}

void DestroyAllObjects()
{
    DestroyGameObjects(true);
    DestroyGameObjects(false);

    ObjectIDMapAutoLock lock;
    ClearTextLayoutGenerators();
    if (IsTemporaryRenderTexturePool())
        GetTemporaryRenderTexturePool().ReleaseAll();

    dynamic_array<Object*> objects(kMemTempAlloc);
    dynamic_array<InstanceID> ids(kMemTempAlloc);
    for (int pass = 0; pass < 2; ++pass)
    {
        objects.clear_dealloc();
        Object::FindAllDerivedObjectPointers(ClassID(Object), &objects, false);
        // By instance ID: an object's destructor may destroy objects it owns
        // (a terrain its base map) that come later in the list.
        ids.clear_dealloc();
        for (Object* object : objects)
            ids.push_back(object->GetInstanceID());
        const LevelRecord& level = GetLevelRecord();
        for (InstanceID id : ids)
        {
            Object* object = Object::IDToPointer(id);
            if (!object || IsManager(object))
                continue;
            const bool kept = std::find(level.keptObjects.begin(), level.keptObjects.end(), id) != level.keptObjects.end();
            if (pass == 0 && kept)
                continue;
            DestroyOneObject(object);
        }
    }

    for (int slot = kManagerSlotCount - 1; slot >= 1; --slot)
    {
        Object* manager = GetManagerFromSlot(slot);
        if (!manager)
            continue;
        SetManagerInSlot(slot, nullptr);
        DestroyOneObject(manager);
    }

    objects.clear_dealloc();
    Object::FindAllDerivedObjectPointers(ClassID(Object), &objects, false);
    for (Object* object : objects)
        if (Object::IDToPointer(object->GetInstanceID()) == object)
            DestroyOneObject(object);
    // No material should be left; any that is lets go of its recorded passes.
    Material::ReleaseAllCachedPasses();
    // A screenshot still being written must not outlive the engine's clean-up.
    WaitForScreenshotWriter();
}

void CleanupEngine()
{
    // The preferences' key is named by the player settings, which go below.
    PlayerPrefs::Save();
    GfxDeviceWaitForIdle();
    ClearTextLayoutGenerators();
    DestroyAllObjects();
    FreeMaterialPropertyTables();
    ComputeBuffer::ReleaseAll();
    CleanupShaderAssets();
    DestroyTemporaryRenderTexturePool();
    UninstallUserAuthorizationDialog();
    CleanupGUIManager();
    CleanupGUIEventQueue();
    DestroyJobScheduler();
    DestroyCursors();
    DestroyTextureModule();
    ReleaseScreenManager();
    GetLevelRecord().keptObjects.clear_dealloc();
    // The classes' own start-up state goes last, once no object can use it: the
    // font library, the message dispatch table, the light and render managers.
    ClassRegistry::RunCleanupCallbacks();
    // After the renderer scene and the levels' settings gave their data back.
    DestroyOcclusionModule();
    s_ClassesInitialized = false;
    s_GraphicsInitialized = false;
}

const char* GetEngineVersionText()
{
    static const std::string text = std::string(kZarvoEngineVersion) + " (local)";
    return text.c_str();
}

int GetPlatformCode()
{
    return kPlayerPlatformCode;
}

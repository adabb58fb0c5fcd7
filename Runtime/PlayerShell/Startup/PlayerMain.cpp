#include "Runtime/PlayerShell/Startup/PlayerMain.h"

#include "Platform/Windows/WinException.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/PathUtility.h"
#include "Runtime/CoreServices/Threads/Thread.h"
#include "Runtime/GraphicsDevice/GfxDeviceRenderer.h"
#include "Runtime/Mono/MonoLoader.h"
#include "Runtime/PlayerShell/CommandLine/ParseCommandLine.h"
#include "Runtime/PlayerShell/Diagnostics/CrashHandler.h"
#include "Runtime/PlayerShell/Services/Screen/ScreenPreferenceKeys.h"
#include "Runtime/PlayerShell/SingleInstance/SingleInstanceGuard.h"
#include "Runtime/PlayerShell/Services/CommandLine/CommandLine.h"
#include "Runtime/PlayerShell/Services/DataFolder.h"
#include "Runtime/PlayerShell/Services/DataFolderLocation.h"
#include "Runtime/PlayerShell/Services/Dialogs/FatalErrorDialog.h"
#include "Runtime/PlayerShell/Services/Dialogs/StartupMessages.h"
#include "Runtime/PlayerShell/Services/EngineRuntime.h"
#include "Runtime/PlayerShell/Services/Files/SystemFolders.h"
#include "Runtime/PlayerShell/Services/PlayerPrefs/PlayerPrefs.h"
#include "Runtime/PlayerShell/Services/Processor/CPUFeatures.h"
#include "Runtime/PlayerShell/Services/Shell/ProcessHelpers.h"
#include "Runtime/PlayerShell/Services/Text/WideTextConversion.h"
#include "Runtime/PlayerShell/Startup/PlayerCrash.h"
#include "Runtime/PlayerShell/Startup/PlayerStartupHooks.h"
#include "Runtime/PlayerShell/Startup/PlayerState.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Scene/Time/TimeManager.h"

#include "Runtime/CoreServices/Strings/EngineVersion.h"

#include <cstdlib>
#include <locale>

namespace
{
constexpr const char* kDefaultLogFileName = "output_log.txt";
constexpr const char* kCrashReportApplicationName = "Zarvo Player";
constexpr const char* kBuildHash = "local";

// Player preferences the command line overrides.

void ReportMissingModule(const char* what)
{
    LogStartupMessage("%s is not part of this player build.", what);
}

void OnMonoStartupMessage(const char* message)
{
    LogStartupMessage("%s", message);
}

void SetUpCrashHandler(const EngineString& executableFolder, const EngineString& logPath)
{
    CrashHandler* handler =
        new CrashHandler(kCrashReportApplicationName, GetPlayerVersionText().c_str(), executableFolder.c_str());
    GetPlayerState().crashHandler = handler;
    handler->SetUserCallback(PlayerCrashCallback);
    handler->SetNoDialog(AreDialogsSuppressed());
    handler->Install();
    if (!logPath.empty())
        handler->AddFile(logPath.c_str(), "Output log file");
}

void LoadScriptingRuntime(const EngineString& dataFolder)
{
    SetMonoStartupMessageFunction(OnMonoStartupMessage);
    const EngineString monoFolder = JoinPath(dataFolder, kMonoFolderName);
    EngineStringArray assemblyFolders;
    assemblyFolders.push_back(JoinPath(dataFolder, kManagedFolderName));
    assemblyFolders.push_back(monoFolder);
    if (!LoadMono(assemblyFolders, JoinPath(monoFolder, "etc"), JoinPath(monoFolder, kMonoRuntimeLibraryName)))
        ShowFatalErrorAndExit("Failed to load mono");
}

void CreateBatchModeWindowOrExit(void*& batchWindow)
{
    PlayerStartupHooks& hooks = GetPlayerStartupHooks();
    if (hooks.setGfxDeviceKind)
        hooks.setGfxDeviceKind(kGfxRendererNull);
    WideString title;
    const EngineString productName = hooks.getProductName ? hooks.getProductName() : EngineString();
    ConvertUTF8toUTF16(productName.c_str(), static_cast<int>(productName.size()), title);
    if (!hooks.createBatchModeWindow)
        ReportMissingModule("The player window");
    batchWindow = hooks.createBatchModeWindow ? hooks.createBatchModeWindow(title) : nullptr;
    if (!batchWindow)
        ShowFatalErrorAndExit("Failed to create batch mode window.");
    HWND window = hooks.getBatchModeWindowHandle ? hooks.getBatchModeWindowHandle(batchWindow) : nullptr;
    // Nothing is shown in batch mode: a build without a screen manager has
    // nobody to hand the hidden window to, and runs without one.
    if (hooks.setScreenManagerWindow && !hooks.setScreenManagerWindow(window))
        ShowFatalErrorAndExit("Failed to set screen manager window.");
}

void StoreCommandLineOverrides()
{
    const PlayerCommandLineSettings& settings = GetPlayerCommandLineSettings();
    if (settings.screenWidth > 0)
        PlayerPrefs::SetInt(kScreenWidthPreference, settings.screenWidth);
    if (settings.screenHeight > 0)
        PlayerPrefs::SetInt(kScreenHeightPreference, settings.screenHeight);
    if (settings.screenQuality >= 0)
        PlayerPrefs::SetInt(kGraphicsQualityPreference, settings.screenQuality);
}

void StartInputAndScreen()
{
    PlayerStartupHooks& hooks = GetPlayerStartupHooks();
    PlayerState& state = GetPlayerState();
    if (hooks.startInput)
        hooks.startInput(state.mainWindow);
    if (hooks.recreateDisplayList)
        hooks.recreateDisplayList();
    if (!hooks.applyStoredScreenResolution)
        ReportMissingModule("The screen manager");
    if (!hooks.applyStoredScreenResolution || !hooks.applyStoredScreenResolution())
        ShowFatalErrorAndExit("Failed to switch resolution");
    if (hooks.inputWindowModeChanged)
        hooks.inputWindowModeChanged(state.mainWindow, hooks.isScreenFullscreen && hooks.isScreenFullscreen());
}

// Steps from the command line to the uninstalled crash handler. Everything it
// allocates is gone when it returns, before the exit clean-up frees the heaps.
void RunPlayer(int argc, const char* const* argv, int showCommand)
{
    PlayerStartupHooks& hooks = GetPlayerStartupHooks();
    PlayerState& state = GetPlayerState();

    // Detected before main; the vector code cannot run without it.
    if (!GetCPUFeatures().sse2)
    {
        LogStartupMessage("This product requires a SSE2 capable CPU to run.");
        ShowFatalErrorAndExit("SSE2 required");
    }

    if (!ParseCommandLine(argc, argv))
        return;  // another instance runs and has been brought to the front
    // The frame limiter holds interactive frames to their target and lets batch runs go free.
    SetInteractiveRunQuery(IsHumanControllingUs);

    const EngineString executablePath = GetExecutablePath();
    const EngineString executableFolder = GetExecutableFolder();

    SetDataFolder(FindDataFolder(executablePath));
    const EngineString dataFolder = GetDataFolder();
    if (dataFolder.empty())
    {
        LogStartupMessage("There should be '%s_Data'\r\nfolder next to the executable",
                          StripPathExtension(GetPathFileName(executablePath)).c_str());
        ShowFatalErrorAndExit("Data folder not found");
    }
    PrintConsole("Data folder: %s\n", dataFolder.c_str());

    const EngineString logPath = SetupPlayerLogFile(dataFolder);

    SetUpCrashHandler(executableFolder, logPath);
    SetUnhandledExceptionFilter(PlayerUnhandledExceptionFilter);

    LoadScriptingRuntime(dataFolder);

    if (!hooks.initEngineNoGraphics)
        ReportMissingModule("Engine initialisation");
    if (!hooks.initEngineNoGraphics || !hooks.initEngineNoGraphics(dataFolder, dataFolder))
        ShowFatalErrorAndExit("Failed to initialize player");

    if (hooks.getForceSingleInstance && hooks.getForceSingleInstance() && CheckSingleInstance(executablePath))
        ShowFatalErrorAndExit("Player is already running");

    // A class that fails to register is reported by the window module and is not fatal.
    if (hooks.registerPlayerWindowClass)
        hooks.registerPlayerWindowClass();

    void* batchWindow = nullptr;
    if (state.batchMode)
        CreateBatchModeWindowOrExit(batchWindow);
    else
    {
        if (!hooks.createPlayerWindow)
        {
            ReportMissingModule("The player window");
            ShowFatalErrorAndExit("Failed to create window");
        }
        hooks.createPlayerWindow();
    }

    if (!hooks.initEngineGraphics || !hooks.initEngineGraphics())
        ShowFatalErrorAndExit("Failed to initialize player");

    // Without a screen-selector module there is no selector to show (as when the game disables it).
    const bool play = state.batchMode || !hooks.showScreenSelector || hooks.showScreenSelector();
    if (play)
    {
        if (!state.batchMode)
        {
            StoreCommandLineOverrides();
            StartInputAndScreen();
        }

        if (hooks.loadFirstLevel)
            hooks.loadFirstLevel();
        if (hooks.sendApplicationStateMessages)
            hooks.sendApplicationStateMessages();

        if (!state.batchMode && hooks.setAllowCursorLock)
            hooks.setAllowCursorLock(true);

        state.running = true;
        if (state.batchMode)
        {
            if (hooks.mainMessageLoop)
                hooks.mainMessageLoop();
            if (hooks.destroyBatchModeWindow)
                hooks.destroyBatchModeWindow(batchWindow);
        }
        else
        {
            if (hooks.showWindow)
                hooks.showWindow(state.mainWindow, showCommand);
            if (hooks.mainMessageLoop)
                hooks.mainMessageLoop();
        }
    }

    if (hooks.releaseCursor)
        hooks.releaseCursor();
    PlayerShutdown();
    UnloadMono();

    CloseLogFile();
    if (state.crashHandler)
    {
        state.crashHandler->Uninstall();
        delete state.crashHandler;
        state.crashHandler = nullptr;
    }
}
} // namespace

void PlayerEarlyInitialize()
{
    PlayerState& state = GetPlayerState();
    if (state.earlyInitializationDone)
        return;
    state.earlyInitializationDone = true;
    state.mainThreadID = Thread::GetCurrentThreadID();
    StartEngineRuntime();
    atexit(PlayerExitCleanup);
}

void PlayerExitCleanup()
{
    PlayerState& state = GetPlayerState();
    if (!state.earlyInitializationDone)
        return;
    state.earlyInitializationDone = false;
    ShutdownEngineRuntime();
}

void PlayerShutdown()
{
    PlayerState& state = GetPlayerState();
    if (state.shutDown)
        return;
    PlayerStartupHooks& hooks = GetPlayerStartupHooks();
    if (!state.quitRequested)
    {
        state.running = false;
        if (hooks.requestQuit && hooks.requestQuit(true, false))
            state.quitRequested = true;
        else
            state.running = true;
    }
    if (hooks.destroyGfxDevice && (!hooks.isGfxDevice || hooks.isGfxDevice()))
        hooks.destroyGfxDevice();
    state.shutDown = true;
    state.running = false;
}

EngineString ChoosePlayerLogFilePath(const EngineString& dataFolder)
{
    if (HasCommandLineOption("nolog"))
        return EngineString();
    EngineString path;
    if (HasCommandLineOption("logfile"))
        path = GetCommandLineOptionValue("logfile");
    if (path.empty())
        path = JoinPath(dataFolder, kDefaultLogFileName);
    return path;
}

EngineString SetupPlayerLogFile(const EngineString& dataFolder)
{
    const EngineString path = SetLogFilePath(ChoosePlayerLogFilePath(dataFolder));
    if (!path.empty())
    {
        // A missing or undeletable old log is no reason to stop.
        const WideString widePath = ToWindowsPath(path);
        DeleteFileW(widePath.c_str());
    }
    SetCrashLogFilePath(path);
    return path;
}

EngineString GetPlayerVersionText()
{
    EngineString text = "Zarvo ";
    text += kZarvoEngineVersion;
    text += "_";
    text += kBuildHash;
    return text;
}

int PlayerMain(HINSTANCE instance, int argc, const char* const* argv, int showCommand)
{
    // Numbers are read and written with a point and no grouping, whatever the user's locale.
    const std::locale previousLocale =
        std::locale::global(std::locale(std::locale(), std::locale::classic(), std::locale::numeric));
    // Windows asks for DPI awareness here; the X11 and headless windows of this
    // system are always in physical pixels, so there is nothing to ask.

    PlayerEarlyInitialize();
    SetAppInstance(instance);
    GetPlayerState().instance = instance;

    RunPlayer(argc, argv, showCommand);

    PlayerExitCleanup();
    std::locale::global(previousLocale);
    return 0;
}

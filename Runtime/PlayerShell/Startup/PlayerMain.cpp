#include "Runtime/PlayerShell/Startup/PlayerMain.h"

#include "Platform/Posix/PosixProcess.h"
#include "Platform/Windows/WinDialog.h"
#include "Platform/Windows/WinException.h"
#include "Platform/Windows/WinUser.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/PathUtility.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Threads/Thread.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Runtime/PlayerShell/Engine/PlayerGraphicsDevice.h"
#include "Runtime/Mono/MonoLoader.h"
#include "Runtime/PlayerShell/CommandLine/ParseCommandLine.h"
#include "Runtime/PlayerShell/Diagnostics/CrashHandler.h"
#include "Runtime/PlayerShell/Dialogs/ScreenSelector.h"
#include "Runtime/PlayerShell/Engine/EngineInitialization.h"
#include "Runtime/PlayerShell/Input/RawInput.h"
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoop.h"
#include "Runtime/PlayerShell/SingleInstance/SingleInstanceGuard.h"
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"
#include "Runtime/PlatformServices/DataFolder.h"
#include "Runtime/PlatformServices/DataFolderLocation.h"
#include "Runtime/PlatformServices/Dialogs/FatalErrorDialog.h"
#include "Runtime/PlatformServices/Dialogs/StartupMessages.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "Runtime/PlatformServices/Files/SystemFolders.h"
#include "Runtime/PlatformServices/PlayerPrefs/PlayerPrefs.h"
#include "Runtime/PlayerShell/Screen/ScreenManagerWin.h"
#include "Runtime/PlayerShell/Screen/WinDisplaySetup.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/PlatformServices/Screen/ScreenPreferenceKeys.h"
#include "Runtime/PlatformServices/Processor/CPUFeatures.h"
#include "Runtime/PlatformServices/Shell/ProcessHelpers.h"
#include "Runtime/PlatformServices/Text/SystemErrorText.h"
#include "Runtime/PlatformServices/Text/WideTextConversion.h"
#include "Runtime/PlayerShell/Startup/PlayerCrash.h"
#include "Runtime/PlayerShell/Startup/PlayerState.h"
#include "Runtime/PlayerShell/Window/BatchModeWindow.h"
#include "Runtime/PlayerShell/Window/MainMessageLoop.h"
#include "Runtime/PlayerShell/Window/PlayerWindow.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Scene/Time/TimeManager.h"

#include "Runtime/CoreServices/Strings/EngineVersion.h"

#include <cstdio>
#include <cstdlib>
#include <locale>

namespace
{
constexpr const char* kDefaultLogFileName = "output_log.txt";
constexpr const char* kCrashReportApplicationName = "Zarvo Player";
constexpr const char* kBuildHash = "local";

// Player preferences the command line overrides.

// The log this player holds, without sharing, for as long as it writes it.
HANDLE s_LogClaim = INVALID_HANDLE_VALUE;
// Numbered logs tried when the chosen one is held by another running player.
constexpr int kNumberedLogFiles = 9;

// "output_log.txt" → "output_log-2.txt".
EngineString NumberedLogPath(const EngineString& path, int number)
{
    const EngineString name = GetPathFileName(path);
    const size_t dot = name.find_last_of('.');
    const size_t stemLength = path.size() - name.size() + (dot == EngineString::npos || dot == 0 ? name.size() : dot);
    EngineString numbered = path.substr(0, stemLength);
    numbered += "-";
    numbered += IntToString(number).c_str();
    numbered += path.substr(stemLength);
    return numbered;
}

// The old log goes (emptied, not deleted) and the new one is held until the
// player ends, so a second player on the same data folder finds it in use and
// writes a numbered log of its own instead of removing the one being written.
// Where no log can be made, standard error says where the log goes instead.
EngineString ClaimLogFile(const EngineString& path)
{
    ReleaseLogFileClaim();
    for (int number = 1; number <= kNumberedLogFiles + 1; ++number)
    {
        const EngineString candidate = number == 1 ? path : NumberedLogPath(path, number);
        const WideString widePath = ToWindowsPath(candidate);
        HANDLE file =
            CreateFileW(widePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
        {
            s_LogClaim = file;
            if (candidate != path)
                fprintf(stderr, "The log file '%s' is in use by another running player; this player logs to '%s'.\n",
                        path.c_str(), candidate.c_str());
            return candidate;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND)
        {
            fprintf(stderr, "The log file '%s' cannot be created: its folder does not exist; the log goes to standard "
                            "output.\n",
                    candidate.c_str());
            return EngineString();
        }
        if (error != ERROR_SHARING_VIOLATION)
        {
            EngineString reason = GetSystemErrorText(error);
            while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
                reason.pop_back();
            fprintf(stderr, "The log file '%s' cannot be written (%s); the log goes to standard output.\n",
                    candidate.c_str(), reason.c_str());
            return EngineString();
        }
    }
    fprintf(stderr, "The log file '%s' and its numbered neighbours are in use by other running players; the log goes "
                    "to standard output.\n",
            path.c_str());
    return EngineString();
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
    const EngineString monoFolder = JoinPath(dataFolder, kMonoFolderName);
    EngineStringArray assemblyFolders;
    assemblyFolders.push_back(JoinPath(dataFolder, kManagedFolderName));
    assemblyFolders.push_back(monoFolder);
    if (!LoadMono(assemblyFolders, JoinPath(monoFolder, "etc"), JoinPath(monoFolder, kMonoRuntimeLibraryName)))
        ShowFatalErrorAndExit("Failed to load mono");
}

EngineString GetProductName()
{
    PlayerSettings* settings = GetPlayerSettings();
    return settings ? settings->GetProductName() : EngineString();
}

BatchModeWindow* CreateBatchModeWindowOrExit()
{
    SetForcedGfxDeviceKind(kGfxRendererNull);
    WideString title;
    const EngineString productName = GetProductName();
    ConvertUTF8toUTF16(productName.c_str(), static_cast<int>(productName.size()), title);
    BatchModeWindow* batchWindow = CreateBatchModeWindow(title);
    if (!batchWindow)
        ShowFatalErrorAndExit("Failed to create batch mode window.");
    // Nothing is shown in batch mode: a build without a screen manager has
    // nobody to hand the hidden window to, and runs without one.
    if (ScreenManagerInterface::IsInstalled() &&
        !ScreenManagerInterface::Get().SetWindow(GetBatchModeWindowHandle(batchWindow)))
        ShowFatalErrorAndExit("Failed to set screen manager window.");
    return batchWindow;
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
    PlayerState& state = GetPlayerState();
    StartInput(state.mainWindow);
    RecreateDisplayList();
    if (!ApplyStoredScreenResolution())
        ShowFatalErrorAndExit("Failed to switch resolution");
    InputWindowModeChanged(state.mainWindow, ScreenManagerInterface::Get().IsFullScreen());
}

// Steps from the command line to the uninstalled crash handler. Everything it
// allocates is gone when it returns, before the exit clean-up frees the heaps.
void RunPlayer(int argc, const char* const* argv, int showCommand)
{
    PlayerState& state = GetPlayerState();

    // Detected before main; the vector code cannot run without it.
    if (!GetCPUFeatures().sse2)
    {
        LogStartupMessage("This product requires a SSE2 capable CPU to run.");
        ShowFatalErrorAndExit("SSE2 required");
    }

    if (!ParseCommandLine(argc, argv))
        return;  // another instance runs and has been brought to the front
    // Nobody answers a dialog on the display in batch mode or when dialogs are off.
    AllowDialogsOnDisplay(!IsBatchMode() && !AreDialogsSuppressed());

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

    if (!PlayerInitEngineNoGraphics(dataFolder, dataFolder))
        ShowFatalErrorAndExit("Failed to initialize player");

    PlayerSettings* settings = GetPlayerSettings();
    if (settings && settings->GetForceSingleInstance() && CheckSingleInstance(executablePath))
        ShowFatalErrorAndExit("Player is already running");

    // A class that fails to register is reported and is not fatal.
    RegisterPlayerWindowClass(kPlayerWindowClassName, PlayerWindowProc, kPlayerWindowClassStyle);

    BatchModeWindow* batchWindow = nullptr;
    if (state.batchMode)
        batchWindow = CreateBatchModeWindowOrExit();
    else
        CreatePlayerWindow();

    if (!PlayerInitEngineGraphics())
        ShowFatalErrorAndExit("Failed to initialize player");

    const bool play = state.batchMode || ShowScreenSelector();
    if (play)
    {
        if (!state.batchMode)
        {
            StoreCommandLineOverrides();
            StartInputAndScreen();
        }

        LoadFirstLevel();
        SendApplicationStateMessages();

        if (!state.batchMode && IsScreenManager())
            GetScreenManager().SetAllowCursorLock(true);

        state.running = true;
        if (state.batchMode)
        {
            MainMessageLoop();
            DestroyBatchModeWindow(batchWindow);
        }
        else
        {
            ShowWindow(state.mainWindow, showCommand);
            MainMessageLoop();
        }
    }

    // A locked cursor is confined and hidden: the desktop gets it back as it was.
    ClipCursor(nullptr);
    ShowCursor(TRUE);
    PlayerShutdown();
    UnloadMono();

    CloseLogFile();
    ReleaseLogFileClaim();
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
    // Before anything allocates much: the driver's per-draw buffers need it.
    SetProcessHeapPolicy();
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
    if (!state.quitRequested)
    {
        state.running = false;
        if (PlayerRequestQuit(true, false))
            state.quitRequested = true;
        else
            state.running = true;
    }
    DestroyPlayerGfxDevice();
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
    EngineString path = SetLogFilePath(ChoosePlayerLogFilePath(dataFolder));
    if (!path.empty())
    {
        const EngineString claimed = ClaimLogFile(path);
        if (claimed != path)
            path = SetLogFilePath(claimed);
    }
    SetCrashLogFilePath(path);
    return path;
}

void ReleaseLogFileClaim()
{
    if (s_LogClaim != INVALID_HANDLE_VALUE)
        CloseHandle(s_LogClaim);
    s_LogClaim = INVALID_HANDLE_VALUE;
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

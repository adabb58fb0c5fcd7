#include "Runtime/PlayerShell/CommandLine/ParseCommandLine.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Strings/StringUtility.h"
#include "Runtime/GraphicsDevice/GLES/GLESLibraryLoader.h"
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"
#include "Runtime/PlatformServices/Dialogs/FatalErrorDialog.h"
#include "Runtime/PlatformServices/Dialogs/StartupMessages.h"
#include "Runtime/PlatformServices/Files/SystemFolders.h"
#include "Runtime/PlatformServices/Shell/ProcessHelpers.h"
#include "Runtime/PlatformServices/Text/SystemErrorText.h"
#include "Runtime/PlayerShell/Engine/PendingSubsystems.h"
#include "Runtime/PlayerShell/Startup/PlayerState.h"
#include "Runtime/PlayerShell/SingleInstance/SingleInstanceGuard.h"

#include <cstdio>

namespace
{
// -1 unless the option has a value of at least minimum; a refused value is
// reported, since the player then quietly falls back to its own choice.
int ReadBoundedOption(const char* name, int minimum)
{
    const EngineString value = GetCommandLineOptionValue(name);
    if (value.empty())
        return -1;
    const int parsed = StringToInt(value.c_str());
    if (parsed >= minimum)
        return parsed;
    PrintConsole("Ignoring -%s %s: the value must be %d or more.\n", name, value.c_str(), minimum);
    return -1;
}

EngineString DescribeSetting(int value)
{
    return value < 0 ? EngineString("default") : IntToString(value);
}
} // namespace

bool ParseCommandLine(int argc, const char* const* argv)
{
    // The system hands the process its arguments already split; there is no
    // command-line text that could fail to split, only a missing vector.
    if (!argv || argc < 1)
    {
        LogStartupMessage("Failed to parse command line: %s", GetSystemErrorText(ERROR_INVALID_PARAMETER).c_str());
        ShowFatalErrorAndExit("Failed to parse command line.");
    }

    SetupArgv(argc, argv);
    if (IsBatchMode())
        GetPlayerState().batchMode = true;

    PlayerCommandLineSettings& settings = GetPlayerCommandLineSettings();
    settings.screenWidth = ReadBoundedOption("screen-width", kMinCommandLineScreenWidth);
    settings.screenHeight = ReadBoundedOption("screen-height", kMinCommandLineScreenHeight);
    settings.screenQuality = ReadBoundedOption("screen-quality", kMinCommandLineScreenQuality);

    if (HasCommandLineOption("adapter"))
    {
        const int adapter = StringToInt(GetCommandLineOptionValue("adapter").c_str());
        settings.d3d9Adapter = adapter;
        settings.d3d11Adapter = adapter;
    }
    if (HasCommandLineOption("monitor"))
    {
        // Monitors count from 1; anything lower (a value such as " -5" is not
        // an option, and clamps down to the smallest int) names no monitor.
        const int monitor = StringToInt(GetCommandLineOptionValue("monitor").c_str());
        settings.monitorIndex = monitor >= 1 ? monitor - 1 : -1;
    }

    ParseGfxDeviceOptions();
    const GfxDeviceRenderer deviceKind = GetForcedGfxDeviceKind();
    // The OpenGL ES libraries are opened before any window or device exists;
    // the device that needs them reports what is missing.
    if (deviceKind == kGfxRendererOpenGLES20)
        LoadGLES20EntryPoints();
    else if (deviceKind == kGfxRendererOpenGLES30)
        LoadGLES30EntryPoints();

    if (HasCommandLineOption("silent-crashes") || HasCommandLineOption("no-dialogs"))
        SetDialogsSuppressed(true);

    const bool result = !ShouldExitForSingleInstance(HasCommandLineOption("single-instance"), GetExecutablePath());

    if (HasCommandLineOption("cleanedLogFile"))
    {
        // Kept open for the life of the process: the log writes to it until the end.
        const EngineString path = GetCommandLineOptionValue("cleanedLogFile");
        FILE* stream = path.empty() ? nullptr : fopen(path.c_str(), "w");
        if (stream)
            AddCleanedLogFile(stream);
        else
            PrintConsole("Could not open the cleaned log file \"%s\".\n", path.c_str());
    }

    if (HasCommandLineOption("popupwindow"))
        settings.popupWindow = true;

    PrintConsole("Command line: batch mode %s, screen width %s, screen height %s, screen quality %s, monitor %s\n",
                 IsBatchMode() ? "on" : "off", DescribeSetting(settings.screenWidth).c_str(),
                 DescribeSetting(settings.screenHeight).c_str(), DescribeSetting(settings.screenQuality).c_str(),
                 DescribeSetting(settings.monitorIndex < 0 ? -1 : settings.monitorIndex + 1).c_str());
    return result;
}

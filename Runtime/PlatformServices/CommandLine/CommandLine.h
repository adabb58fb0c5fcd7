#pragma once
// The player's command line, for every subsystem.
//
// Options are whole arguments, "-" followed by the name, compared exactly (case
// matters: "-BatchMode" is not "-batchmode"). An option's values are the
// arguments after its first occurrence, up to the next argument that begins
// with "-"; a value can therefore never begin with "-".
//
//   if (HasCommandLineOption("force-opengl")) ...
//   EngineString path = GetCommandLineOptionValue("logfile");   // "" when absent or without a value
//
// The argument vector is the process's own (element 0 is the program path, and
// takes part in the option tests); start-up stores it once with SetupArgv.

#include "Runtime/CoreServices/Strings/EngineString.h"

// Stores the vector (not copied: it must live as long as the process reads
// options) and sets the batch-mode ("batchmode") and automated ("automated") flags.
void SetupArgv(int argc, const char* const* argv);
int GetArgc();
const char* const* GetArgv();

bool IsBatchMode();
bool IsAutomated();
// Neither batch mode nor an automated run: a person is watching, so frame-rate
// limits, device choice and the statistics report may take them into account.
bool IsHumanControllingUs();

bool HasCommandLineOption(const EngineString& name);
EngineStringArray GetCommandLineOptionValues(const EngineString& name);
EngineString GetCommandLineOptionValue(const EngineString& name);

// What the player shell takes from the command line (set by its parser at
// start-up, read by the screen, the screen selector and the graphics devices).
// -1 (0 for the adapters) means "not given, or not acceptable".
struct PlayerCommandLineSettings
{
    int screenWidth = -1;    // "-screen-width", kept when 300 or more
    int screenHeight = -1;   // "-screen-height", kept when 200 or more
    int screenQuality = -1;  // "-screen-quality", kept when 1 or more
    int monitorIndex = -1;   // "-monitor n" counts from 1; this from 0
    int d3d9Adapter = 0;     // "-adapter", for either Direct3D device
    int d3d11Adapter = 0;
    bool popupWindow = false;  // "-popupwindow": a borderless window
};
PlayerCommandLineSettings& GetPlayerCommandLineSettings();

// Lowest values the screen options accept.
constexpr int kMinCommandLineScreenWidth = 300;
constexpr int kMinCommandLineScreenHeight = 200;
constexpr int kMinCommandLineScreenQuality = 1;

#pragma once
// The player's whole life on the main thread.
//
// PlayerMain prepares the process, checks the processor, reads the command
// line, finds the data folder, chooses and clears the log, installs crash
// handling, loads the scripting runtime, initialises the engine without and
// then with graphics, creates the window (or the hidden batch-mode window),
// loads the first level, runs the message loop until the quit message, and
// tears everything down again, calling each step directly (steps of
// subsystems still to come are in Engine/PendingSubsystems.h). A failure the player cannot live with ends the process
// with exit code 1 through ShowFatalErrorAndExit.

#include "Platform/Windows/WinUser.h"
#include "Runtime/CoreServices/Strings/EngineString.h"

// Linux main calls it with the module handle (GetModuleHandleW(nullptr)), its
// own argument vector and the show command for the window. Returns 0 when it
// returns at all.
int PlayerMain(HINSTANCE instance, int argc, const char* const* argv, int showCommand);

// Once per process: records the main thread, starts the engine runtime (main
// thread memory, runtime initialisers) and registers PlayerExitCleanup to run
// at exit, so that it also runs when a fatal error exits.
void PlayerEarlyInitialize();
// The exit-time clean-up (runtime clean-ups, current folder, allocators);
// only once, and only after PlayerEarlyInitialize.
void PlayerExitCleanup();
// Negotiates the quit when none was requested yet, destroys the graphics
// device and marks the player shut down; only the first call does anything.
void PlayerShutdown();

// The log file's path by the command line: none with "-nolog"; else the value
// of "-logfile"; else, or when that is empty, "output_log.txt" in the data folder.
EngineString ChoosePlayerLogFilePath(const EngineString& dataFolder);
// Chooses the path, lets ZARVO_LOG_FILE replace it (SetLogFilePath), empties
// the old file so that every run starts a fresh log, holds it until
// ReleaseLogFileClaim, and gives the crash report the same file. A log another
// running player holds is left alone: this player writes "<name>-2.txt" (up
// to -10) instead. A log that cannot be made goes to standard output; standard
// error says so. Returns the path in force (empty: no log file).
EngineString SetupPlayerLogFile(const EngineString& dataFolder);
// Lets go of the log file SetupPlayerLogFile claimed.
void ReleaseLogFileClaim();

// "Zarvo <engine version>_<build>": the version text of crash reports.
EngineString GetPlayerVersionText();

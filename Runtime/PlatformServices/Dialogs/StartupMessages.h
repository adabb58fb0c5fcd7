#pragma once
// Messages for the user collected during start-up: each is printed on the
// console and kept in the details text, so that a fatal error can show the
// whole story (ShowFatalErrorAndExit).
//
//   LogStartupMessage("Failed to load \"%s\"", path.c_str());

#include "Runtime/CoreServices/Strings/EngineStringFwd.h"

// Longest message in bytes, terminator included: longer text is cut.
constexpr int kStartupMessageBufferSize = 2048;

// Prints the formatted text with "%s\n" and appends it to the details, after a
// CR LF when they are not empty.
void LogStartupMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Every message so far, joined by CR LF (UTF-8).
EngineString GetStartupMessageDetails();

#pragma once
// Source locations in managed stack traces: each frame that has one carries
// "(at <file>:<line>)". The log shows the location of the script frame the
// user can open, not that of the engine's own managed code.

#include "Runtime/CoreServices/Strings/EngineString.h"

#include <cstddef>

// Parses the first location at or after position. On success file (with "/"
// separators) and line are set and position is left at the location's colon.
bool ParseStackTraceLocation(const EngineString& trace, size_t& position, int& line, EngineString& file);
// The location to report for a trace: false when the first location lies in the
// current folder or has a relative path; otherwise the first location with a
// relative path after it, else the first location.
bool FindStackTraceFileAndLine(const EngineString& trace, int& line, EngineString& file);

#pragma once
// Opens a web or mail address in the user's browser or mail program
// (Application.OpenURL). Only "http", "https" and "mailto" addresses are
// opened; anything else is refused with a logged error. The address is handed
// to the system's opener as one argument, never through a command line; the
// opener is not waited for, and its failure to start is printed as
// "OpenURL failed with error %i". Nothing is returned to scripts.

#include "Runtime/CoreServices/Strings/EngineStringFwd.h"

void OpenURL(const EngineString& url);

// Whether OpenURL would hand the address on: an http, https or mailto scheme
// (any case) and no control characters.
bool IsOpenableURL(const EngineString& url);

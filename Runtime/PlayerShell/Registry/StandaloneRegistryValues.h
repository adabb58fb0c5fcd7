#pragma once
// The player's own values kept between runs (not a game's preferences), such
// as whether the hardware statistics were sent: texts under the current
// user's key "Software\Zarvo\ZarvoStandalone", yes/no values as "yes" and "no".
//
//   if (!ReadRegistryBool("StandaloneStatsDone", false)) { ...; WriteRegistryBool("StandaloneStatsDone", true); }

#include "Runtime/CoreServices/Strings/EngineStringFwd.h"

constexpr const char* kStandaloneRegistryKey = "Software\\Zarvo\\ZarvoStandalone";

// true once written.
bool WriteRegistryString(const char* valueName, const char* text);
bool WriteRegistryBool(const char* valueName, bool value);
// The current user's value, else the machine's, else the classes root's; empty
// when none has a non-empty text value (at most 2048 bytes are read).
EngineString ReadRegistryString(const char* valueName);
// "yes" gives true and "no" false, exactly; anything else, or nothing, the default.
bool ReadRegistryBool(const char* valueName, bool defaultValue);

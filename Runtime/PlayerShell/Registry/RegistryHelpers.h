#pragma once
// Registry readers with a fixed fallback over the hives, and a writer in the
// current user's hive, for the player's system queries (Windows version,
// processor name, display driver keys, the device identifier).
//
// Subkey and value names are narrow text with "\" between key names. Readers
// never fail loudly: a missing key, a value of another type or of the wrong
// size gives false or the caller's default.
//
//   int memory = ReadRegistryDwordValue(driverKey.c_str(), "HardwareInformation.MemorySize", 0);

#include "Platform/Windows/WinReg.h"
#include "Runtime/CoreServices/Strings/EngineStringFwd.h"

// true only for a REG_DWORD or REG_BINARY value of exactly 4 bytes.
bool ReadRegistryDword(HKEY hive, const char* subKey, const char* valueName, DWORD& value);
// The current user's hive, then the local machine's; the default when neither has it.
int ReadRegistryDwordValue(const char* subKey, const char* valueName, int defaultValue);

// Creates or opens the key in the current user's hive and stores the text as
// REG_SZ with its terminating zero; true once the value is written.
bool WriteRegistryStringValue(const char* subKey, const char* valueName, const char* text);

// A non-empty REG_SZ value, or the first string of a REG_MULTI_SZ, as it is;
// a REG_EXPAND_SZ with its environment variables expanded (unexpanded when the
// expansion fails or exceeds 2048 bytes). Values over 2048 bytes, other types
// and empty values give false.
bool ReadRegistryStringValueFromHive(HKEY hive, const char* subKey, const char* valueName, EngineString& text);
// The current user's hive, then the local machine's, then the classes root;
// the default when none has it.
EngineString ReadRegistryStringValue(const char* subKey, const char* valueName, const char* defaultValue);

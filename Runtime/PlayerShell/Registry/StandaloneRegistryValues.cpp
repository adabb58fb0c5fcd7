/*
 * Keeps the player's own values as texts under one fixed key, with the yes/no functions layered on
 * the text functions and those on the registry helpers.
 */
#include "Runtime/PlayerShell/Registry/StandaloneRegistryValues.h"

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/PlayerShell/Registry/RegistryHelpers.h"

bool WriteRegistryString(const char* valueName, const char* text)
{
    // A null text is stored as an empty one, since the helper measures it with strlen.
    return WriteRegistryStringValue(kStandaloneRegistryKey, valueName, text ? text : "");
}

bool WriteRegistryBool(const char* valueName, bool value)
{
    return WriteRegistryString(valueName, value ? "yes" : "no");
}

EngineString ReadRegistryString(const char* valueName)
{
    return ReadRegistryStringValue(kStandaloneRegistryKey, valueName, "");
}

bool ReadRegistryBool(const char* valueName, bool defaultValue)
{
    const EngineString text = ReadRegistryString(valueName);
    if (text == "yes")
        return true;
    if (text == "no")
        return false;
    return defaultValue;
}

/*
 * Gives managed scripts access to the native preference store through a table of internal calls.
 * The bindings turn managed strings into UTF-8 with one shared helper, forward to PlayerPrefs and
 * return its result, and they keep no state of their own. Two parallel arrays pair the managed
 * names with the functions, and the registration function at the end hands both over together.
 */
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/PlayerShell/Services/PlayerPrefs/PlayerPrefs.h"
#include "artifacts/StandalonePlayerGenerated/InternalCallRegistration.h"

#include <cstdint>

namespace
{
// Keys and values cross as UTF-8; a false write becomes the managed side's exception.

EngineString ToUTF8(ScriptingStringArg text)
{
    // A null managed string becomes a default EngineString, so StringToUTF8 is not called for null
    // and the store never sees a null key or value from here.
    return text.IsNull() ? EngineString() : Scripting::StringToUTF8(text.string);
}

bool PlayerPrefs_TrySetInt(ScriptingStringArg key, int32_t value)
{
    return PlayerPrefs::SetInt(ToUTF8(key), value);
}

bool PlayerPrefs_TrySetFloat(ScriptingStringArg key, float value)
{
    return PlayerPrefs::SetFloat(ToUTF8(key), value);
}

bool PlayerPrefs_TrySetSetString(ScriptingStringArg key, ScriptingStringArg value)
{
    return PlayerPrefs::SetString(ToUTF8(key), ToUTF8(value));
}

int32_t PlayerPrefs_GetInt(ScriptingStringArg key, int32_t defaultValue)
{
    return PlayerPrefs::GetInt(ToUTF8(key), defaultValue);
}

float PlayerPrefs_GetFloat(ScriptingStringArg key, float defaultValue)
{
    return PlayerPrefs::GetFloat(ToUTF8(key), defaultValue);
}

ScriptingStringPtr PlayerPrefs_GetString(ScriptingStringArg key, ScriptingStringArg defaultValue)
{
    // The temporary returned by GetString lives until the end of this statement, so its c_str()
    // stays valid while the managed string is built.
    return Scripting::CreateString(PlayerPrefs::GetString(ToUTF8(key), ToUTF8(defaultValue)).c_str());
}

bool PlayerPrefs_HasKey(ScriptingStringArg key)
{
    return PlayerPrefs::HasKey(ToUTF8(key));
}

void PlayerPrefs_DeleteKey(ScriptingStringArg key)
{
    PlayerPrefs::DeleteKey(ToUTF8(key));
}

void PlayerPrefs_DeleteAll()
{
    PlayerPrefs::DeleteAll();
}

// Every write reaches the store at once; this makes them durable now.
void PlayerPrefs_Save()
{
    PlayerPrefs::Save();
}

// The position in this list is what ties a name to its function below; the closing nullptr marks
// the end.
const char* const s_PlayerPrefsNames[] = {
    "ZarvoEngine.PlayerPrefs::TrySetInt",
    "ZarvoEngine.PlayerPrefs::TrySetFloat",
    "ZarvoEngine.PlayerPrefs::TrySetSetString",
    "ZarvoEngine.PlayerPrefs::GetInt",
    "ZarvoEngine.PlayerPrefs::GetFloat",
    "ZarvoEngine.PlayerPrefs::GetString",
    "ZarvoEngine.PlayerPrefs::HasKey",
    "ZarvoEngine.PlayerPrefs::DeleteKey",
    "ZarvoEngine.PlayerPrefs::DeleteAll",
    "ZarvoEngine.PlayerPrefs::Save",
    nullptr,
};

const void* const s_PlayerPrefsFunctions[] = {
    NativeFunction(PlayerPrefs_TrySetInt),
    NativeFunction(PlayerPrefs_TrySetFloat),
    NativeFunction(PlayerPrefs_TrySetSetString),
    NativeFunction(PlayerPrefs_GetInt),
    NativeFunction(PlayerPrefs_GetFloat),
    NativeFunction(PlayerPrefs_GetString),
    NativeFunction(PlayerPrefs_HasKey),
    NativeFunction(PlayerPrefs_DeleteKey),
    NativeFunction(PlayerPrefs_DeleteAll),
    NativeFunction(PlayerPrefs_Save),
};

// Ten names plus the terminator make 11 slots against 10 functions. This catches a missing entry
// but not two entries in swapped order.
static_assert(sizeof(s_PlayerPrefsNames) / sizeof(s_PlayerPrefsNames[0]) ==
              sizeof(s_PlayerPrefsFunctions) / sizeof(s_PlayerPrefsFunctions[0]) + 1);
} // namespace

void RegisterPlayerPrefsBindings()
{
    RegisterInternalCallTable(s_PlayerPrefsNames, s_PlayerPrefsFunctions);
}

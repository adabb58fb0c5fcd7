/*
 * Forwards the static preference calls to a single installed store, held in a process-wide
 * pointer. SetStore has to run before values can be kept: until then writes answer false, reads
 * give back the caller's default, and deleting or saving does nothing. No value is cached here, so
 * replacing the store changes what the next call sees.
 */
#include "Runtime/PlatformServices/PlayerPrefs/PlayerPrefs.h"

#include "Runtime/CoreServices/Strings/EngineString.h"

#include <atomic>

namespace
{
// Atomic for the pointer alone: calls into the store are not serialised, and the store must
// outlive any call that has already loaded it.
std::atomic<PlayerPrefsStore*> s_Store{nullptr};
}

void PlayerPrefs::SetStore(PlayerPrefsStore* store)
{
    s_Store.store(store);
}

PlayerPrefsStore* PlayerPrefs::GetStore()
{
    return s_Store.load();
}

bool PlayerPrefs::SetInt(const EngineString& name, int value)
{
    // Loaded once into a local, so the null test and the call use the same store even if SetStore
    // runs in between; the other forwarders do likewise.
    PlayerPrefsStore* store = GetStore();
    return store && store->SetInt(name, value);
}

bool PlayerPrefs::SetFloat(const EngineString& name, float value)
{
    PlayerPrefsStore* store = GetStore();
    return store && store->SetFloat(name, value);
}

bool PlayerPrefs::SetString(const EngineString& name, const EngineString& value)
{
    PlayerPrefsStore* store = GetStore();
    return store && store->SetString(name, value);
}

int PlayerPrefs::GetInt(const EngineString& name, int defaultValue)
{
    PlayerPrefsStore* store = GetStore();
    return store ? store->GetInt(name, defaultValue) : defaultValue;
}

float PlayerPrefs::GetFloat(const EngineString& name, float defaultValue)
{
    PlayerPrefsStore* store = GetStore();
    return store ? store->GetFloat(name, defaultValue) : defaultValue;
}

EngineString PlayerPrefs::GetString(const EngineString& name, const EngineString& defaultValue)
{
    PlayerPrefsStore* store = GetStore();
    return store ? store->GetString(name, defaultValue) : defaultValue;
}

EngineString PlayerPrefs::GetString(const EngineString& name)
{
    return GetString(name, EngineString());
}

bool PlayerPrefs::HasKey(const EngineString& name)
{
    PlayerPrefsStore* store = GetStore();
    return store && store->HasKey(name);
}

void PlayerPrefs::DeleteKey(const EngineString& name)
{
    if (PlayerPrefsStore* store = GetStore())
        store->DeleteKey(name);
}

void PlayerPrefs::DeleteAll()
{
    if (PlayerPrefsStore* store = GetStore())
        store->DeleteAll();
}

void PlayerPrefs::Save()
{
    // Flush has an empty default body, so this has no effect on a store that does not override it.
    if (PlayerPrefsStore* store = GetStore())
        store->Flush();
}

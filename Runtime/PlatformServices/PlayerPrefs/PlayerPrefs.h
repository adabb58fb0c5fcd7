#pragma once
// Player preferences: small named values (ints, floats, strings) that a game
// and the player keep between runs: the scripts' PlayerPrefs, the screen size
// and mode, the quality level, the input bindings.
//
//   PlayerPrefs::SetInt("ZarvoGraphicsQuality", 3);          // false: not stored
//   int level = PlayerPrefs::GetInt("ZarvoGraphicsQuality", 0);
//
// The values live in a PlayerPrefsStore. The player shell installs its store
// (the current user's registry key of the game) when the engine starts; the
// lower subsystems only see this interface, and their tests install an
// InMemoryPlayerPrefs. Without a store every read answers its default and
// every write answers false, as the player does before its settings exist.
//
// A value keeps its kind: an int read as a float (or the reverse) answers the
// default. Names are byte strings (UTF-8).

#include "Runtime/CoreServices/Strings/EngineStringFwd.h"

class PlayerPrefsStore
{
public:
    virtual ~PlayerPrefsStore() {}

    // true once the value is stored.
    virtual bool SetInt(const EngineString& name, int value) = 0;
    virtual bool SetFloat(const EngineString& name, float value) = 0;
    virtual bool SetString(const EngineString& name, const EngineString& value) = 0;

    virtual int GetInt(const EngineString& name, int defaultValue) = 0;
    virtual float GetFloat(const EngineString& name, float defaultValue) = 0;
    virtual EngineString GetString(const EngineString& name, const EngineString& defaultValue) = 0;

    virtual bool HasKey(const EngineString& name) = 0;
    virtual void DeleteKey(const EngineString& name) = 0;
    // Every preference of the game.
    virtual void DeleteAll() = 0;
    // Makes every value written so far survive a power loss. A store whose
    // writes are durable at once has nothing to do.
    virtual void Flush() {}
};

class PlayerPrefs
{
public:
    static bool SetInt(const EngineString& name, int value);
    static bool SetFloat(const EngineString& name, float value);
    static bool SetString(const EngineString& name, const EngineString& value);
    static int GetInt(const EngineString& name, int defaultValue = 0);
    static float GetFloat(const EngineString& name, float defaultValue = 0.0f);
    static EngineString GetString(const EngineString& name, const EngineString& defaultValue);
    static EngineString GetString(const EngineString& name);
    static bool HasKey(const EngineString& name);
    static void DeleteKey(const EngineString& name);
    static void DeleteAll();
    // Every write has reached the store already (another process reads it at
    // once); Save makes them durable now instead of within the store's own delay.
    static void Save();

    // The store in use (null: none). The caller keeps it alive while installed.
    static void SetStore(PlayerPrefsStore* store);
    static PlayerPrefsStore* GetStore();
};

#pragma once
// Player preferences in the registry: one key per game under the current
// user's "Software\<company>\<product>" (the company and product names of the
// player settings), one value per preference. This is the stored format that
// earlier runs wrote, so names, types and encodings are fixed:
// - a preference named K is the value K + "_h" + the decimal hash of K's bytes
//   (GetPlayerPrefsValueName); reads, tests and deletions also look at the
//   plain name K that older stores used, writes always use the hashed name;
// - int: REG_DWORD, 4 bytes; float: REG_DWORD with 8 bytes holding the value
//   widened to a double; string: REG_SZ, the UTF-8 bytes and one zero byte.
// Every operation opens the key and closes it again: nothing is cached, and
// another process's writes are seen at once. Nothing is logged.
//
// The engine start installs RegistryPlayerPrefs as the store of PlayerPrefs
// (Runtime/PlatformServices/PlayerPrefs/PlayerPrefs.h). Until the player
// settings are loaded, every read gives its default and every write false.

#include "Platform/Windows/WinReg.h"
#include "Runtime/PlatformServices/PlayerPrefs/PlayerPrefs.h"

#include <cstddef>
#include <cstdint>

// From 5381, for each byte taken as a signed 8-bit number: hash = hash * 33 ^ byte
// (32-bit wrap-around). "abc" hashes to 193409669, the bytes C3 A9 to 5859471.
uint32_t GetPlayerPrefsNameHash(const char* bytes, size_t length);
// name + "_h" + the hash in decimal ("abc" -> "abc_h193409669").
EngineString GetPlayerPrefsValueName(const EngineString& name);

// Opens HKEY_CURRENT_USER\Software\<company>\<product>: for reading, or created
// when missing with every right. false without player settings or when the
// registry refuses; the caller closes the key.
bool OpenPlayerPrefsKey(bool create, HKEY& key);

class RegistryPlayerPrefs : public PlayerPrefsStore
{
public:
    // true only when the value really was written.
    bool SetInt(const EngineString& name, int value) override;
    bool SetFloat(const EngineString& name, float value) override;
    bool SetString(const EngineString& name, const EngineString& value) override;
    // The default unless the value has the kind and size asked for (an 8-byte
    // float is no int; an empty string is "" and not the default).
    int GetInt(const EngineString& name, int defaultValue) override;
    float GetFloat(const EngineString& name, float defaultValue) override;
    EngineString GetString(const EngineString& name, const EngineString& defaultValue) override;
    bool HasKey(const EngineString& name) override;
    // Removes the hashed and the plain value.
    void DeleteKey(const EngineString& name) override;
    // Deletes the product's key with everything in it. Refused, with a warning,
    // while the company or the product name is empty: the key would then be
    // the company's, or another product's, or "Software" itself.
    void DeleteAll() override;
    // Every write is atomic and seen by other processes at once; the registry
    // pushes it to the disk once writes pause, and this does it now.
    void Flush() override;
};

// Makes the registry store PlayerPrefs' store (the engine start does this).
void InstallRegistryPlayerPrefs();

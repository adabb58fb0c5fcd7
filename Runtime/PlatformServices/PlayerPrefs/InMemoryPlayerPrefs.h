#pragma once
// A PlayerPrefsStore in memory, for the tests of subsystems that keep
// preferences but cannot link the player shell's registry store. Values keep
// their kind as the registry store's do: an int read as a float, or a float
// read as an int, answers the default. Not thread-safe.
//
//   InMemoryPlayerPrefs prefs;
//   PlayerPrefs::SetStore(&prefs);
//   ...
//   PlayerPrefs::SetStore(nullptr);

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/PlatformServices/PlayerPrefs/PlayerPrefs.h"

#include <functional>
#include <map>

class InMemoryPlayerPrefs : public PlayerPrefsStore
{
public:
    bool SetInt(const EngineString& name, int value) override;
    bool SetFloat(const EngineString& name, float value) override;
    bool SetString(const EngineString& name, const EngineString& value) override;
    int GetInt(const EngineString& name, int defaultValue) override;
    float GetFloat(const EngineString& name, float defaultValue) override;
    EngineString GetString(const EngineString& name, const EngineString& defaultValue) override;
    bool HasKey(const EngineString& name) override;
    void DeleteKey(const EngineString& name) override;
    void DeleteAll() override;

    size_t GetCount() const { return m_Values.size(); }

private:
    enum Kind
    {
        kInt,
        kFloat,
        kString
    };
    struct Value
    {
        Kind kind;
        int intValue;
        float floatValue;
        EngineString stringValue;
    };
    typedef std::map<EngineString, Value, std::less<EngineString>,
                     stl_allocator<std::pair<const EngineString, Value>, kMemString>>
        ValueMap;
    const Value* Find(const EngineString& name, Kind kind) const;

    ValueMap m_Values;
};

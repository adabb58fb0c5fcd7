/*
 * Keeps preferences in one map from name to a value tagged with its kind. Setters replace the
 * whole entry, so a name holds one kind at a time. The typed getters share one lookup that treats
 * a value of another kind like a missing name.
 */
#include "Runtime/PlatformServices/PlayerPrefs/InMemoryPlayerPrefs.h"

// Null both for an absent name and for one stored as another kind, which gives the getters a
// single default path. The pointer refers into the map and is good only until that entry is
// erased.
const InMemoryPlayerPrefs::Value* InMemoryPlayerPrefs::Find(const EngineString& name, Kind kind) const
{
    ValueMap::const_iterator found = m_Values.find(name);
    return found != m_Values.end() && found->second.kind == kind ? &found->second : nullptr;
}

bool InMemoryPlayerPrefs::SetInt(const EngineString& name, int value)
{
    // Replaces an earlier value of any kind: after SetFloat("a", 1.5f), SetInt("a", 2) makes
    // GetFloat("a", 0.0f) answer 0.0f.
    m_Values[name] = Value{kInt, value, 0.0f, EngineString()};
    return true;
}

bool InMemoryPlayerPrefs::SetFloat(const EngineString& name, float value)
{
    m_Values[name] = Value{kFloat, 0, value, EngineString()};
    return true;
}

bool InMemoryPlayerPrefs::SetString(const EngineString& name, const EngineString& value)
{
    // Stored as a zero-terminated string: the text ends at its first zero byte.
    m_Values[name] = Value{kString, 0, 0.0f, EngineString(value.c_str())};
    return true;
}

int InMemoryPlayerPrefs::GetInt(const EngineString& name, int defaultValue)
{
    const Value* value = Find(name, kInt);
    return value ? value->intValue : defaultValue;
}

float InMemoryPlayerPrefs::GetFloat(const EngineString& name, float defaultValue)
{
    const Value* value = Find(name, kFloat);
    return value ? value->floatValue : defaultValue;
}

EngineString InMemoryPlayerPrefs::GetString(const EngineString& name, const EngineString& defaultValue)
{
    const Value* value = Find(name, kString);
    return value ? value->stringValue : defaultValue;
}

bool InMemoryPlayerPrefs::HasKey(const EngineString& name)
{
    // Ignores the kind, so it can answer true while a getter of another kind still returns its
    // default.
    return m_Values.find(name) != m_Values.end();
}

void InMemoryPlayerPrefs::DeleteKey(const EngineString& name)
{
    m_Values.erase(name);
}

void InMemoryPlayerPrefs::DeleteAll()
{
    m_Values.clear();
}

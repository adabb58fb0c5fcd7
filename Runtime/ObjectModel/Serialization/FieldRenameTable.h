#pragma once
// Field renames for the type-tree-checked reader: a field the code now calls
// "defaultScreenWidthWeb" may be stored under its older name
// "defaultWebScreenWidth". Classes register their renames at start-up:
//
//   RegisterFieldRename("PlayerSettings", "defaultWebScreenWidth", "defaultScreenWidthWeb");
//
// The key is the type name of the enclosing node as the code names it (the
// class name for a class's own fields) and the current field name.

#include "Runtime/CoreServices/Containers/STLAllocator.h"
#include "Runtime/CoreServices/Strings/EngineString.h"

#include <map>
#include <set>
#include <utility>

class FieldRenameTable
{
public:
    typedef std::set<EngineString, std::less<EngineString>, stl_allocator<EngineString, kMemSerialization>> OldNameSet;

    void Register(const char* typeName, const char* oldName, const char* newName);
    // The older names of (typeName, newName), or null when there are none.
    const OldNameSet* FindOldNames(const char* typeName, const char* newName) const;
    bool IsEmpty() const { return m_Renames.empty(); }
    void Clear() { m_Renames.clear(); }

private:
    typedef std::pair<EngineString, EngineString> Key;
    typedef std::map<Key, OldNameSet, std::less<Key>, stl_allocator<std::pair<const Key, OldNameSet>, kMemSerialization>>
        RenameMap;
    RenameMap m_Renames;
};

// The process-wide table: made by a runtime initialiser (or by the first
// registration, whichever comes first), freed at shutdown.
FieldRenameTable& GetGlobalFieldRenameTable();
void RegisterFieldRename(const char* typeName, const char* oldName, const char* newName);

/*
 * Keeps a set of older names for each pair of type name and current field name, and owns the
 * process-wide table, which is created on first need.
 */
#include "Runtime/ObjectModel/Serialization/FieldRenameTable.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/CoreServices/Modules/StaticInitOrder.h"

void FieldRenameTable::Register(const char* typeName, const char* oldName, const char* newName)
{
    // The first rename of a field creates its set; later ones add to it, and a repeated old name
    // changes nothing.
    m_Renames[Key(typeName, newName)].insert(EngineString(oldName));
}

const FieldRenameTable::OldNameSet* FieldRenameTable::FindOldNames(const char* typeName, const char* newName) const
{
    // With nothing registered, this returns before a key of two strings is built.
    if (m_Renames.empty())
        return nullptr;
    RenameMap::const_iterator found = m_Renames.find(Key(typeName, newName));
    return found == m_Renames.end() ? nullptr : &found->second;
}

namespace
{
FieldRenameTable* s_GlobalRenames = nullptr;

void CreateGlobalRenames()
{
    // The initialiser and GetGlobalFieldRenameTable both come here; without the check, the later
    // call would drop renames already registered.
    if (!s_GlobalRenames)
        s_GlobalRenames = ZARVO_NEW(FieldRenameTable, kMemSerialization)();
}

void DestroyGlobalRenames()
{
    ZARVO_DELETE(s_GlobalRenames, kMemSerialization);
    s_GlobalRenames = nullptr;
}

RegisterRuntimeInitializeAndCleanup s_GlobalRenameTable ZARVO_STATIC_INIT_ORDER(kStaticInitOrderObjectModel + 2)(
    CreateGlobalRenames, DestroyGlobalRenames);
} // namespace

FieldRenameTable& GetGlobalFieldRenameTable()
{
    CreateGlobalRenames();
    return *s_GlobalRenames;
}

void RegisterFieldRename(const char* typeName, const char* oldName, const char* newName)
{
    GetGlobalFieldRenameTable().Register(typeName, oldName, newName);
}

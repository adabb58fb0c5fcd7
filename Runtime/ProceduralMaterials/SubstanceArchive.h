#pragma once
// SubstanceArchive: the asset that holds a procedural-texture package (the
// bytes of one or more graphs, Platform/Substance's package format) from
// which procedural materials are linked. Beside the stored bytes it keeps,
// at run time, one copy of linked data per prototype name for the materials
// that share theirs, and the small state of one link being built (whether
// this package was pushed, the prototype names linked from it).
//
//   archive->GetPackageData(), archive->GetPackageSize()
//   if (!archive->HasLinkedData(prototype)) archive->SaveLinkedData(prototype, data, size);
//   const void* shared = archive->GetLinkedData(prototype);

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/ObjectModel/Names/NamedObject.h"
#include "Runtime/ObjectModel/Serialization/BasicTypes.h"

#include <map>
#include <set>
#include <string>

class SubstanceArchive : public NamedObject
{
    REGISTER_DERIVED_CLASS(SubstanceArchive, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    SubstanceArchive(MemoryLabel label, ObjectCreationMode mode);
    // The class's initialise and clean-up callbacks make and destroy the procedural-material system.
    static void InitializeClass();
    static void CleanupClass();

    const UInt8* GetPackageData() const { return m_PackageData.data(); }
    size_t GetPackageSize() const { return m_PackageData.size(); }
    dynamic_array<UInt8>& GetPackageDataForWriting() { return m_PackageData; }

    // True when linked data is stored under the prototype name.
    bool HasLinkedData(const std::string& prototypeName) const;
    // The stored block (32-byte aligned), null when none is stored under the name.
    const UInt8* GetLinkedData(const std::string& prototypeName) const;
    size_t GetLinkedDataSize(const std::string& prototypeName) const;
    // Stores a copy under the name; false (with a warning) when one is stored
    // already, which is kept, or when the copy cannot be allocated.
    bool SaveLinkedData(const std::string& prototypeName, const void* data, size_t size);

    // The state of the link being built: set once this package is pushed.
    bool IsPushed() const { return m_Pushed != 0; }
    void SetPushed(bool pushed) { m_Pushed = pushed ? 1 : 0; }
    std::multiset<std::string>& GetLinkedPrototypeNames() { return m_LinkedPrototypeNames; }
    // Clears the pushed flag and the recorded names, at the end of every link.
    void ResetLinkState();

protected:
    ~SubstanceArchive() override;

private:
    dynamic_array<UInt8> m_PackageData;
    UInt8 m_Pushed;
    std::multiset<std::string> m_LinkedPrototypeNames;
    struct LinkedBlock
    {
        UInt8* data;
        size_t size;
    };
    std::map<std::string, LinkedBlock> m_LinkedData;
};

/*
 * Stores a package's bytes and shares linked data between materials of one prototype name, and its
 * class callbacks create and destroy the system that generates textures. Only the package bytes
 * are serialized. Linked blocks are added at run time, owned by the archive and freed in its
 * destructor, after the system has given up all work on the package.
 */
#include "Runtime/ProceduralMaterials/SubstanceArchive.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/ProceduralMaterials/SubstanceSystem.h"

#include <cstring>

IMPLEMENT_CLASS_HAS_INIT(SubstanceArchive)

SubstanceArchive::SubstanceArchive(MemoryLabel label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_PackageData(kMemDynamicArray), m_Pushed(0)
{
}

void SubstanceArchive::InitializeClass()
{
    CreateSubstanceSystem();
}

void SubstanceArchive::CleanupClass()
{
    DestroySubstanceSystem();
}

SubstanceArchive::~SubstanceArchive()
{
    // No computation may still read the package or its linked data.
    if (SubstanceSystem* system = GetSubstanceSystem())
        system->RemoveArchive(this);
    // Must follow RemoveArchive, which returns only when no running computation uses this package.
    for (auto& entry : m_LinkedData)
        FreeMemory(entry.second.data, kMemSubstance);
}

template <class TransferFunction>
void SubstanceArchive::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_PackageData, "m_PackageData");
    transfer.Align();
}
IMPLEMENT_OBJECT_SERIALIZE(SubstanceArchive)

bool SubstanceArchive::HasLinkedData(const std::string& prototypeName) const
{
    return m_LinkedData.count(prototypeName) == 1;
}

const UInt8* SubstanceArchive::GetLinkedData(const std::string& prototypeName) const
{
    // A stored block is never replaced, so the pointer stays valid until the archive is destroyed.
    auto found = m_LinkedData.find(prototypeName);
    return found != m_LinkedData.end() ? found->second.data : nullptr;
}

size_t SubstanceArchive::GetLinkedDataSize(const std::string& prototypeName) const
{
    auto found = m_LinkedData.find(prototypeName);
    return found != m_LinkedData.end() ? found->second.size : 0;
}

bool SubstanceArchive::SaveLinkedData(const std::string& prototypeName, const void* data, size_t size)
{
    // Materials may already hold the existing block's pointer, so a second save must not replace
    // it.
    if (HasLinkedData(prototypeName))
    {
        WarningString("Trying to save linked substance data to a package that already has it");
        return false;
    }
    auto* block = static_cast<UInt8*>(
        AllocateMemory(size, 32, kMemSubstance, kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__));
    if (!block)
    {
        WarningString("Could not allocate memory for a Substance package linked data");
        return false;
    }
    // Empty data skips the copy, as memcpy needs valid pointers even for zero bytes.
    if (size)
        std::memcpy(block, data, size);
    m_LinkedData[prototypeName] = {block, size};
    return true;
}

void SubstanceArchive::ResetLinkState()
{
    m_Pushed = 0;
    m_LinkedPrototypeNames.clear();
}

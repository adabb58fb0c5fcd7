/*
 * Keeps two maps that mirror each other, one from stored location to instance ID and one back,
 * with the nodes of both taken from one shared pool. New pairs enter both maps in
 * GetOrCreateInstanceID, and Remove and RemoveFile take them out of both. A preallocated range is
 * checked ahead of the maps and answered by arithmetic alone. Nothing here locks, so callers must
 * serialise access.
 */
#include "Runtime/ObjectModel/ObjectStore/Remapper.h"

#include "Runtime/ObjectModel/Object/Object.h"

#include <climits>

namespace
{
// A node of either map (three pointers and a colour word, then the value) fits.
constexpr int kNodeBlockSize = 64;
constexpr int kPoolChunkSize = 16 * 1024;
} // namespace

// The pool is declared before the maps, so it already exists when their allocators take its
// address.
Remapper::Remapper()
    : m_Pool(false, "Remapper pool", kNodeBlockSize, kPoolChunkSize, kMemPoolAlloc),
      m_SerializedToInstance(std::less<SerializedObjectIdentifier>(),
                             SerializedToInstanceMap::allocator_type(&m_Pool)),
      m_InstanceToSerialized(std::less<InstanceID>(), InstanceToSerializedMap::allocator_type(&m_Pool)),
      m_Counter(0), m_PreallocatedFirst(0), m_PreallocatedLast(0), m_PreallocatedFileIndex(-1)
{
}

Remapper::~Remapper()
{
    // The maps give their nodes back before the pool goes.
    m_SerializedToInstance.clear();
    m_InstanceToSerialized.clear();
}

InstanceID Remapper::GetOrCreateInstanceID(int fileIndex, SInt32 pathID)
{
    if (fileIndex == -1)
        return 0;
    // The range wins even over an ID the file's object already has in the maps. With first 12,
    // path ID 5 gives 22.
    if (fileIndex == m_PreallocatedFileIndex)
        return m_PreallocatedFirst + 2 * pathID;
    const SerializedObjectIdentifier key = {fileIndex, pathID};
    SerializedToInstanceMap::iterator found = m_SerializedToInstance.find(key);
    if (found != m_SerializedToInstance.end())
        return found->second;
    // The counter never goes down, so an ID freed by Remove is not given to another object.
    m_Counter += 2;
    m_SerializedToInstance.insert(std::make_pair(key, m_Counter));
    m_InstanceToSerialized.insert(std::make_pair(m_Counter, key));
    return m_Counter;
}

bool Remapper::InstanceIDToSerializedObject(InstanceID instanceID, int& fileIndex, SInt32& pathID) const
{
    if (IsPreallocatedID(instanceID))
    {
        fileIndex = m_PreallocatedFileIndex;
        // Inverts first + 2 * path ID: with first 12, ID 22 gives (22 - 12) / 2 = 5.
        pathID = (instanceID - m_PreallocatedFirst) / 2;
        return true;
    }
    InstanceToSerializedMap::const_iterator found = m_InstanceToSerialized.find(instanceID);
    if (found == m_InstanceToSerialized.end())
    {
        fileIndex = -1;
        pathID = 0;
        return false;
    }
    fileIndex = found->second.fileIndex;
    pathID = found->second.pathID;
    return true;
}

bool Remapper::IsMapped(InstanceID instanceID) const
{
    return IsPreallocatedID(instanceID) || m_InstanceToSerialized.count(instanceID) != 0;
}

void Remapper::Remove(InstanceID instanceID)
{
    InstanceToSerializedMap::iterator found = m_InstanceToSerialized.find(instanceID);
    if (found == m_InstanceToSerialized.end())
        return;
    // This erase goes first because its key lives in the node that the next line frees.
    m_SerializedToInstance.erase(found->second);
    m_InstanceToSerialized.erase(found);
}

void Remapper::RemoveFile(int fileIndex, dynamic_array<InstanceID>& removed)
{
    // INT32_MIN is the smallest path ID, so lower_bound lands on the file's first entry, negative
    // path IDs included.
    const SerializedObjectIdentifier first = {fileIndex, INT32_MIN};
    SerializedToInstanceMap::iterator i = m_SerializedToInstance.lower_bound(first);
    while (i != m_SerializedToInstance.end() && i->first.fileIndex == fileIndex)
    {
        removed.push_back(i->second);
        m_InstanceToSerialized.erase(i->second);
        i = m_SerializedToInstance.erase(i);
    }
}

void Remapper::CollectLoadedInstanceIDs(int fileIndex, std::set<InstanceID>& instanceIDs) const
{
    const SerializedObjectIdentifier first = {fileIndex, INT32_MIN};
    for (SerializedToInstanceMap::const_iterator i = m_SerializedToInstance.lower_bound(first);
         i != m_SerializedToInstance.end() && i->first.fileIndex == fileIndex; ++i)
    {
        if (Object::IDToPointerLocked(i->second) != nullptr)
            instanceIDs.insert(i->second);
    }
}

// After a range ending at 22, raising the counter to 22 makes the next new ID 24, clear of the
// range.
void Remapper::RaiseCounter(InstanceID value)
{
    if (m_Counter < value)
        m_Counter = value;
}

void Remapper::SetPreallocatedRange(InstanceID first, InstanceID last, int fileIndex)
{
    m_PreallocatedFirst = first;
    m_PreallocatedLast = last;
    m_PreallocatedFileIndex = fileIndex;
}

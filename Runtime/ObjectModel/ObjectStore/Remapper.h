#pragma once
// Remapper: ties the instance ID of every stored object to where it is stored,
// (file index, path ID), in both directions. Instance IDs of stored objects are
// positive and even; each new one is the counter plus 2. While a preallocated
// range is set, the objects of its file map to first ID + 2 * path ID without
// entries of their own (a whole file loaded without one insertion per object).
//
// Owned by the object store and used under its store lock.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Memory/MemoryPool.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"
#include "Runtime/ObjectModel/Serialization/BasicTypes.h"

#include <functional>
#include <map>
#include <new>
#include <set>

// Where a stored object lives.
struct SerializedObjectIdentifier
{
    int fileIndex;
    SInt32 pathID;

    bool operator<(const SerializedObjectIdentifier& other) const
    {
        return fileIndex != other.fileIndex ? fileIndex < other.fileIndex : pathID < other.pathID;
    }
    bool operator==(const SerializedObjectIdentifier& other) const
    {
        return fileIndex == other.fileIndex && pathID == other.pathID;
    }
};

// Gives the nodes of a map blocks of a fixed-size pool (the pool's blocks must
// hold one node); anything else goes to the pool's label.
template <class T>
class PoolNodeAllocator
{
public:
    typedef T value_type;

    explicit PoolNodeAllocator(MemoryPool* pool) : m_Pool(pool) {}
    template <class U>
    PoolNodeAllocator(const PoolNodeAllocator<U>& other) : m_Pool(other.GetPool())
    {
    }

    T* allocate(size_t count)
    {
        void* memory;
        if (count == 1 && sizeof(T) <= static_cast<size_t>(m_Pool->GetBlockSize()))
            memory = m_Pool->Allocate();
        else
            memory = ZARVO_MALLOC(kMemPoolAlloc, count * sizeof(T));
        if (memory == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* memory, size_t count)
    {
        if (count == 1 && sizeof(T) <= static_cast<size_t>(m_Pool->GetBlockSize()))
            m_Pool->Deallocate(memory);
        else
            ZARVO_FREE(memory, kMemPoolAlloc);
    }

    MemoryPool* GetPool() const { return m_Pool; }
    template <class U>
    bool operator==(const PoolNodeAllocator<U>& other) const
    {
        return m_Pool == other.GetPool();
    }
    template <class U>
    bool operator!=(const PoolNodeAllocator<U>& other) const
    {
        return m_Pool != other.GetPool();
    }

private:
    MemoryPool* m_Pool;
};

class Remapper
{
public:
    Remapper();
    ~Remapper();
    Remapper(const Remapper&) = delete;
    Remapper& operator=(const Remapper&) = delete;

    // 0 for file index -1; the preallocated range's ID for its file; else the
    // known ID or a new one (counter + 2).
    InstanceID GetOrCreateInstanceID(int fileIndex, SInt32 pathID);
    // (file index, path ID) of an ID; false with (-1, 0) for an ID it does not hold.
    bool InstanceIDToSerializedObject(InstanceID instanceID, int& fileIndex, SInt32& pathID) const;
    bool IsMapped(InstanceID instanceID) const;
    void Remove(InstanceID instanceID);
    // Forgets every object of the file; their IDs are appended to removed.
    void RemoveFile(int fileIndex, dynamic_array<InstanceID>& removed);
    // Adds the IDs of the file's objects that are alive.
    void CollectLoadedInstanceIDs(int fileIndex, std::set<InstanceID>& instanceIDs) const;

    // The last ID given.
    InstanceID GetCounter() const { return m_Counter; }
    // Raises the counter to at least value (it never goes down).
    void RaiseCounter(InstanceID value);

    // The preallocated range [first, last] of one file; cleared with file index -1.
    void SetPreallocatedRange(InstanceID first, InstanceID last, int fileIndex);
    void ClearPreallocatedRange() { SetPreallocatedRange(0, 0, -1); }
    int GetPreallocatedFileIndex() const { return m_PreallocatedFileIndex; }
    bool IsPreallocatedID(InstanceID instanceID) const
    {
        return m_PreallocatedFileIndex != -1 && instanceID >= m_PreallocatedFirst && instanceID <= m_PreallocatedLast;
    }

    size_t GetMappedCount() const { return m_InstanceToSerialized.size(); }

private:
    typedef std::map<SerializedObjectIdentifier, InstanceID, std::less<SerializedObjectIdentifier>,
                     PoolNodeAllocator<std::pair<const SerializedObjectIdentifier, InstanceID>>>
        SerializedToInstanceMap;
    typedef std::map<InstanceID, SerializedObjectIdentifier, std::less<InstanceID>,
                     PoolNodeAllocator<std::pair<const InstanceID, SerializedObjectIdentifier>>>
        InstanceToSerializedMap;

    MemoryPool m_Pool;
    SerializedToInstanceMap m_SerializedToInstance;
    InstanceToSerializedMap m_InstanceToSerialized;
    InstanceID m_Counter;
    InstanceID m_PreallocatedFirst;
    InstanceID m_PreallocatedLast;
    int m_PreallocatedFileIndex;
};

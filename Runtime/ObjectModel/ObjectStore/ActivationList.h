#pragma once
// ActivationList: the objects the loading thread has read and the main thread
// has not yet integrated, in load order, with a map from instance ID to node.
// A node is appended when the loading thread starts reading an object, gets
// the object when the read creates it, and is marked complete when the read and
// the object's loader-thread finish are done; the main thread integrates only
// complete nodes.
//
// Also kept here: the IDs read one by one (a reference followed on the loading
// thread) while a batch runs, which the batch then skips.
//
// Owned by the object store and used only under its activation lock. Nodes come
// from two fixed-size pools ("Remapper pool" for the list, "RemapperMap pool"
// for the map).

#include "Runtime/CoreServices/Containers/STLAllocator.h"
#include "Runtime/CoreServices/Memory/MemoryPool.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"
#include "Runtime/ObjectModel/ObjectStore/Remapper.h"

#include <map>
#include <set>

class Object;

struct ActivationListNode
{
    ActivationListNode* previous;
    ActivationListNode* next;
    InstanceID instanceID;
    // Null until the read creates the object (and for a read that produced none).
    Object* object;
    bool completed;
};

class ActivationList
{
public:
    ActivationList();
    // Objects still waiting were never entered into the instance-ID map: nothing
    // else can reach them, so they are destroyed with the list.
    ~ActivationList();
    ActivationList(const ActivationList&) = delete;
    ActivationList& operator=(const ActivationList&) = delete;

    // A new node at the end; the map names it for its ID from now on.
    ActivationListNode* Append(InstanceID instanceID);
    // The node the map names for the ID, or null.
    ActivationListNode* Find(InstanceID instanceID) const;
    // Removes and frees the node; its map entry goes only when it names this node.
    void Erase(ActivationListNode* node);

    // In load order; null when empty / at the end.
    ActivationListNode* First() const { return m_First; }
    bool IsEmpty() const { return m_First == nullptr; }
    size_t GetCount() const { return m_Count; }

    void AddLoadedOneByOne(InstanceID instanceID) { m_LoadedOneByOne.insert(instanceID); }
    bool WasLoadedOneByOne(InstanceID instanceID) const { return m_LoadedOneByOne.count(instanceID) != 0; }
    void ClearLoadedOneByOne() { m_LoadedOneByOne.clear(); }

private:
    typedef std::map<InstanceID, ActivationListNode*, std::less<InstanceID>,
                     PoolNodeAllocator<std::pair<const InstanceID, ActivationListNode*>>>
        NodeMap;

    MemoryPool m_ListPool;
    MemoryPool m_MapPool;
    NodeMap m_Map;
    ActivationListNode* m_First;
    ActivationListNode* m_Last;
    size_t m_Count;
    std::set<InstanceID, std::less<InstanceID>, stl_allocator<InstanceID, kMemSerialization>> m_LoadedOneByOne;
};

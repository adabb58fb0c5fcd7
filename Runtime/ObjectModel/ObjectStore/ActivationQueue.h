#pragma once
// ActivationQueue: a set of loaded objects whose FinishLoading must run in a
// fixed order. Objects are sorted into eight priorities by class, so that
// what others depend on is finished first:
//
//   0 game managers            4 game objects and components
//   1 assets (everything else) 5 animators
//   2 rigid bodies (2D and 3D) 6 terrain data
//   3 canvases                 7 script behaviours
//
//   ActivationQueue queue(kMemTempAlloc);
//   queue.Add(texture);  queue.Add(behaviour);  queue.Add(transform);
//   queue.RegisterAll();                  // thread-loaded objects enter the instance-ID map
//   queue.ActivateAll(kDidLoadThreaded);  // texture, transform, behaviour
//
// Activation resolves each entry's instance ID again right before its turn, so
// an object that an earlier FinishLoading destroyed is skipped, and an object
// that is not in memory (a positive ID) is loaded.
//
// A queue belongs to the thread that fills it; activation runs on the main thread.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Memory/MemoryLabel.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"

#include <cstddef>

class Object;

class ActivationQueue
{
public:
    static constexpr int kPriorityCount = 8;
    // The priorities with a name of their own.
    enum
    {
        kGameManagerPriority = 0,
        kAssetPriority = 1,
        kRigidbodyPriority = 2,
        kCanvasPriority = 3,
        kGameObjectAndComponentPriority = 4,
        kAnimatorPriority = 5,
        kTerrainDataPriority = 6,
        kMonoBehaviourPriority = 7,
    };

    struct Entry
    {
        Object* object;
        InstanceID instanceID;
        int classID;
    };

    explicit ActivationQueue(MemoryLabel label);
    ~ActivationQueue();
    ActivationQueue(const ActivationQueue&) = delete;
    ActivationQueue& operator=(const ActivationQueue&) = delete;

    // The priority of a class: the classes named above by exact ID first, then
    // anything derived from Component (4), then from GameManager (0), else 1.
    static int GetPriority(int classID);

    // Room for count entries in each array of priorities 1 to 7 (managers are few).
    void Reserve(size_t count);
    // Appends the object with its instance ID and class ID to its priority's array.
    void Add(Object* object);
    // Enters every queued object into the instance-ID map under its own ID,
    // taking the map's lock once for all of them.
    void RegisterAll();

    // Priority by priority: sorts the array by ascending instance ID (run-time
    // objects, with negative IDs, first) and finishes its objects with loadMode.
    void ActivateAll(ObjectLoadMode loadMode);
    // Priority by priority in the order of addition, except that script
    // behaviours are sorted by their scripts' execution order when their turn
    // comes (smaller first; equal orders: larger instance ID first).
    void ActivateInScriptOrder(ObjectLoadMode loadMode);
    // Sorts one priority by ascending instance ID and finishes its objects.
    void ActivatePriority(int priority, ObjectLoadMode loadMode);

    // Frees one priority's array, or all of them.
    void ClearPriority(int priority);
    void Clear();

    size_t GetCount(int priority) const;
    size_t GetTotalCount() const;
    const Entry& GetEntry(int priority, size_t index) const { return m_Queue[priority][index]; }

private:
    void ActivateEntries(int priority, ObjectLoadMode loadMode);

    dynamic_array<Entry> m_Queue[kPriorityCount];
};

// The order ActivateInScriptOrder sorts an instance ID by: the ID is resolved
// (loading it when needed); 0 unless it names a MonoBehaviour whose script has an order.
int GetScriptExecutionOrderOf(InstanceID instanceID);

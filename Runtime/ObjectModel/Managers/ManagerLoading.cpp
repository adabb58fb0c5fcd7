/*
 * Finds the managers stored in an asset file, loads or creates them, and puts them in the table
 * slots whose classes they fit. At start-up the stored entries are collected in class order and
 * looked up slot by slot, then a validation pass rebuilds the table from the live objects. After a
 * level load the table is rebuilt again, this time by exact class. The table's class IDs must be
 * set beforehand, because a slot with class ID -1 is emptied, or stops the preload.
 */
#include "Runtime/ObjectModel/Managers/ManagerLoading.h"

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/ObjectStore/ActivationQueue.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/ObjectModel/References/PPtr.h"

#include <algorithm>
#include <atomic>

namespace
{
// Stored with release and loaded with acquire order, so what the installing thread prepared
// beforehand is visible to the thread that calls the function. Null selects DestroyOneObject.
std::atomic<GameManagerDestroyFunction> s_DestroyManager{nullptr};

// The slots PreloadGlobalManagers fills, in its order.
const int kPreloadedSlots[] = {kManagerSlotPlayerSettings, kManagerSlotInputManager, kManagerSlotBuildSettings,
                               kManagerSlotGraphicsSettings, kManagerSlotQualitySettings};

// The instance ID breaks ties, so when a file stores two managers of one class, FindManagerEntry
// picks the one with the lower instance ID.
bool LessByClassThenInstanceID(const GlobalManagerEntry& a, const GlobalManagerEntry& b)
{
    return a.classID != b.classID ? a.classID < b.classID : a.instanceID < b.instanceID;
}

// The stored manager of a class, or null.
const GlobalManagerEntry* FindManagerEntry(const dynamic_array<GlobalManagerEntry>& managers, int classID)
{
    // The binary search needs the whole array in class order. That holds here because both loaders
    // pass an array filled by a single collecting call.
    const GlobalManagerEntry* found =
        std::lower_bound(managers.begin(), managers.end(), classID,
                         [](const GlobalManagerEntry& entry, int id) { return entry.classID < id; });
    // The search stops at the first class ID that is not smaller, which may belong to another
    // class: with classes 5 and 11 stored, asking for 7 lands on 11 and must give null.
    return found != managers.end() && found->classID == classID ? found : nullptr;
}

const char* SlotClassName(int slot)
{
    return ClassRegistry::GetClassName(GetManagerTable().classID[slot]).c_str();
}
} // namespace

void CollectGlobalManagersOfFile(const EngineString& pathName, dynamic_array<GlobalManagerEntry>& managers)
{
    ObjectStore* store = GetObjectStore();
    if (store == nullptr)
        return;
    // Held until the function returns, so the file lookup, the walk over its objects and the
    // instance-ID lookups all happen under one lock.
    Mutex::AutoLock lock(store->GetStoreLock());
    const int fileIndex = store->InsertPathName(pathName, false);
    AssetFile* file = fileIndex == -1 ? nullptr : store->GetOpenFileAtIndex(fileIndex);
    if (file == nullptr)
        return;
    dynamic_array<LocalIdentifierInFileType> pathIDs(kMemTempAlloc);
    file->GetAllPathIDs(pathIDs);
    // Entries the caller already had stay where they are; only the part appended from here on is
    // sorted.
    const size_t first = managers.size();
    for (LocalIdentifierInFileType pathID : pathIDs)
    {
        const int classID = file->GetClassID(pathID);
        if (ClassRegistry::IsDerivedFrom(classID, ClassID(GlobalGameManager)))
            managers.push_back({classID, store->GetInstanceIDFor(pathName, pathID)});
    }
    std::sort(managers.begin() + first, managers.end(), LessByClassThenInstanceID);
}

EngineString PreloadGlobalManagers(const EngineString& pathName)
{
    dynamic_array<GlobalManagerEntry> managers(kMemTempAlloc);
    CollectGlobalManagersOfFile(pathName, managers);
    const ManagerTable& table = GetManagerTable();
    for (int step = 0; step < static_cast<int>(sizeof(kPreloadedSlots) / sizeof(kPreloadedSlots[0])); ++step)
    {
        const int slot = kPreloadedSlots[step];
        const int classID = table.classID[slot];
        Object* manager = nullptr;
        // A class ID of -1 matches no entry, so an unregistered class ends the preload just as a
        // missing manager does.
        const GlobalManagerEntry* entry = FindManagerEntry(managers, classID);
        if (entry && entry->instanceID != 0)
        {
            // An object that is already in memory is reused; the load runs only when the ID has no
            // live object.
            manager = Object::IDToPointer(entry->instanceID);
            if (manager == nullptr)
                manager = LoadObjectByInstanceID(entry->instanceID);
        }
        // An object of an unrelated class counts as missing, while one of a derived class is
        // accepted.
        if (manager && !manager->IsDerivedFrom(classID))
            manager = nullptr;
        SetManagerInSlot(slot, manager);
        // The slot has been emptied by now, earlier slots stay filled and later ones are not
        // touched. If the graphics settings are missing, step 3 reports slot 6, so the text ends
        // in "#6   i=3".
        if (manager == nullptr)
            return Format("Could..... not preload global game manager #%i   i=%i", slot, step);
    }
    return EngineString();
}

Object* CreateGameManagerFromCode(int classID)
{
    Object* manager = Object::CreateByClassID(classID, 0, kMemBaseObject, kCreateObjectDefault);
    if (manager == nullptr)
    {
        ErrorString(Format("The manager %s cannot be created: its class has no code in this player.",
                           ClassRegistry::GetClassName(classID).c_str()));
        return nullptr;
    }
    // There is no stored data to read, so Reset has to set the default values before FinishLoading
    // activates the object.
    manager->Reset();
    manager->FinishLoading(kDefaultAwakeFromLoad);
    manager->SetName(ClassRegistry::GetClassName(classID).c_str());
    return manager;
}

EngineString PlayerLoadGlobalManagers(const EngineString& pathName)
{
    dynamic_array<GlobalManagerEntry> managers(kMemTempAlloc);
    CollectGlobalManagersOfFile(pathName, managers);
    const ManagerTable& table = GetManagerTable();
    for (int slot = 0; slot < kGlobalManagerSlotCount; ++slot)
    {
        const int classID = table.classID[slot];
        if (classID == -1)
        {
            SetManagerInSlot(slot, nullptr);
            continue;
        }
        Object* manager = nullptr;
        // Unlike the preload, a failed lookup here is not an error yet: the null result leads to
        // creation from code just below.
        if (const GlobalManagerEntry* entry = FindManagerEntry(managers, classID))
            manager = PPtr<Object>::DereferenceChecked(entry->instanceID);
        if (manager == nullptr)
        {
            manager = CreateGameManagerFromCode(classID);
            PrintConsole("Loading manager failed, creating from code %d\n", classID);
        }
        SetManagerInSlot(slot, manager);
    }

    // Catches managers that could not be created either, since their slots have no live object. A
    // failure returns before the ID steps below, so the ranges are reserved only after a valid
    // table.
    const EngineString problems = ValidateManagerTable();
    if (!problems.empty())
        return Format("PlayerLoadGlobalManagers: %s\n", problems.c_str());
    // The main data's managers keep the low IDs; everything loaded or made from now on lies beyond.
    if (ObjectStore* store = GetObjectStore())
        store->AdvanceInstanceIDCounter();
    Object::ReserveInstanceIDRange();
    return EngineString();
}

EngineString ValidateManagerTable()
{
    dynamic_array<Object*> managers(kMemTempAlloc);
    // Gathered once for all slots, so the objects are matched by what is alive and not by what the
    // slots held before.
    Object::FindAllDerivedObjectPointers(ClassID(GameManager), &managers, false);
    EngineString problems;
    const ManagerTable& table = GetManagerTable();
    for (int slot = 0; slot < kManagerSlotCount; ++slot)
    {
        const int classID = table.classID[slot];
        if (classID == -1)
        {
            SetManagerInSlot(slot, nullptr);
            continue;
        }
        Object* found = nullptr;
        int count = 0;
        for (Object* manager : managers)
        {
            if (manager->IsDerivedFrom(classID))
            {
                found = manager;
                ++count;
            }
        }
        // Two candidates empty the slot instead of leaving an arbitrary one in it, so found
        // matters only when the count is exactly 1.
        SetManagerInSlot(slot, count == 1 ? found : nullptr);
        // Level slots may be empty at this point, as no level need be loaded; they are set like
        // the others but add nothing to the text.
        if (count != 1 && slot < kGlobalManagerSlotCount)
            problems += Format(count == 0 ? " Missing %s" : " Too many instances of %s", SlotClassName(slot));
    }
    return problems;
}

void ResolveManagerTableAfterLoad(ActivationQueue& queue)
{
    // Managers that came with the level are finished before anything looks them up.
    queue.ActivatePriority(ActivationQueue::kGameManagerPriority, kDidLoadThreaded);
    queue.ClearPriority(ActivationQueue::kGameManagerPriority);

    // By exact class, each class's objects by address: duplicates resolve the same way every time.
    dynamic_array<Object*> managers(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID(GameManager), &managers, false);
    // Grouping by class ID is also what the binary search below depends on; changing this order
    // means changing that search.
    std::sort(managers.begin(), managers.end(), [](const Object* a, const Object* b) {
        return a->GetClassID() != b->GetClassID() ? a->GetClassID() < b->GetClassID() : a < b;
    });

    const ManagerTable& table = GetManagerTable();
    // No slot is emptied before it is filled again: other threads read the
    // global managers' slots while a level loads.
    for (int slot = 0; slot < kManagerSlotCount; ++slot)
    {
        const int classID = table.classID[slot];
        if (classID == -1)
        {
            SetManagerInSlot(slot, nullptr);
            continue;
        }
        // Together, first and last bound the run of objects with exactly this class. For class IDs
        // 4, 9, 9, 12 and a slot of class 9 they are positions 1 and 3, so two managers compete.
        Object* const* first = std::lower_bound(managers.begin(), managers.end(), classID,
                                                [](const Object* manager, int id) { return manager->GetClassID() < id; });
        Object* const* last = first;
        while (last != managers.end() && (*last)->GetClassID() == classID)
            ++last;
        if (first == last)
        {
            // Emptied first, so that code run while the new manager is created cannot find an old
            // occupant of another class, such as a derived one. If creation fails, the slot stays
            // empty.
            SetManagerInSlot(slot, nullptr);
            SetManagerInSlot(slot, CreateGameManagerFromCode(classID));
            continue;
        }
        if (last - first > 1)
            ErrorString(ConcatStringAndCString(EngineString("Multiple managers are loaded of type: "), SlotClassName(slot)));
        SetManagerInSlot(slot, *first);
    }
}

void SetGameManagerDestroyFunction(GameManagerDestroyFunction destroy)
{
    s_DestroyManager.store(destroy, std::memory_order_release);
}

void DestroyLevelManagers()
{
    // IDs first: destroying one manager may destroy others, and a manager may fill two slots.
    dynamic_array<InstanceID> levelManagers(kMemTempAlloc);
    // All slots are searched and the class decides, not the slot number. The list is short, so a
    // linear search is enough to drop a manager seen in an earlier slot.
    for (int slot = 0; slot < kManagerSlotCount; ++slot)
    {
        Object* manager = GetManagerFromSlot(slot);
        if (manager && manager->IsDerivedFrom(ClassID(LevelGameManager)) &&
            std::find(levelManagers.begin(), levelManagers.end(), manager->GetInstanceID()) == levelManagers.end())
            levelManagers.push_back(manager->GetInstanceID());
    }
    // Read once, so the whole batch is destroyed the same way even if another function is
    // installed meanwhile.
    GameManagerDestroyFunction destroy = s_DestroyManager.load(std::memory_order_acquire);
    for (InstanceID instanceID : levelManagers)
    {
        // Looked up again on each pass, because a manager destroyed along with an earlier one no
        // longer has a pointer behind its ID.
        Object* manager = Object::IDToPointer(instanceID);
        if (manager == nullptr)
            continue;
        if (destroy)
            destroy(manager);
        else
            DestroyOneObject(manager);
    }
}

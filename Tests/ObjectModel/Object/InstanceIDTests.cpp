/*
 * Creates objects by class ID and checks which instance ID each one gets, when it becomes findable
 * by that ID and what its flag word holds. An ID of 0 asks for a run-time ID, which counts down
 * from -12 in steps of two, while a nonzero ID is kept as given. The creation mode then decides
 * whether the object enters the ID map at once or waits for RegisterInstanceID. Several tests
 * expect exactly -12 for their first run-time ID, so they need the shared counter at its starting
 * value when they begin.
 */
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/ObjectModel/Object/EditorExtension.h"
#include "Tests/ObjectModel/TestSupport/ObjectModelFixture.h"
#include "Tests/ObjectModel/TestSupport/TestClasses.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace
{
Object* NewExtensionWithID(InstanceID id = 0, ObjectCreationMode mode = kCreateObjectDefault)
{
    return Object::CreateByClassID(ClassID(EditorExtension), id, kMemBaseObject, mode);
}
} // namespace

TEST_F(ObjectModelTest, RunTimeIDsStepDownByTwoAndJumpAfterTheReservedRange)
{
    Object* first = NewExtensionWithID();
    Object* second = NewExtensionWithID();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->GetInstanceID(), -12);
    EXPECT_EQ(second->GetInstanceID(), -14);

    // Moves the counter below the reserved range, so the next ID is -10002 instead of -16.
    Object::ReserveInstanceIDRange();
    Object* third = NewExtensionWithID();
    EXPECT_EQ(third->GetInstanceID(), -10002);
    // Already below the range: nothing moves.
    Object::ReserveInstanceIDRange();
    Object* fourth = NewExtensionWithID();
    EXPECT_EQ(fourth->GetInstanceID(), -10004);

    EXPECT_EQ(Object::IDToPointer(-12), first);
    EXPECT_EQ(first->GetClassID(), ClassID(EditorExtension));
    EXPECT_EQ(first->GetClassName(), "EditorExtension");

    for (Object* object : {first, second, third, fourth})
        DestroyOneObject(object);
    // Only the ID may be used here, since the loop has destroyed the objects behind the pointers.
    EXPECT_EQ(Object::IDToPointer(-12), nullptr);
}

TEST_F(ObjectModelTest, ClassesThatCannotBeMadeGiveNullAndConsumeNoID)
{
    const int refused[] = {
        7,                      // no such class
        -1,
        5000,
        ClassID(Object),        // no factory
        ClassID(GameManager),   // abstract, code not here
        ClassID(NamedObject),   // abstract, code linked
        ClassID(Renderer),      // abstract with pure virtuals
        ClassID(Camera),        // concrete, code not linked into this program
    };
    for (int classID : refused)
        EXPECT_EQ(Object::CreateByClassID(classID, 0, kMemBaseObject, kCreateObjectDefault), nullptr) << classID;

    // Had any of the eight refusals above used up an ID, this object would get -14 or lower.
    Object* object = NewExtensionWithID();
    EXPECT_EQ(object->GetInstanceID(), -12);
    DestroyOneObject(object);
}

TEST_F(ObjectModelTest, CreationModesDecideWhenAnObjectEntersTheMap)
{
    // Mode 1: the loading thread's objects wait for the object store.
    Object* loaded = NewExtensionWithID(20, kCreateObjectFromNonMainThread);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetInstanceID(), 20);
    EXPECT_EQ(loaded->GetClassID(), ClassID(EditorExtension));
    EXPECT_EQ(Object::IDToPointer(20), nullptr);
    // Registration is a separate step in this mode; until it runs, a lookup of 20 finds nothing
    // although the object exists.
    Object::RegisterInstanceID(loaded);
    EXPECT_EQ(Object::IDToPointer(20), loaded);

    Object* locked = NewExtensionWithID(22, kCreateObjectDefault);
    Object* unlocked = NewExtensionWithID(24, kCreateObjectDefaultNoLock);
    EXPECT_EQ(Object::IDToPointerLocked(22), locked);
    EXPECT_EQ(Object::IDToPointer(24), unlocked);

    // Mode 1 without an ID still gets a run-time ID and enters the map.
    Object* fresh = NewExtensionWithID(0, kCreateObjectFromNonMainThread);
    // The explicit IDs 20, 22 and 24 did not touch the run-time counter, so it still starts at
    // -12.
    EXPECT_EQ(fresh->GetInstanceID(), -12);
    EXPECT_EQ(Object::IDToPointer(-12), fresh);

    InstanceID ids[] = {20, 26, -12, 0, 24};
    // IDs with a live object are zeroed in place and the array is not compacted. 20, -12 and 24
    // are live and become 0; 26 has no object and keeps its value and position.
    Object::ClearLiveInstanceIDs(ids, 5);
    EXPECT_EQ(std::vector<InstanceID>(ids, ids + 5), (std::vector<InstanceID>{0, 26, 0, 0, 0}));

    for (Object* object : {loaded, locked, unlocked, fresh})
        DestroyOneObject(object);
}

TEST_F(ObjectModelTest, ReservedMapKeysAreRefused)
{
    // Creation itself succeeds; only the entry in the map is refused.
    Object* object = NewExtensionWithID(-2, kCreateObjectDefault);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(Object::IDToPointer(-2), nullptr);
    // A normal object made afterwards can still be entered and found, so the refused key did not
    // upset the map.
    Object* other = NewExtensionWithID();
    EXPECT_EQ(Object::IDToPointer(other->GetInstanceID()), other);
    DestroyOneObject(object);
    DestroyOneObject(other);
}

TEST_F(ObjectModelTest, FlagWordKeepsLabelHideFlagsPersistenceAndClass)
{
    Object* object = Object::CreateByClassID(ClassID(EditorExtension), 0, kMemTexture, kCreateObjectDefault);
    EXPECT_EQ(object->GetMemoryLabel(), kMemTexture);
    EXPECT_EQ(object->GetHideFlags(), 0);
    EXPECT_FALSE(object->IsPersistent());

    // Hide flags keep four bits: 0x1F is 11111 in binary, and the fifth bit must be dropped so
    // that it does not spill into its neighbours in the flag word.
    object->SetHideFlags(static_cast<HideFlags>(0x1F));
    EXPECT_EQ(object->GetHideFlags(), 0xF);
    object->SetIsPersistent(true);
    EXPECT_TRUE(object->IsPersistent());
    // Setting replaces the old flags instead of adding to them, so 0xF becomes 2, and the
    // persistence bit beside them stays set.
    object->SetHideFlags(kHideInInspector);
    EXPECT_EQ(object->GetHideFlags(), 2);
    EXPECT_TRUE(object->IsPersistent());
    EXPECT_EQ(object->GetMemoryLabel(), kMemTexture);
    EXPECT_EQ(object->GetClassID(), ClassID(EditorExtension));
    object->SetIsPersistent(false);

    Object* transform = NewTestObject<TestTransform>();
    EXPECT_EQ(transform->GetClassID(), 4);
    EXPECT_TRUE(transform->IsDerivedFrom(ClassID(Component)));
    EXPECT_EQ(dynamic_object_cast<TestComponent>(transform), transform);
    EXPECT_EQ(dynamic_object_cast<TestTransform>(object), nullptr);

    DestroyOneObject(object);
    DestroyOneObject(transform);
}

TEST_F(ObjectModelTest, FindingDerivedObjectsWalksTheLiveObjects)
{
    // A braced list is evaluated left to right, so the run-time IDs are -12, -14, -16, -18 and -20
    // in this order, followed by the explicit 40.
    std::vector<Object*> objects = {NewExtensionWithID(),
                                    NewTestObject<TestMeshRenderer>(),
                                    NewTestObject<TestTransform>(),
                                    NewTestObject<TestMeshRenderer>(),
                                    NewTestObject<TestComponent>(),
                                    NewExtensionWithID(40, kCreateObjectDefault)};
    Object* waiting = NewExtensionWithID(42, kCreateObjectFromNonMainThread);  // not in the map

    // With a null list the call only counts. The waiting object is left out because the search
    // covers the map.
    EXPECT_EQ(Object::FindAllDerivedObjects(ClassID(Object), nullptr, false), 6);
    EXPECT_EQ(Object::CountDerivedObjects(ClassID(Renderer)), 2);
    // Two mesh renderers, the transform and the plain component make four.
    EXPECT_EQ(Object::CountDerivedObjects(ClassID(Component)), 4);
    EXPECT_EQ(Object::CountDerivedObjects(ClassID(Transform)), 1);
    EXPECT_EQ(Object::CountDerivedObjects(ClassID(Camera)), 0);

    dynamic_array<InstanceID> ids;
    ids.push_back(5);  // the list is appended to, then sorted as a whole
    // The result is the number found, 6, not the length of the list, which is 7 with the 5 that
    // was already there.
    EXPECT_EQ(Object::FindAllDerivedObjects(ClassID(EditorExtension), &ids, true), 6);
    EXPECT_EQ(std::vector<InstanceID>(ids.begin(), ids.end()), (std::vector<InstanceID>{-20, -18, -16, -14, -12, 5, 40}));

    dynamic_array<Object*> renderers;
    EXPECT_EQ(Object::FindAllDerivedObjectPointers(ClassID(Renderer), &renderers, true), 2);
    ASSERT_EQ(renderers.size(), 2u);
    // Pointers are expected in ascending order of instance ID: objects[3] has -18 and objects[1]
    // has -14.
    EXPECT_EQ(renderers[0], objects[3]);
    EXPECT_EQ(renderers[1], objects[1]);

    for (Object* object : objects)
        DestroyOneObject(object);
    Object::DeleteObject(waiting);
    EXPECT_EQ(Object::CountDerivedObjects(ClassID(Object)), 0);
}

TEST_F(ObjectModelTest, ObjectsMadeOnManyThreadsGetDistinctIDs)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    // Sized before the threads start, so the outer vector never reallocates and each thread
    // appends only to its own inner vector without a lock.
    std::vector<std::vector<Object*>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&made, t] {
            // Each thread sets up its own memory state before its first allocation and cleans it
            // up after its last.
            InitializeThreadMemory();
            for (int i = 0; i < kPerThread; ++i)
                made[t].push_back(
                    Object::CreateByClassID(ClassID(EditorExtension), 0, kMemBaseObject, kCreateObjectDefault));
            CleanupThreadMemory();
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    std::vector<InstanceID> ids;
    for (const std::vector<Object*>& list : made)
        for (Object* object : list)
        {
            ASSERT_NE(object, nullptr);
            EXPECT_EQ(Object::IDToPointer(object->GetInstanceID()), object);
            ids.push_back(object->GetInstanceID());
        }
    // Sorting puts equal IDs side by side, which is what adjacent_find needs to detect a
    // duplicate.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    // 4 threads with 500 objects each take 2000 IDs, so the lowest is -12 - 2 * 1999 = -4010. A
    // skipped step would push it lower.
    EXPECT_EQ(ids.front(), -12 - 2 * (kThreads * kPerThread - 1));
    EXPECT_EQ(ids.back(), -12);

    for (const std::vector<Object*>& list : made)
        for (Object* object : list)
            DestroyOneObject(object);
}

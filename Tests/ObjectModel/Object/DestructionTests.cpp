/*
 * Follows objects through their destruction and checks what has to be undone on the way.
 * Destroying an object sends the destroy event while its ID can still be looked up, detaches a
 * persistent object from its file, drops the scripting link and takes the ID out of the
 * instance-ID map. The tests watch this through recorded events, the object store, a second and
 * third thread, and scripting services that record calls. Destruction by ID, scheduled destruction
 * and the availability check are covered with the same means.
 */
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/ObjectModel/Object/EditorExtension.h"
#include "Tests/ObjectModel/AssetFile/AssetFileTestSupport.h"
#include "Tests/ObjectModel/AssetFile/AssetTestClasses.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/TestSupport/WaitFor.h"
#include "Tests/ObjectModel/TestSupport/ObjectModelFixture.h"
#include "Tests/ObjectModel/TestSupport/TestNeighbours.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
// Makes a plain object with no file behind it. With the default ID of 0 it gets a new one.
Object* NewEditorExtension(InstanceID id = 0)
{
    return Object::CreateByClassID(ClassID(EditorExtension), id, kMemBaseObject, kCreateObjectDefault);
}

// What one event call saw. The sender is kept as an ID, since its pointer is of no use after the
// destruction, and the map lookup is stored because it has to be made during the call.
struct EventRecord
{
    void* userData;
    InstanceID senderID;
    int code;
    bool senderStillInMap;
};

// Each test runs in its own process, so the record starts empty.
std::vector<EventRecord>& Events()
{
    static std::vector<EventRecord> events;
    return events;
}

void RecordEvent(void* userData, Object* sender, int code)
{
    Events().push_back({userData, sender->GetInstanceID(), code, Object::IDToPointer(sender->GetInstanceID()) == sender});
}

// Takes itself off the callback list while that list is being called, after recording the call so
// that the test can see it happened.
void RemoveSelf(void* userData, Object* sender, int code)
{
    RecordEvent(userData, sender, code);
    sender->RemoveEventCallback(RemoveSelf, userData);
}
} // namespace

TEST_F(ObjectModelTest, DestroyingSendsTheDestroyEventOnceWhileTheObjectIsStillFindable)
{
    Object* object = NewEditorExtension();
    const InstanceID id = object->GetInstanceID();
    // Only the addresses of these two matter: they tell the callbacks apart as user data.
    int a = 0;
    int b = 0;
    object->AddEventCallback(RecordEvent, &a);
    object->AddEventCallback(RecordEvent, &b);
    object->AddEventCallback(RecordEvent, &b);  // twice: invoked twice
    EXPECT_TRUE(object->HasEventCallback(RecordEvent, &a));
    EXPECT_FALSE(object->HasEventCallback(RemoveSelf, &a));

    DestroyOneObject(object);

    ASSERT_EQ(Events().size(), 3u);
    for (const EventRecord& event : Events())
    {
        EXPECT_EQ(event.code, kWillDestroyEvent);
        EXPECT_EQ(event.senderID, id);
        EXPECT_TRUE(event.senderStillInMap);
    }
    // Newest first.
    EXPECT_EQ(Events()[0].userData, &b);
    // The calls come as b, b, a: the callback added first runs last.
    EXPECT_EQ(Events()[2].userData, &a);

    // The ID is gone for good: never found, never given again.
    EXPECT_EQ(Object::IDToPointer(id), nullptr);
    Object* next = NewEditorExtension();
    EXPECT_NE(next->GetInstanceID(), id);
    EXPECT_EQ(Object::IDToPointer(id), nullptr);
    DestroyOneObject(next);
    // Destroying null is allowed and does nothing.
    DestroyOneObject(nullptr);
}

TEST_F(ObjectModelTest, EventCallbacksCanBeRemovedIncludingFromInsideTheirOwnCall)
{
    Object* object = NewEditorExtension();
    int a = 0;
    int b = 0;
    object->AddEventCallback(RecordEvent, &a);
    object->AddEventCallback(RemoveSelf, &b);
    object->AddEventCallback(RecordEvent, &b);
    object->RemoveEventCallback(RecordEvent, &b);
    object->RemoveEventCallback(RecordEvent, &b);  // absent: nothing
    object->RemoveEventCallback(RemoveSelf, &a);   // absent pair: nothing

    // Two callbacks are left, RemoveSelf with b and RecordEvent with a, since a removal must match
    // both the function and the user data. The newer one removes itself during the call, and the
    // older one must still be reached.
    object->InvokeEvent(7);
    ASSERT_EQ(Events().size(), 2u);
    EXPECT_EQ(Events()[0].userData, &b);
    EXPECT_EQ(Events()[1].userData, &a);
    EXPECT_EQ(Events()[1].code, 7);
    EXPECT_FALSE(object->HasEventCallback(RemoveSelf, &b));
    EXPECT_TRUE(object->HasEventCallback(RecordEvent, &a));

    Events().clear();
    DestroyOneObject(object);
    // Only RecordEvent with a is left to receive the destroy event.
    EXPECT_EQ(Events().size(), 1u);
}

// Destroys a loaded object on a second thread while the test holds the store's lock, and lets a
// third thread try the map lock in the meantime. Taking the two locks the other way round could
// deadlock with a thread that holds the store and needs the map.
TEST_F(AssetFileTest, PersistentObjectsAreDetachedFromTheirFileBeforeTheMapLockIsTaken)
{
    databuilder::DataBuilder builder;
    builder.AddFile("level0");
    builder.AddObject("level0", "kept", "Material", {{"m_Name", "kept"}});
    builder.AddObject("level0", "gone", "Material", {{"m_Name", "gone"}});
    WriteAll(builder);
    TestMaterial* kept = Load<TestMaterial>("level0", 1);
    TestMaterial* gone = Load<TestMaterial>("level0", 2);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(gone, nullptr);
    const InstanceID goneID = gone->GetInstanceID();

    // A transient object has no file to leave.
    DestroyOneObject(NewEditorExtension());
    EXPECT_TRUE(Store().IsObjectAvailable(kept->GetInstanceID()));

    // While another thread holds the store's lock the destruction waits for it
    // without holding the instance-ID map's lock: the store's lock comes first.
    Store().Lock();
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        // The thread sets up its own engine memory before it touches objects and cleans it up as
        // its last step.
        InitializeThreadMemory();
        DestroyOneObject(gone);
        destroyed = true;
        CleanupThreadMemory();
    });
    // The pause gives the destroyer time to reach the store's lock. If the thread is slow to
    // start, the flag is false as well, so this check does not fail because of timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(destroyed.load());
    std::atomic<bool> probeDone{false};
    // The probe can finish only if the waiting destroyer does not hold the map lock.
    std::thread probe([&] {
        LockObjectIDMap();
        UnlockObjectIDMap();
        probeDone = true;
    });
    EXPECT_TRUE(WaitFor([&] { return probeDone.load(); }));
    // The lock must be released before the join, or the test and the destroyer would wait for each
    // other forever.
    Store().Unlock();
    destroyer.join();
    probe.join();

    EXPECT_EQ(Object::IDToPointer(goneID), nullptr);
    EXPECT_FALSE(Store().IsObjectAvailable(goneID));
    // Dereferencing could read the object from its file again if the ID were still attached, so
    // null shows that the link is gone.
    EXPECT_EQ(PPtr<Object>::Dereference(goneID), nullptr);
    EXPECT_TRUE(Store().IsObjectAvailable(kept->GetInstanceID()));
}

// One object is loaded and the other has nothing but an ID from the store. Both IDs must end up
// detached, so the stored object can no longer be loaded through its ID.
TEST_F(AssetFileTest, DestroyingByIDDetachesTheIDEvenWithoutALiveObject)
{
    databuilder::DataBuilder builder;
    builder.AddFile("level0");
    builder.AddObject("level0", "live", "Material");
    builder.AddObject("level0", "stored", "Material");
    WriteAll(builder);
    TestMaterial* live = Load<TestMaterial>("level0", 1);
    ASSERT_NE(live, nullptr);
    const InstanceID liveID = live->GetInstanceID();
    const InstanceID storedID = Store().GetInstanceIDFor("level0", 2);
    ASSERT_TRUE(Store().IsObjectAvailable(storedID));

    DestroyObjectByInstanceID(liveID);
    DestroyObjectByInstanceID(storedID);
    EXPECT_EQ(Object::IDToPointer(liveID), nullptr);
    EXPECT_FALSE(Store().IsObjectAvailable(liveID));
    EXPECT_FALSE(Store().IsObjectAvailable(storedID));
    EXPECT_EQ(PPtr<Object>::Dereference(storedID), nullptr);
}

// With no store set up, only the live objects can answer, so an ID that no object holds is not
// available.
TEST_F(ObjectModelTest, WithoutAnObjectStoreOnlyLiveObjectsAreAvailable)
{
    Object* object = NewEditorExtension();
    EXPECT_TRUE(Object::IsObjectAvailable(object->GetInstanceID()));
    EXPECT_FALSE(Object::IsObjectAvailable(50));
    DestroyOneObject(object);
}

// Covers four answers: a live object, a stored one that is not loaded, a path ID beyond the single
// object in the file, and a file that was never opened.
TEST_F(AssetFileTest, AvailabilityAsksTheObjectStoreForIDsThatAreNotLive)
{
    databuilder::DataBuilder builder;
    builder.AddFile("level0");
    builder.AddObject("level0", "stored", "Material");
    WriteAll(builder);
    Object* object = NewEditorExtension();
    EXPECT_TRUE(Object::IsObjectAvailable(object->GetInstanceID()));
    EXPECT_TRUE(Object::IsObjectAvailable(Store().GetInstanceIDFor("level0", 1)));
    EXPECT_FALSE(Object::IsObjectAvailable(Store().GetInstanceIDFor("level0", 2)));
    EXPECT_FALSE(Object::IsObjectAvailable(Store().GetInstanceIDFor("missing", 1)));
    DestroyOneObject(object);
}

// Setting the scripting object pins the wrapper and keeps a GC handle. Destroying the object or
// setting the link to null must both unpin it and clear the wrapper's pointer back to the object.
TEST_F(ObjectModelTest, TheScriptingLinkPinsTheWrapperAndDropsItOnDestruction)
{
    TestScriptingServices scripting;
    Object* object = NewEditorExtension();
    TestManagedWrapper wrapper;
    wrapper.instanceID = object->GetInstanceID();
    wrapper.cachedPtr = object;

    object->SetCachedScriptingObject(AsScriptingObject(wrapper));
    EXPECT_EQ(object->GetCachedScriptingObject(), AsScriptingObject(wrapper));
    EXPECT_NE(object->GetScriptingGCHandle(), 0u);
    EXPECT_EQ(scripting.pinned.size(), 1u);

    DestroyOneObject(object);
    EXPECT_TRUE(scripting.pinned.empty());
    EXPECT_EQ(wrapper.cachedPtr, nullptr);  // the wrapper must not point at freed memory

    // Dropping the link explicitly does the same; dropping it twice does nothing more.
    Object* other = NewEditorExtension();
    TestManagedWrapper second;
    second.cachedPtr = other;
    other->SetCachedScriptingObject(AsScriptingObject(second));
    other->SetCachedScriptingObject(nullptr);
    other->SetCachedScriptingObject(nullptr);
    EXPECT_EQ(other->GetCachedScriptingObject(), nullptr);
    EXPECT_EQ(other->GetScriptingGCHandle(), 0u);
    EXPECT_EQ(second.cachedPtr, nullptr);
    EXPECT_TRUE(scripting.pinned.empty());
    DestroyOneObject(other);
}

// Scheduling destroys nothing by itself: it hands over a call that names the object by instance
// ID, and the object lives until that call is run.
TEST_F(ObjectModelTest, ScheduledDestructionGoesThroughTheDelayedCallManager)
{
    Object* object = NewEditorExtension();
    const InstanceID id = object->GetInstanceID();

    // Without a scripting bridge nothing can run the call: said, not faked.
    StartLogCapture();
    ScheduleObjectDestruction(object, 1.5f);
    EXPECT_TRUE(LogContains("no delayed-call manager"));
    EXPECT_EQ(Object::IDToPointer(id), object);

    TestScriptingServices scripting;
    ScheduleObjectDestruction(object, 0.0f);
    ASSERT_EQ(scripting.delayedCalls.size(), 1u);
    // This reference is good only until RunDelayedCalls, which empties the list.
    const TestScriptingServices::DelayedCall& call = scripting.delayedCalls[0];
    EXPECT_EQ(call.objectID, id);
    EXPECT_EQ(call.delay, 0.0f);
    EXPECT_EQ(call.userData, nullptr);
    EXPECT_EQ(call.repeatRate, 0.0f);
    EXPECT_EQ(call.cleanup, nullptr);
    EXPECT_EQ(call.runModeBits, 3);
    EXPECT_EQ(Object::IDToPointer(id), object);

    scripting.RunDelayedCalls();
    EXPECT_EQ(Object::IDToPointer(id), nullptr);

    // A null object still makes a call, with object ID 0. The size of 1 also shows that the run
    // above removed the earlier call.
    ScheduleObjectDestruction(nullptr, 2.0f);
    ASSERT_EQ(scripting.delayedCalls.size(), 1u);
    EXPECT_EQ(scripting.delayedCalls[0].objectID, 0);
}

// The flag belongs to no object, so no fixture is needed. The test sets it back to false, as it
// would otherwise stay set for the rest of the process.
TEST(ImmediateDestroyGuard, IsAProcessWideFlag)
{
    EXPECT_FALSE(IsImmediateDestroyForbidden());
    SetImmediateDestroyForbidden(true);
    EXPECT_TRUE(IsImmediateDestroyForbidden());
    SetImmediateDestroyForbidden(false);
    EXPECT_FALSE(IsImmediateDestroyForbidden());
}

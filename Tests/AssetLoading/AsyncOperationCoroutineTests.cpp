// The waiting coroutine's slot of an operation the preload manager runs: the
// callback comes once, on the main thread, after the operation is done, and
// the cleanup comes in every case but a cleared slot.

#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/CoreServices/Threads/MainThread.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace
{
// Performing it does nothing but mark it finished, so the tests see only the handling of the
// waiter and no effects of real loading.
class FinishingOperation : public PreloadManagerOperation
{
public:
    void Perform() override { SetFinished(); }
};

// What the waiter saw, in order.
struct Waiter
{
    // Every call appends its own piece ending in a semicolon, so comparing the whole string
    // catches a missing, repeated or misplaced call.
    std::string events;
    FinishingOperation* operation = nullptr;
};

// Records the state at the moment of the call. A good run for owner 12 gives "resume(12) done;",
// while " pending", " still set" or " off main" shows up only when a rule is broken.
void Resume(Object* owner, void* userData)
{
    Waiter& waiter = *static_cast<Waiter*>(userData);
    waiter.events += std::string("resume(") + (owner ? std::to_string(owner->GetInstanceID()) : "null") + ")";
    waiter.events += waiter.operation->IsDone() ? " done" : " pending";
    waiter.events += waiter.operation->HasCoroutineCallback() ? " still set" : "";
    waiter.events += CurrentThreadIsMainThread() ? "" : " off main";
    waiter.events += ";";
}

void Cleanup(void* userData)
{
    static_cast<Waiter*>(userData)->events += "cleanup;";
}

class AsyncOperationCoroutine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineRuntime();
        RegisterClassCallbackSets();
        ClassRegistry::RegisterAllClasses();
        InitializeManagerTableClassIDs();
        StartLogCapture();
        CreateObjectStore();
        owner = Object::CreateByClassID(ClassID(EditorExtension), 0, kMemBaseObject, kCreateObjectDefault);
        // The fixture keeps the reference it gets here until TearDown, which lets the tests read
        // the count after the manager has let go.
        operation = ZARVO_NEW(FinishingOperation, kMemManager)();
        // Resume goes through this pointer, so it must be set before any callback can run.
        waiter.operation = operation;
    }
    void TearDown() override
    {
        // The manager may still hold the operation, so it goes before the fixture's own reference.
        // The owner is destroyed while the object store still exists.
        ReleasePreloadManager();
        operation->Release();
        if (owner)
            DestroyOneObject(owner);
        DestroyObjectStore();
    }

    // The owner is passed as an instance ID, not as a pointer, so it may be destroyed while the
    // operation waits.
    void Wait() { operation->SetCoroutineCallback(&Resume, owner->GetInstanceID(), &waiter, &Cleanup); }

    // Plays the main loop until the manager has dropped the operation. The 30 second limit reports
    // nothing itself; a stuck operation shows in the expectations that follow.
    void FramesUntilProcessed()
    {
        PreloadManager& preload = GetPreloadManager();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // A count above 1 means somebody besides the fixture still holds the operation, even if
        // the queue already looks empty.
        while ((operation->GetRefCount() > 1 || preload.IsLoadingOrQueued()) &&
               std::chrono::steady_clock::now() < giveUp)
        {
            preload.UpdatePreloading();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        preload.UpdatePreloading();
    }

    Object* owner = nullptr;
    FinishingOperation* operation = nullptr;
    Waiter waiter;
};
} // namespace

TEST_F(AsyncOperationCoroutine, TheWaiterIsResumedOnceAfterTheOperationIsDoneThenCleanedUp)
{
    Wait();
    EXPECT_TRUE(operation->HasCoroutineCallback());
    GetPreloadManager().AddToQueue(operation);
    FramesUntilProcessed();
    EXPECT_EQ(waiter.events, "resume(" + std::to_string(owner->GetInstanceID()) + ") done;cleanup;");
    EXPECT_FALSE(operation->HasCoroutineCallback());
    // One more frame must neither call the waiter's operation back into use nor release it again:
    // the count stays at the fixture's own 1.
    GetPreloadManager().UpdatePreloading();
    EXPECT_EQ(operation->GetRefCount(), 1);
}

TEST_F(AsyncOperationCoroutine, AGoneOwnerGetsNoResumptionButTheCleanupStillRuns)
{
    Wait();
    DestroyOneObject(owner);
    // TearDown destroys the owner only if this is set, so clearing it prevents a second
    // destruction.
    owner = nullptr;
    GetPreloadManager().AddToQueue(operation);
    FramesUntilProcessed();
    EXPECT_EQ(waiter.events, "cleanup;");
}

TEST_F(AsyncOperationCoroutine, AnOperationDroppedUnrunOnlyCleansItsWaiterUp)
{
    Wait();
    GetPreloadManager().AddToQueue(operation);
    // The loading thread starts with the first frame; none has run.
    StopPreloadManager();
    // The queue gave up its reference without performing the operation, so the waiter is cleaned
    // up but not resumed.
    EXPECT_FALSE(operation->IsDone());
    EXPECT_EQ(waiter.events, "cleanup;");
    EXPECT_EQ(operation->GetRefCount(), 1);
}

TEST_F(AsyncOperationCoroutine, AClearedSlotCallsNeitherFunction)
{
    Wait();
    operation->ClearCoroutineCallback();
    EXPECT_FALSE(operation->HasCoroutineCallback());
    GetPreloadManager().AddToQueue(operation);
    FramesUntilProcessed();
    // Clearing the slot detaches only the waiter; the operation itself still runs to its end.
    EXPECT_TRUE(operation->IsDone());
    EXPECT_EQ(waiter.events, "");
}

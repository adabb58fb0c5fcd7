// The preload manager: its loading thread performs queued operations by
// priority, hands objects and operations over to the main thread, which
// integrates them in time slices, and stops cleanly.

#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/CoreServices/Threads/MainThread.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Names/NamedObject.h"
#include "Runtime/ObjectModel/ObjectStore/LoadProgress.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/ObjectModel/TestSupport/FinishLoadingLog.h"
#include "Tests/PlatformServices/TestSupport/FileHelpers.h"
#include "Tools/DataBuilder/DataBuilder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
// How long FinishLoading sleeps for each object, so a test can set what integrating one object
// costs. It outlives the test that sets it, so that test puts it back to 0.
std::atomic<int> s_FinishLoadingMilliseconds{0};
// Overwritten by each FinishLoadingOnLoaderThread call, so it holds the thread name of the last
// object read. It has no lock; the slice test reads it only after the load is done.
std::string s_LoaderThreadName;

// Records both loading callbacks with the thread they ran on. TestTexture2D inherits them, so the
// textures in the test files report here.
class TestTexture : public NamedObject
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestTexture, NamedObject, ClassID(Texture))
public:
    TestTexture(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode) {}
    void FinishLoading(ObjectLoadMode loadMode) override
    {
        // Recorded before the sleep, so FinishedCount() already includes the object whose delay is
        // still running.
        RecordFinishLoading(this, loadMode);
        std::this_thread::sleep_for(std::chrono::milliseconds(s_FinishLoadingMilliseconds.load()));
    }
    void FinishLoadingOnLoaderThread() override
    {
        // Linux limits thread names to 16 bytes with the terminator, so 32 always has room.
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        s_LoaderThreadName = name;
        RecordFinishLoadingOnLoaderThread(this);
    }

protected:
    ~TestTexture() override = default;
};

// The class that the builder's "Texture2D" objects become when the store reads them; it adds
// nothing to TestTexture but its own class ID.
class TestTexture2D : public TestTexture
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestTexture2D, TestTexture, ClassID(Texture2D))
public:
    TestTexture2D(MemoryLabel label, ObjectCreationMode mode) : TestTexture(label, mode) {}

protected:
    ~TestTexture2D() override = default;
};

// What the operations did, in order (main and loading thread).
std::mutex s_EventsMutex;
// Appended to by both threads, so it is reached only through RecordEvent and Events, which take
// the lock.
std::vector<std::string> s_Events;
void RecordEvent(const std::string& event)
{
    std::lock_guard<std::mutex> lock(s_EventsMutex);
    s_Events.push_back(event);
}
// Returns a copy made under the lock, so a test can walk the list while the loading thread goes on
// recording.
std::vector<std::string> Events()
{
    std::lock_guard<std::mutex> lock(s_EventsMutex);
    return s_Events;
}

// Writes down each stage of its life. Without handsOver it finishes in Perform; with it, only
// IntegrateMainThread finishes it, so it stays unfinished until the main thread takes it.
class RecordingOperation : public PreloadManagerOperation
{
public:
    explicit RecordingOperation(std::string name, bool handsOver = false) : m_Name(std::move(name)), m_HandsOver(handsOver) {}

    void Perform() override
    {
        // The " on main" suffix lets a plain comparison of the events check the thread too: an
        // expected "perform level" fails if Perform ran on the main thread.
        RecordEvent("perform " + m_Name + (CurrentThreadIsMainThread() ? " on main" : ""));
        if (!m_HandsOver)
            SetFinished();
    }
    bool HasIntegrateMainThread() override { return m_HandsOver; }
    void IntegrateMainThread() override
    {
        RecordEvent("integrate " + m_Name + (CurrentThreadIsMainThread() ? " on main" : ""));
        SetFinished();
    }
    bool GetAllowSceneActivation() const override { return m_AllowActivation.load(); }
    void SetAllowSceneActivation(bool allow) override { m_AllowActivation = allow; }

protected:
    // Recorded when the last reference goes, so the list shows who still held the operation: the
    // queue or the test.
    ~RecordingOperation() override { RecordEvent("destroy " + m_Name); }

private:
    std::string m_Name;
    bool m_HandsOver;
    // Atomic because a test changes it on the main thread while the manager's loading thread may
    // be running.
    std::atomic<bool> m_AllowActivation{true};
};

// Reads a whole file on the loading thread and waits until the main thread has integrated it.
class LoadFileOperation : public PreloadManagerOperation
{
public:
    LoadFileOperation(const char* pathName, bool mustCompleteNextFrame = false)
        : m_PathName(pathName), m_MustComplete(mustCompleteNextFrame)
    {
    }
    void Perform() override
    {
        LoadProgress progress(&GetProgressValue(), 0.9f);
        GetObjectStore()->LoadFileCompletelyThreaded(m_PathName, nullptr, nullptr, -1, false, &progress);
        // Blocks the loading thread until the main thread has finished the objects. Without it
        // IsDone() could be true with objects still waiting, and the counts checked right after it
        // would be unreliable.
        GetObjectStore()->WaitForIntegration();
        SetFinished();
    }
    bool MustCompleteNextFrame() override { return m_MustComplete; }

private:
    EngineString m_PathName;
    bool m_MustComplete;
};

// The caller gets the first reference and must release it; AddToQueue takes another for the queue.
// A test that releases right after queueing must not touch the operation again.
template <class T, class... Arguments>
T* NewOperation(Arguments&&... arguments)
{
    return ZARVO_NEW(T, kMemManager)(std::forward<Arguments>(arguments)...);
}
} // namespace

IMPLEMENT_CLASS(TestTexture2D)

class PreloadManagerTest : public ::testing::Test
{
protected:
    // The classes are registered before the store exists, and so before any file with a Texture2D
    // in it is read.
    void SetUp() override
    {
        StartEngineRuntime();
        RegisterClassCallbackSets();
        ClassRegistry::RegisterAllClasses();
        InitializeManagerTableClassIDs();
        StartLogCapture();
        CreateObjectStore();
    }
    // The preload manager goes first, because its operations use the store from the loading
    // thread. The objects go next, and the store they came from last.
    void TearDown() override
    {
        ReleasePreloadManager();
        DestroyAllLiveObjects();
        DestroyObjectStore();
    }

    // count textures under path IDs 1 to count, opened by the store under name.
    void WriteTextures(const std::string& name, int count)
    {
        databuilder::DataBuilder builder;
        builder.AddFile(name);
        for (int pathID = 1; pathID <= count; ++pathID)
            builder.AddObject(name, "", "Texture2D", {{"m_Name", "tex" + std::to_string(pathID)}});
        ASSERT_TRUE(builder.WriteFile(name, m_Folder / name)) << builder.GetErrorText();
        // Lets the operations ask for the bare name, such as "resources.assets", while the file
        // lies in the temporary folder.
        GetObjectStore()->SetPathRemap(name.c_str(), (m_Folder / name).c_str());
    }

    TempFolder m_Folder;
};

TEST_F(PreloadManagerTest, TheIntegrationSliceFollowsTheLoadingThreadsPriority)
{
    // Slices are in seconds: 0.002f is 2 ms and 0.050f is 50 ms.
    EXPECT_FLOAT_EQ(PreloadManager::GetIntegrationTimeSlice(kLowPriority), 0.002f);
    EXPECT_FLOAT_EQ(PreloadManager::GetIntegrationTimeSlice(kBelowNormalPriority), 0.004f);
    EXPECT_FLOAT_EQ(PreloadManager::GetIntegrationTimeSlice(kNormalPriority), 0.010f);
    EXPECT_FLOAT_EQ(PreloadManager::GetIntegrationTimeSlice(kHighPriority), 0.050f);
    // The plain value 3 gets the same 4 ms as kBelowNormalPriority.
    EXPECT_FLOAT_EQ(PreloadManager::GetIntegrationTimeSlice(3), 0.004f);
    // The next test counts on this default for its 10 ms slice.
    EXPECT_EQ(GetPreloadManager().GetThreadPriority(), kNormalPriority);
}

TEST_F(PreloadManagerTest, ObjectsReadOnTheLoadingThreadAreIntegratedOnTheMainThreadInSlices)
{
    WriteTextures("sharedassets0.assets", 20);
    // Each object takes at least 2 ms to finish; the normal priority's slice is 10 ms.
    s_FinishLoadingMilliseconds = 2;
    LoadFileOperation* load = NewOperation<LoadFileOperation>("sharedassets0.assets");
    PreloadManager& preload = GetPreloadManager();
    preload.AddToQueue(load);

    std::vector<size_t> perFrame;
    // A loading thread that hangs fails the test at the IsDone() check after 30 seconds instead of
    // blocking the run.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!load->IsDone() && std::chrono::steady_clock::now() < giveUp)
    {
        const size_t before = FinishedCount();
        preload.UpdatePreloading();
        // Frames that integrated nothing are left out; counting them would let the check for at
        // least four frames pass on idle ones.
        if (FinishedCount() != before)
            perFrame.push_back(FinishedCount() - before);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Reset before the first ASSERT, which leaves the function on failure and would otherwise keep
    // the delay for later tests.
    s_FinishLoadingMilliseconds = 0;

    ASSERT_TRUE(load->IsDone());
    EXPECT_FLOAT_EQ(load->GetProgress(), 1.0f);
    EXPECT_EQ(FinishedCount(), 20u);
    // At 2 ms or more each, five objects use up the 10 ms slice, so a frame integrates at most 5
    // and the 20 objects need at least 20 / 5 = 4 frames. Slower sleeps only lower the count per
    // frame, so a busy machine does not break either limit.
    EXPECT_GE(perFrame.size(), 4u);
    for (size_t integrated : perFrame)
        EXPECT_LE(integrated, 5u);
    for (const FinishLoadingRecord& record : FinishLoadingLog().finished)
    {
        EXPECT_TRUE(record.onMainThread);
        EXPECT_EQ(record.loadMode, kDidLoadThreaded);
    }
    EXPECT_EQ(FinishLoadingLog().finishedOnLoaderThread.size(), 20u);
    EXPECT_FALSE(FinishLoadingLog().finishedOnLoaderThread[0].onMainThread);
    EXPECT_EQ(s_LoaderThreadName, "ZarvoPreload");
    // Path ID and name number run together in WriteTextures, so path ID 20 must be "tex20".
    EXPECT_STREQ(Object::IDToPointer(GetObjectStore()->GetInstanceIDFor("sharedassets0.assets", 20))->GetName(), "tex20");
    load->Release();
}

TEST_F(PreloadManagerTest, AnOperationThatMustCompleteIsWaitedForWithinTheFrame)
{
    WriteTextures("resources.assets", 30);
    LoadFileOperation* load = NewOperation<LoadFileOperation>("resources.assets", true);
    GetPreloadManager().AddToQueue(load);
    // A single call has to do it all. The operation itself waits for integration on the loading
    // thread, so this call must keep integrating while it waits, or the two threads would wait for
    // each other.
    GetPreloadManager().UpdatePreloading();
    EXPECT_TRUE(load->IsDone());
    EXPECT_EQ(FinishedCount(), 30u);
    EXPECT_FALSE(GetPreloadManager().IsLoadingOrQueued());
    load->Release();
}

TEST_F(PreloadManagerTest, HigherPriorityFirstAndTheOldestAmongEquals)
{
    PreloadManager& preload = GetPreloadManager();
    const char* names[] = {"a", "b", "urgent", "c"};
    for (const char* name : names)
    {
        RecordingOperation* operation = NewOperation<RecordingOperation>(name);
        // Set before queueing, so the manager never sees the operation with its default priority.
        if (std::string(name) == "urgent")
            operation->SetPriority(5);
        preload.AddToQueue(operation);
        operation->Release();
    }
    EXPECT_TRUE(preload.IsLoadingOrQueued());
    preload.WaitForAllAsyncOperationsToComplete();
    preload.UpdatePreloadingSingleStep(false);

    std::vector<std::string> performed;
    // Searching backwards from position 0 can match only at the start, so this keeps the "perform"
    // events and drops the "destroy" ones mixed in between.
    for (const std::string& event : Events())
        if (event.rfind("perform ", 0) == 0)
            performed.push_back(event);
    // "urgent" was queued third but runs first; a, b and c have equal priority and keep the order
    // they were queued in.
    EXPECT_EQ(performed, (std::vector<std::string>{"perform urgent", "perform a", "perform b", "perform c"}));
    // The queue held the last reference of each.
    EXPECT_EQ(Events().size(), 8u);
    EXPECT_FALSE(preload.IsLoadingOrQueued());
}

TEST_F(PreloadManagerTest, AHandedOverOperationWaitsForSceneActivation)
{
    PreloadManager& preload = GetPreloadManager();
    RecordingOperation* level = NewOperation<RecordingOperation>("level", true);
    // Forbidden before queueing, so there is no moment in which the level could be activated
    // early.
    level->SetAllowSceneActivation(false);
    RecordingOperation* next = NewOperation<RecordingOperation>("next");
    preload.AddToQueue(level);
    preload.AddToQueue(next);
    next->Release();

    // The wait for everything gives up: only a script could allow the activation.
    preload.WaitForAllAsyncOperationsToComplete();
    for (int frame = 0; frame < 5; ++frame)
    {
        preload.UpdatePreloading();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // "next" has not even started: an operation waiting for activation holds back those queued
    // behind it.
    EXPECT_EQ(Events(), std::vector<std::string>{"perform level"});
    EXPECT_FALSE(level->IsDone());
    EXPECT_TRUE(preload.IsLoadingOrQueued());

    level->SetAllowSceneActivation(true);
    preload.WaitForAllAsyncOperationsToComplete();
    preload.UpdatePreloadingSingleStep(false);
    EXPECT_TRUE(level->IsDone());
    // "next" is performed only after the level is integrated. There is no "destroy level", because
    // the test still holds its reference until the Release below.
    EXPECT_EQ(Events(), (std::vector<std::string>{"perform level", "integrate level on main", "perform next",
                                                  "destroy next"}));
    level->Release();
}

TEST_F(PreloadManagerTest, StoppingReleasesOperationsThatNeverRan)
{
    PreloadManager& preload = GetPreloadManager();
    RecordingOperation* level = NewOperation<RecordingOperation>("level", true);
    level->SetAllowSceneActivation(false);
    preload.AddToQueue(level);
    // From here the manager holds the only references, so the level's destruction shows up during
    // Stop.
    level->Release();
    preload.UpdatePreloading();
    // Once the level waits for the main thread, a second operation is queued behind it.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for "perform level" without running frames, so the level cannot be integrated before
    // Stop.
    while (Events().empty() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    RecordingOperation* queued = NewOperation<RecordingOperation>("queued");
    preload.AddToQueue(queued);

    // The handed-over level is integrated even without activation; the queued one never runs.
    preload.Stop();
    EXPECT_FALSE(preload.IsThreadRunning());
    EXPECT_FALSE(preload.IsLoadingOrQueued());
    EXPECT_EQ(Events(), (std::vector<std::string>{"perform level", "integrate level on main", "destroy level"}));
    // Stop dropped the queue's reference and left the test's own, so "queued" is destroyed only by
    // the Release that follows.
    EXPECT_EQ(queued->GetRefCount(), 1);
    queued->Release();
    EXPECT_EQ(Events().back(), "destroy queued");
}

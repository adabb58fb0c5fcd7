// Reading objects on a loading thread and integrating them on the main thread:
// whole files with and without a preallocated ID range, lists, references
// followed on the loading thread, time-sliced and all-at-once integration.

#include "Runtime/ObjectModel/ObjectStore/ActivationQueue.h"
#include "Runtime/ObjectModel/ObjectStore/LoadProgress.h"
#include "Runtime/ObjectModel/ObjectStore/Remapper.h"
#include "Tests/ObjectModel/TestSupport/LoadingFixture.h"
#include "Tests/ObjectModel/TestSupport/LoadingTestClasses.h"
#include "Tests/TestSupport/WaitFor.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
// A fatal assertion needs a function returning void and leaves only this helper. On a timeout the
// failure is recorded, but the calling test or thread runs on.
void WaitUntil(const std::function<bool()>& condition)
{
    ASSERT_TRUE(WaitFor(condition));
}
} // namespace

class ThreadedLoadingTest : public LoadingTest
{
protected:
    // A file of textures named "tex<path ID>" under path IDs 1 to count, opened under name.
    void WriteTextures(const std::string& name, int count)
    {
        databuilder::DataBuilder builder;
        builder.AddFile(name);
        AddTextures(builder, name, count);
        WriteFile(builder, name);
    }
};

TEST_F(ThreadedLoadingTest, APreallocatedFileTakesOneBlockOfIDsAfterTheCounter)
{
    WriteTextures("level1", 10);
    // Starting from a known counter lets the expected IDs be written as plain numbers. IDs advance
    // in steps of 2, so path ID 3 becomes 2002 + 2 * 3 = 2008.
    Store().GetRemapper().RaiseCounter(2000);

    InstanceID ids[10] = {};
    const LocalIdentifierInFileType pathIDs[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The two arrays run in parallel: the ID given to pathIDs[i] comes back in ids[i]. The flag
    // after the count asks for the preallocated block.
    ASSERT_EQ(Store().LoadFileCompletelyThreaded("level1", pathIDs, ids, 10, true, nullptr),
              ObjectStore::kLoadFileSucceeded);

    // First ID 2002 (path ID 0), last 2022 (path ID 10); the counter stays at the end.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(ids[i], 2002 + 2 * pathIDs[i]);
    EXPECT_EQ(Store().GetRemapper().GetCounter(), 2022);
    // The range applies during the load only. Index -1 shows that no file is tied to it any more,
    // so later lookups go through the ordinary mapping.
    EXPECT_EQ(Store().GetRemapper().GetPreallocatedFileIndex(), -1);
    // An ordinary ID asked for afterwards continues at 2022 + 2, so it can't fall inside the
    // block.
    EXPECT_EQ(Store().GetInstanceIDFor("other", 1), 2024);

    // Not in the map until integrated; then not persistent and not reloadable from the file.
    EXPECT_EQ(Object::IDToPointer(2022), nullptr);
    Store().IntegrateAllThreadedObjects();
    Object* last = Object::IDToPointer(2022);
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(last->GetName(), "tex10");
    EXPECT_FALSE(last->IsPersistent());
    EXPECT_FALSE(Store().GetRemapper().IsMapped(2022));
}

TEST_F(ThreadedLoadingTest, APreallocatedRangePastTheLargestInstanceIDIsRefused)
{
    WriteTextures("level1", 10);
    // Path IDs 0 to 10 need a block that ends 2 + 2 * 10 = 22 past the counter. INT32_MAX is odd,
    // so the largest even ID is INT32_MAX - 1, and a counter 22 below it is the highest that still
    // fits.
    const struct
    {
        InstanceID counter;
        bool fits;
    } cases[] = {
        {INT32_MAX - 1 - 22, true},  // ends exactly on the largest even ID
        {INT32_MAX - 1 - 20, false}, // would end 2 past it
        {INT32_MAX - 1, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.counter);
        // The first case leaves the counter at its maximum, so each case needs a store of its own,
        // and the path remap has to be set again on it.
        CreateObjectStore();
        Store().SetPathRemap("level1", EngineString((m_Folder / "level1").c_str()));
        Store().GetRemapper().RaiseCounter(c.counter);
        CapturedLog().clear();
        std::atomic<float> value{0};
        LoadProgress progress(&value);
        // With null arrays and a count of -1 the whole file is loaded, which is why the progress
        // total becomes 10 in the case that fits.
        const int result = Store().LoadFileCompletelyThreaded("level1", nullptr, nullptr, -1, true, &progress);

        EXPECT_EQ(result, c.fits ? ObjectStore::kLoadFileSucceeded : ObjectStore::kLoadFileFailed);
        EXPECT_EQ(Store().HasObjectsToIntegrate(), c.fits);
        EXPECT_EQ(LogContains("outside the range of instance IDs"), !c.fits);
        // A refusal must leave no trace: the counter keeps its value, nothing is queued and the
        // progress total stays 0.
        EXPECT_EQ(Store().GetRemapper().GetCounter(), c.fits ? INT32_MAX - 1 : c.counter);
        EXPECT_EQ(progress.GetTotal(), c.fits ? 10.0f : 0.0f);
        // Empties the queue of the case that loaded before its store is destroyed. After a refusal
        // there is nothing to integrate.
        Store().IntegrateAllThreadedObjects();
        DestroyObjectStore();
    }
}

TEST_F(ThreadedLoadingTest, NoPreallocatedIDLeavesThePositiveRange)
{
    // A negative path ID would put an object below the block, onto older objects' IDs or below 1.
    databuilder::DataBuilder builder;
    builder.AddFile("negative");
    builder.AddObject("negative", "", "Texture2D", {{"m_Name", "below"}})->pathID = -5000;
    builder.AddObject("negative", "", "Texture2D", {{"m_Name", "inside"}});
    WriteFile(builder, "negative");
    // One path ID outside the block refuses the whole file: the second object, whose path ID is
    // ordinary, isn't queued either.
    EXPECT_EQ(Store().LoadFileCompletelyThreaded("negative", nullptr, nullptr, -1, true, nullptr),
              ObjectStore::kLoadFileFailed);
    EXPECT_FALSE(Store().HasObjectsToIntegrate());

    // A damaged reference met while the block is set resolves to nothing instead of wrapping.
    Remapper& remapper = Store().GetRemapper();
    // The arguments are the first ID, the last ID and the index of the file they belong to. Path
    // ID 5 of file 3 gives 2002 + 2 * 5 = 2012, inside the range.
    remapper.SetPreallocatedRange(2002, 2022, 3);
    EXPECT_EQ(remapper.GetOrCreateInstanceID(3, 5), 2012);
    // 2002 + 2 * INT32_MAX doesn't fit into 32 bits, so the result has to be 0, the null ID, and
    // not some wrapped number that might name another object.
    EXPECT_EQ(remapper.GetOrCreateInstanceID(3, INT32_MAX), 0);
    // 2002 + 2 * -1001 is exactly 0, far below the first ID of the block.
    EXPECT_EQ(remapper.GetOrCreateInstanceID(3, -1001), 0);
    remapper.ClearPreallocatedRange();
}

TEST_F(ThreadedLoadingTest, AWholeFileCountsEveryObjectInTheProgressAlsoTheSkippedOnes)
{
    WriteTextures("shared", 100);
    // Two objects are in memory already, one waits for integration.
    ASSERT_NE(Store().LoadObject(Store().GetInstanceIDFor("shared", 7)), nullptr);
    ASSERT_NE(Store().LoadObject(Store().GetInstanceIDFor("shared", 8)), nullptr);
    const InstanceID waiting = Store().GetInstanceIDFor("shared", 9);
    // Read through the threaded path but not integrated, so this object is in neither the object
    // map nor the set still to be read.
    ASSERT_NE(Store().LoadObjectThreaded(waiting), nullptr);

    std::atomic<float> value{0};
    // The second argument scales the published value: 100 of 100 objects store 0.9, not 1.0, while
    // GetCurrent goes on counting objects.
    LoadProgress progress(&value, 0.9f);
    ASSERT_EQ(Store().LoadFileCompletelyThreaded("shared", nullptr, nullptr, -1, false, &progress),
              ObjectStore::kLoadFileSucceeded);
    EXPECT_EQ(progress.GetTotal(), 100.0f);
    EXPECT_EQ(progress.GetCurrent(), 100.0f);
    EXPECT_FLOAT_EQ(value.load(), 0.9f);

    // 97 read now, one before: nothing was read twice.
    EXPECT_EQ(FinishLoadingLog().finishedOnLoaderThread.size(), 98u);
    Store().IntegrateAllThreadedObjects();
    // Two loaded directly, one that was waiting and 97 read by the file load make 100. A second
    // read of a loaded object would show here as an extra instance.
    EXPECT_EQ(Object::CountDerivedObjects(ClassID(Texture2D)), 100);
    EXPECT_TRUE(Object::IDToPointer(waiting)->IsPersistent());
}

TEST_F(ThreadedLoadingTest, AListSkipsWhatIsLoadedAndWhatCannotBeRead)
{
    WriteTextures("shared", 3);
    const InstanceID live = Store().GetInstanceIDFor("shared", 1);
    ASSERT_NE(Store().LoadObject(live), nullptr);
    // Of the six entries two can be read, the textures with path IDs 2 and 3. The others are the
    // null ID, an object in memory, an object of a file that doesn't exist and a number not
    // obtained from the store.
    const InstanceID ids[] = {0, live, Store().GetInstanceIDFor("shared", 2), Store().GetInstanceIDFor("missing", 1),
                              Store().GetInstanceIDFor("shared", 3), 12345};
    // A null target is accepted: the counts are kept without being published. The total of 6
    // matches the list, and skipped entries count too, or a loading bar would stop short of its
    // end.
    LoadProgress progress(nullptr, 1.0f, 6.0f);
    Store().LoadObjectsThreaded(ids, 6, &progress);

    EXPECT_EQ(progress.GetCurrent(), 6.0f);
    EXPECT_EQ(FinishLoadingLog().finishedOnLoaderThread.size(), 2u);
    EXPECT_TRUE(Store().IsActivationPending(ids[2]));
    // An object that has been read but not yet integrated already counts as available.
    EXPECT_TRUE(Store().IsObjectAvailable(ids[4]));
    EXPECT_FALSE(Store().IsActivationPending(ids[3]));
}

TEST_F(ThreadedLoadingTest, LoadObjectFinishesAWaitingObjectInsteadOfReadingItAgain)
{
    WriteTextures("shared", 2);
    const InstanceID id = Store().GetInstanceIDFor("shared", 2);
    Object* threadLoaded = Store().LoadObjectThreaded(id);
    ASSERT_NE(threadLoaded, nullptr);
    // A second threaded request returns the waiting object instead of making a duplicate under the
    // same ID.
    EXPECT_EQ(Store().LoadObjectThreaded(id), threadLoaded);
    EXPECT_EQ(Object::IDToPointer(id), nullptr);

    // On the main thread a plain dereference integrates the waiting object on the spot, which puts
    // it into the map.
    EXPECT_EQ(PPtr<Object>::Dereference(id), threadLoaded);
    EXPECT_EQ(Object::IDToPointer(id), threadLoaded);
    ASSERT_EQ(FinishLoadingLog().finished.size(), 1u);
    // The load mode tells how the object was read, not who completed it, so it stays threaded
    // although the dereference finished it.
    EXPECT_EQ(FinishLoadingLog().finished[0].loadMode, kDidLoadThreaded);
    EXPECT_FALSE(Store().HasObjectsToIntegrate());
    // Nothing waits under this ID any more, so a repeated activation returns null and doesn't
    // finish the object twice.
    EXPECT_EQ(Store().ActivateThreadLoadedObject(id), nullptr);
}

TEST_F(ThreadedLoadingTest, AReferenceFollowedOnTheLoadingThreadIsReadOnce)
{
    databuilder::DataBuilder builder;
    builder.AddFile("shared");
    // The clip gets path ID 1 and refers to the texture added after it, so reading the clip first
    // reaches the texture before the list does.
    builder.AddObject("shared", "clip", "AudioClip", {{"m_Name", "clip"}, {"m_Reference", "@texture"}});
    builder.AddObject("shared", "texture", "Texture2D", {{"m_Name", "texture"}});
    WriteFile(builder, "shared");
    const InstanceID ids[] = {Store().GetInstanceIDFor("shared", 1), Store().GetInstanceIDFor("shared", 2)};

    EngineTestThread loader([&] { Store().LoadObjectsThreaded(ids, 2, nullptr); });
    loader.Join();

    ASSERT_EQ(FinishLoadingLog().finishedOnLoaderThread.size(), 2u);
    // The clip follows its reference during its own loader-thread finish, so the nested texture
    // completes first. When the list arrives at ids[1], the texture is already waiting and is
    // skipped.
    EXPECT_EQ(FinishLoadingLog().finishedOnLoaderThread[0].instanceID, ids[1]);
    EXPECT_FALSE(FinishLoadingLog().finishedOnLoaderThread[0].onMainThread);
    Store().IntegrateAllThreadedObjects();
    TestAudioClip* loaded = dynamic_object_cast<TestAudioClip>(Object::IDToPointer(ids[0]));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->m_ReferenceOnLoaderThread, Object::IDToPointer(ids[1]));
    EXPECT_EQ(Object::CountDerivedObjects(ClassID(Texture2D)), 1);
}

TEST_F(ThreadedLoadingTest, ThreadedIntegrationWithoutTimeGoesOneObjectPerCallOnTheMainThread)
{
    WriteTextures("shared", 5);
    std::atomic<bool> done{false};
    EngineTestThread loader([&] {
        Store().LoadFileCompletelyThreaded("shared", nullptr, nullptr, -1, false, nullptr);
        // Blocks the loading thread until the main thread has integrated the queue, and is also
        // what permits that integration. Without it the loop below would have nothing to do.
        Store().WaitForIntegration();
        done = true;
    });

    // Nothing happens until the loading thread lets the main thread integrate.
    std::vector<size_t> perCall;
    // The deadline bounds the polling, so a lost permission ends the loop instead of spinning
    // forever.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < giveUp)
    {
        const size_t before = FinishedCount();
        // A time budget of zero still has to make progress, one object per call. Calls that
        // integrate nothing, such as those before the permission, aren't recorded.
        Store().IntegrateThreadedObjects(0.0f);
        const size_t integrated = FinishedCount() - before;
        if (integrated)
            perCall.push_back(integrated);
        std::this_thread::yield();
    }
    loader.Join();

    EXPECT_EQ(perCall, std::vector<size_t>(5, 1));
    std::vector<InstanceID> expected;
    for (int pathID = 1; pathID <= 5; ++pathID)
        expected.push_back(Store().GetInstanceIDFor("shared", pathID));
    EXPECT_EQ(FinishedInstanceIDs(), expected);
    for (const FinishLoadingRecord& record : FinishLoadingLog().finished)
    {
        EXPECT_EQ(record.loadMode, kDidLoadThreaded);
        EXPECT_TRUE(record.onMainThread);
    }
    EXPECT_FALSE(Store().HasObjectsToIntegrate());
}

TEST_F(ThreadedLoadingTest, IntegrationNeverWaitsForTheActivationLockNorPassesAnUnfinishedRead)
{
    WriteTextures("shared", 2);
    const InstanceID first = Store().GetInstanceIDFor("shared", 1);
    const InstanceID second = Store().GetInstanceIDFor("shared", 2);

    // The second read is held inside its loader-thread finish.
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    std::atomic<bool> secondHeld{false};
    // The hook runs on whichever thread reads an object. It lets the first one pass and parks the
    // thread reading the second, which leaves that object queued but unfinished.
    FinishLoadingLog().onFinishLoadingOnLoaderThread = [&](Object* object) {
        if (object->GetInstanceID() != second)
            return;
        secondHeld = true;
        std::unique_lock<std::mutex> lock(gate);
        opened.wait(lock, [&] { return open; });
    };

    EngineTestThread waiter([&] {
        Store().LoadObjectThreaded(first);
        Store().WaitForIntegration();
    });
    // The second read starts only after the waiter has queued the first object and allowed
    // integration. This fixes the queue order that the later checks rely on.
    WaitUntil([&] { return Store().IsIntegrationAllowed(); });
    EngineTestThread reader([&] { Store().LoadObjectThreaded(second); });
    WaitUntil([&] { return secondHeld.load(); });

    // Another thread holds the activation lock: the main thread gives up at once.
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    EngineTestThread holder([&] {
        Store().GetActivationLock().Lock();
        holding = true;
        WaitUntil([&] { return release.load(); });
        Store().GetActivationLock().Unlock();
    });
    WaitUntil([&] { return holding.load(); });
    // There is a full second of budget and an object ready to go, so a count of zero can only come
    // from the lock held by the other thread.
    Store().IntegrateThreadedObjects(1.0f);
    EXPECT_EQ(FinishedCount(), 0u);
    release = true;
    holder.Join();

    // Once the waiter has allowed it, the first object goes; the unfinished second stalls the pass.
    WaitUntil([&] {
        Store().IntegrateThreadedObjects(1.0f);
        return FinishedCount() == 1;
    });
    EXPECT_EQ(FinishedInstanceIDs(), std::vector<InstanceID>{first});
    EXPECT_TRUE(LogContains("Stalling Integration because ThreadAwake for object is not completed"));
    // Asking for the unfinished object directly is refused as well, since its loading thread is
    // still working on it.
    EXPECT_EQ(Store().ActivateThreadLoadedObject(second), nullptr);
    EXPECT_TRUE(LogContains("Internal thread activation error. Activating object that has not been fully thread loaded."));

    {
        // The flag changes under the mutex used by the wait. Otherwise the notification could fall
        // between the reader's check of the flag and its going to sleep, and be lost.
        std::lock_guard<std::mutex> lock(gate);
        open = true;
    }
    opened.notify_all();
    reader.Join();
    WaitUntil([&] {
        Store().IntegrateThreadedObjects(1.0f);
        return !Store().HasObjectsToIntegrate();
    });
    waiter.Join();
    EXPECT_EQ(FinishedInstanceIDs(), (std::vector<InstanceID>{first, second}));
    // The hook captures locals of this test by reference, so it must be gone before they are.
    FinishLoadingLog().onFinishLoadingOnLoaderThread = nullptr;
}

TEST_F(ThreadedLoadingTest, IntegratingEverythingAtOnceFollowsTheActivationOrder)
{
    databuilder::DataBuilder builder;
    builder.AddFile("level1");
    // The objects are stored in the reverse of the order expected at the end, so file order can't
    // pass for activation order.
    builder.AddObject("level1", "", "MonoBehaviour");
    builder.AddObject("level1", "", "Transform");
    builder.AddObject("level1", "", "Texture2D", {{"m_Name", "texture"}});
    builder.AddObject("level1", "", "Texture2D")->removed = 1;  // never read
    WriteFile(builder, "level1");

    EngineTestThread loader(
        [&] { Store().LoadFileCompletelyThreaded("level1", nullptr, nullptr, -1, true, nullptr); });
    loader.Join();
    EXPECT_TRUE(Store().HasObjectsToIntegrate());
    ActivationQueue queue(kMemTempAlloc);
    // The waiting objects move into the local queue, which leaves the store with nothing to
    // integrate.
    Store().ExtractActivationQueue(queue);
    EXPECT_FALSE(Store().HasObjectsToIntegrate());
    EXPECT_EQ(queue.GetTotalCount(), 3u);
    // Registration covers the whole queue before the first object is activated.
    queue.RegisterAll();
    Store().ActivateQueue(queue);

    std::vector<int> classes;
    for (const FinishLoadingRecord& record : FinishLoadingLog().finished)
    {
        classes.push_back(record.classID);
        EXPECT_EQ(record.loadMode, kDidLoadThreaded);
    }
    EXPECT_EQ(classes, (std::vector<int>{ClassID(Texture2D), ClassID(Transform), ClassID(MonoBehaviour)}));
}

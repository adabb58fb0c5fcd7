/*
 * Checks that starting the engine runtime builds the heaps and runs the registered initialiser
 * once, and that shutting it down runs the cleanup while the heaps still exist. A test initialiser
 * counts its runs in globals and records the state of the heaps. Tests that shut down a started
 * runtime do so in a child process, so the heaps of the test process stay up.
 */
#include "Runtime/PlatformServices/EngineRuntime.h"

#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/CoreServices/Memory/ThreadLocalTempAllocator.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/CoreServices/Threads/MainThread.h"
#include "Tests/TestSupport/ChildCheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{
int s_InitRuns = 0;
int s_CleanupRuns = 0;
bool s_InitSawHeaps = false;

void InitForTest()
{
    ++s_InitRuns;
    // Has to be sampled in here: once StartEngineRuntime has returned, the heaps are up whichever
    // step came first.
    s_InitSawHeaps = GetMemoryManager().AreAllocatorsInUse();
}

void CleanupForTest()
{
    ++s_CleanupRuns;
    // EXPECT_EXIT matches the child's stderr, so this line carries the result out even when the
    // cleanup runs during process exit, where no counter can be checked any more.
    fprintf(stderr, "test cleanup ran with heaps %s\n", GetMemoryManager().AreAllocatorsInUse() ? "up" : "down");
}

RegisterRuntimeInitializeAndCleanup s_TestInitializer(InitForTest, CleanupForTest);
} // namespace

TEST(EngineRuntime, StartBuildsTheHeapsAndRunsTheInitialisersOnce)
{
    StartEngineRuntime();
    MemoryManager& manager = GetMemoryManager();
    EXPECT_TRUE(CurrentThreadIsMainThread());
    EXPECT_TRUE(manager.AreAllocatorsInUse());
    EXPECT_EQ(manager.GetAllocatorGroupCount(), 5);
    ASSERT_NE(manager.GetTempAllocator()->GetThreadAllocator(), nullptr);
    EXPECT_EQ(manager.GetTempAllocator()->GetReservedBytes(), MemoryManager::kMainThreadTempBlockSize);
    EXPECT_EQ(s_InitRuns, 1);
    EXPECT_TRUE(s_InitSawHeaps);

    StartEngineRuntime();
    EXPECT_EQ(s_InitRuns, 1);
    EXPECT_EQ(s_CleanupRuns, 0);
}

TEST(EngineRuntime, ShutdownRunsTheCleanupsThenTearsTheHeapsDownOnce)
{
    // The child leaves through _exit, which skips exit handlers, so the matched line can only come
    // from the explicit shutdown.
    EXPECT_EXIT(
        {
            StartEngineRuntime();
            ShutdownEngineRuntime();
            CHILD_CHECK(s_CleanupRuns == 1);
            CHILD_CHECK(!GetMemoryManager().AreAllocatorsInUse());
            CHILD_CHECK(GetMemoryManager().GetAllocatorGroupCount() == 0);
            ShutdownEngineRuntime();
            CHILD_CHECK(s_CleanupRuns == 1);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "test cleanup ran with heaps up");
}

TEST(EngineRuntime, ProcessExitShutsTheRuntimeDown)
{
    // Unlike _exit, std::exit runs the exit handlers, and the cleanup has to come from there
    // because nothing calls ShutdownEngineRuntime.
    EXPECT_EXIT(
        {
            StartEngineRuntime();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "test cleanup ran with heaps up");
}

TEST(EngineRuntime, ShutdownBeforeStartDoesNothing)
{
    ShutdownEngineRuntime();
    EXPECT_EQ(s_CleanupRuns, 0);
    EXPECT_FALSE(GetMemoryManager().AreAllocatorsInUse());
}

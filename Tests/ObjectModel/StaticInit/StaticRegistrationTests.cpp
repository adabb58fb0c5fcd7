// What the static initialisers leave behind before main, and the order in
// which things are torn down at exit.

#include "Platform/Windows/WinKernel.h"
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Threads/MainThread.h"
#include "Runtime/PlatformServices/EngineRuntime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace
{
bool s_LateInitRan = false;

void LateInit()
{
    s_LateInitRan = true;
}

void LateCleanup()
{
    fprintf(stderr, "late cleanup ran with the heaps %s\n", GetMemoryManager().AreAllocatorsInUse() ? "up" : "down");
}

// Destroyed last of this file's globals: it reports the state the others were freed in.
struct ExitWitness
{
    ~ExitWitness()
    {
        fprintf(stderr, "static destructors ran after the memory teardown: %s\n",
                GetMemoryManager().AreAllocatorsInUse() ? "no" : "yes");
    }
} s_ExitWitness;

// Registered from this file without an order: the test objects are linked
// ahead of the engine's libraries, so only the engine's ordered registration
// puts this entry after its own.
RegisterRuntimeInitializeAndCleanup s_LateInitializer(LateInit, LateCleanup);

// Globals with destructors that free engine memory after the heaps are gone.
EngineString s_GlobalName;
dynamic_array<int> s_GlobalArray(kMemDefault);
} // namespace

TEST(StaticRegistration, EngineRegistrationsPrecedeUnorderedOnes)
{
    EXPECT_EQ(GetMainThreadID(), GetCurrentThreadId());
    RuntimeInitializerTable& table = GetRuntimeInitializerTable();
    ASSERT_GT(table.GetCount(), 1);
    EXPECT_EQ(table.GetEntry(table.GetCount() - 1).init, &LateInit);
    StartEngineRuntime();
    EXPECT_TRUE(s_LateInitRan);
}

TEST(StaticRegistration, GlobalsFreedAfterTheMemoryTeardownDoNotFail)
{
    EXPECT_EXIT(
        {
            StartEngineRuntime();
            // Taken from the labelled heaps, which the shutdown action tears down
            // before these globals' destructors run.
            s_GlobalName.assign(300, 'x');
            s_GlobalArray.resize(1000);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "late cleanup ran with the heaps up(.|\n)*static destructors ran after the memory teardown: yes");
}

/*
 * Checks which registered functions a RuntimeInitializerTable runs, in what order, and how many
 * entries it takes. The stub functions append their names to one shared string, so a single
 * comparison shows both which calls happened and their sequence. That string outlives a test, so
 * each test that reads it clears it first.
 */
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string s_InitializerCalls;

void InitA() { s_InitializerCalls += "initA "; }
void InitB() { s_InitializerCalls += "initB "; }
void InitC() { s_InitializerCalls += "initC "; }
void CleanupA() { s_InitializerCalls += "cleanupA "; }
void CleanupB() { s_InitializerCalls += "cleanupB "; }
void CleanupC() { s_InitializerCalls += "cleanupC "; }

// Registered functions take no arguments, so the one that adds an entry finds its table through
// this pointer. It must be set before RunInitializers.
RuntimeInitializerTable* s_GrowingTable = nullptr;
void InitThatRegistersAnother()
{
    s_InitializerCalls += "first ";
    s_GrowingTable->Add(InitC, nullptr, 0);
}
} // namespace

TEST(RuntimeInitializers, AnEmptyTableDoesNothing)
{
    RuntimeInitializerTable table;
    table.RunInitializers();
    table.RunCleanups();
    EXPECT_EQ(table.GetCount(), 0);
}

TEST(RuntimeInitializers, InitsRunByOrderThenRegistrationAndCleanupsInReverse)
{
    s_InitializerCalls.clear();
    RuntimeInitializerTable table;
    table.Add(InitA, CleanupA, 2);
    table.Add(InitB, CleanupB, 1);
    table.Add(InitC, CleanupC, 1);
    table.RunInitializers();
    // B and C share order 1 and keep their registration order; A, registered first, has order 2
    // and runs last.
    EXPECT_EQ(s_InitializerCalls, "initB initC initA ");
    s_InitializerCalls.clear();
    table.RunCleanups();
    EXPECT_EQ(s_InitializerCalls, "cleanupA cleanupC cleanupB ");
}

TEST(RuntimeInitializers, MissingFunctionsAreSkipped)
{
    s_InitializerCalls.clear();
    RuntimeInitializerTable table;
    table.Add(nullptr, CleanupA, 0);
    table.Add(InitB, nullptr, 0);
    table.RunInitializers();
    table.RunCleanups();
    EXPECT_EQ(s_InitializerCalls, "initB cleanupA ");
}

TEST(RuntimeInitializers, EntriesAddedByAnInitAlsoRun)
{
    s_InitializerCalls.clear();
    RuntimeInitializerTable table;
    s_GrowingTable = &table;
    table.Add(InitThatRegistersAnother, nullptr, 0);
    table.RunInitializers();
    // InitC is added while the run is under way, so the run must notice entries appended after it
    // began.
    EXPECT_EQ(s_InitializerCalls, "first initC ");
}

TEST(RuntimeInitializers, TheProcessTableHoldsTheEngineRegistrations)
{
    // The memory-pool registry registers itself from its static initialiser.
    EXPECT_GE(GetRuntimeInitializerTable().GetCount(), 1);
}

TEST(RuntimeInitializersDeathTest, AFortyFirstRegistrationStopsTheProcess)
{
    RuntimeInitializerTable table;
    for (int i = 0; i < RuntimeInitializerTable::kMaxEntries; ++i)
        table.Add(InitA, nullptr, 0);
    EXPECT_EQ(table.GetCount(), 40);
    // The death statement runs in a child process, so the table here still holds 40 entries.
    EXPECT_DEATH(table.Add(InitB, nullptr, 0), "more than 40 runtime initialisers registered");
}

#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string s_Calls;

void InitA() { s_Calls += "initA "; }
void InitB() { s_Calls += "initB "; }
void InitC() { s_Calls += "initC "; }
void CleanupA() { s_Calls += "cleanupA "; }
void CleanupB() { s_Calls += "cleanupB "; }
void CleanupC() { s_Calls += "cleanupC "; }

RuntimeInitializerTable* s_GrowingTable = nullptr;
void InitThatRegistersAnother()
{
    s_Calls += "first ";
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
    s_Calls.clear();
    RuntimeInitializerTable table;
    table.Add(InitA, CleanupA, 2);
    table.Add(InitB, CleanupB, 1);
    table.Add(InitC, CleanupC, 1);
    table.RunInitializers();
    EXPECT_EQ(s_Calls, "initB initC initA ");
    s_Calls.clear();
    table.RunCleanups();
    EXPECT_EQ(s_Calls, "cleanupA cleanupC cleanupB ");
}

TEST(RuntimeInitializers, MissingFunctionsAreSkipped)
{
    s_Calls.clear();
    RuntimeInitializerTable table;
    table.Add(nullptr, CleanupA, 0);
    table.Add(InitB, nullptr, 0);
    table.RunInitializers();
    table.RunCleanups();
    EXPECT_EQ(s_Calls, "initB cleanupA ");
}

TEST(RuntimeInitializers, EntriesAddedByAnInitAlsoRun)
{
    s_Calls.clear();
    RuntimeInitializerTable table;
    s_GrowingTable = &table;
    table.Add(InitThatRegistersAnother, nullptr, 0);
    table.RunInitializers();
    EXPECT_EQ(s_Calls, "first initC ");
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
    EXPECT_DEATH(table.Add(InitB, nullptr, 0), "more than 40 runtime initialisers registered");
}

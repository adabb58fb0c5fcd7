#pragma once
// Starts the engine as the player does before its first object: the runtime
// initialisers (object tables, event pool, common strings), then the class
// registry. Each test runs in a process of its own, so every test starts clean.

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/PlatformServices/EngineRuntime.h"

#include <gtest/gtest.h>

inline void StartObjectModel()
{
    StartEngineRuntime();
    static bool registered = false;
    if (!registered)
    {
        RegisterClassCallbackSets();
        ClassRegistry::RegisterAllClasses();
        registered = true;
    }
}

class ObjectModelTest : public ::testing::Test
{
protected:
    void SetUp() override { StartObjectModel(); }
};

#pragma once
// The engine runtime and the class registry, started once per benchmark
// program (benchmarks make objects of registered classes).

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/PlatformServices/EngineRuntime.h"

inline void StartObjectModelOnce()
{
    static bool started = false;
    if (started)
        return;
    StartEngineRuntime();
    RegisterClassCallbackSets();
    ClassRegistry::RegisterAllClasses();
    started = true;
}

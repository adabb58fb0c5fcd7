#pragma once
// For benchmarks of the engine's own objects: the engine runtime, the engine
// without graphics and the scripting manager over a loaded BenchRuntime.

#include "Runtime/PlayerShell/Engine/EngineInitialization.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "bench/Mono/BenchRuntime.h"

// The game assembly's image; null when the runtime or the engine did not start.
inline MonoImage* StartBenchEngine(const BenchRuntime& runtime, const char* gameAssembly)
{
    if (!runtime.loaded)
        return nullptr;
    StartEngineRuntime();
    if (!InitializeEngineNoGraphics())
        return nullptr;
    MonoManager* manager = StartBenchScriptManager(gameAssembly);
    return manager ? manager->GetAssemblyImage(2) : nullptr;
}

#pragma once
// What the scripting manager asks of the subsystems above it while it loads
// the game's assemblies. Each subsystem installs its part at start-up; an
// empty entry is skipped (nothing of that kind exists in this build yet):
//
//   MonoManagerHooks hooks = GetMonoManagerHooks();
//   hooks.finishAsyncLoads = [] { GetPreloadManager().WaitForAllAsyncOperationsToComplete(); };
//   SetMonoManagerHooks(hooks);

#include "Runtime/Mono/MonoTypes.h"

struct MonoManagerHooks
{
    // Lets every queued asynchronous load finish before assemblies change.
    void (*finishAsyncLoads)() = nullptr;
    // Every MonoBehaviour releases its script instance and its script cache.
    void (*releaseBehaviourInstances)() = nullptr;
    // The native plug-in lookup for managed imports: maps a library name to the
    // path to load, or returns it unchanged.
    MonoFindPluginCallback findNativePlugin = nullptr;
};

const MonoManagerHooks& GetMonoManagerHooks();
void SetMonoManagerHooks(const MonoManagerHooks& hooks);

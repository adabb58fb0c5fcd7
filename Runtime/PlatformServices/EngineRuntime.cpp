#include "Runtime/PlatformServices/EngineRuntime.h"

#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/CoreServices/Threads/MainThread.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"

#include <atomic>
#include <cstdlib>

namespace
{
std::atomic<bool> s_EngineRuntimeStarted{false};
std::atomic<bool> s_EngineRuntimeShutDown{false};

void ShutdownEngineRuntimeAtExit()
{
    ShutdownEngineRuntime();
}
} // namespace

void StartEngineRuntime()
{
    if (s_EngineRuntimeStarted.exchange(true))
        return;
    SetCurrentThreadAsMainThread();
    InitializeThreadMemory();
    RunRuntimeInitializers();
    // Registered after every static initialiser has run, so it runs before any static destructor.
    std::atexit(ShutdownEngineRuntimeAtExit);
}

void ShutdownEngineRuntime()
{
    if (!s_EngineRuntimeStarted.load() || s_EngineRuntimeShutDown.exchange(true))
        return;
    RunRuntimeCleanups();
    // The current folder's string lives in the heaps that go away next.
    ClearCurrentFolder();
    GetMemoryManager().RunFrameMaintenance(true);
    CleanupThreadMemory();
}

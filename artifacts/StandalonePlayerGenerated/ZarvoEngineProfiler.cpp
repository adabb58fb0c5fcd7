/*
 * Answers the managed profiler calls in a player that has no profiler. Switches and sampling calls
 * go to shared constant stubs, the setters report an error, and only the three total-memory
 * queries read live figures, which come from the memory manager. The name and function arrays run
 * in parallel and are registered as one table.
 */
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"
#include "artifacts/StandalonePlayerGenerated/ConstantStubs.h"
#include "artifacts/StandalonePlayerGenerated/InternalCallRegistration.h"

#include <cstdint>

namespace
{
// The three setters end here. The assigned value is dropped and no exception is raised, so the
// script runs on and the matching getter still answers from its stub.
void Profiler_SetNotSupported()
{
    ErrorString("Profiler is not supported in this build");
}

void Profiler_set_logFile(ScriptingStringPtr)
{
    Profiler_SetNotSupported();
}

void Profiler_set_enableBinaryLog(ScriptingBool)
{
    Profiler_SetNotSupported();
}

void Profiler_set_enabled(ScriptingBool)
{
    Profiler_SetNotSupported();
}

int64_t Profiler_GetTotalAllocatedMemory()
{
    // The managed side expects a signed 64-bit number, so the memory manager's count is cast; the
    // two queries below do the same.
    return static_cast<int64_t>(GetMemoryManager().GetTotalAllocatedMemory());
}

int64_t Profiler_GetTotalUnusedReservedMemory()
{
    return static_cast<int64_t>(GetMemoryManager().GetTotalUnusedReservedMemory());
}

int64_t Profiler_GetTotalReservedMemory()
{
    return static_cast<int64_t>(GetMemoryManager().GetTotalReservedMemory());
}

const char* const s_ProfilerNames[] = {
    "ZarvoEngine.Profiler::get_supported",
    "ZarvoEngine.Profiler::get_logFile",
    "ZarvoEngine.Profiler::set_logFile",
    "ZarvoEngine.Profiler::get_enableBinaryLog",
    "ZarvoEngine.Profiler::set_enableBinaryLog",
    "ZarvoEngine.Profiler::get_enabled",
    "ZarvoEngine.Profiler::set_enabled",
    "ZarvoEngine.Profiler::AddFramesFromFile",
    "ZarvoEngine.Profiler::BeginSample",
    "ZarvoEngine.Profiler::BeginSampleOnly",
    "ZarvoEngine.Profiler::EndSample",
    "ZarvoEngine.Profiler::get_usedHeapSize",
    "ZarvoEngine.Profiler::GetRuntimeMemorySize",
    "ZarvoEngine.Profiler::GetMonoHeapSize",
    "ZarvoEngine.Profiler::GetMonoUsedSize",
    "ZarvoEngine.Profiler::GetTotalAllocatedMemory",
    "ZarvoEngine.Profiler::GetTotalUnusedReservedMemory",
    "ZarvoEngine.Profiler::GetTotalReservedMemory",
    nullptr,
};

// Entry order must follow the names above. One stub can serve many entries because its answer does
// not depend on the arguments; get_logFile shares the zero stub, which a script reads as a null
// string.
const void* const s_ProfilerFunctions[] = {
    NativeFunction(ReturnFalseStub),
    NativeFunction(ReturnZeroStub),
    NativeFunction(Profiler_set_logFile),
    NativeFunction(ReturnFalseStub),
    NativeFunction(Profiler_set_enableBinaryLog),
    NativeFunction(ReturnFalseStub),
    NativeFunction(Profiler_set_enabled),
    NativeFunction(ReturnVoidStub),
    NativeFunction(ReturnVoidStub),
    NativeFunction(ReturnVoidStub),
    NativeFunction(ReturnVoidStub),
    NativeFunction(ReturnZeroStub),
    NativeFunction(ReturnZeroStub),
    NativeFunction(ReturnZeroStub),
    NativeFunction(ReturnZeroStub),
    NativeFunction(Profiler_GetTotalAllocatedMemory),
    NativeFunction(Profiler_GetTotalUnusedReservedMemory),
    NativeFunction(Profiler_GetTotalReservedMemory),
};

// Eighteen functions need 19 name slots, the last one being the nullptr terminator.
static_assert(sizeof(s_ProfilerNames) / sizeof(s_ProfilerNames[0]) ==
              sizeof(s_ProfilerFunctions) / sizeof(s_ProfilerFunctions[0]) + 1);
} // namespace

void RegisterProfilerBindings()
{
    RegisterInternalCallTable(s_ProfilerNames, s_ProfilerFunctions);
}

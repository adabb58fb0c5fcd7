#pragma once
// A table of internal calls: {name, function} pairs, the name being the
// managed class's full name, "::" and the method ("ZarvoEngine.Profiler::EndSample").
// The generated binding sources each keep one and hand it to the scripting
// runtime with RegisterInternalCallTable; the engine's core tables and the
// modules' tables both register this way.

#include <cstddef>

struct InternalCall
{
    const char* name;
    const void* function;
};

// A native function as a table entry.
template <typename Function>
inline const void* NativeFunction(Function function)
{
    return reinterpret_cast<const void*>(function);
}

// Registers every pair of one table with the scripting runtime.
void RegisterInternalCalls(const InternalCall* calls, size_t count);
template <size_t Count>
inline void RegisterInternalCallTable(const InternalCall (&calls)[Count])
{
    RegisterInternalCalls(calls, Count);
}

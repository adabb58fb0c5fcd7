#pragma once
// Handing the engine's internal calls to the scripting runtime.
//
// The binding sources are generated from Bindings/<Family>.bindings (see
// Tools/BindingGenerator/README.md). Each keeps one table of {name, function}
// pairs, the name being the managed class's full name, "::" and the method, as
// in "ZarvoEngine.Profiler::EndSample", and one registration function,
// Register<Family>Bindings, called in the order Bindings/RegistrationOrder gives.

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

// Registers every pair of one table.
void RegisterInternalCalls(const InternalCall* calls, size_t count);
template <size_t Count>
inline void RegisterInternalCallTable(const InternalCall (&calls)[Count])
{
    RegisterInternalCalls(calls, Count);
}

// Registers the core tables in their fixed order, then the modules' calls. The
// scripting runtime calls it once, when it starts.
void RegisterAllInternalCalls();
// The core tables alone, in their order (generated from Bindings/RegistrationOrder).
void RegisterCoreInternalCallTables();

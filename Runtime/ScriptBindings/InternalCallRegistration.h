#pragma once
// Handing the engine's internal calls to the scripting runtime.
//
// The binding sources are generated from Bindings/<Family>.bindings (see
// Tools/BindingGenerator/README.md); Bindings/InternalCallOrder fixes which
// table each call belongs to and where in it. A call's name is the managed
// class's full name, "::" and the method, as in "ZarvoEngine.Profiler::EndSample"
// (".ctor" for a constructor). The generated InternalCallTables.cpp holds one
// table per heading of that list, the core tables' registration order table,
// and each static module's tables, which the module registers when the
// runtime asks it for its calls (RunStaticModuleInternalCalls).

#include <cstddef>

// One generated table: names ended by a null name, and at the same index the
// native function. A function lives in the exported array of the family that
// describes it, so each slot points at that array's element; the tables stay
// static data however the families' sources are linked.
struct InternalCallTable
{
    const char* const* names;
    const void* const* const* functions;
};

// A native function as a table entry.
template <typename Function>
inline const void* NativeFunction(Function function)
{
    return reinterpret_cast<const void*>(function);
}

// Walks the names to the null entry, handing each (name, function) pair on.
void RegisterInternalCallTable(const InternalCallTable& table);

// Registers the core tables in their fixed order, then asks every module for
// its tables (RegisterAllModuleInternalCalls). The scripting runtime calls it
// once, as the last step of its start.
void RegisterAllInternalCalls();

// The core tables' registration functions in registration order (generated).
typedef void (*InternalCallTableRegistration)();
extern const InternalCallTableRegistration kCoreInternalCallTables[];
extern const size_t kCoreInternalCallTableCount;

// Where the pairs go: the runtime's mono_add_internal_call, unless a test
// installs a receiver of its own to see what the runtime would get. Returns
// the receiver it replaces (null: the runtime's); null restores the runtime's.
typedef void (*InternalCallReceiver)(const char* name, const void* function);
InternalCallReceiver SetInternalCallReceiver(InternalCallReceiver receiver);

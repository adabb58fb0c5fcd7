#include "Runtime/ScriptBindings/InternalCallRegistration.h"

#include "Runtime/CoreServices/Modules/ModuleRegistration.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoLoader.h"

namespace
{
// The runtime registers the calls when it starts; the bindings sit above it.
struct InstallInternalCallRegistration
{
    InstallInternalCallRegistration() { SetInternalCallRegistration(RegisterAllInternalCalls); }
} s_InstallInternalCallRegistration;
} // namespace

void RegisterInternalCalls(const InternalCall* calls, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        mono_add_internal_call(calls[i].name, calls[i].function);
}

void RegisterAllInternalCalls()
{
    RegisterCoreInternalCallTables();
    RegisterAllModuleInternalCalls();
}

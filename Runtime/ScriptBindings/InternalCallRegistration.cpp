/*
 * Static initialisation hands RegisterAllInternalCalls to the runtime layer, which calls it later.
 * It then runs the core tables in index order, followed by the modules' tables. A table's pairs go
 * to the receiver if one is set, otherwise to Mono.
 */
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

InternalCallReceiver s_Receiver = nullptr;
} // namespace

InternalCallReceiver SetInternalCallReceiver(InternalCallReceiver receiver)
{
    InternalCallReceiver previous = s_Receiver;
    s_Receiver = receiver;
    return previous;
}

void RegisterInternalCallTable(const InternalCallTable& table)
{
    // Only names carries an end marker, so functions must have at least as many entries or the
    // loop reads past its end.
    for (size_t i = 0; table.names[i]; ++i)
    {
        if (s_Receiver)
            s_Receiver(table.names[i], *table.functions[i]);
        else
            mono_add_internal_call(table.names[i], *table.functions[i]);
    }
}

void RegisterAllInternalCalls()
{
    for (size_t i = 0; i < kCoreInternalCallTableCount; ++i)
        kCoreInternalCallTables[i]();
    RegisterAllModuleInternalCalls();
}

/*
 * Collects the optional modules' callbacks and runs them for the core. Modules first leave a
 * function in a per-module slot; the first class or internal-call pass calls the filled slots in
 * enum order, and those functions append callback pairs to a fixed table that both passes walk.
 * Internal-call tables sit in separate slots, run by module on request.
 */
#include "Runtime/CoreServices/Modules/ModuleRegistration.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"

#include <cstdio>
#include <cstdlib>

namespace
{
// The registered modules' callback pairs in registration order, filled by
// RegisterStaticModules on first use and kept.
struct ModuleRegistrationTable
{
    ModuleCallbacks modules[kMaxModuleCallbacks];
    int count;
};
// Zero-initialised static storage, like both slot arrays below, so static initialisers of other
// translation units can fill them in any order.
ModuleRegistrationTable s_ModuleTable;
StaticModuleRegistrationFunction s_StaticModuleRegistrations[kStaticModuleCount];
ModuleInternalCallTables s_StaticModuleInternalCalls[kStaticModuleCount];
} // namespace

void SetStaticModuleRegistration(StaticModule module, StaticModuleRegistrationFunction registration)
{
    if (module >= 0 && module < kStaticModuleCount)
        s_StaticModuleRegistrations[module] = registration;
}

void RegisterModuleCallbacks(const ModuleCallbacks& callbacks)
{
    // With a limit of 10, the tenth call fills index 9; the eleventh stops here before writing
    // past the array.
    if (s_ModuleTable.count >= kMaxModuleCallbacks)
    {
        char message[256];
        snprintf(message, sizeof(message),
                 "RegisterModuleCallbacks: more than %d modules registered; the module table is full.",
                 kMaxModuleCallbacks);
        LogMessage(message, 0, __FILE__, __LINE__, kLogModeError, 0, 0);
        fprintf(stderr, "%s\n", message);
        abort();
    }
    s_ModuleTable.modules[s_ModuleTable.count++] = callbacks;
}

// Has no guard of its own: a second direct call would append the same callbacks again.
void RegisterStaticModules()
{
    // Navigation, animation, physics, terrain, 2D physics, audio, UI: modules
    // that are not linked into this program have announced nothing.
    for (StaticModuleRegistrationFunction registration : s_StaticModuleRegistrations)
    {
        if (registration)
            registration();
    }
}

void RegisterAllModuleClasses(ClassRegistrationContext& context)
{
    if (s_ModuleTable.count == 0)
        RegisterStaticModules();
    // count is read on each pass, so a module registered by a callback is still reached.
    for (int i = 0; i < s_ModuleTable.count; ++i)
    {
        if (s_ModuleTable.modules[i].registerClasses)
            s_ModuleTable.modules[i].registerClasses(context);
    }
}

void RegisterAllModuleInternalCalls()
{
    if (s_ModuleTable.count == 0)
        RegisterStaticModules();
    for (int i = 0; i < s_ModuleTable.count; ++i)
    {
        if (s_ModuleTable.modules[i].registerInternalCalls)
            s_ModuleTable.modules[i].registerInternalCalls();
    }
}

int GetRegisteredModuleCount()
{
    return s_ModuleTable.count;
}

void SetStaticModuleInternalCalls(StaticModule module, ModuleInternalCallTables tables)
{
    // kStaticModuleCount itself is refused, as it would index one past the last slot.
    if (module >= 0 && module < kStaticModuleCount)
        s_StaticModuleInternalCalls[module] = tables;
}

void RunStaticModuleInternalCalls(StaticModule module)
{
    if (module >= 0 && module < kStaticModuleCount && s_StaticModuleInternalCalls[module])
        s_StaticModuleInternalCalls[module]();
}

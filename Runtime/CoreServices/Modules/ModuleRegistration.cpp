#include "Runtime/CoreServices/Modules/ModuleRegistration.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"

#include <cstdio>
#include <cstdlib>

namespace
{
ModuleCallbacks s_Modules[kMaxModuleCallbacks];
int s_ModuleCount = 0;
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
    if (s_ModuleCount >= kMaxModuleCallbacks)
    {
        char message[256];
        snprintf(message, sizeof(message),
                 "RegisterModuleCallbacks: more than %d modules registered; the module table is full.",
                 kMaxModuleCallbacks);
        LogMessage(message, 0, __FILE__, __LINE__, kLogModeError, 0, 0);
        fprintf(stderr, "%s\n", message);
        abort();
    }
    s_Modules[s_ModuleCount++] = callbacks;
}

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
    if (s_ModuleCount == 0)
        RegisterStaticModules();
    for (int i = 0; i < s_ModuleCount; ++i)
    {
        if (s_Modules[i].registerClasses)
            s_Modules[i].registerClasses(context);
    }
}

void RegisterAllModuleInternalCalls()
{
    if (s_ModuleCount == 0)
        RegisterStaticModules();
    for (int i = 0; i < s_ModuleCount; ++i)
    {
        if (s_Modules[i].registerInternalCalls)
            s_Modules[i].registerInternalCalls();
    }
}

int GetRegisteredModuleCount()
{
    return s_ModuleCount;
}

void SetStaticModuleInternalCalls(StaticModule module, ModuleInternalCallTables tables)
{
    if (module >= 0 && module < kStaticModuleCount)
        s_StaticModuleInternalCalls[module] = tables;
}

void RunStaticModuleInternalCalls(StaticModule module)
{
    if (module >= 0 && module < kStaticModuleCount && s_StaticModuleInternalCalls[module])
        s_StaticModuleInternalCalls[module]();
}

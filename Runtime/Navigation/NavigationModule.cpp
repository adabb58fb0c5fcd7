// The navigation module's place among the static modules: its classes
// register through the class table like every class (NavMeshSettings' class
// start-up makes the navigation manager), and its internal calls (generated
// into the script bindings, the "@module Navigation" tables of
// Bindings/InternalCallOrder) reach the scripting runtime through the
// module's registerInternalCalls callback.

#include "Runtime/CoreServices/Modules/ModuleRegistration.h"

namespace
{
void RegisterNavigationInternalCalls()
{
    RunStaticModuleInternalCalls(kStaticModuleNavigation);
}

void RegisterNavigationModule()
{
    RegisterModuleCallbacks({nullptr, RegisterNavigationInternalCalls});
}

struct AnnounceNavigationModule
{
    AnnounceNavigationModule() { SetStaticModuleRegistration(kStaticModuleNavigation, RegisterNavigationModule); }
} s_AnnounceNavigationModule;
} // namespace

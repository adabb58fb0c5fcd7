// The 2D physics module's place among the static modules: its classes
// register through the class table like every class, and its internal calls
// (generated into the script bindings, the "@module Physics2D" table of
// Bindings/InternalCallOrder) reach the scripting runtime through the
// module's registerInternalCalls callback.

#include "Runtime/CoreServices/Modules/ModuleRegistration.h"

namespace
{
void RegisterPhysics2DInternalCalls()
{
    RunStaticModuleInternalCalls(kStaticModulePhysics2D);
}

void RegisterPhysics2DModule()
{
    RegisterModuleCallbacks({nullptr, RegisterPhysics2DInternalCalls});
}

struct AnnouncePhysics2DModule
{
    AnnouncePhysics2DModule() { SetStaticModuleRegistration(kStaticModulePhysics2D, RegisterPhysics2DModule); }
} s_AnnouncePhysics2DModule;
} // namespace

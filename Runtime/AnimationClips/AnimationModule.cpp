// The animation module's place among the static modules: clips and the
// legacy animation register through the class table, and the module's
// internal calls (the "@module Animation" tables of Bindings/InternalCallOrder)
// reach the scripting runtime through its registerInternalCalls callback.

#include "Runtime/CoreServices/Modules/ModuleRegistration.h"

namespace
{
void RegisterAnimationInternalCalls()
{
    RunStaticModuleInternalCalls(kStaticModuleAnimation);
}

void RegisterAnimationModule()
{
    RegisterModuleCallbacks({nullptr, RegisterAnimationInternalCalls});
}

struct AnnounceAnimationModule
{
    AnnounceAnimationModule() { SetStaticModuleRegistration(kStaticModuleAnimation, RegisterAnimationModule); }
} s_AnnounceAnimationModule;
} // namespace

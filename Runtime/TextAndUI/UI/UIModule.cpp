// The user-interface module: canvases, their groups and rect transforms. Its
// classes come with the class table and their own code; its internal-call
// table (Bindings/UI.bindings) is generated into the script bindings, which
// install it for the module to run when the runtime asks.

#include "Runtime/CoreServices/Modules/ModuleRegistration.h"

namespace
{
void RegisterUIInternalCalls()
{
    RunStaticModuleInternalCalls(kStaticModuleUI);
}

void RegisterUIModule()
{
    RegisterModuleCallbacks({nullptr, RegisterUIInternalCalls});
}

struct AnnounceUIModule
{
    AnnounceUIModule() { SetStaticModuleRegistration(kStaticModuleUI, RegisterUIModule); }
} s_AnnounceUIModule;
} // namespace

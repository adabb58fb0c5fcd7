#include "artifacts/StandalonePlayerGenerated/InternalCallRegistration.h"

#include "Runtime/CoreServices/Modules/ModuleRegistration.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoLoader.h"

namespace
{
typedef void (*TableRegistrationFunction)();

// The core tables in the order the runtime receives them. Tables of classes
// whose bindings do not exist yet take their places here as they are written:
//  1 LayerMask, SystemInfo, Coroutine, ScriptableObject, Resources, Profiler,
//    ZarvoEngineInternal.Reproduction; ... 34 WeakListenerBindings, Application; ...
const TableRegistrationFunction kCoreTables[] = {
    RegisterLayerMaskAndSystemInfoBindings,  // 1
    RegisterCoroutineBindings,               // 1
    RegisterScriptableObjectBindings,        // 1
    RegisterResourcesBindings,               // 1
    RegisterProfilerBindings,                // 1
    RegisterObjectBindings,                  // 18
    RegisterApplicationBindings,             // 34
    RegisterAsyncOperationBindings,
    RegisterMonoBehaviourBindings,
    RegisterDebugBindings,
    RegisterComponentBindings,
    RegisterGameObjectBindings,
    RegisterTransformBindings,
    RegisterTimeBindings,
    RegisterRandomBindings,
    RegisterMathfBindings,
    RegisterPlayerPrefsBindings,
    RegisterGradientBindings,
};

// The runtime registers the calls when it starts; the bindings sit above it.
struct InstallInternalCallRegistration
{
    InstallInternalCallRegistration() { SetInternalCallRegistration(RegisterAllInternalCalls); }
} s_InstallInternalCallRegistration;
} // namespace

void RegisterInternalCallTable(const char* const* names, const void* const* functions)
{
    for (int i = 0; names[i]; ++i)
        mono_add_internal_call(names[i], functions[i]);
}

void RegisterAllInternalCalls()
{
    for (TableRegistrationFunction registerTable : kCoreTables)
        registerTable();
    RegisterModuleInternalCalls();
}

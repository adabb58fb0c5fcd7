#include "artifacts/StandalonePlayerGenerated/InternalCallRegistration.h"

#include "Runtime/CoreServices/Modules/ModuleRegistration.h"
#include "Runtime/Mono/MonoLoader.h"

namespace
{
// The runtime registers the calls when it starts; the bindings sit above it.
struct InstallInternalCallRegistration
{
    InstallInternalCallRegistration() { SetInternalCallRegistration(RegisterAllInternalCalls); }
} s_InstallInternalCallRegistration;
} // namespace

void RegisterAllInternalCalls()
{
    RegisterCoreInternalCallTables();
    RegisterModuleInternalCalls();
}

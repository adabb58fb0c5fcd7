#pragma once
// Handing the engine's internal calls to the scripting runtime.
//
// The binding sources are generated from Bindings/<Family>.bindings (see
// Tools/BindingGenerator/README.md). Each keeps one table of {name, function}
// pairs, the name being the managed class's full name, "::" and the method, as
// in "ZarvoEngine.Profiler::EndSample", and one registration function,
// Register<Family>Bindings, called in the order Bindings/RegistrationOrder gives.

#include "Runtime/Mono/Scripting/InternalCallTable.h"

// Registers the core tables in their fixed order, then the modules' calls (a
// module's tables are compiled into its own library and registered by it). The
// scripting runtime calls it once, when it starts.
void RegisterAllInternalCalls();
// The core tables alone, in their order (generated from Bindings/RegistrationOrder).
void RegisterCoreInternalCallTables();

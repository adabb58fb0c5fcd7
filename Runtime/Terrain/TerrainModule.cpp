// The terrain module's place among the static modules: TerrainData registers
// through the class table (its class start-up makes the terrain manager), and
// the module's internal calls (the "@module Terrain" tables of
// Bindings/InternalCallOrder, generated into the script bindings) reach the
// scripting runtime through the module's registerInternalCalls callback.

#include "Runtime/CoreServices/Modules/ModuleRegistration.h"

namespace
{
void RegisterTerrainInternalCalls()
{
    RunStaticModuleInternalCalls(kStaticModuleTerrain);
}

void RegisterTerrainModule()
{
    RegisterModuleCallbacks({nullptr, RegisterTerrainInternalCalls});
}

struct AnnounceTerrainModule
{
    AnnounceTerrainModule() { SetStaticModuleRegistration(kStaticModuleTerrain, RegisterTerrainModule); }
} s_AnnounceTerrainModule;
} // namespace

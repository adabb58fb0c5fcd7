// The procedural materials' place among the static modules: their classes
// register through the class table like every class; at the module's start
// the materials' library installs the copying of procedural materials for
// renderers, their rebuild after a texture reload and the loads' wait for
// generation, which the material, texture and loading code below it reach as
// services.

#include "Runtime/AssetLoading/Preload/ProceduralGenerationService.h"
#include "Runtime/CoreServices/Modules/ModuleRegistration.h"
#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"
#include "Runtime/ProceduralMaterials/ProceduralTexture.h"
#include "Runtime/ProceduralMaterials/SubstanceSystem.h"
#include "Runtime/Shaders/Shader.h"

namespace
{
class ProceduralMaterialCopies final : public ProceduralMaterialService
{
public:
    Material* CloneForRenderer(Material& source) override
    {
        auto* procedural = dynamic_object_cast<ProceduralMaterial>(&source);
        return procedural ? ProceduralMaterial::Clone(*procedural) : nullptr;
    }
};

class ProceduralTextureReloads final : public ProceduralTextureReloadService
{
public:
    void ReloadProceduralMaterials(bool unload, bool reload) override { ProceduralMaterial::ReloadAll(unload, reload); }
};

// Loads reach the system, which exists from the class-initialise pass on.
class ProceduralLoadGenerations final : public ProceduralGenerationService
{
public:
    void StartLoadGeneration() override
    {
        if (SubstanceSystem* system = GetSubstanceSystem())
            system->IncrementLoadGeneration();
    }
    bool IsGenerationDone() override
    {
        SubstanceSystem* system = GetSubstanceSystem();
        return !system || system->IsGenerationDone();
    }
    void Update(bool discardRequests) override
    {
        if (SubstanceSystem* system = GetSubstanceSystem())
            system->Update(discardRequests);
    }
    void WaitForGeneration(LoadProgress* progress) override
    {
        if (SubstanceSystem* system = GetSubstanceSystem())
            system->WaitForGeneration(progress);
    }
};

void StartProceduralMaterials(ClassRegistrationContext&)
{
    static ProceduralMaterialCopies s_Copies;
    static ProceduralTextureReloads s_Reloads;
    static ProceduralLoadGenerations s_Generations;
    ProceduralMaterialService::Install(&s_Copies);
    ProceduralTextureReloadService::Install(&s_Reloads);
    ProceduralGenerationService::Install(&s_Generations);
}

void RegisterProceduralMaterialsModule()
{
    RegisterModuleCallbacks({StartProceduralMaterials, nullptr});
}

struct AnnounceProceduralMaterialsModule
{
    AnnounceProceduralMaterialsModule()
    {
        SetStaticModuleRegistration(kStaticModuleProceduralMaterials, RegisterProceduralMaterialsModule);
    }
} s_AnnounceProceduralMaterialsModule;
} // namespace

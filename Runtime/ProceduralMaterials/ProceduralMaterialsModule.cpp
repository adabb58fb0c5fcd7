// The procedural materials' place among the static modules: their classes
// register through the class table like every class; at the module's start
// the materials' library installs the copying of procedural materials for
// renderers and their rebuild after a texture reload, which the material and
// texture code below it reach as services.

#include "Runtime/CoreServices/Modules/ModuleRegistration.h"
#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"
#include "Runtime/ProceduralMaterials/ProceduralTexture.h"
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

void StartProceduralMaterials(ClassRegistrationContext&)
{
    static ProceduralMaterialCopies s_Copies;
    static ProceduralTextureReloads s_Reloads;
    ProceduralMaterialService::Install(&s_Copies);
    ProceduralTextureReloadService::Install(&s_Reloads);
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

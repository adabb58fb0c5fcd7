// Seeds: a procedural material with an input of each engine type, clamped
// ranges, an enumeration and altered outputs, behind each reader's selector.

#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"
#include "Runtime/ProceduralMaterials/ProceduralTexture.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Shaders/Shader.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"
#include "fuzz/ProceduralPreset/PresetMaterial.h"

#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    StartFuzzEngine();
    const std::string folder = argv[1];
    auto* material = NewResetObject<ProceduralMaterial>();
    material->SetName("bricks");
    material->SetLoadingBehavior(3);
    material->SetFlags(kProceduralReadable | kProceduralAnimated);
    FillPresetInputs(*material);
    material->GetInputs()[1].alteredTexturesUID = {10, 11};
    material->GetInputs()[1].componentLabels = {"x", "y"};
    bool ok = WriteStoredRecordSeeds(folder, "bricks", *material, 0);
    DestroyOneObject(material);

    // A texture with 2 x 2 baked RGBA32 pixels and their 1 x 1 level.
    auto* texture = NewResetObject<ProceduralTexture>();
    texture->SetFormat(1);
    texture->GetBakedParameters() = {2, 2, 2, 4};
    texture->GetBakedData().assign(20, 0x80);
    ok &= WriteStoredRecordSeeds(folder, "baked", *texture, 0x4);
    DestroyOneObject(texture);
    return ok ? 0 : 1;
}

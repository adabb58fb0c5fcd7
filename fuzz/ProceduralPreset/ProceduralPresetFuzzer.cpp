// A preset text applied to a procedural material with inputs of every
// engine type (and names the reader treats apart), then written again: the
// written preset must apply to the material without changing any value.

#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Shaders/Shader.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"
#include "fuzz/ProceduralPreset/PresetMaterial.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    auto* material = NewResetObject<ProceduralMaterial>();
    FillPresetInputs(*material);
    material->SetPreset(std::string(reinterpret_cast<const char*>(data), size));
    const std::string written = material->GetPreset();
    const std::vector<SubstanceInput> before = material->GetInputs();
    if (!material->SetPreset(written))
        std::abort();
    const std::vector<SubstanceInput>& after = material->GetInputs();
    for (size_t i = 0; i < before.size(); ++i)
        for (int c = 0; c < 4; ++c)
        {
            float a = before[i].value.scalar[c], b = after[i].value.scalar[c];
            // An enumeration keeps a fraction that still names its item
            // (1.5 names item 1); a preset writes the whole value, which is
            // what the engine is handed either way.
            if (IsSubstanceIntegerType(before[i].internalType))
            {
                a = float(SubstanceTruncatedInt(a));
                b = float(SubstanceTruncatedInt(b));
            }
            // Six decimals of a float, what "%f" keeps of it: half a millionth,
            // and the float's own rounding when read back.
            if (!(a == b || std::abs(a - b) <= 5e-7f + 1e-7f * std::abs(a)) && !(a != a && b != b))
            {
                std::fprintf(stderr, "%s[%d]: %.9g became %.9g\n", before[i].name.c_str(), c, double(a), double(b));
                std::abort();
            }
        }
    DestroyOneObject(material);
    return 0;
}

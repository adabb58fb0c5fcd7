#pragma once
// The procedural material of the preset target: one input of each engine
// type, a clamped one, an enumeration, and the names the reader skips.

#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"

inline void FillPresetInputs(ProceduralMaterial& material)
{
    std::vector<SubstanceInput>& inputs = material.GetInputs();
    inputs.clear();
    const struct
    {
        const char* name;
        int internalType;
    } kinds[] = {{"f1", 0}, {"f2", 1}, {"f3", 2}, {"f4", 3}, {"i1", 4}, {"image", 5}, {"i2", 8}, {"i3", 9},
                 {"i4", 10}, {"odd", 6}, {"$randomseed", 4}, {"$outputsize", 8}, {"$normalformat", 4},
                 {"subtype", 0}};
    unsigned uid = 1;
    for (const auto& kind : kinds)
    {
        SubstanceInput input;
        input.name = kind.name;
        input.internalType = kind.internalType;
        input.internalIdentifier = uid++;
        // Integer inputs hold whole numbers, as applying a value leaves them.
        input.value.scalar[0] = IsSubstanceIntegerType(kind.internalType) ? 1.0f : 0.5f;
        inputs.push_back(input);
    }
    inputs[0].flags |= kSubstanceInputClamp;
    inputs[0].minimum = -2.0f;
    inputs[0].maximum = 2.0f;
    inputs[4].type = kSubstanceInputKindEnum;
    inputs[4].enumValues = {{1, "one"}, {4, "four"}};
    inputs[4].value.scalar[0] = 1.0f;
}

#pragma once
// Fixed-function states for the Direct3D 11 pair tests: combiner words and a
// table of states covering lights, every coordinate source, every combiner
// operation and modifier, each fog mode and alpha function, eight units.

#include "Runtime/GraphicsDevice/Direct3D11/D3D11FixedFunction.h"

#include <cstdint>
#include <vector>

// Combiner words: source 0 in bits 16-17 (modifier 18-23), source 1 in 0-1
// (modifier 2-7), the operation in 8-15, the scale in 24-31.
inline uint32_t D3D11FFWord(int operation, int source0, int source1, int scale = 1, int modifier0 = 0, int modifier1 = 0)
{
    return uint32_t(source0) << 16 | uint32_t(modifier0) << 18 | uint32_t(source1) | uint32_t(modifier1) << 2 |
           uint32_t(operation) << 8 | uint32_t(scale) << 24;
}
// The three-argument form: bit 15, the operation by bits 13-14 (lerp,
// multiply-add, multiply-add signed, multiply-subtract), source 2 in 8-9.
inline uint32_t D3D11FFWord3(int form, int source0, int source1, int source2)
{
    return 0x8000u | uint32_t(form) << 13 | uint32_t(source2) << 8 | uint32_t(source0) << 16 | uint32_t(source1) |
           1u << 24;
}

inline FixedFunctionStateD3D11 D3D11FFUnits(int units, uint32_t colorWord, uint32_t alphaWord)
{
    FixedFunctionStateD3D11 state;
    state.texUnitCount = units;
    for (int unit = 0; unit < units; ++unit)
    {
        state.texUnitColorCombiner[unit] = colorWord;
        state.texUnitAlphaCombiner[unit] = alphaWord;
    }
    return state;
}

// The states of the table: lights, every coordinate source, every combiner
// operation and modifier, each fog mode and alpha function, eight units.
inline std::vector<FixedFunctionStateD3D11> D3D11FFTableOfStates()
{
    std::vector<FixedFunctionStateD3D11> states;
    for (const int lights : {0, 1, 4, 8})
        for (const int specular : {0, 1})
            for (const int material : {0, 1, 2})
            {
                FixedFunctionStateD3D11 state;
                state.lightingEnabled = 1;
                state.lightCount = lights;
                state.specularEnabled = uint8_t(specular);
                state.colorMaterial = material;
                state.useUniformInsteadOfVertexColor = uint8_t(material == 1);
                states.push_back(state);
            }
    for (int code = 0; code < 16; ++code)
    {
        FixedFunctionStateD3D11 state = D3D11FFUnits(2, D3D11FFWord(1, 0, 1), D3D11FFWord(1, 0, 1));
        state.SetTexSource(0, code);
        state.SetTexSource(1, (code + 3) % 16);
        state.texUnitProjected = code % 3 == 0 ? 1u : 0u;
        state.texUnitCube = code % 5 == 1 ? 2u : 0u;
        state.texUnit3D = code % 7 == 2 ? 1u : 0u;
        states.push_back(state);
    }
    for (int operation = 0; operation <= 10; ++operation)
        for (int modifier = 0; modifier < 4; ++modifier)
            for (const int scale : {1, 2, 4})
            {
                const uint32_t word =
                    operation >= 5 && operation != 6 && operation != 7
                        ? D3D11FFWord3(operation == 5 ? 0 : operation == 8 ? 1 : operation == 10 ? 2 : 3, 1, 2, 3) |
                              uint32_t(modifier) << 18
                        : D3D11FFWord(operation, 1, 2, scale, modifier, 3 - modifier);
                states.push_back(D3D11FFUnits(1, word, operation % 2 ? word : D3D11FFWord(1, 0, 1)));
            }
    for (int fog = 0; fog <= 3; ++fog)
        for (int alpha = 0; alpha <= 8; ++alpha)
        {
            FixedFunctionStateD3D11 state = D3D11FFUnits(alpha % 3, D3D11FFWord(1, 0, 1), D3D11FFWord(0, 1, 0));
            state.fogMode = fog;
            state.alphaTest = alpha;
            states.push_back(state);
        }
    FixedFunctionStateD3D11 eight = D3D11FFUnits(8, D3D11FFWord(1, 0, 1), D3D11FFWord(1, 1, 0));
    eight.lightingEnabled = 1;
    eight.lightCount = 8;
    eight.specularEnabled = 1;
    eight.fogMode = 2;
    for (int unit = 0; unit < 8; ++unit)
        eight.SetTexSource(unit, unit % 2 ? 10 : unit);
    states.push_back(eight);
    // The end-to-end game's lit state: the colour held through three specular
    // lights while the reflection waits for the sphere map.
    FixedFunctionStateD3D11 held = D3D11FFUnits(2, D3D11FFWord(1, 0, 1), D3D11FFWord(1, 0, 1));
    held.lightingEnabled = 1;
    held.lightCount = 3;
    held.specularEnabled = 1;
    held.colorMaterial = 2;
    held.fogMode = 3;
    held.SetTexSource(0, 8);
    held.SetTexSource(1, 11);
    states.push_back(held);
    return states;
}


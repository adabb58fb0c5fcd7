#pragma once
// What a draw binds for the stages of texture combiners: each stage's texture
// binding and constant colour, looked up on the main thread by the material
// system, with where each came from for a recording. Filled for all the
// stages the combiners were made with, in their order, by the caller's
// source when a device binds them (a device that binds nothing never asks).

#include "Runtime/GraphicsDevice/GfxPatchTables.h"
#include "Runtime/GraphicsDevice/TexEnv.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct CombinerStageValues
{
    std::vector<TexEnvData> bindings;
    std::vector<float> colors;          // four per stage
    // Per stage: what of the binding a recording looks up again (flags 0:
    // fixed; the offset is the stage's among the bindings).
    std::vector<GfxTexEnvPatch> texEnvs;
    std::vector<int> wholeNames;        // per stage: a whole-vector colour property to look up again, -1 none
    std::vector<int> componentNames;    // four per stage: each component's property to look up again, -1 none

    // count stages of fixed bindings (no texture) and colours (zero).
    void Reset(size_t count);
    size_t GetStageCount() const { return bindings.size(); }
    const float (*ColorRows() const)[4] { return reinterpret_cast<const float(*)[4]>(colors.data()); }
};

class CombinerStageSource
{
public:
    virtual void PrepareStageValues(CombinerStageValues& out) const = 0;

protected:
    ~CombinerStageSource() = default;
};

// The source's values for a draw of combiners with stageCount stages; false
// (logged) when they do not cover every stage.
bool PrepareCombinerStageValues(const CombinerStageSource& source, size_t stageCount, CombinerStageValues& out);

// What a device's SetTextureCombiners does for combiners of stageCount
// stages: the source's values handed to its threadable form, nothing when
// they do not cover every stage.
template <class Device, class Handle>
void SetTextureCombinersFromSource(Device& device, Handle combiners, const CombinerStageSource& source,
                                   size_t stageCount)
{
    CombinerStageValues values;
    if (PrepareCombinerStageValues(source, stageCount, values))
        device.SetTextureCombinersThreadable(combiners, values.bindings.data(), values.ColorRows());
}

// A stage's combiner word split up: operation 0-10 (replace, modulate, add,
// add signed, subtract, lerp, dot3, dot3rgba, multiply-add,
// multiply-subtract, multiply-add signed), three sources (0 previous, 1
// texture, 2 constant, 3 primary), three modifiers (0 none, 1 alpha, 2 one
// minus, 3 one minus alpha) and the scale (1, 2 or 4). Source 0 is bits
// 16-17 with its modifier in 18-23, source 1 bits 0-1 with 2-7, the scale
// bits 24-31; with bit 15 the three-argument form: source 2 in bits 8-9,
// its modifier ((bits 8-15 & 0x18) | 4) >> 2, the operation by bits 13-14
// from (5, 8, 10, 9), 10 becoming 5 when allowThreeArgumentLerp is clear.
// Otherwise the operation is bits 8-15 and source 2 and its modifier 0.
void DecodeTextureCombiner(uint32_t word, int& operation, int sources[3], int modifiers[3], int& scale,
                           bool allowThreeArgumentLerp);

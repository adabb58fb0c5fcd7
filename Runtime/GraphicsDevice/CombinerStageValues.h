#pragma once
// What a draw binds for the stages of texture combiners: each stage's texture
// binding and constant colour, looked up on the main thread through
// GfxPropertyServices, with where each came from for a recording.

#include "Runtime/GraphicsDevice/TexEnv.h"

#include <cstddef>
#include <vector>

class PropertySheet;
struct TextureCombinerStage;

struct CombinerStageValues
{
    std::vector<TexEnvData> bindings;
    std::vector<float> colors;          // four per stage
    std::vector<int> looked;            // GfxTexEnvSource bits per stage
    std::vector<int> wholeNames;        // per stage, as EvaluateParam answers
    std::vector<int> componentNames;    // four per stage

    void Prepare(const TextureCombinerStage* stages, size_t count, const PropertySheet* props);
    const float (*ColorRows() const)[4] { return reinterpret_cast<const float(*)[4]>(colors.data()); }
};

#pragma once
// What a draw binds for the stages of texture combiners: each stage's texture
// binding and constant colour, looked up on the main thread by the material
// system, with where each came from for a recording. Filled for all the
// stages the combiners were made with, in their order, by the caller's
// source when a device binds them (a device that binds nothing never asks).

#include "Runtime/GraphicsDevice/GfxPatchTables.h"
#include "Runtime/GraphicsDevice/TexEnv.h"

#include <cstddef>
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

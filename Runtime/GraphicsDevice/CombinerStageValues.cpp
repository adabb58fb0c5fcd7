#include "Runtime/GraphicsDevice/CombinerStageValues.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"

void CombinerStageValues::Reset(size_t count)
{
    bindings.assign(count, TexEnvData());
    colors.assign(count * 4, 0.0f);
    texEnvs.assign(count, GfxTexEnvPatch());
    for (size_t i = 0; i < count; ++i)
        texEnvs[i].offset = static_cast<uint32_t>(i * sizeof(TexEnvData));
    wholeNames.assign(count, -1);
    componentNames.assign(count * 4, -1);
}

bool PrepareCombinerStageValues(const CombinerStageSource& source, size_t stageCount, CombinerStageValues& out)
{
    source.PrepareStageValues(out);
    if (out.GetStageCount() >= stageCount)
        return true;
    ErrorString("SetTextureCombiners: the values do not cover the combiners' stages");
    return false;
}

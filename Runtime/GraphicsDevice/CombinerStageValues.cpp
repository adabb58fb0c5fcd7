#include "Runtime/GraphicsDevice/CombinerStageValues.h"

#include "Runtime/GraphicsDevice/GfxPatchInfo.h"

void CombinerStageValues::Reset(size_t count)
{
    bindings.assign(count, TexEnvData());
    colors.assign(count * 4, 0.0f);
    looked.assign(count, kGfxTexEnvFixed);
    wholeNames.assign(count, -1);
    componentNames.assign(count * 4, -1);
}

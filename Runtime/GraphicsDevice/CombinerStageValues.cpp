#include "Runtime/GraphicsDevice/CombinerStageValues.h"

#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/GraphicsDevice/GfxPatchInfo.h"

void CombinerStageValues::Prepare(const TextureCombinerStage* stages, size_t count, const PropertySheet* props)
{
    bindings.assign(count, TexEnvData());
    colors.assign(count * 4, 0.0f);
    looked.assign(count, kGfxTexEnvFixed);
    wholeNames.assign(count, -1);
    componentNames.assign(count * 4, -1);
    GfxPropertyServices& properties = GfxPropertyServices::Get();
    for (size_t i = 0; i < count; ++i)
    {
        looked[i] = properties.PrepareTexEnv(props, stages[i].textureName, stages[i].matrixName, &bindings[i]);
        if (stages[i].constantColor)
            wholeNames[i] =
                properties.EvaluateParam(*stages[i].constantColor, props, &colors[i * 4], &componentNames[i * 4]);
    }
}

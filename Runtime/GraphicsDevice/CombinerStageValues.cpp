/*
 * Sizes and checks the per-stage values a combiner draw binds, and unpacks the word that describes
 * one stage.
 */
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
    // Extra stages are accepted; only too few make the call fail, and out then still holds what
    // the source wrote.
    if (out.GetStageCount() >= stageCount)
        return true;
    ErrorString("SetTextureCombiners: the values do not cover the combiners' stages");
    return false;
}

void DecodeTextureCombiner(uint32_t word, int& operation, int sources[3], int modifiers[3], int& scale,
                           bool allowThreeArgumentLerp)
{
    sources[0] = int((word >> 16) & 3u);
    modifiers[0] = int((word >> 18) & 63u);
    sources[1] = int(word & 3u);
    modifiers[1] = int((word >> 2) & 63u);
    scale = int(word >> 24);
    const uint32_t low = (word >> 8) & 255u;
    // Bit 15 is also the top bit of the operation byte, so a two-argument operation has to stay
    // below 128.
    if (word & 0x8000u)
    {
        static const int kThreeArgumentOperations[4] = {5, 8, 10, 9};
        sources[2] = int((word >> 8) & 3u);
        // The forced 4 makes the result odd: bits 11-12 of the word select 1, 3, 5 or 7.
        modifiers[2] = int(((low & 0x18u) | 4u) >> 2);
        // 0xC000 has 2 in bits 13-14 and selects 10, which becomes 5 if three-argument lerp is not
        // allowed.
        operation = kThreeArgumentOperations[(word >> 13) & 3u];
        if (!allowThreeArgumentLerp && operation == 10)
            operation = 5;
    }
    else
    {
        operation = int(low);
        sources[2] = 0;
        modifiers[2] = 0;
    }
}

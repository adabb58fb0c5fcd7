/*
 * Turns a channel name into its number by linear search; the table must keep the order of
 * ShaderChannel, because the position found is the result.
 */
#include "Runtime/GraphicsDevice/ShaderChannels.h"

#include "Runtime/CoreServices/Strings/StringUtility.h"

ShaderChannel GetShaderChannelIndex(const char* name)
{
    static const char* const kNames[kShaderChannelCount] = {"VERTEX", "NORMAL", "COLOR", "TEXCOORD", "TEXCOORD1", "TANGENT"};
    if (!name)
        return kShaderChannelNone;
    for (int i = 0; i < kShaderChannelCount; ++i)
        if (StrICmp(name, kNames[i]) == 0)
            return static_cast<ShaderChannel>(i);
    return kShaderChannelNone;
}

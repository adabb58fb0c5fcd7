#include "Runtime/Shaders/ShaderKeywordSet.h"

ShaderKeywordSet& GetGlobalShaderKeywords()
{
    // Constant-initialised: safe to use from any static initialiser.
    static constinit ShaderKeywordSet s_GlobalKeywords;
    return s_GlobalKeywords;
}

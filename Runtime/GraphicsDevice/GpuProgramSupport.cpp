#include "Runtime/GraphicsDevice/GpuProgramSupport.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"

#include <cstring>
#include <initializer_list>

namespace
{
bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool StartsWithAny(const char* text, std::initializer_list<const char*> prefixes)
{
    for (const char* prefix : prefixes)
        if (StartsWith(text, prefix))
            return true;
    return false;
}
} // namespace

bool IsGpuProgramTextSupported(GfxDeviceRenderer renderer, int d3d11FeatureLevel, const char* text)
{
    if (renderer == kGfxRendererNull)
        return true;
    if (!text)
        return false;
    // Tested in this order: "!!GLES3" before "!!GLES".
    if (StartsWithAny(text, {"!!ARBvp1.0", "3.0-!!ARBvp1.0", "!!ARBfp1.0", "3.0-!!ARBfp1.0", "!!GLSL"}))
        return renderer == kGfxRendererOpenGL;
    if (StartsWith(text, "!!GLES3"))
        return renderer == kGfxRendererOpenGLES30;
    if (StartsWith(text, "!!GLES"))
        return renderer == kGfxRendererOpenGLES20;
    if (StartsWith(text, "!!ATIfs1.0"))
    {
        PrintConsole("@TODO: found ATIfs1.0 shader; those are not supported anymore\n");
        return false;
    }
    if (StartsWithAny(text, {"vs_1_1", "vs_2_0", "vs_3_0", "ps_2_0", "ps_3_0"}))
        return renderer == kGfxRendererD3D9;
    if (StartsWithAny(text, {"vs_4_0_level_9", "ps_4_0_level_9"}))
        return renderer == kGfxRendererD3D11 && d3d11FeatureLevel < kD3D11FeatureLevel10_0;
    if (StartsWithAny(text, {"vs_dx11", "vs_4_0", "vs_5_0", "ps_dx11", "ps_4_0", "ps_5_0", "gs_4_0", "gs_5_0",
                             "hs_5_0", "ds_5_0"}))
        return renderer == kGfxRendererD3D11 && d3d11FeatureLevel >= kD3D11FeatureLevel10_0;
    if (StartsWithAny(text, {"vs_360", "ps_360", "sce_vp_rsx", "sce_fp_rsx", "agal_vs", "agal_ps", "sce_vp_psp2",
                             "sce_fp_psp2", "sce_vs", "sce_ps", "sce_hs", "sce_ds", "sce_gs", "metal_vs", "metal_fs"}))
        return false;
    return true;
}

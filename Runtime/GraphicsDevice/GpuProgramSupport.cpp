/*
 * Matches the kind of a program text against the renderer, and for Direct3D 11 against the feature
 * level too, without touching a device.
 */
#include "Runtime/GraphicsDevice/GpuProgramSupport.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"

bool IsGpuProgramTextSupported(GfxDeviceRenderer renderer, int d3d11FeatureLevel, const char* text)
{
    // Tested before the text, so the null device accepts even a null pointer, which other
    // renderers refuse.
    if (renderer == kGfxRendererNull)
        return true;
    if (!text)
        return false;
    switch (GetGpuProgramKind(text, nullptr))
    {
    case kGpuProgramKindARBVertex:
    case kGpuProgramKindARBFragment:
    case kGpuProgramKindGLSL: return renderer == kGfxRendererOpenGL;
    case kGpuProgramKindGLES3: return renderer == kGfxRendererOpenGLES30;
    case kGpuProgramKindGLES: return renderer == kGfxRendererOpenGLES20 || renderer == kGfxRendererOpenGLES20Desktop;
    case kGpuProgramKindATIfs:
        PrintConsole("@TODO: found ATIfs1.0 shader; those are not supported anymore\n");
        return false;
    case kGpuProgramKindD3D9Vertex:
    case kGpuProgramKindD3D9Pixel: return renderer == kGfxRendererD3D9;
    // The two Direct3D 11 groups exclude each other: index 2 runs only the level 9 programs, index
    // 3 only the full ones.
    case kGpuProgramKindD3D11Level9Vertex:
    case kGpuProgramKindD3D11Level9Pixel:
        return renderer == kGfxRendererD3D11 && d3d11FeatureLevel < kD3D11FeatureLevel10_0;
    case kGpuProgramKindD3D11Vertex:
    case kGpuProgramKindD3D11Pixel:
    case kGpuProgramKindD3D11Geometry:
    case kGpuProgramKindD3D11Hull:
    case kGpuProgramKindD3D11Domain:
        return renderer == kGfxRendererD3D11 && d3d11FeatureLevel >= kD3D11FeatureLevel10_0;
    case kGpuProgramKindOtherPlatform: return false;
    // Text without a known prefix, the empty string included, is let through.
    case kGpuProgramKindNone: return true;
    }
    return true;
}

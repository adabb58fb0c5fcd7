#pragma once
// Whether a device can run a shader pass's program, told by the first
// characters of its text, without creating anything.

#include "Runtime/GraphicsDevice/GfxDeviceRenderer.h"

// Direct3D 11 feature levels from this index up run the full programs (10.0).
constexpr int kD3D11FeatureLevel10_0 = 3;

// For a device of the renderer kind (and, for Direct3D 11, its feature level
// index). The null device accepts every text; other platforms' programs are
// refused everywhere; text of no known kind is accepted.
bool IsGpuProgramTextSupported(GfxDeviceRenderer renderer, int d3d11FeatureLevel, const char* text);

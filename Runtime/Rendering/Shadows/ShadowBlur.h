#pragma once
// Softens a light's collected screen-space shadow with an eight-tap blur whose
// radius follows the light's softness:
//
//   RenderTexture* blurred = BlurScreenShadowMap(collected, camera.GetFar(), softness, fade);
//   ... the lighting passes sample it ...
//   GetTemporaryRenderTexturePool().ReleaseTempBuffer(blurred);
//
// The collected texture goes back to the pool; the blurred one is the caller's.

#include "Runtime/CoreServices/Math/Vector4f.h"

class RenderTexture;

// The eight taps for a blur of that softness over a pixel rectangle of
// pixelWidth x pixelHeight (its area relative to 640 x 480, clamped to 1..2,
// scales the radius), in units of the collected texture's texel size.
void CalculateShadowBlurOffsets(float softness, float pixelWidth, float pixelHeight, float texelWidth,
                                float texelHeight, Vector4f offsets[8]);

// Whether the rotated blur suits the device: its fill rate is at least 4000
// or unknown (-1).
bool UseRotatedShadowBlur(int pixelFillrate);

RenderTexture* BlurScreenShadowMap(RenderTexture* collected, float farPlane, float softness, float softnessFade);

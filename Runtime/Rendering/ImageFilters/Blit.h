#pragma once
// Full-screen quads from a source texture into a render texture (or the back
// buffer) through a material's passes: the scripts' Graphics.Blit and
// BlitMultiTap, the image-filter chain's final copy, and any engine step that
// copies one surface into another through a shader.
//
//   BlitCopy(source, destination);                  // "Hidden/BlitCopy", every pass
//   Blit(source, nullptr, material, 1, true);       // the material's pass 1 into the back buffer
//
// Each call works inside or outside the player loop's frame (it opens one
// when none is open). Main thread only.

#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"

class Material;
class RenderTexture;
class Texture;

// What a blit inside an image filter's callback needs to know: the filter's
// source and destination while the callback runs.
struct ImageFilterContext
{
    bool insideFilter = false;
    RenderTexture* source = nullptr;
    RenderTexture* destination = nullptr;
};
ImageFilterContext& GetImageFilterContext();

// Pass -1 draws every pass of the material in order; an invalid pass logs
// "Invalid pass number for Graphics.Blit" and draws nothing. Without
// setDestination the active target stays (unless it is multisampled).
void Blit(Texture* source, RenderTexture* destination, Material* material, int pass, bool setDestination);
// Each pass draws one quad whose texture units 0..count-1 get the corner's
// coordinates moved by the tap's offset in texels.
void BlitMultiTap(Texture* source, RenderTexture* destination, Material* material, int count,
                  const Vector2f* offsets);
// Through the built-in copy material; does nothing when its shader is missing.
void BlitCopy(Texture* source, RenderTexture* destination);

// The surfaces a blit into destination (null: the back buffer) draws into.
void GetBlitTargetSurfaces(RenderTexture* destination, RenderSurfaceHandle& color, RenderSurfaceHandle& depth);

// The built-in copy material, made on first use; null without its shader.
Material* GetBlitCopyMaterial();

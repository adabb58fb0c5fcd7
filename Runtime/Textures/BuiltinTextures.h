#pragma once
// The small textures shaders and the renderer fall back on: plain colours,
// ramps, the default normal map, a random-rotation noise, the light
// attenuation lookup, a radial falloff and the neutral texture that texture
// properties without a texture sample. Made once, when graphics start, hidden
// from the scene; the named ones become the device's built-in texture values
// and the neutral one the default of 2D and any-dimension properties
// (DefaultTextures.h).
//
//   CreateBuiltinTextures();                      // graphics start-up
//   TextureID grey = GetDefaultTextureID(kTexDim2D);

#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/CoreServices/Memory/MemoryLabel.h"

#include <cstdint>

class Texture2D;

// Creates them the first time only (again after the engine's clean-up has
// destroyed them), then registers the named ones with the current device.
void CreateBuiltinTextures();

// The textures themselves: Texture2D::GetWhiteTexture and its kin (Texture2D.h).

// Fills one texel: its pixel bytes, x, y and the texture's width and height.
typedef void (*BuiltinTexelFunction)(std::uint8_t* texel, int x, int y, int width, int height);

// A hidden texture of the engine's own, filled texel by texel and uploaded.
Texture2D* CreateBuiltinTexture2D(int width, int height, int format, int flags, BuiltinTexelFunction fill,
                                  bool clamped = false, MemoryLabel label = kMemTexture);

#pragma once
// The small textures shaders and the renderer fall back on: plain colours,
// ramps, the default normal map, a random-rotation noise, the light
// attenuation lookup, a radial falloff and the neutral texture that texture
// properties without a texture sample. Made once, when graphics start, hidden
// from the scene; the named ones become the device's built-in texture values
// and the neutral ones (plain, volume, cube) the defaults of properties of
// their dimension (DefaultTextures.h). The volume ones, the neutral volume and
// the dither mask, exist only on devices that take volume textures.
//
//   CreateBuiltinTextures();                      // graphics start-up
//   TextureID grey = GetDefaultTextureID(kTexDim2D);

#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/CoreServices/Memory/MemoryLabel.h"

#include <cstdint>

class Cubemap;
class Texture2D;
class Texture3D;

// Creates them the first time only (again after the engine's clean-up has
// destroyed them), then registers the named ones with the current device.
void CreateBuiltinTextures();

// The textures themselves: Texture2D::GetWhiteTexture and its kin (Texture2D.h).

// Fills one texel: its pixel bytes, x, y and the texture's width and height.
typedef void (*BuiltinTexelFunction)(std::uint8_t* texel, int x, int y, int width, int height);

// A hidden texture of the engine's own, filled texel by texel and uploaded.
Texture2D* CreateBuiltinTexture2D(int width, int height, int format, int flags, BuiltinTexelFunction fill,
                                  bool clamped = false, MemoryLabel label = kMemTexture);

// Fills one texel of a cube map, given its direction from the centre (not normalised).
typedef void (*BuiltinCubeTexelFunction)(std::uint8_t* texel, float x, float y, float z);
// Fills one texel of a volume: x, y, z and the volume's sides.
typedef void (*BuiltinVolumeTexelFunction)(std::uint8_t* texel, int x, int y, int z, int width, int height, int depth);

// Hidden volume and cube textures of the engine's own, filled and uploaded; the cube map is clamped.
Texture3D* CreateBuiltinTexture3D(int width, int height, int depth, int format, BuiltinVolumeTexelFunction fill);
Cubemap* CreateBuiltinCubemap(int size, int format, BuiltinCubeTexelFunction fill);

// The neutral texture's ID for a property of this dimension: 2 (and 5, any)
// plain, 3 volume (0 without volume textures), 4 cube; 0 for the rest.
TextureID GetDefaultTextureIDForDimension(int dimension);

#pragma once
// Immediate drawing of a texture into a GUI rectangle (origin top left, y
// down): a plain quad, or a nine-slice grid whose borders keep their texel
// size while the middle stretches. The immediate-mode GUI's styles and the
// scripts' texture drawing share it.
//
//   DrawGUITexture(Rectf(10, 10, 64, 32), texture, Rectf(0, 0, 1, 1), 4, 4, 4, 4, ColorRGBA32(255, 255, 255, 255));
//
// The geometry goes straight into the device's dynamic buffer; nothing is
// kept between draws. Main thread only.

#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

#include <cstdint>

class Material;
class Texture;

struct GUITextureVertex
{
    Vector3f position;
    ColorRGBA32 color;
    Vector2f uv;
};

// Room for the larger of the two shapes.
constexpr int kGUITextureMaxVertices = 16;
constexpr int kGUITextureMaxIndices = 54;

struct GUITextureGeometry
{
    GUITextureVertex vertices[kGUITextureMaxVertices];
    uint16_t indices[kGUITextureMaxIndices];
    int vertexCount = 0;
    int indexCount = 0;
};

// The quad (all borders 0) or the 4 x 4 grid over rect, with texture
// coordinates from the source rect and the texture's size in texels.
void BuildGUITextureGeometry(const Rectf& rect, int textureWidth, int textureHeight, const Rectf& source, int left,
                             int right, int top, int bottom, ColorRGBA32 color, GUITextureGeometry& out);

// The 4 x 4 grid over rect in pixels (origin bottom left, y up) showing the
// whole texture: what a GUITexture element draws, with borders or without.
void BuildGUIElementTextureGeometry(const Rectf& rect, int textureWidth, int textureHeight, int left, int right,
                                    int top, int bottom, ColorRGBA32 color, GUITextureGeometry& out);

// The `_MainTex` scale that shows only the texture's own texels when the device
// stores it padded to powers of two; else its own UV scale.
Vector2f GetGUITextureScale(const Texture& texture);

// The material every GUI texture draws with unless given one ("Internal-GUITexture.shader");
// null while the built-in shader cannot be found.
Material* GetDefaultGUITextureMaterial();
// Destroys it (the GUI's clean-up); the next use makes it again.
void CleanupDefaultGUITextureMaterial();

// Draws texture into rect with every pass of material (the default one when
// null). A null texture is logged and draws nothing.
void DrawGUITexture(const Rectf& rect, Texture* texture, const Rectf& source, int left, int right, int top,
                    int bottom, ColorRGBA32 color, Material* material = nullptr);
// Draws built geometry with every pass of material, its `_MainTex` the texture.
void DrawGUITextureGeometry(const GUITextureGeometry& geometry, Texture& texture, Material& material);

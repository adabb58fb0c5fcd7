#pragma once
// The shader property names the engine's own rendering code sets, interned
// once while static initialisers run, so that render loops, terrain, sprites,
// image filters and the devices find ready identifiers (FastPropertyName.h).
// Grouped by the code that sets them; "_MainTex" appears under every user and
// is one identifier everywhere.

#include "Runtime/GraphicsDevice/FastPropertyName.h"

namespace ShaderPropertyNames
{
// Lights, deferred lighting and shadows.
namespace Lighting
{
extern FastPropertyName ShadowMapTexture;        // "_ShadowMapTexture"
extern FastPropertyName LightPos;                // "_LightPos"
extern FastPropertyName LightDir;                // "_LightDir"
extern FastPropertyName LightColor;              // "_LightColor"
extern FastPropertyName LightTexture0;           // "_LightTexture0"
extern FastPropertyName LightBuffer;             // "_LightBuffer"
extern FastPropertyName LightAsQuad;             // "_LightAsQuad"
extern FastPropertyName LightTextureB0;          // "_LightTextureB0"
extern FastPropertyName ShadowProjectionParams;  // "_ShadowProjectionParams"
} // namespace Lighting

// Cameras and their depth textures.
namespace Cameras
{
extern FastPropertyName CameraDepthTexture;         // "_CameraDepthTexture"
extern FastPropertyName CameraDepthNormalsTexture;  // "_CameraDepthNormalsTexture"
extern FastPropertyName Reflection;                 // "_Reflection"
} // namespace Cameras

// Lens flares and halos.
namespace FlaresAndHalos
{
extern FastPropertyName FlareTexture;  // "_FlareTexture"
extern FastPropertyName HaloFalloff;   // "_HaloFalloff"
} // namespace FlaresAndHalos

// Image filters.
namespace ImageFilters
{
extern FastPropertyName MainTex;  // "_MainTex"
} // namespace ImageFilters

// GUI texture drawing.
namespace GUITextures
{
extern FastPropertyName MainTex;  // "_MainTex"
} // namespace GUITextures

// Mesh and sprite renderers.
namespace SpriteRenderers
{
extern FastPropertyName MainTex;            // "_MainTex"
extern FastPropertyName MainTexTexelSize;   // "_MainTex_TexelSize"
} // namespace SpriteRenderers

// Textures.
namespace Textures
{
extern FastPropertyName MainTex;  // "_MainTex"
} // namespace Textures

// Grab passes of shaders.
namespace GrabPasses
{
extern FastPropertyName GrabTexture;  // "_GrabTexture"
} // namespace GrabPasses

// Terrain, its grass and its trees.
namespace Terrain
{
extern FastPropertyName MainTex;            // "_MainTex"
extern FastPropertyName GrassMainTex;       // "_MainTex"
extern FastPropertyName TreeMainTex;        // "_MainTex"
extern FastPropertyName Cutoff;             // "_Cutoff"
extern FastPropertyName MaxDistanceSqr;     // "_maxDistanceSqr"
extern FastPropertyName CameraPosition;     // "_CameraPosition"
extern FastPropertyName WaveAndDistance;    // "_WaveAndDistance"
extern FastPropertyName WavingTint;         // "_WavingTint"
extern FastPropertyName CameraRight;        // "_CameraRight"
extern FastPropertyName CameraUp;           // "_CameraUp"
extern FastPropertyName Control;            // "_Control"
extern FastPropertyName Wind;               // "_Wind"
extern FastPropertyName TreeLightDirections[4];  // "_TerrainTreeLightDirections0" .. 3
extern FastPropertyName TreeLightColors[4];      // "_TerrainTreeLightColors0" .. 3
} // namespace Terrain

// Fixed-function emulation of the OpenGL devices.
namespace FixedFunctionGL
{
extern FastPropertyName Transform;    // "_ffTransform"
extern FastPropertyName UVTransform;  // "_ffUVTransform"
} // namespace FixedFunctionGL

// Fog patching of the Direct3D 11 device.
namespace Direct3D11Fog
{
extern FastPropertyName FogPatchConstantBuffer;  // "ZarvoFogPatchCB"
} // namespace Direct3D11Fog
} // namespace ShaderPropertyNames

/*
 * Defines the shared property names as global objects, each built from its text during static
 * initialisation. The macro gives them all one early initialisation order, and within it they are
 * built from top to bottom. Position in the list therefore decides the identifiers: adding,
 * removing or moving a new text shifts those after it, while repeating an earlier text takes no
 * new identifier.
 */
#include "Runtime/Shaders/ShaderPropertyNames.h"

#include "Runtime/CoreServices/Modules/StaticInitOrder.h"

// Interned before any unordered static initialiser runs, so these names get
// the first user identifiers in the order written here.
#define ZARVO_SHADER_NAME ZARVO_STATIC_INIT_ORDER(StaticInitOrderOfSubsystem(10))

namespace ShaderPropertyNames
{
namespace Lighting
{
FastPropertyName ShadowMapTexture ZARVO_SHADER_NAME("_ShadowMapTexture");
FastPropertyName LightPos ZARVO_SHADER_NAME("_LightPos");
FastPropertyName LightDir ZARVO_SHADER_NAME("_LightDir");
FastPropertyName LightColor ZARVO_SHADER_NAME("_LightColor");
FastPropertyName LightTexture0 ZARVO_SHADER_NAME("_LightTexture0");
FastPropertyName LightBuffer ZARVO_SHADER_NAME("_LightBuffer");
FastPropertyName LightAsQuad ZARVO_SHADER_NAME("_LightAsQuad");
FastPropertyName LightTextureB0 ZARVO_SHADER_NAME("_LightTextureB0");
FastPropertyName ShadowProjectionParams ZARVO_SHADER_NAME("_ShadowProjectionParams");
} // namespace Lighting

namespace Cameras
{
FastPropertyName CameraDepthTexture ZARVO_SHADER_NAME("_CameraDepthTexture");
FastPropertyName CameraDepthNormalsTexture ZARVO_SHADER_NAME("_CameraDepthNormalsTexture");
FastPropertyName Reflection ZARVO_SHADER_NAME("_Reflection");
} // namespace Cameras

namespace FlaresAndHalos
{
FastPropertyName FlareTexture ZARVO_SHADER_NAME("_FlareTexture");
FastPropertyName HaloFalloff ZARVO_SHADER_NAME("_HaloFalloff");
} // namespace FlaresAndHalos

namespace ImageFilters
{
// The fifteenth distinct text from the top. The six later objects built from the same text share
// its identifier, so the next new one, "_MainTex_TexelSize", is the sixteenth.
FastPropertyName MainTex ZARVO_SHADER_NAME("_MainTex");
} // namespace ImageFilters

namespace GUITextures
{
FastPropertyName MainTex ZARVO_SHADER_NAME("_MainTex");
} // namespace GUITextures

namespace SpriteRenderers
{
FastPropertyName MainTex ZARVO_SHADER_NAME("_MainTex");
FastPropertyName MainTexTexelSize ZARVO_SHADER_NAME("_MainTex_TexelSize");
} // namespace SpriteRenderers

namespace Textures
{
FastPropertyName MainTex ZARVO_SHADER_NAME("_MainTex");
} // namespace Textures

namespace GrabPasses
{
// ApplyGrabPass builds its name for unnamed grabs from this same text; the two spellings must stay
// equal to mean one property.
FastPropertyName GrabTexture ZARVO_SHADER_NAME("_GrabTexture");
} // namespace GrabPasses

namespace Terrain
{
FastPropertyName MainTex ZARVO_SHADER_NAME("_MainTex");
// Grass and trees have their own objects but the same identifier as MainTex above, so a value set
// through one is seen through all three.
FastPropertyName GrassMainTex ZARVO_SHADER_NAME("_MainTex");
FastPropertyName TreeMainTex ZARVO_SHADER_NAME("_MainTex");
FastPropertyName Cutoff ZARVO_SHADER_NAME("_Cutoff");
// Starts with a small m, unlike its neighbours; the text has to stay as the shaders spell it.
FastPropertyName MaxDistanceSqr ZARVO_SHADER_NAME("_maxDistanceSqr");
FastPropertyName CameraPosition ZARVO_SHADER_NAME("_CameraPosition");
FastPropertyName WaveAndDistance ZARVO_SHADER_NAME("_WaveAndDistance");
FastPropertyName WavingTint ZARVO_SHADER_NAME("_WavingTint");
FastPropertyName CameraRight ZARVO_SHADER_NAME("_CameraRight");
FastPropertyName CameraUp ZARVO_SHADER_NAME("_CameraUp");
FastPropertyName Control ZARVO_SHADER_NAME("_Control");
FastPropertyName Wind ZARVO_SHADER_NAME("_Wind");
// For an array the macro is followed by a braced list instead of a parenthesised text. Elements
// are built in index order, so on a first run through the list the four directions are followed by
// the four colours.
FastPropertyName TreeLightDirections[4] ZARVO_SHADER_NAME = {
    FastPropertyName("_TerrainTreeLightDirections0"), FastPropertyName("_TerrainTreeLightDirections1"),
    FastPropertyName("_TerrainTreeLightDirections2"), FastPropertyName("_TerrainTreeLightDirections3")};
FastPropertyName TreeLightColors[4] ZARVO_SHADER_NAME = {
    FastPropertyName("_TerrainTreeLightColors0"), FastPropertyName("_TerrainTreeLightColors1"),
    FastPropertyName("_TerrainTreeLightColors2"), FastPropertyName("_TerrainTreeLightColors3")};
} // namespace Terrain

namespace FixedFunctionGL
{
FastPropertyName Transform ZARVO_SHADER_NAME("_ffTransform");
FastPropertyName UVTransform ZARVO_SHADER_NAME("_ffUVTransform");
} // namespace FixedFunctionGL

namespace Direct3D11Fog
{
// The only text here without a leading underscore.
FastPropertyName FogPatchConstantBuffer ZARVO_SHADER_NAME("ZarvoFogPatchCB");
} // namespace Direct3D11Fog
} // namespace ShaderPropertyNames

#pragma once
// What the render loops take from a level's baked lighting: whether a
// renderer draws with its lightmap, binding that lightmap (or
// "LIGHTMAP_OFF"), and the light probes' SH for renderers that use probes.
// Every loop (forward, vertex-lit, deferred) calls these per object:
//
//   const bool lightmapped = IsRendererLightmapped(renderer);
//   SetupRendererLightmap(renderer.GetLightmapIndex(), tiling, vertexLit);
//   if (RendererUsesLightProbes(renderer)) AddLightProbesToSH(renderer, worldBounds, sh);
//
// Main thread only; the state belongs to the current level's LightmapSettings.

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/Rendering/Lighting/SphericalHarmonics.h"

class RendererBase;

// The index names an entry of the current settings that has a lightmap.
bool IsLightmapIndexValid(int lightmapIndex);
bool IsRendererLightmapped(const RendererBase& renderer);
// The settings' mode is dual lightmaps.
bool AreDualLightmapsUsed();
// Dual mode with both lightmaps in the forward path.
bool UseDualLightmapsInForward();

// Binds the entry's textures and "LIGHTMAP_ON"; "LIGHTMAP_OFF" for an index
// that names no lightmap. vertexLit also sets the lightmap matrix. True when bound.
bool SetupRendererLightmap(int lightmapIndex, const Vector4f& tilingOffset, bool vertexLit);

// Probes light the renderer: not an intermediate renderer, it asks for them
// and the level's probes have at least one cell.
bool RendererUsesLightProbes(const RendererBase& renderer);
// Adds the interpolated probe coefficients at the renderer's probe position
// (its anchor, else the box centre), starting from its remembered cell.
void AddLightProbesToSH(RendererBase& renderer, const AABB& worldBounds, float sh[kSHFloatCount]);

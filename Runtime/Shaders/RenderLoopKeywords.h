#pragma once
// The keyword indices the render loops switch (KeywordIndexTable.h), looked
// up once while static initialisers run. All but EnableLODFade are built-in
// keywords with fixed indices; EnableLODFade takes the first free index.

namespace RenderLoopKeywords
{
extern int HDRLightPrepassOn;    // "HDR_LIGHT_PREPASS_ON"
extern int EnableLODFade;        // "ENABLE_LOD_FADE"
extern int SoftParticlesOn;      // "SOFTPARTICLES_ON"
extern int VertexLightOn;        // "VERTEXLIGHT_ON"
extern int LightmapOff;          // "LIGHTMAP_OFF"
extern int LightmapOn;           // "LIGHTMAP_ON"
extern int DirLightmapOff;       // "DIRLIGHTMAP_OFF"
extern int DirLightmapOn;        // "DIRLIGHTMAP_ON"
extern int ShadowsOff;           // "SHADOWS_OFF"
extern int ShadowsDepth;         // "SHADOWS_DEPTH"
extern int ShadowsScreen;        // "SHADOWS_SCREEN"
extern int ShadowsCube;          // "SHADOWS_CUBE"
extern int ShadowsSoft;          // "SHADOWS_SOFT"
extern int ShadowsSplitSpheres;  // "SHADOWS_SPLIT_SPHERES"
extern int ShadowsNative;        // "SHADOWS_NATIVE"
} // namespace RenderLoopKeywords

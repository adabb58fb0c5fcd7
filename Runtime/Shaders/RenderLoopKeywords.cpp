/*
 * Fills a set of global keyword indices once, during static initialisation, by passing each
 * keyword's name to the index table. Code that switches keywords can then use plain integers
 * instead of looking up names. The indices are usable only after the initialiser below has run.
 */
#include "Runtime/Shaders/RenderLoopKeywords.h"

#include "Runtime/CoreServices/Modules/StaticInitOrder.h"
#include "Runtime/Shaders/KeywordIndexTable.h"

namespace RenderLoopKeywords
{
// Until the lookup runs, -1 marks an index as not set. These are constant initialisers, so they
// take effect before any initialiser that runs code and cannot overwrite an index already looked
// up. A new keyword needs a definition here, a declaration in the header and a line in the lookup.
int HDRLightPrepassOn = -1;
int EnableLODFade = -1;
int SoftParticlesOn = -1;
int VertexLightOn = -1;
int LightmapOff = -1;
int LightmapOn = -1;
int DirLightmapOff = -1;
int DirLightmapOn = -1;
int ShadowsOff = -1;
int ShadowsDepth = -1;
int ShadowsScreen = -1;
int ShadowsCube = -1;
int ShadowsSoft = -1;
int ShadowsSplitSpheres = -1;
int ShadowsNative = -1;
} // namespace RenderLoopKeywords

namespace
{
// Looked up in this order, before any unordered static initialiser, so the one
// new keyword here takes the first index after the built-ins.
StaticInitCall s_LookUpRenderLoopKeywords ZARVO_STATIC_INIT_ORDER(StaticInitOrderOfSubsystem(10))([] {
    using namespace RenderLoopKeywords;
    HDRLightPrepassOn = KeywordIndexTable::Create("HDR_LIGHT_PREPASS_ON");
    EnableLODFade = KeywordIndexTable::Create("ENABLE_LOD_FADE");
    SoftParticlesOn = KeywordIndexTable::Create("SOFTPARTICLES_ON");
    VertexLightOn = KeywordIndexTable::Create("VERTEXLIGHT_ON");
    LightmapOff = KeywordIndexTable::Create("LIGHTMAP_OFF");
    LightmapOn = KeywordIndexTable::Create("LIGHTMAP_ON");
    DirLightmapOff = KeywordIndexTable::Create("DIRLIGHTMAP_OFF");
    DirLightmapOn = KeywordIndexTable::Create("DIRLIGHTMAP_ON");
    ShadowsOff = KeywordIndexTable::Create("SHADOWS_OFF");
    ShadowsDepth = KeywordIndexTable::Create("SHADOWS_DEPTH");
    ShadowsScreen = KeywordIndexTable::Create("SHADOWS_SCREEN");
    ShadowsCube = KeywordIndexTable::Create("SHADOWS_CUBE");
    ShadowsSoft = KeywordIndexTable::Create("SHADOWS_SOFT");
    ShadowsSplitSpheres = KeywordIndexTable::Create("SHADOWS_SPLIT_SPHERES");
    ShadowsNative = KeywordIndexTable::Create("SHADOWS_NATIVE");
});
} // namespace

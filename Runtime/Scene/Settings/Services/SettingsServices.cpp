/*
 * Answers calls to the graphics device, texture, render loop and occlusion services when no
 * override takes them. A method reports the call, ignores its arguments and returns a fixed answer
 * that fits an absent subsystem, such as false, null, a count of zero, an index of -1 or a no-data
 * code. The answers agree with one another, so a caller that follows them finds no data and
 * nothing to loop over. Output arguments stay as the caller passed them, so the return value has
 * to be looked at before they are read. The only state kept here is the flag in the
 * level-of-detail getter.
 */
#include "Runtime/Scene/Settings/Services/GraphicsDeviceServices.h"
#include "Runtime/Scene/Settings/Services/OcclusionServices.h"
#include "Runtime/Scene/Settings/Services/RenderingServices.h"
#include "Runtime/Scene/Settings/Services/TextureServices.h"

#include <atomic>

// The base classes answer for a player in which the subsystem is not there.

// ---- Graphics device.
GraphicsDeviceServices::~GraphicsDeviceServices() = default;

bool GraphicsDeviceServices::IsGfxDevice() const
{
    ReportMissing("IsGfxDevice");
    return false;
}

bool GraphicsDeviceServices::HasSRGBReadWrite() const
{
    ReportMissing("HasSRGBReadWrite");
    return false;
}

// ---- Textures.
TextureServices::~TextureServices() = default;

void TextureServices::SetAnisotropicFiltering(int)
{
    ReportMissing("SetAnisotropicFiltering");
}

void TextureServices::SetMasterTextureLimit(int, bool)
{
    ReportMissing("SetMasterTextureLimit");
}

// ---- Render loops.
RenderingServices::~RenderingServices() = default;

// Creates nothing, so GetSceneRendererRegistry goes on answering null after this call and the
// matching destroy has nothing to undo.
void RenderingServices::CreateSceneRendererRegistry()
{
    ReportMissing("CreateSceneRendererRegistry");
}

void RenderingServices::DestroySceneRendererRegistry()
{
    ReportMissing("DestroySceneRendererRegistry");
}

SceneRendererRegistryInterface* RenderingServices::GetSceneRendererRegistry()
{
    ReportMissing("GetSceneRendererRegistry");
    return nullptr;
}

// Null is a normal answer here, so callers have to test it before they write the LOD values.
LevelOfDetailRegistryInterface* RenderingServices::GetLevelOfDetailRegistry()
{
    // The render loops may be there without LOD groups: their own line.
    static std::atomic<bool> reported{false};
    // An implementation that overrides the other methods but not this one still lands here. The
    // service's own kMissingText speaks of the render loops as a whole and would be wrong then,
    // hence the separate text and flag. The flag is shared by all calls, and as an atomic it can
    // be used from several threads without a data race.
    ReportMissingService("LOD groups are not built into this player: the quality settings' LOD bias and maximum "
                         "LOD level change nothing",
                         reported);
    return nullptr;
}

// ---- Occlusion culling runtime.
OcclusionServices::~OcclusionServices() = default;

// The null result is the handle that a caller would hand to the methods below. They ignore it, so
// a chain of calls on it ends in zeros and nulls without a dereference.
VisibilityData* OcclusionServices::LoadOcclusionData(const void*, size_t)
{
    ReportMissing("LoadOcclusionData");
    return nullptr;
}

// The 1 is a code for missing data here, while the 1 from TestBoxVisibility means visible; the two
// results must not be read alike.
int OcclusionServices::ValidateOcclusionData(const VisibilityData*)
{
    ReportMissing("ValidateOcclusionData");
    // The runtime's answer for no data.
    return 1;
}

void OcclusionServices::ReleaseOcclusionData(VisibilityData*)
{
    ReportMissing("ReleaseOcclusionData");
}

// The zero belongs with the null from GetOcclusionDataBytes: a caller that copies this many bytes
// from that pointer copies none.
size_t OcclusionServices::GetOcclusionDataSize(const VisibilityData*)
{
    ReportMissing("GetOcclusionDataSize");
    return 0;
}

const void* OcclusionServices::GetOcclusionDataBytes(const VisibilityData*)
{
    ReportMissing("GetOcclusionDataBytes");
    return nullptr;
}

// With a count of zero, a loop over the static objects never asks for a user index.
// GetObjectUserIndex still answers -1 to a direct call, because 0 could be taken for a real first
// entry; the gate methods pair up in the same way.
int OcclusionServices::GetStaticObjectCount(const VisibilityData*)
{
    ReportMissing("GetStaticObjectCount");
    return 0;
}

int OcclusionServices::GetObjectUserIndex(const VisibilityData*, int)
{
    ReportMissing("GetObjectUserIndex");
    return -1;
}

int OcclusionServices::GetGateCount(const VisibilityData*)
{
    ReportMissing("GetGateCount");
    return 0;
}

int OcclusionServices::GetGateUserIndex(const VisibilityData*, int)
{
    ReportMissing("GetGateUserIndex");
    return -1;
}

size_t OcclusionServices::GetGateStateBytes(const VisibilityData*)
{
    ReportMissing("GetGateStateBytes");
    return 0;
}

int OcclusionServices::GetClusterCount(const VisibilityData*)
{
    ReportMissing("GetClusterCount");
    return 0;
}

VisibilityQuery* OcclusionServices::CreateVisibilityQuery(void*, const VisibilityData*)
{
    ReportMissing("CreateVisibilityQuery");
    return nullptr;
}

void OcclusionServices::SetQueryGateStates(VisibilityQuery*, uint32_t*, size_t)
{
    ReportMissing("SetQueryGateStates");
}

VisibilityCamera* OcclusionServices::CreateVisibilityCamera(void*)
{
    ReportMissing("CreateVisibilityCamera");
    return nullptr;
}

void OcclusionServices::SetVisibilityCameraTransform(VisibilityCamera*, const float*, const float*, int, int)
{
    ReportMissing("SetVisibilityCameraTransform");
}

void OcclusionServices::SetVisibilityCameraClipPlanes(VisibilityCamera*, const float*, int)
{
    ReportMissing("SetVisibilityCameraClipPlanes");
}

IndexList* OcclusionServices::CreateIndexList(void*, int*, int, int)
{
    ReportMissing("CreateIndexList");
    return nullptr;
}

// Answers 0 whatever SetIndexListCount was given, as no list holds the count: setting 5 and
// reading it back gives 0.
int OcclusionServices::IndexListCount(const IndexList*)
{
    ReportMissing("IndexListCount");
    return 0;
}

void OcclusionServices::SetIndexListCount(IndexList*, int)
{
    ReportMissing("SetIndexListCount");
}

OcclusionBuffer* OcclusionServices::CreateOcclusionBuffer(void*)
{
    ReportMissing("CreateOcclusionBuffer");
    return nullptr;
}

VisibilityResult* OcclusionServices::CreateVisibilityResult(void*, IndexList*, OcclusionBuffer*)
{
    ReportMissing("CreateVisibilityResult");
    return nullptr;
}

void OcclusionServices::SetVisibilityResultClusterList(VisibilityResult*, IndexList*)
{
    ReportMissing("SetVisibilityResultClusterList");
}

IndexList* OcclusionServices::GetVisibilityResultClusterList(VisibilityResult*)
{
    ReportMissing("GetVisibilityResultClusterList");
    return nullptr;
}

OcclusionBuffer* OcclusionServices::GetVisibilityResultOutputBuffer(VisibilityResult*)
{
    ReportMissing("GetVisibilityResultOutputBuffer");
    return nullptr;
}

// The result object is not filled, so the code returned here is the caller's only sign that its
// cluster list and output buffer hold nothing from this query.
int OcclusionServices::QueryCameraVisibility(VisibilityQuery*, int, VisibilityResult*, const VisibilityCamera*, float,
                                             float, int, int)
{
    ReportMissing("QueryCameraVisibility");
    return kVisibilityQueryNoData;
}

int OcclusionServices::TestBoxVisibility(const OcclusionBuffer*, const float*, const float*, int)
{
    ReportMissing("TestBoxVisibility");
    // Without a runtime nothing can be hidden.
    return 1;
}

int OcclusionServices::QuerySphereVisibility(VisibilityQuery*, IndexList*, int, const float*, int, IndexList*,
                                             IndexList*)
{
    ReportMissing("QuerySphereVisibility");
    return kVisibilityQueryNoData;
}

int OcclusionServices::BuildShadowCasterBuffer(ShadowCasterBuffer*, const VisibilityData*, VisibilityResult*,
                                               const float*, const float*, int, IndexList*, const float*)
{
    ReportMissing("BuildShadowCasterBuffer");
    return kVisibilityQueryNoData;
}

// No caster is taken out of the index list. The no-data code tells the caller that the list was
// not culled, which an unchanged count alone would not show.
int OcclusionServices::CullStaticCastersInSlice(VisibilityQuery*, ShadowCasterBuffer*, IndexList*, int, int)
{
    ReportMissing("CullStaticCastersInSlice");
    return kVisibilityQueryNoData;
}

int OcclusionServices::CullBoxesAgainstShadowCasterBuffer(ShadowCasterBuffer*, IndexList*, const float*, int)
{
    ReportMissing("CullBoxesAgainstShadowCasterBuffer");
    return kVisibilityQueryNoData;
}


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

LevelOfDetailRegistryInterface* RenderingServices::GetLevelOfDetailRegistry()
{
    // The render loops may be there without LOD groups: their own line.
    static std::atomic<bool> reported{false};
    ReportMissingService("LOD groups are not built into this player: the quality settings' LOD bias and maximum "
                         "LOD level change nothing",
                         reported);
    return nullptr;
}

// ---- Occlusion culling runtime.
OcclusionServices::~OcclusionServices() = default;

OcclusionData* OcclusionServices::LoadOcclusionData(const void*, size_t)
{
    ReportMissing("LoadOcclusionData");
    return nullptr;
}

int OcclusionServices::ValidateOcclusionData(const OcclusionData*)
{
    ReportMissing("ValidateOcclusionData");
    // The runtime's answer for no data.
    return 1;
}

void OcclusionServices::ReleaseOcclusionData(OcclusionData*)
{
    ReportMissing("ReleaseOcclusionData");
}

size_t OcclusionServices::GetOcclusionDataSize(const OcclusionData*)
{
    ReportMissing("GetOcclusionDataSize");
    return 0;
}

const void* OcclusionServices::GetOcclusionDataBytes(const OcclusionData*)
{
    ReportMissing("GetOcclusionDataBytes");
    return nullptr;
}


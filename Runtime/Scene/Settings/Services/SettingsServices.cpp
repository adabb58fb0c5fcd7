#include "Runtime/Scene/Settings/Services/GraphicsDeviceServices.h"
#include "Runtime/Scene/Settings/Services/OcclusionServices.h"
#include "Runtime/Scene/Settings/Services/RenderingServices.h"
#include "Runtime/Scene/Settings/Services/TextureServices.h"

// The base classes answer for a player in which the subsystem is not there.

namespace
{
template <class Services>
struct Installed
{
    static Services s_None;
    static Services* s_Current;
};
template <class Services>
Services Installed<Services>::s_None;
template <class Services>
Services* Installed<Services>::s_Current = nullptr;

template <class Services>
Services& Current()
{
    Services* current = Installed<Services>::s_Current;
    return current ? *current : Installed<Services>::s_None;
}

template <class Services>
void Install(Services* services)
{
    Installed<Services>::s_Current = services;
}
} // namespace

// ---- Graphics device.
GraphicsDeviceServices::~GraphicsDeviceServices() = default;

bool GraphicsDeviceServices::IsGfxDevice() const
{
    return false;
}

bool GraphicsDeviceServices::HasSRGBReadWrite() const
{
    return false;
}

GraphicsDeviceServices& GetGraphicsDeviceServices()
{
    return Current<GraphicsDeviceServices>();
}

void SetGraphicsDeviceServices(GraphicsDeviceServices* services)
{
    Install(services);
}

// ---- Textures.
TextureServices::~TextureServices() = default;

void TextureServices::SetAnisotropicFiltering(int)
{
}

void TextureServices::SetMasterTextureLimit(int, bool)
{
}

TextureServices& GetTextureServices()
{
    return Current<TextureServices>();
}

void SetTextureServices(TextureServices* services)
{
    Install(services);
}

// ---- Render loops.
RenderingServices::~RenderingServices() = default;

void RenderingServices::CreateSceneRendererRegistry()
{
}

void RenderingServices::DestroySceneRendererRegistry()
{
}

SceneRendererRegistryInterface* RenderingServices::GetSceneRendererRegistry()
{
    return nullptr;
}

LevelOfDetailRegistryInterface* RenderingServices::GetLevelOfDetailRegistry()
{
    return nullptr;
}

RenderingServices& GetRenderingServices()
{
    return Current<RenderingServices>();
}

void SetRenderingServices(RenderingServices* services)
{
    Install(services);
}

// ---- Occlusion culling runtime.
OcclusionServices::~OcclusionServices() = default;

OcclusionData* OcclusionServices::LoadOcclusionData(const void*, size_t)
{
    return nullptr;
}

int OcclusionServices::ValidateOcclusionData(const OcclusionData*)
{
    // The runtime's answer for no data.
    return 1;
}

void OcclusionServices::ReleaseOcclusionData(OcclusionData*)
{
}

size_t OcclusionServices::GetOcclusionDataSize(const OcclusionData*)
{
    return 0;
}

const void* OcclusionServices::GetOcclusionDataBytes(const OcclusionData*)
{
    return nullptr;
}

OcclusionServices& GetOcclusionServices()
{
    return Current<OcclusionServices>();
}

void SetOcclusionServices(OcclusionServices* services)
{
    Install(services);
}

/*
 * Keeps a heap record for each render surface it creates and hands out handles that point at the
 * records, so tests can check what texture code asked of the device. The constructor replaces the
 * global capabilities and the installed device, and the destructor puts the capabilities back and
 * leaves no device installed, so lifetimes of two such objects must not overlap. Target changes
 * update the active handles, which fall back to the back buffer when their surface is destroyed.
 * Nothing is drawn: resolves and viewports are just noted.
 */
#include "Tests/Textures/TestSupport/SurfaceRecordingDevice.h"

#include <algorithm>

// The capabilities are copied in the initialiser list, before the body overwrites the global ones.
SurfaceRecordingDevice::SurfaceRecordingDevice() : m_SavedCaps(GetGraphicsCaps())
{
    DeviceCapabilities& caps = GetGraphicsCaps();
    caps.hasRenderToTexture = true;
    caps.hasRenderToCubemap = true;
    caps.hasMultiSample = true;
    caps.hasMultiSampleAutoResolve = false;
    caps.hasAutoMipMapGeneration = true;
    caps.hasNativeDepthTexture = true;
    caps.hasNativeShadowMap = true;
    caps.hasStencil = true;
    caps.npotRT = kNPOTFull;
    caps.maxRenderTextureSize = 8192;
    std::fill(std::begin(caps.supportsRenderTextureFormat), std::end(caps.supportsRenderTextureFormat), true);
    // The back buffer is the starting target, so the active handles can be queried before a first
    // SetRenderTargets.
    m_ActiveColor = GetBackBufferColorSurface();
    m_ActiveDepth = GetBackBufferDepthSurface();
    SetGfxDevice(this);
}

// Records still in the vector are freed after this body, along with the other members.
SurfaceRecordingDevice::~SurfaceRecordingDevice()
{
    SetGfxDevice(nullptr);
    GetGraphicsCaps() = m_SavedCaps;
}

// Compares addresses without following the handle, so a handle whose record is gone can be passed
// and gives null. Back buffer handles are not in the list and give null too.
const SurfaceRecordingDevice::Surface* SurfaceRecordingDevice::Find(RenderSurfaceHandle handle) const
{
    for (const std::unique_ptr<Surface>& surface : surfaces)
        if (surface.get() == handle.object)
            return surface.get();
    return nullptr;
}

bool SurfaceRecordingDevice::IsRenderTargetSizeSupported(int width, int height, int, int)
{
    // With the default 4096, 4096 x 4096 passes and 4097 x 1 does not. The limit is below the 8192
    // in the capabilities, so 5000 x 16 is within those and still refused here. Zero refuses
    // everything.
    return acceptedSize > 0 && width <= acceptedSize && height <= acceptedSize;
}

RenderSurfaceHandle SurfaceRecordingDevice::CreateRenderColorSurface(TextureID texture, int width, int height,
                                                                     int samples, int, int dimension, int format,
                                                                     uint32_t flags)
{
    std::unique_ptr<Surface> surface = std::make_unique<Surface>();
    surface->textureID = texture;
    surface->width = width;
    surface->height = height;
    surface->samples = samples;
    surface->flags = flags;
    surface->colorSurface = true;
    surface->format = format;
    surface->dimension = dimension;
    // The vector owns the record and the handle holds a bare pointer. Growth moves the owning
    // pointers, not the records, so earlier handles stay good until DestroyRenderSurface.
    surfaces.push_back(std::move(surface));
    return RenderSurfaceHandle(surfaces.back().get());
}

RenderSurfaceHandle SurfaceRecordingDevice::CreateRenderDepthSurface(TextureID texture, int width, int height,
                                                                     int samples, int dimension, int depthFormat,
                                                                     uint32_t flags)
{
    // Shares the colour path, so the depth format lands in the record's format field. The 1 fills
    // a parameter that path ignores.
    RenderSurfaceHandle handle =
        CreateRenderColorSurface(texture, width, height, samples, 1, dimension, depthFormat, flags);
    // The handle holds a base pointer; the cast is valid because the call above has just made a
    // Surface. This undoes the colour mark set there.
    static_cast<Surface*>(handle.object)->colorSurface = false;
    return handle;
}

void SurfaceRecordingDevice::DestroyRenderSurface(RenderSurfaceHandle& handle)
{
    // An active surface is swapped for the back buffer before its record is freed, so the active
    // handles do not dangle.
    if (handle == m_ActiveColor)
        m_ActiveColor = GetBackBufferColorSurface();
    if (handle == m_ActiveDepth)
        m_ActiveDepth = GetBackBufferDepthSurface();
    surfaces.erase(std::remove_if(surfaces.begin(), surfaces.end(),
                                  [&](const std::unique_ptr<Surface>& s) { return s.get() == handle.object; }),
                   surfaces.end());
    // Last, because the comparisons and the erase above still need the handle's pointer.
    handle.Reset();
}

void SurfaceRecordingDevice::SetRenderTargetsWithFlags(int count, RenderSurfaceHandle* colors,
                                                       RenderSurfaceHandle depth, int mipLevel, int cubeFace,
                                                       uint32_t flags)
{
    // Flags are noted here alone, so a direct SetRenderTargets leaves the previous value in place.
    // The forwarded call counts the change, once.
    lastTargetFlags = flags;
    SetRenderTargets(count, colors, depth, mipLevel, cubeFace);
}

void SurfaceRecordingDevice::SetRenderTargets(int, RenderSurfaceHandle* colors, RenderSurfaceHandle depth,
                                              int mipLevel, int)
{
    ++targetChanges;
    lastMipLevel = mipLevel;
    // Just the first colour target is remembered, and the array must hold at least one entry.
    m_ActiveColor = colors[0];
    m_ActiveDepth = depth;
}

void SurfaceRecordingDevice::ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination)
{
    // Both handles must hold a surface, since each is followed for its texture ID. Resolving
    // texture 5 into texture 6 adds "5 -> 6".
    resolves.push_back(std::to_string(source.object->textureID) + " -> " +
                       std::to_string(destination.object->textureID));
}

void SurfaceRecordingDevice::SetViewport(int x, int y, int width, int height)
{
    viewport[0] = x;
    viewport[1] = y;
    viewport[2] = width;
    viewport[3] = height;
}

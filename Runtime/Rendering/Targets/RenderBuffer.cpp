/*
 * Checks a script-held surface word against surfaces that exist now, and hands it back only on a
 * match. The instance ID is resolved first, because a live texture limits the comparison to its
 * own colour, depth and resolve surfaces.
 */
#include "Runtime/Rendering/Targets/RenderBuffer.h"

#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/Textures/RenderTexture.h"

RenderTexture* GetRenderBufferTexture(const RenderBuffer& buffer)
{
    if (buffer.m_RenderTextureInstanceID == 0)
        return nullptr;
    return dynamic_object_cast<RenderTexture>(Object::IDToPointer(buffer.m_RenderTextureInstanceID));
}

RenderSurfaceHandle ResolveRenderBufferSurface(const RenderBuffer& buffer)
{
    const RenderSurfaceHandle surface(buffer.m_BufferPtr);
    if (!surface.IsValid())
        return RenderSurfaceHandle();
    if (RenderTexture* texture = GetRenderBufferTexture(buffer))
    {
        if (surface == texture->GetColorSurface() || surface == texture->GetDepthSurface() ||
            surface == texture->GetResolveSurface())
            return surface;
        // A mismatch with a live texture ends here, without trying the back buffer.
        return RenderSurfaceHandle();
    }
    if (IsGfxDevice())
    {
        GfxDevice& device = GetGfxDevice();
        if (surface == device.GetBackBufferColorSurface() || surface == device.GetBackBufferDepthSurface())
            return surface;
    }
    return RenderSurfaceHandle();
}

#pragma once
// RenderBuffer: a colour or depth surface as scripts hold it, the managed
// value type's two words: the instance ID of the render texture that owns the
// surface (0 for the screen) and the device surface itself.
//
//   RenderSurfaceHandle surface = ResolveRenderBufferSurface(buffer);
//
// The surface word came from a script, which may hand back any number: it is
// only ever used after ResolveRenderBufferSurface has found it among the
// surfaces of its texture, or of the back buffer.

#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"

class RenderTexture;

struct RenderBuffer
{
    InstanceID m_RenderTextureInstanceID = 0;
    RenderSurfaceBase* m_BufferPtr = nullptr;
};

// The live render texture the buffer names, or null (the screen, or a texture that is gone).
RenderTexture* GetRenderBufferTexture(const RenderBuffer& buffer);
// The buffer's surface when it is one of its texture's surfaces (or, for the
// screen, one of the back buffer's); an empty handle for none or an unknown one.
RenderSurfaceHandle ResolveRenderBufferSurface(const RenderBuffer& buffer);

#pragma once
// RenderBuffer as scripts hold it: the render texture's instance ID (0 for the
// screen) and one of its device surfaces (colour or depth), with the layout of
// the managed struct ZarvoEngine.RenderBuffer.

#include "Runtime/ObjectModel/Object/InstanceID.h"

#include <cstdint>

struct RenderSurfaceBase;

struct RenderBuffer
{
    InstanceID m_RenderTextureInstanceID = 0;
    RenderSurfaceBase* m_BufferPtr = nullptr;
};
static_assert(sizeof(RenderBuffer) == 16);

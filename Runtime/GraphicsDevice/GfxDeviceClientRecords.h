#pragma once
// The records a threaded device client hands out in place of the real
// device's handles, before the real objects exist. The worker fills in the
// real object; the client never reads it back except on its direct path.

#include "Runtime/GraphicsDevice/GPUSkinningInfo.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"

#include <vector>

struct ClientDeviceBlendState : DeviceBlendState
{
    const DeviceBlendState* realState = nullptr;
};
struct ClientDeviceDepthState : DeviceDepthState
{
    const DeviceDepthState* realState = nullptr;
};
struct ClientDeviceStencilState : DeviceStencilState
{
    const DeviceStencilState* realState = nullptr;
};
struct ClientDeviceRasterState : DeviceRasterState
{
    const DeviceRasterState* realState = nullptr;
};

// Usage of a surface in the frame, kept while statistics are active.
enum ClientSurfaceUsage
{
    kSurfaceUsageNone = 0,
    kSurfaceUsageCleared = 1,
    kSurfaceUsageDrawn = 2,
    kSurfaceUsageLeft = 3,
};

struct ClientRenderSurface : RenderSurfaceBase
{
    int depthFormat = 0;
    // Empty for the back-buffer records: the worker uses the real back buffer.
    RenderSurfaceHandle realSurface;
    int usage = kSurfaceUsageNone;
};

// The client's handle for texture combiners: the stages (which the worker
// reads when it creates the real combiners) and the real handle.
struct ClientTextureCombiners
{
    std::vector<TextureCombinerStage> stages;
    TextureCombinersHandle realCombiners;
};

inline ClientRenderSurface* ToClientSurface(RenderSurfaceHandle handle)
{
    return static_cast<ClientRenderSurface*>(handle.object);
}

// The renderer's view of a real GPU skin: it describes the mesh here, and
// the description reaches the real skin with the source data (while the
// client waits); the destination is the client's buffer, each pass sends
// its cell.
struct GPUSkinningInfoProxy : GPUSkinningInfo
{
    explicit GPUSkinningInfoProxy(GPUSkinningInfo* real) : realInfo(real) {}
    bool HasFailed() const override { return realInfo->HasFailed(); }
    int GetMaxBones() const override { return realInfo->GetMaxBones(); }
    GPUSkinningInfo* realInfo;
};

/*
 * Issues draws through the device or a vertex buffer and drives the reload of graphics resources.
 * The procedural draws check capabilities first, then draw, then add to the frame statistics if
 * these are active, so a refused draw is not counted. The reload reaches textures, shaders and
 * render textures through an installed service, as that code sits above the device.
 */
#include "Runtime/GraphicsDevice/GraphicsHelper.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/VBO.h"

#include <algorithm>

GfxResourceServices::~GfxResourceServices() = default;

void DrawProcedural(GfxPrimitiveType topology, int vertexCount, int instanceCount)
{
    // Counts of 0 and 1 pass without instancing support; the statistics treat both as one
    // instance.
    if (instanceCount > 1 && !GetGraphicsCaps().hasInstancing)
    {
        ErrorString("Can't do instanced Graphics.DrawProcedural");
        return;
    }
    GfxDevice& device = GetGfxDevice();
    device.DrawNullGeometry(topology, vertexCount, instanceCount);
    GfxDeviceStats& stats = device.GetFrameStats();
    if (!stats.IsActive())
        return;
    GfxDeviceStats::DrawStats& draw = stats.GetWritableDrawStats();
    // Multiplied in 64 bits and then capped: 100000 vertices times 50000 instances is 5000000000,
    // which is counted as 2147483647 instead of wrapping.
    const int64_t total = static_cast<int64_t>(vertexCount) * std::max(instanceCount, 1);
    const int32_t counted = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
    ++draw.calls;
    draw.tris += counted;
    draw.trisSent += counted;
    draw.verts += counted;
}

void DrawProceduralIndirect(GfxPrimitiveType topology, ComputeBufferID argsBuffer, uint32_t argsOffset)
{
    const DeviceCapabilities& caps = GetGraphicsCaps();
    if (!caps.hasInstancing || !caps.hasComputeShaders)
    {
        ErrorString("Can't do indirect Graphics.DrawProcedural");
        return;
    }
    if (argsBuffer == 0)
    {
        ErrorString("Graphics.DrawProcedural with invalid buffer");
        return;
    }
    GfxDevice& device = GetGfxDevice();
    device.DrawNullGeometryIndirect(topology, argsBuffer, argsOffset);
    GfxDeviceStats& stats = device.GetFrameStats();
    if (!stats.IsActive())
        return;
    // The counts live on the device: one stands for them.
    GfxDeviceStats::DrawStats& draw = stats.GetWritableDrawStats();
    ++draw.calls;
    ++draw.tris;
    ++draw.trisSent;
    ++draw.verts;
}

void DrawMeshSubsetVBO(VBO& vbo, const SubMeshDrawRange* subMeshes, int subMeshCount,
                       const ChannelAssignments& channels, int subMeshIndex)
{
    if (!subMeshes || subMeshCount <= 0)
        return;
    // Clamps at both ends: with 3 sub-meshes, index 7 draws the last and -1 the first. The check
    // above matters, since clamping needs at least one entry.
    const SubMeshDrawRange& range = subMeshes[std::clamp(subMeshIndex, 0, subMeshCount - 1)];
    vbo.DrawVBO(channels, range.firstIndexByte, range.indexCount, range.topology, range.firstVertex,
                range.vertexCount);
}

void SetShaders(GfxDevice& device, GpuSubProgram* programs[kShaderTypeCount], const GpuProgramValues* values)
{
    device.SetShadersMainThread(programs, values);
}

void ReloadGfxResources(uint32_t flags)
{
    GfxResourceServices& resources = GfxResourceServices::Get();
    // The flags combine freely: 5 reloads textures and releases render textures but leaves the
    // shaders alone.
    if (flags & kGfxReloadTextures)
        resources.ReloadAllTextures();
    if (flags & kGfxReloadShaders)
        resources.ReloadAllShaders();
    if (flags & kGfxReloadReleaseRenderTextures)
    {
        // Nothing may stay bound to a surface that is about to go.
        if (IsGfxDevice())
            GetGfxDevice().SetActiveRenderTextureID(0);
        resources.ReleaseAllRenderTextures();
        resources.UnloadTerrainBuffers();
    }
}

#pragma once
// Draws shared by every device on top of the device interface: procedural
// geometry, one sub-mesh of a mesh's buffer, and the reload of device
// resources after a reset or a lost context.

#include "Runtime/CoreServices/Modules/Service.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"

#include <cstdint>

class ChannelAssignments;
class GfxDevice;
class GpuProgramValues;
class GpuSubProgram;
class VBO;

// Where one sub-mesh lies in its mesh's buffer.
struct SubMeshDrawRange
{
    uint32_t firstIndexByte = 0;
    uint32_t indexCount = 0;
    GfxPrimitiveType topology = kPrimitiveTriangles;
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
};

// Geometry a shader makes from the vertex index alone. More than one instance
// needs a device with instancing; without, the draw is skipped with an error.
void DrawProcedural(GfxPrimitiveType topology, int vertexCount, int instanceCount);
// The same with the counts read by the device from a compute buffer (0: none),
// which needs instancing and compute shaders; the statistics count one of each.
void DrawProceduralIndirect(GfxPrimitiveType topology, ComputeBufferID argsBuffer, uint32_t argsOffset);

// Draws sub-mesh subMeshIndex of a mesh with subMeshCount sub-meshes; an index
// past the last draws the last one. A mesh without sub-meshes draws nothing.
void DrawMeshSubsetVBO(VBO& vbo, const SubMeshDrawRange* subMeshes, int subMeshCount,
                       const ChannelAssignments& channels, int subMeshIndex);

// Binds the programs of the six shader stages (any may be null; all null:
// the fixed-function path draws) with their values. Every device binds them
// through SetShadersMainThread: the threaded client fills the values into
// its stream for the worker's SetShadersThreadable.
void SetShaders(GfxDevice& device, GpuSubProgram* programs[kShaderTypeCount], const GpuProgramValues* values);

// What ReloadGfxResources asks of the texture, shader and render-texture code,
// which sit above the device: they install it; until then each step logs that
// it is missing and does nothing.
class GfxResourceServices : public Service<GfxResourceServices>
{
public:
    static constexpr const char* kServiceName = "The device resource reload";
    static constexpr const char* kMissingText =
        "Textures, shaders and render textures are not built into this program: nothing is reloaded after the graphics device is reset";
    virtual ~GfxResourceServices();

    virtual void ReloadAllTextures() { ReportMissing("ReloadAllTextures"); }
    virtual void ReloadAllShaders() { ReportMissing("ReloadAllShaders"); }
    virtual void ReleaseAllRenderTextures() { ReportMissing("ReleaseAllRenderTextures"); }
    // The terrains' patch buffers; they are made again as the patches are drawn.
    virtual void UnloadTerrainBuffers() { ReportMissing("UnloadTerrainBuffers"); }
};

enum GfxReloadFlags : uint32_t
{
    kGfxReloadReleaseRenderTextures = 1 << 0,
    kGfxReloadShaders = 1 << 1,
    kGfxReloadTextures = 1 << 2,
};

// Textures first, then shaders, then render textures: a render texture
// released here is made again by its next use. Releasing the render textures
// (every lost or reset device does) drops the terrains' buffers too.
void ReloadGfxResources(uint32_t flags);

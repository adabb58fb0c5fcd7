#pragma once
// A device vertex buffer. Devices derive their buffer classes from it; the
// creating device keeps every live one in a list (GfxDevice::OnCreateVBO) so
// that a device reset can reach them all, and GfxDevice::DeleteVBO unlinks and
// deletes it.

#include "Runtime/CoreServices/Containers/IntrusiveList.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"

#include <cstdint>

class ChannelAssignments;

class VBO
{
public:
    VBO() = default;
    virtual ~VBO() = default;
    VBO(const VBO&) = delete;
    VBO& operator=(const VBO&) = delete;

    // Draws one sub-mesh: indexCount indices from firstIndexByte, reaching
    // vertexCount vertices from firstVertex.
    virtual void DrawVBO(const ChannelAssignments& channels, uint32_t firstIndexByte, uint32_t indexCount,
                         GfxPrimitiveType topology, uint32_t firstVertex, uint32_t vertexCount) = 0;
    // Draws the caller's indices against this buffer's vertices; the indices
    // only reach vertices in [vertexRangeBegin, vertexRangeEnd), drawVertexCount
    // of them (static batching draws several sub-meshes at once this way).
    virtual void DrawCustomIndexed(const ChannelAssignments& channels, const uint16_t* indices, uint32_t indexCount,
                                   GfxPrimitiveType topology, uint32_t vertexRangeBegin, uint32_t vertexRangeEnd,
                                   uint32_t drawVertexCount) = 0;

    IntrusiveListNode<VBO> m_LiveListNode{this};
};

#pragma once
// Geometry built anew every frame (immediate drawing, GUI, particles, dynamic
// batching) goes through the device's one streaming buffer: it lends a chunk
// of vertex and index memory, takes it back with the counts written, and
// draws it. At most one chunk is lent at a time.
//
//   StreamingVertexBuffer& buffer = GetGfxDevice().GetDynamicVBO();
//   void* vertices; uint16_t* indices;
//   if (buffer.GetChunk(mask, 4, 6, kChunkIndexedTriangles, &vertices, &indices)) {
//       ... write ...
//       buffer.ReleaseChunk(4, 6);
//       buffer.DrawChunk(channels);
//   }

#include "Runtime/GraphicsDevice/VertexFormat.h"

#include <cstddef>
#include <cstdint>

class ChannelAssignments;

// How a lent chunk is drawn.
enum ChunkRenderMode
{
    kChunkIndexedTriangles = 0,
    kChunkTriangleStrip = 1,        // no indices
    kChunkQuads = 2,                // no indices
    kChunkIndexedTriangleStrip = 3,
    kChunkIndexedLines = 4,
    kChunkIndexedPoints = 5,
    kChunkQuadsAsTriangles = 6,     // already expanded: drawn as mode 0
};

// Whether a render mode reads the chunk's indices: all but the two that draw
// the vertices in order.
inline bool IsIndexedChunkMode(int renderMode)
{
    return renderMode != kChunkTriangleStrip && renderMode != kChunkQuads;
}

class StreamingVertexBuffer
{
public:
    StreamingVertexBuffer() = default;
    virtual ~StreamingVertexBuffer() = default;
    StreamingVertexBuffer(const StreamingVertexBuffer&) = delete;
    StreamingVertexBuffer& operator=(const StreamingVertexBuffer&) = delete;

    // Memory for at most maxVertices vertices of the masked channels (default
    // layout) and maxIndices 16-bit indices. False: nothing is lent, and the
    // caller draws its geometry another way.
    virtual bool GetChunk(uint32_t channelMask, int maxVertices, int maxIndices, int renderMode, void** outVertices,
                          uint16_t** outIndices) = 0;
    virtual void ReleaseChunk(int actualVertices, int actualIndices) = 0;
    virtual void DrawChunk(const ChannelAssignments& channels) = 0;
    // Devices that lose their context call it once the context is back.
    virtual void RecreateAfterContextLoss() {}

    bool IsChunkLent() const { return m_ChunkLent; }
    uint32_t GetChunkChannels() const { return m_ChunkChannels; }
    int GetChunkStride() const { return m_ChunkStride; }
    int GetChunkRenderMode() const { return m_ChunkRenderMode; }
    int GetChunkVertexCount() const { return m_ChunkVertices; }
    int GetChunkIndexCount() const { return m_ChunkIndices; }

protected:
    uint32_t m_ChunkChannels = 0;
    int m_ChunkStride = 0;
    int m_ChunkVertices = 0;
    int m_ChunkIndices = 0;
    int m_ChunkRenderMode = 0;
    bool m_ChunkLent = false;
};

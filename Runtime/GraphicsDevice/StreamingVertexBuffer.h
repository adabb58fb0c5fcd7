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

#include <cstddef>
#include <cstdint>

class ChannelAssignments;

// Vertex channels; bit n of a channel mask is channel n.
enum ShaderChannel
{
    kShaderChannelVertex = 0,
    kShaderChannelNormal = 1,
    kShaderChannelColor = 2,
    kShaderChannelTexCoord0 = 3,
    kShaderChannelTexCoord1 = 4,
    kShaderChannelTangent = 5,
    kShaderChannelCount = 6,
};

enum VertexChannelFormat
{
    kChannelFormatFloat = 0,
    kChannelFormatFloat16 = 1,
    kChannelFormatColor = 2,  // four bytes packed
    kChannelFormatByte = 3,
};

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

// Layout of a channel when nothing else says how it is stored (chunks,
// batching). Channels outside 0-5 have size 0.
int GetDefaultChannelByteSize(int channel);
int GetDefaultChannelFormat(int channel);
int GetDefaultChannelDimension(int channel);
// Sum of the default byte sizes of the channels in the mask.
int GetDefaultVertexStride(uint32_t channelMask);

// Writes quad (a, b, c, d) as triangles a, b, c and a, c, d for as many quads
// as fit into dstBytes; returns the end of what it wrote.
uint16_t* ConvertQuadIndicesToTriangles(uint16_t* dst, int dstBytes, const uint16_t* src, int quadCount);

// Whether a render mode reads the chunk's indices.
inline bool IsIndexedChunkMode(int renderMode)
{
    return renderMode == kChunkIndexedTriangles || renderMode == kChunkIndexedTriangleStrip;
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

#pragma once
// Meshes and streamed geometry on the OpenGL ES 2.0 device. A mesh keeps a
// CPU copy of its streams (CpuCopyVBO) and, unless it is small, dynamic and
// on a tile-based GPU that reads client memory well, GL buffers: one for a
// static mesh, three taken in turn for a dynamic one, so that the CPU never
// writes the buffer a frame in flight still reads. Streamed geometry comes
// from rings of GL buffers (a small and a large ring per target), or from
// client memory on those GPUs.

#include "Runtime/GraphicsDevice/ClientStreamingVertexBuffer.h"
#include "Runtime/GraphicsDevice/VBO.h"

#include <cstddef>
#include <functional>
#include <vector>

class GfxDeviceGLES20;
class VertexChannelBinding;

class VBOGLES20 : public CpuCopyVBO
{
public:
    explicit VBOGLES20(GfxDeviceGLES20& device);
    ~VBOGLES20() override;

    void UpdateVertexData(const VertexBufferData& data) override;
    void UpdateIndexData(const IndexBufferData& data) override;
    void DrawVBO(const ChannelAssignments& channels, uint32_t firstIndexByte, uint32_t indexCount,
                 GfxPrimitiveType topology, uint32_t firstVertex, uint32_t vertexCount) override;
    bool HoldsIndexRange(uint32_t firstIndexByte, uint32_t indexCount) const override
    {
        return !m_Indices.empty() && uint64_t(firstIndexByte) + uint64_t(indexCount) * 2 <= m_Indices.size() * 2;
    }
    void DrawCustomIndexed(const ChannelAssignments& channels, const uint16_t* indices, uint32_t indexCount,
                           GfxPrimitiveType topology, uint32_t vertexRangeBegin, uint32_t vertexRangeEnd,
                           uint32_t drawVertexCount) override;
    bool MapVertexStream(VertexStreamMapping& out, int stream) override;
    void UnmapVertexStream(int stream) override;
    bool IsVertexBufferLost() const override { return false; }
    // The copy stays: it is what a lost context is rebuilt from.
    void UnloadSourceData() override {}
    int GetRuntimeMemorySize() const override
    {
        return static_cast<int>(GetAllocatedSize() + m_Indices.size() * sizeof(uint16_t));
    }

    // The old context took the GL buffers with it: new ones from the CPU copy.
    void RestoreAfterContextLoss();
    void RecreateAfterContextLoss() override { RestoreAfterContextLoss(); }

    // What the mesh is drawn from, for tests and statistics.
    int GetVertexBufferCount() const { return m_VertexUsesBuffer ? m_BufferCount : 0; }
    unsigned GetIndexBuffer() const { return m_IndexBuffer; }
    unsigned GetCurrentVertexBuffer() const { return m_VertexUsesBuffer ? m_VertexBuffers[m_CurrentBuffer] : 0; }

private:
    void UploadVertexStreams(bool recreate);
    void UploadIndices();
    void ReleaseGLBuffers();
    void Draw(const ChannelAssignments& channels, GfxPrimitiveType topology, uint32_t indexCount,
              const uint16_t* clientIndices, size_t indexOffset, uint32_t vertexCount);

    GfxDeviceGLES20& m_Device;
    ChannelInfo m_Channels[kShaderChannelCount];
    std::vector<uint16_t> m_Indices;
    unsigned m_VertexBuffers[3] = {};
    size_t m_VertexBufferBytes[3] = {};
    int m_BufferCount = 1;
    int m_CurrentBuffer = 0;
    bool m_VertexUsesBuffer = false;
    unsigned m_IndexBuffer = 0;
    size_t m_IndexBufferBytes = 0;
    // The current mapping is of the GL buffer itself (else of the CPU copy).
    bool m_MappedOnGPU = false;
    std::vector<uint16_t> m_QuadScratch;
};

// A ring of GL buffers of one target, each written whole by one chunk and
// read by the draw that follows; the ring's length keeps the driver from
// waiting on a buffer a queued draw still reads.
class GLESBufferRing
{
public:
    GLESBufferRing() = default;
    ~GLESBufferRing() { Destroy(); }
    GLESBufferRing(const GLESBufferRing&) = delete;
    GLESBufferRing& operator=(const GLESBufferRing&) = delete;

    // count buffers of capacity bytes; a mapped ring writes its one buffer in place.
    void Create(unsigned target, int count, size_t capacity, bool mapped);
    void Destroy();
    // New GL names after a lost context; the old ones died with it.
    void Recreate();
    bool Exists() const { return !m_Buffers.empty(); }

    // Memory for size bytes, valid until Commit.
    void* Acquire(size_t size);
    // Sends the chunk to the next buffer; returns its name.
    unsigned Commit(size_t size);
    unsigned GetLastBuffer() const { return m_Last >= 0 ? m_Buffers[size_t(m_Last)] : 0; }
    size_t GetCurrentCapacity() const { return m_Buffers.empty() ? 0 : m_Capacities[size_t(m_Current)]; }
    int GetBufferCount() const { return int(m_Buffers.size()); }

private:
    unsigned m_Target = 0;
    std::vector<unsigned> m_Buffers;
    std::vector<size_t> m_Capacities;
    size_t m_InitialCapacity = 0;
    bool m_Mapped = false;
    int m_Current = 0;
    int m_Last = -1;
    std::vector<uint8_t> m_Staging;
    void* m_MappedPointer = nullptr;
};

// The ring a request of size bytes goes to: the large one for what does not
// fit the small ring's buffers.
GLESBufferRing& SelectGLESBufferRing(GLESBufferRing& small, GLESBufferRing& large, size_t size);

// What both ES devices' meshes share: the GL draw mode of a topology (quads
// are drawn as triangles), the channels a layout holds (dimension not 0),
// and quads 0,1,2,3 as the triangles 0,1,2 and 0,2,3.
unsigned GLESDrawModeOf(GfxPrimitiveType topology);
uint32_t GLESChannelsPresent(const ChannelInfo* channels);
void GLESQuadsToTriangles(const uint16_t* quads, uint32_t quadIndexCount, uint16_t* out);

// One committed streaming chunk, in a GL buffer (name not 0) or client memory.
struct GLESChunk
{
    uint32_t channels;
    int stride;
    int renderMode;
    int vertices;
    int indices;
    unsigned vertexBuffer;
    const uint8_t* vertexMemory;
    unsigned indexBuffer;
    const uint16_t* indexMemory;
};
// Draws the chunk in its channels' default interleaved layout, as both ES
// devices' streaming buffers do; quads read quadIndexBuffer(quads).
void DrawGLESChunk(GfxDeviceGLES20& device, const ChannelAssignments& channels, const GLESChunk& chunk,
                   const std::function<unsigned(int quads)>& quadIndexBuffer);

class StreamingVertexBufferGLES20 : public ClientStreamingVertexBuffer
{
public:
    explicit StreamingVertexBufferGLES20(GfxDeviceGLES20& device);
    ~StreamingVertexBufferGLES20() override;

    bool GetChunk(uint32_t channelMask, int maxVertices, int maxIndices, int renderMode, void** outVertices,
                  uint16_t** outIndices) override;
    void ReleaseChunk(int actualVertices, int actualIndices) override;
    void DrawChunk(const ChannelAssignments& channels) override;
    void RecreateAfterContextLoss() override;

    // Memory for immediate drawing: client scratch (name 0 on commit) on
    // GPUs that prefer it, unless a GL buffer is demanded; else a ring chunk.
    void* AcquireDynamicChunk(bool indices, size_t size, bool needsBuffer);
    unsigned CommitDynamicChunk(bool indices, size_t size, bool needsBuffer);

    // The last chunk's reserved vertex bytes and the rings, for tests.
    size_t GetReservedVertexBytes() const { return m_ReservedVertexBytes; }
    bool UsesRings() const { return m_SmallVertices.Exists() || m_LargeVertices.Exists(); }
    GLESBufferRing& GetSmallVertexRing() { return m_SmallVertices; }
    GLESBufferRing& GetLargeVertexRing() { return m_LargeVertices; }

private:
    void CreateRings();
    bool UsesClientVertices() const;
    bool UsesClientIndices() const;

    GfxDeviceGLES20& m_Device;
    GLESBufferRing m_SmallVertices;
    GLESBufferRing m_LargeVertices;
    GLESBufferRing m_SmallIndices;
    GLESBufferRing m_LargeIndices;
    GLESBufferRing* m_ChunkVertexRing = nullptr;
    GLESBufferRing* m_ChunkIndexRing = nullptr;
    GLESBufferRing* m_DynamicRings[2] = {};
    uint8_t* m_ChunkVertexMemory = nullptr;
    uint16_t* m_ChunkIndexMemory = nullptr;
    unsigned m_ChunkVertexBuffer = 0;
    unsigned m_ChunkIndexBuffer = 0;
    size_t m_ReservedVertexBytes = 0;
};

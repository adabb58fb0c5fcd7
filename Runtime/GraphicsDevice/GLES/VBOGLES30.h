#pragma once
// Meshes and streamed geometry on the OpenGL ES 3.0 device. Every GL buffer
// is a pooled DataBufferGLES30, so the pool knows when the GPU last read it.
// A mesh keeps a CPU copy of its streams (what a lost context is rebuilt
// from) and draws from one buffer holding them all; a dynamic mesh mapped
// while the GPU still reads its buffer moves on to a second, then a third,
// so the CPU never writes what a frame in flight reads. Streamed chunks stay
// in client memory when small and go through pooled dynamic buffers when not.
//
//   VBO* mesh = device.CreateVBO();            // a VBOGLES30
//   StreamingVertexBuffer& stream = device.GetDynamicVBO();

#include "Runtime/GraphicsDevice/ClientStreamingVertexBuffer.h"
#include "Runtime/GraphicsDevice/VBO.h"

#include <cstddef>
#include <vector>

class DataBufferGLES30;
class GfxDeviceGLES20;

class VBOGLES30 : public CpuCopyVBO
{
public:
    explicit VBOGLES30(GfxDeviceGLES20& device);
    ~VBOGLES30() override;

    void UpdateVertexData(const VertexBufferData& data) override;
    void UpdateIndexData(const IndexBufferData& data) override;
    // A mesh that never got indices is skipped.
    void DrawVBO(const ChannelAssignments& channels, uint32_t firstIndexByte, uint32_t indexCount,
                 GfxPrimitiveType topology, uint32_t firstVertex, uint32_t vertexCount) override;
    bool HoldsIndexRange(uint32_t firstIndexByte, uint32_t indexCount) const override
    {
        return !m_Indices.empty() && uint64_t(firstIndexByte) + uint64_t(indexCount) * 2 <= m_Indices.size() * 2;
    }
    void DrawCustomIndexed(const ChannelAssignments& channels, const uint16_t* indices, uint32_t indexCount,
                           GfxPrimitiveType topology, uint32_t vertexRangeBegin, uint32_t vertexRangeEnd,
                           uint32_t drawVertexCount) override;
    // The CPU copy is written; the unmap sends it to the current buffer.
    bool MapVertexStream(VertexStreamMapping& out, int stream) override;
    void UnmapVertexStream(int stream) override;
    bool IsVertexBufferLost() const override { return false; }
    void UnloadSourceData() override {}
    int GetRuntimeMemorySize() const override
    {
        return static_cast<int>(GetAllocatedSize() + m_Indices.size() * sizeof(uint16_t));
    }
    // The old context took the buffers' names with it: new ones from the copies.
    void RecreateAfterContextLoss() override;

    // The buffer GPU skinning writes the stream-0 vertices into: one of the
    // transform-feedback binding in the ring, moved on while the GPU reads it.
    unsigned GetTransformFeedbackBuffer();

    // What the mesh draws from, for tests.
    const DataBufferGLES30* GetCurrentVertexBuffer() const { return m_Ring[m_Current]; }
    const DataBufferGLES30* GetVertexBuffer(int slot) const { return m_Ring[slot]; }
    const DataBufferGLES30* GetIndexBuffer() const { return m_IndexBuffer; }

private:
    void ReleaseGLBuffers();
    void UploadVertexCopy();
    void UploadIndices();
    unsigned VertexBinding() const;
    void Draw(const ChannelAssignments& channels, GfxPrimitiveType topology, uint32_t indexCount,
              DataBufferGLES30* indices, size_t indexOffset, uint32_t vertexCount);
    // Draws count client indices (quads made triangles) from a temporary pooled buffer.
    void DrawThroughTemporaryIndices(const ChannelAssignments& channels, const uint16_t* indices, uint32_t count,
                                     GfxPrimitiveType topology, uint32_t vertexCount);

    GfxDeviceGLES20& m_Device;
    ChannelInfo m_Channels[kShaderChannelCount];
    std::vector<uint16_t> m_Indices;
    DataBufferGLES30* m_Ring[3] = {};
    int m_Current = 0;
    DataBufferGLES30* m_IndexBuffer = nullptr;
    std::vector<uint16_t> m_Scratch;
};

class StreamingVertexBufferGLES30 : public ClientStreamingVertexBuffer
{
public:
    explicit StreamingVertexBufferGLES30(GfxDeviceGLES20& device);
    ~StreamingVertexBufferGLES30() override;

    // Mapped pooled buffers where the device maps dynamic buffers and the
    // chunk is large, else client scratch (sent to a pooled buffer at the
    // commit when it turns out large).
    bool GetChunk(uint32_t channelMask, int maxVertices, int maxIndices, int renderMode, void** outVertices,
                  uint16_t** outIndices) override;
    void ReleaseChunk(int actualVertices, int actualIndices) override;
    void DrawChunk(const ChannelAssignments& channels) override;
    // The old context took the buffers' names with it: they are forgotten.
    void RecreateAfterContextLoss() override;

    const DataBufferGLES30* GetChunkVertexBuffer() const { return m_VertexBuffer; }
    const DataBufferGLES30* GetQuadIndexBuffer() const { return m_QuadIndices; }

private:
    // Gives the chunk's buffers back (a mapping is ended first).
    void ReleaseChunkBuffers();
    unsigned EnsureQuadIndexBuffer(int quads);

    GfxDeviceGLES20& m_Device;
    DataBufferGLES30* m_VertexBuffer = nullptr;
    DataBufferGLES30* m_IndexBuffer = nullptr;
    bool m_VertexMapped = false;
    bool m_IndexMapped = false;
    uint8_t* m_ChunkVertexMemory = nullptr;
    uint16_t* m_ChunkIndexMemory = nullptr;
    DataBufferGLES30* m_QuadIndices = nullptr;
};

// The indices of quads as two triangles each: a+1, a+2, a, a+2, a+3, a.
void FillGLESQuadIndices(std::vector<uint16_t>& indices, int quads);

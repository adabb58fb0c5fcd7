#pragma once
// Meshes and streamed geometry on the OpenGL ES 2.0 device. A mesh lives in
// one GL array buffer and one element buffer, with a CPU copy of both so
// that it can be made again after the context is lost; streamed geometry is
// drawn from client memory, which OpenGL ES 2.0 reads directly.

#include "Runtime/GraphicsDevice/ClientStreamingVertexBuffer.h"
#include "Runtime/GraphicsDevice/VBO.h"

#include <vector>

class GfxDeviceGLES20;
class VertexChannelBinding;

class VBOGLES20 : public VBO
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
        return m_ElementBuffer && uint64_t(firstIndexByte) + uint64_t(indexCount) * 2 <= m_Indices.size() * 2;
    }
    void DrawCustomIndexed(const ChannelAssignments& channels, const uint16_t* indices, uint32_t indexCount,
                           GfxPrimitiveType topology, uint32_t vertexRangeBegin, uint32_t vertexRangeEnd,
                           uint32_t drawVertexCount) override;
    bool MapVertexStream(VertexStreamMapping& out, int stream) override;
    void UnmapVertexStream(int stream) override;
    bool IsVertexBufferLost() const override { return false; }
    int GetRuntimeMemorySize() const override { return static_cast<int>(m_Vertices.size() + m_Indices.size() * 2); }

    // The old context took the GL buffers with it: new ones from the CPU copy.
    void RestoreAfterContextLoss();

private:
    void UploadVertices();
    void UploadIndices();
    void Draw(const ChannelAssignments& channels, GfxPrimitiveType topology, uint32_t indexCount,
              const uint16_t* clientIndices, size_t indexOffset, uint32_t vertexCount);

    GfxDeviceGLES20& m_Device;
    ChannelInfo m_Channels[kShaderChannelCount];
    StreamInfo m_Streams[kMaxVertexStreams];
    int m_VertexCount = 0;
    std::vector<uint8_t> m_Vertices;
    std::vector<uint16_t> m_Indices;
    unsigned m_ArrayBuffer = 0;
    unsigned m_ElementBuffer = 0;
    std::vector<uint16_t> m_QuadScratch;
};

class StreamingVertexBufferGLES20 : public ClientStreamingVertexBuffer
{
public:
    explicit StreamingVertexBufferGLES20(GfxDeviceGLES20& device) : m_Device(device) {}

    void DrawChunk(const ChannelAssignments& channels) override;

private:
    GfxDeviceGLES20& m_Device;
};

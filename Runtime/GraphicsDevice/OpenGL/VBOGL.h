#pragma once
// A mesh on the OpenGL device: one array buffer holding the mesh's
// interleaved streams and one element buffer of 16-bit indices.

#include "Runtime/GraphicsDevice/VBO.h"

class GfxDeviceGL;
class VertexChannelBinding;

class VBOGL : public VBO
{
public:
    explicit VBOGL(GfxDeviceGL& device);
    ~VBOGL() override;

    void UpdateVertexData(const VertexBufferData& data) override;
    void UpdateIndexData(const IndexBufferData& data) override;
    void DrawVBO(const ChannelAssignments& channels, uint32_t firstIndexByte, uint32_t indexCount,
                 GfxPrimitiveType topology, uint32_t firstVertex, uint32_t vertexCount) override;
    bool HoldsIndexRange(uint32_t firstIndexByte, uint32_t indexCount) const override
    {
        return m_ElementBuffer && uint64_t(firstIndexByte) + uint64_t(indexCount) * 2 <= m_ElementBufferSize;
    }
    void DrawCustomIndexed(const ChannelAssignments& channels, const uint16_t* indices, uint32_t indexCount,
                           GfxPrimitiveType topology, uint32_t vertexRangeBegin, uint32_t vertexRangeEnd,
                           uint32_t drawVertexCount) override;
    bool MapVertexStream(VertexStreamMapping& out, int stream) override;
    void UnmapVertexStream(int stream) override;
    bool IsVertexBufferLost() const override { return false; }
    int GetRuntimeMemorySize() const override { return static_cast<int>(m_ArrayBufferSize + m_ElementBufferSize); }

private:
    // Points the binding's slots at this buffer's channels; false when a
    // channel cannot be fed to GL and the draw must be skipped.
    bool SetupVertexInput(const VertexChannelBinding& binding);
    void Draw(GfxPrimitiveType topology, uint32_t indexCount, const uint8_t* indices, uint32_t vertexCount);

    GfxDeviceGL& m_Device;
    ChannelInfo m_Channels[kShaderChannelCount];
    StreamInfo m_Streams[kMaxVertexStreams];
    int m_VertexCount = 0;
    unsigned m_ArrayBuffer = 0;
    size_t m_ArrayBufferSize = 0;
    unsigned m_ElementBuffer = 0;
    size_t m_ElementBufferSize = 0;
};

// Draws indices in pieces GL drivers take: at most 63,000 indices per call,
// strips overlapping at the seams so that no primitive is lost.
void DrawGLElementsInChunks(unsigned mode, uint32_t indexCount, const uint8_t* indices);

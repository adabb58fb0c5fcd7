#pragma once
// Geometry made every frame on the OpenGL device: kept in client memory that
// only grows and drawn from client arrays, never through a GL buffer object.

#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"

#include <vector>

class GfxDeviceGL;

class StreamingVertexBufferGL : public StreamingVertexBuffer
{
public:
    explicit StreamingVertexBufferGL(GfxDeviceGL& device) : m_Device(device) {}

    bool GetChunk(uint32_t channelMask, int maxVertices, int maxIndices, int renderMode, void** outVertices,
                  uint16_t** outIndices) override;
    void ReleaseChunk(int actualVertices, int actualIndices) override;
    void DrawChunk(const ChannelAssignments& channels) override;

private:
    GfxDeviceGL& m_Device;
    uint32_t m_ChannelMask = 0;
    int m_Stride = 0;
    int m_VertexCount = 0;
    int m_IndexCount = 0;
    int m_RenderMode = 0;
    bool m_ChunkOpen = false;
    const uint8_t* m_ChannelData[kShaderChannelCount] = {};
    std::vector<uint8_t> m_Vertices;
    std::vector<uint16_t> m_Indices;
};

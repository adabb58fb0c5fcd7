#pragma once
// Geometry made every frame on the OpenGL device: kept in client memory that
// only grows and drawn from client arrays, never through a GL buffer object.

#include "Runtime/GraphicsDevice/ClientStreamingVertexBuffer.h"

class GfxDeviceGL;

class StreamingVertexBufferGL : public ClientStreamingVertexBuffer
{
public:
    explicit StreamingVertexBufferGL(GfxDeviceGL& device) : m_Device(device) {}

    void ReleaseChunk(int actualVertices, int actualIndices) override;
    void DrawChunk(const ChannelAssignments& channels) override;

private:
    GfxDeviceGL& m_Device;
    const uint8_t* m_ChannelData[kShaderChannelCount] = {};
};

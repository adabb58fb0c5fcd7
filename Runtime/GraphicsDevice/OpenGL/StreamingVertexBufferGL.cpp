#include "Runtime/GraphicsDevice/OpenGL/StreamingVertexBufferGL.h"

#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GLVertexInput.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"

#include <algorithm>

namespace
{
// A chunk's indices stay within its vertices. Told so, the driver need not
// scan the indices for their range before it reads vertices from client memory.
void DrawChunkElements(GLenum mode, int indexCount, const uint16_t* indices, int vertexCount)
{
    if (g_GL.DrawRangeElements)
        g_GL.DrawRangeElements(mode, 0, GLuint(vertexCount - 1), indexCount, GL_UNSIGNED_SHORT, indices);
    else
        g_GL.DrawElements(mode, indexCount, GL_UNSIGNED_SHORT, indices);
}
} // namespace

bool StreamingVertexBufferGL::GetChunk(uint32_t channelMask, int maxVertices, int maxIndices, int renderMode,
                                       void** outVertices, uint16_t** outIndices)
{
    m_ChunkOpen = true;
    m_ChannelMask = channelMask;
    m_RenderMode = renderMode;
    m_Stride = GetDefaultVertexStride(channelMask);
    const size_t vertexBytes = size_t(maxVertices > 0 ? maxVertices : 8) * size_t(m_Stride);
    // Only grows, and keeps nothing: each chunk is written whole.
    if (m_Vertices.size() < vertexBytes)
        m_Vertices = std::vector<uint8_t>(vertexBytes);
    if (IsIndexedChunkMode(renderMode) && maxIndices > 0 && m_Indices.size() < size_t(maxIndices))
        m_Indices = std::vector<uint16_t>(size_t(maxIndices));
    if (outVertices)
        *outVertices = m_Vertices.data();
    if (outIndices)
        *outIndices = IsIndexedChunkMode(renderMode) ? m_Indices.data() : nullptr;
    return true;
}

void StreamingVertexBufferGL::ReleaseChunk(int actualVertices, int actualIndices)
{
    m_ChunkOpen = false;
    m_VertexCount = std::max(actualVertices, 0);
    m_IndexCount = std::max(actualIndices, 0);
    if (m_VertexCount == 0 || (IsIndexedChunkMode(m_RenderMode) && m_IndexCount == 0))
    {
        m_ChannelMask = 0;
        return;
    }
    const uint8_t* data = m_Vertices.data();
    for (int channel = 0; channel < kShaderChannelCount; ++channel)
    {
        m_ChannelData[channel] = nullptr;
        if (m_ChannelMask & (1u << channel))
        {
            m_ChannelData[channel] = data;
            data += GetDefaultChannelByteSize(channel);
        }
    }
}

void StreamingVertexBufferGL::DrawChunk(const ChannelAssignments& channels)
{
    if (m_ChannelMask == 0 || m_ChunkOpen)
        return;
    GLVertexInput& input = m_Device.GetVertexInput();
    input.BindArrayBuffer(0);
    input.BindElementBuffer(0);
    input.ClearSlots();
    const VertexChannelBinding& binding = channels;
    for (int slot = 0; slot < kVertexInputSlotCount; ++slot)
    {
        if (!(binding.GetTargetMask() & (1u << slot)))
            continue;
        const int source = binding.GetSourceForSlot(slot);
        if (source < 0 || source >= kShaderChannelCount || !(m_ChannelMask & (1u << source)))
            continue;
        if (!input.SetSlot(slot, GetDefaultChannelFormat(source), GetDefaultChannelDimension(source), m_Stride,
                           m_ChannelData[source]))
            return;
    }
    input.Apply();
    m_Device.BeforeDrawCall(false);

    GfxDeviceStats& stats = m_Device.GetFrameStats();
    const uint16_t* indices = m_Indices.data();
    switch (m_RenderMode)
    {
    case kChunkTriangleStrip:
        g_GL.DrawArrays(GL_TRIANGLE_STRIP, 0, m_VertexCount);
        stats.AddDrawCall(m_VertexCount - 2, m_VertexCount);
        break;
    case kChunkQuads:
        g_GL.DrawArrays(GL_QUADS, 0, m_VertexCount);
        stats.AddDrawCall(m_VertexCount / 2, m_VertexCount);
        break;
    case kChunkIndexedTriangleStrip:
        DrawChunkElements(GL_TRIANGLE_STRIP, m_IndexCount, indices, m_VertexCount);
        stats.AddDrawCall(m_IndexCount - 2, m_VertexCount);
        break;
    case kChunkIndexedLines:
        DrawChunkElements(GL_LINES, m_IndexCount, indices, m_VertexCount);
        stats.AddDrawCall(m_IndexCount / 2, m_VertexCount);
        break;
    case kChunkIndexedPoints:
        DrawChunkElements(GL_POINTS, m_IndexCount, indices, m_VertexCount);
        stats.AddDrawCall(m_IndexCount, m_VertexCount);
        break;
    default:
        DrawChunkElements(GL_TRIANGLES, m_IndexCount, indices, m_VertexCount);
        stats.AddDrawCall(m_IndexCount / 3, m_VertexCount);
        break;
    }
}

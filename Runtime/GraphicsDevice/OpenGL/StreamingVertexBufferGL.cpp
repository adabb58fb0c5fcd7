/*
 * Draws per-frame geometry straight from client memory. Releasing a chunk turns its interleaved
 * vertex block into one pointer per channel; drawing feeds those pointers to the device's shared
 * vertex input and picks the GL call from the chunk's render mode. A chunk therefore has to be
 * released before it can be drawn, and the pointers hold only as long as the vertex storage stays
 * where it is.
 */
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
    // The range GL takes is inclusive, so 100 vertices give 0 to 99.
    if (g_GL.DrawRangeElements)
        g_GL.DrawRangeElements(mode, 0, GLuint(vertexCount - 1), indexCount, GL_UNSIGNED_SHORT, indices);
    else
        g_GL.DrawElements(mode, indexCount, GL_UNSIGNED_SHORT, indices);
}
} // namespace

void StreamingVertexBufferGL::ReleaseChunk(int actualVertices, int actualIndices)
{
    ClientStreamingVertexBuffer::ReleaseChunk(actualVertices, actualIndices);
    if (m_ChunkChannels == 0)
        return;
    // The present channels lie one after another in channel order inside a vertex, so each offset
    // is the sum of the sizes before it. An absent channel takes no space and gets a null pointer.
    const uint8_t* data = m_Vertices.data();
    for (int channel = 0; channel < kShaderChannelCount; ++channel)
    {
        m_ChannelData[channel] = nullptr;
        if (m_ChunkChannels & (1u << channel))
        {
            m_ChannelData[channel] = data;
            data += GetDefaultChannelByteSize(channel);
        }
    }
}

void StreamingVertexBufferGL::DrawChunk(const ChannelAssignments& channels)
{
    if (m_ChunkChannels == 0 || m_ChunkLent)
        return;
    GLVertexInput& input = m_Device.GetVertexInput();
    // With buffer 0 bound, GL reads the pointers as client addresses; with another buffer bound
    // they would count as offsets into it.
    input.BindArrayBuffer(0);
    input.BindElementBuffer(0);
    input.ClearSlots();
    const VertexChannelBinding& binding = channels;
    for (int slot = 0; slot < kVertexInputSlotCount; ++slot)
    {
        if (!(binding.GetTargetMask() & (1u << slot)))
            continue;
        const int source = binding.GetSourceForSlot(slot);
        // A slot whose source the chunk lacks stays cleared, and the draw goes on without it.
        if (source < 0 || source >= kShaderChannelCount || !(m_ChunkChannels & (1u << source)))
            continue;
        if (!input.SetSlot(slot, GetDefaultChannelFormat(source), GetDefaultChannelDimension(source), m_ChunkStride,
                           m_ChannelData[source]))
            return;
    }
    input.Apply();
    m_Device.BeforeDrawCall(false);

    GfxDeviceStats& stats = m_Device.GetFrameStats();
    const uint16_t* indices = m_Indices.data();
    switch (m_ChunkRenderMode)
    {
    case kChunkTriangleStrip:
        g_GL.DrawArrays(GL_TRIANGLE_STRIP, 0, m_ChunkVertices);
        stats.AddDrawCall(m_ChunkVertices - 2, m_ChunkVertices);
        break;
    case kChunkQuads:
        g_GL.DrawArrays(GL_QUADS, 0, m_ChunkVertices);
        // A quad counts as two triangles: 8 vertices are 2 quads, so 4 triangles.
        stats.AddDrawCall(m_ChunkVertices / 2, m_ChunkVertices);
        break;
    case kChunkIndexedTriangleStrip:
        DrawChunkElements(GL_TRIANGLE_STRIP, m_ChunkIndices, indices, m_ChunkVertices);
        stats.AddDrawCall(m_ChunkIndices - 2, m_ChunkVertices);
        break;
    case kChunkIndexedLines:
        DrawChunkElements(GL_LINES, m_ChunkIndices, indices, m_ChunkVertices);
        stats.AddDrawCall(m_ChunkIndices / 2, m_ChunkVertices);
        break;
    case kChunkIndexedPoints:
        DrawChunkElements(GL_POINTS, m_ChunkIndices, indices, m_ChunkVertices);
        stats.AddDrawCall(m_ChunkIndices, m_ChunkVertices);
        break;
    default:
        DrawChunkElements(GL_TRIANGLES, m_ChunkIndices, indices, m_ChunkVertices);
        stats.AddDrawCall(m_ChunkIndices / 3, m_ChunkVertices);
        break;
    }
}

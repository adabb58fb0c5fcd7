#include "Runtime/GraphicsDevice/GLES/VBOGLES20.h"

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/GLES/GfxDeviceGLES20.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"

#include <algorithm>
#include <cstring>

using namespace gles;

namespace
{
GLenum ModeOf(GfxPrimitiveType topology)
{
    switch (topology)
    {
    case kPrimitiveTriangleStripDeprecated: return GL_TRIANGLE_STRIP;
    case kPrimitiveLines: return GL_LINES;
    case kPrimitiveLineStrip: return GL_LINE_STRIP;
    case kPrimitivePoints: return GL_POINTS;
    default: return GL_TRIANGLES;
    }
}

void CountUpload(GfxDeviceStats& stats, bool indices, size_t bytes)
{
    if (!stats.IsActive())
        return;
    GfxDeviceStats::DrawStats& draw = stats.GetWritableDrawStats();
    ++(indices ? draw.ibUploads : draw.vboUploads);
    (indices ? draw.ibUploadBytes : draw.vboUploadBytes) += static_cast<int32_t>(bytes);
}

// Quads 0,1,2,3 become the triangles 0,1,2 and 0,2,3.
void QuadsToTriangles(const uint16_t* quads, uint32_t quadIndexCount, std::vector<uint16_t>& out)
{
    const uint32_t quadCount = quadIndexCount / 4;
    out.resize(size_t(quadCount) * 6);
    for (uint32_t q = 0; q < quadCount; ++q)
    {
        const uint16_t* in = quads + q * 4;
        uint16_t* triangles = &out[size_t(q) * 6];
        triangles[0] = in[0], triangles[1] = in[1], triangles[2] = in[2];
        triangles[3] = in[0], triangles[4] = in[2], triangles[5] = in[3];
    }
}

uint32_t PresentChannels(const ChannelInfo* channels)
{
    uint32_t mask = 0;
    for (int channel = 0; channel < kShaderChannelCount; ++channel)
        if (channels[channel].dimension != 0)
            mask |= 1u << channel;
    return mask;
}
} // namespace

VBOGLES20::VBOGLES20(GfxDeviceGLES20& device) : m_Device(device)
{
}

VBOGLES20::~VBOGLES20()
{
    for (GLuint* buffer : {&m_ArrayBuffer, &m_ElementBuffer})
        if (*buffer)
            glDeleteBuffers(1, buffer);
}

void VBOGLES20::UploadVertices()
{
    if (m_Vertices.empty())
        return;
    if (!m_ArrayBuffer)
        glGenBuffers(1, &m_ArrayBuffer);
    const bool dynamic = GetVertexStreamMode(0) == kStreamModeDynamic;
    glBindBuffer(GL_ARRAY_BUFFER, m_ArrayBuffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(m_Vertices.size()), m_Vertices.data(),
                 dynamic ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    CountUpload(m_Device.GetFrameStats(), false, m_Vertices.size());
}

void VBOGLES20::UploadIndices()
{
    if (m_Indices.empty())
        return;
    if (!m_ElementBuffer)
        glGenBuffers(1, &m_ElementBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_ElementBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(m_Indices.size() * sizeof(uint16_t)), m_Indices.data(),
                 AreIndicesDynamic() ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    CountUpload(m_Device.GetFrameStats(), true, m_Indices.size() * sizeof(uint16_t));
}

void VBOGLES20::UpdateVertexData(const VertexBufferData& data)
{
    std::memcpy(m_Channels, data.channels, sizeof(m_Channels));
    std::memcpy(m_Streams, data.streams, sizeof(m_Streams));
    m_VertexCount = data.vertexCount;
    if (data.buffer)
        m_Vertices.assign(data.buffer, data.buffer + data.bufferSize);
    else
        m_Vertices.assign(data.bufferSize, 0);
    UploadVertices();
}

void VBOGLES20::UpdateIndexData(const IndexBufferData& data)
{
    const uint16_t* indices = static_cast<const uint16_t*>(data.indices);
    if (indices && data.count > 0)
        m_Indices.assign(indices, indices + data.count);
    else
        m_Indices.clear();
    UploadIndices();
}

void VBOGLES20::RestoreAfterContextLoss()
{
    m_ArrayBuffer = 0;
    m_ElementBuffer = 0;
    UploadVertices();
    UploadIndices();
}

void VBOGLES20::Draw(const ChannelAssignments& channels, GfxPrimitiveType topology, uint32_t indexCount,
                     const uint16_t* clientIndices, size_t indexOffset, uint32_t vertexCount)
{
    if (!m_ArrayBuffer || indexCount == 0)
        return;
    glBindBuffer(GL_ARRAY_BUFFER, m_ArrayBuffer);
    m_Device.SetupVertexAttributes(channels, m_Channels, m_Streams, nullptr, PresentChannels(m_Channels));
    m_Device.GetState().primitiveType = topology;
    m_Device.BeforeDrawCall(false);
    const void* indices = clientIndices ? static_cast<const void*>(clientIndices)
                                        : reinterpret_cast<const void*>(static_cast<uintptr_t>(indexOffset));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, clientIndices ? 0 : m_ElementBuffer);
    glDrawElements(ModeOf(topology), GLsizei(indexCount), GL_UNSIGNED_SHORT, indices);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    m_Device.GetFrameStats().AddDrawCall(GetPrimitiveCount(int(indexCount), topology == kPrimitiveQuads
                                                                              ? kPrimitiveTriangles
                                                                              : topology),
                                         int(vertexCount));
}

void VBOGLES20::DrawVBO(const ChannelAssignments& channels, uint32_t firstIndexByte, uint32_t indexCount,
                        GfxPrimitiveType topology, uint32_t, uint32_t vertexCount)
{
    if (!HoldsIndexRange(firstIndexByte, indexCount))
        return;
    if (topology == kPrimitiveQuads)
    {
        QuadsToTriangles(m_Indices.data() + firstIndexByte / 2, indexCount, m_QuadScratch);
        Draw(channels, topology, uint32_t(m_QuadScratch.size()), m_QuadScratch.data(), 0, vertexCount);
        return;
    }
    Draw(channels, topology, indexCount, nullptr, firstIndexByte, vertexCount);
}

void VBOGLES20::DrawCustomIndexed(const ChannelAssignments& channels, const uint16_t* indices, uint32_t indexCount,
                                  GfxPrimitiveType topology, uint32_t, uint32_t, uint32_t drawVertexCount)
{
    if (!indices || indexCount == 0)
        return;
    if (topology == kPrimitiveQuads)
    {
        QuadsToTriangles(indices, indexCount, m_QuadScratch);
        Draw(channels, topology, uint32_t(m_QuadScratch.size()), m_QuadScratch.data(), 0, drawVertexCount);
        return;
    }
    Draw(channels, topology, indexCount, indices, 0, drawVertexCount);
}

bool VBOGLES20::MapVertexStream(VertexStreamMapping& out, int stream)
{
    if (!IsStream(stream) || !m_ArrayBuffer)
        return false;
    const StreamInfo& info = m_Streams[stream];
    const size_t bytes = size_t(info.stride) * size_t(m_VertexCount);
    if (bytes == 0 || info.offset + bytes > m_Vertices.size())
        return false;
    // Written into the CPU copy, which goes to GL whole when unmapped.
    m_StreamMapped[stream] = true;
    out.data = m_Vertices.data() + info.offset;
    out.channelMask = info.channelMask;
    out.stride = info.stride;
    out.vertexCount = m_VertexCount;
    return true;
}

void VBOGLES20::UnmapVertexStream(int stream)
{
    if (!IsVertexStreamMapped(stream))
        return;
    m_StreamMapped[stream] = false;
    glBindBuffer(GL_ARRAY_BUFFER, m_ArrayBuffer);
    glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(m_Vertices.size()), m_Vertices.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    CountUpload(m_Device.GetFrameStats(), false, m_Vertices.size());
}

// ---- Streamed geometry

void StreamingVertexBufferGLES20::DrawChunk(const ChannelAssignments& channels)
{
    if (m_ChunkChannels == 0 || m_ChunkLent)
        return;
    // The default layout: each channel of the mask in order, interleaved.
    ChannelInfo layout[kShaderChannelCount];
    StreamInfo streams[kMaxVertexStreams];
    streams[0].channelMask = m_ChunkChannels;
    streams[0].stride = static_cast<uint8_t>(m_ChunkStride);
    int offset = 0;
    for (int channel = 0; channel < kShaderChannelCount; ++channel)
        if (m_ChunkChannels & (1u << channel))
        {
            layout[channel].offset = static_cast<uint8_t>(offset);
            layout[channel].format = static_cast<uint8_t>(GetDefaultChannelFormat(channel));
            layout[channel].dimension = static_cast<uint8_t>(GetDefaultChannelDimension(channel));
            offset += GetDefaultChannelByteSize(channel);
        }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    m_Device.SetupVertexAttributes(channels, layout, streams, m_Vertices.data(), m_ChunkChannels);
    GLESDeviceState& state = m_Device.GetState();
    state.primitiveType = m_ChunkRenderMode == kChunkIndexedPoints ? kPrimitivePoints
                          : m_ChunkRenderMode == kChunkIndexedLines ? kPrimitiveLines
                          : (m_ChunkRenderMode == kChunkTriangleStrip || m_ChunkRenderMode == kChunkIndexedTriangleStrip)
                              ? kPrimitiveTriangleStripDeprecated
                              : kPrimitiveTriangles;
    m_Device.BeforeDrawCall(false);

    GfxDeviceStats& stats = m_Device.GetFrameStats();
    const uint16_t* indices = m_Indices.data();
    switch (m_ChunkRenderMode)
    {
    case kChunkTriangleStrip:
        glDrawArrays(GL_TRIANGLE_STRIP, 0, m_ChunkVertices);
        stats.AddDrawCall(m_ChunkVertices - 2, m_ChunkVertices);
        break;
    case kChunkQuads:
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_Device.GetQuadIndexBuffer(m_ChunkVertices / 4));
        glDrawElements(GL_TRIANGLES, (m_ChunkVertices / 4) * 6, GL_UNSIGNED_SHORT, nullptr);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        stats.AddDrawCall(m_ChunkVertices / 2, m_ChunkVertices);
        break;
    case kChunkIndexedTriangleStrip:
        glDrawElements(GL_TRIANGLE_STRIP, m_ChunkIndices, GL_UNSIGNED_SHORT, indices);
        stats.AddDrawCall(m_ChunkIndices - 2, m_ChunkVertices);
        break;
    case kChunkIndexedLines:
        glDrawElements(GL_LINES, m_ChunkIndices, GL_UNSIGNED_SHORT, indices);
        stats.AddDrawCall(m_ChunkIndices / 2, m_ChunkVertices);
        break;
    case kChunkIndexedPoints:
        glDrawElements(GL_POINTS, m_ChunkIndices, GL_UNSIGNED_SHORT, indices);
        stats.AddDrawCall(m_ChunkIndices, m_ChunkVertices);
        break;
    case kChunkIndexedTriangles:
    case kChunkQuadsAsTriangles:
        glDrawElements(GL_TRIANGLES, m_ChunkIndices, GL_UNSIGNED_SHORT, indices);
        stats.AddDrawCall(m_ChunkIndices / 3, m_ChunkVertices);
        break;
    default: break;
    }
}

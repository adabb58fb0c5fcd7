/*
 * Lends client memory for one chunk at a time and notes on release how much of it was used.
 * ReleaseChunk relies on the mode GetChunk stored, so the calls must come in pairs. Lent pointers
 * last only until the next GetChunk, which may replace either vector.
 */
#include "Runtime/GraphicsDevice/ClientStreamingVertexBuffer.h"

#include "Runtime/GraphicsDevice/VertexFormat.h"

#include <algorithm>

bool ClientStreamingVertexBuffer::GetChunk(uint32_t channelMask, int maxVertices, int maxIndices, int renderMode,
                                           void** outVertices, uint16_t** outIndices)
{
    m_ChunkLent = true;
    m_ChunkChannels = channelMask;
    m_ChunkRenderMode = renderMode;
    m_ChunkStride = GetDefaultVertexStride(channelMask);
    // A count of zero or less still gets room for 8 vertices; with a stride of 24 that is 192
    // bytes.
    const size_t vertexBytes = size_t(maxVertices > 0 ? maxVertices : 8) * size_t(m_ChunkStride);
    // Only grows, and keeps nothing: each chunk is written whole.
    if (m_Vertices.size() < vertexBytes)
        m_Vertices = std::vector<uint8_t>(vertexBytes);
    if (IsIndexedChunkMode(renderMode) && maxIndices > 0 && m_Indices.size() < size_t(maxIndices))
        m_Indices = std::vector<uint16_t>(size_t(maxIndices));
    if (outVertices)
        *outVertices = m_Vertices.data();
    // Modes without indices get null, even if an earlier chunk left index memory behind.
    if (outIndices)
        *outIndices = IsIndexedChunkMode(renderMode) ? m_Indices.data() : nullptr;
    return true;
}

void ClientStreamingVertexBuffer::ReleaseChunk(int actualVertices, int actualIndices)
{
    m_ChunkLent = false;
    m_ChunkVertices = std::max(actualVertices, 0);
    m_ChunkIndices = std::max(actualIndices, 0);
    if (m_ChunkVertices == 0 || (IsIndexedChunkMode(m_ChunkRenderMode) && m_ChunkIndices == 0))
        m_ChunkChannels = 0;
}

#pragma once
// A streaming buffer whose chunks live in client memory: the chunk is lent
// from two vectors that only grow, and the device draws it from there (GL
// client arrays). Devices derive from it and add DrawChunk.

#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"

#include <vector>

class ClientStreamingVertexBuffer : public StreamingVertexBuffer
{
public:
    bool GetChunk(uint32_t channelMask, int maxVertices, int maxIndices, int renderMode, void** outVertices,
                  uint16_t** outIndices) override;
    // An empty chunk (no vertices, or an indexed one without indices) clears
    // the chunk's channels, so that DrawChunk draws nothing.
    void ReleaseChunk(int actualVertices, int actualIndices) override;

protected:
    std::vector<uint8_t> m_Vertices;
    std::vector<uint16_t> m_Indices;
};

#pragma once
// The vertex buffers a threaded device client hands out. ThreadedVBO forwards
// every operation to a real buffer the worker creates, and answers stream
// mappings from its own copy so that mapping never waits; the bytes travel
// when the stream is unmapped. ThreadedDynamicVBO collects a chunk of
// per-frame geometry in client memory and sends it whole.

#include "Runtime/GraphicsDevice/GfxCommands.h"
#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"
#include "Runtime/GraphicsDevice/VBO.h"

#include <vector>

class GfxDeviceClient;

class ThreadedVBO : public CpuCopyVBO
{
public:
    explicit ThreadedVBO(GfxDeviceClient& client);
    ~ThreadedVBO() override;

    void UpdateVertexData(const VertexBufferData& data) override;
    void UpdateIndexData(const IndexBufferData& data) override;
    void DrawVBO(const ChannelAssignments& channels, uint32_t firstIndexByte, uint32_t indexCount,
                 GfxPrimitiveType topology, uint32_t firstVertex, uint32_t vertexCount) override;
    void DrawCustomIndexed(const ChannelAssignments& channels, const uint16_t* indices, uint32_t indexCount,
                           GfxPrimitiveType topology, uint32_t vertexRangeBegin, uint32_t vertexRangeEnd,
                           uint32_t drawVertexCount) override;
    bool MapVertexStream(VertexStreamMapping& out, int stream) override;
    void UnmapVertexStream(int stream) override;
    void ReservedOperation() override;
    bool IsVertexBufferLost() const override;
    bool IsIndexBufferLost() const override;
    void SetVertexStreamMode(int stream, int mode) override;
    void SetIndicesDynamic(bool dynamic) override;
    int GetRuntimeMemorySize() const override;
    // A device reset lost the dynamic streams: the vertices upload again.
    void ReleaseDynamicStreams() override;
    // A lost OpenGL ES context took every buffer: vertices and indices upload again.
    void RecreateAfterContextLoss() override { m_VertexBufferLost = m_IndexBufferLost = true; }
    void UseAsStreamOutput() override;

    void SetSkipClientCopy(bool skip) { m_SkipClientCopy = skip; }

    ThreadedVBOCell* GetCell() const { return m_Cell; }
    // The real buffer, for the calls made while this thread drives the real
    // device (no worker thread, or inside an ownership section).
    VBO* GetRealVBO() const { return m_Cell->realVBO; }

private:
    bool Serialize() const;
    // A command carrying only the cell: written, or the real buffer's call made here.
    template <GfxCommand id, typename Call>
    void ForwardCellCommand(Call&& call);

    GfxDeviceClient& m_Client;
    ThreadedVBOCell* m_Cell;
    int m_VertexDataSize = 0;
    int m_IndexDataSize = 0;
    bool m_SkipClientCopy = false;
    bool m_VertexBufferLost = false;
    bool m_IndexBufferLost = false;
};

class ThreadedDynamicVBO : public StreamingVertexBuffer
{
public:
    explicit ThreadedDynamicVBO(GfxDeviceClient& client) : m_Client(client) {}

    bool GetChunk(uint32_t channelMask, int maxVertices, int maxIndices, int renderMode, void** outVertices,
                  uint16_t** outIndices) override;
    void ReleaseChunk(int actualVertices, int actualIndices) override;
    void DrawChunk(const ChannelAssignments& channels) override;

private:
    GfxDeviceClient& m_Client;
    std::vector<uint8_t> m_Vertices;
    std::vector<uint16_t> m_Indices;
    int m_MaxIndices = 0;
    bool m_HasChunk = false;
    StreamingVertexBuffer* m_Direct = nullptr;  // the real buffer's chunk, lent inside an ownership section
};

#pragma once
// The Direct3D 11 vertex buffers: a mesh's VBOD3D11 (up to four streams and
// one 16-bit index buffer; static streams written through a staging buffer
// and CopyResource, dynamic ones by discard maps) and the device's one
// DynamicVBOD3D11, a vertex and an index ring filled with no-overwrite maps
// and restarted with a discard map when a chunk does not fit. Every buffer
// is counted with the external allocations and named for the debug layer.
//
//   VBO* vbo = device.CreateVBO();
//   vbo->UpdateVertexData(vertices); vbo->UpdateIndexData(indices);
//   vbo->DrawVBO(channels, 0, indexCount, kPrimitiveTriangles, 0, vertexCount);

#include "Platform/Direct3D11/WinD3D11.h"
#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"
#include "Runtime/GraphicsDevice/VBO.h"

#include <vector>

class GfxDeviceD3D11;

// What a buffer is made for.
enum BufferKindD3D11
{
    kBufferStaticVertex,     // default usage, vertex buffer (plus stream output when asked)
    kBufferDynamicVertex,    // dynamic, CPU write
    kBufferStaticIndex,      // default usage, index buffer
    kBufferDynamicIndex,     // dynamic, CPU write
    kBufferImmutableVertex,  // made with its bytes, never written again
    kBufferImmutableIndex,
    kBufferStaging,          // no binding, CPU write: the way into a static buffer
};

// Null, with the result in *result, when refused. Named (when name is not
// null) and counted with the external allocations until ReleaseBufferD3D11.
ID3D11Buffer* CreateBufferD3D11(BufferKindD3D11 kind, UINT size, const char* name, HRESULT* result = nullptr,
                                const void* initialData = nullptr, bool streamOutput = false);
void ReleaseBufferD3D11(ID3D11Buffer*& buffer);

// The Direct3D 11 topology of an engine primitive kind, under tessellation
// the patch list; 0 when the kind cannot be drawn so.
D3D11_PRIMITIVE_TOPOLOGY GetTopologyD3D11(GfxPrimitiveType kind, bool tessellation);
// Primitives a draw of count indices or vertices makes, for the statistics.
int GetPrimitiveCountD3D11(GfxPrimitiveType kind, int count);

class VBOD3D11 : public VBO
{
public:
    explicit VBOD3D11(GfxDeviceD3D11& device) : m_Device(device) {}
    ~VBOD3D11() override;

    void UpdateVertexData(const VertexBufferData& data) override;
    void UpdateIndexData(const IndexBufferData& data) override;
    void DrawVBO(const ChannelAssignments& channels, uint32_t firstIndexByte, uint32_t indexCount,
                 GfxPrimitiveType topology, uint32_t firstVertex, uint32_t vertexCount) override;
    bool HoldsIndexRange(uint32_t firstIndexByte, uint32_t indexCount) const override
    {
        return uint64_t(firstIndexByte) + uint64_t(indexCount) * 2 <= m_IndexBufferSize;
    }
    void DrawCustomIndexed(const ChannelAssignments& channels, const uint16_t* indices, uint32_t indexCount,
                           GfxPrimitiveType topology, uint32_t vertexRangeBegin, uint32_t vertexRangeEnd,
                           uint32_t drawVertexCount) override;
    bool MapVertexStream(VertexStreamMapping& out, int stream) override;
    void UnmapVertexStream(int stream) override;
    bool IsVertexBufferLost() const override;
    void SetIndicesDynamic(bool dynamic) override;
    int GetRuntimeMemorySize() const override;
    void UseAsStreamOutput() override { m_StreamOutput = true; }
    // GPU skinning writes stream 0 through stream output.
    void BindAsStreamOutputTarget();
    void UnbindStreamOutputTarget();

    ID3D11Buffer* GetVertexBuffer(int stream) const { return IsStream(stream) ? m_VertexBuffers[stream] : nullptr; }
    ID3D11Buffer* GetIndexBuffer() const { return m_IndexBuffer; }
    bool HasCpuIndices() const { return !m_CpuIndices.empty(); }

private:
    // Streams, the white colour stream where the draw wants colours the
    // mesh lacks, the fixed-function state, the shaders and the layout.
    bool BindVertexStreams(const ChannelAssignments& channels);
    void ReleaseIndexBuffers();
    // Writes the range through the shared index buffer and draws it.
    void DrawThroughSharedIndices(const uint16_t* indices, uint32_t count, GfxPrimitiveType topology,
                                  uint32_t drawVertexCount);

    GfxDeviceD3D11& m_Device;
    ID3D11Buffer* m_VertexBuffers[kMaxVertexStreams] = {};
    ID3D11Buffer* m_StagingVertexBuffers[kMaxVertexStreams] = {};
    StreamInfo m_Streams[kMaxVertexStreams];
    ChannelInfo m_Channels[kShaderChannelCount];
    int m_VertexCount = 0;
    ID3D11Buffer* m_IndexBuffer = nullptr;
    ID3D11Buffer* m_StagingIndexBuffer = nullptr;
    uint32_t m_IndexBufferSize = 0;
    std::vector<uint16_t> m_CpuIndices;  // only for meshes with strips or quads
    bool m_StreamOutput = false;
};

class DynamicVBOD3D11 : public StreamingVertexBuffer
{
public:
    static constexpr UINT kVertexCapacity = 1048576;
    static constexpr UINT kIndexCapacity = 65536;

    explicit DynamicVBOD3D11(GfxDeviceD3D11& device) : m_Device(device) {}
    ~DynamicVBOD3D11() override;

    bool GetChunk(uint32_t channelMask, int maxVertices, int maxIndices, int renderMode, void** outVertices,
                  uint16_t** outIndices) override;
    void ReleaseChunk(int actualVertices, int actualIndices) override;
    void DrawChunk(const ChannelAssignments& channels) override;

    UINT GetVertexCapacity() const { return m_VertexCapacity; }
    UINT GetVertexOffset() const { return m_VertexOffset; }
    // Vertices the last chunk had room for.
    int GetChunkCapacity() const { return m_ChunkCapacity; }

private:
    GfxDeviceD3D11& m_Device;
    ID3D11Buffer* m_VertexBuffer = nullptr;
    UINT m_VertexCapacity = kVertexCapacity;
    UINT m_VertexOffset = 0;
    ID3D11Buffer* m_IndexBuffer = nullptr;
    UINT m_IndexCapacity = kIndexCapacity;
    UINT m_IndexOffset = 0;
    UINT m_FirstVertex = 0;
    UINT m_FirstIndex = 0;
    bool m_IndexMapped = false;
    int m_ChunkCapacity = 0;
};

#pragma once
// The Direct3D 9 vertex buffers: a mesh's VBOD3D9 (up to four streams, one
// 16-bit index buffer; dynamic streams in the default pool, released before
// a device reset) and the device's one DynamicVBOD3D9, a vertex and an index
// buffer filled front to back with no-overwrite locks and restarted with a
// discard lock when a chunk does not fit.

#include "Platform/Direct3D9/WinD3D9.h"
#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"
#include "Runtime/GraphicsDevice/VBO.h"

class GfxDeviceD3D9;

// Made and released here, counted with the external allocations meanwhile;
// null (with the "d3d: ..." line printed by the caller) when refused.
IDirect3DVertexBuffer9* CreateD3D9VertexBuffer(IDirect3DDevice9& device, UINT size, DWORD usage, D3DPOOL pool,
                                               HRESULT* result = nullptr);
IDirect3DIndexBuffer9* CreateD3D9IndexBuffer(IDirect3DDevice9& device, UINT size, DWORD usage, D3DPOOL pool,
                                             HRESULT* result = nullptr);
void ReleaseD3D9Buffer(IDirect3DVertexBuffer9*& buffer);
void ReleaseD3D9Buffer(IDirect3DIndexBuffer9*& buffer);

class VBOD3D9 : public VBO
{
public:
    explicit VBOD3D9(GfxDeviceD3D9& device) : m_Device(device) {}
    ~VBOD3D9() override;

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
    int GetRuntimeMemorySize() const override { return 0; }
    void ReleaseDynamicStreams() override;

private:
    // Streams, the white colour stream where the draw wants colours the mesh lacks, the declaration.
    bool BindVertexStreams(const ChannelAssignments& channels);
    void DrawPiece(GfxPrimitiveType topology, const uint16_t* indices, uint32_t count, uint32_t vertexRangeBegin,
                   uint32_t vertexRangeEnd, uint32_t drawVertexCount);

    GfxDeviceD3D9& m_Device;
    IDirect3DVertexBuffer9* m_VertexBuffers[kMaxVertexStreams] = {};
    StreamInfo m_Streams[kMaxVertexStreams];
    ChannelInfo m_Channels[kShaderChannelCount];
    int m_VertexCount = 0;
    IDirect3DIndexBuffer9* m_IndexBuffer = nullptr;
    uint32_t m_IndexBufferSize = 0;
    IDirect3DVertexDeclaration9* m_Declarations[2] = {};
    bool m_WhiteDeclarationMade = false;
};

class DynamicVBOD3D9 : public StreamingVertexBuffer
{
public:
    static constexpr UINT kVertexCapacity = 1048576;
    static constexpr UINT kIndexCapacity = 65536;
    static constexpr UINT kQuadsIndexBufferSize = 196560;

    explicit DynamicVBOD3D9(GfxDeviceD3D9& device) : m_Device(device) {}
    ~DynamicVBOD3D9() override;

    bool GetChunk(uint32_t channelMask, int maxVertices, int maxIndices, int renderMode, void** outVertices,
                  uint16_t** outIndices) override;
    void ReleaseChunk(int actualVertices, int actualIndices) override;
    void DrawChunk(const ChannelAssignments& channels) override;

    UINT GetVertexOffset() const { return m_VertexOffset; }

private:
    bool MakeQuadsIndexBuffer();

    GfxDeviceD3D9& m_Device;
    uint32_t m_ChannelMask = 0;
    IDirect3DVertexDeclaration9* m_Declaration = nullptr;
    UINT m_VertexCapacity = kVertexCapacity;
    UINT m_VertexOffset = 0;
    UINT m_IndexCapacity = kIndexCapacity;
    UINT m_IndexOffset = 0;
    IDirect3DVertexBuffer9* m_VertexBuffer = nullptr;
    IDirect3DIndexBuffer9* m_IndexBuffer = nullptr;
    UINT m_BaseVertex = 0;
    UINT m_StartIndex = 0;
    bool m_IndexLocked = false;
    IDirect3DIndexBuffer9* m_QuadsIndexBuffer = nullptr;
    bool m_QuadsIndexBufferFailed = false;
};

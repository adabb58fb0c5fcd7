/*
 * Keeps mesh geometry and short-lived geometry in Direct3D 9 buffers and issues the draws. VBOD3D9
 * holds a vertex buffer per stream and one 16-bit index buffer; its draws first bind streams and a
 * declaration, then use either its own indices or the device's shared index buffer, where quads
 * are expanded to triangles. DynamicVBOD3D9 lends out pieces of two growing buffers, to be used in
 * the order GetChunk, fill, ReleaseChunk, DrawChunk. Buffers are counted as external allocations
 * from creation to release, and dynamic ones live in the default pool, so they have to go before a
 * device reset.
 */
#include "Runtime/GraphicsDevice/Direct3D9/D3D9VBO.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Utils.h"
#include "Runtime/GraphicsDevice/Direct3D9/GfxDeviceD3D9.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"

#include <algorithm>
#include <cstring>

namespace
{
// The discard and no-overwrite locks below are valid only on buffers made with D3DUSAGE_DYNAMIC,
// and Direct3D 9 does not allow that usage in the managed pool.
constexpr DWORD kDynamicUsage = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;
// At most this many indices go through the shared index buffer per draw.
constexpr uint32_t kMaxSharedIndices = 64000;

struct D3D9Primitive
{
    D3DPRIMITIVETYPE type;
    UINT count;
};

// Converts an index count to the primitive count Direct3D draws by. Incomplete primitives are
// dropped by the integer division: 10 quad indices give 10 / 4 * 2 = 4 triangles. Lists too short
// for a strip give 0 instead of wrapping below zero, and callers take 0 as nothing to draw.
D3D9Primitive TranslatePrimitive(GfxPrimitiveType topology, uint32_t indices)
{
    switch (topology)
    {
        case kPrimitiveTriangles: return {D3DPT_TRIANGLELIST, indices / 3};
        case kPrimitiveTriangleStripDeprecated: return {D3DPT_TRIANGLESTRIP, indices >= 2 ? indices - 2 : 0};
        case kPrimitiveQuads: return {D3DPT_TRIANGLELIST, indices / 4 * 2};
        case kPrimitiveLines: return {D3DPT_LINELIST, indices / 2};
        case kPrimitiveLineStrip: return {D3DPT_LINESTRIP, indices >= 1 ? indices - 1 : 0};
        case kPrimitivePoints: return {D3DPT_POINTLIST, indices};
        default: return {D3DPT_TRIANGLELIST, 0};
    }
}

// Takes the pointer by reference and nulls it, since the rest of the code reads a null member as
// "no buffer". The allocation entry goes first, while the pointer is still valid as its key.
template <typename Buffer>
void ReleaseBuffer(Buffer*& buffer)
{
    if (!buffer)
        return;
    UnregisterExternalAllocation(buffer);
    buffer->Release();
    buffer = nullptr;
}
} // namespace

// Gives null on failure, with the code in result if the caller passed one for its message. The FVF
// argument is 0 because vertex declarations describe the layout. Release the buffer through
// ReleaseD3D9Buffer, so that its allocation entry goes with it.
IDirect3DVertexBuffer9* CreateD3D9VertexBuffer(IDirect3DDevice9& device, UINT size, DWORD usage, D3DPOOL pool,
                                               HRESULT* result)
{
    IDirect3DVertexBuffer9* buffer = nullptr;
    const HRESULT hr = device.CreateVertexBuffer(size, usage, 0, pool, &buffer, nullptr);
    if (result)
        *result = hr;
    if (FAILED(hr))
        return nullptr;
    RegisterExternalAllocation(buffer, size, nullptr, __FILE__, __LINE__);
    return buffer;
}

// Works like CreateD3D9VertexBuffer. The format is fixed to 16-bit indices, which is why index
// counts are turned into bytes by a factor of 2 throughout.
IDirect3DIndexBuffer9* CreateD3D9IndexBuffer(IDirect3DDevice9& device, UINT size, DWORD usage, D3DPOOL pool,
                                             HRESULT* result)
{
    IDirect3DIndexBuffer9* buffer = nullptr;
    const HRESULT hr = device.CreateIndexBuffer(size, usage, D3DFMT_INDEX16, pool, &buffer, nullptr);
    if (result)
        *result = hr;
    if (FAILED(hr))
        return nullptr;
    RegisterExternalAllocation(buffer, size, nullptr, __FILE__, __LINE__);
    return buffer;
}

void ReleaseD3D9Buffer(IDirect3DVertexBuffer9*& buffer)
{
    ReleaseBuffer(buffer);
}

void ReleaseD3D9Buffer(IDirect3DIndexBuffer9*& buffer)
{
    ReleaseBuffer(buffer);
}

VBOD3D9::~VBOD3D9()
{
    for (IDirect3DVertexBuffer9*& buffer : m_VertexBuffers)
        ReleaseD3D9Buffer(buffer);
    ReleaseD3D9Buffer(m_IndexBuffer);
    UnlinkFromDevice(this);
}

// Rebuilds or refills the stream buffers from the caller's block, then takes over its layout. A
// stream without data, or a missing device, releases that stream's buffer.
void VBOD3D9::UpdateVertexData(const VertexBufferData& data)
{
    IDirect3DDevice9* d3d = GetD3DDevice();
    SetStreamChannels(data);
    for (int s = 0; s < kMaxVertexStreams; ++s)
    {
        const StreamInfo& stream = data.streams[s];
        const UINT size = UINT(data.vertexCount > 0 ? data.vertexCount : 0) * stream.stride;
        const bool dynamic = m_StreamModes[s] == kStreamModeDynamic;
        if (size == 0 || !d3d)
            ReleaseD3D9Buffer(m_VertexBuffers[s]);
        else
        {
            // The size is checked against the old stride and vertex count, so both members are
            // overwritten only after this test. A layout change of equal size keeps the buffer:
            // 100 vertices of 32 bytes and 50 of 64 both need 3200.
            if (!m_VertexBuffers[s] || size != UINT(m_Streams[s].stride) * UINT(m_VertexCount))
            {
                ReleaseD3D9Buffer(m_VertexBuffers[s]);
                HRESULT hr = D3D_OK;
                // Managed buffers survive a device reset; dynamic ones in the default pool do not
                // and are dropped by ReleaseDynamicStreams.
                m_VertexBuffers[s] = CreateD3D9VertexBuffer(*d3d, size, dynamic ? kDynamicUsage : D3DUSAGE_WRITEONLY,
                                                            dynamic ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED, &hr);
                if (!m_VertexBuffers[s])
                {
                    PrintConsole("d3d: failed to create vertex buffer of size %d [%s]\n", int(size), GetD3D9ErrorText(hr));
                    // The layout is stored even without a buffer, so that IsVertexBufferLost can
                    // report a stream that has channels but no data.
                    m_Streams[s] = stream;
                    continue;
                }
            }
            // Only what the caller's block holds is copied: a short block leaves the rest as it was.
            if (data.buffer && uint64_t(stream.offset) + size <= data.bufferSize)
            {
                void* target = nullptr;
                // Discard hands out fresh memory, so the CPU need not wait for draws still reading
                // the old contents. It is allowed only on dynamic buffers, hence 0 for the others.
                const HRESULT hr = m_VertexBuffers[s]->Lock(0, 0, &target, dynamic ? D3DLOCK_DISCARD : 0);
                if (FAILED(hr))
                    PrintConsole("d3d: failed to lock vertex buffer %p [%s]\n", static_cast<void*>(m_VertexBuffers[s]),
                                 GetD3D9ErrorText(hr));
                else
                {
                    std::memcpy(target, data.buffer + stream.offset, size);
                    m_VertexBuffers[s]->Unlock();
                }
            }
        }
        m_Streams[s] = stream;
    }
    std::memcpy(m_Channels, data.channels, sizeof(m_Channels));
    // Entry 0 describes the mesh's own channels. Entry 1, with white vertex colors added, depends
    // on the same channels, so it is reset here and made again by BindVertexStreams when a shader
    // first needs it.
    m_Declarations[0] = d3d ? m_Device.GetVertexDeclaration(m_Channels) : nullptr;
    m_Declarations[1] = nullptr;
    m_WhiteDeclarationMade = false;
    m_VertexCount = data.vertexCount;
}

// Copies the indices into a managed buffer, which is remade when the byte size changes. Without a
// device nothing changes.
void VBOD3D9::UpdateIndexData(const IndexBufferData& data)
{
    IDirect3DDevice9* d3d = GetD3DDevice();
    if (!d3d)
        return;
    const UINT size = data.indices && data.count > 0 ? UINT(data.count) * 2 : 0;
    // Quads are read back to be expanded, so their buffers stay readable.
    const DWORD usage = (data.hasTopologies & (1u << kPrimitiveQuads)) ? 0 : D3DUSAGE_WRITEONLY;
    if (size == 0)
    {
        // The buffer object stays, but size 0 makes DrawVBO draw nothing and forces the next
        // non-empty update to make a new buffer.
        m_IndexBufferSize = 0;
        return;
    }
    if (!m_IndexBuffer || size != m_IndexBufferSize)
    {
        // Kept only to print the address in the message below; the buffer may already be gone by
        // then, so it must not be dereferenced.
        IDirect3DIndexBuffer9* old = m_IndexBuffer;
        const bool resize = old != nullptr;
        ReleaseD3D9Buffer(m_IndexBuffer);
        HRESULT hr = D3D_OK;
        m_IndexBuffer = CreateD3D9IndexBuffer(*d3d, size, usage, D3DPOOL_MANAGED, &hr);
        if (!m_IndexBuffer)
        {
            if (resize)
                PrintConsole("d3d: failed to resize index buffer %p to size %d [%s]\n", static_cast<void*>(old),
                             int(size), GetD3D9ErrorText(hr));
            else
                PrintConsole("d3d: failed to create index buffer of size %d [%s]\n", int(size), GetD3D9ErrorText(hr));
            m_IndexBufferSize = 0;
            return;
        }
    }
    m_IndexBufferSize = size;
    void* target = nullptr;
    const HRESULT hr = m_IndexBuffer->Lock(0, 0, &target, 0);
    if (FAILED(hr))
    {
        PrintConsole("d3d: failed to lock index buffer %p [%s]\n", static_cast<void*>(m_IndexBuffer), GetD3D9ErrorText(hr));
        return;
    }
    std::memcpy(target, data.indices, size);
    m_IndexBuffer->Unlock();
}

// Sets stream sources, the vertex declaration and the texture coordinate sources for a draw. False
// means there is no usable declaration or no room for default colors, and the callers then skip
// the draw. It needs a device, which they check beforehand.
bool VBOD3D9::BindVertexStreams(const ChannelAssignments& channels)
{
    IDirect3DDevice9& d3d = *GetD3DDevice();
    // Ends up as the highest-numbered stream without a buffer, or -1 if all are in use.
    int freeStream = -1;
    for (int s = 0; s < kMaxVertexStreams; ++s)
    {
        if (m_VertexBuffers[s])
            d3d.SetStreamSource(UINT(s), m_VertexBuffers[s], 0, m_Streams[s].stride);
        else
            freeStream = s;
    }
    IDirect3DVertexDeclaration9* declaration = m_Declarations[0];
    const bool wantsColor = (channels.GetSourceMask() & (1u << kShaderChannelColor)) != 0;
    // The shader reads vertex colors that the mesh lacks, so they are supplied as white from a
    // separate stream bound to the free slot.
    if (wantsColor && m_Channels[kShaderChannelColor].dimension == 0)
    {
        if (freeStream < 0)
        {
            ErrorString("Need a free stream to add default vertex colors!");
            return false;
        }
        IDirect3DVertexBuffer9* white = m_Device.GetWhiteColorStream();
        if (!m_WhiteDeclarationMade)
        {
            ChannelInfo withWhite[kShaderChannelCount];
            std::memcpy(withWhite, m_Channels, sizeof(withWhite));
            withWhite[kShaderChannelColor] = ChannelInfo{uint8_t(freeStream), 0, kChannelFormatColor, 1};
            m_Declarations[1] = m_Device.GetVertexDeclaration(withWhite);
            // Set even if the declaration came back null, so a failure is not retried on every
            // draw.
            m_WhiteDeclarationMade = true;
        }
        // If the white buffer or its declaration is missing, the draw goes on with the mesh's own
        // declaration.
        if (white && m_Declarations[1])
        {
            d3d.SetStreamSource(UINT(freeStream), white, 0, 4);
            declaration = m_Declarations[1];
        }
    }
    d3d.SetVertexDeclaration(declaration);
    m_Device.UpdateTexCoordSources(channels);
    return declaration != nullptr;
}

// Draws a range of the mesh's own index buffer. The range starts at a byte offset, while
// indexCount counts indices. Quads are converted on the way into the shared index buffer, since
// Direct3D 9 has no quad primitive.
void VBOD3D9::DrawVBO(const ChannelAssignments& channels, uint32_t firstIndexByte, uint32_t indexCount,
                      GfxPrimitiveType topology, uint32_t firstVertex, uint32_t vertexCount)
{
    IDirect3DDevice9* d3d = GetD3DDevice();
    if (m_IndexBufferSize == 0 || !d3d || indexCount == 0)
        return;
    if (!m_VertexBuffers[0] || !m_IndexBuffer)
    {
        PrintConsole("d3d: VB or IB is null\n");
        return;
    }
    if (!HoldsIndexRange(firstIndexByte, indexCount))
        return;
    if (!BindVertexStreams(channels))
        return;
    m_Device.BeforeDrawCall(false);
    const D3D9Primitive primitive = TranslatePrimitive(topology, indexCount);
    if (primitive.count == 0)
        return;
    // Two bytes per index: byte 600 is index 300.
    UINT startIndex = firstIndexByte / 2;
    if (topology == kPrimitiveQuads)
    {
        UINT bytes = 0;
        const uint32_t quads = indexCount / 4;
        uint16_t* shared = m_Device.LockSharedIndexBuffer(quads * 6, bytes);
        if (!shared)
            return;
        void* own = nullptr;
        // Both buffers are locked at once, the own one to read and the shared one to write. If
        // this lock fails, the shared one must still be closed, here with 0 bytes used.
        if (FAILED(m_IndexBuffer->Lock(firstIndexByte, indexCount * 2, &own, D3DLOCK_READONLY)))
        {
            m_Device.FinishSharedIndices(0);
            return;
        }
        // The converter returns the end of what it wrote, so the difference is the index count.
        // Two quads, 8 indices, become 12 indices, 24 bytes and 4 triangles.
        const int written = int(ConvertQuadIndicesToTriangles(shared, int(bytes), static_cast<const uint16_t*>(own),
                                                               int(quads)) - shared);
        m_IndexBuffer->Unlock();
        // The start found above applied to the mesh's own buffer; the draw now needs the place in
        // the shared one.
        startIndex = m_Device.FinishSharedIndices(UINT(written) * 2);
        d3d->SetIndices(m_Device.GetSharedIndexBuffer());
        d3d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, firstVertex, vertexCount, startIndex, UINT(written) / 3);
        m_Device.GetFrameStats().AddDrawCall(int(written / 3), int(vertexCount));
        return;
    }
    d3d->SetIndices(m_IndexBuffer);
    d3d->DrawIndexedPrimitive(primitive.type, 0, firstVertex, vertexCount, startIndex, primitive.count);
    m_Device.GetFrameStats().AddDrawCall(int(primitive.count), int(vertexCount));
}

// Draws the mesh's vertices with indices from the caller's memory, which pass through the shared
// index buffer in one or more pieces. The vertex range is half-open, and an empty one draws
// nothing. Streams are bound once and serve all pieces.
void VBOD3D9::DrawCustomIndexed(const ChannelAssignments& channels, const uint16_t* indices, uint32_t indexCount,
                                GfxPrimitiveType topology, uint32_t vertexRangeBegin, uint32_t vertexRangeEnd,
                                uint32_t drawVertexCount)
{
    IDirect3DDevice9* d3d = GetD3DDevice();
    if (!d3d || !indices || indexCount == 0 || vertexRangeEnd <= vertexRangeBegin)
        return;
    if (!m_VertexBuffers[0])
    {
        PrintConsole("d3d: VB is null\n");
        return;
    }
    if (!BindVertexStreams(channels))
        return;
    m_Device.BeforeDrawCall(false);
    // The shared buffer takes at most 64,000 indices a draw: a longer list is
    // drawn in pieces of whole primitives, strips overlapping by what their
    // next primitive needs (an even start keeps the winding).
    uint32_t piece = kMaxSharedIndices;
    uint32_t overlap = 0;
    // Triangles take 64000 / 3 * 3 = 63,999 indices a piece. Quads grow by half when expanded, so
    // a piece takes 64000 / 6 * 4 = 42,664 source indices, which become 63,996. Points need
    // neither rounding nor overlap.
    switch (topology)
    {
        case kPrimitiveTriangles: piece = kMaxSharedIndices / 3 * 3; break;
        case kPrimitiveQuads: piece = kMaxSharedIndices / 6 * 4; break;
        case kPrimitiveLines: piece = kMaxSharedIndices / 2 * 2; break;
        case kPrimitiveTriangleStripDeprecated: overlap = 2; break;
        case kPrimitiveLineStrip: overlap = 1; break;
        default: break;
    }
    for (uint32_t start = 0; start < indexCount;)
    {
        const uint32_t count = std::min(piece, indexCount - start);
        DrawPiece(topology, indices + start, count, vertexRangeBegin, vertexRangeEnd, drawVertexCount);
        // Must come before the step: with an overlap, start would land short of the end again, and
        // the loop would redraw the tail without finishing.
        if (start + count >= indexCount)
            break;
        // A triangle strip's second piece starts at 64000 - 2 = 63,998, repeating the last two
        // indices; a line strip's starts at 63,999.
        start += count - overlap;
    }
}

// Copies or expands one piece into the shared index buffer and draws it. The caller has bound the
// streams and kept the piece within the buffer's limit.
void VBOD3D9::DrawPiece(GfxPrimitiveType topology, const uint16_t* indices, uint32_t count, uint32_t vertexRangeBegin,
                        uint32_t vertexRangeEnd, uint32_t drawVertexCount)
{
    IDirect3DDevice9& d3d = *GetD3DDevice();
    // Quads become the triangle list they are drawn as, so every index the draw reads was written.
    const bool quads = topology == kPrimitiveQuads;
    const uint32_t written = quads ? count / 4 * 6 : count;
    UINT bytes = 0;
    uint16_t* shared = m_Device.LockSharedIndexBuffer(written, bytes);
    if (!shared)
        return;
    if (quads)
        ConvertQuadIndicesToTriangles(shared, int(bytes), indices, int(count / 4));
    else
        std::memcpy(shared, indices, bytes);
    // Closes the lock, which has to happen before the draw, and gives the index at which this
    // piece starts. The test for zero primitives comes later, so the lock is closed even if
    // nothing is drawn.
    const UINT startIndex = m_Device.FinishSharedIndices(bytes);
    const D3D9Primitive primitive = TranslatePrimitive(topology, count);
    if (primitive.count == 0)
        return;
    d3d.SetIndices(m_Device.GetSharedIndexBuffer());
    // Direct3D wants the lowest index and a vertex count: a range from 10 to 50 is passed as 10
    // and 40.
    d3d.DrawIndexedPrimitive(primitive.type, 0, vertexRangeBegin, vertexRangeEnd - vertexRangeBegin, startIndex,
                             primitive.count);
    m_Device.GetFrameStats().AddDrawCall(int(primitive.count), int(drawVertexCount));
}

// Locks a whole stream for the caller to write and fills in the mapping. On a dynamic stream the
// old contents are discarded, so the caller must write all it will draw. A successful map has to
// be paired with UnmapVertexStream before drawing.
bool VBOD3D9::MapVertexStream(VertexStreamMapping& out, int stream)
{
    if (!IsStream(stream) || !m_VertexBuffers[stream])
    {
        PrintConsole("d3d: attempt to map null vertex buffer\n");
        return false;
    }
    void* data = nullptr;
    const HRESULT hr =
        m_VertexBuffers[stream]->Lock(0, 0, &data, m_StreamModes[stream] == kStreamModeDynamic ? D3DLOCK_DISCARD : 0);
    if (FAILED(hr))
    {
        PrintConsole("d3d: failed to map vertex buffer %p of size %i [%s]\n", static_cast<void*>(m_VertexBuffers[stream]),
                     int(m_Streams[stream].stride) * m_VertexCount, GetD3D9ErrorText(hr));
        return false;
    }
    m_StreamMapped[stream] = true;
    FinishVertexStreamMapping(out, data, m_Streams[stream], m_VertexCount, m_Device.GetFrameStats());
    return true;
}

// Does nothing for a stream that is not mapped, so a surplus call is harmless. The buffer is
// tested separately because it can be released while the mapped mark is set.
void VBOD3D9::UnmapVertexStream(int stream)
{
    if (!IsStream(stream) || !m_StreamMapped[stream])
        return;
    m_StreamMapped[stream] = false;
    if (m_VertexBuffers[stream])
        m_VertexBuffers[stream]->Unlock();
}

// A stream that should have channels but has no buffer counts as lost, whether its creation failed
// or ReleaseDynamicStreams dropped it. Updating the vertex data creates it again.
bool VBOD3D9::IsVertexBufferLost() const
{
    for (int s = 0; s < kMaxVertexStreams; ++s)
        if (m_Streams[s].channelMask != 0 && !m_VertexBuffers[s])
            return true;
    return false;
}

// Direct3D 9 refuses a reset while default-pool resources exist, so these buffers go first.
// Managed streams and the stored layouts stay.
void VBOD3D9::ReleaseDynamicStreams()
{
    for (int s = 0; s < kMaxVertexStreams; ++s)
        if (m_StreamModes[s] == kStreamModeDynamic)
            ReleaseD3D9Buffer(m_VertexBuffers[s]);
}

DynamicVBOD3D9::~DynamicVBOD3D9()
{
    ReleaseD3D9Buffer(m_VertexBuffer);
    ReleaseD3D9Buffer(m_IndexBuffer);
    ReleaseD3D9Buffer(m_QuadsIndexBuffer);
}

// Lends out room for up to maxVertices vertices and, in indexed modes, maxIndices indices. Chunks
// are placed one after another, and a buffer starts over with a discard lock once the next chunk
// does not fit. After true, ReleaseChunk must follow before another GetChunk; after a failure
// nothing is left locked or lent by this call.
bool DynamicVBOD3D9::GetChunk(uint32_t channelMask, int maxVertices, int maxIndices, int renderMode, void** outVertices,
                              uint16_t** outIndices)
{
    IDirect3DDevice9* d3d = GetD3DDevice();
    if (m_ChunkLent)
    {
        ErrorString("GetChunk: the previous chunk was not released");
        return false;
    }
    if (!d3d || maxVertices < 0 || maxIndices < 0)
        return false;
    if (outVertices)
        *outVertices = nullptr;
    if (outIndices)
        *outIndices = nullptr;
    m_ChunkLent = true;
    m_ChunkRenderMode = renderMode;
    if (maxVertices == 0)
        maxVertices = 8;
    m_ChunkStride = GetDefaultVertexStride(channelMask);
    if (channelMask != m_ChannelMask || !m_Declaration)
    {
        m_Declaration = m_Device.GetDeclarationForChannels(channelMask);
        m_ChannelMask = channelMask;
    }
    m_ChunkChannels = channelMask;
    // Multiplied in 64 bits so that a large request cannot wrap. The limit also leaves room for
    // the doubling below: twice 0x3FFFFFFF is 0x7FFFFFFE, which still fits a signed int.
    const uint64_t vertexBytes64 = uint64_t(maxVertices) * uint64_t(m_ChunkStride);
    if (m_ChunkStride == 0 || vertexBytes64 > 0x3FFFFFFFu)
    {
        m_ChunkLent = false;
        return false;
    }
    const UINT vertexBytes = UINT(vertexBytes64);
    if (m_VertexCapacity < vertexBytes)
    {
        // Twice the request, so a second chunk of that size fits before a discard: 1000 vertices
        // of 24 bytes give 48,000 bytes. The old buffer is too small and is released, to be
        // created anew just below.
        m_VertexCapacity = vertexBytes * 2;
        ReleaseD3D9Buffer(m_VertexBuffer);
    }
    if (!m_VertexBuffer)
    {
        HRESULT hr = D3D_OK;
        m_VertexBuffer = CreateD3D9VertexBuffer(*d3d, m_VertexCapacity, kDynamicUsage, D3DPOOL_DEFAULT, &hr);
        if (!m_VertexBuffer)
        {
            PrintConsole("d3d: failed to create dynamic vertex buffer of size %d [%s]\n", int(m_VertexCapacity),
                         GetD3D9ErrorText(hr));
            m_ChunkLent = false;
            return false;
        }
        m_VertexOffset = 0;
    }
    const UINT stride = UINT(m_ChunkStride);
    // Rounded up to a whole vertex of the new stride, because the draw addresses the chunk by
    // vertex number. Offset 100 with stride 24 becomes 120, and the base vertex is 5.
    m_VertexOffset = (m_VertexOffset + stride - 1) / stride * stride;
    void* vertices = nullptr;
    if (uint64_t(m_VertexOffset) + vertexBytes > m_VertexCapacity)
    {
        const HRESULT hr = m_VertexBuffer->Lock(0, 0, &vertices, D3DLOCK_DISCARD);
        if (FAILED(hr))
        {
            PrintConsole("d3d: failed to lock dynamic vertex buffer with discard [%s]\n", GetD3D9ErrorText(hr));
            m_ChunkLent = false;
            return false;
        }
        m_VertexOffset = 0;
    }
    else
    {
        // No-overwrite promises Direct3D that data used by earlier draws is left alone, so the
        // lock need not wait. That holds because the offset has moved past the vertices of
        // released chunks.
        const HRESULT hr = m_VertexBuffer->Lock(m_VertexOffset, vertexBytes, &vertices, D3DLOCK_NOOVERWRITE);
        if (FAILED(hr))
        {
            PrintConsole("d3d: failed to lock vertex index buffer, offset %i size %i [%s]\n", int(m_VertexOffset),
                         int(vertexBytes), GetD3D9ErrorText(hr));
            m_ChunkLent = false;
            return false;
        }
    }
    m_BaseVertex = m_VertexOffset / stride;
    if (outVertices)
        *outVertices = vertices;

    if (IsIndexedChunkMode(renderMode) && maxIndices > 0)
    {
        const UINT indexBytes = UINT(maxIndices) * 2;
        if (m_IndexCapacity < indexBytes)
        {
            // In bytes: twice the room of maxIndices 16-bit indices.
            m_IndexCapacity = UINT(maxIndices) * 4;
            ReleaseD3D9Buffer(m_IndexBuffer);
        }
        if (!m_IndexBuffer)
        {
            HRESULT hr = D3D_OK;
            m_IndexBuffer = CreateD3D9IndexBuffer(*d3d, m_IndexCapacity, kDynamicUsage, D3DPOOL_DEFAULT, &hr);
            if (!m_IndexBuffer)
            {
                PrintConsole("d3d: failed to create dynamic index buffer of size %d [%s]\n", int(m_IndexCapacity),
                             GetD3D9ErrorText(hr));
                // The vertex buffer is already locked at this point and has to be unlocked before
                // giving up.
                m_VertexBuffer->Unlock();
                m_ChunkLent = false;
                return false;
            }
            m_IndexOffset = 0;
        }
        void* indices = nullptr;
        HRESULT hr;
        if (uint64_t(m_IndexOffset) + indexBytes > m_IndexCapacity)
        {
            hr = m_IndexBuffer->Lock(0, 0, &indices, D3DLOCK_DISCARD);
            if (FAILED(hr))
                PrintConsole("d3d: failed to lock dynamic index buffer with discard [%s]\n", GetD3D9ErrorText(hr));
            else
                m_IndexOffset = 0;
        }
        else
        {
            hr = m_IndexBuffer->Lock(m_IndexOffset, indexBytes, &indices, D3DLOCK_NOOVERWRITE);
            if (FAILED(hr))
                PrintConsole("d3d: failed to lock dynamic index buffer, offset %i size %i [%s]\n", int(m_IndexOffset),
                             int(indexBytes), GetD3D9ErrorText(hr));
        }
        if (FAILED(hr))
        {
            // Undoes the vertex lock and takes back the pointer already handed out, which is no
            // longer valid to write through.
            m_VertexBuffer->Unlock();
            if (outVertices)
                *outVertices = nullptr;
            m_ChunkLent = false;
            return false;
        }
        m_StartIndex = m_IndexOffset / 2;
        m_IndexLocked = true;
        if (outIndices)
            *outIndices = static_cast<uint16_t*>(indices);
    }
    return true;
}

// Ends the loan with the counts really written and unlocks the buffers, which must happen before
// DrawChunk. The offsets advance by those counts and not by the room requested: 40 vertices of 24
// bytes written out of 1000 move the vertex offset by 960, and the rest goes to the next chunk.
void DynamicVBOD3D9::ReleaseChunk(int actualVertices, int actualIndices)
{
    if (!m_ChunkLent)
        return;
    m_ChunkLent = false;
    m_ChunkVertices = actualVertices;
    m_ChunkIndices = actualIndices;
    const bool indexed = IsIndexedChunkMode(m_ChunkRenderMode);
    if (m_VertexBuffer)
        m_VertexBuffer->Unlock();
    // Only an indexed chunk that asked for indices locked the index buffer.
    if (m_IndexLocked && m_IndexBuffer)
        m_IndexBuffer->Unlock();
    m_IndexLocked = false;
    if (actualVertices <= 0 || (indexed && actualIndices <= 0))
    {
        // Marks the chunk as empty, so DrawChunk returns at once. The offsets stay, and the next
        // chunk reuses the room.
        m_ChunkChannels = 0;
        return;
    }
    m_VertexOffset += UINT(actualVertices) * UINT(m_ChunkStride);
    if (indexed)
        m_IndexOffset += UINT(actualIndices) * 2;
}

// Fills a fixed index buffer once, on the first quad chunk, and reuses it afterwards. A failure is
// remembered, so later draws neither retry nor repeat the message.
bool DynamicVBOD3D9::MakeQuadsIndexBuffer()
{
    if (m_QuadsIndexBuffer || m_QuadsIndexBufferFailed)
        return m_QuadsIndexBuffer != nullptr;
    HRESULT hr = D3D_OK;
    m_QuadsIndexBuffer =
        CreateD3D9IndexBuffer(*GetD3DDevice(), kQuadsIndexBufferSize, D3DUSAGE_WRITEONLY, D3DPOOL_MANAGED, &hr);
    if (!m_QuadsIndexBuffer)
    {
        PrintConsole("d3d: failed to create quads index buffer [%s]\n", GetD3D9ErrorText(hr));
        m_QuadsIndexBufferFailed = true;
        return false;
    }
    void* data = nullptr;
    hr = m_QuadsIndexBuffer->Lock(0, 0, &data, 0);
    if (FAILED(hr))
    {
        PrintConsole("d3d: failed to lock quads index buffer [%s]\n", GetD3D9ErrorText(hr));
        ReleaseD3D9Buffer(m_QuadsIndexBuffer);
        m_QuadsIndexBufferFailed = true;
        return false;
    }
    uint16_t* indices = static_cast<uint16_t*>(data);
    // Six 16-bit indices take 12 bytes per quad. The 16,380 quads use vertices 0 to 65,519, within
    // the reach of 16-bit indices.
    for (UINT quad = 0; quad < kQuadsIndexBufferSize / 12; ++quad)
    {
        const uint16_t v = uint16_t(quad * 4);
        // Quad 1 starts at vertex 4 and gives 5, 6, 4 and 6, 7, 4. Both triangles run in the same
        // direction around the quad.
        const uint16_t six[6] = {uint16_t(v + 1), uint16_t(v + 2), v, uint16_t(v + 2), uint16_t(v + 3), v};
        std::memcpy(indices + quad * 6, six, sizeof(six));
    }
    m_QuadsIndexBuffer->Unlock();
    return true;
}

// Draws the chunk last released, using the counts from ReleaseChunk and the positions from
// GetChunk. An empty chunk or a missing buffer draws nothing.
void DynamicVBOD3D9::DrawChunk(const ChannelAssignments& channels)
{
    IDirect3DDevice9* d3d = GetD3DDevice();
    if (m_ChunkChannels == 0 || !d3d || !m_VertexBuffer || !m_Declaration)
        return;
    // Bound from byte 0, because the base vertex in the draw calls moves to the chunk's place.
    d3d->SetStreamSource(0, m_VertexBuffer, 0, UINT(m_ChunkStride));
    d3d->SetVertexDeclaration(m_Declaration);
    m_Device.UpdateTexCoordSources(channels);
    m_Device.BeforeDrawCall(false);
    const UINT vertices = UINT(m_ChunkVertices);
    const UINT indices = UINT(m_ChunkIndices);
    GfxDeviceStats& stats = m_Device.GetFrameStats();
    switch (m_ChunkRenderMode)
    {
        case kChunkTriangleStrip:
            if (vertices < 3)
                return;
            d3d->DrawPrimitive(D3DPT_TRIANGLESTRIP, m_BaseVertex, vertices - 2);
            stats.AddDrawCall(int(vertices - 2), int(vertices));
            return;
        case kChunkQuads:
            // The quads buffer holds 16,380 quads; a longer chunk draws what it covers.
            if (vertices < 4 || !MakeQuadsIndexBuffer())
                return;
            d3d->SetIndices(m_QuadsIndexBuffer);
            // Four vertices make two triangles, so 400 vertices draw 200. Indices start at 0 for
            // any chunk, and the base vertex shifts them to its vertices.
            d3d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, int(m_BaseVertex), 0, std::min(vertices, 16380u * 4), 0,
                                      std::min(vertices / 2, 16380u * 2));
            stats.AddDrawCall(int(vertices / 2), int(vertices));
            return;
        default: break;
    }
    // Triangle lists are the default; strips, lines and points replace both the type and the
    // count.
    D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
    UINT primitives = indices / 3;
    if (m_ChunkRenderMode == kChunkIndexedTriangleStrip)
    {
        type = D3DPT_TRIANGLESTRIP;
        primitives = indices >= 2 ? indices - 2 : 0;
    }
    else if (m_ChunkRenderMode == kChunkIndexedLines)
    {
        type = D3DPT_LINELIST;
        primitives = indices / 2;
    }
    else if (m_ChunkRenderMode == kChunkIndexedPoints)
    {
        type = D3DPT_POINTLIST;
        primitives = indices;
    }
    if (primitives == 0 || !m_IndexBuffer)
        return;
    d3d->SetIndices(m_IndexBuffer);
    // Chunk indices count from the chunk's own first vertex: with base vertex 5, index 2 reads
    // vertex 7 of the buffer. m_StartIndex is where the chunk's indices begin in the index buffer.
    d3d->DrawIndexedPrimitive(type, int(m_BaseVertex), 0, vertices, m_StartIndex, primitives);
    stats.AddDrawCall(int(primitives), int(vertices));
}

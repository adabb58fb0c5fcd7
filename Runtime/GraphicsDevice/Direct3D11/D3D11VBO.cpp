/*
 * Fills vertex and index buffers and draws from them, for meshes that keep their data and for
 * geometry written anew in chunks. Mesh data reaches a static buffer through a staging copy of the
 * same size and a dynamic one through a discarding map. A mesh draw binds the streams and an input
 * layout first, then draws from its own index buffer or from indices converted into one shared
 * through the device. Chunks are appended to a growing pair of dynamic buffers, in the order
 * GetChunk, ReleaseChunk, DrawChunk. Everything goes through the one global device and immediate
 * context.
 */
#include "Runtime/GraphicsDevice/Direct3D11/D3D11VBO.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Globals.h"
#include "Runtime/GraphicsDevice/Direct3D11/GfxDeviceD3D11.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
// At most this many indices go through the shared index buffer per draw.
constexpr uint32_t kMaxSharedIndicesD3D11 = 64000;

// Usage, bind flags and CPU access have to agree, or D3D11 refuses the buffer: DYNAMIC needs a
// bind flag and write access, STAGING takes no bind flag at all, and DEFAULT and IMMUTABLE have no
// CPU access here. streamOutput counts for the static vertex kind alone, because a dynamic buffer
// cannot be a stream output target.
D3D11_BUFFER_DESC DescribeBuffer(BufferKindD3D11 kind, UINT size, bool streamOutput)
{
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = size;
    switch (kind)
    {
    case kBufferStaticVertex:
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_VERTEX_BUFFER | (streamOutput ? D3D11_BIND_STREAM_OUTPUT : 0u);
        break;
    case kBufferDynamicVertex:
        desc.Usage = D3D11_USAGE_DYNAMIC;
        desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
        break;
    case kBufferStaticIndex:
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_INDEX_BUFFER;
        break;
    case kBufferDynamicIndex:
        desc.Usage = D3D11_USAGE_DYNAMIC;
        desc.BindFlags = D3D11_BIND_INDEX_BUFFER;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
        break;
    case kBufferImmutableVertex:
        desc.Usage = D3D11_USAGE_IMMUTABLE;
        desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
        break;
    case kBufferImmutableIndex:
        desc.Usage = D3D11_USAGE_IMMUTABLE;
        desc.BindFlags = D3D11_BIND_INDEX_BUFFER;
        break;
    case kBufferStaging:
        desc.Usage = D3D11_USAGE_STAGING;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
        break;
    }
    return desc;
}

// Null means the map failed, and the caller then must not call Unmap. No flags are passed, so a
// plain WRITE map of a staging buffer may wait until the GPU has finished a copy from it, while
// the discard and no-overwrite maps of dynamic buffers do not wait that way.
void* MapBuffer(ID3D11Buffer* buffer, D3D11_MAP type, HRESULT* result)
{
    D3D11_MAPPED_SUBRESOURCE mapped{};
    const HRESULT hr = GetD3D11Context()->Map(buffer, 0, type, 0, &mapped);
    if (result)
        *result = hr;
    return hr < 0 ? nullptr : mapped.pData;
}

// Writes bytes into a static buffer through its staging copy (made on first use).
bool UploadThroughStaging(ID3D11Buffer* target, ID3D11Buffer*& staging, UINT size, const char* stagingName,
                          const void* bytes)
{
    // The staging buffer is handed back through the reference and kept by the caller for later
    // uploads. It must be as large as target, because CopyResource copies whole resources and
    // accepts no difference in size; callers therefore release both together when the size
    // changes.
    if (!staging)
        staging = CreateBufferD3D11(kBufferStaging, size, stagingName);
    if (!staging)
        return false;
    void* mapped = MapBuffer(staging, D3D11_MAP_WRITE, nullptr);
    if (!mapped)
        return false;
    std::memcpy(mapped, bytes, size);
    ID3D11DeviceContext* context = GetD3D11Context();
    // Unmapping comes before the copy, since D3D11 does not let a mapped resource take part in
    // CopyResource.
    context->Unmap(staging, 0);
    context->CopyResource(target, staging);
    return true;
}

// The triangle list of a strip (degenerate triangles dropped, every other one turned to keep the winding).
uint32_t ConvertStripToTriangles(uint16_t* out, uint32_t capacity, const uint16_t* strip, uint32_t count)
{
    uint32_t written = 0;
    // Writing i + 2 < count rather than i < count - 2 keeps a count of 0 or 1 from wrapping
    // around. The capacity test stops before a triangle that would fit only in part, so the result
    // is a multiple of three.
    for (uint32_t i = 0; i + 2 < count && written + 3 <= capacity; ++i)
    {
        uint16_t a = strip[i], b = strip[i + 1], c = strip[i + 2];
        if (a == b || b == c || a == c)
            continue;
        // The turn follows the position in the strip, not the number of triangles written, so
        // dropping a degenerate one does not flip those after it. The strip 0 1 2 3 gives 0 1 2
        // and then, at i = 1, 2 1 3.
        if (i & 1)
            std::swap(a, b);
        out[written++] = a;
        out[written++] = b;
        out[written++] = c;
    }
    return written;
}
} // namespace

// The caller owns the buffer returned and gives it back through ReleaseBufferD3D11, which also
// undoes the memory registration made here. Null is returned on failure, with the reason in result
// if that was passed; without a device the reason is E_FAIL. The immutable kinds need initialData,
// because D3D11 allows no later write to them.
ID3D11Buffer* CreateBufferD3D11(BufferKindD3D11 kind, UINT size, const char* name, HRESULT* result,
                                const void* initialData, bool streamOutput)
{
    ID3D11Device* device = GetD3D11Device();
    ID3D11Buffer* buffer = nullptr;
    const D3D11_BUFFER_DESC desc = DescribeBuffer(kind, size, streamOutput);
    const D3D11_SUBRESOURCE_DATA data{initialData, 0, 0};
    const HRESULT hr = device ? device->CreateBuffer(&desc, initialData ? &data : nullptr, &buffer) : E_FAIL;
    if (result)
        *result = hr;
    if (hr < 0 || !buffer)
        return nullptr;
    RegisterExternalAllocation(buffer, size, nullptr, __FILE__, __LINE__);
    if (name)
        SetD3D11DebugName(buffer, name);
    return buffer;
}

// Takes the pointer by reference and clears it, so a second call does nothing and callers can test
// for null to see whether to create anew. The registration is removed while the buffer still
// exists, as its address may be reused once it is released.
void ReleaseBufferD3D11(ID3D11Buffer*& buffer)
{
    if (!buffer)
        return;
    UnregisterExternalAllocation(buffer);
    buffer->Release();
    buffer = nullptr;
}

// D3D11 has no quad topology, so quads answer a triangle list and their indices must be converted
// before the draw; under tessellation they can go unconverted as patches of 4 control points.
// Patches exist only as lists, so strips have no tessellated form and answer UNDEFINED, as does an
// unknown kind.
D3D11_PRIMITIVE_TOPOLOGY GetTopologyD3D11(GfxPrimitiveType kind, bool tessellation)
{
    switch (kind)
    {
    case kPrimitiveTriangles:
        return tessellation ? D3D11_PRIMITIVE_TOPOLOGY_3_CONTROL_POINT_PATCHLIST : D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
    case kPrimitiveTriangleStripDeprecated:
        return tessellation ? D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED : D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
    case kPrimitiveQuads:
        return tessellation ? D3D11_PRIMITIVE_TOPOLOGY_4_CONTROL_POINT_PATCHLIST : D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
    case kPrimitiveLines:
        return tessellation ? D3D11_PRIMITIVE_TOPOLOGY_2_CONTROL_POINT_PATCHLIST : D3D11_PRIMITIVE_TOPOLOGY_LINELIST;
    case kPrimitiveLineStrip:
        return tessellation ? D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED : D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP;
    case kPrimitivePoints:
        return tessellation ? D3D11_PRIMITIVE_TOPOLOGY_1_CONTROL_POINT_PATCHLIST : D3D11_PRIMITIVE_TOPOLOGY_POINTLIST;
    default: return D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    }
}

// Incomplete primitives at the end are not counted, and a quad counts as the two triangles it is
// drawn as: 10 quad indices give 10 / 4 * 2 = 4, and a strip of 5 gives 3. DrawChunk also relies
// on a result of 0 to skip an empty draw.
int GetPrimitiveCountD3D11(GfxPrimitiveType kind, int count)
{
    switch (kind)
    {
    case kPrimitiveTriangles: return count / 3;
    case kPrimitiveTriangleStripDeprecated: return count >= 2 ? count - 2 : 0;
    case kPrimitiveQuads: return count / 4 * 2;
    case kPrimitiveLines: return count / 2;
    case kPrimitiveLineStrip: return count >= 1 ? count - 1 : 0;
    case kPrimitivePoints: return count;
    default: return 0;
    }
}

VBOD3D11::~VBOD3D11()
{
    for (int s = 0; s < kMaxVertexStreams; ++s)
    {
        ReleaseBufferD3D11(m_VertexBuffers[s]);
        ReleaseBufferD3D11(m_StagingVertexBuffers[s]);
    }
    ReleaseIndexBuffers();
    UnlinkFromDevice(this);
}

void VBOD3D11::ReleaseIndexBuffers()
{
    ReleaseBufferD3D11(m_IndexBuffer);
    ReleaseBufferD3D11(m_StagingIndexBuffer);
}

// Each stream is handled alone: one that fails to get a buffer is left null while the others are
// still filled. A buffer is kept as long as its byte size stays the same, even if stride and count
// change; 100 vertices of 32 bytes and 200 of 16 both need 3200.
void VBOD3D11::UpdateVertexData(const VertexBufferData& data)
{
    SetStreamChannels(data);
    const int vertexCount = data.vertexCount > 0 ? data.vertexCount : 0;
    for (int s = 0; s < kMaxVertexStreams; ++s)
    {
        const StreamInfo& stream = data.streams[s];
        const uint64_t size64 = uint64_t(vertexCount) * stream.stride;
        // The old size has to be worked out before m_Streams[s] is overwritten. For the same
        // reason m_VertexCount is stored only after the loop, as later streams still need the old
        // count here.
        const UINT oldSize = UINT(m_Streams[s].stride) * UINT(m_VertexCount);
        m_Streams[s] = stream;
        // An empty stream, or one past 2 GB, gives up both its buffers. BindVertexStreams then
        // sees its slot as free.
        if (size64 == 0 || size64 > 0x7FFFFFFFu || !GetD3D11Device())
        {
            ReleaseBufferD3D11(m_VertexBuffers[s]);
            ReleaseBufferD3D11(m_StagingVertexBuffers[s]);
            continue;
        }
        const UINT size = UINT(size64);
        const bool dynamic = m_StreamModes[s] == kStreamModeDynamic;
        if (!m_VertexBuffers[s] || size != oldSize)
        {
            ReleaseBufferD3D11(m_VertexBuffers[s]);
            ReleaseBufferD3D11(m_StagingVertexBuffers[s]);
            char name[48];
            std::snprintf(name, sizeof(name), "VertexBuffer-%d", int(size));
            HRESULT hr = S_OK;
            m_VertexBuffers[s] = CreateBufferD3D11(dynamic ? kBufferDynamicVertex : kBufferStaticVertex, size, name,
                                                   &hr, nullptr, m_StreamOutput && s == 0);
            if (!m_VertexBuffers[s])
            {
                PrintConsole("d3d11: failed to create vertex buffer of size %d [0x%X]\n", int(size), unsigned(hr));
                continue;
            }
        }
        // Made even when the caller brings no bytes, because MapVertexStream hands out this copy
        // for a static stream.
        if (!dynamic && !m_StagingVertexBuffers[s])
        {
            char name[48];
            std::snprintf(name, sizeof(name), "StagingVertexBuffer-%d", int(size));
            m_StagingVertexBuffers[s] = CreateBufferD3D11(kBufferStaging, size, name);
        }
        // Only what the caller's block holds is copied: a short block leaves the rest as it was.
        if (!data.buffer || uint64_t(stream.offset) + size > data.bufferSize)
            continue;
        const uint8_t* bytes = data.buffer + stream.offset;
        if (dynamic)
        {
            if (void* mapped = MapBuffer(m_VertexBuffers[s], D3D11_MAP_WRITE_DISCARD, nullptr))
            {
                std::memcpy(mapped, bytes, size);
                GetD3D11Context()->Unmap(m_VertexBuffers[s], 0);
            }
        }
        else if (m_StagingVertexBuffers[s])
            UploadThroughStaging(m_VertexBuffers[s], m_StagingVertexBuffers[s], size, nullptr, bytes);
    }
    std::memcpy(m_Channels, data.channels, sizeof(m_Channels));
    m_VertexCount = vertexCount;
}

// Indices are 16-bit, so the size is twice the count. Null indices or a count of 0 or less release
// the buffers and leave a size of 0, which DrawVBO takes as nothing to draw.
void VBOD3D11::UpdateIndexData(const IndexBufferData& data)
{
    if (!GetD3D11Device())
        return;
    const UINT size = data.indices && data.count > 0 ? UINT(data.count) * 2 : 0;
    if (size != m_IndexBufferSize)
        ReleaseIndexBuffers();
    // The CPU copy is dropped before anything can fail, so it cannot outlive the indices it was
    // taken from. An empty copy makes DrawVBO skip the topologies that need conversion.
    m_CpuIndices.clear();
    if (size == 0)
    {
        m_IndexBufferSize = 0;
        return;
    }
    if (!m_IndexBuffer)
    {
        char name[48];
        std::snprintf(name, sizeof(name), "IndexBuffer-%d", int(size));
        HRESULT hr = S_OK;
        m_IndexBuffer = CreateBufferD3D11(m_IndicesDynamic ? kBufferDynamicIndex : kBufferStaticIndex, size, name, &hr);
        if (!m_IndexBuffer)
        {
            PrintConsole("d3d11: failed to create index buffer of size %d [0x%X]\n", int(size), unsigned(hr));
            m_IndexBufferSize = 0;
            return;
        }
    }
    m_IndexBufferSize = size;
    // Strips under tessellation and quads are converted on the CPU, from this copy.
    const uint32_t converted = (1u << kPrimitiveTriangleStripDeprecated) | (1u << kPrimitiveQuads);
    const uint16_t* indices = static_cast<const uint16_t*>(data.indices);
    if (data.hasTopologies & converted)
        m_CpuIndices.assign(indices, indices + data.count);
    if (m_IndicesDynamic)
    {
        if (void* mapped = MapBuffer(m_IndexBuffer, D3D11_MAP_WRITE_DISCARD, nullptr))
        {
            std::memcpy(mapped, indices, size);
            GetD3D11Context()->Unmap(m_IndexBuffer, 0);
        }
    }
    else
        UploadThroughStaging(m_IndexBuffer, m_StagingIndexBuffer, size, "StagingIndexBuffer", indices);
}

// A buffer's usage is fixed when it is created, so a change of mode drops the buffers. The
// contents go with them: DrawVBO draws nothing until UpdateIndexData is called again.
void VBOD3D11::SetIndicesDynamic(bool dynamic)
{
    if (dynamic == m_IndicesDynamic)
        return;
    m_IndicesDynamic = dynamic;
    ReleaseIndexBuffers();
    m_IndexBufferSize = 0;
}

// Counts the vertex streams and the index buffer, not the staging buffers or the CPU index copy.
// Strides of 32 and 12 with 100 vertices and 300 indices give 44 * 100 + 600 = 5000 bytes.
int VBOD3D11::GetRuntimeMemorySize() const
{
    int strides = 0;
    for (const StreamInfo& stream : m_Streams)
        strides += stream.stride;
    return strides * m_VertexCount + int(m_IndexBufferSize);
}

// Binds the streams and selects the input layout for the current vertex shader; false means that
// the draw must be dropped. Topology and index buffer are left to the caller.
bool VBOD3D11::BindVertexStreams(const ChannelAssignments& channels)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    // Ends as the highest slot without a buffer, or -1 when every stream is in use. The default
    // color below borrows that slot.
    int freeStream = -1;
    for (int s = 0; s < kMaxVertexStreams; ++s)
    {
        if (m_VertexBuffers[s])
        {
            const UINT stride = m_Streams[s].stride, offset = 0;
            context->IASetVertexBuffers(UINT(s), 1, &m_VertexBuffers[s], &stride, &offset);
        }
        else
            freeStream = s;
    }
    m_Device.SetFFTexCoordSourcesD3D11(channels);
    // Comes before the shader is asked for, so that the bound check and the input signature below
    // describe the state this call leaves behind.
    m_Device.BeforeDrawCall(false);
    if (!m_Device.IsVertexShaderBoundD3D11())
        return false;
    // A copy, so that the borrowed color stream counts for this draw alone and m_Channels keeps
    // describing the mesh.
    ChannelInfo channelsUsed[kShaderChannelCount];
    std::memcpy(channelsUsed, m_Channels, sizeof(channelsUsed));
    const bool wantsColor = (channels.GetSourceMask() & (1u << kShaderChannelColor)) != 0;
    if (wantsColor && m_Channels[kShaderChannelColor].dimension == 0)
    {
        if (freeStream < 0)
            ErrorString("Need a free stream to add default vertex colors!");
        else if (ID3D11Buffer* white = m_Device.GetWhiteColorBufferD3D11())
        {
            // White is read as one 4-byte color per vertex from the free slot. If there is no free
            // slot or no white buffer, the draw goes on with the color channel still absent from
            // the layout request.
            const UINT stride = 4, offset = 0;
            context->IASetVertexBuffers(UINT(freeStream), 1, &white, &stride, &offset);
            channelsUsed[kShaderChannelColor] = ChannelInfo{uint8_t(freeStream), 0, kChannelFormatColor, 4};
        }
    }
    ID3D11InputLayout* layout =
        m_Device.GetInputLayoutCache().GetInputLayoutD3D11(channelsUsed, m_Device.GetVertexInputSignatureD3D11(), false, 0);
    if (!layout)
        return false;
    m_Device.SetInputLayoutD3D11(layout);
    return true;
}

// firstIndexByte is an offset in bytes, so it is halved to get the first index: byte 600 starts at
// index 300. The indices address the streams directly, with a base vertex of 0.
void VBOD3D11::DrawVBO(const ChannelAssignments& channels, uint32_t firstIndexByte, uint32_t indexCount,
                       GfxPrimitiveType topology, uint32_t firstVertex, uint32_t vertexCount)
{
    (void)firstVertex;
    if (m_IndexBufferSize == 0 || indexCount == 0 || !GetD3D11Context())
        return;
    if (!m_VertexBuffers[0] || !m_IndexBuffer)
    {
        PrintConsole("d3d: VB or IB is null\n");
        return;
    }
    // A range past the indices would read what the buffer does not hold.
    if (!HoldsIndexRange(firstIndexByte, indexCount) || firstIndexByte % 2 != 0)
        return;
    if (!BindVertexStreams(channels))
        return;
    const bool tessellation = m_Device.IsShaderActive(ShaderType(4)) || m_Device.IsShaderActive(ShaderType(5));
    const uint16_t* cpu = m_CpuIndices.empty() ? nullptr : m_CpuIndices.data() + firstIndexByte / 2;
    // Two combinations cannot use the index buffer as it stands: strips under tessellation, and
    // quads without it. They are converted from the CPU copy, and nothing is drawn when there is
    // none. Quads under tessellation go on below as patches.
    if ((tessellation && topology == kPrimitiveTriangleStripDeprecated) || (!tessellation && topology == kPrimitiveQuads))
    {
        if (cpu)
            DrawThroughSharedIndices(cpu, indexCount, topology, vertexCount);
        return;
    }
    if (!m_Device.SetPrimitiveTopologyD3D11(topology))
        return;
    GetD3D11Context()->IASetIndexBuffer(m_IndexBuffer, DXGI_FORMAT_R16_UINT, 0);
    GetD3D11Context()->DrawIndexed(indexCount, firstIndexByte / 2, 0);
    m_Device.GetFrameStats().AddDrawCall(GetPrimitiveCountD3D11(topology, int(indexCount)), int(vertexCount));
}

// Expects the vertex streams and input layout to be bound already. Strips are converted here
// whether or not tessellation is active, so a custom strip is drawn as a list too.
void VBOD3D11::DrawThroughSharedIndices(const uint16_t* indices, uint32_t count, GfxPrimitiveType topology,
                                        uint32_t drawVertexCount)
{
    // Strips become triangle lists (under tessellation), quads the triangles they are drawn as.
    uint32_t wanted = count;
    // Room is asked for by the converted count: 8 quad indices need 8 / 4 * 6 = 12, and a strip of
    // 8 needs at most (8 - 2) * 3 = 18. Above 64,000 the tail is cut, which leaves at most 10,666
    // quads or 21,333 triangles.
    if (topology == kPrimitiveQuads)
        wanted = count / 4 * 6;
    else if (topology == kPrimitiveTriangleStripDeprecated)
        wanted = count >= 2 ? (count - 2) * 3 : 0;
    wanted = std::min(wanted, kMaxSharedIndicesD3D11);
    if (wanted == 0)
        return;
    UINT bytes = 0;
    uint16_t* shared = m_Device.MapSharedIndicesD3D11(wanted, bytes);
    if (!shared)
        return;
    // From here on the room reported in bytes sets the limit, not the number asked for.
    uint32_t written = bytes / 2;
    GfxPrimitiveType drawn = topology;
    if (topology == kPrimitiveQuads)
    {
        const uint32_t quads = std::min(count / 4, written / 6);
        written = uint32_t(ConvertQuadIndicesToTriangles(shared, int(bytes), indices, int(quads)) - shared);
        drawn = kPrimitiveTriangles;
    }
    else if (topology == kPrimitiveTriangleStripDeprecated)
    {
        written = ConvertStripToTriangles(shared, written, indices, count);
        drawn = kPrimitiveTriangles;
    }
    else
        std::memcpy(shared, indices, bytes);
    // Called before the test for zero so that a successful MapSharedIndicesD3D11 is followed by
    // its bind on every path, even when a strip held nothing but degenerate triangles. It answers
    // where in the shared buffer the draw starts.
    const UINT firstIndex = m_Device.BindSharedIndicesD3D11(written * 2);
    if (written == 0 || !m_Device.SetPrimitiveTopologyD3D11(drawn))
        return;
    GetD3D11Context()->DrawIndexed(written, firstIndex, 0);
    m_Device.GetFrameStats().AddDrawCall(GetPrimitiveCountD3D11(drawn, int(written)), int(drawVertexCount));
}

// Draws the mesh's vertices with indices from the caller, which are copied during the call;
// m_IndexBuffer is not used, so a mesh without one can be drawn this way.
void VBOD3D11::DrawCustomIndexed(const ChannelAssignments& channels, const uint16_t* indices, uint32_t indexCount,
                                 GfxPrimitiveType topology, uint32_t vertexRangeBegin, uint32_t vertexRangeEnd,
                                 uint32_t drawVertexCount)
{
    (void)vertexRangeBegin;
    if (!indices || indexCount == 0 || vertexRangeEnd <= vertexRangeBegin || !GetD3D11Context())
        return;
    if (!m_VertexBuffers[0])
    {
        PrintConsole("d3d11: VB is null\n");
        return;
    }
    if (!BindVertexStreams(channels))
        return;
    // At most 64,000 indices a call, whole primitives of them.
    uint32_t count = std::min(indexCount, kMaxSharedIndicesD3D11);
    // The cap can split a primitive: 64,000 becomes 63,999 for triangles. Quads grow from 4 to 6
    // indices in conversion, so their input is held to 64000 / 6 * 4 = 42,664, which becomes
    // 63,996.
    if (topology == kPrimitiveTriangles)
        count -= count % 3;
    else if (topology == kPrimitiveQuads)
        count = std::min(count, kMaxSharedIndicesD3D11 / 6 * 4) / 4 * 4;
    const bool tessellation = m_Device.IsShaderActive(ShaderType(4)) || m_Device.IsShaderActive(ShaderType(5));
    // Patches of 4 control points take the quad indices unchanged, whereas
    // DrawThroughSharedIndices would turn them into triangles, so they are copied and drawn here.
    if (topology == kPrimitiveQuads && tessellation)
    {
        UINT bytes = 0;
        uint16_t* shared = m_Device.MapSharedIndicesD3D11(count, bytes);
        if (!shared)
            return;
        std::memcpy(shared, indices, bytes);
        const UINT firstIndex = m_Device.BindSharedIndicesD3D11(bytes);
        if (!m_Device.SetPrimitiveTopologyD3D11(topology))
            return;
        GetD3D11Context()->DrawIndexed(bytes / 2, firstIndex, 0);
        m_Device.GetFrameStats().AddDrawCall(GetPrimitiveCountD3D11(topology, int(bytes / 2)), int(drawVertexCount));
        return;
    }
    DrawThroughSharedIndices(indices, count, topology, drawVertexCount);
}

// A dynamic stream is mapped with discard, so its old contents are gone and the caller has to
// write whatever will be drawn. A static stream maps its staging copy, which keeps what was last
// written there. A successful call must be followed by UnmapVertexStream before the stream is
// drawn.
bool VBOD3D11::MapVertexStream(VertexStreamMapping& out, int stream)
{
    if (!IsStream(stream) || !m_VertexBuffers[stream])
    {
        PrintConsole("d3d11: attempt to map null vertex buffer\n");
        return false;
    }
    const bool dynamic = m_StreamModes[stream] == kStreamModeDynamic;
    ID3D11Buffer* target = dynamic ? m_VertexBuffers[stream] : m_StagingVertexBuffers[stream];
    HRESULT hr = E_FAIL;
    void* data = target ? MapBuffer(target, dynamic ? D3D11_MAP_WRITE_DISCARD : D3D11_MAP_WRITE, &hr) : nullptr;
    if (!data)
    {
        PrintConsole("d3d11: failed to map vertex buffer %p of size %i [%x]\n", static_cast<void*>(target),
                     int(m_Streams[stream].stride) * m_VertexCount, unsigned(hr));
        return false;
    }
    m_StreamMapped[stream] = true;
    FinishVertexStreamMapping(out, data, m_Streams[stream], m_VertexCount, m_Device.GetFrameStats());
    return true;
}

void VBOD3D11::UnmapVertexStream(int stream)
{
    // The flag is set only by a successful map, so an unmap without one, or a second one, does
    // nothing.
    if (!IsStream(stream) || !m_StreamMapped[stream])
        return;
    m_StreamMapped[stream] = false;
    ID3D11DeviceContext* context = GetD3D11Context();
    if (m_StreamModes[stream] == kStreamModeDynamic)
    {
        if (m_VertexBuffers[stream])
            context->Unmap(m_VertexBuffers[stream], 0);
    }
    else if (m_StagingVertexBuffers[stream])
    {
        // For a static stream the writes have so far reached the staging copy alone; the copy to
        // the buffer that is drawn from happens here, once the mapping is closed.
        context->Unmap(m_StagingVertexBuffers[stream], 0);
        if (m_VertexBuffers[stream])
            context->CopyResource(m_VertexBuffers[stream], m_StagingVertexBuffers[stream]);
    }
}

// A stream counts as lost when it has channels but no buffer, whether creation failed or its last
// update held no vertices.
bool VBOD3D11::IsVertexBufferLost() const
{
    for (int s = 0; s < kMaxVertexStreams; ++s)
        if (m_Streams[s].channelMask != 0 && !m_VertexBuffers[s])
            return true;
    return false;
}

// Stream 0 is the one UpdateVertexData creates with the stream output flag, and only when it is
// static. D3D11 does not let a buffer be output target and vertex input at once, so
// UnbindStreamOutputTarget has to come before drawing from it.
void VBOD3D11::BindAsStreamOutputTarget()
{
    const UINT offset = 0;
    GetD3D11Context()->SOSetTargets(1, &m_VertexBuffers[0], &offset);
}

void VBOD3D11::UnbindStreamOutputTarget()
{
    ID3D11Buffer* none = nullptr;
    const UINT offset = 0;
    GetD3D11Context()->SOSetTargets(1, &none, &offset);
}

DynamicVBOD3D11::~DynamicVBOD3D11()
{
    ReleaseBufferD3D11(m_VertexBuffer);
    ReleaseBufferD3D11(m_IndexBuffer);
}

// Lends write pointers for up to maxVertices and maxIndices, one chunk at a time. On success
// ReleaseChunk has to follow, since both buffers may be mapped until then. On failure the out
// pointers are null and no buffer stays mapped.
bool DynamicVBOD3D11::GetChunk(uint32_t channelMask, int maxVertices, int maxIndices, int renderMode,
                               void** outVertices, uint16_t** outIndices)
{
    if (outVertices)
        *outVertices = nullptr;
    if (outIndices)
        *outIndices = nullptr;
    if (m_ChunkLent)
    {
        ErrorString("GetChunk: the previous chunk was not released");
        return false;
    }
    ID3D11DeviceContext* context = GetD3D11Context();
    if (!context || maxVertices < 0 || maxIndices < 0)
        return false;
    m_ChunkLent = true;
    m_ChunkRenderMode = renderMode;
    m_ChunkChannels = channelMask;
    m_ChunkStride = GetDefaultVertexStride(channelMask);
    if (maxVertices == 0)
        maxVertices = 8;
    m_ChunkCapacity = maxVertices;
    const uint64_t vertexBytes64 = uint64_t(maxVertices) * uint64_t(m_ChunkStride);
    // The limits keep the doubled capacities below within 31 bits: 0x3FFFFFFF * 2 is 0x7FFFFFFE. A
    // stride of 0 is refused as well, because the offset is divided by it.
    if (m_ChunkStride == 0 || vertexBytes64 > 0x3FFFFFFFu || uint64_t(maxIndices) * 4 > 0x3FFFFFFFu)
    {
        m_ChunkLent = false;
        return false;
    }
    const UINT vertexBytes = UINT(vertexBytes64);
    if (m_VertexCapacity < vertexBytes)
    {
        // Grows to twice the request, so that at least two chunks of this size fit before the
        // buffer has to be discarded: a request of 3000 bytes makes one of 6000.
        m_VertexCapacity = vertexBytes * 2;
        ReleaseBufferD3D11(m_VertexBuffer);
    }
    if (!m_VertexBuffer)
    {
        char name[48];
        std::snprintf(name, sizeof(name), "VertexBufferDynamic-%d", int(m_VertexCapacity));
        HRESULT hr = S_OK;
        m_VertexBuffer = CreateBufferD3D11(kBufferDynamicVertex, m_VertexCapacity, name, &hr);
        if (!m_VertexBuffer)
        {
            PrintConsole("d3d11: failed to create dynamic vertex buffer of size %d [%x]\n", int(m_VertexCapacity),
                         unsigned(hr));
            m_ChunkLent = false;
            return false;
        }
        m_VertexOffset = 0;
    }
    const UINT stride = UINT(m_ChunkStride);
    // The buffer is bound at offset 0 and the chunk reached by its first vertex, so it must start
    // on a multiple of its own stride, whatever stride the previous chunk had. Offset 40 with
    // stride 12 becomes 48, which is vertex 4.
    m_VertexOffset = (m_VertexOffset + stride - 1) / stride * stride;
    HRESULT hr = S_OK;
    uint8_t* vertices = nullptr;
    // When the chunk does not fit behind the earlier ones, discard gives fresh memory and the
    // offset restarts at 0, while the GPU can still read the old contents. Otherwise no-overwrite
    // appends without waiting, on the promise that bytes already handed to draws are not touched.
    if (uint64_t(m_VertexOffset) + vertexBytes > m_VertexCapacity)
    {
        vertices = static_cast<uint8_t*>(MapBuffer(m_VertexBuffer, D3D11_MAP_WRITE_DISCARD, &hr));
        if (!vertices)
        {
            PrintConsole("d3d11: failed to lock dynamic vertex buffer with discard [%x]\n", unsigned(hr));
            m_ChunkLent = false;
            return false;
        }
        m_VertexOffset = 0;
    }
    else
    {
        vertices = static_cast<uint8_t*>(MapBuffer(m_VertexBuffer, D3D11_MAP_WRITE_NO_OVERWRITE, &hr));
        if (!vertices)
        {
            PrintConsole("d3d11: failed to lock vertex index buffer, offset %i size %i [%x]\n", int(m_VertexOffset),
                         int(vertexBytes), unsigned(hr));
            m_ChunkLent = false;
            return false;
        }
    }
    m_FirstVertex = m_VertexOffset / stride;

    if (IsIndexedChunkMode(renderMode) && maxIndices > 0)
    {
        const UINT indexBytes = UINT(maxIndices) * 2;
        if (m_IndexCapacity < indexBytes)
        {
            m_IndexCapacity = UINT(maxIndices) * 4;
            ReleaseBufferD3D11(m_IndexBuffer);
        }
        if (!m_IndexBuffer)
        {
            char name[48];
            std::snprintf(name, sizeof(name), "IndexBufferDynamic-%d", int(m_IndexCapacity));
            m_IndexBuffer = CreateBufferD3D11(kBufferDynamicIndex, m_IndexCapacity, name, &hr);
            if (!m_IndexBuffer)
                PrintConsole("d3d11: failed to create dynamic index buffer of size %d [%x]\n", int(m_IndexCapacity),
                             unsigned(hr));
            m_IndexOffset = 0;
        }
        void* indices = nullptr;
        if (m_IndexBuffer && uint64_t(m_IndexOffset) + indexBytes > m_IndexCapacity)
        {
            indices = MapBuffer(m_IndexBuffer, D3D11_MAP_WRITE_DISCARD, &hr);
            if (!indices)
                PrintConsole("d3d11: failed to lock dynamic index buffer with discard [%x]\n", unsigned(hr));
            m_IndexOffset = 0;
        }
        else if (m_IndexBuffer)
        {
            indices = MapBuffer(m_IndexBuffer, D3D11_MAP_WRITE_NO_OVERWRITE, &hr);
            if (!indices)
                PrintConsole("d3d11: failed to lock dynamic index buffer, offset %i size %i [%x]\n",
                             int(m_IndexOffset), int(indexBytes), unsigned(hr));
        }
        // The vertex buffer is already mapped at this point, so a failure on the index side has to
        // unmap it before the chunk is given up.
        if (!indices)
        {
            context->Unmap(m_VertexBuffer, 0);
            m_ChunkLent = false;
            return false;
        }
        // The map answers the start of the buffer, so the chunk's position is added here for the
        // pointer and passed again to DrawIndexed as the first index.
        m_FirstIndex = m_IndexOffset / 2;
        m_IndexMapped = true;
        if (outIndices)
            *outIndices = static_cast<uint16_t*>(indices) + m_FirstIndex;
    }
    if (outVertices)
        *outVertices = vertices + m_VertexOffset;
    return true;
}

// Takes the counts really written, which may be smaller than those asked for. The offsets advance
// by these counts, so after reserving 100 vertices and writing 40 the next chunk starts right
// behind the 40.
void DynamicVBOD3D11::ReleaseChunk(int actualVertices, int actualIndices)
{
    if (!m_ChunkLent)
        return;
    m_ChunkLent = false;
    ID3D11DeviceContext* context = GetD3D11Context();
    if (m_VertexBuffer)
        context->Unmap(m_VertexBuffer, 0);
    if (m_IndexMapped && m_IndexBuffer)
        context->Unmap(m_IndexBuffer, 0);
    const bool indexed = IsIndexedChunkMode(m_ChunkRenderMode);
    const bool indicesWritten = m_IndexMapped;
    m_IndexMapped = false;
    // More than was asked for would be past what the chunk reserved.
    actualVertices = std::min(actualVertices, m_ChunkCapacity);
    m_ChunkVertices = actualVertices;
    m_ChunkIndices = actualIndices;
    // Channels of 0 mark the chunk as empty, and DrawChunk returns at once on them. An indexed
    // chunk requested with no indices ends here too, since its index buffer was not mapped.
    if (actualVertices <= 0 || (indexed && (actualIndices <= 0 || !indicesWritten)))
    {
        m_ChunkChannels = 0;
        return;
    }
    m_VertexOffset += UINT(actualVertices) * UINT(m_ChunkStride);
    if (indexed)
        m_IndexOffset += UINT(actualIndices) * 2;
}

// Draws the chunk last released. Nothing here uses the chunk up, so it can be drawn again, for
// instance with another shader, until the next GetChunk replaces its records.
void DynamicVBOD3D11::DrawChunk(const ChannelAssignments& channels)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    if (m_ChunkChannels == 0 || !context || !m_VertexBuffer)
        return;
    const UINT stride = UINT(m_ChunkStride), offset = 0;
    context->IASetVertexBuffers(0, 1, &m_VertexBuffer, &stride, &offset);
    m_Device.SetFFTexCoordSourcesD3D11(channels);
    m_Device.BeforeDrawCall(false);
    if (!m_Device.IsVertexShaderBoundD3D11())
        return;
    const InputSignatureD3D11* signature = m_Device.GetVertexInputSignatureD3D11();
    ID3D11InputLayout* layout = m_Device.GetInputLayoutCache().GetInputLayoutForChannelsD3D11(
        m_ChunkChannels, signature ? signature->data() : nullptr, signature ? signature->size() : 0, false, 0);
    if (!layout)
        return;
    m_Device.SetInputLayoutD3D11(layout);
    const UINT vertices = UINT(m_ChunkVertices);
    const UINT indices = UINT(m_ChunkIndices);
    GfxDeviceStats& stats = m_Device.GetFrameStats();
    switch (m_ChunkRenderMode)
    {
    case kChunkTriangleStrip:
        if (vertices < 3 || !m_Device.SetPrimitiveTopologyD3D11(kPrimitiveTriangleStripDeprecated))
            return;
        context->Draw(vertices, m_FirstVertex);
        stats.AddDrawCall(int(vertices - 2), int(vertices));
        return;
    case kChunkQuads:
    {
        // The quads buffer holds 16,380 quads; a longer chunk draws what it covers.
        ID3D11Buffer* quads = m_Device.GetQuadsIndexBufferD3D11();
        // 16,380 quads use 65,520 vertices, which 16-bit indices can still address. The same index
        // pattern serves a chunk anywhere in the buffer because m_FirstVertex is added as the base
        // vertex. 10 vertices draw 2 quads, so 12 indices, and the last 2 vertices are left out.
        const UINT drawn = std::min(vertices / 4, 16380u);
        if (drawn == 0 || !quads || !m_Device.SetPrimitiveTopologyD3D11(kPrimitiveTriangles))
            return;
        context->IASetIndexBuffer(quads, DXGI_FORMAT_R16_UINT, 0);
        context->DrawIndexed(drawn * 6, 0, int(m_FirstVertex));
        stats.AddDrawCall(int(drawn * 2), int(vertices));
        return;
    }
    default: break;
    }
    // The remaining modes use the chunk's own indices, as a triangle list unless one of the cases
    // below matches.
    GfxPrimitiveType kind = kPrimitiveTriangles;
    if (m_ChunkRenderMode == kChunkIndexedTriangleStrip)
        kind = kPrimitiveTriangleStripDeprecated;
    else if (m_ChunkRenderMode == kChunkIndexedLines)
        kind = kPrimitiveLines;
    else if (m_ChunkRenderMode == kChunkIndexedPoints)
        kind = kPrimitivePoints;
    if (!m_IndexBuffer || GetPrimitiveCountD3D11(kind, int(indices)) == 0 || !m_Device.SetPrimitiveTopologyD3D11(kind))
        return;
    context->IASetIndexBuffer(m_IndexBuffer, DXGI_FORMAT_R16_UINT, 0);
    // The chunk's indices count from its own first vertex; the base vertex moves them to where the
    // chunk lies in the buffer.
    context->DrawIndexed(indices, m_FirstIndex, int(m_FirstVertex));
    stats.AddDrawCall(GetPrimitiveCountD3D11(kind, int(indices)), int(vertices));
}

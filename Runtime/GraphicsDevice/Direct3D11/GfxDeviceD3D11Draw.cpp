// The Direct3D 11 device's side of drawing: the topology, the input layout,
// the buffers every draw shares (the custom index ring, white vertex
// colours, the quads index buffer) and immediate mode.

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11GpuProgram.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Globals.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11VBO.h"
#include "Runtime/GraphicsDevice/Direct3D11/GfxDeviceD3D11.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
// A vertex is twelve bytes of position, twelve of normal, four of colour and 96 of texture
// coordinates (eight sets of three floats), 124 in all. The size in bytes below must keep step
// with sizeof(ImmediateVertexD3D11), or a full list would no longer fit the buffer.
constexpr UINT kImmediateCapacityVertices = 8192;
constexpr UINT kImmediateBufferBytes = kImmediateCapacityVertices * 124;  // 1,015,808
constexpr UINT kWhiteColorBytes = 262144;
// Counts quads, not indices. 16,380 quads use 65,520 vertices, so the highest index is 65,519 and
// still fits 16 bits.
constexpr UINT kQuadsIndexCount = 16380;
// A list is drawn once it holds more than this many vertices and ends on a whole primitive.
constexpr size_t kImmediateSplitAfter = 8187;
} // namespace

// Returns false when the primitive type has no topology here, and the caller must then skip its
// draw. The last topology sent is remembered, so repeated draws of one kind cost no context call.
bool GfxDeviceD3D11::SetPrimitiveTopologyD3D11(GfxPrimitiveType kind)
{
    // Stages 4 and 5 are hull and domain. Either one being set asks for the tessellation form of
    // the topology.
    const bool tessellation = IsShaderActive(ShaderType(4)) || IsShaderActive(ShaderType(5));
    const D3D11_PRIMITIVE_TOPOLOGY topology = GetTopologyD3D11(kind, tessellation);
    if (topology == D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED)
        return false;
    if (int(topology) == m_Topology)
        return true;
    if (ID3D11DeviceContext* context = GetD3D11Context())
        context->IASetPrimitiveTopology(topology);
    m_Topology = int(topology);
    return true;
}

void GfxDeviceD3D11::SetInputLayoutD3D11(ID3D11InputLayout* layout)
{
    // m_BoundLayout mirrors the context. Code that changes the context's layout directly must
    // update it too, as ReleaseSharedBuffersD3D11 does, or this test would skip a call that is
    // needed.
    if (layout == m_BoundLayout)
        return;
    if (ID3D11DeviceContext* context = GetD3D11Context())
        context->IASetInputLayout(layout);
    m_BoundLayout = layout;
}

// Looks at what BindShadersForDraw last sent to the context, not at the programs a pass has set,
// so it also covers the fixed-function pair. It is false after that pair could not be made, which
// is how a draw learns to give up.
bool GfxDeviceD3D11::IsVertexShaderBoundD3D11()
{
    return m_BoundShaders[kShaderVertex] != nullptr;
}

const InputSignatureD3D11* GfxDeviceD3D11::GetVertexInputSignatureD3D11() const
{
    if (!m_BoundShaders[kShaderVertex])
        return nullptr;
    // Tested before m_Programs because a vertex program may be set without a fragment program. The
    // fixed-function pair draws then, and the layout has to match its signature instead.
    if (m_FFProgram)
        return m_FFProgram->inputSignature;
    return m_Programs[kShaderVertex] ? m_Programs[kShaderVertex]->GetInputSignature() : nullptr;
}

// Reserves room for 16-bit indices in the shared ring and returns where to write them. On success
// the buffer stays mapped until BindSharedIndicesD3D11 is called with the same outBytes. On
// failure, or for a count of zero, it returns null with outBytes at 0, and there is nothing to
// bind.
uint16_t* GfxDeviceD3D11::MapSharedIndicesD3D11(uint32_t count, uint32_t& outBytes)
{
    outBytes = 0;
    ID3D11DeviceContext* context = GetD3D11Context();
    if (!context || count == 0)
        return nullptr;
    // At most 64,000 indices are served: a request for 70,000 gets 128,000 bytes. The caller must
    // go by outBytes rather than by its own count.
    const UINT bytes = std::min<UINT>(count, 64000) * 2;
    // The buffer has at least 32,768 bytes. 100 indices need 200 bytes and still create the
    // minimum, while 20,000 indices create 40,000 bytes.
    const UINT required = bytes < 32767 ? 32768 : bytes;
    if (m_SharedIndexCapacity < required || !m_SharedIndexBuffer)
    {
        ReleaseBufferD3D11(m_SharedIndexBuffer);
        // Zero until a new buffer exists, so a failed creation is tried again on the next call.
        m_SharedIndexCapacity = 0;
        char name[48];
        std::snprintf(name, sizeof(name), "IndexBufferCustomDynamic-%d", int(required));
        HRESULT hr = S_OK;
        m_SharedIndexBuffer = CreateBufferD3D11(kBufferDynamicIndex, required, name, &hr);
        if (!m_SharedIndexBuffer)
        {
            PrintConsole("d3d11: failed to create custom index buffer of size %d [%x]\n", int(required), unsigned(hr));
            return nullptr;
        }
        m_SharedIndexCapacity = required;
        m_SharedIndexOffset = 0;
    }
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // With 32,000 of 32,768 bytes used, a request for 1,000 does not fit. Discarding then gives
    // fresh memory while the GPU may still read the old contents. The other branch promises the
    // driver not to touch ranges already handed out, which holds because the offset only moves
    // forward between discards.
    if (uint64_t(m_SharedIndexOffset) + bytes > m_SharedIndexCapacity)
    {
        const HRESULT hr = context->Map(m_SharedIndexBuffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped);
        if (hr < 0)
        {
            PrintConsole("d3d11: failed to lock shared index buffer with discard [%x]\n", unsigned(hr));
            return nullptr;
        }
        // Reset only after the map has succeeded, so a failed discard leaves the offset high and
        // the next request of that size discards again.
        m_SharedIndexOffset = 0;
    }
    else
    {
        const HRESULT hr = context->Map(m_SharedIndexBuffer, 0, D3D11_MAP_WRITE_NO_OVERWRITE, 0, &mapped);
        if (hr < 0)
        {
            PrintConsole("d3d11: failed to lock shared index buffer, offset %i size %i [%x]\n",
                         int(m_SharedIndexOffset), int(bytes), unsigned(hr));
            return nullptr;
        }
    }
    outBytes = bytes;
    return reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(mapped.pData) + m_SharedIndexOffset);
}

// Ends the write begun by a successful MapSharedIndicesD3D11 and returns the start index for the
// draw.
uint32_t GfxDeviceD3D11::BindSharedIndicesD3D11(uint32_t bytes)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    context->Unmap(m_SharedIndexBuffer, 0);
    context->IASetIndexBuffer(m_SharedIndexBuffer, DXGI_FORMAT_R16_UINT, 0);
    // The buffer is bound at offset 0, so the draw finds its part through the start index: byte
    // offset 400 is index 200. The division is exact because reservations are whole 16-bit
    // indices.
    const UINT first = m_SharedIndexOffset / 2;
    m_SharedIndexOffset += bytes;
    return first;
}

// Created on first use. A failure is remembered, so it is reported once and not retried at each
// draw; callers must accept null.
ID3D11Buffer* GfxDeviceD3D11::GetWhiteColorBufferD3D11()
{
    if (m_WhiteColorBuffer || m_WhiteColorFailed)
        return m_WhiteColorBuffer;
    std::vector<uint8_t> white(kWhiteColorBytes, 0xFF);
    HRESULT hr = S_OK;
    m_WhiteColorBuffer = CreateBufferD3D11(kBufferImmutableVertex, kWhiteColorBytes, "VertexBufferWhiteColors", &hr,
                                           white.data());
    if (!m_WhiteColorBuffer)
    {
        PrintConsole("d3d11: failed to create white color vertex buffer [%x]\n", unsigned(hr));
        m_WhiteColorFailed = true;
    }
    return m_WhiteColorBuffer;
}

ID3D11Buffer* GfxDeviceD3D11::GetQuadsIndexBufferD3D11()
{
    if (m_QuadsIndexBuffer || m_QuadsIndexFailed)
        return m_QuadsIndexBuffer;
    std::vector<uint16_t> indices(kQuadsIndexCount * 6);
    for (UINT quad = 0; quad < kQuadsIndexCount; ++quad)
    {
        // The last quad, 16,379, starts at vertex 65,516, so adding up to 3 does not overflow 16
        // bits.
        const uint16_t v = uint16_t(quad * 4);
        // Quad 0 becomes triangles 1,2,0 and 2,3,0, and quad 1 becomes 5,6,4 and 6,7,4. Both
        // halves share the diagonal from the first to the third corner and keep the same winding.
        const uint16_t six[6] = {uint16_t(v + 1), uint16_t(v + 2), v, uint16_t(v + 2), uint16_t(v + 3), v};
        std::memcpy(&indices[quad * 6], six, sizeof(six));
    }
    HRESULT hr = S_OK;
    m_QuadsIndexBuffer = CreateBufferD3D11(kBufferImmutableIndex, UINT(indices.size() * 2), "IndexBufferQuads", &hr,
                                           indices.data());
    if (!m_QuadsIndexBuffer)
    {
        PrintConsole("d3d11: failed to create quads index buffer [%x]\n", unsigned(hr));
        m_QuadsIndexFailed = true;
    }
    return m_QuadsIndexBuffer;
}

void GfxDeviceD3D11::ReleaseSharedBuffersD3D11()
{
    if (ID3D11DeviceContext* context = GetD3D11Context())
    {
        // The context holds what is bound; let go of it before the buffers.
        ID3D11Buffer* none[kMaxVertexStreams] = {};
        const UINT zeros[kMaxVertexStreams] = {};
        context->IASetVertexBuffers(0, kMaxVertexStreams, none, zeros, zeros);
        context->IASetIndexBuffer(nullptr, DXGI_FORMAT_UNKNOWN, 0);
        context->IASetInputLayout(nullptr);
    }
    // Matches the null layout just set, so the next draw sends its layout again.
    m_BoundLayout = nullptr;
    ReleaseBufferD3D11(m_SharedIndexBuffer);
    // A capacity of zero is below the 32,768 minimum, which makes the next MapSharedIndicesD3D11
    // create a new buffer.
    m_SharedIndexCapacity = 0;
    m_SharedIndexOffset = 0;
    ReleaseBufferD3D11(m_WhiteColorBuffer);
    ReleaseBufferD3D11(m_QuadsIndexBuffer);
    ReleaseBufferD3D11(m_ImmediateBuffer);
    m_ImmediateOffset = 0;
}

// Starts an empty list. The current normal, colour and texture coordinates are left alone, so they
// carry over from one list to the next.
void GfxDeviceD3D11::ImmediateBegin(GfxPrimitiveType type)
{
    m_ImmediateKind = type;
    m_ImmediateVertices.clear();
    m_ImmediateColorGiven = false;
}

// The position completes a vertex: it is stored together with the normal, colour and coordinates
// given last, so those must be set before this call.
void GfxDeviceD3D11::ImmediateVertex(float x, float y, float z)
{
    // The ring holds 8,192 vertices: a longer list is drawn in parts of whole primitives.
    const size_t count = m_ImmediateVertices.size();
    const size_t primitive = m_ImmediateKind == kPrimitiveTriangles ? 3 : 4;
    // Tested before the new vertex is added, so a list of exactly 8,190 triangle vertices is not
    // split but drawn once by ImmediateEnd.
    if (count > kImmediateSplitAfter && count % primitive == 0)
    {
        // ImmediateBegin clears this flag, so it is carried across the split, which the caller
        // should not notice.
        const bool colorGiven = m_ImmediateColorGiven;
        ImmediateEnd();
        ImmediateBegin(m_ImmediateKind);
        m_ImmediateColorGiven = colorGiven;
    }
    m_ImmediateCurrent.position[0] = x;
    m_ImmediateCurrent.position[1] = y;
    m_ImmediateCurrent.position[2] = z;
    m_ImmediateVertices.push_back(m_ImmediateCurrent);
}

void GfxDeviceD3D11::ImmediateNormal(float x, float y, float z)
{
    m_ImmediateCurrent.normal[0] = x;
    m_ImmediateCurrent.normal[1] = y;
    m_ImmediateCurrent.normal[2] = z;
}

void GfxDeviceD3D11::ImmediateColor(float r, float g, float b, float a)
{
    m_ImmediateCurrent.color[0] = uint8_t(FloatToByteClamped(r));
    m_ImmediateCurrent.color[1] = uint8_t(FloatToByteClamped(g));
    m_ImmediateCurrent.color[2] = uint8_t(FloatToByteClamped(b));
    m_ImmediateCurrent.color[3] = uint8_t(FloatToByteClamped(a));
    m_ImmediateColorGiven = true;
}

void GfxDeviceD3D11::ImmediateTexCoordAll(float x, float y, float z)
{
    for (float* coords : m_ImmediateCurrent.texCoords)
    {
        coords[0] = x;
        coords[1] = y;
        coords[2] = z;
    }
}

void GfxDeviceD3D11::ImmediateTexCoord(int unit, float x, float y, float z)
{
    // Units 0 to 7 exist. Any other is reported and leaves the current vertex unchanged.
    if (unit < 0 || unit >= 8)
    {
        ErrorString("Invalid unit for texcoord");
        return;
    }
    m_ImmediateCurrent.texCoords[unit][0] = x;
    m_ImmediateCurrent.texCoords[unit][1] = y;
    m_ImmediateCurrent.texCoords[unit][2] = z;
}

// The list is cleared even when the draw gave up, so its vertices cannot turn up in a later draw.
// A second call in a row does nothing.
void GfxDeviceD3D11::ImmediateEnd()
{
    if (m_ImmediateVertices.empty())
        return;
    DrawImmediateVertices();
    m_ImmediateVertices.clear();
}

// Copies the list into the vertex ring, then has the shaders bound, and only then picks the input
// layout, since that depends on the bound vertex shader's signature.
void GfxDeviceD3D11::DrawImmediateVertices()
{
    ID3D11DeviceContext* context = GetD3D11Context();
    if (!context)
        return;
    if (!m_ImmediateBuffer)
    {
        HRESULT hr = S_OK;
        m_ImmediateBuffer = CreateBufferD3D11(kBufferDynamicVertex, kImmediateBufferBytes, "VertexBufferImmediate", &hr);
        if (!m_ImmediateBuffer)
        {
            PrintConsole("d3d11: failed to create immediate vertex buffer [%x]\n", unsigned(hr));
            return;
        }
        m_ImmediateOffset = 0;
    }
    // Callers that never split (a list of more than 8,192) draw what the ring holds.
    const UINT count = UINT(std::min<size_t>(m_ImmediateVertices.size(), kImmediateCapacityVertices));
    const UINT bytes = count * UINT(sizeof(ImmediateVertexD3D11));
    // With 8,000 vertices in the ring, 300 more would end at byte 1,029,200, past 1,015,808, so
    // the buffer is discarded and writing restarts at 0.
    const bool fits = uint64_t(m_ImmediateOffset) + bytes <= kImmediateBufferBytes;
    D3D11_MAPPED_SUBRESOURCE mapped{};
    const HRESULT hr =
        context->Map(m_ImmediateBuffer, 0, fits ? D3D11_MAP_WRITE_NO_OVERWRITE : D3D11_MAP_WRITE_DISCARD, 0, &mapped);
    if (hr < 0)
    {
        PrintConsole("d3d11: failed to lock immediate vertex buffer [%x]\n", unsigned(hr));
        return;
    }
    if (!fits)
        m_ImmediateOffset = 0;
    // The offset grows by whole vertices, so this is exact: byte 992,000 is vertex 8,000.
    const UINT first = m_ImmediateOffset / UINT(sizeof(ImmediateVertexD3D11));
    std::memcpy(static_cast<uint8_t*>(mapped.pData) + m_ImmediateOffset, m_ImmediateVertices.data(), bytes);
    context->Unmap(m_ImmediateBuffer, 0);
    // Advanced before the checks below can give up, so the range just written is not handed out
    // again before a discard.
    m_ImmediateOffset += bytes;
    const UINT stride = UINT(sizeof(ImmediateVertexD3D11)), offset = 0;
    context->IASetVertexBuffers(0, 1, &m_ImmediateBuffer, &stride, &offset);

    // Set before the shaders are chosen, because the fixed-function program is looked up by this
    // state.
    m_FFState.useUniformInsteadOfVertexColor = 0;  // immediate vertices carry their colour
    BeforeDrawCall(true);
    if (!IsVertexShaderBoundD3D11())
        return;
    ID3D11InputLayout* layout = m_InputLayouts.GetImmediateInputLayoutD3D11(GetVertexInputSignatureD3D11());
    if (!layout)
        return;
    SetInputLayoutD3D11(layout);
    // Direct3D 11 has no quad topology, so quads are drawn as indexed triangles.
    GfxPrimitiveType drawn = m_ImmediateKind == kPrimitiveQuads ? kPrimitiveTriangles : m_ImmediateKind;
    if (!SetPrimitiveTopologyD3D11(drawn))
        return;
    if (m_ImmediateKind == kPrimitiveQuads)
    {
        ID3D11Buffer* quads = GetQuadsIndexBufferD3D11();
        if (!quads || count < 4)
            return;
        context->IASetIndexBuffer(quads, DXGI_FORMAT_R16_UINT, 0);
        // Ten vertices make two quads and 12 indices, and the two left over are not drawn. The
        // shared indices count from 0, so the base vertex moves them to this list's place in the
        // ring.
        context->DrawIndexed(count / 4 * 6, 0, int(first));
        GetFrameStats().AddDrawCall(int(count / 2), int(count));
        return;
    }
    context->Draw(count, first);
    GetFrameStats().AddDrawCall(GetPrimitiveCountD3D11(m_ImmediateKind, int(count)), int(count));
}

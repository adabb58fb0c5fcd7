// Immediate mode on Direct3D 9: vertices are kept in memory and drawn from
// there with the user-pointer draws, through Direct3D's own fixed-function
// pipeline. Long sequences go out in pieces at primitive boundaries, so the
// store stays within the 8,192 quads the shared index list covers.

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/GraphicsDevice/Direct3D9/GfxDeviceD3D9.h"

#include <cstddef>

namespace
{
// Position and normal take 12 bytes each, the packed colour 4, and eight texture coordinates of
// three floats 96, which makes 124. A change to the vertex struct has to be matched in the element
// offsets below.
constexpr UINT kImmediateStride = sizeof(GfxDeviceD3D9::ImmediateVertexD3D9);
static_assert(kImmediateStride == 124, "the declaration below describes 124-byte vertices");

// Returns null on failure. Otherwise the caller receives the reference and keeps the declaration
// for later draws.
IDirect3DVertexDeclaration9* CreateImmediateDeclaration(IDirect3DDevice9& device)
{
    D3DVERTEXELEMENT9 elements[12] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
        {0, 24, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
    };
    // Coordinate sets follow the colour at byte 28. Unit 7 starts at 28 + 84 = 112 and ends at
    // 124, the full stride.
    for (int k = 0; k < 8; ++k)
        elements[3 + k] = D3DVERTEXELEMENT9{0, WORD(28 + 12 * k), D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT,
                                            D3DDECLUSAGE_TEXCOORD, BYTE(k)};
    elements[11] = D3DVERTEXELEMENT9{0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    if (FAILED(device.CreateVertexDeclaration(elements, &declaration)))
        return nullptr;
    return declaration;
}
} // namespace

// Starts a sequence by dropping vertices left from an earlier one. The current normal, colour and
// texture coordinates are kept, so they carry over from one sequence to the next until they are
// set again.
void GfxDeviceD3D9::ImmediateBegin(GfxPrimitiveType type)
{
    m_Immediate.primitiveType = type;
    m_Immediate.vertices.clear();
}

void GfxDeviceD3D9::ImmediateVertex(float x, float y, float z)
{
    const size_t count = m_Immediate.vertices.size();
    // A long sequence is cut only where a primitive is complete: multiples of three for triangles,
    // of four for quads, which also keeps the two ends of a line together.
    const size_t boundary = m_Immediate.primitiveType == kPrimitiveTriangles ? 3 : 4;
    if (count >= kImmediateFlushVertices && count % boundary == 0)
    {
        const GfxPrimitiveType type = m_Immediate.primitiveType;
        ImmediateEnd();
        ImmediateBegin(type);
    }
    // The position completes the vertex and a copy is stored, so normal, colour and coordinates
    // must be set before the position they belong to.
    ImmediateVertexD3D9& v = m_Immediate.current;
    v.position[0] = x;
    v.position[1] = y;
    v.position[2] = z;
    m_Immediate.vertices.push_back(v);
}

void GfxDeviceD3D9::ImmediateNormal(float x, float y, float z)
{
    ImmediateVertexD3D9& v = m_Immediate.current;
    v.normal[0] = x;
    v.normal[1] = y;
    v.normal[2] = z;
}

void GfxDeviceD3D9::ImmediateColor(float r, float g, float b, float a)
{
    // Packed as alpha, red, green, blue from the highest byte down, the D3DCOLOR order. Opaque red
    // becomes 0xFFFF0000.
    m_Immediate.current.color = DWORD(FloatToByteClamped(a)) << 24 | DWORD(FloatToByteClamped(r)) << 16 |
                                DWORD(FloatToByteClamped(g)) << 8 | DWORD(FloatToByteClamped(b));
}

void GfxDeviceD3D9::ImmediateTexCoordAll(float x, float y, float z)
{
    for (float* coordinate : m_Immediate.current.texCoords)
    {
        coordinate[0] = x;
        coordinate[1] = y;
        coordinate[2] = z;
    }
}

void GfxDeviceD3D9::ImmediateTexCoord(int unit, float x, float y, float z)
{
    if (unit < 0 || unit > 7)
    {
        ErrorString("Invalid unit for texcoord");
        return;
    }
    float* coordinate = m_Immediate.current.texCoords[unit];
    coordinate[0] = x;
    coordinate[1] = y;
    coordinate[2] = z;
}

void GfxDeviceD3D9::ImmediateEnd()
{
    std::vector<ImmediateVertexD3D9>& vertices = m_Immediate.vertices;
    if (vertices.empty())
        return;
    IDirect3DDevice9* d3d = m_DeviceLost ? nullptr : GetD3DDevice();
    if (!d3d)
    {
        vertices.clear();
        return;
    }
    // Made on the first draw that needs it and then reused. After a failure the pointer stays
    // null, so the next sequence tries again.
    if (!m_Immediate.declaration)
        m_Immediate.declaration = CreateImmediateDeclaration(*d3d);
    if (!m_Immediate.declaration)
    {
        vertices.clear();
        return;
    }
    d3d->SetVertexDeclaration(m_Immediate.declaration);
    BeforeDrawCall(true);

    const UINT n = UINT(vertices.size());
    const void* data = vertices.data();
    UINT primitives = 0;
    switch (m_Immediate.primitiveType)
    {
        case kPrimitiveTriangles:
            // Integer division drops an unfinished primitive: 7 vertices give 2 triangles.
            primitives = n / 3;
            if (primitives)
                d3d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, primitives, data, kImmediateStride);
            break;
        case kPrimitiveTriangleStripDeprecated:
            // The count is unsigned, so n - 2 without the test would wrap to a huge number for a
            // single vertex.
            primitives = n >= 3 ? n - 2 : 0;
            if (primitives)
                d3d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, primitives, data, kImmediateStride);
            break;
        case kPrimitiveQuads:
            // Each quad becomes two triangles through the shared index list. Ten vertices give 2
            // whole quads, so 4 triangles and 12 indices, and the last two vertices are not
            // referenced.
            primitives = (n / 4) * 2;
            if (primitives)
                d3d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, n, primitives, m_Immediate.quadIndices.data(),
                                            D3DFMT_INDEX16, data, kImmediateStride);
            break;
        case kPrimitiveLines:
            primitives = n / 2;
            if (primitives)
                d3d->DrawPrimitiveUP(D3DPT_LINELIST, primitives, data, kImmediateStride);
            break;
        default:
            // Line strips and points have no immediate draw here.
            break;
    }
    if (primitives)
        GetFrameStats().AddDrawCall(int(primitives), int(n));
    vertices.clear();
}

/*
 * Draws a lens flare as textured quads strung along the line from the light's position through the
 * screen centre. Render dims the brightness by fog, borrows a chunk of the device's dynamic vertex
 * buffer and has BuildVertices fill it, which asks GetFlareLayoutCell for each element's part of
 * the texture. The half-texel inset used for those cells is computed on first use and kept until a
 * texture is set or the asset finishes loading.
 */
#include "Runtime/Rendering/Lighting/Flare.h"

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Rendering/Managers/RenderSettings.h"
#include "Runtime/Textures/Texture.h"

#include <algorithm>
#include <cmath>

IMPLEMENT_CLASS(Flare)
IMPLEMENT_OBJECT_SERIALIZE(Flare)

namespace
{
// These channels have to match the members of FlareVertex, because Render casts the raw chunk to
// that type.
constexpr uint32_t kFlareChannels =
    (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0);
// Half a texel is never negative, so -1 cannot be mistaken for a computed inset.
constexpr float kInsetNotComputed = -1.0f;
} // namespace

template <class TransferFunction>
void FlareElement::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_ImageIndex, "m_ImageIndex", kMetaFlagClassBit11);
    transfer.Transfer(m_Position, "m_Position", kMetaFlagClassBit11);
    transfer.Transfer(m_Size, "m_Size", kMetaFlagClassBit11);
    transfer.Transfer(m_Color, "m_Color", kMetaFlagClassBit11);
    transfer.Transfer(m_UseLightColor, "m_UseLightColor");
    transfer.Transfer(m_Rotate, "m_Rotate");
    transfer.Transfer(m_Zoom, "m_Zoom");
    transfer.Transfer(m_Fade, "m_Fade");
}

// Cells count v from the top of the image downwards; BuildVertices turns that over.
FlareCell GetFlareLayoutCell(int layout, uint32_t imageIndex, const Vector2f& inset)
{
    FlareCell cell{};
    bool insetCorner = true;
    if (layout == 0)
    {
        if (imageIndex == 0)
            cell = {0.0f, 0.0f, 1.0f, 0.5f};
        else
        {
            // Image 0 fills the upper half, the others a grid of two columns below it. Image 4
            // gives c = 1 and r = 1, so its cell runs from (0.5, 0.75) to (1, 1).
            const float c = float((imageIndex - 1) % 2), r = float((imageIndex - 1) / 2);
            cell = {0.5f * c, 0.5f + 0.25f * r, 0.5f * (c + 1.0f), 0.5f + 0.25f * (r + 1.0f)};
        }
    }
    else if (layout == 1)
    {
        if (imageIndex < 3)
        {
            static const FlareCell kLarge[3] = {{0.0f, 0.0f, 1.0f, 0.5f}, {0.0f, 0.5f, 0.5f, 0.75f},
                                                {0.0f, 0.75f, 0.5f, 1.0f}};
            cell = kLarge[imageIndex];
            // The large images keep their min corner on the cell's edge; only the max corner moves
            // in.
            insetCorner = false;
        }
        else
        {
            // Small images fill two columns in the lower right quarter: image 6 gives c = 1 and r
            // = 1, a cell from (0.75, 0.625) to (1, 0.75).
            const float c = float((imageIndex - 3) % 2), r = float((imageIndex - 3) / 2);
            cell = {0.5f + 0.25f * c, 0.5f + 0.125f * r, 0.5f + 0.25f * (c + 1.0f), 0.5f + 0.125f * (r + 1.0f)};
        }
    }
    else
    {
        // From layout 2 on the grid is square with layout - 1 columns: layout 4 has three, and its
        // image 5 sits in column 2, row 1. The test against 2 keeps the subtraction from reaching
        // zero or wrapping.
        const uint32_t columns = layout < 2 ? 1u : uint32_t(layout) - 1u;
        const float g = 1.0f / float(columns);
        const float c = float(imageIndex % columns), r = float(imageIndex / columns);
        cell = {c * g, r * g, (c + 1.0f) * g, (r + 1.0f) * g};
    }
    if (insetCorner)
    {
        // Half a texel inside the edge, bilinear filtering does not blend in the neighbouring
        // cell.
        cell.uMin += inset.x;
        cell.vMin += inset.y;
    }
    cell.uMax -= inset.x;
    cell.vMax -= inset.y;
    return cell;
}

Flare::Flare(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode) {}

Flare::~Flare() = default;

template <class TransferFunction>
void Flare::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_FlareTexture, "m_FlareTexture", kMetaFlagClassBit11);
    transfer.Transfer(m_TextureLayout, "m_TextureLayout", kMetaFlagClassBit11);
    transfer.Transfer(m_Elements, "m_Elements", kMetaFlagClassBit11);
    transfer.Transfer(m_UseFog, "m_UseFog");
}

void Flare::Reset()
{
    Super::Reset();
    m_FlareTexture = nullptr;
    m_TextureLayout = 0;
    m_Elements.assign(1, FlareElement());
    m_UseFog = true;
}

void Flare::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // Loading may have brought in another texture, so an inset from before no longer counts.
    m_Inset = Vector2f(kInsetNotComputed, kInsetNotComputed);
}

Texture* Flare::GetTexture() const
{
    return m_FlareTexture;
}

void Flare::SetTexture(Texture* texture)
{
    m_FlareTexture = texture;
    m_Inset = Vector2f(kInsetNotComputed, kInsetNotComputed);
}

const Vector2f& Flare::GetInset()
{
    // A flare without a texture caches an inset of zero, which also stays until the next reset of
    // the cache.
    if (m_Inset.x == kInsetNotComputed)
    {
        const Texture* texture = m_FlareTexture;
        m_Inset = texture ? Vector2f(texture->GetTexelSizeX() * 0.5f, texture->GetTexelSizeY() * 0.5f)
                          : Vector2f(0.0f, 0.0f);
    }
    return m_Inset;
}

int Flare::BuildVertices(const Vector3f& position, float brightness, const ColorRGBAf& lightColor, bool swapRedBlue,
                         FlareVertex* out, size_t maxElements)
{
    // The caller provides room for four vertices per element, up to maxElements; the return value
    // counts vertices, not elements.
    const Vector2f inset = GetInset();
    float dirX = 1.0f, dirY = 0.0f;
    const float lengthSquared = position.x * position.x + position.y * position.y;
    // A source at the screen centre has no direction: its rotated elements face right.
    if (lengthSquared > 0.00001f)
    {
        const float length = std::sqrt(lengthSquared);
        dirX = position.x / length;
        dirY = position.y / length;
    }
    FlareVertex* v = out;
    const size_t count = std::min(maxElements, m_Elements.size());
    for (size_t e = 0; e < count; ++e)
    {
        const FlareElement& element = m_Elements[e];
        const FlareCell cell = GetFlareLayoutCell(m_TextureLayout, element.m_ImageIndex, inset);
        const float vTop = 1.0f - cell.vMin, vBottom = 1.0f - cell.vMax;
        // Growing with depth cancels the perspective, so the element keeps its size on screen:
        // m_Size 10 gives 5 units at z = 50 and 10 units at z = 100.
        float size = element.m_Size * position.z * 0.01f;
        if (element.m_Zoom)
            size *= brightness;
        float a = size, d = size;
        if (element.m_Rotate)
        {
            // A rotated quad has a corner on the direction itself, so its reach is the half
            // diagonal, about 1.4 times the half side. That keeps it as large as an unrotated one.
            a = 1.4f * size * dirX;
            d = 1.4f * size * dirY;
        }
        const float t = element.m_Position;
        // Position 0 is the source, 1 the screen centre, and beyond 1 lies the opposite side: x =
        // 4 with t = 1.5 gives -2.
        const float cx = position.x * (1.0f - t), cy = position.y * (1.0f - t), z = position.z;

        ColorRGBAf color;
        if (!element.m_UseLightColor)
            color = element.m_Color * brightness;
        else
        {
            color = ColorRGBAf(lightColor.r * element.m_Color.r, lightColor.g * element.m_Color.g,
                               lightColor.b * element.m_Color.b, lightColor.a * element.m_Color.a);
            // Without m_Fade an element in the light's colour ignores brightness, and so the fog
            // too, except for its size when m_Zoom is set.
            if (element.m_Fade)
                color = color * brightness;
        }
        ColorRGBA32 bytes = ColorRGBA32::FromColorRGBAf(color);
        if (swapRedBlue)
            std::swap(bytes.r, bytes.b);

        // Each corner is the previous one turned by 90 degrees about the centre: (-a, -d), (d,
        // -a), (a, d), (-d, a). They go round the edge in order, as a quad chunk needs.
        v[0] = {Vector3f(cx - a, cy - d, z), bytes, Vector2f(cell.uMax, vTop)};
        v[1] = {Vector3f(cx + d, cy - a, z), bytes, Vector2f(cell.uMin, vTop)};
        v[2] = {Vector3f(cx + a, cy + d, z), bytes, Vector2f(cell.uMin, vBottom)};
        v[3] = {Vector3f(cx - d, cy + a, z), bytes, Vector2f(cell.uMax, vBottom)};
        v += 4;
    }
    return int(v - out);
}

void Flare::Render(const Vector3f& position, float brightness, const ColorRGBAf& lightColor,
                   const ChannelAssignments& channels)
{
    if (m_Elements.empty() || !IsGfxDevice())
        return;
    if (m_UseFog)
    {
        // A fog factor of 0.25 leaves three quarters of the brightness; without settings there is
        // no fog.
        if (const RenderSettings* settings = GetRenderSettings())
            brightness *= 1.0f - settings->GetFogFactor(position.z);
    }
    // 16-bit vertex counts bound one chunk; a flare past them draws its first elements.
    const int elementCount = int(std::min<size_t>(m_Elements.size(), 16000));
    StreamingVertexBuffer& buffer = GetGfxDevice().GetDynamicVBO();
    void* vertices = nullptr;
    uint16_t* indices = nullptr;
    // At the limit of 16000 elements this asks for 64000 vertices. No indices are requested,
    // because the chunk is made of quads.
    if (!buffer.GetChunk(kFlareChannels, elementCount * 4, 0, kChunkQuads, &vertices, &indices))
        return;
    const int written = BuildVertices(position, brightness, lightColor, GetGraphicsCaps().needsToSwizzleVertexColors,
                                      static_cast<FlareVertex*>(vertices), size_t(elementCount));
    // The chunk is closed with the count really written before it is drawn.
    buffer.ReleaseChunk(written, 0);
    buffer.DrawChunk(channels);
}

/*
 * Cuts a rectangle out of a texture and turns it into a small mesh with positions in units and UVs
 * derived from them. Initialize builds that geometry as a traced shape or a quad, while Transfer
 * reads it from stored data and drops it when the indices do not fit the vertices. Both leave
 * uvsDirty set, and FinishLoading then computes the UVs through uvTransform, so it has to run
 * before the UVs are used. The bounds, UV and padding getters work from the rectangles and the
 * pivot offset, not from the mesh.
 */
#include "Runtime/Textures/Sprite.h"
#include "Runtime/Textures/SpriteMeshGenerator.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

#include <algorithm>
#include <cmath>

template <class TransferFunction>
void SpriteVertex::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(pos, "pos");
    // The oldest data stored the UVs too; today they come from the UV transform.
    if (transfer.IsVersion(1))
        transfer.Transfer(uv, "uv");
}

template <class TransferFunction>
void SpriteRenderData::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(texture, "texture");
    transfer.Transfer(vertices, "vertices");
    transfer.Transfer(indices, "indices");
    // The indices are 16-bit, so an odd count ends off a four-byte boundary: 3 indices take 6
    // bytes. The padding realigns the fields that follow.
    transfer.Align();
    transfer.Transfer(textureRect, "textureRect");
    transfer.Transfer(textureRectOffset, "textureRectOffset");
    transfer.Transfer(settingsRaw, "settingsRaw");
    transfer.Transfer(uvTransform, "uvTransform");
}

// Rounds outwards so that partly covered pixels are included: x 1.5 with width 2.25 gives x0 = 1
// and x1 = ceil(3.75) = 4, with x1 one past the last pixel.
SpritePixelRect GetSpritePixelRect(const Rectf& rect, int textureWidth, int textureHeight)
{
    // Clamped as floats first: a huge or non-finite rectangle must not overflow the conversion.
    auto clampTo = [](float value, int limit) { return int(std::clamp(value, 0.0f, float(std::max(limit, 0)))); };
    const float right = rect.x + rect.width, top = rect.y + rect.height;
    SpritePixelRect pixels;
    // NaN needs its own test because clamping passes it through, and converting it to int is
    // undefined.
    pixels.x0 = std::isnan(rect.x) ? 0 : clampTo(std::floor(rect.x), textureWidth);
    pixels.y0 = std::isnan(rect.y) ? 0 : clampTo(std::floor(rect.y), textureHeight);
    pixels.x1 = std::isnan(right) ? 0 : clampTo(std::ceil(right), textureWidth);
    pixels.y1 = std::isnan(top) ? 0 : clampTo(std::ceil(top), textureHeight);
    return pixels;
}

IMPLEMENT_CLASS(Sprite)
IMPLEMENT_OBJECT_SERIALIZE(Sprite)

Sprite::Sprite(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode) {}

Sprite::~Sprite()
{
    // Tells the registered users while the sprite's members still exist.
    m_Users.Notify(kAssetUserDeleted);
}

template <class TransferFunction>
void Sprite::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Rect, "m_Rect");
    transfer.Transfer(m_Offset, "m_Offset");
    transfer.Transfer(m_Border, "m_Border");
    transfer.Transfer(m_PixelsToUnits, "m_PixelsToUnits");
    transfer.Transfer(m_Extrude, "m_Extrude");
    transfer.Transfer(m_RD, "m_RD");
    transfer.Align();
    if constexpr (TransferFunction::IsReading())
    {
        // The dirty flag is not stored, so it is set here to make FinishLoading derive the UVs for
        // the loaded positions.
        m_RD.uvsDirty = true;
        RefuseDamagedGeometry();
    }
}

// Guards whatever walks the index list against reading past the vertices. The tests run in order
// and only the first fault is reported; a sprite with neither vertices nor indices passes.
void Sprite::RefuseDamagedGeometry()
{
    const size_t vertexCount = m_RD.vertices.size();
    const char* fault = nullptr;
    if (vertexCount > kMaxVertices)
        fault = "has more vertices than 16-bit indices reach";
    else if (m_RD.indices.size() % 3 != 0)
        fault = "has an index count that is not a whole number of triangles";
    else if (std::any_of(m_RD.indices.begin(), m_RD.indices.end(),
                         [vertexCount](std::uint16_t index) { return index >= vertexCount; }))
        fault = "has indices past its vertices";
    if (!fault)
        return;
    ErrorStringObject(Format("Sprite '%s' %s (%zu vertices, %zu indices): its geometry is dropped.", GetName(), fault,
                             vertexCount, m_RD.indices.size()),
                      GetInstanceID());
    // Both lists go together, since either one alone would be inconsistent. The rectangles, border
    // and texture stay.
    m_RD.vertices.clear();
    m_RD.indices.clear();
}

// The pivot is a fraction of the rectangle, with 0.5, 0.5 at its centre. The UVs are not ready on
// return; FinishLoading fills them in.
void Sprite::Initialize(Texture2D& texture, const Rectf& rect, const Vector2f& pivot, float pixelsToUnits,
                        unsigned extrude, int meshType, const Vector4f& border)
{
    m_Rect = rect;
    // The offset is the pivot's distance from the rectangle's centre in pixels. With x 10, width
    // 64 and pivot 0 it is 10 - 42 = -32.
    m_Offset = Vector2f((rect.x + pivot.x * rect.width) - (rect.width / 2 + rect.x),
                        (rect.y + pivot.y * rect.height) - (rect.height / 2 + rect.y));
    m_PixelsToUnits = pixelsToUnits;
    m_Extrude = extrude;
    m_Border = border;
    m_RD.texture = &texture;
    // Small sprites gain little from a tight mesh; without pixels in memory there is nothing to trace.
    if (meshType == kSpriteMeshTight && rect.width >= 32 && rect.height >= 32 && texture.GetRawImageData() != nullptr)
    {
        // Relative to the sprite's rectangle, and starts out as the whole of it.
        Rectf covered(0, 0, rect.width, rect.height);
        GenerateSpriteShape(&texture, m_PixelsToUnits, m_Rect, m_Offset, -1, 0, true, m_Extrude, 1, nullptr,
                            &m_RD.vertices, &m_RD.indices, &covered, &m_RD.uvTransform);
        // Moves the covered area into texture coordinates. With m_Rect at (100, 40) and covered at
        // (4, 6), textureRect starts at (104, 46) and textureRectOffset becomes (4, 6).
        m_RD.textureRect = Rectf(covered.x + m_Rect.x, covered.y + m_Rect.y, covered.width, covered.height);
        m_RD.settingsRaw |= kSpriteTightMesh;
    }
    else
    {
        MakeQuad();
        m_RD.textureRect = m_Rect;
        // Cleared explicitly so that a sprite initialised again as a quad does not keep the bit
        // from an earlier tight mesh.
        m_RD.settingsRaw &= ~std::uint32_t(kSpriteTightMesh);
    }
    m_RD.settingsRaw |= kSpriteUVsFromTransform;
    m_RD.uvsDirty = true;
    m_RD.textureRectOffset = Vector2f(m_RD.textureRect.x - m_Rect.x, m_RD.textureRect.y - m_Rect.y);
}

void Sprite::MakeQuad()
{
    const float w = m_Rect.width, h = m_Rect.height, ox = m_Offset.x, oy = m_Offset.y, p = m_PixelsToUnits;
    // Holds scale and shift for x, then for y, taking a position back to texture pixels. With
    // width 100, no offset and 100 pixels per unit, the left edge -0.5 maps to -50 + m_Rect.x + 50
    // = m_Rect.x.
    m_RD.uvTransform = Vector4f(p, m_Rect.x + w / 2 + ox, p, m_Rect.y + h / 2 + oy);
    // Subtracting the offset puts the pivot at the mesh origin. The pixels-per-unit value must not
    // be zero, as every edge is divided by it.
    const float left = (-w / 2 - ox) / p, right = (w / 2 - ox) / p, top = (h / 2 - oy) / p, bottom = (-h / 2 - oy) / p;
    m_RD.vertices = {
        {Vector3f(left, top, 0), Vector2f(0, 0)},
        {Vector3f(right, top, 0), Vector2f(0, 0)},
        {Vector3f(left, bottom, 0), Vector2f(0, 0)},
        {Vector3f(right, bottom, 0), Vector2f(0, 0)},
    };
    // The two triangles share the diagonal from the top right to the bottom left vertex and wind
    // the same way, so both face the same side.
    m_RD.indices = {0, 1, 2, 2, 1, 3};
}

void Sprite::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    if (!m_RD.uvsDirty)
        return;
    if ((m_RD.settingsRaw & kSpriteUVsFromTransform) == 0)
    {
        // The stored UVs stand.
        m_RD.uvsDirty = false;
        return;
    }
    const Texture2D* texture = m_RD.texture;
    // The flag stays set without a texture, so a later call can still compute the UVs.
    if (!texture)
        return;
    int width = texture->GetDataWidth(), height = texture->GetDataHeight();
    // A texture whose size is not a power of two, and which may not keep such a size, is measured
    // by its GL size instead of its data size.
    if (!(IsPowerOfTwo(std::uint32_t(width)) && IsPowerOfTwo(std::uint32_t(height))) && !texture->IsNPOTAllowed())
    {
        width = texture->GetGLWidth();
        height = texture->GetGLHeight();
    }
    const Vector4f& t = m_RD.uvTransform;
    // The transform gives pixels and the division makes them fractions: scale 100 and shift 50
    // take position 0.5 to pixel 100, which is 0.390625 on a texture 256 wide.
    for (SpriteVertex& vertex : m_RD.vertices)
        vertex.uv = Vector2f((vertex.pos.x * t.x + t.y) / float(width), (vertex.pos.y * t.z + t.w) / float(height));
    m_RD.uvsDirty = false;
}

// Only marks the sprites; each one's UVs change at its next FinishLoading. Sprites that use stored
// UVs keep them, as FinishLoading just clears their flag.
void Sprite::MarkAllSpritesUVDirty()
{
    dynamic_array<Object*> sprites(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID(Sprite), &sprites, false);
    for (Object* object : sprites)
        static_cast<Sprite*>(object)->m_RD.uvsDirty = true;
}

AABB Sprite::GetBounds(float x, float y) const
{
    const float p = m_PixelsToUnits;
    const float halfWidth = m_Rect.width / p / 2, halfHeight = m_Rect.height / p / 2;
    // The centre is the rectangle's, not the pivot: an offset of -50 at 100 pixels per unit moves
    // it 0.5 to the right of x. The 0.1 keeps the box from being flat in depth.
    return AABB(Vector3f(x - m_Offset.x / p, y - m_Offset.y / p, 0), Vector3f(halfWidth, halfHeight, 0.1f));
}

// Left, bottom, right and top of the used texture area as fractions. An area at x 64 with width
// 128 on a texture 256 wide runs from 0.25 to 0.75.
Vector4f Sprite::GetOuterUV() const
{
    const Texture2D* texture = m_RD.texture;
    if (!texture)
        return Vector4f(0, 0, 1, 1);
    const float w = float(texture->GetGLWidth()), h = float(texture->GetGLHeight());
    const Rectf& r = m_RD.textureRect;
    return Vector4f(r.x / w, r.y / h, (r.x + r.width) / w, (r.y + r.height) / h);
}

Vector4f Sprite::GetPadding() const
{
    const Rectf& r = m_RD.textureRect;
    const Vector2f& o = m_RD.textureRectOffset;
    // What the trimmed area leaves free of the full rectangle, as left, bottom, right and top in
    // pixels; a quad gives zeros.
    return Vector4f(o.x, o.y, m_Rect.width - (o.x + r.width), m_Rect.height - (o.y + r.height));
}

Vector4f Sprite::GetInnerUV() const
{
    const Texture2D* texture = m_RD.texture;
    if (!texture)
        return Vector4f(0, 0, 1, 1);
    const float w = float(texture->GetGLWidth()), h = float(texture->GetGLHeight());
    const Rectf& r = m_RD.textureRect;
    const Vector4f padding = GetPadding();
    // Borders are measured from the full rectangle, while r is already trimmed, so the padding is
    // taken off first. A left border of 10 with padding 4 starts 6 pixels into r.
    return Vector4f((r.x + m_Border.x - padding.x) / w, (r.y + m_Border.y - padding.y) / h,
                    (r.x + r.width - (m_Border.z - padding.z)) / w, (r.y + r.height - (m_Border.w - padding.w)) / h);
}

// A negative extrude means the sprite's own value, and 0 really means none. Only the outlines are
// requested, so the stored mesh, rectangles and UV transform are not passed as outputs. Earlier
// contents of outlines are discarded.
void Sprite::GenerateOutline(float detail, std::uint8_t alphaThreshold, bool holeDetection,
                             std::vector<std::vector<Vector2f>>& outlines, int extrude)
{
    outlines.clear();
    const unsigned effectiveExtrude = extrude < 0 ? m_Extrude : unsigned(extrude);
    GenerateSpriteShape(m_RD.texture, m_PixelsToUnits, m_Rect, m_Offset, detail, alphaThreshold, holeDetection,
                        effectiveExtrude, 1, &outlines, nullptr, nullptr, nullptr, nullptr);
}

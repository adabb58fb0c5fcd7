#pragma once
// Sprite: a rectangle of a texture with a pivot, a pixels-per-unit scale,
// nine-slice borders and ready geometry to draw it (vertices relative to the
// pivot, 16-bit indices, the covered texture rectangle and the transform from
// vertex positions to texture pixels that gives the UVs).
//
//   Sprite* sprite = static_cast<Sprite*>(Object::CreateByClassID(ClassID(Sprite), 0, kMemSprites, kCreateObjectDefault));
//   sprite->Initialize(*texture, Rectf(0, 0, 64, 64), Vector2f(0.5f, 0.5f), 100, 0, 0, Vector4f(0, 0, 0, 0));
//   sprite->FinishLoading(kDefaultAwakeFromLoad);    // fills the UVs from the texture's size
//
// Renderers that draw a sprite register in its user list and hear when it
// goes away. Main thread only.

#include "Runtime/CoreServices/Containers/ObjectUserList.h"
#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/ObjectModel/Names/NamedObject.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Textures/Texture2D.h"

#include <cstdint>
#include <vector>

struct SpriteVertex
{
    Vector3f pos;    // world units, relative to the pivot
    Vector2f uv;     // derived from the UV transform; stored only by the oldest data

    static const char* GetTypeString() { return "SpriteVertex"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 12; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

enum SpriteSettingsBits : std::uint32_t
{
    kSpritePacked = 1u << 0,
    kSpriteTightMesh = 1u << 6,
    kSpriteUVsFromTransform = 1u << 7,
};

enum SpriteMeshType
{
    kSpriteMeshFullRect = 0,
    kSpriteMeshTight = 1,
};

struct SpriteRenderData
{
    PPtr<Texture2D> texture;
    std::vector<SpriteVertex> vertices;
    std::vector<std::uint16_t> indices;
    Rectf textureRect{0, 0, 0, 0};       // texture pixels the mesh covers
    Vector2f textureRectOffset{0, 0};    // textureRect's corner minus the sprite rectangle's
    std::uint32_t settingsRaw = 0;       // SpriteSettingsBits; the others are kept as stored
    Vector4f uvTransform{1, 0, 1, 0};    // scale x, offset x, scale y, offset y: position to texture pixels
    bool uvsDirty = true;

    static const char* GetTypeString() { return "SpriteRenderData"; }
    static constexpr bool MightContainPPtr() { return true; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer);

    bool IsPacked() const { return (settingsRaw & kSpritePacked) != 0; }
};

// The whole-pixel rectangle of a sprite's texture that its pixels are read
// from: far edges rounded up and capped at the texture's size, near edges
// rounded down and kept at 0 or above, so a rectangle partly outside the
// texture never reads outside it. Empty (x1 <= x0 or y1 <= y0) when nothing
// of it lies inside.
struct SpritePixelRect
{
    int x0, y0, x1, y1;
    int Width() const { return x1 > x0 ? x1 - x0 : 0; }
    int Height() const { return y1 > y0 ? y1 - y0 : 0; }
};
SpritePixelRect GetSpritePixelRect(const Rectf& rect, int textureWidth, int textureHeight);

class Sprite : public NamedObject
{
    REGISTER_DERIVED_CLASS(Sprite, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    // More vertices than a 16-bit index reaches.
    static constexpr size_t kMaxVertices = 65535;

    Sprite(MemoryLabel label, ObjectCreationMode mode);

    // pivot is normalised within rect (0..1). Mesh type 1 asks for a mesh that
    // follows the opaque pixels: given to rectangles of 32 x 32 pixels or more
    // whose texture keeps its pixels in memory; the others get the quad.
    void Initialize(Texture2D& texture, const Rectf& rect, const Vector2f& pivot, float pixelsToUnits,
                    unsigned extrude, int meshType, const Vector4f& border);

    const SpriteRenderData& GetRenderData() const { return m_RD; }
    const Rectf& GetRect() const { return m_Rect; }
    const Vector2f& GetOffset() const { return m_Offset; }
    const Vector4f& GetBorder() const { return m_Border; }
    float GetPixelsToUnits() const { return m_PixelsToUnits; }
    unsigned GetExtrude() const { return m_Extrude; }

    // The rectangle's box, in world units, with its pivot at (x, y); 0.2 deep.
    AABB GetBounds(float x = 0, float y = 0) const;
    // Texture coordinates of the covered rectangle (left, bottom, right, top);
    // (0, 0, 1, 1) without a texture.
    Vector4f GetOuterUV() const;
    // The same inside the nine-slice borders.
    Vector4f GetInnerUV() const;
    // Pixels trimmed off the rectangle: left, bottom, right, top.
    Vector4f GetPadding() const;

    // Outlines around the opaque pixels, in world units around the pivot, for
    // 2D physics. detail as for tight meshes; extrude -1 takes the sprite's own.
    void GenerateOutline(float detail, std::uint8_t alphaThreshold, bool holeDetection,
                         std::vector<std::vector<Vector2f>>& outlines, int extrude = -1);

    void AddUser(ObjectUserList::Node& node) { m_Users.Add(node); }

    // The texture's readable size changed (the master texture limit): every
    // live sprite recomputes its UVs at its next FinishLoading.
    static void MarkAllSpritesUVDirty();

    // ---- Object.
    // Computes the UVs when they are dirty and the texture is there.
    void FinishLoading(ObjectLoadMode loadMode) override;

protected:
    ~Sprite() override;

private:
    void MakeQuad();
    // A stored record whose geometry cannot be drawn loses it, with an error naming the sprite.
    void RefuseDamagedGeometry();

    Rectf m_Rect{0, 0, 0, 0};
    Vector2f m_Offset{0, 0};
    Vector4f m_Border{0, 0, 0, 0};
    SpriteRenderData m_RD;
    float m_PixelsToUnits = 100.0f;
    unsigned m_Extrude = 0;
    ObjectUserList m_Users;
};

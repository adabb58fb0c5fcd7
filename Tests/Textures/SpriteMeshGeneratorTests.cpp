// Tight sprite meshes: outlines traced around the opaque pixels, holes, specks,
// the vertex budget, triangles that cover every opaque pixel, and the sprite
// and texture side (world units, the covered rectangle, unreadable textures).

#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/Textures/Sprite.h"
#include "Runtime/Textures/SpriteMeshGenerator.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace
{
// RGBA bytes, bottom row first; opaque where inside(x, y) holds for the pixel's centre.
std::vector<std::uint8_t> Pixels(int width, int height, const std::function<bool(float, float)>& inside)
{
    // Colour stays zero and only alpha is written, so the shapes in these tests are defined by
    // alpha alone.
    std::vector<std::uint8_t> rgba(size_t(width) * size_t(height) * 4, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (inside(x + 0.5f, y + 0.5f))
                rgba[(size_t(y) * width + x) * 4 + 3] = 255;
    return rgba;
}

// An inner radius of 0 gives a full disc. Both limits count as inside. The radii are captured by
// value because the returned function outlives this call.
std::function<bool(float, float)> Ring(float cx, float cy, float inner, float outer)
{
    return [=](float x, float y) {
        const float d = std::hypot(x - cx, y - cy);
        return d <= outer && d >= inner;
    };
}

// Twice the signed area of the triangle, positive when a, b, c run counter-clockwise with y
// pointing up: (0, 0), (1, 0), (0, 1) gives 1.
float Cross(const Vector2f& a, const Vector2f& b, const Vector2f& c)
{
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Sums the cross products of neighbouring points, the last joined to the first. The absolute value
// makes the result independent of the direction, so outer outlines and holes can use it alike. A
// unit square sums to 2 and gives 1.
float PolygonArea(const std::vector<Vector2f>& points)
{
    float twice = 0;
    for (size_t i = 0; i < points.size(); ++i)
    {
        const Vector2f& a = points[i];
        const Vector2f& b = points[(i + 1) % points.size()];
        twice += a.x * b.y - b.x * a.y;
    }
    return std::fabs(twice) / 2;
}

// The point is outside only if it lies left of one edge and right of another. This works for both
// windings, which matters as sprite triangles are clockwise, and a point on an edge counts as
// inside, so pixels on a shared edge are not missed.
bool InTriangle(const Vector2f& p, const Vector2f& a, const Vector2f& b, const Vector2f& c)
{
    const float d1 = Cross(a, b, p), d2 = Cross(b, c, p), d3 = Cross(c, a, p);
    return !((d1 < 0 || d2 < 0 || d3 < 0) && (d1 > 0 || d2 > 0 || d3 > 0));
}

// Adds absolute areas, so overlapping triangles count twice. Compared with the area of the
// outlines, the sum therefore shows overlaps as well as gaps. The index type is a parameter
// because shapes and sprites may store different ones.
template <class Index>
float TrianglesArea(const std::vector<Vector2f>& vertices, const std::vector<Index>& indices)
{
    float area = 0;
    for (size_t i = 0; i + 2 < indices.size(); i += 3)
        area += std::fabs(Cross(vertices[indices[i]], vertices[indices[i + 1]], vertices[indices[i + 2]])) / 2;
    return area;
}

// Every opaque pixel's centre lies in some triangle.
template <class Index>
int UncoveredOpaquePixels(const std::vector<std::uint8_t>& rgba, int width, int height,
                          const std::vector<Vector2f>& vertices, const std::vector<Index>& indices)
{
    int uncovered = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // Any alpha above zero counts as opaque.
            if (rgba[(size_t(y) * width + x) * 4 + 3] == 0)
                continue;
            const Vector2f centre(x + 0.5f, y + 0.5f);
            bool covered = false;
            for (size_t i = 0; i + 2 < indices.size() && !covered; i += 3)
                covered = InTriangle(centre, vertices[indices[i]], vertices[indices[i + 1]], vertices[indices[i + 2]]);
            uncovered += covered ? 0 : 1;
        }
    return uncovered;
}

int CountHoles(const SpriteShape& shape)
{
    int holes = 0;
    for (const SpriteShape::Outline& outline : shape.outlines)
        holes += outline.hole ? 1 : 0;
    return holes;
}
} // namespace

TEST(SpriteMeshGenerator, TransparentPixelsGiveNoOutline)
{
    // With no opaque pixel the result is empty in all its parts, not a quad over the whole
    // rectangle.
    const std::vector<std::uint8_t> rgba = Pixels(40, 30, [](float, float) { return false; });
    const SpriteShape shape = BuildSpriteShape(rgba.data(), 40, 30, -1, 0, true, 1, true);
    EXPECT_TRUE(shape.outlines.empty());
    EXPECT_TRUE(shape.vertices.empty());
    EXPECT_TRUE(shape.indices.empty());
}

TEST(SpriteMeshGenerator, SpecksVanishAndExtrudedPixelsGetAMesh)
{
    // One opaque pixel alone in the middle.
    const std::vector<std::uint8_t> rgba = Pixels(9, 9, [](float x, float y) { return x == 4.5f && y == 4.5f; });
    // The seventh argument is the extrude in pixels. At 0 a lone pixel is too small for an
    // outline; at 1 it is widened on all sides first and gets one.
    const SpriteShape speck = BuildSpriteShape(rgba.data(), 9, 9, -1, 0, true, 0, true);
    EXPECT_TRUE(speck.outlines.empty());
    const SpriteShape widened = BuildSpriteShape(rgba.data(), 9, 9, -1, 0, true, 1, true);
    ASSERT_EQ(widened.outlines.size(), 1u);
    EXPECT_GE(widened.outlines[0].area, 4.0f);
    EXPECT_FALSE(widened.indices.empty());
    // Measured against the original pixels and not the widened ones, since these are what the mesh
    // has to cover.
    EXPECT_EQ(UncoveredOpaquePixels(rgba, 9, 9, widened.vertices, widened.indices), 0);
}

TEST(SpriteMeshGenerator, HolesAreKeptWhenLargeEnoughForAutomaticDetail)
{
    struct Case
    {
        float inner;         // hole radius in a disc of radius 30 on 64 x 64
        float reduction;     // negative: automatic
        int holes;
    };
    const Case cases[] = {
        {20, -1, 1},   // about 1,250 pixels: more than a quarter of 4,096
        {9, -1, 0},    // about 250 pixels: dropped by automatic detail
        {9, 0, 1},     // kept when the detail is given
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.inner);
        SCOPED_TRACE(c.reduction);
        const std::vector<std::uint8_t> rgba = Pixels(64, 64, Ring(32, 32, c.inner, 30));
        const SpriteShape shape = BuildSpriteShape(rgba.data(), 64, 64, c.reduction, 0, true, 1, true);
        EXPECT_EQ(CountHoles(shape), c.holes);
        // Besides the holes there is exactly one outline, the rim of the disc.
        EXPECT_EQ(int(shape.outlines.size()) - CountHoles(shape), 1);
        EXPECT_EQ(UncoveredOpaquePixels(rgba, 64, 64, shape.vertices, shape.indices), 0);
        // The triangles fill the outline less its holes, and a kept hole stays open.
        float area = 0;
        // Holes count as negative. For a ring the sum is the area between the two outlines, and
        // the triangles have to match it within one pixel.
        for (const SpriteShape::Outline& outline : shape.outlines)
            area += (outline.hole ? -1 : 1) * PolygonArea(outline.points);
        EXPECT_NEAR(TrianglesArea(shape.vertices, shape.indices), area, 1.0f);
        for (const SpriteShape::Outline& outline : shape.outlines)
            if (outline.hole)
            {
                // Widening the opaque pixels narrows the hole, so it need not keep its full size.
                // A quarter of its area is asked for: about 314 pixels for radius 20 and 64 for
                // radius 9.
                EXPECT_GT(PolygonArea(outline.points), 3.1416f * c.inner * c.inner / 4);
            }
    }
    // Hole detection off: the hole is filled.
    const std::vector<std::uint8_t> rgba = Pixels(64, 64, Ring(32, 32, 20, 30));
    // Reduction 0 keeps even the small hole above, so here it is the switched off detection that
    // removes this one.
    EXPECT_EQ(CountHoles(BuildSpriteShape(rgba.data(), 64, 64, 0, 0, false, 1, true)), 0);
}

TEST(SpriteMeshGenerator, DetailSetsTheVertexBudget)
{
    const std::vector<std::uint8_t> rgba = Pixels(128, 128, Ring(64, 64, 0, 60));
    // The fourth argument is the reduction: 0 keeps the fitted outline, 1 goes down to the fewest
    // points and a negative value chooses by itself.
    const SpriteShape full = BuildSpriteShape(rgba.data(), 128, 128, 0, 0, true, 1, true);
    const SpriteShape fewest = BuildSpriteShape(rgba.data(), 128, 128, 1, 0, true, 1, true);
    const SpriteShape automatic = BuildSpriteShape(rgba.data(), 128, 128, -1, 0, true, 1, true);
    ASSERT_EQ(full.outlines.size(), 1u);
    ASSERT_EQ(fewest.outlines.size(), 1u);
    ASSERT_EQ(automatic.outlines.size(), 1u);
    // The fitted outline of a disc has many points; the fewest is five.
    EXPECT_GT(full.outlines[0].points.size(), 16u);
    EXPECT_GE(fewest.outlines[0].points.size(), 5u);
    EXPECT_LT(fewest.outlines[0].points.size(), full.outlines[0].points.size() / 4);
    EXPECT_LE(automatic.outlines[0].points.size(), full.outlines[0].points.size());
    EXPECT_GE(automatic.outlines[0].points.size(), 5u);
    // Fewer points never cut into the disc: the outline only grows.
    for (const SpriteShape* shape : {&full, &fewest, &automatic})
    {
        EXPECT_EQ(UncoveredOpaquePixels(rgba, 128, 128, shape->vertices, shape->indices), 0);
        // One outline without holes, so the triangles must add up to its area with no overlap.
        EXPECT_NEAR(TrianglesArea(shape->vertices, shape->indices), PolygonArea(shape->outlines[0].points), 1.0f);
    }
    // With fewer corners the outline has to move outwards to keep the disc inside, so it encloses
    // more.
    EXPECT_GT(PolygonArea(fewest.outlines[0].points), PolygonArea(full.outlines[0].points));
    // Inside the rectangle, and still tighter than it.
    for (const Vector2f& vertex : fewest.vertices)
    {
        // Growing outwards must stop at the border of the image, or the mesh would sample beyond
        // it.
        EXPECT_GE(vertex.x, 0);
        EXPECT_LE(vertex.x, 128);
        EXPECT_GE(vertex.y, 0);
        EXPECT_LE(vertex.y, 128);
    }
    // The disc covers about 11310 of the 16384 pixels, and the limit is 14746. An outline that
    // fell back to the rectangle would fail.
    EXPECT_LT(PolygonArea(full.outlines[0].points), 128.0f * 128.0f * 0.9f);
}

namespace
{
// Installs a recording device as the global one and owns the textures and sprites made for a test.
// The objects are destroyed in the destructor body, before the global device is cleared and before
// the members go.
class SpriteShapeTest : public SceneTest
{
protected:
    SpriteShapeTest() { SetGfxDevice(&device); }
    ~SpriteShapeTest() override
    {
        for (InstanceID id : m_Made)
            if (Object* object = Object::IDToPointer(id))
                DestroyOneObject(object);
        SetGfxDevice(nullptr);
    }
    // The bytes are passed in RGBA order whatever the texture's own format is; SetPixels32 does
    // the conversion to ARGB32.
    Texture2D* MakeTexture(int width, int height, const std::function<bool(float, float)>& inside)
    {
        Texture2D* texture = static_cast<Texture2D*>(
            Object::CreateByClassID(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
        m_Made.push_back(texture->GetInstanceID());
        EXPECT_TRUE(texture->InitTexture(width, height, kTexFormatARGB32, 0));
        const std::vector<std::uint8_t> rgba = Pixels(width, height, inside);
        texture->SetPixels32(0, reinterpret_cast<const ColorRGBA32*>(rgba.data()), size_t(width) * height);
        return texture;
    }
    // The 100 is the number of pixels to a world unit, which the positions and areas expected
    // below depend on.
    Sprite* MakeSprite(Texture2D& texture, const Rectf& rect, const Vector2f& pivot, int meshType, unsigned extrude)
    {
        Sprite* sprite =
            static_cast<Sprite*>(Object::CreateByClassID(ClassID(Sprite), 0, kMemSprites, kCreateObjectDefault));
        m_Made.push_back(sprite->GetInstanceID());
        sprite->Reset();
        sprite->Initialize(texture, rect, pivot, 100, extrude, meshType, Vector4f(0, 0, 0, 0));
        sprite->FinishLoading(kDefaultAwakeFromLoad);
        return sprite;
    }

    RecordingGfxDevice device;
    std::vector<InstanceID> m_Made;
};
} // namespace

TEST_F(SpriteShapeTest, TightSpriteCoversItsOpaquePixelsInWorldUnits)
{
    // A disc in the upper right part of a 128 x 128 texture; the sprite is that quarter.
    Texture2D* texture = MakeTexture(128, 128, Ring(96, 96, 0, 24));
    Sprite* sprite = MakeSprite(*texture, Rectf(64, 64, 64, 64), Vector2f(0.5f, 0.5f), kSpriteMeshTight, 1);
    const SpriteRenderData& rd = sprite->GetRenderData();
    EXPECT_NE(rd.settingsRaw & kSpriteTightMesh, 0u);
    // Four vertices would be the plain quad, so more of them show that a tight mesh was built.
    ASSERT_GT(rd.vertices.size(), 4u);
    ASSERT_FALSE(rd.indices.empty());
    EXPECT_EQ(rd.indices.size() % 3, 0u);
    // Positions map back to texture pixels through the UV transform.
    std::vector<Vector2f> pixels;
    for (const SpriteVertex& vertex : rd.vertices)
    {
        // The sprite is 64 pixels wide around a centred pivot, so no vertex can be further out
        // than 32 pixels, or 0.32 units.
        ASSERT_LT(std::fabs(vertex.pos.x), 0.33f);
        ASSERT_LT(std::fabs(vertex.pos.y), 0.33f);
        // The transform holds scale and offset for x, then for y. The pivot is at pixel 96, so a
        // position of 0.1 becomes 0.1 * 100 + 96 = 106.
        pixels.emplace_back(vertex.pos.x * rd.uvTransform.x + rd.uvTransform.y,
                            vertex.pos.y * rd.uvTransform.z + rd.uvTransform.w);
        EXPECT_NEAR(vertex.uv.x, pixels.back().x / 128, 1e-5f);
    }
    std::vector<std::uint8_t> rgba(128 * 128 * 4);
    ASSERT_TRUE(texture->GetPixels32(0, reinterpret_cast<ColorRGBA32*>(rgba.data()), 128 * 128));
    EXPECT_EQ(UncoveredOpaquePixels(rgba, 128, 128, pixels, rd.indices), 0);
    // Triangles come out clockwise: the whole list is reversed.
    EXPECT_LT(Cross(pixels[rd.indices[0]], pixels[rd.indices[1]], pixels[rd.indices[2]]), 0);
    // The covered rectangle is the outline's box, inside the sprite's rectangle.
    EXPECT_GE(rd.textureRect.x, 64);
    EXPECT_LT(rd.textureRect.width, 64);
    // The disc is centred on 96, so its box must be as well, apart from rounding to pixels.
    EXPECT_NEAR(rd.textureRect.x + rd.textureRect.width / 2, 96, 1.5f);
    // The offset is measured from the corner of the sprite's rectangle at 64, not from that of the
    // texture.
    EXPECT_NEAR(rd.textureRectOffset.x, rd.textureRect.x - 64, 1e-5f);
    // 2D physics gets the outline around the pivot, in world units.
    std::vector<std::vector<Vector2f>> outlines;
    // At full detail it follows the disc widened by the extrude and the push (26 pixels).
    sprite->GenerateOutline(1, 0, true, outlines);
    ASSERT_EQ(outlines.size(), 1u);
    // 26 pixels are 0.26 units, which gives an area of about 0.212.
    EXPECT_NEAR(PolygonArea(outlines[0]), 3.1416f * 0.26f * 0.26f, 0.02f);
    // Fewer points only grow it, within the sprite's rectangle.
    sprite->GenerateOutline(-1, 0, true, outlines);
    ASSERT_EQ(outlines.size(), 1u);
    EXPECT_GT(PolygonArea(outlines[0]), 3.1416f * 0.26f * 0.26f - 0.01f);
    // The whole rectangle is 0.64 units on a side, an area of 0.4096.
    EXPECT_LE(PolygonArea(outlines[0]), 0.64f * 0.64f);
}

TEST_F(SpriteShapeTest, TransparentOrUnreadableTexturesLeaveTheOutputs)
{
    Texture2D* clear = MakeTexture(64, 32, [](float, float) { return false; });
    // The outputs start with values the function would not produce, so that leaving them alone can
    // be told from writing them.
    std::vector<SpriteVertex> vertices(1);
    std::vector<std::uint16_t> indices{7};
    Rectf covered(-1, -1, -1, -1);
    Vector4f uv(0, 0, 0, 0);
    GenerateSpriteShape(clear, 100, Rectf(0, 0, 64, 32), Vector2f(0, 0), -1, 0, true, 1, 1, nullptr, &vertices,
                        &indices, &covered, &uv);
    EXPECT_EQ(vertices.size(), 1u);
    EXPECT_EQ(indices, std::vector<std::uint16_t>{7});
    // With nothing opaque the mesh outputs keep their contents, but the covered rectangle and the
    // transform are still filled in, for the full rectangle. The pivot is given from the centre
    // here, so (0, 0) is pixel 32 of 64.
    EXPECT_EQ(covered.x, 0);
    EXPECT_EQ(covered.width, 64);
    EXPECT_EQ(covered.height, 32);
    EXPECT_EQ(uv.y, 32);

    Texture2D* unreadable = MakeTexture(64, 64, [](float, float) { return true; });
    // The second argument gives up the copy of the pixels in main memory, as the next line
    // confirms.
    unreadable->Apply(false, true);
    ASSERT_EQ(unreadable->GetRawImageData(), nullptr);
    StartLogCapture();
    covered = Rectf(-1, -1, -1, -1);
    GenerateSpriteShape(unreadable, 100, Rectf(0, 0, 64, 64), Vector2f(0, 0), -1, 0, true, 1, 1, nullptr, &vertices,
                        &indices, &covered, &uv);
    EXPECT_TRUE(LogContains("Sprite outline generation failed - could not read texture pixel data. Did you forget to "
                            "make the texture readable?"));
    EXPECT_EQ(vertices.size(), 1u);
    // Unlike the transparent case, a failed read leaves the covered rectangle untouched too.
    EXPECT_EQ(covered.x, -1);
    // A sprite on it falls back to the quad.
    Sprite* sprite = MakeSprite(*unreadable, Rectf(0, 0, 64, 64), Vector2f(0.5f, 0.5f), kSpriteMeshTight, 1);
    EXPECT_EQ(sprite->GetRenderData().vertices.size(), 4u);
}

TEST_F(SpriteShapeTest, RectanglesReachingOutsideTheTextureReadOnlyInside)
{
    Texture2D* texture = MakeTexture(48, 48, [](float, float) { return true; });
    Rectf covered;
    std::vector<SpriteVertex> vertices;
    std::vector<std::uint16_t> indices;
    // The rectangle runs from -10.5 to 69.5 and from -3 to 87, past all four sides of the 48 x 48
    // texture, and starts between two pixels. Only the part that overlaps the texture may be read.
    GenerateSpriteShape(texture, 100, Rectf(-10.5f, -3, 80, 90), Vector2f(0, 0), -1, 0, true, 1, 1, nullptr,
                        &vertices, &indices, &covered, nullptr);
    EXPECT_FALSE(indices.empty());
    // The covered rectangle is cut to the texture as well, so it cannot point at texels that do
    // not exist.
    EXPECT_LE(covered.x + covered.width, 48.0f);
    EXPECT_LE(covered.y + covered.height, 48.0f);
}

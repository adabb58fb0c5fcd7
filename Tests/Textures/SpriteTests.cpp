// Sprite: the rectangle's quad around its pivot, bounds, padding and UVs, the
// UVs recomputed from the texture's size, the stored record and the refusal of
// stored geometry that cannot be drawn.

#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Textures/Sprite.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// Tests make textures and sprites through the object system over a recording graphics device, then
// read back geometry, bounds and UVs. The fixture installs the device before anything is made and
// notes the ID of what its helpers create, so the leftovers can be destroyed while the device is
// still in place. FinishLoading brings dirty UVs up to date, so it follows Initialize or
// ReadObject before UVs are checked. The stored-record tests write a sprite to bytes and read
// them, intact or altered, into a fresh one. The pixel-rectangle test calls a free function and
// needs no fixture.
class SpriteTest : public SceneTest
{
protected:
    SpriteTest() { SetGfxDevice(&device); }
    ~SpriteTest() override
    {
        // Objects are looked up by ID because some tests destroy a texture or sprite themselves.
        // The lookup then gives null and the object is skipped, where a kept pointer would dangle.
        for (InstanceID id : m_Made)
            if (Object* object = Object::IDToPointer(id))
                DestroyOneObject(object);
        // The device is a member and dies after this body, so the global pointer has to be cleared
        // here, and only once the objects above are gone.
        SetGfxDevice(nullptr);
    }

    Texture2D* MakeTexture(int width, int height)
    {
        Texture2D* texture = static_cast<Texture2D*>(
            Object::CreateByClassID(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
        // The ID is noted before InitTexture runs, so a texture whose setup fails is still cleaned
        // up. The failed expectation does not stop the test either: the caller gets the texture
        // back regardless.
        m_Made.push_back(texture->GetInstanceID());
        EXPECT_TRUE(texture->InitTexture(width, height, kTexFormatARGB32, 0));
        return texture;
    }
    Sprite* MakeSprite()
    {
        Sprite* sprite =
            static_cast<Sprite*>(Object::CreateByClassID(ClassID(Sprite), 0, kMemSprites, kCreateObjectDefault));
        m_Made.push_back(sprite->GetInstanceID());
        sprite->Reset();
        return sprite;
    }
    Sprite* MakeSprite(Texture2D& texture, const Rectf& rect, const Vector2f& pivot, int meshType = 0,
                       const Vector4f& border = Vector4f(0, 0, 0, 0))
    {
        Sprite* sprite = MakeSprite();
        // The 100 is pixels per unit: a 64-pixel side becomes 0.64 units, which is where the
        // expected 0.32 half sizes in the tests come from.
        sprite->Initialize(texture, rect, pivot, 100, 0, meshType, border);
        sprite->FinishLoading(kDefaultAwakeFromLoad);
        return sprite;
    }

    RecordingGfxDevice device;
    std::vector<InstanceID> m_Made;
};

// Compares component by component with an absolute tolerance, because the expected values are
// often exactly zero. For UV rectangles the order is left, bottom, right, top.
void ExpectVector(const Vector4f& actual, const Vector4f& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-6f);
    EXPECT_NEAR(actual.y, expected.y, 1e-6f);
    EXPECT_NEAR(actual.z, expected.z, 1e-6f);
    EXPECT_NEAR(actual.w, expected.w, 1e-6f);
}

// Where the quad's index list starts in a written record.
size_t FindQuadIndices(const ByteVector& bytes)
{
    // The search pattern is the in-memory form of six 16-bit indices, 12 bytes in all, so it
    // matches a record written in the host's byte order. If nothing matches, the expectation fails
    // and the returned offset is the size of the record.
    const std::uint16_t quad[] = {0, 1, 2, 2, 1, 3};
    const auto found = std::search(bytes.begin(), bytes.end(), reinterpret_cast<const std::uint8_t*>(quad),
                                   reinterpret_cast<const std::uint8_t*>(quad) + sizeof(quad));
    EXPECT_NE(found, bytes.end());
    return size_t(found - bytes.begin());
}
} // namespace

// The offset is the pivot's distance from the rectangle's centre in pixels: (pivot - 0.5) * size.
// Pivot 0 on a side of 64 gives -32, and pivot 1 on a side of 31 gives 15.5. Moving the pivot to
// the corner shifts the quad from -0.32..0.32 to 0..0.64.
TEST_F(SpriteTest, QuadSpansTheRectangleAroundItsPivot)
{
    Texture2D* texture = MakeTexture(64, 64);
    struct Case
    {
        Rectf rect;
        Vector2f pivot;
        int meshType;
        Vector2f offset;
        float left, bottom, right, top;
    };
    const Case cases[] = {
        {Rectf(0, 0, 64, 64), Vector2f(0.5f, 0.5f), 0, Vector2f(0, 0), -0.32f, -0.32f, 0.32f, 0.32f},
        {Rectf(0, 0, 64, 64), Vector2f(0, 0), 0, Vector2f(-32, -32), 0, 0, 0.64f, 0.64f},
        // Too narrow for a tight mesh: still the quad.
        {Rectf(0, 0, 31, 64), Vector2f(1, 0.5f), 1, Vector2f(15.5f, 0), -0.31f, -0.32f, 0, 0.32f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rect.width);
        Sprite* sprite = MakeSprite(*texture, c.rect, c.pivot, c.meshType);
        const SpriteRenderData& rd = sprite->GetRenderData();
        EXPECT_FLOAT_EQ(sprite->GetOffset().x, c.offset.x);
        EXPECT_FLOAT_EQ(sprite->GetOffset().y, c.offset.y);
        ASSERT_EQ(rd.vertices.size(), 4u);
        EXPECT_EQ(rd.indices, (std::vector<std::uint16_t>{0, 1, 2, 2, 1, 3}));
        // Vertex 0 is the top left corner and vertex 3 the bottom right, so these two opposite
        // corners fix all four edges of the quad.
        EXPECT_NEAR(rd.vertices[0].pos.x, c.left, 1e-6f);
        EXPECT_NEAR(rd.vertices[0].pos.y, c.top, 1e-6f);
        EXPECT_NEAR(rd.vertices[3].pos.x, c.right, 1e-6f);
        EXPECT_NEAR(rd.vertices[3].pos.y, c.bottom, 1e-6f);
        // Only two bits are compared: the tight-mesh bit must be clear, even for the case that
        // asked for a tight mesh, and the UV-transform bit must be set. Other settings may vary.
        EXPECT_EQ(rd.settingsRaw & (kSpriteTightMesh | kSpriteUVsFromTransform), std::uint32_t(kSpriteUVsFromTransform));
        // The vertices' UVs are the rectangle's corners in the texture.
        EXPECT_NEAR(rd.vertices[0].uv.x, c.rect.x / 64, 1e-6f);
        EXPECT_NEAR(rd.vertices[0].uv.y, (c.rect.y + c.rect.height) / 64, 1e-6f);
        EXPECT_NEAR(rd.vertices[3].uv.x, (c.rect.x + c.rect.width) / 64, 1e-6f);
        EXPECT_NEAR(rd.vertices[3].uv.y, c.rect.y / 64, 1e-6f);
    }
}

TEST_F(SpriteTest, BoundsFollowThePivotAndScale)
{
    Texture2D* texture = MakeTexture(64, 64);
    const AABB centred = MakeSprite(*texture, Rectf(0, 0, 64, 64), Vector2f(0.5f, 0.5f))->GetBounds();
    EXPECT_NEAR(centred.GetCenter().x, 0, 1e-6f);
    EXPECT_NEAR(centred.GetExtent().x, 0.32f, 1e-6f);
    EXPECT_NEAR(centred.GetExtent().y, 0.32f, 1e-6f);
    // The sprite is flat, yet its box keeps a half depth of 0.1 so that it has volume along z.
    EXPECT_NEAR(centred.GetExtent().z, 0.1f, 1e-6f);
    // With the pivot in the corner the unshifted box starts at 0, so the two arguments show up
    // directly as its minimum (1, 2), and the right edge lands at 1 + 0.64.
    const AABB corner = MakeSprite(*texture, Rectf(0, 0, 64, 64), Vector2f(0, 0))->GetBounds(1, 2);
    EXPECT_NEAR(corner.GetMin().x, 1, 1e-6f);
    EXPECT_NEAR(corner.GetMin().y, 2, 1e-6f);
    EXPECT_NEAR(corner.GetMax().x, 1.64f, 1e-6f);
}

TEST_F(SpriteTest, PaddingAndInnerAndOuterUVs)
{
    Texture2D* texture = MakeTexture(128, 64);
    Sprite* plain = MakeSprite(*texture, Rectf(32, 0, 64, 64), Vector2f(0.5f, 0.5f));
    ExpectVector(plain->GetPadding(), Vector4f(0, 0, 0, 0));
    ExpectVector(plain->GetOuterUV(), Vector4f(0.25f, 0, 0.75f, 1));
    ExpectVector(plain->GetInnerUV(), plain->GetOuterUV());

    Sprite* sliced = MakeSprite(*texture, Rectf(32, 0, 64, 64), Vector2f(0.5f, 0.5f), 0, Vector4f(2, 3, 4, 5));
    // The border is left, bottom, right, top in pixels and is taken inwards from the rectangle
    // 32..96 by 0..64: 32 + 2 = 34, 0 + 3 = 3, 96 - 4 = 92 and 64 - 5 = 59, each divided by the
    // texture's size.
    ExpectVector(sliced->GetInnerUV(), Vector4f(34.0f / 128, 3.0f / 64, 92.0f / 128, 59.0f / 64));

    // Without its texture a sprite answers the whole texture.
    DestroyOneObject(texture);
    ExpectVector(plain->GetOuterUV(), Vector4f(0, 0, 1, 1));
    ExpectVector(sliced->GetInnerUV(), Vector4f(0, 0, 1, 1));
}

TEST_F(SpriteTest, UVsAreRecomputedOnlyWhenMarkedDirtyAndTheTextureIsThere)
{
    Texture2D* texture = MakeTexture(64, 64);
    Sprite* sprite = MakeSprite(*texture, Rectf(0, 0, 64, 64), Vector2f(0.5f, 0.5f));
    // Doubling the width leaves the sprite's UVs unmarked, so FinishLoading keeps the right edge
    // at 64 / 64 = 1. After the marking below, the same call gives 64 / 128 = 0.5.
    ASSERT_TRUE(texture->InitTexture(128, 64, kTexFormatARGB32, 0));
    sprite->FinishLoading(kDefaultAwakeFromLoad);
    EXPECT_FLOAT_EQ(sprite->GetRenderData().vertices[3].uv.x, 1.0f);

    // A new master texture limit marks every sprite.
    Texture::SetMasterTextureLimit(1, false);
    // Going back to 0 keeps the global limit from leaking into later tests. The sprite stays
    // marked, since only FinishLoading acts on the mark.
    Texture::SetMasterTextureLimit(0, false);
    sprite->FinishLoading(kDefaultAwakeFromLoad);
    EXPECT_FLOAT_EQ(sprite->GetRenderData().vertices[3].uv.x, 0.5f);

    // Without the texture the UVs wait, still dirty, for one.
    Sprite::MarkAllSpritesUVDirty();
    DestroyOneObject(texture);
    sprite->FinishLoading(kDefaultAwakeFromLoad);
    EXPECT_TRUE(sprite->GetRenderData().uvsDirty);
    EXPECT_FLOAT_EQ(sprite->GetRenderData().vertices[3].uv.x, 0.5f);
}

TEST_F(SpriteTest, UsersHearTheSpriteGoAway)
{
    struct User : AssetUser
    {
        void OnAssetDeleted() override { ++deleted; }
        int deleted = 0;
        ObjectUserList::Node node{this};
    } user;
    Sprite* sprite = MakeSprite();
    sprite->AddUser(user.node);
    DestroyOneObject(sprite);
    // Exactly one call is expected. The fixture still holds the sprite's ID, but its lookup finds
    // nothing and does not destroy it again.
    EXPECT_EQ(user.deleted, 1);
}

TEST_F(SpriteTest, StoredRecordRoundTrips)
{
    Texture2D* texture = MakeTexture(64, 64);
    // The values differ from one another, so a swapped or skipped field shows up. Pivot 0.25 on a
    // width of 32 gives the offset -8 checked after loading.
    Sprite* sprite = MakeSprite(*texture, Rectf(8, 4, 32, 16), Vector2f(0.25f, 1), 0, Vector4f(1, 2, 3, 4));
    sprite->SetName("badge");
    const ByteVector bytes = WriteObject(*sprite);

    Sprite* loaded = MakeSprite();
    // Reading must use up the whole record. A different count would mean that reader and writer
    // disagree about the layout.
    EXPECT_EQ(ReadObject(*loaded, bytes), bytes.size());
    loaded->FinishLoading(kDidLoadFromDisk);
    EXPECT_STREQ(loaded->GetName(), "badge");
    EXPECT_FLOAT_EQ(loaded->GetRect().y, 4);
    EXPECT_FLOAT_EQ(loaded->GetOffset().x, -8);
    EXPECT_FLOAT_EQ(loaded->GetBorder().w, 4);
    const SpriteRenderData& a = sprite->GetRenderData();
    const SpriteRenderData& b = loaded->GetRenderData();
    EXPECT_EQ(b.indices, a.indices);
    ASSERT_EQ(b.vertices.size(), a.vertices.size());
    for (size_t i = 0; i < a.vertices.size(); ++i)
        EXPECT_FLOAT_EQ(b.vertices[i].pos.x, a.vertices[i].pos.x);
    // The texture reference is not resolved outside a file: the UVs wait for it.
    EXPECT_TRUE(b.uvsDirty);
    EXPECT_EQ(b.settingsRaw, a.settingsRaw);
    EXPECT_FLOAT_EQ(b.uvTransform.w, a.uvTransform.w);
}

TEST_F(SpriteTest, StoredGeometryThatCannotBeDrawnIsRefusedByName)
{
    Texture2D* texture = MakeTexture(64, 64);
    Sprite* sprite = MakeSprite(*texture, Rectf(0, 0, 64, 64), Vector2f(0.5f, 0.5f));
    sprite->SetName("broken badge");
    const ByteVector bytes = WriteObject(*sprite);
    const size_t indices = FindQuadIndices(bytes);
    // Before the indices: their count; before that the four vertices and their count.
    const size_t vertexCount = indices - 4 - 4 * 12 - 4;

    ByteVector pastTheEnd = bytes;
    const std::uint16_t four = 4;
    // Byte 10 is where the sixth index starts. It changes from 3 to 4, while the four vertices
    // only allow 0 to 3.
    std::memcpy(&pastTheEnd[indices + 10], &four, 2);

    ByteVector tooMany(kMemTempAlloc);
    tooMany.insert(tooMany.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(vertexCount));
    const std::int32_t count = 65536;
    tooMany.insert(tooMany.end(), reinterpret_cast<const std::uint8_t*>(&count),
                   reinterpret_cast<const std::uint8_t*>(&count) + 4);
    // The zeroed vertices keep the record well formed: 65536 * 12 = 786432 bytes match the claimed
    // count, and the original tail from the index count onwards follows. The refusal therefore has
    // to come from the count itself, not from running out of data.
    tooMany.resize(tooMany.size() + size_t(count) * 12, 0);
    tooMany.insert(tooMany.end(), bytes.begin() + std::ptrdiff_t(indices - 4), bytes.end());

    for (const ByteVector* damaged : {&pastTheEnd, &tooMany})
    {
        StartLogCapture();
        Sprite* loaded = MakeSprite();
        // A refused record is still read to its end, so an object stored behind it would start at
        // the right place.
        EXPECT_EQ(ReadObject(*loaded, *damaged), damaged->size());
        EXPECT_TRUE(LogContains("Sprite 'broken badge'"));
        EXPECT_TRUE(loaded->GetRenderData().vertices.empty());
        EXPECT_TRUE(loaded->GetRenderData().indices.empty());
        // What is left still answers.
        loaded->FinishLoading(kDidLoadFromDisk);
        EXPECT_NEAR(loaded->GetBounds().GetExtent().x, 0.32f, 1e-6f);
    }
}

// Near edges round down and far edges round up, then both are held inside the 64 by 32 texture. In
// the first case 0.5 and 10.5 become 0 and 11, and 1.25 and 11.25 become 1 and 12. The huge and
// NaN cases matter because converting such a float straight to int is undefined in C++.
TEST(SpritePixelRect, StaysInsideTheTexture)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        Rectf rect;
        int x0, y0, x1, y1;
    };
    const Case cases[] = {
        {Rectf(0.5f, 1.25f, 10, 10), 0, 1, 11, 12},
        {Rectf(-3, -2, 10, 10), 0, 0, 7, 8},       // starts left of and below the texture
        {Rectf(60, 20, 10, 20), 60, 20, 64, 32},   // far edges capped
        {Rectf(-20, 0, 10, 10), 0, 0, 0, 10},      // wholly to the left: empty
        {Rectf(1e30f, 0, 1e30f, 4), 64, 0, 64, 4},
        {Rectf(nan, 0, 4, 4), 0, 0, 0, 4},
    };
    for (const Case& c : cases)
    {
        const SpritePixelRect r = GetSpritePixelRect(c.rect, 64, 32);
        EXPECT_EQ(r.x0, c.x0) << c.rect.x << "," << c.rect.y;
        EXPECT_EQ(r.y0, c.y0) << c.rect.x << "," << c.rect.y;
        EXPECT_EQ(r.x1, c.x1) << c.rect.x << "," << c.rect.y;
        EXPECT_EQ(r.y1, c.y1) << c.rect.x << "," << c.rect.y;
        EXPECT_GE(r.Width(), 0);
        EXPECT_LE(r.Height(), 32);
    }
}

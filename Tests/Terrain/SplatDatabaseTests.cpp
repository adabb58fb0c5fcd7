/*
 * Checks how a splat database keeps its alpha textures, its weights and its blended base map in
 * step with the list of layers. The tests set layers or resolutions on the database of a new
 * terrain, read the resulting textures back and compare them with values worked out from a known
 * pattern. Two tests write to the database's lists directly and one edits serialized bytes, to
 * reach states that the setters would not leave behind.
 */
#include "Runtime/Terrain/SplatDatabase.h"

#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/Terrain/TerrainTestSupport.h"

#include <cstring>

#include <string>

using SplatDatabaseTest = TerrainTest;

namespace
{
// Red goes into the lowest byte and alpha into the highest, so 0x00FEFEFE reads as alpha 0 with
// 254 in the three colours.
std::uint32_t Pack32(const ColorRGBA32& c)
{
    return std::uint32_t(c.r) | std::uint32_t(c.g) << 8 | std::uint32_t(c.b) << 16 | std::uint32_t(c.a) << 24;
}

// Red follows x, green follows y and blue their sum, so swapped axes or channels show up. Up to 64
// texels a side nothing wraps: x = 63 gives red 252. In a larger texture the cast wraps, and x =
// 64 gives red 0 again.
ColorRGBA32 PatternAt(int x, int y)
{
    return ColorRGBA32(std::uint8_t(x * 4), std::uint8_t(y * 4), std::uint8_t((x + y) * 2), 200);
}
} // namespace

class SplatTest : public SplatDatabaseTest
{
protected:
    // A 64 x 64 RGBA texture of a known pattern.
    Texture2D* Pattern(int size = 64)
    {
        auto* texture =
            static_cast<Texture2D*>(Object::CreateByClassID(ClassID(Texture2D), 0, kMemTexture, kCreateObjectDefault));
        texture->Reset();
        texture->InitTexture(size, size, kTexFormatRGBA32, Texture2D::kMipmapMask);
        std::vector<ColorRGBA32> pixels(size_t(size) * size);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                pixels[size_t(y) * size + x] = PatternAt(x, y);
        texture->SetPixels32(0, pixels.data(), pixels.size());
        texture->UpdateImageData();
        Keep(*texture);
        return texture;
    }

    // A null texture is stored as instance ID 0. The default tile of 64 matches the 64 unit
    // terrain of the first test, so the texture covers it exactly once.
    static SplatPrototype Layer(Texture2D* texture, float tile = 64)
    {
        SplatPrototype layer;
        layer.texture.SetInstanceID(texture ? texture->GetInstanceID() : 0);
        layer.tileSize = Vector2f(tile, tile);
        return layer;
    }

    static std::vector<ColorRGBA32> Pixels(Texture2D& texture)
    {
        std::vector<ColorRGBA32> pixels(size_t(texture.GetDataWidth()) * texture.GetDataHeight());
        // EXPECT and not ASSERT, because gtest's ASSERT macros need a function that returns void.
        EXPECT_TRUE(texture.GetPixels32(0, pixels.data(), pixels.size()));
        return pixels;
    }
};

TEST_F(SplatTest, OneLayerPaintsEverythingAndTheBaseMapIsItsTextureScaledBy255Over256)
{
    TerrainData* data = NewData(33, Vector3f(64, 10, 64));
    SplatDatabase& splats = data->GetSplatDatabase();
    splats.SetSplatPrototypes({Layer(Pattern())});
    ASSERT_EQ(splats.GetAlphamapTextureCount(), 1);
    Texture2D* alpha = splats.GetAlphamapTexture(0);
    ASSERT_NE(alpha, nullptr);
    EXPECT_STREQ(alpha->GetName(), "SplatAlpha 0");
    EXPECT_EQ(alpha->GetDataWidth(), 512);
    EXPECT_EQ(alpha->GetTextureFormat(), kTexFormatARGB32);
    for (const ColorRGBA32& texel : Pixels(*alpha))
        ASSERT_EQ(texel.r, 255);

    // 64 texels over 64 units with a tile of 64 put base texel (x, y) on pattern texel (x, y), so
    // the two can be compared one to one.
    splats.SetBaseMapResolution(64);
    Texture2D* base = splats.GetBaseMap();
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->GetTextureFormat(), kTexFormatRGBA32);
    const std::vector<ColorRGBA32> pixels = Pixels(*base);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
        {
            // The blend multiplies by the weight 255 and divides by 256, rounding down: red at x =
            // 63 is 252, and 252 * 255 / 256 gives 251. Alpha comes out as 0 although the pattern
            // holds 200.
            const ColorRGBA32 source = PatternAt(x, y), made = pixels[size_t(y) * 64 + x];
            ASSERT_EQ(made.r, source.r * 255 / 256) << x << " " << y;
            ASSERT_EQ(made.g, source.g * 255 / 256) << x << " " << y;
            ASSERT_EQ(made.b, source.b * 255 / 256) << x << " " << y;
            ASSERT_EQ(made.a, 0) << x << " " << y;
        }
    EXPECT_EQ(splats.GetAlphamapTexture(1), nullptr);
    EXPECT_EQ(splats.GetAlphamapTexture(-1), nullptr);
}

// One texture holds the weights of four layers, one per channel, so five layers need two textures
// and four need one.
TEST_F(SplatTest, AlphaTexturesFollowTheLayerCount)
{
    SplatDatabase& splats = NewData()->GetSplatDatabase();
    Texture2D* texture = Pattern(16);
    splats.SetSplatPrototypes(std::vector<SplatPrototype>(5, Layer(texture)));
    ASSERT_EQ(splats.GetAlphamapTextureCount(), 2);
    // The ID is kept and not the pointer, because the next call destroys the texture and only a
    // lookup by ID can show that afterwards.
    const InstanceID second = splats.GetAlphamapTexture(1)->GetInstanceID();
    splats.SetSplatPrototypes(std::vector<SplatPrototype>(4, Layer(texture)));
    EXPECT_EQ(splats.GetAlphamapTextureCount(), 1);
    EXPECT_EQ(Object::IDToPointer(second), nullptr);
    splats.SetSplatPrototypes(std::vector<SplatPrototype>(5, Layer(texture)));
    Texture2D* added = splats.GetAlphamapTexture(1);
    ASSERT_NE(added, nullptr);
    EXPECT_STREQ(added->GetName(), "SplatAlpha 1");
    // A texture added later starts at zero in all four channels, so the new layer has no weight
    // until it is painted.
    for (const ColorRGBA32& texel : Pixels(*added))
        ASSERT_EQ(Pack32(texel), 0u);
}

TEST_F(SplatTest, LayersBeyondTheLimitAreLeftOut)
{
    SplatDatabase& splats = NewData()->GetSplatDatabase();
    // Set before the layers, so that the 64 alpha textures are made at 16 x 16 and not at the
    // default 512.
    splats.SetAlphamapResolution(16);
    splats.SetSplatPrototypes(std::vector<SplatPrototype>(300, Layer(Pattern(16))));
    EXPECT_TRUE(LogContains("A terrain takes at most 256 splat layers: the last 44 of 300 are left out"));
    EXPECT_EQ(splats.GetAlphamapLayers(), 256);
    EXPECT_EQ(splats.GetAlphamapTextureCount(), 64);
}

TEST_F(SplatTest, ResolutionsAreClamped)
{
    SplatDatabase& splats = NewData()->GetSplatDatabase();
    splats.SetBaseMapResolution(3000);
    EXPECT_EQ(splats.GetBaseMapResolution(), 2048);
    splats.SetBaseMapResolution(10);
    EXPECT_EQ(splats.GetBaseMapResolution(), 16);
    EXPECT_EQ(splats.GetBaseMap()->GetDataWidth(), 16);
    splats.SetAlphamapResolution(5);
    EXPECT_EQ(splats.GetAlphamapResolution(), 16);
}

TEST_F(SplatTest, WeightsReadBackAfterByteQuantisation)
{
    SplatDatabase& splats = NewData()->GetSplatDatabase();
    Texture2D* texture = Pattern(16);
    splats.SetSplatPrototypes({Layer(texture), Layer(texture)});
    splats.SetAlphamapResolution(16);
    // Three by two texels with two layers each. The weights of one texel lie side by side, at t *
    // 2 + layer.
    std::vector<float> weights(3 * 2 * 2);
    for (size_t t = 0; t < 6; ++t)
    {
        weights[t * 2] = 0.25f;
        weights[t * 2 + 1] = 0.75f;
    }
    splats.SetAlphamaps(4, 5, 3, 2, weights.data());
    EXPECT_TRUE(splats.IsBaseMapDirty());
    std::vector<float> back(weights.size());
    splats.GetAlphamaps(4, 5, 3, 2, back.data());
    for (size_t t = 0; t < 6; ++t)
    {
        // 0.25 * 255 = 63.75 is stored as 64 and 0.75 * 255 = 191.25 as 191: rounded to the
        // nearest byte, and still 255 together.
        EXPECT_FLOAT_EQ(back[t * 2], 64 / 255.0f) << t;
        EXPECT_FLOAT_EQ(back[t * 2 + 1], 191 / 255.0f) << t;
    }
    // The first call rebuilds the map and clears the flag, so the second finds nothing to do.
    EXPECT_TRUE(splats.RecalculateBasemapIfDirty());
    EXPECT_FALSE(splats.RecalculateBasemapIfDirty());
}

TEST_F(SplatTest, DamagedAlphaMapsAndMissingTexturesAreReportedAndStillBlend)
{
    TerrainData* data = NewData();
    SplatDatabase& splats = data->GetSplatDatabase();
    // No layers: white.
    splats.SetBaseMapResolution(16);
    for (const ColorRGBA32& texel : Pixels(*splats.GetBaseMap()))
        ASSERT_EQ(Pack32(texel), 0xFFFFFFFFu);

    // A layer without its texture blends white, at full weight 255/256 of it.
    CapturedLog().clear();
    splats.SetSplatPrototypes({Layer(nullptr)});
    EXPECT_TRUE(LogContains("Terrain splat 0 is null."));
    for (const ColorRGBA32& texel : Pixels(*splats.GetBaseMap()))
        ASSERT_EQ(Pack32(texel), 0x00FEFEFEu);

    // An alpha texture of another size than the setting: the setting follows it.
    Texture2D* small = Pattern(256);
    // Swapped in without a setter, so the setting still says 512 while the texture is 256 wide.
    splats.GetAlphaTextures()[0].SetInstanceID(small->GetInstanceID());
    CapturedLog().clear();
    splats.RecalculateBasemap(true);
    EXPECT_TRUE(LogContains("splatdatabase alphamap 0 texture size doesn't match alphamap resolution setting: please "
                            "resave the terrain asset."));
    EXPECT_EQ(splats.GetAlphamapResolution(), 256);
}

TEST_F(SplatTest, LoadingRepairsMissingAndShortAlphaTextureLists)
{
    TerrainData* data = NewData();
    SplatDatabase& splats = data->GetSplatDatabase();
    Texture2D* texture = Pattern(16);
    // Assigned through the reference, so no setter runs and no alpha textures are made for the six
    // layers.
    splats.GetSplatPrototypes() = std::vector<SplatPrototype>(6, Layer(texture));
    // One entry of the two, and it names nothing.
    splats.GetAlphaTextures().assign(1, TableClassPPtr<ClassID(Texture2D)>());
    splats.GetAlphaTextures()[0].SetInstanceID(-4242);
    data->FinishLoading(kDidLoadFromDisk);
    ASSERT_EQ(splats.GetAlphamapTextureCount(), 2);
    Texture2D* first = splats.GetAlphamapTexture(0);
    Texture2D* second = splats.GetAlphamapTexture(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(first->GetName(), "SplatAlpha 0");
    EXPECT_STREQ(second->GetName(), "SplatAlpha 1");
    // The rebuilt set gives the whole weight to layer 0, the red channel of the first texture, and
    // none to the layers of the second.
    EXPECT_EQ(Pixels(*first)[7].r, 255);
    EXPECT_EQ(Pixels(*second)[7].r, 0);
    EXPECT_FALSE(splats.IsBaseMapDirty());
}

TEST_F(SplatTest, StoredResolutionsOutsideTheSettersRangeAreBroughtIntoIt)
{
    TerrainData* source = NewData();
    TerrainData* read = NewData();
    ByteVector bytes = WriteObject(*source);
    // The two resolutions follow the alpha-texture count (0): 512, 512.
    const int32_t stored[] = {0, 512, 512};
    // Zero doubles as "not found", and the loop stops at the first match past the start of the
    // data.
    size_t at = 0;
    for (size_t i = 0; i + sizeof(stored) <= bytes.size() && !at; ++i)
        if (std::memcmp(bytes.data() + i, stored, sizeof(stored)) == 0)
            at = i;
    ASSERT_NE(at, 0u);
    // As long as the pattern it replaces, so the data behind it keeps its place. 1 << 30 comes
    // down to 2048 and -5 goes up to 16, the limits the setters use.
    const int32_t huge[] = {0, 1 << 30, -5};
    std::memcpy(bytes.data() + at, huge, sizeof(huge));
    ReadObject(*read, bytes);
    EXPECT_EQ(read->GetSplatDatabase().GetAlphamapResolution(), 2048);
    EXPECT_EQ(read->GetSplatDatabase().GetBaseMapResolution(), 16);
}

// The Direct3D 11 model's tiled resources: the tier it reports, tiled
// textures laid out in 64 KB tiles, tile pools, mappings checked against the
// resource and the pool, and tile uploads that land in the pool's bytes.

#include "Platform/Direct3D11/D3D11Model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The 64 KB tile in bytes, the unit in which the tests size pools and uploads.
constexpr UINT kTile = D3D11_2_TILED_RESOURCE_TILE_SIZE_IN_BYTES;

// Works on a device whose tiled-resource tier each test picks by calling Start first, since SetUp
// only resets the model. Tiled and Pool make the two sides of a mapping and record them for
// release, and MapOne ties one tile of a texture to one tile of a pool. Refusals are read from the
// model's error list, which a test empties once it has checked them.
class D3D11ModelTilesTest : public testing::Test
{
protected:
    void SetUp() override { D3D11ModelReset(); }
    void Start(D3D11_TILED_RESOURCES_TIER tier = D3D11_TILED_RESOURCES_TIER_1)
    {
        D3D11ModelAdapter adapter = D3D11ModelDefaultAdapter();
        adapter.tiledResourcesTier = tier;
        // The tier belongs to the adapter, so it is set before the device is created from it.
        D3D11ModelSetAdapter(adapter);
        const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
        ID3D11Device* device = nullptr;
        ID3D11DeviceContext* context = nullptr;
        ASSERT_EQ(D3D11ModelCreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &device,
                                         nullptr, &context),
                  S_OK);
        // QueryInterface adds a reference of its own, so the base interfaces can be released below
        // while the members keep the objects alive.
        ASSERT_EQ(device->QueryInterface(IID_ID3D11Device2, reinterpret_cast<void**>(&m_Device)), S_OK);
        ASSERT_EQ(context->QueryInterface(IID_ID3D11DeviceContext2, reinterpret_cast<void**>(&m_Context)), S_OK);
        device->Release();
        context->Release();
    }
    void TearDown() override
    {
        for (IUnknown* object : m_Made)
            object->Release();
        // The members are still null if an assertion in Start stopped it early.
        if (m_Context)
            m_Context->Release();
        if (m_Device)
            m_Device->Release();
        EXPECT_EQ(D3D11ModelLiveObjects(), 0) << testing::PrintToString(D3D11ModelLiveObjectNames());
        D3D11ModelReset();
    }

    // Returns null when the model refuses the texture and leaves the error in the list for the
    // test. Zero mips asks for the full chain.
    ID3D11Texture2D* Tiled(UINT width, UINT height, UINT mips, DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM)
    {
        const D3D11_TEXTURE2D_DESC desc{width, height, mips, 1, format, {1, 0}, D3D11_USAGE_DEFAULT,
                                        D3D11_BIND_SHADER_RESOURCE, 0, D3D11_RESOURCE_MISC_TILED};
        ID3D11Texture2D* texture = nullptr;
        if (m_Device->CreateTexture2D(&desc, nullptr, &texture) == S_OK)
            m_Made.push_back(texture);
        return texture;
    }
    // The size is in bytes and has to be a whole number of tiles. Like Tiled, it returns null on
    // refusal.
    ID3D11Buffer* Pool(UINT bytes)
    {
        const D3D11_BUFFER_DESC desc{bytes, D3D11_USAGE_DEFAULT, 0, 0, D3D11_RESOURCE_MISC_TILE_POOL, 0};
        ID3D11Buffer* buffer = nullptr;
        if (m_Device->CreateBuffer(&desc, nullptr, &buffer) == S_OK)
            m_Made.push_back(buffer);
        return buffer;
    }
    // Maps the single tile at the given x, y, z and subresource to poolTile. With a range of only
    // one tile, reusing a single tile and mapping consecutive ones come to the same, so a
    // rangeFlag of 0 works as well.
    HRESULT MapOne(ID3D11Texture2D* texture, ID3D11Buffer* pool, D3D11_TILED_RESOURCE_COORDINATE at, UINT poolTile,
                   UINT rangeFlag = D3D11_TILE_RANGE_REUSE_SINGLE_TILE)
    {
        // One tile counted without a box, so the width, height and depth that follow are not used.
        const D3D11_TILE_REGION_SIZE size{1, FALSE, 0, 0, 0};
        const UINT count = 1;
        return m_Context->UpdateTileMappings(texture, 1, &at, &size, pool, 1, &rangeFlag, &poolTile, &count,
                                             D3D11_TILE_MAPPING_NO_OVERWRITE);
    }

    ID3D11Device2* m_Device = nullptr;
    ID3D11DeviceContext2* m_Context = nullptr;
    std::vector<IUnknown*> m_Made;
};
} // namespace

TEST_F(D3D11ModelTilesTest, TilingMappingAndUploadsIntoThePool)
{
    Start();
    D3D11_FEATURE_DATA_D3D11_OPTIONS1 options{};
    ASSERT_EQ(m_Device->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS1, &options, sizeof(options)), S_OK);
    EXPECT_EQ(options.TiledResourcesTier, D3D11_TILED_RESOURCES_TIER_1);

    // 512x384 RGBA8: 128x128 tiles; levels 0 (4x3) and 1 (2x2, rounded up) are
    // standard, 128x96 and below are packed into one tile.
    ID3D11Texture2D* texture = Tiled(512, 384, 0);
    ASSERT_NE(texture, nullptr);
    // On input tilingCount is the room in the tilings array, on return the number of entries
    // filled.
    UINT tiles = 0, tilingCount = 3;
    D3D11_PACKED_MIP_DESC packed{};
    D3D11_TILE_SHAPE shape{};
    D3D11_SUBRESOURCE_TILING tilings[3] = {};
    m_Device->GetResourceTiling(texture, &tiles, &packed, &shape, &tilingCount, 0, tilings);
    // 128 x 128 texels of 4 bytes make exactly 65536 bytes, one tile.
    EXPECT_EQ(shape.WidthInTexels, 128u);
    EXPECT_EQ(shape.HeightInTexels, 128u);
    EXPECT_EQ(packed.NumStandardMips, 2);
    // The full chain from 512 down to 1 has ten levels; two are standard, which leaves eight
    // packed.
    EXPECT_EQ(packed.NumPackedMips, 8);
    EXPECT_EQ(packed.NumTilesForPackedMips, 1u);
    // Standard tiles are numbered first, 4 * 3 + 2 * 2 = 16 of them, so the packed tile has index
    // 16 and the total is 17.
    EXPECT_EQ(packed.StartTileIndexInOverallResource, 16u);
    EXPECT_EQ(tiles, 17u);
    EXPECT_EQ(tilingCount, 3u);
    EXPECT_EQ(tilings[0].WidthInTiles, 4u);
    EXPECT_EQ(tilings[0].HeightInTiles, 3);
    EXPECT_EQ(tilings[1].StartTileIndexInOverallResource, 12u);
    // Level 2 is packed and has no tiles of its own, which is reported by this marker in place of
    // an index.
    EXPECT_EQ(tilings[2].StartTileIndexInOverallResource, 0xFFFFFFFFu);

    ID3D11Buffer* pool = Pool(2 * kTile);
    ASSERT_NE(pool, nullptr);
    const UINT reuse = D3D11_TILE_RANGE_REUSE_SINGLE_TILE, zero = 0;
    // With neither coordinates nor sizes the region is the whole resource, and the reuse flag
    // points all 17 tiles at pool tile 0.
    ASSERT_EQ(m_Context->UpdateTileMappings(texture, 1, nullptr, nullptr, pool, 1, &reuse, &zero, nullptr,
                                            D3D11_TILE_MAPPING_NO_OVERWRITE),
              S_OK);
    EXPECT_EQ(D3D11ModelTileMapping(texture, 0, 3, 2), 0);
    // Level 5 is one of the packed levels, so its mapping is that of the shared packed tile.
    EXPECT_EQ(D3D11ModelTileMapping(texture, 5, 0, 0), 0);

    // Pool tile 2 does not exist until the pool grows.
    EXPECT_EQ(MapOne(texture, pool, {1, 2, 0, 0}, 2), E_INVALIDARG);
    ASSERT_EQ(D3D11ModelErrors().size(), 1u);
    EXPECT_NE(D3D11ModelErrors()[0].find("pool tiles 2 to 2 of a pool of 2 tiles"), std::string::npos);
    D3D11ModelClearErrors();
    ASSERT_EQ(m_Context->ResizeTilePool(pool, 4 * kTile), S_OK);
    // The same request succeeds now that the pool has tiles 0 to 3.
    ASSERT_EQ(MapOne(texture, pool, {1, 2, 0, 0}, 2), S_OK);
    EXPECT_EQ(D3D11ModelTileMapping(texture, 0, 1, 2), 2);

    std::vector<uint8_t> pixels(kTile, 0x5A);
    // The tile just mapped to pool tile 2, so the upload must show up there in the pool's bytes.
    const D3D11_TILED_RESOURCE_COORDINATE at{1, 2, 0, 0};
    const D3D11_TILE_REGION_SIZE one{1, FALSE, 0, 0, 0};
    m_Context->UpdateTiles(texture, &at, &one, pixels.data(), D3D11_TILE_COPY_NO_OVERWRITE);
    const std::vector<uint8_t> bytes = D3D11ModelTextureBytes(pool);
    ASSERT_EQ(bytes.size(), 4u * kTile);
    // Pool tile 2 spans bytes 131072 to 196607. Its first and last bytes are checked, and then the
    // start of tile 1, to which nothing was mapped.
    EXPECT_EQ(bytes[2 * kTile], 0x5A);
    EXPECT_EQ(bytes[3 * kTile - 1], 0x5A);
    EXPECT_EQ(bytes[kTile], 0);

    // Unmapping the whole resource leaves no tile to write.
    const UINT null = D3D11_TILE_RANGE_NULL;
    // A null range needs neither a pool nor an offset into one.
    ASSERT_EQ(m_Context->UpdateTileMappings(texture, 1, nullptr, nullptr, nullptr, 1, &null, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(D3D11ModelTileMapping(texture, 0, 1, 2), -1);
    EXPECT_TRUE(D3D11ModelErrors().empty()) << testing::PrintToString(D3D11ModelErrors());
    // UpdateTiles returns nothing, so the refusal can be seen only in the error list.
    m_Context->UpdateTiles(texture, &at, &one, pixels.data(), 0);
    ASSERT_EQ(D3D11ModelErrors().size(), 1u);
    EXPECT_NE(D3D11ModelErrors()[0].find("is mapped to no pool tile"), std::string::npos);
    D3D11ModelClearErrors();
}

TEST_F(D3D11ModelTilesTest, MisusesAreRefusedWithOneError)
{
    Start();
    // At 128x128 texels a tile, this is 2x2 tiles in a single level, so x = 2 and subresource 1
    // are each the first value out of range.
    ID3D11Texture2D* texture = Tiled(256, 256, 1);
    ID3D11Buffer* pool = Pool(kTile);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(pool, nullptr);
    const D3D11_BUFFER_DESC vertexDesc{64, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    ID3D11Buffer* vertices = nullptr;
    ASSERT_EQ(m_Device->CreateBuffer(&vertexDesc, nullptr, &vertices), S_OK);
    m_Made.push_back(vertices);
    const D3D11_TEXTURE2D_DESC plainDesc{256, 256, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                         D3D11_BIND_SHADER_RESOURCE, 0, 0};
    ID3D11Texture2D* plain = nullptr;
    ASSERT_EQ(m_Device->CreateTexture2D(&plainDesc, nullptr, &plain), S_OK);
    m_Made.push_back(plain);

    struct Case
    {
        const char* what;
        HRESULT result;
        // A fragment of the expected message; empty marks the row that has to succeed.
        const char* error;
    };
    // The calls run while the array is being initialised, from top to bottom as a braced list
    // guarantees. The errors therefore pile up in row order, and moving a row moves its error with
    // it.
    const Case cases[] = {
        {"tile outside", MapOne(texture, pool, {2, 0, 0, 0}, 0), "lies outside"},
        {"mip outside", MapOne(texture, pool, {0, 0, 0, 1}, 0), "lies outside"},
        {"pool range outside", MapOne(texture, pool, {0, 0, 0, 0}, 1), "of a pool of 1 tiles"},
        {"the pool's one tile", MapOne(texture, pool, {0, 0, 0, 0}, 0, 0), ""},
        {"not a pool", MapOne(texture, vertices, {0, 0, 0, 0}, 0), "is not a tile pool"},
        {"not tiled", MapOne(plain, pool, {0, 0, 0, 0}, 0), "is not a tiled resource"},
        {"pool of half a tile", m_Context->ResizeTilePool(pool, kTile / 2), "whole 64 KB tiles"},
    };
    std::vector<std::string> errors = D3D11ModelErrors();
    // Index of the next unmatched error. It advances only on refused rows, because the accepted
    // one leaves nothing in the list.
    size_t next = 0;
    for (const Case& c : cases)
    {
        if (c.error[0] == '\0')
        {
            // One tile mapped to pool tile 0 of a one-tile pool is in range.
            EXPECT_EQ(c.result, S_OK) << c.what;
            continue;
        }
        EXPECT_EQ(c.result, E_INVALIDARG) << c.what;
        ASSERT_LT(next, errors.size()) << c.what;
        EXPECT_NE(errors[next].find(c.error), std::string::npos) << c.what << ": " << errors[next];
        ++next;
    }
    // Catches a call that reported more than one error, or an error from the row that should
    // succeed.
    EXPECT_EQ(next, errors.size()) << testing::PrintToString(errors);
    D3D11ModelClearErrors();

    // A tile pool is a buffer without binding.
    const D3D11_BUFFER_DESC boundPool{kTile, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0,
                                      D3D11_RESOURCE_MISC_TILE_POOL, 0};
    ID3D11Buffer* refused = nullptr;
    EXPECT_EQ(m_Device->CreateBuffer(&boundPool, nullptr, &refused), E_INVALIDARG);
    EXPECT_EQ(refused, nullptr);
    D3D11ModelClearErrors();
}

TEST_F(D3D11ModelTilesTest, WithoutTheTierThereAreNoTiledResources)
{
    Start(D3D11_TILED_RESOURCES_NOT_SUPPORTED);
    D3D11_FEATURE_DATA_D3D11_OPTIONS1 options{};
    ASSERT_EQ(m_Device->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS1, &options, sizeof(options)), S_OK);
    EXPECT_EQ(options.TiledResourcesTier, D3D11_TILED_RESOURCES_NOT_SUPPORTED);
    // A refused resource is null and never enters m_Made, so teardown has nothing of it to
    // release.
    EXPECT_EQ(Tiled(256, 256, 1), nullptr);
    EXPECT_EQ(Pool(kTile), nullptr);
    // One error for the texture and one for the pool.
    EXPECT_EQ(D3D11ModelErrors().size(), 2u);
    D3D11ModelClearErrors();
}

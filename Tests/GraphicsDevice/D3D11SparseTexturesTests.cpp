// Sparse textures on the Direct3D 11 device over the runtime model: the tile
// pool's growth, the reuse of pool tiles, tiles of the packed mip tail, the
// expansion of formats stored as RGBA8, and uploads without a record.

#include "Platform/Direct3D11/D3D11Model.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Textures.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Textures/TextureModule.h"
#include "Tests/GraphicsDevice/D3D11ModelDeviceTest.h"
#include "Tests/TestSupport/LogCapture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
constexpr int kTileBytes = 65536;

class D3D11SparseTexturesTest : public D3D11ModelDeviceTest
{
protected:
    TexturesD3D11& Textures() { return m_Device->GetTexturesD3D11(); }
    ID3D11Resource* Resource(TextureID id) { return Textures().FindEntry(id)->resource; }
    ID3D11Buffer* Pool(TextureID id) { return Textures().FindSparseTextureD3D11(id)->tilePool; }
    // A whole RGBA32 tile of one byte value.
    void Upload(TextureID id, int x, int y, int mip, uint8_t value)
    {
        const std::vector<uint8_t> pixels(kTileBytes, value);
        m_Device->UploadSparseTextureTile(id, x, y, mip, pixels.data(), kTileBytes, 128 * 4);
    }
    uint8_t PoolByte(TextureID id, int poolTile)
    {
        const std::vector<uint8_t> bytes = D3D11ModelTextureBytes(Pool(id));
        return bytes.at(size_t(poolTile) * kTileBytes + 7);
    }
    size_t MappingCalls()
    {
        const std::vector<std::string> calls = D3D11ModelCalls();
        return size_t(std::count_if(calls.begin(), calls.end(), [](const std::string& call) {
            return call.find("UpdateTileMappings(") != std::string::npos;
        }));
    }
};
} // namespace

TEST_F(D3D11SparseTexturesTest, PoolGrowsAtTheSixteenthTileAndReusesFreedTiles)
{
    StartDevice(D3D_FEATURE_LEVEL_11_0);
    EXPECT_EQ(GetGraphicsCaps().sparseTextureSupport, 1);
    const TextureID id = 7;
    const SparseTextureInfo info = m_Device->CreateSparseTexture(id, 2048, 2048, kTexFormatRGBA32, 1, 0);
    EXPECT_EQ(info.tileWidth, 128);
    EXPECT_EQ(info.tileHeight, 128);
    EXPECT_EQ(D3D11ModelDebugName(Resource(id)), "SparseTexture-7-2048x2048");
    EXPECT_EQ(D3D11ModelDebugName(Pool(id)), "SparseTexture-TilePool-7");
    EXPECT_EQ(D3D11ModelTextureBytes(Pool(id)).size(), 16u * kTileBytes);
    // Every tile shows the blank tile until uploaded.
    EXPECT_EQ(D3D11ModelTileMapping(Resource(id), 0, 15, 15), 0);

    for (int tile = 1; tile <= 15; ++tile)
        Upload(id, tile % 16, 0, 0, uint8_t(tile));
    EXPECT_EQ(D3D11ModelTextureBytes(Pool(id)).size(), 16u * kTileBytes);
    Upload(id, 3, 4, 0, 0xA0);
    EXPECT_EQ(Textures().FindSparseTextureD3D11(id)->capacity, 32);
    EXPECT_EQ(D3D11ModelTextureBytes(Pool(id)).size(), 32u * kTileBytes);  // 2 MB
    EXPECT_EQ(D3D11ModelTileMapping(Resource(id), 0, 3, 4), 16);
    EXPECT_EQ(PoolByte(id, 16), 0xA0);
    EXPECT_EQ(PoolByte(id, 5), 5);

    // The same tile again writes its pool tile again.
    Upload(id, 3, 4, 0, 0xB0);
    EXPECT_EQ(D3D11ModelTileMapping(Resource(id), 0, 3, 4), 16);
    EXPECT_EQ(PoolByte(id, 16), 0xB0);
    EXPECT_EQ(PoolByte(id, 17), 0);

    // A removed tile shows the blank tile, and its pool tile serves the next.
    m_Device->UploadSparseTextureTile(id, 5, 0, 0, nullptr, 0, 0);
    EXPECT_EQ(D3D11ModelTileMapping(Resource(id), 0, 5, 0), 0);
    Upload(id, 9, 9, 0, 0xC0);
    EXPECT_EQ(D3D11ModelTileMapping(Resource(id), 0, 9, 9), 5);
    EXPECT_EQ(PoolByte(id, 5), 0xC0);

    // Removing a tile never uploaded changes nothing.
    const size_t calls = MappingCalls();
    const size_t mappings = Textures().FindSparseTextureD3D11(id)->mappings.size();
    m_Device->UploadSparseTextureTile(id, 12, 12, 0, nullptr, 0, 0);
    EXPECT_EQ(MappingCalls(), calls);
    EXPECT_EQ(Textures().FindSparseTextureD3D11(id)->mappings.size(), mappings);

    m_Device->DeleteTexture(id);
    EXPECT_EQ(Textures().FindSparseTextureD3D11(id), nullptr);
}

TEST_F(D3D11SparseTexturesTest, PackedMipsAreWholeSubresourcesAndRGB24IsExpanded)
{
    CreateTextureModule();  // the pixel conversions
    StartDevice(D3D_FEATURE_LEVEL_11_0);
    const TextureID id = 3;
    // 256x256 RGB24 is stored as RGBA8: levels 0 and 1 are tiled, 64x64 and below packed.
    const SparseTextureInfo info = m_Device->CreateSparseTexture(id, 256, 256, kTexFormatRGB24, 9, 0);
    EXPECT_EQ(info.tileWidth, 128);
    EXPECT_EQ(Textures().FindSparseTextureD3D11(id)->firstPackedMip, 2);

    std::vector<uint8_t> rgb(128 * 128 * 3, 0x11);
    m_Device->UploadSparseTextureTile(id, 1, 1, 0, rgb.data(), int(rgb.size()), 128 * 3);
    const long poolTile = D3D11ModelTileMapping(Resource(id), 0, 1, 1);
    ASSERT_EQ(poolTile, 1);
    const std::vector<uint8_t> pool = D3D11ModelTextureBytes(Pool(id));
    EXPECT_EQ(pool[kTileBytes + 0], 0x11);
    EXPECT_EQ(pool[kTileBytes + 3], 0xFF);                   // alpha added
    EXPECT_EQ(pool[2 * kTileBytes - 1], 0xFF);               // the whole tile written

    std::vector<uint8_t> small(32 * 32 * 3, 0x22);
    m_Device->UploadSparseTextureTile(id, 0, 0, 3, small.data(), int(small.size()), 32 * 3);
    const std::vector<std::string> calls = D3D11ModelCalls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const std::string& call) {
        return call.find("UpdateSubresource(\"SparseTexture-3-256x256\", 3") != std::string::npos;
    })) << testing::PrintToString(calls);
    m_Device->DeleteTexture(id);
    DestroyTextureModule();
}

TEST_F(D3D11SparseTexturesTest, UploadsWithoutARecordAreDroppedWithAnError)
{
    StartLogCapture();
    StartDevice(D3D_FEATURE_LEVEL_11_0);
    const std::vector<uint8_t> pixels(kTileBytes, 1);
    m_Device->UploadSparseTextureTile(42, 0, 0, 0, pixels.data(), kTileBytes, 512);
    EXPECT_EQ(CountLogEntries(LogType_Error, "Could not find texture for D3D11 sparse texture upload"), 1);
    // A plain texture under the ID has no tile pool.
    std::vector<uint8_t> texels(4 * 4 * 4, 0);
    m_Device->UploadTexture2D(43, kTexDim2D, texels.data(), texels.size(), 4, 4, kTexFormatRGBA32, 1, 0, 0, 0, 0);
    m_Device->UploadSparseTextureTile(43, 0, 0, 0, pixels.data(), kTileBytes, 512);
    EXPECT_EQ(CountLogEntries(LogType_Error, "Could not find tile pool for D3D11 sparse texture"), 1);
    m_Device->DeleteTexture(43);

    // A tile inside the top level but outside a smaller one, or past the
    // packed tail's one tile, is refused before the runtime sees it.
    m_Device->CreateSparseTexture(44, 512, 512, kTexFormatRGBA32, 10, 0);
    m_Device->UploadSparseTextureTile(44, 3, 0, 1, pixels.data(), kTileBytes, 512);
    m_Device->UploadSparseTextureTile(44, 1, 0, 4, pixels.data(), 32 * 32 * 4, 128);
    EXPECT_EQ(CountLogEntries(LogType_Error, "Sparse texture tile (3, 0) lies outside mip level 1"), 1);
    EXPECT_EQ(CountLogEntries(LogType_Error, "Sparse texture tile (1, 0) lies outside mip level 4"), 1);
    EXPECT_EQ(Textures().FindSparseTextureD3D11(44)->mappings.size(), 1u);
    m_Device->DeleteTexture(44);
}

TEST_F(D3D11SparseTexturesTest, WithoutTiledResourcesThereIsNoSupport)
{
    D3D11ModelAdapter adapter = D3D11ModelDefaultAdapter();
    adapter.tiledResourcesTier = D3D11_TILED_RESOURCES_NOT_SUPPORTED;
    D3D11ModelSetAdapter(adapter);
    m_Device = static_cast<GfxDeviceD3D11*>(CreateGfxDeviceD3D11());
    ASSERT_NE(m_Device, nullptr);
    EXPECT_EQ(GetGraphicsCaps().sparseTextureSupport, 0);
    // Below 11.0 the model offers no tier either.
    ZARVO_DELETE(m_Device, kMemGfxDevice);
    m_Device = nullptr;
    DestroyGfxDevice();
    StartDevice(D3D_FEATURE_LEVEL_10_1);
    EXPECT_EQ(GetGraphicsCaps().sparseTextureSupport, 0);
}

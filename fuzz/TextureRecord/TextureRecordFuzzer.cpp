// A stored cube map, volume texture or sparse texture record. The first byte
// picks the class (bits 2-3: cube map, volume, sparse) and the reader (bits
// 0-1: native or swapped byte order, or the type-tree checked reader with the
// code's own tree); the rest is the record. What was read is then used as a
// script would: every level's pixels read back and written again, cube faces
// smoothed, mip maps rebuilt, uploaded to a device that reads every byte it
// is given; a sparse texture is created from its description and its tiles
// filled, uploaded raw and released.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/SparseTexture.h"
#include "Runtime/Textures/Texture3D.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <algorithm>
#include <vector>

namespace
{
// Touches every byte an upload hands over, so that a size that overstates the
// block is caught by the address sanitizer.
class ReadingDevice : public GfxDeviceNull
{
public:
    void UploadTextureCube(TextureID, const uint8_t* data, int dataSize, int, int, int, int, uint32_t, int) override
    {
        Touch(data, dataSize);
    }
    void UploadTexture3D(TextureID, const uint8_t* data, int dataSize, int, int, int, int, int, uint32_t) override
    {
        Touch(data, dataSize);
    }
    SparseTextureInfo CreateSparseTexture(TextureID, int, int, int, int, int) override { return {64, 32}; }
    void UploadSparseTextureTile(TextureID, int, int, int, const uint8_t* data, int dataSize, int) override
    {
        Touch(data, dataSize);
    }

    unsigned sum = 0;

private:
    void Touch(const uint8_t* data, int size)
    {
        for (int i = 0; data && i < size; ++i)
            sum += data[i];
    }
};

void UseCubemap(const uint8_t* data, size_t size, StoredRecordReader reader)
{
    Cubemap* cube = NewResetObject<Cubemap>();
    ReadStoredRecord(*cube, reader, data, size);
    cube->CheckConsistency();
    if (cube->GetRawImageData() != nullptr)
    {
        for (int face = 0; face < Cubemap::kFaceCount; ++face)
            for (int mip = 0; mip < cube->CountMipmaps(); ++mip)
            {
                const int n = cube->GetLevelWidth(mip);
                std::vector<ColorRGBAf> colors(size_t(n) * size_t(cube->GetLevelHeight(mip)));
                if (cube->GetPixels(0, 0, n, cube->GetLevelHeight(mip), mip, colors.data(), face))
                    cube->SetPixels(0, 0, n, cube->GetLevelHeight(mip), int(colors.size()), colors.data(), mip, face);
            }
        cube->GetPixel(5, 1, 1);
        cube->SmoothEdges(3);
        cube->RebuildMipMap();
    }
    cube->FinishLoading(kDidLoadFromDisk);
    cube->UploadTexture(true);
    DestroyOneObject(cube);
}

void UseVolume(const uint8_t* data, size_t size, StoredRecordReader reader)
{
    Texture3D* volume = NewResetObject<Texture3D>();
    ReadStoredRecord(*volume, reader, data, size);
    volume->CheckConsistency();
    volume->FinishLoading(kDidLoadFromDisk);
    if (volume->GetImageData() != nullptr)
    {
        for (int mip = 0; mip < volume->GetLevelCount(); ++mip)
        {
            const size_t count = size_t(std::max(volume->GetDataWidth() >> mip, 1)) *
                                 size_t(std::max(volume->GetDataHeight() >> mip, 1)) *
                                 size_t(std::max(volume->GetDepth() >> mip, 1));
            std::vector<ColorRGBAf> colors(count);
            if (volume->GetPixels(colors.data(), mip))
                volume->SetPixels(colors.data(), int(count), mip);
        }
        std::vector<std::uint8_t> slice(8 * 8 * 4);
        ImageReference destination(8, 8, 32, kTexFormatRGBA32, slice.data());
        volume->ExtractImage(&destination);
    }
    volume->Apply(true);
    DestroyOneObject(volume);
}

void UseSparse(const uint8_t* data, size_t size, StoredRecordReader reader)
{
    SparseTexture* sparse = NewResetObject<SparseTexture>();
    ReadStoredRecord(*sparse, reader, data, size);
    sparse->CheckConsistency();
    sparse->FinishLoading(kDidLoadFromDisk);
    // A script makes the device texture again from the stored description.
    if (sparse->Create(sparse->GetDataWidth(), sparse->GetDataHeight(), sparse->GetTextureFormat(), sparse->GetMipCount(),
                       sparse->GetStoredColorSpace() == 0))
    {
        for (int mip = -1; mip <= sparse->GetMipCount(); ++mip)
        {
            int width = 1, height = 1;
            if (mip >= 0)
                sparse->GetTileSizeAtMip(mip, width, height);
            std::vector<ColorRGBA32> colors(size_t(width) * size_t(height), ColorRGBA32(1, 2, 3, 4));
            sparse->UpdateTile(1, 0, mip, colors.data(), int(colors.size()));
            sparse->UpdateTileRaw(0, 1, mip, reinterpret_cast<const uint8_t*>(colors.data()), int(colors.size() * 4));
            sparse->UnloadTile(0, 0, mip);
        }
    }
    DestroyOneObject(sparse);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    static ReadingDevice device;
    if (!IsGfxDevice())
        SetGfxDevice(&device);
    DeviceCapabilities& caps = GetGraphicsCaps();
    caps.has3DTextures = true;
    caps.sparseTextureSupport = 1;
    std::fill(std::begin(caps.supportsTextureFormat), std::end(caps.supportsTextureFormat), true);
    if (size < 1)
        return 0;
    static const StoredRecordReader kReaders[] = {kReadNative, kReadSwapped, kReadTypeTreeChecked, kReadNative};
    const StoredRecordReader reader = kReaders[data[0] & 3];
    switch ((data[0] >> 2) & 3)
    {
    case 0: UseCubemap(data + 1, size - 1, reader); break;
    case 2: UseSparse(data + 1, size - 1, reader); break;
    default: UseVolume(data + 1, size - 1, reader); break;
    }
    return 0;
}

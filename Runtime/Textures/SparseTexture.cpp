/*
 * Keeps a tiled texture's description on the CPU while its texels live only on the device. Create
 * checks the request, replaces the earlier device texture and learns the tile size from the
 * device. Tile uploads then pass through ValidateTile and end in UpdateTileRaw, whether they bring
 * raw bytes, colours to convert, or no data to release the tile. m_Created links the parts:
 * uploads are refused while it is false, and DeleteGfxTexture frees the device texture only while
 * it is true.
 */
#include "Runtime/Textures/SparseTexture.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

#include <algorithm>
#include <vector>

namespace
{
bool DeviceHasSparseTextures()
{
    // The device is tested first, so the capabilities are read only when a device exists.
    return IsGfxDevice() && GetGraphicsCaps().sparseTextureSupport != 0;
}
} // namespace

SparseTexture::SparseTexture(MemoryLabel label, ObjectCreationMode mode)
    : Texture(label, mode), m_Width(0), m_Height(0), m_MipCount(1), m_TileWidth(1), m_TileHeight(1),
      m_Format(kTexFormatARGB32), m_Created(false)
{
}

SparseTexture::~SparseTexture()
{
    // Does nothing more when ReleaseMainThreadResources has already freed the texture, because
    // m_Created is false by then.
    DeleteGfxTexture();
}

bool SparseTexture::ReleaseMainThreadResources()
{
    DeleteGfxTexture();
    return Super::ReleaseMainThreadResources();
}

void SparseTexture::DeleteGfxTexture()
{
    // Without a device only the flag is cleared. Size, format and mip count stay, but uploads are
    // refused until Create runs again.
    if (m_Created && IsGfxDevice())
        GetGfxDevice().DeleteTexture(m_TexID);
    m_Created = false;
}

void SparseTexture::UnloadFromGfxDevice(bool)
{
    // The tile contents go with the device texture and UploadToGfxDevice is empty, so the owner
    // must call Create and upload the tiles again.
    DeleteGfxTexture();
}

// Every check comes before the old texture is deleted, so a refused call leaves an existing
// texture and its description as they were.
bool SparseTexture::Create(int width, int height, int format, int mipCount, bool linear)
{
    if (!IsValidTextureFormat(format))
    {
        ErrorString("Invalid texture format for SparseTexture");
        return false;
    }
    if (!DeviceHasSparseTextures())
    {
        ErrorString("Sparse textures are not supported");
        return false;
    }
    if (width < 1 || height < 1 || width > kMaxSize || height > kMaxSize)
    {
        ErrorString("SparseTexture has out of range width / height");
        return false;
    }
    // The bound is tested before the format is used as an index into the capability table.
    if (format >= kTextureFormatCapsCount || !GetGraphicsCaps().supportsTextureFormat[format])
    {
        ErrorString("SparseTexture format is not supported on this platform");
        return false;
    }
    const int levels = CalculateMipMapCount(width, height, 1);
    // With 13 levels available, -1 gives 13, 0 gives 1, 5 stays 5 and 20 is cut to 13.
    if (mipCount == -1)
        mipCount = levels;
    else if (mipCount < 1)
        mipCount = 1;
    else
        mipCount = std::min(mipCount, levels);

    DeleteGfxTexture();
    m_Width = width;
    m_Height = height;
    m_MipCount = mipCount;
    m_Format = format;
    m_Created = true;
    m_ColorSpace = linear ? 0 : 1;
    // The member keeps what the caller asked for, but the device gets 1 only when the active
    // colour space is linear and the texture was not declared linear; otherwise it gets 0.
    const int colorSpace = QueryActiveColorSpace() == kLinearColorSpace ? m_ColorSpace : 0;
    const SparseTextureInfo tiles = GetGfxDevice().CreateSparseTexture(m_TexID, width, height, format, mipCount, colorSpace);
    // A device that answers no tile would make every tile index divide by zero.
    m_TileWidth = std::max(tiles.tileWidth, 1);
    m_TileHeight = std::max(tiles.tileHeight, 1);
    RegisterTextureID(m_TexID, this);
    ApplySettings();
    return true;
}

// A device without sparse textures fails silently, while the other refusals log an error. The mip
// level and both indices count from 0.
bool SparseTexture::ValidateTile(int tileX, int tileY, int mip) const
{
    if (!DeviceHasSparseTextures())
        return false;
    if (!m_Created)
    {
        ErrorStringObject("Uploading sparse texture tile before the texture is initialized!", GetInstanceID());
        return false;
    }
    if (mip < 0 || mip >= m_MipCount)
    {
        ErrorStringObject("Invalid mip level for sparse texture tile upload", GetInstanceID());
        return false;
    }
    // Rounded up so that a partial last tile counts: width 1000 with 128-texel tiles gives 1127 /
    // 128 = 8 columns.
    const int tilesX = (m_Width + m_TileWidth - 1) / m_TileWidth;
    const int tilesY = (m_Height + m_TileHeight - 1) / m_TileHeight;
    if (tileX < 0 || tileX >= tilesX)
    {
        ErrorStringObject("Invalid tile X index for sparse texture tile upload", GetInstanceID());
        return false;
    }
    if (tileY < 0 || tileY >= tilesY)
    {
        ErrorStringObject("Invalid tile Y index for sparse texture tile upload", GetInstanceID());
        return false;
    }
    return true;
}

void SparseTexture::GetTileSizeAtMip(int mip, int& width, int& height) const
{
    // At width 4096 with 128-texel tiles, level 5 gives 128 and level 6 gives 64. A partial tile
    // at the edge of level 0 still counts as a full tile, so its data must be full size too.
    width = std::min(std::max(m_Width >> mip, 1), m_TileWidth);
    height = std::min(std::max(m_Height >> mip, 1), m_TileHeight);
}

void SparseTexture::UpdateTileRaw(int tileX, int tileY, int mip, const std::uint8_t* data, int size)
{
    if (!ValidateTile(tileX, tileY, mip))
        return;
    int width = 0, height = 0;
    GetTileSizeAtMip(mip, width, height);
    const size_t expected = CalculateImageSize(width, height, m_Format);
    // Null data skips the size check, since it releases the tile. Surplus bytes are accepted.
    if (data != nullptr && (size < 0 || size_t(size) < expected))
    {
        ErrorStringObject("Not enough data passed for sparse texture tile upload", GetInstanceID());
        return;
    }
    // The last argument is the bytes per row: a 128 x 128 tile at 4 bytes per texel has 65536 /
    // 128 = 512. The height is at least 1, so the division holds.
    GetGfxDevice().UploadSparseTextureTile(m_TexID, tileX, tileY, mip, data, data ? size : 0,
                                           int(expected / size_t(height)));
}

void SparseTexture::UpdateTile(int tileX, int tileY, int mip, const ColorRGBA32* colors, int count)
{
    if (!ValidateTile(tileX, tileY, mip))
        return;
    if (IsCompressedTextureFormat(m_Format))
    {
        ErrorStringObject("Can't upload color data into a compressed sparse texture", GetInstanceID());
        return;
    }
    if (colors == nullptr)
    {
        UnloadTile(tileX, tileY, mip);
        return;
    }
    int width = 0, height = 0;
    GetTileSizeAtMip(mip, width, height);
    // Multiplied in 64 bits so the texel count cannot overflow before the comparison.
    if (count < 0 || std::int64_t(count) < std::int64_t(width) * height)
    {
        ErrorStringObject("Not enough data passed for sparse texture tile upload", GetInstanceID());
        return;
    }
    // ColorRGBA32 already has this format's layout, so the colours go up without a copy.
    if (m_Format == kTexFormatRGBA32)
    {
        UpdateTileRaw(tileX, tileY, mip, reinterpret_cast<const std::uint8_t*>(colors), int(std::int64_t(count) * 4));
        return;
    }
    const int rowBytes = GetRowBytesFromWidthAndFormat(width, m_Format);
    // The buffer has the format's padding after the last row, but the size passed on below counts
    // the rows alone.
    std::vector<std::uint8_t> converted(size_t(rowBytes) * size_t(height) + size_t(GetImageDataPadding(m_Format)));
    // The cast is there because ImageReference takes a mutable pointer; this image is only the
    // source of the blit.
    ImageReference source(width, height, width * 4, kTexFormatRGBA32, const_cast<ColorRGBA32*>(colors));
    ImageReference destination(width, height, rowBytes, m_Format, converted.data());
    destination.BlitImage(source, ImageReference::kBlitCopy);
    UpdateTileRaw(tileX, tileY, mip, converted.data(), int(size_t(rowBytes) * size_t(height)));
}

template <class TransferFunction>
void SparseTexture::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The format is stored as an unsigned value, so it goes through a local that is copied back
    // only on reading. Neither m_Created nor the tile size is stored: a loaded texture has its
    // description but needs Create before tiles can be uploaded.
    std::uint32_t format = std::uint32_t(m_Format);
    transfer.Transfer(m_Width, "m_Width");
    transfer.Transfer(m_Height, "m_Height");
    transfer.Transfer(m_MipCount, "m_MipCount");
    transfer.Transfer(format, "m_Format");
    transfer.Transfer(m_ColorSpace, "m_ColorSpace");
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");
    if constexpr (TransferFunction::IsReading())
        m_Format = int(format);
}

IMPLEMENT_CLASS(SparseTexture)
IMPLEMENT_OBJECT_SERIALIZE(SparseTexture)

/*
 * Builds, edits, uploads and serializes a volume texture whose mip levels lie one after another in
 * a single main-memory block. InitTexture or a consistent stored record supplies the block and its
 * sizes; the pixel calls then change it in main memory, and the device sees the change only after
 * Apply or another upload. The level helpers share one size rule, so allocation, level offsets and
 * the check on stored records agree. m_Pixels tells whether there is anything to read or send, and
 * m_Uploaded whether the device holds a texture of this volume.
 */
#include "Runtime/Textures/Texture3D.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Textures/ImagePixels.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace
{
bool IsSide(int size)
{
    return size > 0 && IsPowerOfTwo(std::uint32_t(size));
}

// Halves a side once per level and stops at 1, so a short side stays at 1 while the others go on
// shrinking: at level 3, sides of 16 and 4 give 2 and 1.
int LevelSide(int size, int level)
{
    return std::max(size >> level, 1);
}
} // namespace

Texture3D::Texture3D(MemoryLabel label, ObjectCreationMode mode)
    : Texture(label, mode), m_Width(0), m_Height(0), m_Depth(0), m_Format(kTexFormatARGB32), m_Pixels(nullptr),
      m_DataSize(0), m_MipMap(false), m_Uploaded(false)
{
}

Texture3D::~Texture3D()
{
    FreePixels();
    DeleteGfxTexture();
}

bool Texture3D::ReleaseMainThreadResources()
{
    DeleteGfxTexture();
    return Super::ReleaseMainThreadResources();
}

void Texture3D::FreePixels()
{
    ZARVO_FREE(m_Pixels, kMemTexture);
    m_Pixels = nullptr;
}

// Deletes only what an upload has created and clears the flag even without a device, so a repeated
// call does nothing and the next upload counts as a first one. The pixels in main memory stay.
void Texture3D::DeleteGfxTexture()
{
    if (m_Uploaded && IsGfxDevice())
        GetGfxDevice().DeleteTexture(m_TexID);
    m_Uploaded = false;
}

void Texture3D::UnloadFromGfxDevice(bool)
{
    DeleteGfxTexture();
}

bool Texture3D::IsAllowedFormat(int format)
{
    return IsValidTextureFormat(format) && format < 10;
}

// Sums the levels in 64 bits, because the sides allow 1024 x 1024 x 1024 texels, which at 4 bytes
// each come to 2^32 and no longer fit 32 bits. A mipped 4 x 2 x 1 volume of 4-byte texels has 8 +
// 2 + 1 texels, so 44 bytes. The padding that the allocations add is not included.
std::uint64_t Texture3D::CalculateDataSize(int width, int height, int depth, int format, bool mipMap)
{
    if (!IsAllowedFormat(format) || width < 1 || height < 1 || depth < 1 || width > kMaxSize || height > kMaxSize ||
        depth > kMaxSize)
        return 0;
    const int levels = mipMap ? CalculateMipMapCount(width, height, depth) : 1;
    const std::uint64_t bytes = std::uint64_t(GetBytesFromTextureFormat(format));
    std::uint64_t total = 0;
    for (int i = 0; i < levels; ++i)
        total += std::uint64_t(LevelSide(width, i)) * std::uint64_t(LevelSide(height, i)) *
                 std::uint64_t(LevelSide(depth, i)) * bytes;
    return total;
}

int Texture3D::GetLevelCount() const
{
    return m_MipMap && m_Width > 0 ? CalculateMipMapCount(m_Width, m_Height, m_Depth) : 1;
}

// Adds up the levels before mip: in a 4 x 4 x 4 volume of 4-byte texels level 0 takes 256 bytes
// and level 1 takes 32, so level 2 starts at byte 288. mip is not checked here; the pixel calls
// check it first.
size_t Texture3D::GetLevelOffset(int mip) const
{
    const size_t bytes = size_t(GetBytesFromTextureFormat(m_Format));
    size_t offset = 0;
    for (int i = 0; i < mip; ++i)
        offset += size_t(LevelSide(m_Width, i)) * size_t(LevelSide(m_Height, i)) * size_t(LevelSide(m_Depth, i)) * bytes;
    return offset;
}

// The checks and the allocation come before the first member is changed, so a false return leaves
// the old volume, its pixels and its device texture as they were.
bool Texture3D::InitTexture(int width, int height, int depth, int format, bool mipMap)
{
    if (!IsSide(width) || !IsSide(height) || !IsSide(depth))
    {
        ErrorStringObject("Texture3D has non-power of two size", GetInstanceID());
        return false;
    }
    if (!IsAllowedFormat(format))
    {
        ErrorStringObject("Invalid texture format for Texture3D", GetInstanceID());
        return false;
    }
    if (width > kMaxSize || height > kMaxSize || depth > kMaxSize)
    {
        ErrorStringObject("Texture3D has out of range width / height / depth", GetInstanceID());
        return false;
    }
    const std::uint64_t size = CalculateDataSize(width, height, depth, format, mipMap);
    // The limit applies to the padded size, while m_DataSize later keeps the unpadded one in 32
    // bits. A full 1024-sided volume of 4-byte texels is refused here.
    const std::uint64_t padded = size + std::uint64_t(GetImageDataPadding(format));
    if (size == 0 || padded > std::uint64_t(UINT_MAX))
        return false;
    std::uint8_t* pixels = static_cast<std::uint8_t*>(ZARVO_MALLOC_ALIGNED(kMemTexture, size_t(padded), 32));
    if (pixels == nullptr)
        return false;
    std::memset(pixels, 0xCD, size_t(padded));
    m_Width = width;
    m_Height = height;
    m_Depth = depth;
    m_Format = format;
    m_MipMap = mipMap;
    FreePixels();
    DeleteGfxTexture();
    m_Pixels = pixels;
    m_DataSize = std::uint32_t(size);
    SetTexelSize(1.0f / float(width), 1.0f / float(height));
    return true;
}

bool Texture3D::CheckPixelLevel(int mip) const
{
    if (m_Pixels == nullptr)
    {
        ErrorStringObject("Texture has no data", GetInstanceID());
        return false;
    }
    if (mip < 0 || mip >= GetLevelCount())
    {
        ErrorStringObject("Invalid mip level", GetInstanceID());
        return false;
    }
    return true;
}

// Treats the slices of a level as stacked on top of each other, so a 4 x 4 x 4 level is handled as
// a 4 x 16 image and colour x + 4 * (y + 4 * z) belongs to texel (x, y, z). Other levels keep
// their old contents until RebuildMipMap.
void Texture3D::SetPixels(const ColorRGBAf* colors, int count, int mip)
{
    if (colors == nullptr || count == 0)
        return;
    if (!CheckPixelLevel(mip))
        return;
    const int w = LevelSide(m_Width, mip), h = LevelSide(m_Height, mip) * LevelSide(m_Depth, mip);
    SetImagePixelBlock(m_Pixels + GetLevelOffset(mip), w, h, m_Format, 0, 0, w, h, count, colors);
}

bool Texture3D::GetPixels(ColorRGBAf* colors, int mip) const
{
    if (colors == nullptr)
        return true;
    if (!CheckPixelLevel(mip))
        return false;
    const int w = LevelSide(m_Width, mip), h = LevelSide(m_Height, mip) * LevelSide(m_Depth, mip);
    return GetImagePixelBlock(m_Pixels + GetLevelOffset(mip), w, h, m_Format, 0, 0, w, h, colors);
}

void Texture3D::RebuildMipMap()
{
    if (m_Pixels == nullptr || !m_MipMap)
        return;
    if (IsCompressedTextureFormat(m_Format))
    {
        ErrorStringObject("Rebuilding mipmaps of compressed textures is not supported", GetInstanceID());
        return;
    }
    CreateMipMap(m_Pixels, m_Width, m_Height, m_Depth, m_Format);
}

void Texture3D::Apply(bool updateMipmaps)
{
    if (updateMipmaps)
        RebuildMipMap();
    UploadTexture(false);
}

void Texture3D::UploadTexture(bool dontUseSubImage)
{
    if (!IsGfxDevice() || !GetGraphicsCaps().has3DTextures || m_Pixels == nullptr)
        return;
    // The last argument is 1 for a first upload or when the caller rules out a sub-image update,
    // and 0 when an earlier upload left a texture. m_Uploaded is therefore set only after this
    // call.
    GetGfxDevice().UploadTexture3D(m_TexID, m_Pixels, int(m_DataSize), m_Width, m_Height, m_Depth, m_Format,
                                   GetLevelCount(), (dontUseSubImage || !m_Uploaded) ? 1u : 0u);
    RegisterTextureID(m_TexID, this);
    ApplySettings();
    m_Uploaded = true;
}

void Texture3D::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    if ((loadMode == kDefaultAwakeFromLoad || loadMode == kInstantiateOrCreateFromCodeAwakeFromLoad) && m_Pixels == nullptr)
        return;
    UploadTexture(false);
}

// Shows only the first slice of level 0: the reference starts at m_Pixels and is one slice high.
// The image index is ignored, and the slice is scaled to the destination's size.
bool Texture3D::ExtractImage(ImageReference* destination, int) const
{
    if (m_Pixels == nullptr || destination == nullptr)
        return false;
    ImageReference slice(m_Width, m_Height, GetRowBytesFromWidthAndFormat(m_Width, m_Format), m_Format, m_Pixels);
    destination->BlitImage(slice, ImageReference::kBlitBilinearScale);
    return true;
}

void Texture3D::LeaveEmpty()
{
    FreePixels();
    m_Width = m_Height = m_Depth = 0;
    m_Format = kTexFormatARGB32;
    m_MipMap = false;
    m_DataSize = 0;
    SetTexelSize(1.0f, 1.0f);
}

template <class TransferFunction>
void Texture3D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    std::uint32_t format = std::uint32_t(m_Format);
    transfer.Transfer(m_Width, "m_Width", kMetaFlagClassBit4);
    transfer.Transfer(m_Height, "m_Height", kMetaFlagClassBit4);
    transfer.Transfer(m_Depth, "m_Depth", kMetaFlagClassBit4);
    transfer.Transfer(format, "m_Format", kMetaFlagClassBit4);
    transfer.Transfer(m_MipMap, "m_MipMap", kMetaFlagClassBit4);
    transfer.Align();
    // A volume without pixels states 0 bytes, which lets the reading side tell an empty record
    // from a damaged one.
    std::uint32_t dataSize = m_Pixels ? m_DataSize : 0;
    transfer.Transfer(dataSize, "m_DataSize", kMetaFlagClassBit4);
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");

    if constexpr (!TransferFunction::IsReading())
    {
        UInt32 size = dataSize;
        transfer.TransferTypelessData(&size, "image data", kMetaFlagHidden);
        transfer.TransferTypelessDataPayload(size, m_Pixels);
    }
    else
    {
        m_Format = int(format);
        FreePixels();
        DeleteGfxTexture();
        UInt32 size = 0;
        transfer.TransferTypelessData(&size, "image data", kMetaFlagHidden);
        // An empty record also fails the consistency test, as its expected size is 0; this flag
        // only keeps it from being reported as damaged.
        const bool empty = m_Width == 0 && m_Height == 0 && m_Depth == 0 && dataSize == 0 && size == 0;
        // The stored sizes decide the allocation and every upload's reads: the
        // data size must be exactly the chain they describe, and the bytes there.
        const std::uint64_t expected = CalculateDataSize(m_Width, m_Height, m_Depth, m_Format, m_MipMap);
        const bool consistent = expected != 0 && expected == dataSize && size == dataSize;
        if (!consistent)
        {
            if (!empty)
                ErrorStringObject(Format("Texture3D '%s' has a damaged record (%d x %d x %d, format %d, mip maps %d, "
                                         "%u bytes stated, %u stored); it is left empty",
                                         GetName(), m_Width, m_Height, m_Depth, m_Format, int(m_MipMap),
                                         unsigned(dataSize), unsigned(size)),
                                  GetInstanceID());
            transfer.TransferTypelessDataPayload(size, nullptr);
            LeaveEmpty();
            return;
        }
        m_Pixels = static_cast<std::uint8_t*>(
            ZARVO_MALLOC_ALIGNED(kMemTexture, size_t(size) + size_t(GetImageDataPadding(m_Format)), 32));
        transfer.TransferTypelessDataPayload(size, m_Pixels);
        m_DataSize = size;
        SetTexelSize(1.0f / float(m_Width), 1.0f / float(m_Height));
    }
}

IMPLEMENT_CLASS(Texture3D)
IMPLEMENT_OBJECT_SERIALIZE(Texture3D)

#include "Runtime/Textures/Texture2D.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/ImagePixels.h"
#include "Runtime/Textures/TextureDecompression.h"
#include "Runtime/Textures/TextureFormat.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>


namespace
{
bool SizesArePowerOfTwo(int width, int height)
{
    // An empty side counts as a power of two.
    return (width == 0 || IsPowerOfTwo(std::uint32_t(width))) && (height == 0 || IsPowerOfTwo(std::uint32_t(height)));
}

int LevelSize(int size, int level)
{
    return std::max(size >> level, 1);
}
} // namespace

Texture2D::Texture2D(MemoryLabel label, ObjectCreationMode mode)
    : Texture(label, mode), m_Pixels(nullptr), m_Width(0), m_Height(0), m_TextureFormat(kTexFormatARGB32),
      m_CompleteImageSize(0), m_UnscaledTexID(IsGfxDevice() ? GetRealGfxDevice().CreateTextureID() : 0),
      m_ImageCount(0), m_TextureDimension(0), m_GLWidth(0), m_GLHeight(0), m_CreationFlags(0), m_MipMap(false),
      m_PowerOfTwo(true), m_Uploaded(false), m_UnscaledUploaded(false), m_IsReadable(true), m_ReadAllowed(true),
      m_Unreloadable(false)
{
}

Texture2D::~Texture2D()
{
    DeleteGfxTextures();
    FreePixels();
    ReleaseUnscaledTextureID();
}

bool Texture2D::ReleaseMainThreadResources()
{
    DeleteGfxTextures();
    ReleaseUnscaledTextureID();
    return Super::ReleaseMainThreadResources();
}

void Texture2D::ReleaseUnscaledTextureID()
{
    if (m_UnscaledTexID == 0)
        return;
    UnregisterTextureID(m_UnscaledTexID);
    if (IsGfxDevice())
        GetRealGfxDevice().FreeTextureID(m_UnscaledTexID);
    m_UnscaledTexID = 0;
}

void Texture2D::FreePixels()
{
    ZARVO_FREE(m_Pixels, GetMemoryLabel() == kMemTextureCache ? kMemTextureCache : kMemTexture);
    m_Pixels = nullptr;
}

void Texture2D::DeleteGfxTextures()
{
    if (!IsGfxDevice())
    {
        m_Uploaded = m_UnscaledUploaded = false;
        return;
    }
    if (m_Uploaded)
        GetGfxDevice().DeleteTexture(m_TexID);
    if (m_UnscaledUploaded)
        GetGfxDevice().DeleteTexture(m_UnscaledTexID);
    m_Uploaded = m_UnscaledUploaded = false;
}

bool Texture2D::InitTexture(int width, int height, int format, int flags, int imageCount, intptr_t nativeTexture)
{
    if (width < 0 || height < 0 || width > kMaxTextureSize || height > kMaxTextureSize)
    {
        ErrorStringObject("Texture has out of range width / height", GetInstanceID());
        return false;
    }
    if (!IsValidTextureFormat(format))
    {
        ErrorStringObject("TextureFormat is invalid!", GetInstanceID());
        return false;
    }
    if (imageCount < 0)
        return false;
    const bool mipMap = (flags & kMipmapMask) != 0;
    const size_t imageSize = mipMap ? CalculateFullMipChainSize(width, height, format) : CalculateImageSize(width, height, format);
    // Sizes are stored as 32-bit ints: a block that does not fit is refused.
    const std::uint64_t total = std::uint64_t(imageSize) * std::uint64_t(imageCount);
    const std::uint64_t padded = total + std::uint64_t(GetImageDataPadding(format));
    if (imageSize > size_t(INT_MAX) || padded > std::uint64_t(INT_MAX))
        return false;

    std::uint8_t* pixels = nullptr;
    if (nativeTexture != 0 && IsGfxDevice())
        RegisterTextureID(m_TexID, this);
    else
    {
        const MemoryLabel label = GetMemoryLabel() == kMemTextureCache ? kMemTextureCache : kMemTexture;
        pixels = static_cast<std::uint8_t*>(ZARVO_MALLOC_ALIGNED(label, size_t(padded), 32));
        std::memset(pixels, 0xCD, size_t(padded));
    }

    // With kKeepPixelBlock the caller still reads the old block and frees it itself.
    if ((flags & kKeepPixelBlock) == 0)
    {
        FreePixels();
        DeleteGfxTextures();
    }
    m_CompleteImageSize = int(imageSize);
    m_Pixels = pixels;
    m_CreationFlags = flags;
    m_ImageCount = imageCount;
    m_TextureDimension = kTexDim2D;
    m_Width = width;
    m_Height = height;
    m_TextureFormat = format;
    m_MipMap = mipMap;
    m_PowerOfTwo = SizesArePowerOfTwo(width, height);
    if (!m_PowerOfTwo && !mipMap && GetGraphicsCaps().npot == kNPOTRestricted)
        m_TextureSettings.m_WrapMode = 1;
    m_GLWidth = GetDeviceTextureSize(format, width, m_MipMap);
    m_GLHeight = GetDeviceTextureSize(format, height, m_MipMap);
    SetTexelSize(m_GLWidth > 0 ? 1.0f / float(m_GLWidth) : 1.0f, m_GLHeight > 0 ? 1.0f / float(m_GLHeight) : 1.0f);
    return true;
}

bool Texture2D::IsStoredSizeConsistent(int width, int height, int format, bool mipMap, int completeImageSize,
                                       int imageCount, int expectedImageCount)
{
    if (imageCount != expectedImageCount || !IsValidTextureFormat(format))
        return false;
    if (width < 0 || height < 0 || width > kMaxTextureSize || height > kMaxTextureSize)
        return false;
    const int levels = mipMap ? CalculateMipMapCount(width, height, 1) : 1;
    return completeImageSize >= 0 && std::uint64_t(completeImageSize) == std::uint64_t(CalculateMipChainSize(width, height, format, levels));
}

std::uint8_t* Texture2D::GetRawImageData(int imageIndex)
{
    return m_Pixels ? m_Pixels + size_t(imageIndex) * size_t(m_CompleteImageSize) : nullptr;
}

const std::uint8_t* Texture2D::GetRawImageData(int imageIndex) const
{
    return m_Pixels ? m_Pixels + size_t(imageIndex) * size_t(m_CompleteImageSize) : nullptr;
}

int Texture2D::CountMipmaps() const
{
    return m_MipMap ? CalculateMipMapCount(m_Width, m_Height, 1) : 1;
}

int Texture2D::CountDeviceMipmaps() const
{
    return m_MipMap ? CalculateMipMapCount(m_GLWidth, m_GLHeight, 1) : 1;
}

bool Texture2D::IsNPOTAllowed() const
{
    const DeviceCapabilities& caps = GetGraphicsCaps();
    if (caps.npot == kNPOTNone)
        return false;
    if (caps.npot == kNPOTRestricted && caps.npotExcludesCompressedTextures && IsCompressedTextureFormat(m_TextureFormat))
        return false;
    return m_MipMap ? caps.npot == kNPOTFull : true;
}

bool Texture2D::GetWriteImageReference(ImageReference* image, int imageIndex, int mipLevel)
{
    if (m_Pixels == nullptr || IsCompressedTextureFormat(m_TextureFormat) || imageIndex < 0 || imageIndex >= m_ImageCount ||
        mipLevel < 0 || mipLevel >= CountMipmaps())
        return false;
    const int width = LevelSize(m_Width, mipLevel);
    const int height = LevelSize(m_Height, mipLevel);
    std::uint8_t* level = GetRawImageData(imageIndex) + CalculateMipChainSize(m_Width, m_Height, m_TextureFormat, mipLevel);
    *image = ImageReference(width, height, GetRowBytesFromWidthAndFormat(width, m_TextureFormat), m_TextureFormat, level);
    return true;
}

bool Texture2D::ExtractImage(ImageReference* destination, int imageIndex) const
{
    if (m_Pixels == nullptr)
    {
        ErrorStringObject("Texture is not accessible.", GetInstanceID());
        return false;
    }
    if (imageIndex < 0 || imageIndex >= m_ImageCount || destination == nullptr || destination->IsEmpty())
        return false;
    const int level = std::min(CalculateMipLevelForSize(m_Width, m_Height, destination->GetWidth(), destination->GetHeight()),
                               CountMipmaps() - 1);
    const int width = LevelSize(m_Width, level);
    const int height = LevelSize(m_Height, level);
    const std::uint8_t* source = GetRawImageData(imageIndex) + CalculateMipChainSize(m_Width, m_Height, m_TextureFormat, level);
    if (!IsCompressedTextureFormat(m_TextureFormat))
    {
        ImageReference view(width, height, GetRowBytesFromWidthAndFormat(width, m_TextureFormat), m_TextureFormat,
                            const_cast<std::uint8_t*>(source));
        destination->BlitImage(view, ImageReference::kBlitBilinearScale);
        return true;
    }
    // Blocks decode whole, so the temporary is rounded up to the block grid.
    const int paddedWidth = (width + 3) & ~3;
    const int paddedHeight = (height + 3) & ~3;
    std::vector<std::uint8_t> decoded(size_t(paddedWidth) * size_t(paddedHeight) * 4);
    if (!DecompressNativeTextureFormat(m_TextureFormat, width, height, source,
                                       CalculateImageSize(width, height, m_TextureFormat), paddedWidth, paddedHeight,
                                       decoded.data(), decoded.size()))
        return false;
    ImageReference view(width, height, paddedWidth * 4, kTexFormatRGBA32, decoded.data());
    destination->BlitImage(view, ImageReference::kBlitBilinearScale);
    return true;
}

void Texture2D::ApplySettings()
{
    Super::ApplySettings();
    if (m_UnscaledUploaded)
    {
        const int colorSpace = QueryActiveColorSpace() == kLinearColorSpace ? m_ColorSpace : 0;
        m_TextureSettings.Apply(m_UnscaledTexID, GetDimension(), HasMipMap(), colorSpace);
    }
}

void Texture2D::UnloadFromGfxDevice(bool forceUnloadAll)
{
    if (m_Unreloadable && !forceUnloadAll)
        return;
    DeleteGfxTextures();
}

void Texture2D::UploadToGfxDevice()
{
    if (m_Unreloadable)
        return;
    if (m_Pixels != nullptr || m_IsReadable)
        UploadTexture(true);
}

void Texture2D::UpdateImageData()
{
    RebuildMipMap();
    UploadTexture(false);
}

void Texture2D::UpdateImageDataDontTouchMipmap()
{
    UploadTexture(false);
}

void Texture2D::RebuildMipMap()
{
    if (m_Pixels == nullptr || !m_MipMap)
        return;
    if (IsCompressedTextureFormat(m_TextureFormat))
    {
        ErrorStringObject("Rebuilding mipmaps of compressed textures is not supported", GetInstanceID());
        return;
    }
    for (int i = 0; i < m_ImageCount; ++i)
        CreateMipMap(GetRawImageData(i), m_Width, m_Height, 1, m_TextureFormat);
}

void Texture2D::UploadTexture(bool dontUseSubImage)
{
    if (m_Pixels == nullptr)
    {
        ErrorStringObject("No Texture memory available to upload", GetInstanceID());
        return;
    }
    if (m_Width == 0 || m_Height == 0 || !IsGfxDevice())
        return;
    if (m_TextureDimension == 1)
        m_TextureDimension = kTexDim2D;

    const int block = GetTextureFormatBlockSize(m_TextureFormat);
    const bool needsCopy = m_Width % block != 0 || m_Height % block != 0 || (!m_PowerOfTwo && !IsNPOTAllowed());
    const int mipCount = CountDeviceMipmaps();
    const int skip = std::min(GetMasterTextureLimit(), mipCount - 1);
    const int colorSpace = QueryActiveColorSpace() == kLinearColorSpace ? m_ColorSpace : 0;
    GfxDevice& device = GetGfxDevice();

    // A size the device cannot take gets a rescaled copy of every level.
    std::vector<std::uint8_t> scaled;
    const std::uint8_t* mainPixels = m_Pixels;
    int mainFormat = m_TextureFormat;
    int mainImageSize = m_CompleteImageSize;
    int mainWidth = m_Width, mainHeight = m_Height;
    if (needsCopy)
    {
        mainFormat = IsCompressedTextureFormat(m_TextureFormat) ? int(kTexFormatRGBA32) : m_TextureFormat;
        mainWidth = GetDeviceTextureSize(mainFormat, m_Width, m_MipMap);
        mainHeight = GetDeviceTextureSize(mainFormat, m_Height, m_MipMap);
        mainImageSize = int(m_MipMap ? CalculateFullMipChainSize(mainWidth, mainHeight, mainFormat)
                                     : CalculateImageSize(mainWidth, mainHeight, mainFormat));
        scaled.assign(size_t(mainImageSize) * size_t(m_ImageCount) + size_t(GetImageDataPadding(mainFormat)), 0);
        const int levels = m_MipMap ? CalculateMipMapCount(mainWidth, mainHeight, 1) : 1;
        for (int image = 0; image < m_ImageCount; ++image)
            for (int level = 0; level < levels; ++level)
            {
                const int w = LevelSize(mainWidth, level), h = LevelSize(mainHeight, level);
                ImageReference destination(w, h, GetRowBytesFromWidthAndFormat(w, mainFormat), mainFormat,
                                           scaled.data() + size_t(image) * size_t(mainImageSize) +
                                               CalculateMipChainSize(mainWidth, mainHeight, mainFormat, level));
                ExtractImage(&destination, image);
            }
        mainPixels = scaled.data();
    }

    std::uint32_t uploadFlags = 0;
    if (dontUseSubImage || !m_Uploaded)
        uploadFlags |= 1;
    if (m_CreationFlags & kUploadFlagBit1)
        uploadFlags |= 2;
    device.UploadTexture2D(m_TexID, GetDimension(), mainPixels, mainImageSize, mainWidth, mainHeight, mainFormat,
                           mipCount, uploadFlags, skip, m_LightmapFormat, colorSpace);
    RegisterTextureID(m_TexID, this);
    m_Uploaded = true;
    ApplySettings();

    if (!m_IsReadable)
    {
        FreePixels();
        m_CompleteImageSize = 0;
    }
}

void Texture2D::AfterStoredSizeRead()
{
    m_GLWidth = GetDeviceTextureSize(m_TextureFormat, m_Width, m_MipMap);
    m_GLHeight = GetDeviceTextureSize(m_TextureFormat, m_Height, m_MipMap);
    SetTexelSize(m_GLWidth > 0 ? 1.0f / float(m_GLWidth) : 1.0f, m_GLHeight > 0 ? 1.0f / float(m_GLHeight) : 1.0f);
    m_PowerOfTwo = SizesArePowerOfTwo(m_Width, m_Height);
    if (!m_PowerOfTwo && !m_MipMap && GetGraphicsCaps().npot == kNPOTRestricted)
        m_TextureSettings.m_WrapMode = 1;
}

void Texture2D::SwapStoredPixels()
{
    if (m_Pixels == nullptr)
        return;
    const size_t bytes = size_t(m_CompleteImageSize) * size_t(m_ImageCount);
    if (m_TextureFormat == kTexFormatARGB4444 || m_TextureFormat == kTexFormatRGB565 || m_TextureFormat == kTexFormatRGBA4444)
        for (size_t i = 0; i + 1 < bytes; i += 2)
            std::swap(m_Pixels[i], m_Pixels[i + 1]);
    else if (m_TextureFormat == kTexFormatARGBFloat)
        for (size_t i = 0; i + 3 < bytes; i += 4)
        {
            std::swap(m_Pixels[i], m_Pixels[i + 3]);
            std::swap(m_Pixels[i + 1], m_Pixels[i + 2]);
        }
}

template <class TransferFunction>
void Texture2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    int completeImageSize = m_Pixels ? m_CompleteImageSize : 0;
    transfer.Transfer(m_Width, "m_Width", kMetaFlagClassBit4);
    transfer.Transfer(m_Height, "m_Height", kMetaFlagClassBit4);
    transfer.Transfer(completeImageSize, "m_CompleteImageSize", kMetaFlagClassBit4);
    transfer.Transfer(m_TextureFormat, "m_TextureFormat", kMetaFlagHidden);
    transfer.Transfer(m_MipMap, "m_MipMap", kMetaFlagClassBit4);
    transfer.Transfer(m_IsReadable, "m_IsReadable");
    transfer.Transfer(m_ReadAllowed, "m_ReadAllowed", kMetaFlagClassBit4);
    transfer.Align();
    transfer.Transfer(m_ImageCount, "m_ImageCount", kMetaFlagClassBit4);
    transfer.Transfer(m_TextureDimension, "m_TextureDimension", kMetaFlagHidden);
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");
    transfer.Transfer(m_LightmapFormat, "m_LightmapFormat");
    transfer.Transfer(m_ColorSpace, "m_ColorSpace");

    if constexpr (!TransferFunction::IsReading())
    {
        UInt32 size = UInt32(std::uint64_t(completeImageSize) * std::uint64_t(m_Pixels ? m_ImageCount : 0));
        transfer.TransferTypelessData(&size, "image data", kMetaFlagHidden);
        transfer.TransferTypelessDataPayload(size, m_Pixels);
    }
    else
    {
        FreePixels();
        DeleteGfxTextures();
        m_CompleteImageSize = 0;
        UInt32 size = 0;
        transfer.TransferTypelessData(&size, "image data", kMetaFlagHidden);
        // The stored sizes decide the allocation: they must describe the record
        // and the bytes must be there, or the texture stays empty.
        const bool consistent = IsStoredSizeConsistent(m_Width, m_Height, m_TextureFormat, m_MipMap, completeImageSize,
                                                       m_ImageCount, 1) &&
                                std::uint64_t(size) == std::uint64_t(completeImageSize) * std::uint64_t(m_ImageCount);
        if (!consistent)
        {
            ErrorStringObject(Format("Texture2D '%s' has a damaged record (%d x %d, format %d, %d image(s) of %d bytes, "
                                     "%u bytes stored); it is left empty",
                                     GetName(), m_Width, m_Height, m_TextureFormat, m_ImageCount, completeImageSize,
                                     unsigned(size)),
                              GetInstanceID());
            transfer.TransferTypelessDataPayload(size, nullptr);
            m_Width = m_Height = 0;
            m_ImageCount = 0;
            m_TextureFormat = kTexFormatARGB32;
            m_MipMap = false;
            AfterStoredSizeRead();
            return;
        }
        const MemoryLabel label = GetMemoryLabel() == kMemTextureCache ? kMemTextureCache : kMemTexture;
        m_Pixels = static_cast<std::uint8_t*>(ZARVO_MALLOC_ALIGNED(label, size_t(size) + size_t(GetImageDataPadding(m_TextureFormat)), 32));
        m_CompleteImageSize = completeImageSize;
        transfer.TransferTypelessDataPayload(size, m_Pixels);
        AfterStoredSizeRead();
        if (transfer.ConvertEndianess())
            SwapStoredPixels();
    }
}

IMPLEMENT_CLASS(Texture2D)
IMPLEMENT_OBJECT_SERIALIZE(Texture2D)

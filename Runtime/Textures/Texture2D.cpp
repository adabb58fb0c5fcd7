/*
 * Keeps a 2D texture as one block of pixels in main memory and mirrors it to the graphics device.
 * Pixels come in through InitTexture and the setters, or through Transfer when the object is read,
 * and UploadTexture sends them on; it then frees the block if the texture is not readable. Images
 * lie back to back in the block, each with its own mip chain, so a level is found by image index
 * plus the bytes of the levels before it. Setters change main memory alone, and the device sees
 * the new texels after Apply or another upload. When the stored size differs from the device size,
 * a second device texture under m_UnscaledTexID can keep the texels at their own size.
 */
#include "Runtime/Textures/Texture2D.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/ObjectModel/Serialization/ResourceImage.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Runtime/Textures/DXTCompression.h"
#include "Runtime/Textures/ImageEncoding.h"
#include "Runtime/Textures/ImagePixels.h"
#include "Runtime/Textures/TextureDecompression.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>


namespace
{
// The result is kept in m_PowerOfTwo, which later decides whether the wrap mode is forced and
// whether an upload needs an adjusted copy. 256 x 64 passes, 256 x 100 does not.
bool SizesArePowerOfTwo(int width, int height)
{
    // An empty side counts as a power of two.
    return (width == 0 || IsPowerOfTwo(std::uint32_t(width))) && (height == 0 || IsPowerOfTwo(std::uint32_t(height)));
}

// A texture without texels has none at any level: rounding its levels up to
// one texel would let pixel access read a block that was never allocated.
int LevelSize(int size, int level)
{
    // Each side shrinks on its own and stops at one texel: level 3 of a 16 x 4 texture is 2 x 1,
    // because 16 >> 3 is 2 while 4 >> 3 is 0 and gets raised to 1.
    return size <= 0 ? 0 : std::max(size >> level, 1);
}
} // namespace

// The ID for the unscaled copy is reserved here if there is a device, although nothing is uploaded
// under it until the stored and device sizes differ. Zero means that no ID is held, and
// ReleaseUnscaledTextureID tests for that. The object starts without pixels or images, so pixel
// access is refused until InitTexture or a read fills it.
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
    // The device textures must go before the ID is released, because DeleteGfxTextures still
    // passes m_UnscaledTexID to the device and ReleaseUnscaledTextureID sets it to zero.
    DeleteGfxTextures();
    FreePixels();
    ReleaseUnscaledTextureID();
}

// Does the device part of the destructor's work and leaves the pixel block alone. The destructor
// can repeat both calls later: by then the upload flags are false and the ID is zero, so neither
// finds anything left to release.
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
    // The ID is unregistered before the device gets it back, so that an ID handed out again does
    // not still lead to this texture.
    UnregisterTextureID(m_UnscaledTexID);
    if (IsGfxDevice())
        GetRealGfxDevice().FreeTextureID(m_UnscaledTexID);
    // Marks the ID as released, which turns a second call into an early return.
    m_UnscaledTexID = 0;
}

void Texture2D::FreePixels()
{
    // The label has to be the one the block was allocated with. InitTexture and Transfer make the
    // same choice: kMemTextureCache stays as it is, and any other label becomes kMemTexture.
    ZARVO_FREE(m_Pixels, GetMemoryLabel() == kMemTextureCache ? kMemTextureCache : kMemTexture);
    // A null m_Pixels is the sign for "no pixel data" that the access and upload methods test, so
    // it must not keep the freed address.
    m_Pixels = nullptr;
}

// The two flags tell which textures exist on the device. The ID members keep their values, so a
// later UploadTexture can fill the same IDs again.
void Texture2D::DeleteGfxTextures()
{
    if (!IsGfxDevice())
    {
        // With no device there is nothing to delete, but the flags must still fall, or a later
        // upload would take the textures for existing ones.
        m_Uploaded = m_UnscaledUploaded = false;
        return;
    }
    if (m_Uploaded)
        GetGfxDevice().DeleteTexture(m_TexID);
    if (m_UnscaledUploaded)
        GetGfxDevice().DeleteTexture(m_UnscaledTexID);
    m_Uploaded = m_UnscaledUploaded = false;
}

// All checks run before the first member changes, so a false return leaves the old size, format
// and pixels as they were. Zero width, height or image count is accepted and gives an empty
// texture.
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
    // This is the size of one image with all its levels. A 4 x 4 RGBA32 image with mipmaps takes
    // 64 + 16 + 4 = 84 bytes, without them 64.
    const size_t imageSize = mipMap ? CalculateFullMipChainSize(width, height, format) : CalculateImageSize(width, height, format);
    // Sizes are stored as 32-bit ints: a block that does not fit is refused.
    const std::uint64_t total = std::uint64_t(imageSize) * std::uint64_t(imageCount);
    // The padding is added once behind the last image, not per image. The product is taken in 64
    // bits because a 32-bit one could wrap: 1 GiB times 8 images is 2^33, which would come out as
    // 0 and pass the test.
    const std::uint64_t padded = total + std::uint64_t(GetImageDataPadding(format));
    if (imageSize > size_t(INT_MAX) || padded > std::uint64_t(INT_MAX))
        return false;

    std::uint8_t* pixels = nullptr;
    // With a native texture and a device no block is allocated, so m_Pixels ends up null and the
    // pixel methods refuse access. Without a device even this case gets a block of its own.
    if (nativeTexture != 0 && IsGfxDevice())
        RegisterTextureID(m_TexID, this);
    else
    {
        const MemoryLabel label = GetMemoryLabel() == kMemTextureCache ? kMemTextureCache : kMemTexture;
        pixels = static_cast<std::uint8_t*>(ZARVO_MALLOC_ALIGNED(label, size_t(padded), 32));
        // New texels hold a fixed byte pattern that is neither black nor clear, so a caller has to
        // write every texel it wants to show.
        std::memset(pixels, 0xCD, size_t(padded));
    }

    // With kKeepPixelBlock the caller still reads the old block and frees it itself.
    if ((flags & kKeepPixelBlock) == 0)
    {
        // The old block goes only after the new one has been allocated. Deleting the device
        // textures also clears the upload flags, which makes the next UploadTexture do a full
        // upload at the new size instead of updating textures of the old one.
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
    // A device with restricted support takes such sizes only under limits, so the wrap mode is
    // overridden here whatever was set before. AfterStoredSizeRead applies the same rule to
    // textures that were read.
    if (!m_PowerOfTwo && !mipMap && GetGraphicsCaps().npot == kNPOTRestricted)
        m_TextureSettings.m_WrapMode = 1;
    m_GLWidth = GetDeviceTextureSize(format, width, m_MipMap);
    m_GLHeight = GetDeviceTextureSize(format, height, m_MipMap);
    // The texel size follows the device size, not the stored one: a device width of 256 gives
    // 1/256 = 0.00390625. An empty side gets 1 so that nothing is divided by zero.
    SetTexelSize(m_GLWidth > 0 ? 1.0f / float(m_GLWidth) : 1.0f, m_GLHeight > 0 ? 1.0f / float(m_GLHeight) : 1.0f);
    return true;
}

// Compares stored numbers with each other before memory is allocated from them. Format and side
// lengths are tested first, because the size calculation below depends on them. The chain size
// must then match exactly: a 4 x 4 RGBA32 record with mipmaps must state 84 bytes per image, and
// 83 or 85 is refused.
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

// Images follow each other at a distance of m_CompleteImageSize bytes, so with 84-byte images
// image 2 starts at byte 168. The index is not checked here; callers must keep it between 0 and
// m_ImageCount - 1. The factors are widened to size_t so that the product does not overflow an
// int.
std::uint8_t* Texture2D::GetRawImageData(int imageIndex)
{
    return m_Pixels ? m_Pixels + size_t(imageIndex) * size_t(m_CompleteImageSize) : nullptr;
}

const std::uint8_t* Texture2D::GetRawImageData(int imageIndex) const
{
    return m_Pixels ? m_Pixels + size_t(imageIndex) * size_t(m_CompleteImageSize) : nullptr;
}

// Counts the levels of the stored block. Use it for limits on m_Pixels, since the device chain can
// have another length when the sizes differ.
int Texture2D::CountMipmaps() const
{
    return m_MipMap ? CalculateMipMapCount(m_Width, m_Height, 1) : 1;
}

// Counts from the device size, so the result must not be used to index levels in m_Pixels.
int Texture2D::CountDeviceMipmaps() const
{
    return m_MipMap ? CalculateMipMapCount(m_GLWidth, m_GLHeight, 1) : 1;
}

// Without support no such size is allowed, and with full support every one is. Restricted support
// allows them only without mipmaps, and not for compressed formats if the device excludes those.
// UploadTexture asks this to decide whether it has to build adjusted copies.
bool Texture2D::IsNPOTAllowed() const
{
    const DeviceCapabilities& caps = GetGraphicsCaps();
    if (caps.npot == kNPOTNone)
        return false;
    if (caps.npot == kNPOTRestricted && caps.npotExcludesCompressedTextures && IsCompressedTextureFormat(m_TextureFormat))
        return false;
    return m_MipMap ? caps.npot == kNPOTFull : true;
}

// Hands out a view into m_Pixels, not a copy: writes change the texture directly, and the view is
// dead once the block is freed or replaced, for instance by Resize or by the upload of an
// unreadable texture. Compressed formats are refused because their texels are packed in blocks and
// have no plain rows to write to.
bool Texture2D::GetWriteImageReference(ImageReference* image, int imageIndex, int mipLevel)
{
    if (m_Pixels == nullptr || IsCompressedTextureFormat(m_TextureFormat) || imageIndex < 0 || imageIndex >= m_ImageCount ||
        mipLevel < 0 || mipLevel >= CountMipmaps())
        return false;
    const int width = LevelSize(m_Width, mipLevel);
    const int height = LevelSize(m_Height, mipLevel);
    // Asking for the chain size of mipLevel levels gives the bytes that lie before that level. For
    // level 2 of an 8 x 8 RGBA32 image that is 256 + 64 = 320.
    std::uint8_t* level = GetRawImageData(imageIndex) + CalculateMipChainSize(m_Width, m_Height, m_TextureFormat, mipLevel);
    *image = ImageReference(width, height, GetRowBytesFromWidthAndFormat(width, m_TextureFormat), m_TextureFormat, level);
    return true;
}

bool Texture2D::ExtractImage(ImageReference* destination, int imageIndex) const
{
    return ExtractImageInternal(destination, true, imageIndex);
}

// Reads from the stored level that suits the destination size, decoding it first if it is
// compressed. With scale the level is stretched over the whole destination; without it the texels
// keep their size from the corner at 0, 0, and the room beyond them is padded from the edges.
// UploadTexture uses the first way for the main copy and the second for the unscaled one.
bool Texture2D::ExtractImageInternal(ImageReference* destination, bool scale, int imageIndex) const
{
    if (m_Pixels == nullptr)
    {
        ErrorStringObject("Texture is not accessible.", GetInstanceID());
        return false;
    }
    if (imageIndex < 0 || imageIndex >= m_ImageCount || destination == nullptr || destination->IsEmpty())
        return false;
    // The pick is capped at the last stored level. A texture without mipmaps has a count of 1, so
    // the cap is level 0 and nothing behind the block is read.
    const int level = std::min(CalculateMipLevelForSize(m_Width, m_Height, destination->GetWidth(), destination->GetHeight()),
                               CountMipmaps() - 1);
    const int width = LevelSize(m_Width, level);
    const int height = LevelSize(m_Height, level);
    const std::uint8_t* source = GetRawImageData(imageIndex) + CalculateMipChainSize(m_Width, m_Height, m_TextureFormat, level);
    // Declared outside the branch because view points into it until the blit at the end.
    std::vector<std::uint8_t> decoded;
    ImageReference view;
    if (!IsCompressedTextureFormat(m_TextureFormat))
        view = ImageReference(width, height, GetRowBytesFromWidthAndFormat(width, m_TextureFormat), m_TextureFormat,
                              const_cast<std::uint8_t*>(source));
    else
    {
        // Blocks decode whole, so the temporary is rounded up to the block grid.
        const int paddedWidth = (width + 3) & ~3;
        // Adding 3 and clearing the two low bits rounds up to a multiple of four: 5 becomes 8, and
        // 8 stays 8.
        const int paddedHeight = (height + 3) & ~3;
        decoded.resize(size_t(paddedWidth) * size_t(paddedHeight) * 4);
        if (!DecompressNativeTextureFormat(m_TextureFormat, width, height, source,
                                           CalculateImageSize(width, height, m_TextureFormat), paddedWidth, paddedHeight,
                                           decoded.data(), decoded.size()))
            return false;
        // The view has the true width but the row length of the padded buffer, so the extra texels
        // at the right and bottom stay out of the blit.
        view = ImageReference(width, height, paddedWidth * 4, kTexFormatRGBA32, decoded.data());
    }
    if (scale)
        destination->BlitImage(view, ImageReference::kBlitBilinearScale);
    else
    {
        destination->BlitImageAt(0, 0, view);
        PadImageEdges(*destination, width, height);
    }
    return true;
}

// Copies whole blocks without decoding them, so the destination keeps the texture's own compressed
// format. It must have room for a level of width x height in that format, since no buffer size is
// passed to check against.
bool Texture2D::ExtractCompressedImageInternal(std::uint8_t* destination, int width, int height, int imageIndex) const
{
    if (m_Pixels == nullptr)
    {
        ErrorStringObject("Texture data can not be accessed", GetInstanceID());
        return false;
    }
    if (destination == nullptr || imageIndex < 0 || imageIndex >= m_ImageCount)
        return false;
    const int level = std::min(CalculateMipLevelForSize(m_Width, m_Height, width, height), CountMipmaps() - 1);
    const std::uint8_t* source = GetRawImageData(imageIndex) + CalculateMipChainSize(m_Width, m_Height, m_TextureFormat, level);
    CopyCompressedBlocksWithPadding(m_TextureFormat, source, LevelSize(m_Width, level), LevelSize(m_Height, level),
                                    destination, width, height, true);
    return true;
}

void Texture2D::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // In these two modes a texture without pixels is a normal state, and returning here keeps
    // UploadTexture from logging an error. In the other modes a missing block is reported.
    if ((loadMode == kDefaultAwakeFromLoad || loadMode == kInstantiateOrCreateFromCodeAwakeFromLoad) && m_Pixels == nullptr)
        return;
    UploadTexture(false);
}

// The base class deals with the main texture; the unscaled copy needs the same sampler settings
// under its own ID. The texture's colour space counts only while the active one is linear,
// otherwise 0 is passed.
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
    // Apply sets m_Unreloadable when it gives up the pixels in main memory. The texels then exist
    // only on the device, so they are deleted only when the caller forces it.
    if (m_Unreloadable && !forceUnloadAll)
        return;
    DeleteGfxTextures();
}

void Texture2D::UploadToGfxDevice()
{
    // Such a texture has no source left to upload from, and a reload from disk would bring back
    // older texels than the ones set from code.
    if (m_Unreloadable)
        return;
    if (m_Pixels != nullptr || m_IsReadable)
    {
        // Passing true asks for a full upload even if m_Uploaded is still set, so the call does
        // not depend on a texture that is already on the device.
        UploadTexture(true);
        return;
    }
    // The pixels were dropped after the first upload: the asset file has them
    // (its load uploads and drops them again). Sampler settings made since stay.
    const GLTextureSettings settings = m_TextureSettings;
    if (ObjectStore* store = GetObjectStore())
        store->ReloadFromDisk(this);
    // Reading the object replaced m_TextureSettings with the values from the file, and the upload
    // inside that load applied them. The saved settings are therefore put back and applied once
    // more.
    m_TextureSettings = settings;
    ApplySettings();
}

void Texture2D::UpdateImageData()
{
    // The levels are rebuilt first because the upload sends the whole chain; in the other order
    // the device would get the old small levels.
    RebuildMipMap();
    UploadTexture(false);
}

void Texture2D::UpdateImageDataDontTouchMipmap()
{
    UploadTexture(false);
}

// Builds the smaller levels of each image from its level 0, so whatever SetPixels wrote to a
// higher level is lost. A texture without pixels or without mipmaps is left alone silently.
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

namespace
{
// One image set as the device gets it: every image with its device mip levels.
struct UploadImages
{
    // Borrowed, not owned: it points into m_Pixels or into a buffer local to UploadTexture, and is
    // valid only during that call.
    const std::uint8_t* pixels = nullptr;
    int width = 0, height = 0, format = 0, imageSize = 0;
    int levels = 1;
};

// With this value in m_LightmapFormat the texture is never rescaled: UploadTexture sends the
// padded copy as the main texture and makes no separate unscaled one.
constexpr int kLightmapFormatPaddedOnly = 6;
} // namespace

// Sends all images with their levels under m_TexID and, where stored and device size differ, a
// second set under m_UnscaledTexID. With dontUseSubImage the textures are uploaded in full even if
// they exist. For an unreadable texture this is the last use of the pixel block, so calling it
// again needs a reload first.
void Texture2D::UploadTexture(bool dontUseSubImage)
{
    if (m_Pixels == nullptr)
    {
        ErrorStringObject("No Texture memory available to upload", GetInstanceID());
        return;
    }
    // An empty texture or a missing device is no error. The method returns before the block is
    // freed, so even an unreadable texture keeps its pixels for a later upload.
    if (m_Width == 0 || m_Height == 0 || !IsGfxDevice())
        return;
    if (m_TextureDimension == 1)
        m_TextureDimension = kTexDim2D;

    const int block = GetTextureFormatBlockSize(m_TextureFormat);
    // A side has to fill whole blocks whatever the device supports. With a block of 4, a width of
    // 102 leaves 2 over and always needs a copy, while 100 divides evenly and needs one only if
    // the device refuses sizes that are not powers of two.
    const bool needsCopy = m_Width % block != 0 || m_Height % block != 0 || (!m_PowerOfTwo && !IsNPOTAllowed());
    const bool paddedOnly = m_LightmapFormat == kLightmapFormatPaddedOnly;
    const int colorSpace = QueryActiveColorSpace() == kLinearColorSpace ? m_ColorSpace : 0;
    GfxDevice& device = GetGfxDevice();

    // Describes the block in place. When no copy is needed, main stays equal to this and the
    // device reads straight from m_Pixels.
    UploadImages stored{m_Pixels, m_Width, m_Height, m_TextureFormat, m_CompleteImageSize, CountMipmaps()};
    UploadImages main = stored, unscaled = stored;
    // A size the device cannot take gets a rescaled copy of every level and a
    // padded one that keeps the stored texels at their own size.
    std::vector<std::uint8_t> scaledBlock, paddedBlock;
    if (needsCopy)
    {
        auto allocate = [&](int format, std::vector<std::uint8_t>& bytes) {
            UploadImages images;
            images.format = format;
            images.width = GetDeviceTextureSize(format, m_Width, m_MipMap);
            images.height = GetDeviceTextureSize(format, m_Height, m_MipMap);
            images.imageSize = int(m_MipMap ? CalculateFullMipChainSize(images.width, images.height, format)
                                            : CalculateImageSize(images.width, images.height, format));
            // The rescaled copy may be smaller than the device size of a block format: its own chain counts.
            images.levels = m_MipMap ? CalculateMipMapCount(images.width, images.height, 1) : 1;
            // Sets the final size of the buffer before its address is taken on the next line;
            // growing it later would leave images.pixels pointing at freed memory.
            bytes.assign(size_t(images.imageSize) * size_t(m_ImageCount) + size_t(GetImageDataPadding(format)), 0);
            images.pixels = bytes.data();
            return images;
        };
        const bool compressed = IsCompressedTextureFormat(m_TextureFormat);
        UploadImages padded = allocate(m_TextureFormat, paddedBlock);
        UploadImages scaled;
        // Rescaling works on single texels, so a compressed texture is expanded to RGBA32 for this
        // copy. The padded copy moves whole blocks and keeps the stored format.
        if (!paddedOnly)
            scaled = allocate(compressed ? int(kTexFormatRGBA32) : m_TextureFormat, scaledBlock);
        for (int image = 0; image < m_ImageCount; ++image)
        {
            // Finds a level inside one of the two local buffers: whole images first, then the
            // levels before it. The cast removes const only for scaled and padded, which own
            // writable memory; m_Pixels is never written through it.
            auto levelPixels = [&](const UploadImages& images, int level) {
                return const_cast<std::uint8_t*>(images.pixels) + size_t(image) * size_t(images.imageSize) +
                       CalculateMipChainSize(images.width, images.height, images.format, level);
            };
            // A skipped scaled still has its default of one level and no pixels, so the loop has
            // to test paddedOnly itself.
            for (int level = 0; level < scaled.levels && !paddedOnly; ++level)
            {
                const int w = LevelSize(scaled.width, level), h = LevelSize(scaled.height, level);
                ImageReference destination(w, h, GetRowBytesFromWidthAndFormat(w, scaled.format), scaled.format,
                                           levelPixels(scaled, level));
                // Each level is extracted on its own, so a small one is taken from a stored level
                // of similar size instead of being shrunk from level 0.
                ExtractImageInternal(&destination, true, image);
            }
            for (int level = 0; level < padded.levels; ++level)
            {
                const int w = LevelSize(padded.width, level), h = LevelSize(padded.height, level);
                if (compressed)
                    ExtractCompressedImageInternal(levelPixels(padded, level), w, h, image);
                else
                {
                    ImageReference destination(w, h, GetRowBytesFromWidthAndFormat(w, padded.format), padded.format,
                                               levelPixels(padded, level));
                    ExtractImageInternal(&destination, false, image);
                }
            }
        }
        // In the padded-only case the padded copy takes the place of the main texture. The value
        // of unscaled does not matter then, because the second upload below is skipped.
        main = paddedOnly ? padded : scaled;
        unscaled = paddedOnly ? stored : padded;
    }
    if (paddedOnly)
    {
        // The main texture may have the stored size here instead of the one worked out earlier, so
        // device size and texel size are taken from what is really sent.
        m_GLWidth = main.width;
        m_GLHeight = main.height;
        SetTexelSize(1.0f / float(m_GLWidth), 1.0f / float(m_GLHeight));
    }

    const std::uint32_t keepFlag = (m_CreationFlags & kUploadFlagBit1) ? 2u : 0u;
    // Bit 0 of the flags asks for a full upload, which the first one always needs. The master
    // texture limit is cut to the last level: a limit of 2 on a texture with a single level is
    // passed as 0.
    device.UploadTexture2D(m_TexID, GetDimension(), main.pixels, main.imageSize, main.width, main.height, main.format,
                           main.levels, ((dontUseSubImage || !m_Uploaded) ? 1u : 0u) | keepFlag,
                           std::min(GetMasterTextureLimit(), main.levels - 1), m_LightmapFormat, colorSpace);
    RegisterTextureID(m_TexID, this);
    m_Uploaded = true;
    ApplySettings();

    // Who samples texels by their stored coordinates (the GUI, pixel-exact
    // drawing) takes the unscaled copy.
    if ((m_Width != m_GLWidth || m_Height != m_GLHeight) && !paddedOnly)
    {
        device.UploadTexture2D(m_UnscaledTexID, GetDimension(), unscaled.pixels, unscaled.imageSize, unscaled.width,
                               unscaled.height, unscaled.format, unscaled.levels,
                               ((dontUseSubImage || !m_UnscaledUploaded) ? 1u : 0u) | keepFlag,
                               std::min(GetMasterTextureLimit(), unscaled.levels - 1), m_LightmapFormat, colorSpace);
        RegisterTextureID(m_UnscaledTexID, this);
        // The flag has to be set before ApplySettings, which passes the settings to the unscaled
        // texture only when it is true.
        m_UnscaledUploaded = true;
        ApplySettings();
    }

    // Must stay behind both uploads, since main and unscaled may still point into m_Pixels. Width,
    // height and image count are kept, so the texture still knows its size without its texels.
    if (!m_IsReadable)
    {
        FreePixels();
        m_CompleteImageSize = 0;
    }
}

// Works out the members that Transfer does not store, by the same rules as InitTexture. Size,
// format and mipmap flag must be set before the call, and m_TextureSettings must be read already,
// or the forced wrap mode would be overwritten.
void Texture2D::AfterStoredSizeRead()
{
    m_GLWidth = GetDeviceTextureSize(m_TextureFormat, m_Width, m_MipMap);
    m_GLHeight = GetDeviceTextureSize(m_TextureFormat, m_Height, m_MipMap);
    SetTexelSize(m_GLWidth > 0 ? 1.0f / float(m_GLWidth) : 1.0f, m_GLHeight > 0 ? 1.0f / float(m_GLHeight) : 1.0f);
    m_PowerOfTwo = SizesArePowerOfTwo(m_Width, m_Height);
    if (!m_PowerOfTwo && !m_MipMap && GetGraphicsCaps().npot == kNPOTRestricted)
        m_TextureSettings.m_WrapMode = 1;
}

// Reverses the byte order inside each stored value, for files written in the other order. The
// 16-bit formats swap pairs of bytes; the float format reverses groups of four, so 3F 80 00 00
// (1.0) becomes 00 00 80 3F. Other formats are left as they are. The loop bounds stop before an
// incomplete value at the end.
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

TextureFrameServices::~TextureFrameServices() = default;

namespace
{
// GetPixel and GetPixelBilinear return this when they refuse a read, so a caller can tell it from
// a real white texel only by the logged error.
const ColorRGBAf kOpaqueWhite(1.0f, 1.0f, 1.0f, 1.0f);
const char* const kUnsupportedFormatForScripts = "Unsupported texture format - needs to be ARGB32, RGBA32, RGB24 or Alpha8";
} // namespace

// Does not check the level. It must not be negative, since a shift by a negative count is
// undefined, so SetPixels, GetPixels and GetPixels32 test mip before they call this.
int Texture2D::GetLevelWidth(int mip) const
{
    return LevelSize(m_Width, mip);
}

int Texture2D::GetLevelHeight(int mip) const
{
    return LevelSize(m_Height, mip);
}

// The block decides, not the flag: a texture already marked as unreadable can still be accessed
// until its upload frees the pixels. The flag only selects which error is logged.
bool Texture2D::CheckReadable() const
{
    if (m_Pixels != nullptr)
        return true;
    if (m_IsReadable)
        ErrorStringObject(Format("Texture '%s' has no data", GetName()), GetInstanceID());
    else
        ErrorStringObject(Format("Texture '%s' is not readable, the texture memory can not be accessed from scripts. "
                                 "You can make the texture readable in the Texture Import Settings.",
                                 GetName()),
                          GetInstanceID());
    return false;
}

// The message is a format string with one %d, which receives the last valid index: 2 for a texture
// with three images.
bool Texture2D::CheckImageIndex(int image, const char* message) const
{
    if (image >= 0 && image < m_ImageCount)
        return true;
    ErrorStringObject(Format(message, m_ImageCount - 1), GetInstanceID());
    return false;
}

// Writes to level 0 only. The smaller levels keep their old texels until RebuildMipMap runs, for
// example through Apply.
void Texture2D::SetPixel(int image, int x, int y, const ColorRGBAf& color)
{
    if (!CheckReadable() || !CheckImageIndex(image, "SetPixel called on an undefined image (valid values are 0 - %d"))
        return;
    ImageReference level;
    if (!GetWriteImageReference(&level, image, 0))
    {
        // Pixels and image index have been checked by now, so a compressed format is the cause to
        // look for first.
        ErrorStringObject(IsCompressedTextureFormat(m_TextureFormat) ? kUnsupportedFormatForScripts
                                                                      : "Unable to retrieve image reference",
                          GetInstanceID());
        return;
    }
    SetImagePixel(level, x, y, GetWrapMode(), color);
}

ColorRGBAf Texture2D::GetPixel(int image, int x, int y) const
{
    if (!CheckReadable() || !CheckImageIndex(image, "GetPixel called on an undefined image (valid values are 0 - %d"))
        return kOpaqueWhite;
    // There is no format test as in SetPixel: the raw level goes on together with its format, and
    // the coordinates with the wrap mode.
    return GetImagePixel(GetRawImageData(image), m_Width, m_Height, m_TextureFormat, GetWrapMode(), x, y).ToColorRGBAf();
}

ColorRGBAf Texture2D::GetPixelBilinear(int image, float u, float v) const
{
    if (!CheckReadable() || !CheckImageIndex(image, "GetPixelBilinear called on an undefined image (valid values are 0 - %d"))
        return kOpaqueWhite;
    return GetImagePixelBilinear(GetRawImageData(image), m_Width, m_Height, m_TextureFormat, GetWrapMode(), u, v);
}

// An empty rectangle returns before any check, so it logs nothing even on an unreadable texture.
// Rectangle and pixelCount are not compared with the level here but passed on with the level's
// size.
void Texture2D::SetPixels(int x, int y, int blockWidth, int blockHeight, int pixelCount, const ColorRGBAf* colors,
                          int mip, int image)
{
    if (blockWidth == 0 || blockHeight == 0)
        return;
    if (!CheckReadable())
        return;
    if (mip < 0 || mip >= CountMipmaps())
    {
        ErrorStringObject("Invalid mip level", GetInstanceID());
        return;
    }
    if (!CheckImageIndex(image, "SetPixels called on an undefined image (valid values are 0 - %d"))
        return;
    std::uint8_t* level = GetRawImageData(image) + CalculateMipChainSize(m_Width, m_Height, m_TextureFormat, mip);
    SetImagePixelBlock(level, GetLevelWidth(mip), GetLevelHeight(mip), m_TextureFormat, x, y, blockWidth, blockHeight,
                       pixelCount, colors);
}

// An empty rectangle counts as success and leaves colors untouched. On false the reason for a
// missing block, level or image has been logged.
bool Texture2D::GetPixels(int x, int y, int blockWidth, int blockHeight, int mip, ColorRGBAf* colors, int image) const
{
    if (blockWidth == 0 || blockHeight == 0)
        return true;
    if (!CheckReadable())
        return false;
    if (mip < 0 || mip >= CountMipmaps())
    {
        ErrorStringObject("Invalid mip level", GetInstanceID());
        return false;
    }
    if (!CheckImageIndex(image, "GetPixels called on an undefined image (valid values are 0 - %d"))
        return false;
    const std::uint8_t* level = GetRawImageData(image) + CalculateMipChainSize(m_Width, m_Height, m_TextureFormat, mip);
    return GetImagePixelBlock(level, GetLevelWidth(mip), GetLevelHeight(mip), m_TextureFormat, x, y, blockWidth,
                              blockHeight, colors);
}

// Reads image 0 and, unlike GetPixels, returns false without logging. The count must match the
// level exactly: level 1 of an 8 x 4 texture is 4 x 2 and needs 8 colours.
bool Texture2D::GetPixels32(int mip, ColorRGBA32* colors, size_t count) const
{
    if (m_Pixels == nullptr || m_ImageCount < 1 || mip < 0 || mip >= CountMipmaps())
        return false;
    const int width = GetLevelWidth(mip), height = GetLevelHeight(mip);
    if (colors == nullptr || count != size_t(width) * size_t(height))
        return false;
    const std::uint8_t* level = GetRawImageData(0) + CalculateMipChainSize(m_Width, m_Height, m_TextureFormat, mip);
    if (!IsCompressedTextureFormat(m_TextureFormat))
    {
        ImageReference source(width, height, GetRowBytesFromWidthAndFormat(width, m_TextureFormat), m_TextureFormat,
                              const_cast<std::uint8_t*>(level));
        // The caller's array is wrapped as an RGBA32 image, so the blit converts from the stored
        // format while it copies.
        ImageReference destination(width, height, width * 4, kTexFormatRGBA32, colors);
        destination.BlitImage(source, ImageReference::kBlitCopy);
        return true;
    }
    const size_t levelBytes = CalculateImageSize(width, height, m_TextureFormat);
    const int granularity = GetDecompressionBlockSize(m_TextureFormat);
    // A level made of whole blocks can be decoded straight into the caller's array, without a
    // temporary buffer.
    if (width % granularity == 0 && height % granularity == 0)
        return DecompressNativeTextureFormat(m_TextureFormat, width, height, level, levelBytes, width, height, colors,
                                             count * 4);
    // Rounds up to whole blocks: with a granularity of 4, a width of 6 becomes 9 / 4 * 4 = 8.
    // Decoding that straight into colors would write past its end.
    const int paddedWidth = (width + granularity - 1) / granularity * granularity;
    const int paddedHeight = (height + granularity - 1) / granularity * granularity;
    std::vector<std::uint8_t> decoded(size_t(paddedWidth) * size_t(paddedHeight) * 4);
    if (!DecompressNativeTextureFormat(m_TextureFormat, width, height, level, levelBytes, paddedWidth, paddedHeight,
                                       decoded.data(), decoded.size()))
        return false;
    // Rows have to be copied one by one because their lengths differ: for the width of 6, 24 bytes
    // are taken from each decoded row of 32.
    for (int row = 0; row < height; ++row)
        std::memcpy(colors + size_t(row) * size_t(width), decoded.data() + size_t(row) * size_t(paddedWidth) * 4,
                    size_t(width) * 4);
    return true;
}

// Writes one level of image 0. Null colors, a compressed or missing block, a bad level or a wrong
// count all end the call silently with the texture unchanged.
void Texture2D::SetPixels32(int mip, const ColorRGBA32* colors, size_t count)
{
    ImageReference level;
    if (colors == nullptr || !GetWriteImageReference(&level, 0, mip))
        return;
    if (count != size_t(level.GetWidth()) * size_t(level.GetHeight()))
        return;
    // The cast is needed only because ImageReference takes a writable pointer; this image is the
    // source of the blit.
    ImageReference source(level.GetWidth(), level.GetHeight(), level.GetWidth() * 4, kTexFormatRGBA32,
                          const_cast<ColorRGBA32*>(colors));
    level.BlitImage(source, ImageReference::kBlitCopy);
}

// Copies a rectangle from the active render texture, or from the frame buffer if there is none,
// into level 0 of one image. Only main memory changes, so Apply is needed before the device shows
// the result.
void Texture2D::ReadPixels(int image, float sourceX, float sourceY, float width, float height, int destinationX,
                           int destinationY, bool flip, bool recalculateMipMaps)
{
    if (destinationX < 0 || destinationY < 0 || destinationX >= GetDataWidth() || destinationY >= GetDataHeight())
    {
        ErrorStringObject("Trying to read pixels out of bounds", GetInstanceID());
        return;
    }
    if (width < 0.0f || height < 0.0f)
    {
        ErrorStringObject("Negative read pixels rectangle width|height", GetInstanceID());
        return;
    }
    if (!IsGfxDevice())
        return;
    GfxDevice& device = GetGfxDevice();
    // Texture ID 0 means that no render texture is active, so the pixels come from the frame
    // buffer.
    const bool fromFrame = device.GetActiveRenderTextureID() == 0;
    if (fromFrame && !device.IsInsideFrame())
        ErrorStringObject("ReadPixels was called to read pixels from system frame buffer, while not inside drawing frame.",
                          GetInstanceID());
    if (image < 0 || image >= m_ImageCount)
    {
        ErrorStringObject(Format("ReadPixels called on undefined image %d (valid values are 0 - %d", image,
                                 m_ImageCount - 1),
                          GetInstanceID());
        return;
    }
    if (m_TextureFormat != kTexFormatARGB32 && m_TextureFormat != kTexFormatRGB24)
    {
        ErrorStringObject("Unsupported image format - the texture needs to be ARGB32 or RGB24", GetInstanceID());
        return;
    }
    ImageReference target;
    if (!GetWriteImageReference(&target, image, 0))
    {
        ErrorStringObject("Unable to retrieve image reference", GetInstanceID());
        return;
    }
    if (fromFrame)
    {
        float originX = 0.0f, originY = 0.0f;
        // Frame buffer positions are counted from the whole surface, so the window's origin is
        // added. A render texture has its own origin and needs no shift.
        TextureFrameServices::Get().GetWindowOrigin(originX, originY);
        sourceX += originX;
        sourceY += originY;
    }
    // Clamped in floats first, so that no rectangle from a script overflows an int.
    auto toInt = [](float value) { return int(std::clamp(value, -float(kMaxTextureSize), float(kMaxTextureSize))); };
    int x = toInt(sourceX), y = toInt(sourceY);
    int w = toInt(width), h = toInt(height);
    // A start left of the source is cut off: x = -10 with w = 50 becomes x = 0 with w = 40. The
    // size can drop to zero or below here, which the test further down catches.
    if (x < 0)
    {
        w += x;
        x = 0;
    }
    if (y < 0)
    {
        h += y;
        y = 0;
    }
    // Limits the rectangle to the room behind the destination corner: in a texture 256 wide,
    // destinationX = 200 leaves at most 56 columns.
    w = std::min(w, GetDataWidth() - destinationX);
    h = std::min(h, GetDataHeight() - destinationY);
    if (w <= 0 || h <= 0)
        return;
    device.ReadbackImage(target, x, y, w, h, destinationX, destinationY);
    if (flip)
    {
        // The clipped image shares the texture's memory, so just the rectangle that was read is
        // flipped and the texels around it stay in place.
        ImageReference written = target.ClipImage(destinationX, destinationY, w, h);
        written.FlipImageY();
    }
    if (recalculateMipMaps && m_MipMap)
        RebuildMipMap();
}

// Old texels are dropped, not scaled, and the result has one image whatever the texture had
// before. If InitTexture refuses the size or format, the old contents remain.
bool Texture2D::Resize(int width, int height, int format, bool hasMipMap)
{
    if (!m_IsReadable)
    {
        ErrorStringObject("Texture is not readable.", GetInstanceID());
        return false;
    }
    if (IsCompressedTextureFormat(format))
    {
        ErrorStringObject("Can't resize to a compressed texture format", GetInstanceID());
        return false;
    }
    return InitTexture(width, height, format, hasMipMap ? kMipmapMask : 0, 1);
}

void Texture2D::Apply(bool updateMipmaps, bool makeNoLongerReadable)
{
    if (makeNoLongerReadable)
    {
        // Must be set before the upload below, because UploadTexture frees the block only if it
        // finds the flag false.
        m_IsReadable = false;
        m_Unreloadable = true;
    }
    // Compressed levels cannot be rebuilt, and trying would log an error, so they are uploaded as
    // they stand.
    if (IsCompressedTextureFormat(m_TextureFormat) || !updateMipmaps)
        UpdateImageDataDontTouchMipmap();
    else
        UpdateImageData();
}

// Expands each level of image 0 to RGBA32, then lets InitTexture replace the block with a
// compressed one and fills that level by level. The expanded copy has to be complete first,
// because InitTexture frees the old pixels. Without device support, without pixels or if already
// compressed, the texture stays as it is.
void Texture2D::Compress(bool highQuality)
{
    if (!m_IsReadable)
    {
        ErrorStringObject(Format("Texture '%s' is not readable, Compress will not work. You can make the texture "
                                 "readable in the Texture Import Settings.",
                                 GetName()),
                          GetInstanceID());
        return;
    }
    if (!GetGraphicsCaps().hasS3TCCompression || IsCompressedTextureFormat(m_TextureFormat) || m_Pixels == nullptr)
        return;
    const int width = m_Width, height = m_Height;
    const int levels = CountMipmaps();
    std::vector<std::uint8_t> rgba(CalculateMipChainSize(width, height, kTexFormatRGBA32, levels));
    for (int level = 0; level < levels; ++level)
    {
        const int w = LevelSize(width, level), h = LevelSize(height, level);
        ImageReference destination(w, h, w * 4, kTexFormatRGBA32,
                                   rgba.data() + CalculateMipChainSize(width, height, kTexFormatRGBA32, level));
        ExtractImageInternal(&destination, false, 0);
    }
    // DXT1 takes 8 bytes per 4 x 4 block and DXT5 takes 16, so the larger format is used only if
    // there is alpha to keep.
    const int format = HasAlphaTextureFormat(m_TextureFormat) ? kTexFormatDXT5 : kTexFormatDXT1;
    if (!InitTexture(width, height, format, m_MipMap ? kMipmapMask : 0, 1))
        return;
    for (int level = 0; level < levels; ++level)
        CompressImageDXT(LevelSize(width, level), LevelSize(height, level),
                         rgba.data() + CalculateMipChainSize(width, height, kTexFormatRGBA32, level),
                         m_Pixels + CalculateMipChainSize(width, height, format, level), format == kTexFormatDXT5,
                         highQuality);
    // The levels were compressed one by one above, and RebuildMipMap refuses compressed formats,
    // so they go up untouched.
    UpdateImageDataDontTouchMipmap();
}

// Gives the encoders a view of level 0 of image 0. The format is tested first only to log a
// clearer reason, since GetWriteImageReference would refuse a compressed texture as well.
bool Texture2D::GetImageReferenceForEncoding(ImageReference* image)
{
    if (IsCompressedTextureFormat(m_TextureFormat))
    {
        ErrorStringObject(kUnsupportedFormatForScripts, GetInstanceID());
        return false;
    }
    if (!GetWriteImageReference(image, 0, 0))
    {
        ErrorStringObject("Unable to retrieve image reference", GetInstanceID());
        return false;
    }
    return true;
}

// Encodes the block in main memory, so changes not yet sent to the device are included. A texture
// whose pixels were freed after its upload cannot be encoded.
bool Texture2D::EncodeToPNG(dynamic_array<std::uint8_t>& output)
{
    ImageReference image;
    if (!GetImageReferenceForEncoding(&image))
        return false;
    if (!ConvertImageToPNGBuffer(image, output))
    {
        ErrorStringObject("Failed to encode to PNG", GetInstanceID());
        return false;
    }
    return true;
}

bool Texture2D::EncodeToJPG(dynamic_array<std::uint8_t>& output, int quality)
{
    ImageReference image;
    if (!GetImageReferenceForEncoding(&image))
        return false;
    if (!ConvertImageToJPGBuffer(image, output, quality))
    {
        ErrorStringObject("Failed to encode to JPG", GetInstanceID());
        return false;
    }
    return true;
}

template <class TransferFunction>
void Texture2D::Transfer(TransferFunction& transfer)
{
    // Reading and writing run through the same calls, so their order and names describe the record
    // for both directions and must change together with the stored data.
    Super::Transfer(transfer);
    // A local copy serves both directions: a texture without pixels writes 0, and a value that was
    // read does not reach the member until it has been checked.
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
        // Without a block the size is 0. The padding behind the last image is left out, so the
        // reader has to add it again.
        UInt32 size = UInt32(std::uint64_t(completeImageSize) * std::uint64_t(m_Pixels ? m_ImageCount : 0));
        transfer.TransferTypelessData(&size, "image data", kMetaFlagHidden);
        transfer.TransferTypelessDataPayload(size, m_Pixels);
    }
    else
    {
        // The members above already hold the new sizes, which no longer describe the old block, so
        // block and device textures go before anything can use them together.
        FreePixels();
        DeleteGfxTextures();
        m_CompleteImageSize = 0;
        // In a file with a streamed resource image the pixels lie there: the
        // record holds only their size and offset.
        StreamingInfo streamed;
        transfer.SetActiveResourceImage(kResourceImageSlotResS);
        const bool isStreamed = transfer.ReadStreamingInfo(&streamed);
        // The slot is active for this one read only; what follows comes from the record itself
        // again.
        transfer.SetActiveResourceImage(-1);
        UInt32 size = 0;
        if (isStreamed)
            size = streamed.size;
        else
            transfer.TransferTypelessData(&size, "image data", kMetaFlagHidden);
        // The stored sizes decide the allocation: they must describe the record
        // and the bytes must be there, or the texture stays empty.
        const bool consistent = IsStoredSizeConsistent(m_Width, m_Height, m_TextureFormat, m_MipMap, completeImageSize,
                                                       m_ImageCount, GetStoredImageCount()) &&
                                AreStoredSizesAllowed(m_Width, m_Height) &&
                                std::uint64_t(size) == std::uint64_t(completeImageSize) * std::uint64_t(m_ImageCount) &&
                                (!isStreamed || size == 0 || !streamed.path.empty());
        if (!consistent)
        {
            ErrorStringObject(Format("%s '%s' has a damaged record (%d x %d, format %d, %d image(s) of %d bytes, "
                                     "%u bytes stored); it is left empty",
                                     GetClassName().c_str(), GetName(), m_Width, m_Height, m_TextureFormat, m_ImageCount, completeImageSize,
                                     unsigned(size)),
                              GetInstanceID());
            // The payload of an inline record still gets its call, without a buffer to fill. A
            // streamed record has no pixels here to pass over.
            if (!isStreamed)
                transfer.TransferTypelessDataPayload(size, nullptr);
            LeaveEmptyAfterRead();
            return;
        }
        const MemoryLabel label = GetMemoryLabel() == kMemTextureCache ? kMemTextureCache : kMemTexture;
        // Uses the same label choice and padding as InitTexture, so FreePixels can release the
        // block either way. A size of 0 still leaves room for the padding.
        m_Pixels = static_cast<std::uint8_t*>(ZARVO_MALLOC_ALIGNED(label, size_t(size) + size_t(GetImageDataPadding(m_TextureFormat)), 32));
        m_CompleteImageSize = completeImageSize;
        if (!isStreamed)
            transfer.TransferTypelessDataPayload(size, m_Pixels);
        else if (size != 0 && !ReadFileRange(streamed.path, m_Pixels, streamed.offset, size))
        {
            ErrorStringObject(Format("Texture2D '%s': its %u bytes at offset %u of '%s' could not be read; it is left empty",
                                     GetName(), unsigned(size), unsigned(streamed.offset), streamed.path.c_str()),
                              GetInstanceID());
            // The block has no valid texels after a failed read. It must be freed here, because
            // LeaveEmptyAfterRead resets the numbers but not m_Pixels.
            FreePixels();
            LeaveEmptyAfterRead();
            return;
        }
        AfterStoredSizeRead();
        // Runs for inline and streamed pixels alike, and only now, because the swap needs the
        // texels as well as the format, image size and image count.
        if (transfer.ConvertEndianess())
            SwapStoredPixels();
    }
}

// Brings all size members to one matching empty state. With an image count of 0 every image index
// is refused, and the final call sets the texel size to 1 and m_PowerOfTwo to true. The caller
// must have freed the block already.
void Texture2D::LeaveEmptyAfterRead()
{
    m_CompleteImageSize = 0;
    m_Width = m_Height = 0;
    m_ImageCount = 0;
    m_TextureFormat = kTexFormatARGB32;
    m_MipMap = false;
    AfterStoredSizeRead();
}

IMPLEMENT_CLASS(Texture2D)
IMPLEMENT_OBJECT_SERIALIZE(Texture2D)

/*
 * Prepares textures on the CPU for upload: decides whether a format must be decoded, picks the mip
 * levels and size that fit the device, and decodes or converts single levels. The functions share
 * no state of their own and hand results back through reference parameters. Image sizes and pixel
 * work come from TextureImageServices, limits from the device capabilities.
 */
#include "Runtime/GraphicsDevice/TextureUploadHelpers.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/TextureImageServices.h"

#include <algorithm>

namespace
{
void HalveToOne(int& width, int& height)
{
    width = std::max(width / 2, 1);
    height = std::max(height / 2, 1);
}
} // namespace

bool IsDXTTextureFormat(int format)
{
    return format >= 10 && format <= 12;
}

bool IsCPUDecodedTextureFormat(int format)
{
    return (format >= 30 && format <= 36) || (format >= 38 && format <= 40) || (format >= 45 && format <= 59);
}

void DecideTextureDecompression(int format, int& usageMode, int colorSpace, bool deviceDecodesRGBM, bool& isDXT,
                                bool& decompress)
{
    const DeviceCapabilities& caps = GetGraphicsCaps();
    isDXT = IsDXTTextureFormat(format);
    // Only mode 2 can survive, and only when the device cannot decode RGBM itself. A mode left
    // nonzero forces DXT data to be decompressed below, so that the CPU can decode it.
    if (usageMode != 2 || (caps.maxTexUnits >= 3 && deviceDecodesRGBM))
        usageMode = 0;
    decompress = (isDXT && (!caps.hasS3TCCompression || usageMode != 0)) || IsCPUDecodedTextureFormat(format) ||
                 (isDXT && colorSpace == 2);
}

bool ChooseTextureUploadLevels(int skip, int sourceFormat, int uploadFormat, int mipCount, bool compressed,
                               int usedKB, TextureUploadLevels& size, bool report)
{
    TextureImageServices& images = TextureImageServices::Get();
    const DeviceCapabilities& caps = GetGraphicsCaps();
    // A compressed texture's first level stays at least one block.
    if (compressed)
        while (skip > 0 && ((size.width >> skip) < 4 || (size.height >> skip) < 4))
            --skip;
    size.maxLevel = mipCount - 1;
    size.baseLevel = std::max(std::min(skip, size.maxLevel), 0);
    // The offset counts bytes of the stored data, hence the source format; the memory needed below
    // is counted in the upload format. The caller's dataOffset is added to, not reset.
    for (int level = 0; level < size.baseLevel; ++level)
    {
        size.dataOffset += images.ImageSize(size.width, size.height, sourceFormat);
        HalveToOne(size.width, size.height);
    }
    size.neededSize = images.ImageSize(size.width, size.height, uploadFormat);
    // The smaller levels add 1/4 + 1/16 + ..., which approaches a third of the first level.
    if (mipCount > 1)
        size.neededSize += size.neededSize / 3;

    const int availableKB = static_cast<int>(caps.videoMemoryMB * 1024.0f) - usedKB;
    // One texture may take 40% of the memory left, and at least 1 KB even when the budget is used
    // up: 204800 KB free allows about 81920 KB.
    const int allowedKB = static_cast<int>(std::max(1.0f, 0.4f * static_cast<float>(availableKB)));
    int neededKB = static_cast<int>(size.neededSize / 1024);

    bool reduced = false;
    size.uploadWidth = size.width;
    size.uploadHeight = size.height;
    while (size.uploadWidth > caps.maxTextureSize || size.uploadHeight > caps.maxTextureSize ||
           (neededKB > allowedKB && sourceFormat != 1))
    {
        if (report)
            PrintConsole("Texture2D %ix%i won't fit, reducing size (needed mem=%i used mem=%i allowedmem=%i)\n",
                         size.uploadWidth, size.uploadHeight, neededKB, usedKB, allowedKB);
        // While smaller stored levels remain, the next one becomes the source. After that only the
        // upload size shrinks, so the source must be scaled: a single 4096x4096 level with a limit
        // of 2048 stays 4096 wide but uploads at 2048.
        if (size.baseLevel < size.maxLevel)
        {
            size.dataOffset += images.ImageSize(size.width, size.height, sourceFormat);
            HalveToOne(size.width, size.height);
            ++size.baseLevel;
        }
        HalveToOne(size.uploadWidth, size.uploadHeight);
        size.neededSize /= 4;
        neededKB /= 4;
        reduced = true;
        // Ends the loop at 4x4 even if the memory budget is still exceeded.
        if (size.uploadWidth <= 4 && size.uploadHeight <= 4)
            break;
    }
    return reduced;
}

bool DecompressTextureLevel(int format, int width, int height, const uint8_t* source, size_t sourceSize,
                            bool decodeRGBM, DecodedTextureLevel& decoded)
{
    TextureImageServices& images = TextureImageServices::Get();
    // The pitch is in pixels; both sides are padded to multiples of 4, so a 10x3 level decodes
    // into 12x4 pixels, 192 bytes.
    decoded.pitch = (std::max(width, 4) + 3) / 4 * 4;
    const int rows = (std::max(height, 4) + 3) / 4 * 4;
    decoded.pixels.assign(size_t(decoded.pitch) * rows * 4, 0);
    if (!images.Decompress(format, width, height, source, sourceSize, decoded.pitch, rows, decoded.pixels.data(),
                           decoded.pixels.size()))
        return false;
    if (decodeRGBM)
        images.DecodeRGBM({width, height, decoded.pitch * 4, 4, decoded.pixels.data()});
    return true;
}

bool ConvertTextureLevelThroughRGBA(const TextureImageView& source, const TextureImageView& destination,
                                    bool decodeRGBM, std::vector<uint8_t>& scratch)
{
    TextureImageServices& images = TextureImageServices::Get();
    constexpr int kRGBA32 = 4, kARGB32 = 5;
    if ((source.format == kRGBA32 || source.format == kARGB32) && !decodeRGBM)
        return images.Blit(source, destination);
    // RGBM decoding works in place on RGBA32, so it runs on this copy and leaves the source pixels
    // unchanged.
    scratch.assign(size_t(source.width) * source.height * 4, 0);
    const TextureImageView rgba{source.width, source.height, source.width * 4, kRGBA32, scratch.data()};
    if (!images.Blit(source, rgba))
        return false;
    if (decodeRGBM)
        images.DecodeRGBM(rgba);
    return images.Blit(rgba, destination);
}

void AdvanceTextureLevel(int format, size_t& offset, int& width, int& height, int& destinationWidth,
                         int& destinationHeight)
{
    // The offset must move before the halving, since it skips the current level at its full size.
    offset += TextureImageServices::Get().ImageSize(width, height, format);
    HalveToOne(width, height);
    HalveToOne(destinationWidth, destinationHeight);
}

/*
 * Reads, writes and reshapes raw texture pixels on the CPU. The single-pixel functions bring
 * coordinates into range with WrapCoordinate, the block functions refuse rectangles that stick
 * out, and both go through ReadPixel and WritePixel for uncompressed formats, while DXT reads
 * decode whole 4x4 blocks. The functions that take a bare pointer expect rows without padding;
 * those that take an ImageReference use its row size. The rest builds mip chains, copies, pads or
 * expands blocks, repeats image edges and decodes RGBM in place.
 */
#include "Runtime/Textures/ImagePixels.h"

#include "Platform/ImageCore/ImageCore.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Textures/TextureDecompression.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
const char kUnsupportedReadFormat[] = "Unsupported texture format - needs to be ARGB32, RGBA32, BGRA32, RGB24, Alpha8 or DXT";
const char kUnsupportedWriteFormat[] = "Unsupported texture format - needs to be ARGB32, RGBA32, RGB24 or Alpha8";

int WrapCoordinate(int c, int size, int wrapMode)
{
    if (c >= 0 && c < size)
        return c;
    // Returning 0 for an empty size also keeps the division and remainder below from dividing by
    // zero.
    if (size < 1)
        return 0;
    if (wrapMode == kTexWrapClamp)
        return c < 0 ? 0 : size - 1;
    // In 64 bits: the shift into range overflows an int for coordinates near its limit.
    std::int64_t wrapped = c;
    // Division rounds toward zero, so this adds enough whole sizes to get past zero. With size 4,
    // -1 becomes -1 + 4 = 3 and -5 becomes -5 + 8 = 3, while -4 becomes 4, which the remainder
    // turns into 0.
    if (wrapped < 0)
        wrapped += (1 - wrapped / size) * std::int64_t(size);
    return int(wrapped % size);
}

int DXTBlockBytes(int format)
{
    return format == kTexFormatDXT1 ? 8 : 16;
}

// Repeats each channel's top bits in the low bits it lacks, so that full intensity reaches 255. A
// red of 16 becomes 128 | 4 = 132, and 31 becomes 255. The casts to a byte drop the bits of the
// neighbouring channels.
ColorRGBA32 Expand565(std::uint16_t h)
{
    return ColorRGBA32(std::uint8_t((h >> 11) << 3 | h >> 13), std::uint8_t((h >> 5) << 2 | ((h >> 9) & 3)),
                       std::uint8_t(h << 3 | ((h >> 2) & 7)), 255);
}

// Puts the value together byte by byte, low byte first, so neither the pointer's alignment nor the
// processor's byte order matters.
inline std::uint16_t Read16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}

// Reads one pixel of an uncompressed format; false for the formats pixel reads do not take.
bool ReadPixel(const std::uint8_t* p, int format, ColorRGBA32& c)
{
    switch (format)
    {
    case kTexFormatAlpha8: c = ColorRGBA32(255, 255, 255, p[0]); return true;
    case kTexFormatARGB4444:
    {
        // Multiplying by 17 spreads 0..15 evenly over 0..255: 8 becomes 136 and 15 becomes 255.
        const std::uint16_t h = Read16(p);
        c = ColorRGBA32(((h >> 8) & 15) * 17, ((h >> 4) & 15) * 17, (h & 15) * 17, (h >> 12) * 17);
        return true;
    }
    case kTexFormatRGBA4444:
    {
        const std::uint16_t h = Read16(p);
        c = ColorRGBA32((h >> 12) * 17, ((h >> 8) & 15) * 17, ((h >> 4) & 15) * 17, (h & 15) * 17);
        return true;
    }
    case kTexFormatRGB24: c = ColorRGBA32(p[0], p[1], p[2], 255); return true;
    case kTexFormatRGBA32: c = ColorRGBA32(p[0], p[1], p[2], p[3]); return true;
    case kTexFormatARGB32: c = ColorRGBA32(p[1], p[2], p[3], p[0]); return true;
    case kTexFormatBGRA32: c = ColorRGBA32(p[2], p[1], p[0], p[3]); return true;
    case kTexFormatRGB565: c = Expand565(Read16(p)); return true;
    default: return false;
    }
}

// The writable formats of SetImagePixel and SetImagePixelBlock.
bool WritePixel(std::uint8_t* p, int format, const ColorRGBAf& color)
{
    switch (format)
    {
    case kTexFormatAlpha8: p[0] = std::uint8_t(FloatToByteClamped(color.a)); return true;
    // RGBA32 stores its alpha and then shares the three colour bytes with RGB24, as both keep them
    // in the same places.
    case kTexFormatRGBA32:
        p[3] = std::uint8_t(FloatToByteClamped(color.a));
        [[fallthrough]];
    case kTexFormatRGB24:
        p[0] = std::uint8_t(FloatToByteClamped(color.r));
        p[1] = std::uint8_t(FloatToByteClamped(color.g));
        p[2] = std::uint8_t(FloatToByteClamped(color.b));
        return true;
    case kTexFormatARGB32:
        p[0] = std::uint8_t(FloatToByteClamped(color.a));
        p[1] = std::uint8_t(FloatToByteClamped(color.r));
        p[2] = std::uint8_t(FloatToByteClamped(color.g));
        p[3] = std::uint8_t(FloatToByteClamped(color.b));
        return true;
    case kTexFormatRGB565:
    {
        // The comparison is false for NaN, which therefore becomes 0. Adding a half rounds to the
        // nearest step: a red of 0.5 gives 0.5 * 31 + 0.5 = 16.
        auto scaled = [](float v, float max) {
            v = v > 0.0f ? std::min(v, 1.0f) : 0.0f;
            return int(v * max + 0.5f);
        };
        const int h = scaled(color.r, 31) << 11 | scaled(color.g, 63) << 5 | scaled(color.b, 31);
        p[0] = std::uint8_t(h);
        p[1] = std::uint8_t(h >> 8);
        return true;
    }
    default: return false;
    }
}

ColorRGBAf ToFloat(const ColorRGBA32& c)
{
    return c.ToColorRGBAf();
}

// Narrower than what ReadPixel takes: the 16-bit formats are left out, so bilinear reads report
// them as unsupported.
bool IsBilinearFormat(int format)
{
    return format == kTexFormatAlpha8 || format == kTexFormatRGB24 || format == kTexFormatRGBA32 ||
           format == kTexFormatARGB32 || format == kTexFormatBGRA32;
}
} // namespace

ColorRGBA32 GetImagePixel(const std::uint8_t* data, int width, int height, int format, int wrapMode, int x, int y)
{
    const ColorRGBA32 white(255, 255, 255, 255);
    // Without an image the answer is white and nothing is logged; an unsupported format is logged
    // and gives white too.
    if (!data || width <= 0 || height <= 0)
        return white;
    x = WrapCoordinate(x, width, wrapMode);
    y = WrapCoordinate(y, height, wrapMode);
    if (IsAnyCompressedTextureFormatFamilyDXT(format))
    {
        // Partial blocks at the right edge count as whole ones. With a width of 10 there are 3
        // blocks per row, so the pixel at (9, 5) lies in block 1 * 3 + 2 = 5, at index 1 * 4 + 1 =
        // 5 inside it.
        const size_t blockIndex = size_t(y / 4) * size_t((width + 3) / 4) + size_t(x / 4);
        std::uint8_t pixels[16 * 4];
        DecodeDXTBlock(format, data + blockIndex * DXTBlockBytes(format), pixels);
        const std::uint8_t* p = pixels + ((y % 4) * 4 + x % 4) * 4;
        return ColorRGBA32(p[0], p[1], p[2], p[3]);
    }
    ColorRGBA32 c;
    const int bytes = GetBytesFromTextureFormat(format);
    // The compressed test comes first, so ReadPixel is not called with an address computed for a
    // format that has no bytes per pixel.
    if (IsCompressedTextureFormat(format) || !ReadPixel(data + (size_t(y) * width + x) * bytes, format, c))
    {
        ErrorString(kUnsupportedReadFormat);
        return white;
    }
    return c;
}

void SetImagePixel(ImageReference& image, int x, int y, int wrapMode, const ColorRGBAf& color)
{
    std::uint8_t* data = image.GetImageData();
    const int format = image.GetFormat();
    // The format is tested before the data, so an unsupported one is logged even when the image
    // has no pixels.
    if (format != kTexFormatAlpha8 && format != kTexFormatRGB24 && format != kTexFormatRGBA32 &&
        format != kTexFormatARGB32 && format != kTexFormatRGB565)
    {
        ErrorString(kUnsupportedWriteFormat);
        return;
    }
    if (!data)
        return;
    x = WrapCoordinate(x, image.GetWidth(), wrapMode);
    y = WrapCoordinate(y, image.GetHeight(), wrapMode);
    WritePixel(data + size_t(y) * image.GetRowBytes() + size_t(x) * GetBytesFromTextureFormat(format), format, color);
}

ColorRGBAf GetImagePixelBilinear(const std::uint8_t* data, int width, int height, int format, int wrapMode, float u, float v)
{
    const ColorRGBAf white(1, 1, 1, 1);
    if (!data || width <= 0 || height <= 0)
        return white;
    // There is no half-texel shift: whole values fall exactly on a texel. With a width of 4, u =
    // 0.6 gives 2.4, which mixes texels 2 and 3 with weights 0.6 and 0.4.
    const float fx = u * width, fy = v * height;
    const float flooredX = std::floor(fx), flooredY = std::floor(fy);
    // Coordinates far outside int range are pinned (NaN to 0); wrapping brings them back in.
    auto toIndex = [](float f) { return std::isnan(f) ? 0 : int(std::clamp(f, -1e9f, 1e9f)); };
    const int ix = toIndex(flooredX), iy = toIndex(flooredY);
    // The weights come from the floored values, so they are right for negative coordinates too:
    // -0.25 floors to -1 and leaves 0.75.
    const float tx = fx - flooredX, ty = fy - flooredY;
    ColorRGBAf c[4];
    if (IsAnyCompressedTextureFormatFamilyDXT(format))
    {
        // When all four texels lie inside the image, one block read decodes each DXT block once.
        // Otherwise every texel is fetched alone so that it can wrap. Both ways fill the array in
        // the same order: x first, then y.
        if (ix >= 0 && ix + 1 < width && iy >= 0 && iy + 1 < height)
            GetImagePixelBlock(data, width, height, format, ix, iy, 2, 2, c);
        else
            for (int i = 0; i < 4; ++i)
                c[i] = ToFloat(GetImagePixel(data, width, height, format, wrapMode, ix + (i & 1), iy + (i >> 1)));
    }
    else
    {
        if (!IsBilinearFormat(format))
        {
            ErrorString(kUnsupportedReadFormat);
            return white;
        }
        const int bytes = GetBytesFromTextureFormat(format);
        for (int i = 0; i < 4; ++i)
        {
            const int x = WrapCoordinate(ix + (i & 1), width, wrapMode), y = WrapCoordinate(iy + (i >> 1), height, wrapMode);
            ColorRGBA32 pixel;
            // The result needs no check, because the format test above admits only formats that
            // ReadPixel knows.
            ReadPixel(data + (size_t(y) * width + x) * bytes, format, pixel);
            c[i] = ToFloat(pixel);
        }
    }
    auto lerp = [](const ColorRGBAf& a, const ColorRGBAf& b, float t) { return a * (1.0f - t) + b * t; };
    return lerp(lerp(c[0], c[1], tx), lerp(c[2], c[3], tx), ty);
}

// Fills colors row by row, starting at row y, and needs room for blockWidth * blockHeight entries.
// Unlike the single-pixel reads it does not wrap: a rectangle that is not wholly inside the image
// fails before anything is written.
bool GetImagePixelBlock(const std::uint8_t* data, int width, int height, int format, int x, int y, int blockWidth,
                        int blockHeight, ColorRGBAf* colors)
{
    if (blockWidth < 1 || blockHeight < 1)
    {
        ErrorString("Width and height must be positive");
        return false;
    }
    // Each failing test replaces the message of the one before; only the last is logged.
    EngineString message;
    if (x < 0)
        message = Format("Texture rectangle is out of bounds (%d < 0)", x);
    if (y < 0)
        message = Format("Texture rectangle is out of bounds (%d < 0)", y);
    // Added in 64 bits, so a large x plus the width cannot overflow into a value that passes.
    if (std::int64_t(x) + blockWidth > width)
        message = Format("Texture rectangle is out of bounds (%d + %d > %d)", x, blockWidth, width);
    if (std::int64_t(y) + blockHeight > height)
        message = Format("Texture rectangle is out of bounds (%d + %d > %d)", y, blockHeight, height);
    if (!message.empty())
    {
        ErrorString(message);
        return false;
    }
    if (!data)
        return false;

    if (IsAnyCompressedTextureFormatFamilyDXT(format))
    {
        // Widens the rectangle to whole blocks. For x = 5 and a width of 6, left is 4 and right is
        // 14 rounded down to 12, so two blocks cover columns 4 to 11.
        const int left = x & ~3;
        const int right = (x + blockWidth + 3) & ~3, bottom = (y + blockHeight + 3) & ~3;
        const int decodedWidth = right - left;
        const int blocksPerRow = (width + 3) / 4;
        const int blockBytes = DXTBlockBytes(format);
        // The buffer holds one row of blocks, four pixel rows high. Up to 124 decoded columns (496
        // pixels) fit on the stack; 128 columns need 512 and go to the heap.
        const size_t bufferPixels = size_t(decodedWidth) * 4;
        std::uint8_t stackBuffer[500 * 4];
        std::uint8_t* buffer = bufferPixels < 500
                                   ? stackBuffer
                                   : static_cast<std::uint8_t*>(ZARVO_MALLOC(kMemTempAlloc, bufferPixels * 4));
        std::uint8_t pixels[16 * 4];
        ColorRGBAf* out = colors;
        for (int by = y & ~3; by < bottom; by += 4)
        {
            for (int bx = left; bx < right; bx += 4)
            {
                // A block decodes to 4 rows of 16 bytes, and each is placed in the buffer beside
                // those of the blocks to its left.
                DecodeDXTBlock(format, data + (size_t(by / 4) * blocksPerRow + bx / 4) * blockBytes, pixels);
                for (int r = 0; r < 4; ++r)
                    std::memcpy(buffer + (size_t(r) * decodedWidth + (bx - left)) * 4, pixels + r * 16, 16);
            }
            // Takes only the rows of this block row that were asked for. With y = 5 and a height
            // of 2, the block row at 4 yields rows 5 and 6. The output pointer runs on across
            // block rows.
            for (int r = std::max(y, by); r < std::min(y + blockHeight, by + 4); ++r)
                for (int c = x; c < x + blockWidth; ++c)
                {
                    const std::uint8_t* p = buffer + (size_t(r - by) * decodedWidth + (c - left)) * 4;
                    *out++ = ToFloat(ColorRGBA32(p[0], p[1], p[2], p[3]));
                }
        }
        if (buffer != stackBuffer)
            ZARVO_FREE(buffer, kMemTempAlloc);
        return true;
    }

    // Fewer formats than ReadPixel decodes: the two 4444 layouts are refused. After this test the
    // ReadPixel calls below cannot fail.
    if (format != kTexFormatARGB32 && format != kTexFormatRGBA32 && format != kTexFormatBGRA32 &&
        format != kTexFormatRGB24 && format != kTexFormatAlpha8 && format != kTexFormatRGB565)
    {
        ErrorString(kUnsupportedReadFormat);
        return false;
    }
    const int bytes = GetBytesFromTextureFormat(format);
    for (int r = y; r < y + blockHeight; ++r)
    {
        const std::uint8_t* p = data + (size_t(r) * width + x) * bytes;
        for (int c = 0; c < blockWidth; ++c, p += bytes)
        {
            ColorRGBA32 pixel;
            ReadPixel(p, format, pixel);
            *colors++ = ToFloat(pixel);
        }
    }
    return true;
}

// All checks come before the first write, so a false result leaves the pixels as they were. The
// colours are read row by row, in the order GetImagePixelBlock returns them.
bool SetImagePixelBlock(std::uint8_t* data, int width, int height, int format, int x, int y, int blockWidth,
                        int blockHeight, int pixelCount, const ColorRGBAf* colors)
{
    if (IsCompressedTextureFormat(format))
    {
        ErrorString(kUnsupportedWriteFormat);
        return false;
    }
    if (blockWidth < 1 || blockHeight < 1)
    {
        ErrorString("Width and height must be positive");
        return false;
    }
    // The product is formed in 64 bits, since two large sizes could overflow an int and seem to
    // fit.
    if (std::int64_t(blockWidth) * blockHeight > pixelCount)
    {
        ErrorString("Array size must be at least width*height");
        return false;
    }
    if (x < 0 || y < 0 || std::int64_t(x) + blockWidth > width || std::int64_t(y) + blockHeight > height)
    {
        ErrorString("Texture rectangle is out of bounds");
        return false;
    }
    if (format != kTexFormatAlpha8 && format != kTexFormatRGB24 && format != kTexFormatRGBA32 &&
        format != kTexFormatARGB32 && format != kTexFormatRGB565)
    {
        ErrorString(kUnsupportedWriteFormat);
        return false;
    }
    if (!data || !colors)
        return false;
    const int bytes = GetBytesFromTextureFormat(format);
    for (int r = y; r < y + blockHeight; ++r)
    {
        std::uint8_t* p = data + (size_t(r) * width + x) * bytes;
        for (int c = 0; c < blockWidth; ++c, p += bytes)
            WritePixel(p, format, *colors++);
    }
    return true;
}

// Builds each level from the one before it, directly behind it in the same memory, so data must
// already have room for the whole chain. Only level 0 has to be filled in beforehand.
void CreateMipMap(std::uint8_t* data, int width, int height, int depth, int format)
{
    if (!data || !IsImageFormat(format) || width <= 0 || height <= 0)
        return;
    depth = std::max(depth, 1);
    const int levels = CalculateMipMapCount(width, height, depth);
    const int bytes = GetBytesFromTextureFormat(format);
    std::uint8_t* previous = data;
    std::uint8_t* slice = nullptr;
    for (int level = 1; level < levels; ++level)
    {
        // Sizes halve rounding down and stop at 1, so 5x3 is followed by 2x1 and then 1x1.
        const int w = std::max(width / 2, 1), h = std::max(height / 2, 1), d = std::max(depth / 2, 1);
        const size_t previousSlice = size_t(width) * height * bytes, sliceBytes = size_t(w) * h * bytes;
        // The next level starts after all depth slices of the previous one, not just after the
        // first.
        std::uint8_t* next = previous + previousSlice * depth;
        ImageReference source(width, height, width * bytes, format, previous);
        if (depth < 2)
        {
            ImageReference target(w, h, w * bytes, format, next);
            target.BlitImage(source, ImageReference::kBlitBilinearScale);
        }
        else
        {
            // Allocated once, at the size of the first reduced level. Later levels are never
            // larger, so the same block serves them all.
            if (!slice)
                slice = static_cast<std::uint8_t*>(ZARVO_MALLOC(kMemTempAlloc, sliceBytes));
            ImageReference temp(w, h, w * bytes, format, slice);
            for (int k = 0; k < d; ++k)
            {
                // Slices 2k and 2k + 1 make one slice of the next level. An odd last slice is left
                // out: a depth of 5 gives 2 slices, made from slices 0 to 3.
                ImageReference first(width, height, width * bytes, format, previous + previousSlice * (2 * k));
                ImageReference second(width, height, width * bytes, format, previous + previousSlice * (2 * k + 1));
                std::uint8_t* out = next + sliceBytes * k;
                ImageReference target(w, h, w * bytes, format, out);
                target.BlitImage(first, ImageReference::kBlitBilinearScale);
                temp.BlitImage(second, ImageReference::kBlitBilinearScale);
                // The target holds the first scaled slice and the scratch the second. Their
                // average rounds down, so 10 and 13 give 11.
                for (size_t i = 0; i < sliceBytes; ++i)
                    out[i] = std::uint8_t((out[i] + slice[i]) >> 1);
            }
        }
        previous = next;
        width = w;
        height = h;
        depth = d;
    }
    ZARVO_FREE(slice, kMemTempAlloc);
}

void CopyCompressedBlocksWithPadding(int format, const std::uint8_t* source, int sourceWidth, int sourceHeight,
                                     std::uint8_t* destination, int destinationWidth, int destinationHeight, bool clear)
{
    // The formats named here use 8 bytes per 4x4 block; any other format is taken to use 16.
    const bool eightByteBlocks = format == kTexFormatDXT1 || format == kTexFormatETC_RGB4 || format == kTexFormatATC_RGB4 ||
                                 format == kTexFormatEAC_R || format == kTexFormatEAC_R_SIGNED ||
                                 format == kTexFormatETC2_RGB || format == kTexFormatETC2_RGBA1;
    const size_t blockBytes = eightByteBlocks ? 8 : 16;
    // Sizes round up to whole blocks, so 10 pixels count as 3 blocks.
    const int sourceRows = (sourceHeight + 3) / 4, sourceColumns = (sourceWidth + 3) / 4;
    const int destinationRows = (destinationHeight + 3) / 4, destinationColumns = (destinationWidth + 3) / 4;
    // A destination narrower or shorter than the source takes only what fits.
    const int rows = std::min(sourceRows, destinationRows), columns = std::min(sourceColumns, destinationColumns);
    for (int r = 0; r < rows; ++r)
    {
        // Rows are copied one at a time because the two images may differ in blocks per row. Going
        // from 8 to 16 pixels wide copies 2 of 4 blocks, and the clear flag zeroes the other 2.
        std::uint8_t* out = destination + size_t(r) * destinationColumns * blockBytes;
        std::memcpy(out, source + size_t(r) * sourceColumns * blockBytes, size_t(columns) * blockBytes);
        if (clear)
            std::memset(out + size_t(columns) * blockBytes, 0, size_t(destinationColumns - columns) * blockBytes);
    }
    // Block rows below the copied ones are zeroed too; without the flag, everything outside the
    // copied area keeps its old content.
    if (clear && destinationRows > rows)
        std::memset(destination + size_t(rows) * destinationColumns * blockBytes, 0,
                    size_t(destinationRows - rows) * destinationColumns * blockBytes);
}

// Source blocks are read without gaps, while the destination advances by its own blocks per row,
// which must be at least the number of source columns. Returns the destination's bytes per block
// row.
int ExpandDXT1ToDXT5(const std::uint8_t* source, int width, int height, std::uint8_t* destination,
                     int destinationBlocksPerRow)
{
    const int rows = (height + 3) / 4, columns = (width + 3) / 4;
    const int pitch = 16 * destinationBlocksPerRow;
    for (int r = 0; r < rows; ++r)
    {
        std::uint8_t* out = destination + size_t(r) * pitch;
        for (int c = 0; c < columns; ++c, source += 8, out += 16)
        {
            // A DXT5 block starts with 8 bytes of alpha. With both end values at 255 and every
            // index at 7, each texel decodes to 255, so the result is opaque. The DXT1 colour
            // block follows unchanged.
            std::memset(out, 0xFF, 8);
            std::memcpy(out + 8, source, 8);
        }
    }
    return pitch;
}

// Repeats the last used column to the right and then the last used row across the remaining rows.
// The order matters: the row copied is already padded to full width, so the corner area gets the
// corner pixel. With 5x3 used of 8x4, columns 5 to 7 are filled first, then row 3.
void PadImageEdges(ImageReference& image, int usedWidth, int usedHeight)
{
    std::uint8_t* data = image.GetImageData();
    const int width = image.GetWidth(), height = image.GetHeight();
    if (!data || usedWidth <= 0 || usedHeight <= 0)
        return;
    // A used size beyond the image is cut to it, which keeps the last column and row inside the
    // pixels.
    usedWidth = std::min(usedWidth, width);
    usedHeight = std::min(usedHeight, height);
    const int bytes = GetBytesFromTextureFormat(image.GetFormat());
    const int rowBytes = image.GetRowBytes();
    for (int y = 0; y < usedHeight; ++y)
    {
        std::uint8_t* row = data + size_t(y) * rowBytes;
        const std::uint8_t* last = row + size_t(usedWidth - 1) * bytes;
        for (int x = usedWidth; x < width; ++x)
            std::memcpy(row + size_t(x) * bytes, last, bytes);
    }
    const std::uint8_t* lastRow = data + size_t(usedHeight - 1) * rowBytes;
    for (int y = usedHeight; y < height; ++y)
        std::memcpy(data + size_t(y) * rowBytes, lastRow, size_t(width) * bytes);
}

// Multiplies each colour by its alpha in place and makes the pixel opaque. Pixels that are not
// 32-bit integers are left alone.
void DecodeRGBMPixels(int width, int height, std::uint8_t* pixels, int rowBytes, const imagecore::PixelFormat& format)
{
    if (!pixels || format.bits != 32 || format.isFloat)
        return;
    // Counts the zero bits below a channel's mask, so 0xFF0000 gives 16. The test for a zero mask
    // keeps a missing channel from looping forever; its shift is 0.
    auto shiftOf = [](std::uint32_t mask) {
        int shift = 0;
        while (mask && !(mask & 1u))
            mask >>= 1, ++shift;
        return shift;
    };
    const int shifts[3] = {shiftOf(format.redMask), shiftOf(format.greenMask), shiftOf(format.blueMask)};
    const int alphaShift = shiftOf(format.alphaMask);
    const std::uint32_t alphaMask = format.alphaMask;
    for (int y = 0; y < height; ++y)
    {
        std::uint8_t* p = pixels + size_t(y) * rowBytes;
        for (int x = 0; x < width; ++x, p += 4)
        {
            std::uint32_t word;
            // Copied into a word because the masks describe the pixel as one 32-bit value, and the
            // copy works at any alignment.
            std::memcpy(&word, p, 4);
            const std::uint32_t a = (word >> alphaShift) & 0xFF;
            // Starting from the full alpha mask leaves alpha at its maximum, since the multiplier
            // has been used up.
            std::uint32_t result = alphaMask;
            for (int i = 0; i < 3; ++i)
            {
                const std::uint32_t c = (word >> shifts[i]) & 0xFF;
                // Dividing by 510 after the factor 8 scales the colour by four times alpha / 255.
                // A colour of 40 with alpha 255 becomes 160, and with alpha 64 it becomes 40;
                // larger results stop at 255. The biggest product, 255 * 255 * 8 = 520200, fits
                // easily in 32 bits.
                result |= std::min<std::uint32_t>(255, c * a * 8 / 510) << shifts[i];
            }
            std::memcpy(p, &result, 4);
        }
    }
}

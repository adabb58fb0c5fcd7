#pragma once
// Pixel reads, writes and filtering on raw images (rows tightly packed at
// width x bytes per pixel), behind the scripts' texture pixel functions, and
// the block and edge helpers of texture padding. Errors are logged; nothing
// here allocates except the DXT block reads of large rectangles.

#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/ColorRGBAf.h"

#include <cstdint>

class ImageReference;
namespace imagecore
{
struct PixelFormat;
}

enum TextureWrapMode
{
    kTexWrapRepeat = 0,
    kTexWrapClamp = 1,
};

ColorRGBA32 GetImagePixel(const std::uint8_t* data, int width, int height, int format, int wrapMode, int x, int y);
void SetImagePixel(ImageReference& image, int x, int y, int wrapMode, const ColorRGBAf& color);
// u and v in texture coordinates (0..1 across the image), without a half-texel offset.
ColorRGBAf GetImagePixelBilinear(const std::uint8_t* data, int width, int height, int format, int wrapMode, float u, float v);
// Rows from y upwards in the image, written one after another to colors.
bool GetImagePixelBlock(const std::uint8_t* data, int width, int height, int format, int x, int y, int blockWidth,
                        int blockHeight, ColorRGBAf* colors);
bool SetImagePixelBlock(std::uint8_t* data, int width, int height, int format, int x, int y, int blockWidth,
                        int blockHeight, int pixelCount, const ColorRGBAf* colors);
// Fills every mip level after the first (levels packed one after another, each depth slices deep).
void CreateMipMap(std::uint8_t* data, int width, int height, int depth, int format);

// Copies rows of 4x4 blocks into a larger image's block rows; with clear the rest is zeroed.
void CopyCompressedBlocksWithPadding(int format, const std::uint8_t* source, int sourceWidth, int sourceHeight,
                                     std::uint8_t* destination, int destinationWidth, int destinationHeight, bool clear);
// Each DXT1 block as a DXT5 block with an opaque alpha block; returns the destination row pitch.
int ExpandDXT1ToDXT5(const std::uint8_t* source, int width, int height, std::uint8_t* destination,
                     int destinationBlocksPerRow);
// Replicates the last used column and row into the unused rest of the image.
void PadImageEdges(ImageReference& image, int usedWidth, int usedHeight);
// RGBM to plain colour in place, for 32-bit pixels: c = min(255, c x a x 8 / 510), alpha 255.
void DecodeRGBMPixels(int width, int height, std::uint8_t* pixels, int rowBytes, const imagecore::PixelFormat& format);

#pragma once
// The image kit: pixel surfaces described by a pixel format, and the four
// operations the texture code needs of them (blit with format conversion and
// optional scaling, blit at an offset, clear, vertical flip).
//
//   imagecore::Surface dst(width, height, pitch, formatA, pixelsA);
//   imagecore::Surface src(w, h, p, formatB, pixelsB);
//   imagecore::BlitSurface(dst, src, imagecore::kBlitBilinearScale);
//
// A format whose bits are 0 is unusable: operations on it do nothing and return false.

#include <cstdint>

namespace imagecore
{

// Bits per pixel and the four channel masks, applied to the little-endian value
// of the whole pixel. A float format instead holds four 32-bit floats, and
// names for red, green, blue and alpha the index of the float that holds it.
struct PixelFormat
{
    int bits = 0;
    std::uint32_t redMask = 0;
    std::uint32_t greenMask = 0;
    std::uint32_t blueMask = 0;
    std::uint32_t alphaMask = 0;
    bool isFloat = false;
    std::uint8_t floatChannel[4] = {0, 0, 0, 0};  // red, green, blue, alpha

    PixelFormat() = default;
    PixelFormat(int inBits, std::uint32_t red, std::uint32_t green, std::uint32_t blue, std::uint32_t alpha)
        : bits(inBits), redMask(red), greenMask(green), blueMask(blue), alphaMask(alpha) {}
    static PixelFormat Float(int red, int green, int blue, int alpha);

    // 8 to 32 bits in whole bytes with at least one channel, or a float layout of 128 bits.
    bool IsUsable() const;
    int GetBytesPerPixel() const { return bits / 8; }
    bool operator==(const PixelFormat& o) const;
};

struct Surface
{
    int width = 0;
    int height = 0;
    int pitch = 0;  // bytes from one row to the next
    PixelFormat format;
    std::uint8_t* image = nullptr;

    Surface() = default;
    Surface(int w, int h, int p, const PixelFormat& f, void* pixels)
        : width(w), height(h), pitch(p), format(f), image(static_cast<std::uint8_t*>(pixels)) {}
    bool IsUsable() const { return image && width > 0 && height > 0 && format.IsUsable(); }
};

enum BlitMode
{
    kBlitCopy = 0,            // the overlapping top-left rectangle, no scaling
    kBlitScale = 1,           // to the destination's size, nearest pixel
    kBlitBilinearScale = 2,   // to the destination's size, bilinear filter
};

enum ClearMode
{
    kClearAll = 0,    // every channel
    kClearColor = 1,  // red, green and blue; alpha kept
    kClearAlpha = 2,  // alpha only
};

// Converts between the formats in every mode. False when either surface is unusable or the mode unknown.
bool BlitSurface(Surface& destination, const Surface& source, int mode);
// Copies source with its top-left corner at (x, y) of destination, clipped to it.
bool BlitSurfaceAt(Surface& destination, const Surface& source, int x, int y);
// Fills with a colour given as bytes blue, green, red, alpha (as a little-endian word 0xAARRGGBB).
bool ClearSurface(Surface& destination, std::uint32_t colorBGRA, int mode);
// Reverses the order of the rows in place.
bool FlipSurfaceY(Surface& surface);

} // namespace imagecore

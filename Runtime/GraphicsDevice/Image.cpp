/*
 * Holds pixel images in memory and hands the pixel work to imagecore. An ImageReference is a view
 * with a size, row stride and format over pixels it does not own; Image adds ownership of the
 * block. Blits, flips and clears wrap the view in a temporary surface and do nothing on an empty
 * image. Formats that cannot hold plain pixels get no block, so the format test guards both the
 * views and the allocation.
 */
#include "Runtime/GraphicsDevice/Image.h"

#include "Platform/ImageCore/ImageCore.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"

#include <algorithm>

namespace
{
// Pixel blocks get spare bytes after the last row: filters may read a word past it.
const size_t kImageSpareBytes = 16;

imagecore::Surface ToSurface(const ImageReference& image)
{
    imagecore::PixelFormat format;
    TextureFormatToPixelFormat(image.GetFormat(), format);
    return imagecore::Surface(image.GetWidth(), image.GetHeight(), image.GetRowBytes(), format, image.GetImageData());
}

size_t ImageBytes(int width, int height, int format)
{
    // Used only to compare two sizes in SetSize. It adds one pixel to the rows, so it is not the
    // length that Allocate requests.
    return size_t(GetBytesFromTextureFormat(format)) + size_t(GetRowBytesFromWidthAndFormat(width, format)) * size_t(height);
}
} // namespace

bool IsImageFormat(int format)
{
    // The range test relies on the enum order: a format inserted between Alpha8 and BGR24 would be
    // accepted as a pixel format.
    return (format >= kTexFormatAlpha8 && format <= kTexFormatBGR24) || format == kTexFormatRGBA4444 ||
           format == kTexFormatBGRA32;
}

void TextureFormatToPixelFormat(int format, imagecore::PixelFormat& f)
{
    using imagecore::PixelFormat;
    // The masks run red, green, blue, alpha over the pixel read as a little-endian number. ARGB32
    // therefore has alpha in 0x000000FF, its first byte, while ARGB4444 is one 16-bit word with
    // alpha in the top bits, 0xF000.
    switch (format)
    {
    case kTexFormatAlpha8: f = PixelFormat(8, 0, 0, 0, 0xFF); break;
    case kTexFormatARGB4444: f = PixelFormat(16, 0x0F00, 0x00F0, 0x000F, 0xF000); break;
    case kTexFormatRGB24: f = PixelFormat(24, 0x0000FF, 0x00FF00, 0xFF0000, 0); break;
    case kTexFormatRGBA32: f = PixelFormat(32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000); break;
    case kTexFormatARGB32: f = PixelFormat(32, 0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF); break;
    case kTexFormatARGBFloat: f = PixelFormat::Float(1, 2, 3, 0); break;
    case kTexFormatRGB565: f = PixelFormat(16, 0xF800, 0x07E0, 0x001F, 0); break;
    case kTexFormatBGR24: f = PixelFormat(24, 0xFF0000, 0x00FF00, 0x0000FF, 0); break;
    case kTexFormatRGBA4444: f = PixelFormat(16, 0xF000, 0x0F00, 0x00F0, 0x000F); break;
    case kTexFormatBGRA32: f = PixelFormat(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000); break;
    default: f = PixelFormat(); break;
    }
}

ImageReference::ImageReference(int width, int height, int rowBytes, int format, void* pixels)
    : m_Format(format), m_Width(width), m_Height(height), m_RowBytes(rowBytes)
{
    // The size and format are kept even when the pixels are refused, so only the pointer tells
    // whether the view can be used.
    if (pixels && width > 0 && height > 0 && IsImageFormat(format))
        m_Image = static_cast<std::uint8_t*>(pixels);
}

ImageReference ImageReference::ClipImage(int x, int y, int width, int height) const
{
    if (IsEmpty())
    {
        ImageReference empty;
        empty.m_Format = m_Format;
        return empty;
    }
    // The corner is clamped before the size is cut. In an image 100 wide, x 90 with width 50
    // leaves 10; x -10 with width 50 becomes x 0 and still keeps 50.
    x = std::clamp(x, 0, m_Width);
    y = std::clamp(y, 0, m_Height);
    // In 64 bits: a huge width must not wrap past the image's edge.
    const int w = int(std::max<std::int64_t>(std::min<std::int64_t>(std::int64_t(x) + width, m_Width) - x, 0));
    const int h = int(std::max<std::int64_t>(std::min<std::int64_t>(std::int64_t(y) + height, m_Height) - y, 0));
    // The clip shares this image's pixels and keeps its row stride, so stepping down a row skips
    // what lies outside the rectangle. It must not be used after the block is freed.
    std::uint8_t* p = m_Image + ptrdiff_t(x) * GetBytesFromTextureFormat(m_Format) + ptrdiff_t(y) * m_RowBytes;
    return ImageReference(w, h, m_RowBytes, m_Format, p);
}

void ImageReference::BlitImage(const ImageReference& source, int mode)
{
    if (IsEmpty() || source.IsEmpty())
        return;
    imagecore::Surface d = ToSurface(*this);
    imagecore::BlitSurface(d, ToSurface(source), mode);
}

void ImageReference::BlitImageAt(int x, int y, const ImageReference& source)
{
    if (IsEmpty() || source.IsEmpty())
        return;
    imagecore::Surface d = ToSurface(*this);
    imagecore::BlitSurfaceAt(d, ToSurface(source), x, y);
}

void ImageReference::FlipImageY()
{
    if (IsEmpty())
        return;
    imagecore::Surface s = ToSurface(*this);
    imagecore::FlipSurfaceY(s);
}

void ImageReference::ClearImage(const ColorRGBA32& color, int mode)
{
    if (IsEmpty())
        return;
    imagecore::Surface s = ToSurface(*this);
    // Packs blue into the lowest byte and alpha into the highest: r 0x11, g 0x22, b 0x33, a 0x44
    // gives 0x44112233.
    const std::uint32_t bgra = std::uint32_t(color.b) | std::uint32_t(color.g) << 8 | std::uint32_t(color.r) << 16 |
                               std::uint32_t(color.a) << 24;
    imagecore::ClearSurface(s, bgra, mode);
}

std::uint8_t* Image::Allocate(int width, int height, int format, int& rowBytes)
{
    // Set before the refusal below, so the caller gets a stride even when no block is made.
    rowBytes = GetRowBytesFromWidthAndFormat(width, format);
    if (width <= 0 || height <= 0 || !IsImageFormat(format))
        return nullptr;
    return static_cast<std::uint8_t*>(
        ZARVO_MALLOC_ALIGNED(kMemDefault, size_t(rowBytes) * size_t(height) + kImageSpareBytes, 4));
}

void Image::Release()
{
    ZARVO_FREE(m_Image, kMemDefault);
    m_Image = nullptr;
}

Image::Image(int width, int height, int format)
{
    m_Format = format;
    m_Width = width;
    m_Height = height;
    m_Image = Allocate(width, height, format, m_RowBytes);
}

Image::~Image()
{
    Release();
}

void Image::SetSize(int width, int height, int format, bool exact)
{
    // Must be taken before the fields are overwritten, as the old size is worked out from them.
    const size_t oldBytes = ImageBytes(m_Width, m_Height, m_Format);
    const size_t newBytes = ImageBytes(width, height, format);
    m_Format = format;
    m_Width = width;
    m_Height = height;
    m_RowBytes = GetRowBytesFromWidthAndFormat(width, format);
    // A block kept for a format that cannot hold pixels, or an empty one, is reallocated too.
    if (newBytes > oldBytes || (exact && newBytes != oldBytes) || !m_Image || !IsImageFormat(format))
    {
        Release();
        int rowBytes = 0;
        m_Image = Allocate(width, height, format, rowBytes);
    }
}

void Image::ReformatImage(int width, int height, int format, int blitMode)
{
    if (width == m_Width && height == m_Height && format == m_Format)
        return;
    int rowBytes = 0;
    // The new block is filled while the old one still exists, because the blit reads from this
    // image; releasing first would leave it nothing to read. If no block can be made for the
    // format or size, the target is empty, the blit does nothing and the image ends up without
    // pixels.
    std::uint8_t* block = Allocate(width, height, format, rowBytes);
    ImageReference target(width, height, rowBytes, format, block);
    target.BlitImage(*this, blitMode);
    Release();
    m_Format = format;
    m_Width = width;
    m_Height = height;
    m_RowBytes = rowBytes;
    m_Image = block;
}

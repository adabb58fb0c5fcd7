#pragma once
// Pixels outside the graphics device: ImageReference views pixels somebody else
// owns, Image owns its block. Only uncompressed formats an image can convert
// (Alpha8 to BGR24, RGBA4444, BGRA32) keep their pixel pointer; every other
// format makes an empty reference, and operations on an empty one do nothing.
//
//   Image rgb(64, 64, kTexFormatRGB24);
//   ImageReference view = texturePixels.ClipImage(0, 0, 64, 64);
//   rgb.BlitImage(view, ImageReference::kBlitBilinearScale);

#include "Runtime/CoreServices/Math/ColorRGBA32.h"

#include <cstdint>

namespace imagecore
{
struct PixelFormat;
}

class ImageReference
{
public:
    enum BlitMode
    {
        kBlitCopy = 0,
        kBlitScale = 1,
        kBlitBilinearScale = 2,
    };
    enum ClearMode
    {
        kClearAll = 0,
        kClearColor = 1,
        kClearAlpha = 2,
    };

    ImageReference() = default;
    ImageReference(int width, int height, int rowBytes, int format, void* pixels);

    int GetFormat() const { return m_Format; }
    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    int GetRowBytes() const { return m_RowBytes; }
    std::uint8_t* GetImageData() const { return m_Image; }
    bool IsEmpty() const { return m_Image == nullptr; }

    // A view onto the part of the rectangle that lies inside the image.
    ImageReference ClipImage(int x, int y, int width, int height) const;
    // Converts or scales source into this image.
    void BlitImage(const ImageReference& source, int mode = kBlitCopy);
    // Copies source with its top-left corner at (x, y), clipped to this image.
    void BlitImageAt(int x, int y, const ImageReference& source);
    void FlipImageY();
    void ClearImage(const ColorRGBA32& color, int mode = kClearAll);

protected:
    int m_Format = 0;
    int m_Width = 0;
    int m_Height = 0;
    int m_RowBytes = 0;
    std::uint8_t* m_Image = nullptr;
};

class Image : public ImageReference
{
public:
    Image() = default;
    Image(int width, int height, int format);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Re-allocates (old contents lost) when the layout needs more bytes, or with exact whenever it differs.
    void SetSize(int width, int height, int format, bool exact = false);
    // Takes the new layout, carrying the pixels over with the blit mode given.
    void ReformatImage(int width, int height, int format, int blitMode = kBlitCopy);

private:
    static std::uint8_t* Allocate(int width, int height, int format, int& rowBytes);
    void Release();
};

// The image kit's descriptor of an image format; all zero (unusable) for the others.
void TextureFormatToPixelFormat(int format, imagecore::PixelFormat& pixelFormat);
// True for the formats an image reference keeps pixels for.
bool IsImageFormat(int format);

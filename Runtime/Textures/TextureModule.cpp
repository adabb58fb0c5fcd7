/*
 * Connects the engine's texture service interfaces to the code that does the work.
 * CreateTextureModule installs two static objects: one passes quality settings on to Texture, the
 * other sizes, decompresses, blits and RGBM-decodes images for the devices. DestroyTextureModule
 * installs null in their place; nothing is allocated or freed by either call.
 */
#include "Runtime/Textures/TextureModule.h"

#include "Platform/ImageCore/ImageCore.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/GraphicsDevice/TextureImageServices.h"
#include "Runtime/Scene/Settings/Services/TextureServices.h"
#include "Runtime/Textures/ImagePixels.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Textures/TextureDecompression.h"

namespace
{
class TextureModuleServices : public TextureServices
{
public:
    void SetAnisotropicFiltering(int mode) override { Texture::SetAnisotropicFiltering(mode); }
    void SetMasterTextureLimit(int limit, bool reupload) override { Texture::SetMasterTextureLimit(limit, reupload); }
};

TextureModuleServices s_TextureModuleServices;

ImageReference ToReference(const TextureImageView& view)
{
    return ImageReference(view.width, view.height, view.rowBytes, view.format, view.pixels);
}

// What the devices ask of the image kit when they cannot take a texture as stored.
class TextureModuleImages : public TextureImageServices
{
public:
    size_t ImageSize(int width, int height, int format) override { return CalculateImageSize(width, height, format); }
    bool Decompress(int format, int width, int height, const void* source, size_t sourceSize, int destinationWidth,
                    int destinationHeight, void* destination, size_t destinationSize) override
    {
        return DecompressImage(format, width, height, source, sourceSize, destinationWidth, destinationHeight,
                               destination, destinationSize);
    }
    bool Blit(const TextureImageView& source, const TextureImageView& destination) override
    {
        // Both formats and both pixel pointers are checked before the blit, so a refused call
        // returns false with the destination untouched.
        if (!IsImageFormat(source.format) || !IsImageFormat(destination.format) || !source.pixels ||
            !destination.pixels)
            return false;
        ImageReference target = ToReference(destination);
        const bool sameSize = source.width == destination.width && source.height == destination.height;
        // Equal sizes need no filtering and are copied; a 64x64 source for a 32x32 destination
        // takes the bilinear path.
        target.BlitImage(ToReference(source), sameSize ? ImageReference::kBlitCopy : ImageReference::kBlitBilinearScale);
        return true;
    }
    void DecodeRGBM(const TextureImageView& image) override
    {
        imagecore::PixelFormat format;
        TextureFormatToPixelFormat(image.format, format);
        // Decodes in place: the same pixels are input and output, at the image's own row pitch.
        DecodeRGBMPixels(image.width, image.height, static_cast<std::uint8_t*>(image.pixels), image.rowBytes, format);
    }
};

TextureModuleImages s_TextureModuleImages;
} // namespace

void CreateTextureModule()
{
    TextureServices::Install(&s_TextureModuleServices);
    TextureImageServices::Install(&s_TextureModuleImages);
}

void DestroyTextureModule()
{
    // The installed objects are static and outlive this call, so only the pointers to them are
    // withdrawn.
    TextureServices::Install(nullptr);
    TextureImageServices::Install(nullptr);
}

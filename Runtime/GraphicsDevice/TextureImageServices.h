#pragma once
// What a device needs from the texture code above it to upload a texture it
// cannot take as stored: image sizes, software decoding of compressed
// formats, format conversion and scaling, RGBM decoding. The texture module
// installs it at engine start; until then an upload that needs it logs that
// it is missing and uploads nothing.

#include "Runtime/CoreServices/Modules/Service.h"

#include <cstddef>
#include <cstdint>

// Pixels somebody else owns, as the device hands them around.
struct TextureImageView
{
    int width = 0;
    int height = 0;
    int rowBytes = 0;
    int format = 0;
    void* pixels = nullptr;
};

class TextureImageServices : public Service<TextureImageServices>
{
public:
    static constexpr const char* kServiceName = "The texture image kit";
    static constexpr const char* kMissingText =
        "The texture image tools are not built into this program: compressed and encoded textures cannot be read back";
    virtual ~TextureImageServices() = default;

    // Bytes of one image of the format; 0 without the kit.
    virtual size_t ImageSize(int width, int height, int format)
    {
        (void)width, (void)height, (void)format;
        ReportMissing("ImageSize");
        return 0;
    }
    // Decodes one compressed level into 32-bit pixels (bytes red, green,
    // blue, alpha) of destinationWidth x destinationHeight.
    virtual bool Decompress(int format, int width, int height, const void* source, size_t sourceSize,
                            int destinationWidth, int destinationHeight, void* destination, size_t destinationSize)
    {
        (void)format, (void)width, (void)height, (void)source, (void)sourceSize, (void)destinationWidth;
        (void)destinationHeight, (void)destination, (void)destinationSize;
        ReportMissing("Decompress");
        return false;
    }
    // Converts source into destination's format, scaling when the sizes differ.
    virtual bool Blit(const TextureImageView& source, const TextureImageView& destination)
    {
        (void)source, (void)destination;
        ReportMissing("Blit");
        return false;
    }
    // RGBM to plain colour in place, for RGBA32 pixels.
    virtual void DecodeRGBM(const TextureImageView& image)
    {
        (void)image;
        ReportMissing("DecodeRGBM");
    }
};

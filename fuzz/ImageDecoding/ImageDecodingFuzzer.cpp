// Image file bytes as a script hands them to a texture: decoded, or else the
// error image shown; every texel of what was loaded is then read back. The
// same bytes go into a DXT texture too, through the compressor, and what the
// plain texture holds is encoded again.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/Textures/ImageDecoding.h"
#include "Runtime/Textures/Texture2D.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

namespace
{
void ReadBack(const Texture2D& texture)
{
    const uint8_t* pixels = texture.GetRawImageData();
    const size_t bytes = CalculateImageSize(texture.GetDataWidth(), texture.GetDataHeight(), texture.GetTextureFormat());
    volatile unsigned sum = 0;
    for (size_t i = 0; pixels != nullptr && i < bytes; ++i)
        sum = sum + pixels[i];
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    GetGraphicsCaps().hasS3TCCompression = true;
    // A few hundred bytes can describe a picture of many megapixels. Such a
    // picture is decoded into a texture without mip maps and read back; making
    // its mip maps, compressing it and encoding it again under the sanitizers
    // takes longer than the input timeout while teaching nothing that a small
    // picture does not.
    constexpr int64_t kLargestRecodedPixels = 1 << 20;
    struct Pass
    {
        int format;
        int flags;
    };
    for (const Pass& pass : {Pass{kTexFormatARGB32, 0}, Pass{kTexFormatARGB32, Texture2D::kMipmapMask},
                             Pass{kTexFormatDXT1, Texture2D::kMipmapMask}})
    {
        const int format = pass.format;
        Texture2D* texture =
            static_cast<Texture2D*>(Object::CreateByClassID(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
        if (texture == nullptr)
            return 0;
        texture->InitTexture(4, 4, format, pass.flags, 1);
        LoadImage(*texture, data, size, format == kTexFormatDXT1 ? kImageCompressionHighQuality : kImageCompressionNone);
        ReadBack(*texture);
        const bool large = int64_t(texture->GetDataWidth()) * texture->GetDataHeight() > kLargestRecodedPixels;
        if (large)
        {
            DestroyOneObject(texture);
            break;
        }
        if (format == kTexFormatARGB32 && pass.flags != 0)
        {
            dynamic_array<std::uint8_t> png(kMemTempAlloc);
            texture->EncodeToPNG(png);
        }
        DestroyOneObject(texture);
    }
    return 0;
}

// Image file bytes as a script hands them to a texture: decoded, or else the
// error image shown; every texel of what was loaded is then read back. The
// same bytes go into a DXT texture too, through the compressor, and what the
// plain texture holds is encoded again.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/Textures/ImageDecoding.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TextureFormat.h"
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
    for (int format : {kTexFormatARGB32, kTexFormatDXT1})
    {
        Texture2D* texture =
            static_cast<Texture2D*>(Object::CreateByClassID(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
        if (texture == nullptr)
            return 0;
        texture->InitTexture(4, 4, format, Texture2D::kMipmapMask, 1);
        LoadImage(*texture, data, size, format == kTexFormatDXT1 ? kImageCompressionHighQuality : kImageCompressionNone);
        ReadBack(*texture);
        if (format == kTexFormatARGB32)
        {
            dynamic_array<std::uint8_t> png(kMemTempAlloc);
            texture->EncodeToPNG(png);
        }
        DestroyOneObject(texture);
    }
    return 0;
}

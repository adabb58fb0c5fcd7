// Image file bytes as a script hands them to a texture: decoded, or else the
// error image shown; every texel of what was loaded is then read back.

#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/Textures/ImageDecoding.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TextureFormat.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    Texture2D* texture =
        static_cast<Texture2D*>(Object::CreateByClassID(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
    if (texture == nullptr)
        return 0;
    LoadImage(*texture, data, size);
    const uint8_t* pixels = texture->GetRawImageData();
    const size_t bytes = CalculateImageSize(texture->GetDataWidth(), texture->GetDataHeight(), texture->GetTextureFormat());
    volatile unsigned sum = 0;
    for (size_t i = 0; pixels != nullptr && i < bytes; ++i)
        sum = sum + pixels[i];
    DestroyOneObject(texture);
    return 0;
}

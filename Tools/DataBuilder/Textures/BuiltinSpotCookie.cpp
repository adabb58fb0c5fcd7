#include "Tools/DataBuilder/Textures/TextureDescription.h"

#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/Textures/ImagePixels.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tools/DataBuilder/DataBuilder.h"

#include <algorithm>
#include <cmath>

namespace databuilder
{
namespace
{
// Where the player's built-in resource table finds "Soft.psd".
constexpr SInt64 kSoftCookiePathID = 10001;
constexpr int kSoftCookieSize = 64;
} // namespace

void AddBuiltinSpotCookie(DataBuilder& builder, const std::string& file)
{
    Texture2D* cookie =
        static_cast<Texture2D*>(Object::CreateByClassID(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
    if (!cookie)
        return;
    if (cookie->InitTexture(kSoftCookieSize, kSoftCookieSize, kTexFormatAlpha8, Texture2D::kMipmapMask, 1))
    {
        // Full in the middle, smoothly to nothing at the rim of the cone: a
        // spot light without a cookie of its own lights a soft disc.
        std::uint8_t* pixels = cookie->GetRawImageData();
        const float half = kSoftCookieSize * 0.5f;
        for (int y = 0; y < kSoftCookieSize; ++y)
            for (int x = 0; x < kSoftCookieSize; ++x)
            {
                const float dx = (float(x) + 0.5f - half) / half;
                const float dy = (float(y) + 0.5f - half) / half;
                const float d = std::min(1.0f, std::sqrt(dx * dx + dy * dy));
                const float s = 1.0f - d * d * (3.0f - 2.0f * d);
                pixels[y * kSoftCookieSize + x] = std::uint8_t(std::lround(s * 255.0f));
            }
        cookie->SetWrapMode(kTexWrapClamp);
        cookie->UpdateImageData();
        cookie->SetName("Soft");
        if (BuilderFile* target = builder.FindFile(file))
            target->nextPathID = kSoftCookiePathID;
        if (BuilderObject* object = builder.AddLiveObject(file, "", *cookie))
            object->pathID = kSoftCookiePathID;
    }
    DestroyOneObject(cookie);
}
} // namespace databuilder

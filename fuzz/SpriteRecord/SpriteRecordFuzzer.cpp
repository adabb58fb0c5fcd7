// A stored sprite. The first byte picks the reader (native or swapped byte
// order, or the type-tree checked reader with the code's own tree); the rest
// is the record. What was read is loaded and asked what a renderer and the
// scripts ask (bounds, padding, UVs), the whole-pixel rectangle its pixels
// would be read from is taken against a small texture, and the sprite is made
// again at run time from the stored rectangle on that texture. Geometry that
// survives reading must be drawable: every index inside the vertices.

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Textures/Sprite.h"
#include "Runtime/Textures/Texture2D.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstdlib>

namespace
{
void CheckDrawable(const Sprite& sprite)
{
    const SpriteRenderData& rd = sprite.GetRenderData();
    if (rd.vertices.size() > Sprite::kMaxVertices || rd.indices.size() % 3 != 0)
        std::abort();
    for (std::uint16_t index : rd.indices)
        if (index >= rd.vertices.size())
            std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    static GfxDeviceNull device;
    if (!IsGfxDevice())
        SetGfxDevice(&device);
    static Texture2D* texture = [] {
        Texture2D* made = NewResetObject<Texture2D>();
        made->InitTexture(64, 32, kTexFormatARGB32, 0);
        return made;
    }();
    if (size < 1)
        return 0;
    static const StoredRecordReader kReaders[] = {kReadNative, kReadSwapped, kReadTypeTreeChecked, kReadNative};
    Sprite* sprite = NewResetObject<Sprite>();
    ReadStoredRecord(*sprite, kReaders[data[0] & 3], data + 1, size - 1);
    CheckDrawable(*sprite);
    sprite->FinishLoading(kDidLoadFromDisk);
    sprite->GetBounds(1, 2);
    sprite->GetPadding();
    sprite->GetOuterUV();
    sprite->GetInnerUV();

    const SpritePixelRect pixels = GetSpritePixelRect(sprite->GetRect(), texture->GetDataWidth(), texture->GetDataHeight());
    if (pixels.x0 < 0 || pixels.y0 < 0 || pixels.x1 > 64 || pixels.y1 > 32 || pixels.Width() * pixels.Height() > 64 * 32)
        std::abort();

    sprite->Initialize(*texture, sprite->GetRect(), Vector2f(0.5f, 0.25f), sprite->GetPixelsToUnits(),
                       sprite->GetExtrude(), 1, sprite->GetBorder());
    CheckDrawable(*sprite);
    sprite->FinishLoading(kDefaultAwakeFromLoad);
    sprite->GetInnerUV();
    DestroyOneObject(sprite);
    return 0;
}

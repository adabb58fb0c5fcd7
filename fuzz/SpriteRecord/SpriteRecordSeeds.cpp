// Seeds: a centred sprite, a nine-sliced one cut from the middle of its
// texture with its pivot at a corner, and one whose rectangle starts outside
// its texture, written by the engine's own writer behind each selector byte
// the target reads.

#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Textures/Sprite.h"
#include "Runtime/Textures/Texture2D.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    StartFuzzEngine();
    const std::string folder = argv[1];
    bool ok = true;

    auto* texture = NewResetObject<Texture2D>();
    texture->InitTexture(128, 64, kTexFormatARGB32, 0);
    struct Seed
    {
        const char* name;
        Rectf rect;
        Vector2f pivot;
        Vector4f border;
    };
    const Seed seeds[] = {
        {"centred", Rectf(0, 0, 64, 64), Vector2f(0.5f, 0.5f), Vector4f(0, 0, 0, 0)},
        {"sliced", Rectf(32, 8, 48, 40), Vector2f(0, 1), Vector4f(2, 3, 4, 5)},
        {"outside", Rectf(-4, -2, 40, 80), Vector2f(0.5f, 0), Vector4f(0, 0, 0, 0)},
    };
    for (const Seed& seed : seeds)
    {
        auto* sprite = NewResetObject<Sprite>();
        sprite->SetName(seed.name);
        sprite->Initialize(*texture, seed.rect, seed.pivot, 100, 1, 0, seed.border);
        sprite->FinishLoading(kDefaultAwakeFromLoad);
        ok &= WriteStoredRecordSeeds(folder, seed.name, *sprite, 0);
        DestroyOneObject(sprite);
    }
    DestroyOneObject(texture);
    return ok ? 0 : 1;
}

// Pixels for the tight-mesh generator: a header of width and height (1 to 64
// each), alpha threshold, extrude (0 to 31), hole detection and detail, then
// alpha bytes (repeated when too few). The outlines and the mesh are built;
// every index must be inside the vertices and every vertex inside the
// rectangle. The same bytes then become a texture that a tight sprite is cut
// from, its geometry drawable.

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Textures/Sprite.h"
#include "Runtime/Textures/SpriteMeshGenerator.h"
#include "Runtime/Textures/Texture2D.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    static GfxDeviceNull device;
    if (!IsGfxDevice())
        SetGfxDevice(&device);
    if (size < 6)
        return 0;
    const int width = 1 + data[0] % 64, height = 1 + data[1] % 64;
    const std::uint8_t threshold = data[2];
    const unsigned extrude = data[3] % 32;
    const bool holes = (data[4] & 1) != 0;
    // 0: automatic; else 0 .. 1 in 1/254 steps.
    const float reduction = data[5] == 0 ? -1.0f : float(data[5] - 1) / 254.0f;
    const std::uint8_t* alpha = data + 6;
    const size_t alphaCount = size - 6;

    std::vector<std::uint8_t> rgba(size_t(width) * size_t(height) * 4, 0);
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i)
        rgba[i * 4 + 3] = alphaCount ? alpha[i % alphaCount] : 0;
    const SpriteShape shape = BuildSpriteShape(rgba.data(), width, height, reduction, threshold, holes, extrude, true);
    if (shape.indices.size() % 3 != 0)
        std::abort();
    for (std::uint32_t index : shape.indices)
        if (index >= shape.vertices.size())
            std::abort();
    for (const Vector2f& vertex : shape.vertices)
        if (!(vertex.x >= 0 && vertex.x <= width && vertex.y >= 0 && vertex.y <= height))
            std::abort();

    Texture2D* texture = NewResetObject<Texture2D>();
    texture->InitTexture(width, height, kTexFormatARGB32, 0);
    texture->SetPixels32(0, reinterpret_cast<const ColorRGBA32*>(rgba.data()), size_t(width) * size_t(height));
    Sprite* sprite = NewResetObject<Sprite>();
    sprite->Initialize(*texture, Rectf(0, 0, float(width), float(height)), Vector2f(0.5f, 0.5f), 100, extrude,
                       kSpriteMeshTight, Vector4f(0, 0, 0, 0));
    const SpriteRenderData& rd = sprite->GetRenderData();
    for (std::uint16_t index : rd.indices)
        if (index >= rd.vertices.size())
            std::abort();
    DestroyOneObject(sprite);
    DestroyOneObject(texture);
    return 0;
}

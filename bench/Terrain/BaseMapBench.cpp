// A 512 x 512 base map blended from four layers (256 x 256 textures tiled
// eight times across a 512 x 512 terrain, so read at mip 2) under random
// weights, against a plain loop of the same 16.16 fixed-point blend over the
// same decoded pixels and weights.
//
// BM_RecalculateBasemap: SplatDatabase::RecalculateBasemap without the upload
// (it also decodes the layers' mip levels and the alpha maps, and rebuilds the
// base map's mip maps). BM_PlainBlend: the peer, the blend alone. Both sum
// their texels so that they are seen to agree. The program ends with ours as
// a multiple of the peer.

#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Textures/Texture2D.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/BenchSupport/StartObjectModel.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace
{
constexpr int kBase = 512;
constexpr int kLayers = 4;

struct Scene
{
    TerrainData* data = nullptr;
    // The peer's inputs: each layer's mip 2 (64 x 64, red first) and the weights.
    std::vector<std::uint32_t> pixels[kLayers];
    std::vector<std::uint8_t> weights;
    int alphaResolution = 0;
};

Scene& GetScene()
{
    static Scene* scene = nullptr;
    if (scene)
        return *scene;
    StartObjectModelOnce();
    scene = new Scene();
    auto* data = static_cast<TerrainData*>(
        Object::CreateByClassID(ClassID(TerrainData), 0, kMemBaseObject, kCreateObjectDefault));
    data->Reset();
    data->GetHeightmap().SetResolution(33);
    data->GetHeightmap().SetSize(Vector3f(512, 10, 512));
    std::mt19937 random(7);
    std::vector<SplatPrototype> layers(kLayers);
    for (int l = 0; l < kLayers; ++l)
    {
        auto* texture =
            static_cast<Texture2D*>(Object::CreateByClassID(ClassID(Texture2D), 0, kMemTexture, kCreateObjectDefault));
        texture->Reset();
        texture->InitTexture(256, 256, kTexFormatRGBA32, Texture2D::kMipmapMask);
        std::vector<ColorRGBA32> colors(256 * 256);
        for (ColorRGBA32& c : colors)
            c = ColorRGBA32(std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random()), 255);
        texture->SetPixels32(0, colors.data(), colors.size());
        texture->RebuildMipMap();
        layers[size_t(l)].texture.SetInstanceID(texture->GetInstanceID());
        layers[size_t(l)].tileSize = Vector2f(64, 64);
        std::vector<ColorRGBA32> level(64 * 64);
        if (!texture->GetPixels32(2, level.data(), level.size()))
            std::abort();
        for (const ColorRGBA32& c : level)
            scene->pixels[l].push_back(std::uint32_t(c.r) | std::uint32_t(c.g) << 8 | std::uint32_t(c.b) << 16 |
                                       std::uint32_t(c.a) << 24);
    }
    SplatDatabase& splats = data->GetSplatDatabase();
    splats.SetSplatPrototypes(layers);
    std::vector<float> weights(size_t(512) * 512 * kLayers);
    for (size_t t = 0; t < weights.size(); t += kLayers)
    {
        float sum = 0, w[kLayers];
        for (float& v : w)
            sum += v = float(random() % 1000) + 1;
        for (int l = 0; l < kLayers; ++l)
            weights[t + size_t(l)] = w[l] / sum;
    }
    splats.SetAlphamaps(0, 0, 512, 512, weights.data());
    splats.SetBaseMapResolution(kBase);
    splats.GetAlphamapBytes(scene->weights, scene->alphaResolution);
    scene->data = data;
    return *scene;
}

std::uint64_t Sum(const std::uint32_t* texels, size_t count)
{
    std::uint64_t sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += texels[i];
    return sum;
}

// The blend of the base map, written plainly: 64 x 64 sources tiled 8 times, u and v from the middle of the first texel.
void PlainBlend(const Scene& scene, std::vector<std::uint32_t>& out)
{
    constexpr std::uint32_t mw = 64, step = std::uint32_t(64.0 * 8 / kBase * 65536), mask = mw * 65536 - 1;
    const int ra = scene.alphaResolution;
    const std::uint32_t a = std::uint32_t((long long)ra * 65536 / kBase);
    std::uint32_t v = (step / 2) & mask;
    for (int y = 0; y < kBase; ++y)
    {
        const std::uint8_t* weightRow = scene.weights.data() + size_t((std::uint32_t(y) * a) >> 16) * ra * kLayers;
        const size_t rowStart = size_t(v >> 16) * mw;
        std::uint32_t u = (step / 2) & mask;
        for (int x = 0; x < kBase; ++x)
        {
            const std::uint8_t* w = weightRow + size_t((std::uint32_t(x) * a) >> 16) * kLayers;
            std::uint32_t texel = 0;
            for (int l = 0; l < kLayers; ++l)
            {
                const std::uint32_t c = scene.pixels[l][rowStart + (u >> 16)];
                texel += (((c & 0x00FF00FFu) * w[l] >> 8) & 0x00FF00FFu) + ((((c >> 8) & 0xFFu) * w[l]) & 0xFF00u);
            }
            u = (u + step) & mask;
            out[size_t(y) * kBase + size_t(x)] = texel;
        }
        v = (v + step) & mask;
    }
}

void BM_RecalculateBasemap(benchmark::State& state)
{
    Scene& scene = GetScene();
    SplatDatabase& splats = scene.data->GetSplatDatabase();
    for (auto _ : state)
        splats.RecalculateBasemap(false);
    state.counters["sum"] = double(Sum(reinterpret_cast<const std::uint32_t*>(splats.GetBaseMap()->GetRawImageData()),
                                       size_t(kBase) * kBase));
}

void BM_PlainBlend(benchmark::State& state)
{
    Scene& scene = GetScene();
    std::vector<std::uint32_t> out(size_t(kBase) * kBase);
    for (auto _ : state)
    {
        PlainBlend(scene, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["sum"] = double(Sum(out.data(), out.size()));
    const std::uint32_t* ours = reinterpret_cast<const std::uint32_t*>(scene.data->GetSplatDatabase().GetBaseMap()->GetRawImageData());
    if (Sum(ours, out.size()) != Sum(out.data(), out.size()))
    {
        std::fprintf(stderr, "the peer's texels differ from the base map's\n");
        std::exit(1);
    }
}

BENCHMARK(BM_RecalculateBasemap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainBlend)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(
        argc, argv,
        {{"BM_RecalculateBasemap", "BM_PlainBlend",
          "the same blend in a plain loop, without decoding the layers or making the mip maps"}});
}

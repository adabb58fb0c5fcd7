// A material's pass set-up as a draw asks for it: replayed from the
// recording the device client made of the first set-up, against the same
// pass set up without a recording each time (the null device directly, which
// records nothing). The pass reads eight material values and two textures.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDeviceClient.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/BenchSupport/StartObjectModel.h"
#include "bench/Shaders/BenchShaderText.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace
{
Material* MakeMaterial()
{
    StartObjectModelOnce();
    auto* shader =
        static_cast<Shader*>(Object::CreateByClassID(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
    shader->SetScript(EngineString(kBenchLitShaderText));
    if (!shader->IsSupported())
    {
        std::fprintf(stderr, "the benchmark's shader did not build\n");
        std::exit(1);
    }
    return Material::CreateMaterial(shader, kHideAndDontSave);
}

void DestroyMaterial(Material* material)
{
    Shader* shader = material->GetShaderReference();
    DestroyOneObject(material);
    DestroyOneObject(shader);
}

void BM_SetPassReplayed(benchmark::State& state)
{
    // The client checks combiners against the device's capabilities, which
    // device creation fills in; this benchmark makes its device itself.
    FillNullDeviceCaps(GetGraphicsCaps());
    // The worker owns the real device from here on.
    GfxDeviceClient client(false, false, GfxDeviceClient::kDefaultStreamSize);
    if (!client.StartWorker(ZARVO_NEW(GfxDeviceNull, kMemGfxDevice)(), false))
    {
        state.SkipWithError("no device client");
        return;
    }
    SetGfxDevice(&client);
    Material* material = MakeMaterial();
    material->SetPass(0, 0);  // records
    for (auto _ : state)
        benchmark::DoNotOptimize(material->SetPass(0, 0));
    state.SetItemsProcessed(state.iterations());
    DestroyMaterial(material);
    SetGfxDevice(nullptr);
}
BENCHMARK(BM_SetPassReplayed);

void BM_SetPassUnrecorded(benchmark::State& state)
{
    FillNullDeviceCaps(GetGraphicsCaps());
    GfxDeviceNull device;
    SetGfxDevice(&device);
    Material* material = MakeMaterial();
    for (auto _ : state)
        benchmark::DoNotOptimize(material->SetPass(0, 0));
    state.SetItemsProcessed(state.iterations());
    DestroyMaterial(material);
    SetGfxDevice(nullptr);
}
BENCHMARK(BM_SetPassUnrecorded);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, {{"BM_SetPassReplayed", "BM_SetPassUnrecorded", "unrecorded set-up"}});
}

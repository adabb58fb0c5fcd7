// Applying one fixed-function pass on the null device, as a draw does: fog,
// programs, lighting and material colours, the constant colour, the cached
// render state and the texture combiners, with eight material values and two
// textures read from the material's sheet. The ceiling is the same device
// calls issued directly with values computed beforehand.

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/Shaders/FixedFunctionState.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/RuntimeShaderBuilder.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Shaders/ShaderText/ShaderCompileMessages.h"
#include "Runtime/Shaders/ShaderText/ShaderParseTree.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/Shaders/BenchShaderText.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
struct ApplyFixture
{
    ApplyFixture()
    {
        SetGfxDevice(&device);
        InitializeShaderSystem();
        ShaderDependencies dependencies;
        ShaderCompileMessages messages;
        ShaderParseTree* tree = nullptr;
        runtime = ParseShaderText(kBenchLitShaderText, std::strlen(kBenchLitShaderText), dependencies, true, &tree, messages,
                                  kGfxRendererNull, nullptr);
        ZARVO_DELETE(tree, kMemShader);
        if (!runtime)
        {
            std::fprintf(stderr, "the benchmark's shader did not build\n");
            std::exit(1);
        }
        runtime->RecalculateSubShaderSelection();
        pass = runtime->subShaders[0]->passes[0];
        sheet = PropertySheet::CreateCopy(*runtime->defaults);
        key = 0;
    }
    ~ApplyFixture()
    {
        sheet->Release();
        ZARVO_DELETE(runtime, kMemShader);
        CleanupShaderSystem();
        SetGfxDevice(nullptr);
    }

    GfxDeviceNull device;
    RuntimeShader* runtime = nullptr;
    ShaderPass* pass = nullptr;
    PropertySheet* sheet = nullptr;
    uint32_t key = 0;
};

void BM_ApplyPass(benchmark::State& state)
{
    ApplyFixture fixture;
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture.pass->ApplyPass(fixture.key, fixture.sheet, nullptr));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApplyPass);

void BM_DirectDeviceCalls(benchmark::State& state)
{
    ApplyFixture fixture;
    // Reached through an opaque pointer, as the pass reaches the current
    // device: seen as the null device, the compiler would inline its empty
    // calls and time nothing.
    GfxDevice* current = &fixture.device;
    benchmark::DoNotOptimize(current);
    GfxDevice& device = *current;
    const ShaderPass::StateCacheEntry& states = fixture.pass->stateCache[0];
    GpuSubProgram* noPrograms[kShaderTypeCount] = {};
    const float color[4] = {1, 1, 1, 1};
    const float ambient[4] = {0.2f, 0.2f, 0.2f, 1};
    const float emission[4] = {0, 0, 0, 0};
    for (auto _ : state)
    {
        device.DisableFog();
        device.SetShadersMainThread(noPrograms, nullptr);
        device.SetFFLighting(true, false, 0);
        device.SetMaterial(ambient, color, color, emission, 0.5f);
        device.SetColor(color);
        device.SetBlendState(states.blend, 0.5f);
        device.SetDepthState(states.depth);
        device.SetRasterState(states.raster);
        device.SetStencilState(states.stencil, 0);
        device.SetTextureCombiners(fixture.pass->textureCombiners,
                                   PassCombinerValues(fixture.pass->textureStages.data(),
                                                      fixture.pass->textureStages.size(), fixture.sheet));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectDeviceCalls);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, {{"BM_ApplyPass", "BM_DirectDeviceCalls", "direct device calls"}});
}

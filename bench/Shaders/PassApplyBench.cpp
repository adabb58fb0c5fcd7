// One pass's per-draw work as the renderer does it before a draw: the
// program variant for the enabled keywords (a memo hit), sixteen property
// lookups with fallback (sheet, global sheet, device built-ins) and a
// state-cache hit; against plain array reads of the same values, which no
// lookup can beat.

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/Shaders/PassProgram.h"
#include "Runtime/Shaders/PropertyLookup.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
constexpr int kLookups = 16;
constexpr int kVariants = 12;
constexpr int kStateKeys = 8;

struct PassFixture
{
    PassFixture()
    {
        SetGfxDevice(&device);
        program = ZARVO_NEW(PassProgram, kMemShader)(1, -1);
        // Multiplying by 0x10001 puts i in both the low and the high 16 bits, so the twelve masks
        // are distinct: variant 5 is added under 0x50005, the mask BM_PassPerDrawWork asks for.
        for (int i = 0; i < kVariants; ++i)
            program->AddVariant(ZARVO_NEW(ShaderVariantProgram, kMemShader)(), uint64_t(i) * 0x10001u);
        pass = ZARVO_NEW(ShaderPass, kMemShader)(kShaderPassNormal);
        // Asks once for each of the keys 0, 7919, 15838 up to 55433, outside any timed loop, so
        // that the key BM_PassPerDrawWork uses has been asked for before.
        for (int key = 0; key < kStateKeys; ++key)
            pass->GetStatesForKey(uint32_t(key) * 7919u, sheet);
        // Half the values in the material's sheet, a quarter global, a quarter built-in.
        for (int i = 0; i < kLookups; ++i)
        {
            const std::string text = "_Property" + std::to_string(i);
            FastPropertyName name(text.c_str());
            // By i % 4, remainders 0 and 1 go to the sheet, 2 to the global sheet and 3 to the
            // built-in. So _Property2 is global, while entries 3, 7, 11 and 15 all hold the same
            // name, _Time, and set no value here.
            if (i % 4 == 3)
                name.Init("_Time");
            else if (i % 4 == 2)
                GetGlobalProperties().SetVector(name, Vector4f(float(i), 0, 0, 1));
            else
                sheet->SetVector(name, Vector4f(float(i), 1, 2, 3));
            names.push_back(name);
            // One value for each name, wherever the name's own value lives, so both benchmarks
            // read sixteen values per iteration.
            plainValues.push_back(Vector4f(float(i), 1, 2, 3));
        }
        // Copies the pointers only. The destructor releases the program and not these, so they
        // must not be used after it.
        plainVariants.assign(program->variants.begin(), program->variants.end());
    }
    // The device is unset last, after the objects and the shader system are gone. The device
    // member itself is destroyed only after this body, so it outlives every call made here.
    ~PassFixture()
    {
        program->Release();
        pass->Release();
        sheet->Release();
        CleanupShaderSystem();
        SetGfxDevice(nullptr);
    }

    GfxDeviceNull device;
    // Created by its member initializer, before the constructor body runs, so it already exists
    // when the state keys are asked for.
    PropertySheet* sheet = PropertySheet::Create();
    PassProgram* program = nullptr;
    ShaderPass* pass = nullptr;
    std::vector<FastPropertyName> names;
    std::vector<Vector4f> plainValues;
    std::vector<ShaderVariantProgram*> plainVariants;
};

void BM_PassPerDrawWork(benchmark::State& state)
{
    PassFixture fixture;
    // This is 0x50005, the mask of the fixture's variant 5. It has to stay a multiple of 0x10001
    // below kVariants to name a variant that was added.
    const uint64_t keywords = 5 * 0x10001u;
    // 3 * 7919 is 23757, one of the eight keys the fixture asked for. A key outside that set would
    // time the first request for it as well.
    const uint32_t stateKey = 3 * 7919u;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(fixture.program->FindVariant(keywords));
        for (const FastPropertyName& name : fixture.names)
            benchmark::DoNotOptimize(LookupVector(fixture.sheet, name).x);
        benchmark::DoNotOptimize(fixture.pass->GetStatesForKey(stateKey, fixture.sheet));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PassPerDrawWork);

void BM_PlainArrayReads(benchmark::State& state)
{
    PassFixture fixture;
    int variantIndex = 5;
    int stateIndex = 3;
    // Passing the indices through DoNotOptimize hides their values from the compiler, which must
    // then index the arrays at run time instead of using constant positions.
    benchmark::DoNotOptimize(variantIndex);
    benchmark::DoNotOptimize(stateIndex);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(fixture.plainVariants[size_t(variantIndex)]);
        for (const Vector4f& value : fixture.plainValues)
            benchmark::DoNotOptimize(value.x);
        benchmark::DoNotOptimize(fixture.pass->stateCache[size_t(stateIndex)].blend);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainArrayReads);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, {{"BM_PassPerDrawWork", "BM_PlainArrayReads",
                                                 "plain array reads, without the variant, property or state lookups"}});
}

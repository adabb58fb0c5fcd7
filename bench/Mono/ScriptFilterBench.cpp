// A script audio filter's block as the mixer runs it (the unit's read
// callback: the thread's attachment check, the shared managed array's length
// set, the block copied in, "OnAudioFilterRead" called, the block copied out)
// against its peer, a direct ManagedCall of the same method on an array of
// the same length. Both run 1024-frame stereo blocks; the script halves them.

#include "Platform/AudioKit/AudioKit.h"
#include "Platform/AudioKit/Internal/KitMixer.h"
#include "Platform/AudioKit/Internal/KitSystem.h"
#include "Runtime/AudioVideo/Managers/AudioManager.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/Invocation/ManagedCall.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoScript/MonoScript.h"
#include "Runtime/Mono/MonoScript/MonoScriptCache.h"
#include "Runtime/Mono/Scripting/ScriptingArrays.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/Mono/BenchEngine.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// A block is 1024 * 2 = 2048 interleaved floats. The results count frames, not floats.
constexpr uint32_t kFrames = 1024;
constexpr int kChannels = 2;

// A 440 Hz sine at 44,100 frames a second with a peak of 0.5. The integer division i / kChannels
// gives both channels of a frame the same value: elements 20 and 21 both belong to frame 10 and
// hold about 0.293.
std::vector<float> Tone()
{
    std::vector<float> block(size_t(kFrames) * kChannels);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * float(i / kChannels) / 44100.0f);
    return block;
}

// Sets up a game object with the filter script on it and keeps the script's audio unit. The unit
// is assigned last, so a non-null unit tells the benchmarks that the earlier steps succeeded, and
// it is the one thing they test.
struct FilterScene
{
    BenchRuntime runtime{ZARVO_ENGINE_ASSEMBLY, BENCH_SCRIPTS_ASSEMBLY};
    MonoBehaviour* behaviour = nullptr;
    AudioKit::DSP* unit = nullptr;

    FilterScene()
    {
        MonoImage* image = StartBenchEngine(runtime, "BenchScripts.dll");
        MonoClass* klass = image ? mono_class_from_name(image, "BenchScripts", "GainFilter") : nullptr;
        MonoScript* script = CreateMonoScriptForClass(klass);
        if (!script || !script->GetClass())
            return;
        // The manager is in its slot before it finishes loading, and both steps come before the
        // behaviour is asked for its audio unit further down.
        Object* manager = Object::CreateByClassID(ClassID(AudioManager), 0, kMemBaseObject, kCreateObjectDefault);
        manager->Reset();
        SetManagerInSlot(kManagerSlotAudioManager, manager);
        manager->FinishLoading(kDefaultAwakeFromLoad);
        GameObject* gameObject = static_cast<GameObject*>(
            Object::CreateByClassID(ClassID(GameObject), 0, kMemBaseObject, kCreateObjectDefault));
        gameObject->Reset();
        gameObject->FinishLoading(kDefaultAwakeFromLoad);
        gameObject->Activate();
        behaviour = static_cast<MonoBehaviour*>(
            Object::CreateByClassID(ClassID(MonoBehaviour), 0, kMemBaseObject, kCreateObjectDefault));
        // The script is set before the component is attached. The managed instance is looked for
        // only after both, and without one there is nothing to call.
        behaviour->Reset();
        behaviour->SetScript(script);
        gameObject->AttachComponent(*behaviour);
        if (!behaviour->GetInstance())
            return;
        // Bypass is switched off explicitly so that the block goes through the script's callback
        // and not around it.
        unit = behaviour->GetOrCreateAudioFilterDSP();
        if (unit)
            unit->setBypass(false);
    }
};

FilterScene& TheScene()
{
    static FilterScene scene;
    return scene;
}

void BM_ScriptFilterBlock(benchmark::State& state)
{
    FilterScene& scene = TheScene();
    if (!scene.unit)
    {
        state.SkipWithError("the scripting runtime, the audio kit or the benchmark scripts did not start");
        return;
    }
    // ProcessUnit takes the kit's internal type, so the public pointer is cast down without a
    // run-time check. Calling it directly runs the unit on the benchmark's own thread.
    auto& unit = static_cast<AudioKit::detail::DSPImpl&>(*scene.unit);
    const std::vector<float> tone = Tone();
    std::vector<float> buffer(tone.size());
    for (auto _ : state)
    {
        // The filter works in place, so the block has to be restored each time. Without this the
        // samples would be halved again and again, and the check after the loop would find a
        // quarter of the tone or less from the second pass on.
        std::copy(tone.begin(), tone.end(), buffer.begin());
        AudioKit::detail::ProcessUnit(unit, buffer.data(), kFrames, kChannels);
        benchmark::DoNotOptimize(buffer.data());
    }
    // Element 20 is the first channel of frame 10, where the tone is not zero. Element 0 would
    // prove nothing, since half of zero is zero. The exact comparison works because multiplying by
    // 0.5 only changes a float's exponent here.
    if (buffer[2 * 10] != tone[2 * 10] * 0.5f)
        state.SkipWithError("the script did not filter the block");
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_ScriptFilterBlock);

void BM_DirectManagedCall(benchmark::State& state)
{
    FilterScene& scene = TheScene();
    if (!scene.unit)
    {
        state.SkipWithError("the scripting runtime, the audio kit or the benchmark scripts did not start");
        return;
    }
    const std::vector<float> tone = Tone();
    ScriptingArrayPtr array = Scripting::CreateScriptingArray(mono_get_single_class(), sizeof(float), tone.size());
    // The loop writes through a raw element pointer, so the array must neither move nor be
    // collected while the loop runs. The pin is released only after the last call.
    const ScriptingGCHandle pin = Scripting::NewPinnedGCHandle(reinterpret_cast<ScriptingObjectPtr>(array));
    float* elements = static_cast<float*>(Scripting::GetArrayElementAddress(array, sizeof(float), 0));
    // The method lookup and the argument list are done once, off the clock. The array goes in
    // before the channel count because arguments are added in the order of the method's
    // parameters.
    ManagedCall call(scene.behaviour->GetMethod(kScriptMethodOnAudioFilterRead));
    call.target = scene.behaviour->GetInstance();
    call.arguments.AddArray(array);
    call.arguments.AddValue(int32_t(kChannels));
    for (auto _ : state)
    {
        // The same fresh block each time, as the filter gets.
        std::copy(tone.begin(), tone.end(), elements);
        benchmark::DoNotOptimize(call.Invoke());
    }
    Scripting::FreeGCHandle(pin);
    // Frames again, as in the filter benchmark, so the ratio compares the cost of equal work.
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_DirectManagedCall);
} // namespace

int main(int argc, char** argv)
{
    // The first name is the measured benchmark and the second its peer. Both must match the names
    // of the functions registered above.
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_ScriptFilterBlock", "BM_DirectManagedCall",
                                     "the direct managed call, without the block copies or the attachment check"}});
}

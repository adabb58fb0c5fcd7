// A message by method name to one script component (SendMessage: the
// activity test, the component walk, the method search by name and the
// argument's conversion from a boxed int to the float parameter) against its
// peer, a direct ManagedCall of the same method with the float already made.

#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/Behaviours/MonoBehaviourMessages.h"
#include "Runtime/Mono/Invocation/ManagedCall.h"
#include "Runtime/Mono/Invocation/ScriptingMethodLookup.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoScript/MonoScript.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "bench/Mono/BenchEngine.h"

#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

namespace
{
// Sets up one active game object with one script component. The flag ready turns true only in the
// constructor's last step, so an early return leaves it false and the benchmarks skip themselves.
struct Receiver
{
    BenchRuntime runtime{ZARVO_ENGINE_ASSEMBLY, BENCH_SCRIPTS_ASSEMBLY};
    GameObject* gameObject = nullptr;
    MonoBehaviour* behaviour = nullptr;
    bool ready = false;

    Receiver()
    {
        MonoImage* image = StartBenchEngine(runtime, "BenchScripts.dll");
        MonoClass* klass = image ? mono_class_from_name(image, "BenchScripts", "MessageReceiver") : nullptr;
        MonoScript* script = CreateMonoScriptForClass(klass);
        if (!script || !script->GetClass())
            return;
        gameObject = static_cast<GameObject*>(
            Object::CreateByClassID(ClassID(GameObject), 0, kMemBaseObject, kCreateObjectDefault));
        gameObject->Reset();
        gameObject->FinishLoading(kDefaultAwakeFromLoad);
        // A send begins with an activity test, so the object has to be active for the message to
        // get as far as the script.
        gameObject->Activate();
        behaviour = static_cast<MonoBehaviour*>(
            Object::CreateByClassID(ClassID(MonoBehaviour), 0, kMemBaseObject, kCreateObjectDefault));
        // The script is set before the component joins the object; the instance that ready depends
        // on is checked after both.
        behaviour->Reset();
        behaviour->SetScript(script);
        gameObject->AttachComponent(*behaviour);
        ready = behaviour->GetInstance() != nullptr;
    }
};

Receiver& TheReceiver()
{
    // Both benchmarks use the same receiver, built on the first call and outside the timed loops.
    static Receiver receiver;
    return receiver;
}

void SendMessageToOneBehaviour(benchmark::State& state)
{
    Receiver& receiver = TheReceiver();
    if (!receiver.ready)
    {
        state.SkipWithError("the scripting runtime or the benchmark scripts did not load");
        return;
    }
    int32_t three = 3;
    // Boxing allocates a managed object, so it is done once before the loop. The conversion from
    // the boxed int to a float still takes place within the timed sends.
    ScriptingObjectPtr value = mono_value_box(mono_domain_get(), mono_get_int32_class(), &three);
    for (auto _ : state)
        benchmark::DoNotOptimize(SendMessageToScripts(*receiver.gameObject, "OnSignal", value));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(SendMessageToOneBehaviour);

void DirectManagedCall(benchmark::State& state)
{
    Receiver& receiver = TheReceiver();
    if (!receiver.ready)
    {
        state.SkipWithError("the scripting runtime or the benchmark scripts did not load");
        return;
    }
    // The search by name happens here, once, whereas the other benchmark pays for it with every
    // send. The loop below times only the invocation.
    ManagedCall call(receiver.behaviour->FindMethod("OnSignal"));
    call.target = receiver.behaviour->GetInstance();
    // The boxed 3 converts to 3.0f, so the method receives the same argument on both paths.
    call.arguments.AddFloat(3.0f);
    for (auto _ : state)
        benchmark::DoNotOptimize(call.Invoke());
    // One item is one call, as in the benchmark above, so the two rates can be compared directly.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(DirectManagedCall);
} // namespace

int main(int argc, char** argv)
{
    // The strings repeat the names of the registered functions and have to change along with them.
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"SendMessageToOneBehaviour", "DirectManagedCall", "a direct call of the method with the float made"}});
}

// Calls from engine code into managed code: a prepared ManagedCall against the
// runtime's invoke called directly, for a static method with two arguments
// (System.Math.Max) and an instance method without (Object.GetHashCode), the
// latter also through the runtime's invoke alone and through its native entry,
// as the per-frame messages call.
// Items per second count calls.

#include "Runtime/Mono/Invocation/ManagedCall.h"
#include "Runtime/Mono/Invocation/ScriptingMethodLookup.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoLoader.h"
#include "Runtime/PlatformServices/DataFolder.h"
#include "bench/Mono/BenchRuntime.h"

#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace
{
ScriptingMethodPtr MathMax()
{
    MonoClass* math = mono_class_from_name(mono_get_corlib(), "System", "Math");
    void* iterator = nullptr;
    while (MonoMethod* method = mono_class_get_methods(math, &iterator))
    {
        MonoMethodSignature* signature = mono_method_signature(method);
        void* parameters = nullptr;
        if (strcmp(mono_method_get_name(method), "Max") == 0 && mono_signature_get_param_count(signature) == 2 &&
            mono_type_get_type(mono_signature_get_params(signature, &parameters)) == MONO_TYPE_I4)
            return ScriptingMethodPtr(method);
    }
    return ScriptingMethodPtr();
}

void StaticManagedCall(benchmark::State& state)
{
    if (!EnsureRuntime(state))
        return;
    ScriptingMethodPtr max = MathMax();
    int32_t value = 0;
    for (auto _ : state)
    {
        ManagedCall call(max);
        call.arguments.AddValue(value++);
        call.arguments.AddValue(7);
        benchmark::DoNotOptimize(call.InvokeValidated());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(StaticManagedCall);

void StaticRuntimeInvoke(benchmark::State& state)
{
    if (!EnsureRuntime(state))
        return;
    MonoMethod* max = MathMax().method;
    int32_t value = 0;
    int32_t other = 7;
    for (auto _ : state)
    {
        ++value;
        void* arguments[] = {&value, &other};
        MonoObject* exception = nullptr;
        benchmark::DoNotOptimize(mono_runtime_invoke(max, nullptr, arguments, &exception));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(StaticRuntimeInvoke);

// A pinned System.Object and its GetHashCode, the instance calls' target.
struct HashTarget
{
    MonoObject* target = mono_object_new(mono_domain_get(), mono_get_object_class());
    uint32_t handle = mono_gchandle_new(target, 1);
    ScriptingMethodPtr hash = Scripting::FindMethod(mono_get_object_class(), "GetHashCode", 0, kMethodFilterNoStatic);
    ~HashTarget() { mono_gchandle_free(handle); }
};

void InstanceManagedCall(benchmark::State& state)
{
    if (!EnsureRuntime(state))
        return;
    HashTarget object;
    for (auto _ : state)
    {
        ManagedCall call(object.hash, ManagedCall::kPlain);
        call.target = object.target;
        benchmark::DoNotOptimize(call.InvokeValidated());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(InstanceManagedCall);

// The same instance call through the runtime's invoke, as a ManagedCall makes
// it: the invoke boxes the returned int, which the native entry does not.
void InstanceRuntimeInvoke(benchmark::State& state)
{
    if (!EnsureRuntime(state))
        return;
    HashTarget object;
    for (auto _ : state)
    {
        MonoObject* exception = nullptr;
        benchmark::DoNotOptimize(mono_runtime_invoke(object.hash.method, object.target, nullptr, &exception));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(InstanceRuntimeInvoke);

// The same instance call through the method's native-callable entry, as the
// per-frame messages make it: the floor under a script message.
void InstanceThunkCall(benchmark::State& state)
{
    if (!EnsureRuntime(state))
        return;
    HashTarget object;
    typedef int32_t (*Thunk)(MonoObject*, MonoObject**);
    Thunk thunk = reinterpret_cast<Thunk>(mono_method_get_unmanaged_thunk(object.hash.method));
    for (auto _ : state)
    {
        MonoObject* exception = nullptr;
        benchmark::DoNotOptimize(thunk(object.target, &exception));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(InstanceThunkCall);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"StaticManagedCall", "StaticRuntimeInvoke", "the runtime's invoke called directly"},
                                    {"InstanceManagedCall", "InstanceThunkCall", "the method's native entry called directly"},
                                    {"InstanceManagedCall", "InstanceRuntimeInvoke",
                                     "the runtime's invoke called directly (it boxes the result, as the call does)"}});
}

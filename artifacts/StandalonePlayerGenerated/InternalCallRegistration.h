#pragma once
// Handing the engine's internal calls to the scripting runtime.
//
// Each binding source keeps one table: the internal-call names (the managed
// class's full name, "::" and the method, as in "ZarvoEngine.Profiler::EndSample")
// ended by a null name, and the native functions at the same indexes:
//
//   static const char* const s_ProfilerNames[] = {"ZarvoEngine.Profiler::EndSample", ..., nullptr};
//   static const void* const s_ProfilerFunctions[] = {NativeFunction(ReturnVoidStub), ...};
//   void RegisterProfilerBindings() { RegisterInternalCallTable(s_ProfilerNames, s_ProfilerFunctions); }
//
// and its registration function takes its place in RegisterAllInternalCalls'
// order (InternalCallRegistration.cpp). A new managed class's calls also need
// their C# declarations in Managed/.

// A native function as a table entry.
template <typename Function>
inline const void* NativeFunction(Function function)
{
    return reinterpret_cast<const void*>(function);
}

// Registers every (name, function) pair of one table.
void RegisterInternalCallTable(const char* const* names, const void* const* functions);
// Registers the core tables in their fixed order, then the modules' calls. The
// scripting runtime calls it once, when it starts.
void RegisterAllInternalCalls();

// The core tables, in registration order.
void RegisterScriptableObjectBindings();
void RegisterResourcesBindings();
void RegisterProfilerBindings();
void RegisterObjectBindings();
void RegisterApplicationBindings();
void RegisterAsyncOperationBindings();
void RegisterMonoBehaviourBindings();
void RegisterCoroutineBindings();
void RegisterDebugBindings();
void RegisterComponentBindings();
void RegisterGameObjectBindings();
void RegisterTransformBindings();
void RegisterTimeBindings();
void RegisterRandomBindings();
void RegisterMathfBindings();
void RegisterPlayerPrefsBindings();
void RegisterLayerMaskAndSystemInfoBindings();
void RegisterGradientBindings();

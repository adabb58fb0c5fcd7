#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/Mono/Scripting/ScriptLogCallbackMethod.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/Mono/TestSupport/MonoTestSupport.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"
#include "artifacts/StandalonePlayerGenerated/ScriptLogCallback.h"

#include <gtest/gtest.h>

namespace
{
class ScriptBindings : public BindingRuntimeTest
{
protected:
    template <typename T>
    T CallValue(const char* className, const char* method)
    {
        MonoObject* result = InvokeStatic(m_Image, className, method);
        return result ? *static_cast<T*>(mono_object_unbox(result)) : T();
    }
};

MonoMethod* EngineMethod(const MonoTestDataFolder& data, const char* className, const char* methodName,
                         int parameterCount)
{
    const std::string path = data.Managed() + "/ZarvoEngine.dll";
    MonoAssembly* engine = mono_domain_assembly_open(mono_domain_get(), path.c_str());
    MonoImage* image = engine ? mono_assembly_get_image(engine) : nullptr;
    MonoClass* klass = image ? mono_class_from_name(image, "ZarvoEngine", className) : nullptr;
    return klass ? mono_class_get_method_from_name(klass, methodName, parameterCount) : nullptr;
}
} // namespace

TEST_F(ScriptBindings, ScriptsReachTheEngineThroughRegisteredInternalCalls)
{
    MonoString* version = Scripting::StringFromUTF8("4.6.3d1");
    void* arguments[] = {version};
    EXPECT_EQ(static_cast<uint32_t>(UnboxInt(InvokeStatic(m_Image, "Bindings", "NumericVersion", arguments, 1))),
              0x04638001u);
}

TEST_F(ScriptBindings, ProfilerIsNotSupportedButReportsTheEngineMemory)
{
    EXPECT_FALSE(CallValue<uint8_t>("Bindings", "ProfilerSupported"));
    EXPECT_EQ(CallString("Bindings", "ProfilerLogFile"), "");
    InvokeStatic(m_Image, "Bindings", "Sample");
    InvokeStatic(m_Image, "Bindings", "EnableProfiler");
    InvokeStatic(m_Image, "Bindings", "EnableProfiler");
    int complaints = 0;
    for (const CapturedLogEntry& entry : CapturedLog())
        complaints += entry.text.find("Profiler is not supported in this build") != std::string::npos;
    EXPECT_EQ(complaints, 2);
    EXPECT_FALSE(CallValue<uint8_t>("Bindings", "ProfilerEnabled"));

    MemoryManager& memory = GetMemoryManager();
    const int64_t reserved = CallValue<int64_t>("Bindings", "TotalReserved");
    const int64_t unused = CallValue<int64_t>("Bindings", "TotalUnusedReserved");
    EXPECT_EQ(static_cast<uint64_t>(reserved), memory.GetTotalReservedMemory());
    EXPECT_EQ(static_cast<uint64_t>(unused), memory.GetTotalUnusedReservedMemory());
    EXPECT_GE(CallValue<int64_t>("Bindings", "TotalAllocated"), 0);
}

TEST_F(ScriptBindings, LogEntriesReachTheScriptsLogCallback)
{
    // Without the scripting manager's method nothing is called.
    EXPECT_EQ(InvokeScriptLogCallback("unheard", "", LogType_Log), 0);

    MonoMethod* callback = EngineMethod(m_Data, "Application", "CallLogCallback", 4);
    ASSERT_NE(callback, nullptr);
    SetScriptLogCallbackMethod(callback);

    InvokeStatic(m_Image, "LogListener", "Listen");
    ErrorString("engine error for scripts");
    WarningString("engine warning for scripts");
    InvokeStatic(m_Image, "LogListener", "StopListening");
    LogString("after the script stopped listening");

    ASSERT_EQ(UnboxInt(InvokeStatic(m_Image, "LogListener", "Count")), 2);
    int index = 0;
    void* first[] = {&index};
    EXPECT_EQ(CallString("LogListener", "Entry", first, 1), "Error: engine error for scripts");
    index = 1;
    EXPECT_EQ(CallString("LogListener", "Entry", first, 1), "Warning: engine warning for scripts");
    SetScriptLogCallbackMethod(nullptr);
}

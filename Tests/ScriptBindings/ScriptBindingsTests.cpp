/*
 * Checks both directions between scripts and engine: scripts calling registered internal calls,
 * and engine log entries arriving in a script. The tests invoke static script methods by class and
 * method name and compare their unboxed results with fixed values or with the engine's own
 * figures. Tests on the ScriptBindings fixture run without a scripting manager, while the listener
 * test takes the fixture that has one, because delivery to scripts depends on it. What the engine
 * logs is read back through the captured log.
 */
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/Mono/TestSupport/MonoTestSupport.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"
#include "Runtime/ScriptBindings/ScriptLogCallback.h"

#include <gtest/gtest.h>

namespace
{
class ScriptBindings : public BindingRuntimeTest
{
protected:
    template <typename T>
    T CallValue(const char* className, const char* method)
    {
        // The boxed bytes are read as T without a check, so T must match the managed return type
        // in size: uint8_t for a bool, int64_t for a long. A null result becomes T(), that is 0 or
        // false.
        MonoObject* result = InvokeStatic(m_Image, className, method);
        return result ? *static_cast<T*>(mono_object_unbox(result)) : T();
    }
};
} // namespace

TEST_F(ScriptBindings, ScriptsReachTheEngineThroughRegisteredInternalCalls)
{
    MonoString* version = Scripting::StringFromUTF8("4.6.3d1");
    void* arguments[] = {version};
    // The leading hex digits 04, 6 and 3 hold the 4.6.3 of the string. The managed int is cast so
    // that it is compared with the unsigned literal bit for bit.
    EXPECT_EQ(static_cast<uint32_t>(UnboxInt(InvokeStatic(m_Image, "Bindings", "NumericVersion", arguments, 1))),
              0x04638001u);
}

TEST_F(ScriptBindings, ProfilerIsNotSupportedButReportsTheEngineMemory)
{
    EXPECT_FALSE(CallValue<uint8_t>("Bindings", "ProfilerSupported"));
    EXPECT_EQ(CallString("Bindings", "ProfilerLogFile"), "");
    InvokeStatic(m_Image, "Bindings", "Sample");
    InvokeStatic(m_Image, "Bindings", "EnableProfiler");
    // Called a second time on purpose: the expected count of 2 shows that a repeated complaint is
    // logged again.
    InvokeStatic(m_Image, "Bindings", "EnableProfiler");
    int complaints = 0;
    for (const CapturedLogEntry& entry : CapturedLog())
        complaints += entry.text.find("Profiler is not supported in this build") != std::string::npos;
    EXPECT_EQ(complaints, 2);
    EXPECT_FALSE(CallValue<uint8_t>("Bindings", "ProfilerEnabled"));

    MemoryManager& memory = GetMemoryManager();
    // Both script readings are compared exactly with the engine's, taken afterwards, so nothing in
    // between may change the reserved totals.
    const int64_t reserved = CallValue<int64_t>("Bindings", "TotalReserved");
    const int64_t unused = CallValue<int64_t>("Bindings", "TotalUnusedReserved");
    EXPECT_EQ(static_cast<uint64_t>(reserved), memory.GetTotalReservedMemory());
    EXPECT_EQ(static_cast<uint64_t>(unused), memory.GetTotalUnusedReservedMemory());
    EXPECT_GE(CallValue<int64_t>("Bindings", "TotalAllocated"), 0);
}

TEST_F(ScriptBindings, WithoutAScriptingManagerNoLogCallbackIsCalled)
{
    EXPECT_EQ(InvokeScriptLogCallback("unheard", "", LogType_Log), 0);
}

// The scripting manager finds Application.CallLogCallback when it loads the
// engine assembly; from then on the log reaches a script that listens.
TEST_F(BindingScriptsTest, LogEntriesReachTheScriptsLogCallback)
{
    MonoImage* scripts = manager->GetAssemblyImage(2);
    InvokeStatic(scripts, "LogListener", "Listen");
    ErrorString("engine error for scripts");
    WarningString("engine warning for scripts");
    InvokeStatic(scripts, "LogListener", "StopListening");
    // Must not reach the script: the count below stays at 2.
    LogString("after the script stopped listening");

    // An assertion that ends the test, because entries 0 and 1 are read below and need to exist.
    ASSERT_EQ(UnboxInt(InvokeStatic(scripts, "LogListener", "Count")), 2);
    auto entry = [&](int index) {
        // A value type is passed to Mono by its address, whereas a string or another object is
        // passed as the object pointer itself.
        void* arguments[] = {&index};
        MonoObject* text = InvokeStatic(scripts, "LogListener", "Entry", arguments, 1);
        return std::string(Scripting::StringToEngineString(reinterpret_cast<MonoString*>(text)).c_str());
    };
    EXPECT_EQ(entry(0), "Error: engine error for scripts");
    EXPECT_EQ(entry(1), "Warning: engine warning for scripts");
}

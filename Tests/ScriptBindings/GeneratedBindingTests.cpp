#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Mono/Scripting/ScriptingThreadAttachment.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/Mono/TestSupport/MonoTestSupport.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <gtest/gtest.h>

#include <thread>

void RegisterBindingProbeBindings();

namespace
{
class GeneratedBindings : public BindingRuntimeTest
{
protected:
    void SetUp() override
    {
        BindingRuntimeTest::SetUp();
        RegisterBindingProbeBindings();
    }
};

} // namespace

TEST_F(GeneratedBindings, ACallBoundOnlyByItsDescriptionIsReachedFromScripts)
{
    MonoObject* result = InvokeStatic(m_Image, "BindingProbe", "Run");
    // A string and an int in, a string out; a null string is empty; a value type
    // by ref and a bool by out; the self rule on an object never bound.
    EXPECT_EQ(Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)), "ababab||2,4,6,False|null");
    EXPECT_FALSE(LogContains("off the main thread"));
}

TEST_F(GeneratedBindings, ABodysFaultsReachTheScriptAsItsExceptionsAndItsValuesReadAlikeEveryWay)
{
    MonoObject* result = InvokeStatic(m_Image, "BindingProbe", "Faults");
    // A 12-byte result read the same directly, through a delegate and through
    // MethodBase.Invoke; 32 GB of elements an OutOfMemoryException without the
    // engine's out-of-memory report; a raise that unwound the string and the
    // holder of its body; a C++ exception an ArgumentException.
    EXPECT_EQ(Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)),
              "3,6,-1 True True|4 OutOfMemoryException|ArgumentException:raised holding a map 0|"
              "ArgumentException:The call's arguments ask for what cannot be made (a size no container holds)");
    EXPECT_FALSE(LogContains("Could not allocate memory"));
}

TEST_F(GeneratedBindings, OnlyCallsMarkedForAnyThreadGoQuietlyOffTheMainThread)
{
    int length = 0;
    std::thread other([&] {
        ASSERT_NE(Scripting::AttachCurrentThread(mono_get_root_domain()), 0u);
        length = UnboxInt(InvokeStatic(m_Image, "BindingProbe", "FromAnotherThread"));
        Scripting::DetachCurrentThread();
    });
    other.join();
    EXPECT_EQ(length, 22);
#ifndef NDEBUG
    EXPECT_TRUE(LogContains("Script call MonoTests.BindingProbe::Repeat made off the main thread"));
#endif
    EXPECT_FALSE(LogContains("BindingProbe::Twice"));
}

#include "Tests/Mono/TestSupport/MonoTestSupport.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"

#include <gtest/gtest.h>

void RegisterBindingProbeBindings();

TEST(GeneratedBindings, ACallBoundOnlyByItsDescriptionIsReachedFromScripts)
{
    MonoTestDataFolder data{{ZARVO_ENGINE_ASSEMBLY, BINDING_PROBE_SCRIPTS}};
    MonoImage* image = LoadTestRuntime(data, "BindingProbeScripts.dll");
    ASSERT_NE(image, nullptr);
    RegisterBindingProbeBindings();
    MonoObject* result = InvokeStatic(image, "BindingProbe", "Run");
    // A string and an int in, a string out; a null string is empty; a value type
    // by ref and a bool by out; the self rule on an object never bound.
    EXPECT_EQ(Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)), "ababab||2,4,6,False|null");
}

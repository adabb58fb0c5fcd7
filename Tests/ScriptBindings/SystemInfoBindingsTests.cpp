// SystemInfo's machine values and the user-authorization calls, from scripts
// compiled against the engine assembly.

#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/PlayerShell/Authorization/UserAuthorizationManager.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

namespace
{
// With the scripting manager, which hands operations to scripts.
class SystemInfoBindings : public BindingScriptsTest
{
protected:
    std::string Call(const char* method)
    {
        MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "SystemInfoCalls", method);
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str();
    }
};
} // namespace

TEST_F(SystemInfoBindings, ScriptsSeeTheMachine)
{
    // The null device reports no vendor, so the fill rate is unknown.
    EXPECT_EQ(Call("Machine"), "True True 40 True True True True True -1");
}

TEST_F(SystemInfoBindings, OneRequestPendsUntilTheAnswerAndASecondIsRefused)
{
    EXPECT_EQ(Call("Request"), "False True False");
    EXPECT_TRUE(LogContains("A RequestUserAuthorization is already pending."));
    GetUserAuthorizationManager().ReplyToUserAuthorizationRequest(true, false);
    EXPECT_EQ(Call("AfterReply"), "True True True True");
}

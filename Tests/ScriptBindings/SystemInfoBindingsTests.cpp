// SystemInfo's machine values and the user-authorization calls, from scripts
// compiled against the engine assembly.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Textures/RenderTexture.h"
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

TEST_F(SystemInfoBindings, RenderTextureAnswersFollowTheSwitchAndTheFillRateTheTable)
{
    DeviceCapabilities& caps = GetGraphicsCaps();
    caps.hasRenderToTexture = true;
    caps.npotRT = kNPOTFull;
    caps.vendorID = 0x1002;
    caps.rendererID = 0x3150;
    EXPECT_EQ(Call("RenderTargets"), "True True 1600");
    // Image effects draw into screen-sized render textures.
    caps.npotRT = kNPOTNone;
    caps.rendererID = 0x3151;
    EXPECT_EQ(Call("RenderTargets"), "True False -1");
    caps.npotRT = kNPOTRestricted;
    RenderTexture::SetEnabled(false);
    EXPECT_EQ(Call("RenderTargets"), "False False -1");
    RenderTexture::SetEnabled(true);
    EXPECT_EQ(Call("RenderTargets"), "True True -1");
}

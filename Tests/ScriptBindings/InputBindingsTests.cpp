// Keys, mouse and typed text from scripts compiled against the engine assembly.

#include "Runtime/Scene/Input/InputManager.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Input is fed straight into a native InputManager, and the scripts read it back through their
// bindings, so no window or device is needed.
class InputBindings : public BindingScriptsTest
{
protected:
    void SetUp() override
    {
        BindingScriptsTest::SetUp();
        // Made after the base SetUp and kept in its manager slot, where the engine's code looks
        // for it.
        input = CreateManagerInSlot<InputManager>(kManagerSlotInputManager);
    }
    void TearDown() override
    {
        DestroyOneObject(input);
        BindingScriptsTest::TearDown();
    }
    std::string Call(const char* method)
    {
        MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "InputCalls", method);
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str();
    }

    InputManager* input = nullptr;
};
} // namespace

TEST_F(InputBindings, ScriptsSeeTheFramesKeysMouseAndText)
{
    input->SetKeyState(32, true);
    input->SetKeyState(323, true);
    input->SetMousePosition(Vector2f(12, 34));
    // The text ends in a two-byte UTF-8 character, which must survive the trip into a managed
    // string and back.
    input->AppendInputString("h\xC3\xA9");
    EXPECT_EQ(Call("Keys"), "True True False True True True 12,34 h\xC3\xA9");
}

TEST_F(InputBindings, BadKeysRaiseTheirExceptions)
{
    EXPECT_EQ(Call("Errors"), "Invalid KeyCode enum.|Invalid KeyCode enum.|Input Key named: no such key is unknown");
}

TEST_F(InputBindings, ADesktopAnswersTheSensorCallsAtRestAndHasNoTouches)
{
    // The capture has to begin before the call, because the location warning is printed while the
    // script runs.
    ConsoleCapture console;
    EXPECT_EQ(Call("Sensors"), "0 0 False False 0 1 True Stopped 0 False 0 Index out of bounds.|Index out of bounds.");
    EXPECT_NE(console.Stop().find("Location service updates are not enabled."), std::string::npos);
}

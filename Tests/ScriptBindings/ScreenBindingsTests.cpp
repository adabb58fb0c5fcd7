// The screen and cursor calls of scripts, against the player's screen manager.

#include "Platform/Windows/WinDisplay.h"
#include "Runtime/PlayerShell/Screen/ScreenManagerWin.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class ScreenBindings : public BindingScriptsTest
{
protected:
    // The base class starts first, because the display fixture and the screen manager are added on
    // top of its running scripts.
    void SetUp() override
    {
        BindingScriptsTest::SetUp();
        // One primary 1920x1080 output with three modes, two of which differ only in refresh rate
        // (60 and 75).
        const DisplayFixture fixture{{MakeDisplayFixtureOutput(
            0, 0, 1920, 1080, true, {{1280, 720, 60, 32}, {1280, 720, 75, 32}, {1920, 1080, 60, 32}})}};
        InstallDisplayFixture(&fixture);
        CreateScreenManager();
        GetScreenManager().GetSetup().SetCurrentSize(640, 480);
        // No graphics device here: the list is built as the device would have it built.
        GetScreenManager().GetSetup().EnumerateDisplayModes(true);
    }
    void TearDown() override
    {
        // Goes in reverse of SetUp: the screen manager is released while its display fixture is
        // still installed.
        ReleaseScreenManager();
        InstallDisplayFixture(nullptr);
        BindingScriptsTest::TearDown();
    }
    std::string Call(const char* method)
    {
        MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "ScreenCalls", method);
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str();
    }
};
} // namespace

TEST_F(ScreenBindings, AResolutionIsOnlyRequestedUntilThePlayerAppliesIt)
{
    // 640 is the width set in SetUp. It stands although 800x600 has been asked for, which shows up
    // only in the recorded request.
    EXPECT_EQ(Call("Request"), "640 640 False");
    const ScreenManagerInterface::ResolutionRequest request = GetScreenManager().GetRequestedResolution();
    EXPECT_EQ(request.width, 800);
    EXPECT_EQ(request.height, 600);
    EXPECT_EQ(request.fullScreen, 0);
    EXPECT_EQ(request.refreshRate, 60);
}

TEST_F(ScreenBindings, ModesCurrentResolutionAndTheFixedAnswers)
{
    // Three fixture modes come out as two: 1280x720 is listed once, at 60, without its 75 variant.
    // The part after the bar follows the output's 1920x1080, not the 640x480 set in SetUp.
    EXPECT_EQ(Call("Modes"), "1280x720@60 1920x1080@60 | 1920x1080@60");
    // Windowed already: no full-screen request is recorded.
    EXPECT_EQ(Call("Rest"), "-1 True False 1 96 True False");
    EXPECT_EQ(GetScreenManager().GetRequestedResolution().fullScreen, -1);
    EXPECT_EQ(GetScreenManager().GetAllowedAutorotation(), 1);
}

TEST_F(ScreenBindings, ScriptsSeeEveryAttachedDisplay)
{
    // The second output lies left of the primary one: it starts at -1280 and is 1280 wide, so the
    // two meet at 0.
    const DisplayFixture fixture{
        {MakeDisplayFixtureOutput(0, 0, 1920, 1080, true), MakeDisplayFixtureOutput(-1280, 0, 1280, 1024, false)}};
    InstallDisplayFixture(&fixture);
    InitDisplays();
    // InitDisplays leaves the count at one despite the two outputs. The second is seen only after
    // RecreateDisplayList, so the order of these steps matters.
    EXPECT_EQ(Call("DisplayCount"), "1");
    RecreateDisplayList();
    EXPECT_EQ(Call("DisplayCount"), "2");
}

// Debug, Console, CrashReport and the reproduction hook from scripts compiled
// against the engine assembly.

#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/Scene/Settings/BuildSettings.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class DebugBindings : public BindingScriptsTest
{
protected:
    // Calls a static script method and gives its string. A null result, as from a method that
    // returns nothing, becomes an empty text instead of being converted.
    std::string Call(const char* method, void** arguments = nullptr, int count = 0)
    {
        MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "DebugCalls", method, arguments, count);
        return result ? Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str() : "";
    }
};

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}
} // namespace

TEST_F(DebugBindings, EachLevelMakesItsEntryTypeWithTheDebugBindingsAsOrigin)
{
    // The capture begins before the script call and is stopped before the checks, so the text
    // holds just what was written in between.
    ConsoleCapture console;
    Call("Levels");
    const std::string text = console.Stop();
    EXPECT_EQ(CountLogEntries(LogType_Log, "plain note"), 1);
    EXPECT_EQ(CountLogEntries(LogType_Warning, "careful now"), 1);
    EXPECT_EQ(CountLogEntries(LogType_Error, "broken now"), 1);
    EXPECT_EQ(CountLogEntries(LogType_Log, "Null"), 1);
    // The console form of an entry is the message, a line with a single space and then the origin
    // in brackets, so the check covers the origin and not the message alone.
    for (const char* message : {"plain note", "careful now", "broken now"})
        EXPECT_TRUE(Has(text, std::string(message) + "\n \n(Filename: artifacts/StandalonePlayerGenerated/ZarvoEngineDebug Line: 56)"))
            << text;
}

TEST_F(DebugBindings, AGoneContextObjectStillGoesWithItsEntry)
{
    GameObject* context = NewGameObject();
    void* arguments[] = {Scripting::ScriptingWrapperFor(context)};
    // The fixture's list must forget the object first, or the clean-up would destroy it a second
    // time.
    TestObjects().clear();  // the script destroys it
    EXPECT_EQ(Call("DestroyedContext", arguments, 1), "True logged");
    EXPECT_EQ(CountLogEntries(LogType_Warning, "about a gone object"), 1);
}

TEST_F(DebugBindings, LogExceptionLogsTheMessageAndTheStack)
{
    ConsoleCapture console;
    Call("LoggedException");
    const std::string text = console.Stop();
    EXPECT_EQ(CountLogEntries(LogType_Exception, "InvalidOperationException: broken gear"), 1);
    EXPECT_TRUE(Has(text, "InvalidOperationException: broken gear")) << text;
    // The stack has the innermost call first: ThrowDeep, then LoggedException, which called it.
    EXPECT_TRUE(Has(text, "MonoTests.DebugCalls:ThrowDeep()\nMonoTests.DebugCalls:LoggedException()")) << text;
    // A null exception has nothing to log.
    EXPECT_EQ(CountLogEntries(LogType_Exception, ""), 1);
}

TEST_F(DebugBindings, IsDebugBuildFollowsTheBuildSettings)
{
    // No build settings exist yet, and the answer is then False rather than an error.
    EXPECT_EQ(Call("DebugBuild"), "False");
    BuildSettings* build = CreateManagerInSlot<BuildSettings>(kManagerSlotBuildSettings);
    // This line ties the script's answer to the native one and the next fixes the native one as
    // true, so together they require True.
    EXPECT_EQ(Call("DebugBuild"), build->IsDebugBuild() ? "True" : "False");
    EXPECT_TRUE(build->IsDebugBuild());
    // The slot is emptied before the object is destroyed, so it does not keep a pointer to freed
    // memory.
    SetManagerInSlot(kManagerSlotBuildSettings, nullptr);
    DestroyOneObject(build);
}

TEST_F(DebugBindings, ConsoleOutputReachesTheLogUnchanged)
{
    ConsoleCapture console;
    Call("ConsoleLines");
    // The whole text is compared, so an origin line like the one that follows a Debug entry would
    // make this fail.
    EXPECT_EQ(console.Stop(), "x\nfirst 2nd\n");
}

TEST_F(DebugBindings, TheEditorsCallsDoNothing)
{
    ConsoleCapture console;
    EXPECT_EQ(Call("EditorOnlyCalls"), "False");
    EXPECT_EQ(console.Stop(), "");
}

TEST_F(DebugBindings, CaptureScreenshotIsForTheMakersBuildsOnly)
{
    EXPECT_EQ(Call("Reproduction"), "ZarvoException: This method only works with internal development builds.");
}

TEST_F(DebugBindings, ThePlayerListsNoCrashReports)
{
    EXPECT_EQ(Call("CrashReports"), "0 True False 0 []");
}

// Application's player queries and the calling of event listeners, from
// scripts compiled against the engine assembly.

#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/Mono/TestSupport/MonoTestSupport.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
class ApplicationBindings : public BindingRuntimeTest
{
};
} // namespace

TEST_F(ApplicationBindings, TheWindowsPlayerIsNoQuillanAndReachesTheLocalNetwork)
{
    EXPECT_EQ(CallString("ApplicationCalls", "Platform"), "WindowsPlayer 2 False ReachableViaLocalAreaNetwork 2");
}

TEST_F(ApplicationBindings, TheSystemLanguageFollowsTheUsersLocale)
{
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    EXPECT_EQ(CallString("ApplicationCalls", "Language"), "German 15");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "C.UTF-8", 1);
    EXPECT_EQ(CallString("ApplicationCalls", "Language"), "Unknown 40");
}

// The loader thread has not run in this process: a priority set now changes nothing.
TEST_F(ApplicationBindings, TheLoadingPriorityTakesOnlyThreadPrioritiesAndWaitsForTheLoaderThread)
{
    int priority = 4;
    void* arguments[] = {&priority};
    EXPECT_EQ(CallString("ApplicationCalls", "SetLoadingPriority", arguments, 1), "Normal");
    EXPECT_EQ(CountLogged("ThreadPriority"), 0);
    priority = 3;
    EXPECT_EQ(CallString("ApplicationCalls", "SetLoadingPriority", arguments, 1), "Normal");
    EXPECT_EQ(CountLogged("Background loading priority 3 is not a ThreadPriority value"), 1);
}

TEST_F(ApplicationBindings, EventListenersRunInOrderAndAThrowingOneIsLoggedNotFatal)
{
    EXPECT_EQ(CallString("EventCalls", "InvokeInOrder"), "First 7 seven,Throws,Last 7 seven,");
    EXPECT_EQ(CountLogged("Error Invoking ZarvoEvent"), 1);
    EXPECT_EQ(CountLogged("listener failed"), 1);

    CapturedLog().clear();
    InvokeStatic(m_Image, "EventCalls", "InvokeOnNull");
    EXPECT_TRUE(CapturedLog().empty());

    // A method of another class would run on the wrong object: refused, the rest still run.
    EXPECT_EQ(CallString("EventCalls", "InvokeForeignListener"), "Last 1 one,");
    EXPECT_EQ(CountLogged("ZarvoEvent listener First cannot be called on an object of class EventListeners with 2 arguments"), 1);
}

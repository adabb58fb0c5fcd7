// A script that throws in FixedUpdate, Update and LateUpdate, run frame by
// frame through the player loop between two scripts that count their calls:
// every exception is logged and the other scripts run as if nothing happened.

#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoop.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/Mono/TestSupport/MonoTestSupport.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/ScriptBindings/TestSupport/ScriptedGame.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using nlohmann::json;
using namespace scriptedgame;

namespace
{
json ScriptedObject(const std::string& name, const std::string& script)
{
    const std::string behaviour = name + "Behaviour";
    return json::array({GameObjectWithTransform(name, json::array({{114, "@" + behaviour}})), TransformOf(name),
                        json{{"name", behaviour},
                             {"class", "MonoBehaviour"},
                             {"fields", {{"m_GameObject", "@" + name}, {"m_Enabled", 1}, {"m_Script", "@" + script}}}}});
}

// One level: "Before" and "After" count, "Failing" throws; they join the update lists in this order.
json ThrowingGame()
{
    json main = SettingsManagers("Exceptions", {"Assets/Only.scene"});
    for (const auto& [name, script] : {std::pair{"Before", "counterScript"}, std::pair{"Failing", "throwerScript"},
                                       std::pair{"After", "counterScript"}})
        for (const json& object : ScriptedObject(name, script))
            main.push_back(object);
    return ScriptedGameDescription(main, {}, "LoopExceptionScripts.dll", LOOP_EXCEPTION_SCRIPTS_SOURCE,
                                   {{"counterScript", "Counter"}, {"throwerScript", "Thrower"}});
}
} // namespace

class LoopExceptions : public ScriptedGameTest
{
};

TEST_F(LoopExceptions, AScriptThatThrowsInItsUpdatesIsLoggedAndTheOthersKeepRunning)
{
    ManualClock clock;  // the game's clock from its start: each frame takes 0.05 s
    ASSERT_TRUE(StartGame(ThrowingGame()));
    ASSERT_NE(GetTimeManager(), nullptr);

    const int frames = 4;
    for (int frame = 0; frame < frames; ++frame)
    {
        clock.now += 0.05;
        ConsoleCapture quiet;
        ASSERT_TRUE(PlayerLoop(true));
    }

    // Every failing call is logged, and both counters ran in every pass the thrower failed in.
    const int fixedSteps = CountLogEntries(LogType_Exception, "InvalidOperationException: FixedUpdate failed");
    EXPECT_GE(fixedSteps, frames);
    EXPECT_EQ(CountLogEntries(LogType_Exception, "InvalidOperationException: Update failed"), frames);
    EXPECT_EQ(CountLogEntries(LogType_Exception, "InvalidOperationException: LateUpdate failed"), frames);
    EXPECT_EQ(CallScriptString("Counter", "Counts"),
              std::to_string(2 * fixedSteps) + " " + std::to_string(2 * frames) + " " + std::to_string(2 * frames));
}

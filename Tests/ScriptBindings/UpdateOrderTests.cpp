// Behaviours woken in the middle of a frame join the update lists through
// the player loop: one scene object per execution order (-10, 0, +5, +10),
// and three inactive objects, each with a -10 and a +10 behaviour, woken
// from an Update, from a LateUpdate and from a coroutine. Every frame, every
// enabled behaviour gets Update and LateUpdate in key order, and within a key
// in the order they joined.

#include "Runtime/PlayerShell/PlayerLoop/PlayerLoop.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/ScriptBindings/TestSupport/ScriptedGame.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using nlohmann::json;
using namespace scriptedgame;

namespace
{
typedef std::vector<std::string> Calls;

// A game object with one script behaviour per script, active or not, at the
// root or below parent.
void AddObject(json& objects, const std::string& name, bool active, const std::vector<std::string>& scripts,
               const std::string& parent = "")
{
    json components = json::array();
    for (const std::string& script : scripts)
        components.push_back({114, "@" + name + script});
    json gameObject = GameObjectWithTransform(name, components);
    gameObject["fields"]["m_IsActive"] = active;
    objects.push_back(gameObject);
    json transform = TransformOf(name);
    if (!parent.empty())
    {
        transform["fields"]["m_Father"] = "@" + parent + "Transform";
        for (json& object : objects)
            if (object["name"] == parent + "Transform")
                object["fields"]["m_Children"].push_back("@" + name + "Transform");
    }
    objects.push_back(transform);
    for (const std::string& script : scripts)
        objects.push_back({{"name", name + script},
                           {"class", "MonoBehaviour"},
                           {"fields", {{"m_GameObject", "@" + name}, {"m_Enabled", 1}, {"m_Script", "@" + script}}}});
}

json UpdateOrderGame()
{
    json main = SettingsManagers("UpdateOrder", {"Assets/Only.scene"});
    AddObject(main, "Early", true, {"minus10Script"});
    AddObject(main, "Waker", true, {"wakerScript"});
    AddObject(main, "Mid", true, {"plus5Script"});
    AddObject(main, "Late", true, {"plus10Script"});
    for (const char* woken : {"U", "L", "C"})
        AddObject(main, woken, false, {"plus10Script", "minus10Script"}, "Waker");
    json game = ScriptedGameDescription(main, {}, "UpdateOrderScripts.dll", UPDATE_ORDER_SCRIPTS_SOURCE,
                                        {{"minus10Script", "ProbeMinus10"},
                                         {"wakerScript", "Waker"},
                                         {"plus5Script", "Probe5"},
                                         {"plus10Script", "Probe10"}});
    const int orders[] = {-10, 0, 5, 10};
    for (size_t i = 0; i < 4; ++i)
        game["scripts"]["classes"][i]["executionOrder"] = orders[i];
    return game;
}

// The calls a pass is due to make when the woken objects have joined, in the order they joined.
Calls Due(const char* call, const std::vector<std::string>& woken)
{
    Calls due = {std::string(call) + " Early-10"};
    for (const std::string& name : woken)
        due.push_back(std::string(call) + " " + name + "-10");
    for (const char* scene : {" Waker0", " Mid+5", " Late+10"})
        due.push_back(call + std::string(scene));
    for (const std::string& name : woken)
        due.push_back(std::string(call) + " " + name + "+10");
    return due;
}
} // namespace

class UpdateOrder : public ScriptedGameTest
{
};

TEST_F(UpdateOrder, BehavioursWokenInAFrameGetEveryUpdateFromTheNextPassOnInKeyOrder)
{
    ManualClock clock;  // each frame takes 0.05 s
    ASSERT_TRUE(StartGame(UpdateOrderGame()));
    for (int frame = 0; frame < 8; ++frame)
    {
        clock.now += 0.05;
        ConsoleCapture quiet;
        ASSERT_TRUE(PlayerLoop(true));
    }
    EXPECT_EQ(LoggedComplaints(), "");

    // The calls of each frame, counted from the first Update.
    std::map<int, Calls> updates;
    std::map<int, Calls> lifecycle;  // Awake, OnEnable, Start and the coroutine's wake-up
    std::istringstream lines(CallScriptString("Probe", "Take"));
    std::string line;
    int first = -1;
    while (std::getline(lines, line))
    {
        std::istringstream words(line);
        int frame = 0;
        std::string call, who;
        words >> frame >> call >> who;
        if (call == "Update" && first < 0)
            first = frame;
        const bool update = call == "Update" || call == "LateUpdate";
        (update ? updates : lifecycle)[first < 0 ? -1 : frame - first].push_back(call + " " + who);
    }

    // U wakes in the Update of frame 1, L in the LateUpdate of frame 3, C
    // after the Update list of frame 5 (a coroutine's step): each joins the
    // lists from the next pass of each.
    for (int frame = 0; frame <= 6; ++frame)
    {
        SCOPED_TRACE("frame " + std::to_string(frame));
        std::vector<std::string> beforeUpdate, beforeLateUpdate;
        for (const auto& [name, update, lateUpdate] :
             {std::tuple{"U", 2, 1}, std::tuple{"L", 4, 4}, std::tuple{"C", 6, 5}})
        {
            if (frame >= update)
                beforeUpdate.push_back(name);
            if (frame >= lateUpdate)
                beforeLateUpdate.push_back(name);
        }
        Calls expected = Due("Update", beforeUpdate);
        const Calls late = Due("LateUpdate", beforeLateUpdate);
        expected.insert(expected.end(), late.begin(), late.end());
        EXPECT_EQ(updates[frame], expected);
    }

    // Woken behaviours are set up in the frame they wake (Awake, OnEnable and
    // Start, each once), whichever pass woke them.
    for (const auto& [name, frame] : {std::pair{"U", 1}, std::pair{"L", 3}, std::pair{"C", 5}})
    {
        Calls setUp;
        for (const std::string& call : lifecycle[frame])
            if (call.find(std::string(" ") + name) != std::string::npos)
                setUp.push_back(call);
        std::sort(setUp.begin(), setUp.end());
        const std::string n = name;
        EXPECT_EQ(setUp, Calls({"Awake " + n + "+10", "Awake " + n + "-10", "OnEnable " + n + "+10",
                                "OnEnable " + n + "-10", "Start " + n + "+10", "Start " + n + "-10"}));
    }
    EXPECT_EQ(lifecycle[5].front(), "Coroutine Waker0");
}

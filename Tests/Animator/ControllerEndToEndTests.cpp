// A game whose data builder controller plays generic clips, and whose script
// overrides one of them in the real player.

#include "Tests/AnimationClips/AnimationGameSupport.h"

#include <gtest/gtest.h>

namespace
{
// Writes a game description, plays it in batch mode and looks for a script's lines in the log.
// GenericClip makes the clips: the hips rise to the given height at half a second and return to 0
// at one second, so the loop closes. The controller refers to its clips by "@name", the script
// object refers to the controller, and the script's output shows the override being made and
// undone.
nlohmann::json GenericClip(const std::string& name, float height)
{
    return {{"name", name},
            {"class", "AnimationClip"},
            {"clip",
             {{"type", "generic"},
              {"loop", true},
              {"curves",
               {{{"path", "hips"},
                 {"class", "Transform"},
                 {"property", "localPosition.y"},
                 {"keys", {{0, 0}, {0.5, height}, {1, 0}}}}}}}},
            {"fields", {{"m_Name", name}}}};
}

TEST(ControllerEndToEnd, AScriptOverridesAControllersClip)
{
    nlohmann::json game =
        ProbeGame(OVERRIDE_CONTROLLER_PROBE_SOURCE, {{"overrideControllerProbeScript", "OverrideControllerProbe"}});
    nlohmann::json& objects = MainData(game)["objects"];
    // Run is in no state of the controller; it reaches the game only through the script's run
    // field, to replace Walk.
    for (const auto& [name, height] : {std::pair<const char*, float>{"Idle", 0.1f}, {"Walk", 0.5f}, {"Run", 1.0f}})
        objects.push_back(GenericClip(name, height));
    objects.push_back(nlohmann::json::parse(R"({"name": "Locomotion", "class": "AnimatorController",
        "controller": {"parameters": [{"name": "Speed", "type": "float"}],
                       "layers": [{"name": "Base Layer", "defaultState": "Idle",
                                   "states": [{"name": "Idle", "clip": "@Idle", "loop": true},
                                              {"name": "Walk", "clip": "@Walk", "loop": true}],
                                   "transitions": [{"from": "Idle", "to": "Walk", "duration": 0.25,
                                                    "conditions": [{"mode": "greater", "parameter": "Speed",
                                                                    "threshold": 0.5}]}]}]}})"));
    AddScriptedGameObject(game, "mainData", "probe", "OverrideControllerProbe",
                          {{"m_Enabled", 1},
                           {"m_Script", "@overrideControllerProbeScript"},
                           {"m_Name", ""},
                           {"controller", "@Locomotion"},
                           {"run", "@Run"}});
    TempFolder folder;
    std::string log;
    // A fatal check inside the helper would end only the helper; this wrapper ends the test too,
    // before an incomplete log is searched.
    ASSERT_NO_FATAL_FAILURE(PlayInBatchMode(folder, game, log));
    const char* lines[] = {
        "OverrideControllerProbe base Locomotion;",
        "OverrideControllerProbe clips Idle>Idle Walk>Run ;",
        "OverrideControllerProbe walk Run;",
        "OverrideControllerProbe destroyed Idle>Idle Walk>null walk Walk;",
    };
    // Each line is searched for by itself, so their order in the log is not checked.
    for (const char* line : lines)
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}
} // namespace

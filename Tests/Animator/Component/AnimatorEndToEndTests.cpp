// A generic walker animated by its controller in the real player: "Idle" to
// "Stride" on exit time 0.9 over 0.25 s, a stride moving its root-motion bone
// "Body" 1 m/s forward, and copies of it without root motion, on a kinematic
// rigidbody and moving themselves at half speed.

#include "Tests/AnimationClips/AnimationGameSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace
{
nlohmann::json Described(const std::string& name, const char* klass, nlohmann::json fields)
{
    return {{"name", name}, {"class", klass}, {"fields", std::move(fields)}};
}

// Walker / Body / Head, with its animator.
void AddWalker(nlohmann::json& objects)
{
    objects.push_back(Described("walker", "GameObject",
                             {{"m_Name", "Walker"},
                              {"m_IsActive", true},
                              {"m_Component", {{4, "@walkerTransform"}, {95, "@walkerAnimator"}}}}));
    objects.push_back(Described("walkerTransform", "Transform",
                             {{"m_GameObject", "@walker"}, {"m_Children", {"@bodyTransform"}}}));
    objects.push_back(Described("walkerAnimator", "Animator",
                             {{"m_GameObject", "@walker"},
                              {"m_Enabled", 1},
                              {"m_Controller", "@Walk"},
                              {"m_Avatar", "@WalkerAvatar"}}));
    for (const auto& [name, parent, child, y] :
         {std::tuple<const char*, const char*, const char*, float>{"body", "walker", "head", 0},
          {"head", "body", nullptr, 1}})
    {
        const std::string n = name;
        objects.push_back(Described(n, "GameObject",
                                 {{"m_Name", n == "body" ? "Body" : "Head"},
                                  {"m_IsActive", true},
                                  {"m_Component", {{4, "@" + n + "Transform"}}}}));
        nlohmann::json transform = {{"m_GameObject", "@" + n},
                                    {"m_Father", std::string("@") + parent + "Transform"},
                                    {"m_LocalPosition", {{"x", 0}, {"y", y}, {"z", 0}}}};
        if (child)
            transform["m_Children"] = {std::string("@") + child + "Transform"};
        objects.push_back(Described(n + "Transform", "Transform", transform));
    }
}

double Number(const std::string& line, const std::string& key)
{
    const size_t at = line.find(key);
    return at == std::string::npos ? -1000 : std::stod(line.substr(at + key.size()));
}
} // namespace

TEST(AnimatorEndToEnd, AGenericWalkerStridesByItsRootMotion)
{
    nlohmann::json game = ProbeGame(WALKER_PROBE_SOURCE, {{"walkerProbeScript", "WalkerProbe"}});
    nlohmann::json& objects = MainData(game)["objects"];
    objects.push_back(nlohmann::json::parse(R"({"name": "Idle", "class": "AnimationClip", "fields": {"m_Name": "Idle"},
        "clip": {"type": "generic", "loop": true, "curves": [
            {"path": "Body/Head", "class": "Transform", "property": "localPosition.y", "keys": [[0, 1], [1, 1]]}]}})"));
    objects.push_back(nlohmann::json::parse(R"({"name": "Stride", "class": "AnimationClip", "fields": {"m_Name": "Stride"},
        "clip": {"type": "generic", "loop": true, "rootMotionBone": "Body", "curves": [
            {"path": "Body", "class": "Transform", "property": "localPosition.z", "keys": [[0, 0, 1, 1], [1, 1, 1, 1]]},
            {"path": "Body/Head", "class": "Transform", "property": "localPosition.y",
             "keys": [[0, 1, 0, 0], [0.5, 0.8, 0, 0], [1, 1, 0, 0]]}],
        "events": [{"time": 0.5, "functionName": "Step"}, {"time": 0.52, "functionName": "After"}]}})"));
    objects.push_back(nlohmann::json::parse(R"({"name": "Walk", "class": "AnimatorController", "fields": {"m_Name": "Walk"},
        "controller": {"layers": [{"name": "Base Layer", "defaultState": "Idle",
            "states": [{"name": "Idle", "clip": "@Idle", "loop": true}, {"name": "Stride", "clip": "@Stride", "loop": true}],
            "transitions": [{"from": "Idle", "to": "Stride", "duration": 0.25,
                             "conditions": [{"mode": "exitTime", "exitTime": 0.9}]}]}]}})"));
    objects.push_back(nlohmann::json::parse(R"({"name": "WalkerAvatar", "class": "Avatar", "fields": {"m_Name": "WalkerAvatar"},
        "avatar": {"type": "generic", "rootMotionBone": "Body", "hierarchy": [{"name": "Walker"},
            {"name": "Body", "parent": "Walker"}, {"name": "Head", "parent": "Body", "position": [0, 1, 0]}]}})"));
    AddWalker(objects);
    AddScriptedGameObject(game, "mainData", "probe", "WalkerProbe",
                          {{"m_Enabled", 1}, {"m_Script", "@walkerProbeScript"}, {"m_Name", ""}, {"walker", "@walker"}});
    TempFolder folder;
    std::string log;
    ASSERT_NO_FATAL_FAILURE(PlayInBatchMode(folder, game, log));
    EXPECT_NE(log.find("WalkerProbe start True True Normal True;"), std::string::npos) << log;

    // Striding (from the step that ends the transition on) the walker moves 0.1 on z a frame.
    for (int frame = 13; frame <= 19; ++frame)
    {
        const std::string stride = ProbeLine(log, "WalkerProbe frame " + std::to_string(frame) + " ");
        ASSERT_FALSE(stride.empty()) << log;
        EXPECT_NEAR(Number(stride, "dz "), 0.1, 0.002) << stride;
    }
    const std::string idle = ProbeLine(log, "WalkerProbe frame 3 ");
    EXPECT_NEAR(Number(idle, "height "), 1.0, 1e-3) << idle;
    EXPECT_NEAR(Number(idle, "dz "), 0.0, 1e-3) << idle;
    EXPECT_LT(Number(ProbeLine(log, "WalkerProbe frame 17 "), "height "), 0.999) << "the stride's head bobs";

    const std::string end = ProbeLine(log, "WalkerProbe at 2.00s ");
    ASSERT_FALSE(end.empty()) << log;
    std::istringstream in(end);
    double walked = 0, stillX = 0, stillZ = 0, body = 0, half = 0;
    std::string word;
    in >> walked >> word >> stillX >> stillZ >> word >> body >> word >> half;
    EXPECT_GT(walked, 0.7) << end;
    EXPECT_LT(walked, 1.2) << end;
    EXPECT_NEAR(stillX, 5, 1e-4) << end;
    EXPECT_NEAR(stillZ, 0, 1e-4) << "without root motion it stays in place: " << end;
    // The kinematic body takes each move in the next physics step: one frame behind.
    EXPECT_NEAR(body, walked - 0.1, 0.02) << "the rigidbody carries it: " << end;
    EXPECT_NEAR(half, walked / 2, 0.02) << "its OnAnimatorMove moves it at half speed: " << end;

    // Events: the half-speed walker hears the stride's later event; the one whose
    // handler dropped its controller in the same step does not.
    EXPECT_NE(log.find("WalkerProbe half after;"), std::string::npos) << log;
    EXPECT_NE(log.find("WalkerProbe swapped;"), std::string::npos) << log;
    EXPECT_EQ(log.find("WalkerProbe swapper after;"), std::string::npos) << log;
}

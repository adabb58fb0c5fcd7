// Two humanoids of different proportions, their avatars built by the data
// builder from their rigs, walk through one controller of three layers (IK
// on layers 0 and 2) in the real player: the tall one's probe sets goals and
// look-at in "OnAnimatorIK", the short one matches its hand to a ledge, and
// both sample the clip themselves. A third, of the tall one's size, is stored
// optimized with the bones its probe reads exposed, and walks, matches and
// samples as the short one does in human scales.

#include "Tests/AnimationClips/AnimationGameSupport.h"
#include "Tests/Animator/AvatarTestRigJson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

namespace
{
// The rig scaled, its root at x, under the given prefix, with an animator and
// the probe; stored optimized by the data builder when bones are exposed.
void AddHumanoid(nlohmann::json& game, const std::string& prefix, float scale, float x, bool reaches,
                 const std::vector<std::string>& exposed = {})
{
    nlohmann::json& objects = MainData(game)["objects"];
    std::vector<RigBone> bones = HumanoidRigBones();
    for (RigBone& bone : bones)
        if (bone.parent)
        {
            bone.x *= scale;
            bone.y *= scale;
            bone.z *= scale;
        }
    for (const RigBone& bone : bones)
    {
        const std::string name = prefix + bone.name;
        nlohmann::json children = nlohmann::json::array();
        for (const RigBone& child : bones)
            if (child.parent && std::string(child.parent) == bone.name)
                children.push_back("@" + prefix + child.name + "Transform");
        nlohmann::json components = {{4, "@" + name + "Transform"}};
        if (!bone.parent)
        {
            components.push_back({95, "@" + prefix + "Animator"});
            components.push_back({114, "@" + prefix + "Probe"});
        }
        objects.push_back({{"name", name},
                           {"class", "GameObject"},
                           {"fields", {{"m_Name", bone.parent ? bone.name : prefix}, {"m_IsActive", true},
                                       {"m_Component", components}}}});
        nlohmann::json transform = {{"m_GameObject", "@" + name},
                                    {"m_LocalPosition", {bone.parent ? bone.x : x, bone.y, bone.z}},
                                    {"m_Children", children}};
        if (bone.parent)
            transform["m_Father"] = "@" + prefix + bone.parent + "Transform";
        objects.push_back({{"name", name + "Transform"}, {"class", "Transform"}, {"fields", transform}});
    }
    nlohmann::json avatar = RigAvatarJson(bones, "humanoid");
    avatar["hierarchy"][0]["name"] = prefix;
    for (nlohmann::json& node : avatar["hierarchy"])
        if (node.contains("parent") && node["parent"] == "Root")
            node["parent"] = prefix;
    objects.push_back({{"name", prefix + "Avatar"}, {"class", "Avatar"}, {"fields", {{"m_Name", prefix}}},
                       {"avatar", avatar}});
    objects.push_back({{"name", prefix + "Animator"},
                       {"class", "Animator"},
                       {"fields", {{"m_GameObject", "@" + prefix + "Root"}, {"m_Enabled", 1},
                                   {"m_Controller", "@HumanWalkController"}, {"m_Avatar", "@" + prefix + "Avatar"}}}});
    if (!exposed.empty())
        objects.back()["optimize"] = {{"exposed", exposed}};
    objects.push_back({{"name", prefix + "Probe"},
                       {"class", "MonoBehaviour"},
                       {"fields", {{"m_GameObject", "@" + prefix + "Root"}, {"m_Enabled", 1},
                                   {"m_Script", "@humanoidProbeScript"}, {"m_Name", ""}, {"walk", "@HumanWalk"},
                                   {"quits", reaches}, {"reaches", reaches}}}});
}

} // namespace

TEST(HumanoidEndToEnd, TwoProportionsWalkReachGoalsLookAtTargetsMatchALedgeAndSampleAsTheyUpdate)
{
    nlohmann::json game = ProbeGame(HUMANOID_PROBE_SOURCE, {{"humanoidProbeScript", "HumanoidProbe"}});
    nlohmann::json& objects = MainData(game)["objects"];
    objects.push_back(nlohmann::json::parse(R"({"name": "HumanWalkController", "class": "AnimatorController",
        "fields": {"m_Name": "HumanWalk"},
        "controller": {"layers": [
            {"name": "Base", "ikPass": true, "defaultState": "Walk",
             "states": [{"name": "Walk", "clip": "@HumanWalk", "loop": true}]},
            {"name": "Middle", "weight": 0, "ikPass": false, "defaultState": "Rest",
             "states": [{"name": "Rest", "clip": "@HumanWalk", "loop": true}]},
            {"name": "Top", "ikPass": true, "weight": 0, "defaultState": "Rest",
             "states": [{"name": "Rest", "clip": "@HumanWalk", "loop": true}]}]}})"));
    AddHumanoid(game, "Tall", 1.0f, 0.0f, true);
    AddHumanoid(game, "Short", 0.8f, 2.0f, false);
    AddHumanoid(game, "Lean", 1.0f, 4.0f, false,
                {"Hips", "Hips/Spine/Chest/Neck/Head", "LeftUpperLeg", "LeftFoot", "RightFoot", "LeftHand"});
    // The walk swings the legs at a body height that sets the lowest foot on the floor. It
    // names no goals: the data builder bakes them from the muscles over the tall one's
    // avatar, so a match on the hand predicts from where the hand is.
    objects.push_back(nlohmann::json::parse(R"({"name": "HumanWalk", "class": "AnimationClip",
        "fields": {"m_Name": "HumanWalk"},
        "clip": {"type": "humanoid", "loop": true, "avatar": "@TallAvatar", "curves": [
            {"class": "Animator", "property": "RootT.y", "keys": [[0, 1.0145], [1, 1.0145]]},
            {"class": "Animator", "property": "RootQ.w", "keys": [[0, 1], [1, 1]]},
            {"class": "Animator", "property": "Left Upper Leg Front-Back", "keys": [[0, 0.5], [0.5, -0.5], [1, 0.5]]},
            {"class": "Animator", "property": "Right Upper Leg Front-Back", "keys": [[0, -0.5], [0.5, 0.5], [1, -0.5]]},
            {"class": "Animator", "property": "Left Lower Leg Stretch", "keys": [[0, 0.8], [0.5, 0.2], [1, 0.8]]},
            {"class": "Animator", "property": "Right Lower Leg Stretch", "keys": [[0, 0.2], [0.5, 0.8], [1, 0.2]]}]}})"));
    TempFolder folder;
    std::string log;
    ASSERT_NO_FATAL_FAILURE(PlayInBatchMode(folder, game, log));

    const std::string tall = ProbeLine(log, "HumanoidProbe Tall start True ");
    const std::string shortOne = ProbeLine(log, "HumanoidProbe Short start True ");
    ASSERT_FALSE(tall.empty()) << log;
    ASSERT_FALSE(shortOne.empty()) << log;
    double tallScale = 0, shortScale = 0, tallFeet = 0, shortFeet = 0;
    std::istringstream(tall) >> tallScale >> tallFeet;
    std::istringstream(shortOne) >> shortScale >> shortFeet;
    EXPECT_NEAR(shortScale / tallScale, 0.8, 1e-3) << tall << " / " << shortOne;

    for (const char* who : {"Tall", "Short", "Lean"})
    {
        SCOPED_TRACE(who);
        const std::string name = who;
        const std::string sampled = ProbeLine(log, "HumanoidProbe " + name + " sampled at ");
        ASSERT_FALSE(sampled.empty()) << log;
        EXPECT_LT(ProbeNumber(sampled, "leg "), 0.5) << "degrees between the update's and the sampled leg: " << sampled;
    }
    {
        const std::string name = "Tall";
        // Layer 0 sees the frame's pose before its goal; layer 2 the hand on layer 0's goal.
        for (int frame = 3; frame <= 6; ++frame)
        {
            const std::string before =
                ProbeLine(log, "HumanoidProbe " + name + " ik " + std::to_string(frame) + " layer 0 ");
            const std::string after =
                ProbeLine(log, "HumanoidProbe " + name + " ik " + std::to_string(frame) + " layer 2 ");
            ASSERT_FALSE(before.empty()) << log;
            ASSERT_FALSE(after.empty()) << log;
            EXPECT_GT(ProbeNumber(before, "hand "), 0.05) << before;
            EXPECT_LT(ProbeNumber(after, "hand "), 0.01) << after;
            EXPECT_TRUE(ProbeLine(log, "HumanoidProbe " + name + " ik " + std::to_string(frame) + " layer 1 ").empty());
        }
        // The look-at of layer 2 turns the head to its target.
        const std::string late = ProbeLine(log, "HumanoidProbe " + name + " frame 6 ");
        ASSERT_FALSE(late.empty()) << log;
        EXPECT_GT(ProbeNumber(late, "facing "), 0.99) << late;
    }
    EXPECT_EQ(ProbeLine(log, "HumanoidProbe Short ik ").size(), 0u) << "the short one has no IK of its own";

    // The short one's match, asked in frame 12 for 0.1 to 0.6 of its loop, brings the
    // left hand onto the ledge (its clip's hand goal names where the hand is) by 1.6.
    std::istringstream ledgeLine(ProbeLine(log, "HumanoidProbe Short ledge "));
    double lx = 0, ly = 0, lz = 0;
    ledgeLine >> lx >> ly >> lz;
    ASSERT_TRUE(ledgeLine) << log;
    bool reached = false;
    for (int frame = 13; frame <= 18 && !reached; ++frame)
    {
        const std::string line = ProbeLine(log, "HumanoidProbe Short hand " + std::to_string(frame) + " at ");
        ASSERT_FALSE(line.empty()) << log;
        std::istringstream in(line.substr(line.find(')') + 1));
        double time = std::stod(line), hx = 0, hy = 0, hz = 0;
        in >> hx >> hy >> hz;
        const double distance = std::sqrt((hx - lx) * (hx - lx) + (hy - ly) * (hy - ly) + (hz - lz) * (hz - lz));
        if (frame == 13)
        {
            EXPECT_GT(distance, 0.1) << line;
        }
        if (time >= 1.6)
        {
            reached = true;
            EXPECT_LT(distance, 0.01) << line;
        }
    }
    EXPECT_TRUE(reached) << log;
    // The optimized one poses its exposed bones as the short one its transforms, in human scales.
    const std::string lean = ProbeLine(log, "HumanoidProbe Lean start True ");
    ASSERT_FALSE(lean.empty()) << log;
    double leanScale = 0, leanFeet = 0;
    std::istringstream(lean) >> leanScale >> leanFeet;
    for (int frame = 3; frame <= 11; ++frame)
    {
        SCOPED_TRACE(frame);
        const std::string s = ProbeLine(log, "HumanoidProbe Short hand " + std::to_string(frame) + " at ");
        const std::string o = ProbeLine(log, "HumanoidProbe Lean hand " + std::to_string(frame) + " at ");
        ASSERT_FALSE(o.empty()) << log;
        // "(x, y, z)": the hand from the animator's transform in human scales.
        auto reach = [](std::string line, double out[3]) {
            line = line.substr(line.find('(') + 1);
            std::replace(line.begin(), line.end(), ',', ' ');
            std::istringstream(line) >> out[0] >> out[1] >> out[2];
        };
        double sr[3] = {}, orr[3] = {};
        reach(s, sr);
        reach(o, orr);
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(orr[axis], sr[axis], 2e-3) << s << " / " << o;
        const std::string frameLine = ProbeLine(log, "HumanoidProbe Lean frame " + std::to_string(frame) + " ");
        EXPECT_NEAR(ProbeNumber(frameLine, "hips "),
                    ProbeNumber(ProbeLine(log, "HumanoidProbe Short frame " + std::to_string(frame) + " "), "hips "),
                    2e-3)
            << frameLine;
    }
    const std::string leanLowest = ProbeLine(log, "HumanoidProbe Lean feet ");
    ASSERT_FALSE(leanLowest.empty()) << log;
    double leanLeft = 0, leanRight = 0;
    std::istringstream(leanLowest) >> leanLeft >> leanRight;
    EXPECT_NEAR(leanLeft, leanFeet, 0.01) << leanLowest;
    EXPECT_NEAR(leanRight, leanFeet, 0.01) << leanLowest;
    // One walk, two proportions: the hips at the same height in human scales.
    for (int frame = 3; frame <= 6; ++frame)
    {
        const std::string t = ProbeLine(log, "HumanoidProbe Tall frame " + std::to_string(frame) + " ");
        const std::string s = ProbeLine(log, "HumanoidProbe Short frame " + std::to_string(frame) + " ");
        EXPECT_NEAR(ProbeNumber(t, "hips "), ProbeNumber(s, "hips "), 2e-3) << t << " / " << s;
    }
    const std::string tallLowest = ProbeLine(log, "HumanoidProbe Tall feet ");
    const std::string shortLowest = ProbeLine(log, "HumanoidProbe Short feet ");
    ASSERT_FALSE(tallLowest.empty()) << log;
    // The stride's body height (in human scales) sets its lowest foot on the floor: each foot
    // comes down to its bottom height at either size.
    double tallLeft = 0, tallRight = 0, shortLeft = 0, shortRight = 0;
    std::istringstream(tallLowest) >> tallLeft >> tallRight;
    std::istringstream(shortLowest) >> shortLeft >> shortRight;
    EXPECT_NEAR(tallLeft, tallFeet, 0.01) << tallLowest;
    EXPECT_NEAR(tallRight, tallFeet, 0.01) << tallLowest;
    EXPECT_NEAR(shortLeft, shortFeet, 0.01) << shortLowest;
    EXPECT_NEAR(shortRight, shortFeet, 0.01) << shortLowest;
}

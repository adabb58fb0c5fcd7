// A game whose scene holds a 24-bone humanoid rig and whose data builder
// stored an avatar of it; the real player's script builds avatars over the
// same rig and compares them with the stored one.

#include "Tests/AnimationClips/AnimationGameSupport.h"
#include "Tests/Animator/AvatarTestRigJson.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// The rig's game objects and transforms in mainData.
void AddRig(nlohmann::json& objects)
{
    // Each bone becomes two objects, for example "rigHips" and "rigHipsTransform", which refer to
    // each other by "@" and the name. References may point to objects that are added later in the
    // loop.
    const std::vector<RigBone> bones = HumanoidRigBones();
    for (const RigBone& bone : bones)
    {
        const std::string name = std::string("rig") + bone.name;
        // Starts as an array so that a bone without children writes an empty list and not null.
        nlohmann::json children = nlohmann::json::array();
        for (const RigBone& child : bones)
            if (child.parent && std::string(child.parent) == bone.name)
                children.push_back(std::string("@rig") + child.name + "Transform");
        objects.push_back({{"name", name},
                           {"class", "GameObject"},
                           {"fields",
                            {{"m_Name", bone.name}, {"m_IsActive", true}, {"m_Component", {{4, "@" + name + "Transform"}}}}}});
        // Rotation and scale are the identity, so the rig's offsets simply add up, as they do in
        // the described rig.
        nlohmann::json transform = {{"m_GameObject", "@" + name},
                                    {"m_LocalRotation", {{"x", 0}, {"y", 0}, {"z", 0}, {"w", 1}}},
                                    {"m_LocalPosition", {{"x", bone.x}, {"y", bone.y}, {"z", bone.z}}},
                                    {"m_LocalScale", {{"x", 1}, {"y", 1}, {"z", 1}}},
                                    {"m_Children", children}};
        // The root has no parent and gets no such field. For the others it must agree with the
        // parent's list of children, and both come from the same bone list.
        if (bone.parent)
            transform["m_Father"] = std::string("@rig") + bone.parent + "Transform";
        objects.push_back({{"name", name + "Transform"}, {"class", "Transform"}, {"fields", transform}});
    }
}
} // namespace

// Stores an avatar of the rig at build time, lets the script build its own at run time, and judges
// both by what the script writes to the log.
TEST(AvatarEndToEnd, ScriptsBuildAvatarsOverTheSceneRigThatMatchTheStoredOne)
{
    nlohmann::json game = ProbeGame(AVATAR_PROBE_SOURCE, {{"avatarProbeScript", "AvatarProbe"}});
    // A reference into the game, so the rig and the avatar added through it land in the game that
    // is played.
    nlohmann::json& objects = MainData(game)["objects"];
    AddRig(objects);
    // The stored avatar is described from the same bones as the scene's rig, without which the
    // comparison at the end would mean nothing.
    objects.push_back({{"name", "RigAvatar"},
                       {"class", "Avatar"},
                       {"avatar", RigAvatarJson(HumanoidRigBones(), "humanoid")},
                       {"fields", {{"m_Name", "RigAvatar"}}}});
    // Hands the script both sides: the stored avatar and the root of the rig in the scene.
    AddScriptedGameObject(game, "mainData", "probe", "AvatarProbe",
                          {{"m_Enabled", 1},
                           {"m_Script", "@avatarProbeScript"},
                           {"m_Name", ""},
                           {"stored", "@RigAvatar"},
                           {"rig", "@rigRoot"}});
    TempFolder folder;
    std::string log;
    // Stops the test if the player run fails, since the log would then hold nothing worth
    // comparing.
    ASSERT_NO_FATAL_FAILURE(PlayInBatchMode(folder, game, log));
    // The last text is an error the script provokes on purpose: its broken build has to give False
    // and the builder's reason.
    for (const char* line : {"AvatarProbe human True True;", "AvatarProbe generic True False;",
                             "AvatarProbe collider True True;", "AvatarProbe stored True True;",
                             "AvatarProbe broken False;",
                             "AvatarBuilder 'Root': Required human bone 'Hips' not found"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    const std::string built = ProbeLine(log, "AvatarProbe built frame ");
    const std::string stored = ProbeLine(log, "AvatarProbe stored frame ");
    // Needed before the comparison, as two missing lines would be equal too.
    EXPECT_FALSE(built.empty()) << log;
    EXPECT_EQ(built, stored);
    // The rig's upper leg is 0.425 long, printed with four decimals. This ties the two equal lines
    // to a known value.
    EXPECT_EQ(built.substr(0, 6), "0.4250");
}

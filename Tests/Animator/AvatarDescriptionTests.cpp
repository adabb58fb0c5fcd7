// The data builder's avatars: a described hierarchy built by the engine's
// builder, and the descriptions it refuses with the reason.

#include "Runtime/Animator/Avatar/Avatar.h"
#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Tests/Animator/AvatarTestRigJson.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tools/DataBuilder/Animator/AvatarDescription.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace
{
// Feeds JSON descriptions to the data builder and checks the avatar or the error text that comes
// back. Each Build creates a fresh avatar and stores it in the fixture, where the tests inspect
// it. Storing overwrites the pointer, so a test that builds again destroys the earlier avatar
// first, and TearDown takes care of the last one.
class AvatarDescriptionTest : public SceneTest
{
protected:
    void TearDown() override { DestroyOneObject(avatar); }

    bool Build(const nlohmann::json& description, std::string& error)
    {
        avatar = static_cast<Avatar*>(
            Object::CreateByClassID(ClassID(Avatar), 0, kMemBaseObject, kCreateObjectDefault));
        avatar->Reset();
        return databuilder::BuildDescribedAvatar(*avatar, description, &error);
    }

    static nlohmann::json Rig(const char* type) { return RigAvatarJson(HumanoidRigBones(), type); }

    Avatar* avatar = nullptr;
};

TEST_F(AvatarDescriptionTest, ADescribedRigBuildsTheAvatarTheEngineWould)
{
    std::string error;
    nlohmann::json description = Rig("humanoid");
    // Set on top of the shared rig to show that an optional field reaches the finished human. A
    // float survives the trip through JSON's double exactly, so the check below can ask for
    // equality.
    description["armStretch"] = 0.2f;
    ASSERT_TRUE(Build(description, error)) << error;
    EXPECT_TRUE(avatar->IsHuman());
    // The distance from hip to knee in the rig, 0.425.
    EXPECT_NEAR(avatar->GetAxisLength(1), 0.425f, 1e-5f);
    EXPECT_EQ(avatar->GetAsset()->m_Human->m_ArmStretch, 0.2f);

    DestroyOneObject(avatar);
    // Assigning a new rig drops the arm stretch set above.
    description = Rig("generic");
    description["rootMotionBone"] = "Hips";
    ASSERT_TRUE(Build(description, error)) << error;
    EXPECT_FALSE(avatar->IsHuman());
    EXPECT_TRUE(avatar->HasRootMotion());
}

TEST_F(AvatarDescriptionTest, ABadDescriptionOrAFailedBuildSaysWhy)
{
    struct Case
    {
        nlohmann::json description;
        std::string error;
    };
    nlohmann::json withoutHips = Rig("humanoid");
    withoutHips["human"].erase(0);
    nlohmann::json orphan = Rig("generic");
    // The index is zero-based and is the number the message gives as "transform 3".
    orphan["hierarchy"][3]["parent"] = "Nowhere";
    nlohmann::json mover = Rig("generic");
    mover["rootMotionBone"] = "Mover";
    // Two sources of messages: those with "AvatarBuilder 'Root'" come from the engine's builder,
    // while those with "avatar:" come from reading the description.
    const Case cases[] = {
        {withoutHips, "AvatarBuilder 'Root': Required human bone 'Hips' not found"},
        {mover, "AvatarBuilder 'Root': Cannot find root motion transform 'Mover'"},
        {orphan, "avatar: transform 3: \"parent\" names no transform before it"},
        {{{"type", "robot"}}, "avatar: \"type\" is \"generic\" or \"humanoid\""},
        {{{"type", "generic"}, {"hierarchy", nlohmann::json::array()}},
         "avatar: \"hierarchy\" is a non-empty array of transforms, the root first"},
    };
    for (const Case& c : cases)
    {
        std::string error;
        DestroyOneObject(avatar);
        EXPECT_FALSE(Build(c.description, error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(avatar->IsValid());
    }
}
} // namespace

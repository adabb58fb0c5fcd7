/*
 * Gives test suites humanoid avatars made from lists of rig bones, and poses of their human
 * skeletons. BuildAvatar creates and registers the avatar, runs the builder on the hierarchy and
 * description derived from the same bones, and returns the avatar's own constant. That reference,
 * like the Human taken from it, lasts only as long as the avatar, which TearDown destroys. Poses
 * come from the fixture's linear allocator and are not destroyed one by one.
 */
#pragma once
// Humanoid avatars built from the test rig for the humanoid evaluation
// suites, with poses of their human skeleton to evaluate into.

#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"
#include "Runtime/Animator/Avatar/Avatar.h"
#include "Runtime/Animator/Avatar/AvatarBuilder.h"
#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Core/Human.h"
#include "Runtime/Animator/Core/Skeleton.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Tests/Animator/AvatarTestRig.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <gtest/gtest.h>

#include <vector>

class HumanoidAvatars : public SceneTest
{
protected:
    void SetUp() override
    {
        StartEngineRuntime();
        SceneTest::SetUp();
    }
    void TearDown() override
    {
        // Goes first, while the scene fixture that the avatars were created under is still up.
        for (Avatar* avatar : m_Avatars)
            DestroyOneObject(avatar);
        SceneTest::TearDown();
    }

    Avatar* NewAvatar()
    {
        Avatar* avatar =
            static_cast<Avatar*>(Object::CreateByClassID(ClassID(Avatar), 0, kMemBaseObject, kCreateObjectDefault));
        avatar->Reset();
        m_Avatars.push_back(avatar);
        return avatar;
    }

    const AvatarConstant& BuildAvatar(const std::vector<RigBone>& bones)
    {
        Avatar* avatar = NewAvatar();
        const std::string error = AvatarBuilder::BuildAvatar(*avatar, RigHierarchy(bones), "Rig", RigDescription(bones),
                                                             AvatarBuilder::kHumanoid, kHumanoidBuildFlags)
                                      .c_str();
        // A failed build shows the builder's own message, since success is the empty string.
        EXPECT_EQ(error, "");
        EXPECT_TRUE(avatar->IsHuman());
        return *avatar->GetAsset();
    }
    const Human& BuildHuman(const std::vector<RigBone>& bones) { return *BuildAvatar(bones).m_Human; }

    SkeletonPose& Pose(const Human& human)
    {
        SkeletonPose* pose = CreateSkeletonPose(*human.m_Skeleton, m_Memory);
        EXPECT_NE(pose, nullptr);
        return *pose;
    }

    ChainedLinearAllocator m_Memory{16384};
    std::vector<Avatar*> m_Avatars;
};

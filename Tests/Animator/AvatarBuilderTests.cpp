// The avatar builder over described hierarchies and over a scene's
// transforms: its checks and their messages, the skeletons it builds, and the
// human it sets up from the bind pose with its joint frames and colliders.

#include "Runtime/Animator/Avatar/Avatar.h"
#include "Runtime/Animator/Avatar/AvatarBuilder.h"
#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/Human.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Animator/AnimatorTestSupport.h"
#include "Tests/Animator/AvatarTestRig.h"
#include "Tests/Animator/HumanoidTestAvatar.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Builds avatars from a described rig of bones and from live game objects, then reads the finished
// constants back. The described tests turn one bone list into both the hierarchy and the
// description, so an edit to the list reaches both; a test that needs the two to disagree changes
// one of them afterwards. Build hands back the builder's error text, and HumanOf goes on from
// there to the finished human. The expected lengths, heights and collider sizes follow from the
// rig's local positions, so moving a bone in the rig changes them here too.
class AvatarBuilding : public HumanoidAvatars
{
protected:
    // Builds a humanoid; the error text, empty on success.
    std::string Build(Avatar& avatar, const AvatarHierarchy& hierarchy, const HumanDescription& description,
                      int32_t type = AvatarBuilder::kHumanoid, uint32_t flags = kHumanoidBuildFlags)
    {
        // The name "Rig" comes back in the builder's messages as the prefix "AvatarBuilder 'Rig':
        // ". The text is copied into the std::string before the returned temporary goes away.
        return AvatarBuilder::BuildAvatar(avatar, hierarchy, "Rig", description, type, flags).c_str();
    }

    // Builds the bones into a new avatar and returns its human. The reference points into that
    // avatar's asset, so it holds only while the avatar lives and is not rebuilt.
    const Human& HumanOf(const std::vector<RigBone>& bones)
    {
        Avatar* avatar = NewAvatar();
        // A failed build is reported with EXPECT, because gtest's ASSERT macros cannot be used in
        // a function that returns a value.
        const std::string error = Build(*avatar, RigHierarchy(bones), RigDescription(bones));
        EXPECT_EQ(error, "");
        EXPECT_TRUE(avatar->IsHuman());
        // Gives the function something to refer to when the build did not yield a human, since
        // m_Human is read only after IsHuman says so.
        static Human empty;
        return avatar->IsHuman() ? *avatar->GetAsset()->m_Human : empty;
    }
};

// Looks a mapping up by its human name, not by the transform it maps to, so changing m_BoneName
// does not affect later lookups. The pointer goes into m_Human and is lost when that vector grows
// or shrinks.
HumanBone* FindBone(HumanDescription& description, const char* human)
{
    for (HumanBone& bone : description.m_Human)
        if (bone.m_HumanName == human)
            return &bone;
    return nullptr;
}

TEST_F(AvatarBuilding, EveryCheckFailsWithItsOwnMessageAndLeavesTheAvatarAlone)
{
    const std::vector<RigBone> bones = HumanoidRigBones();
    // One way to spoil a good rig. The type falls back to humanoid, so only the root-motion case
    // has to name another one.
    struct Case
    {
        const char* what;
        std::function<void(AvatarHierarchy&, HumanDescription&)> damage;
        std::string message;
        int32_t type = AvatarBuilder::kHumanoid;
    };
    // Each damage is kept small enough that the named check is the one that answers. The first
    // human entry is the hips because "Root" maps no human bone, and removing the root node also
    // means lowering each parent index by one, which turns the hips' parent from 0 into -1.
    const std::vector<Case> cases = {
        {"no hips", [](AvatarHierarchy&, HumanDescription& d) { d.m_Human.erase(d.m_Human.begin()); },
         "Required human bone 'Hips' not found"},
        {"a human bone twice",
         [](AvatarHierarchy&, HumanDescription& d) {
             // A copy, since push_back may move the vector's elements while a pointer into it is
             // still in use.
             HumanBone extra = *FindBone(d, "Spine");
             // "Chest" is now used by two entries as well, yet the expected message is about the
             // human bone, so that check has to answer before the one for duplicate transforms.
             extra.m_BoneName = "Chest";
             d.m_Human.push_back(extra);
         },
         "Found duplicate human bone 'Spine' with transform 'Chest' and 'Spine'"},
        {"a transform twice",
         [](AvatarHierarchy&, HumanDescription& d) { FindBone(d, "Jaw")->m_BoneName = "Head"; },
         "Found duplicate transform 'Head' for human bone 'Jaw' and 'Head'"},
        {"a transform missing",
         [](AvatarHierarchy&, HumanDescription& d) { FindBone(d, "Head")->m_BoneName = "Skull"; },
         "Transform 'Skull' for human bone 'Head' not found"},
        {"the hips missing",
         [](AvatarHierarchy&, HumanDescription& d) { FindBone(d, "Hips")->m_BoneName = "Pelvis"; },
         "Transform 'Pelvis' for human bone 'Hips' not found"},
        {"no root-motion transform",
         [](AvatarHierarchy&, HumanDescription& d) { d.m_RootMotionBoneName = "Mover"; },
         "Cannot find root motion transform 'Mover'", AvatarBuilder::kGeneric},
        {"the root is the hips",
         [](AvatarHierarchy& h, HumanDescription&) { h.nodes.erase(h.nodes.begin()); for (auto& n : h.nodes) --n.parent; },
         "Hips bone 'Hips' must have a parent"},
        {"the hips' parent left out",
         [](AvatarHierarchy&, HumanDescription& d) { d.m_Skeleton.erase(d.m_Skeleton.begin()); },
         "Hips bone parent 'Root' must be included in the HumanDescription Skeleton"},
        {"a bone outside its parent",
         [](AvatarHierarchy&, HumanDescription& d) {
             // Both arms are swapped rather than one redirected; otherwise "RightLowerArm" would
             // be used twice and the duplicate check would answer instead of the ancestor check.
             FindBone(d, "LeftLowerArm")->m_BoneName = "RightLowerArm";
             FindBone(d, "RightLowerArm")->m_BoneName = "LeftLowerArm";
         },
         "Transform 'LeftUpperArm' is not an ancestor of 'RightLowerArm'"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The hierarchy and description are made afresh for each case, so one case's damage does
        // not reach the next.
        AvatarHierarchy hierarchy = RigHierarchy(bones);
        HumanDescription description = RigDescription(bones);
        c.damage(hierarchy, description);
        Avatar* avatar = NewAvatar();
        // The generic case passes no flags, so its build is not limited to the description's
        // skeleton bones.
        EXPECT_EQ(Build(*avatar, hierarchy, description, c.type, c.type == AvatarBuilder::kHumanoid ? kHumanoidBuildFlags : 0),
                  "AvatarBuilder 'Rig': " + c.message);
        EXPECT_FALSE(avatar->IsValid());
    }
}

// Adds two plain transforms to the rig and drops one from the description, then follows the
// indices between the avatar's skeleton and the human's.
TEST_F(AvatarBuilding, TheSkeletonsFollowTheCollectedTransforms)
{
    // Skeleton bones only: "Group" is left out, its child kept with parent -1.
    std::vector<RigBone> bones = HumanoidRigBones();
    // Neither new bone maps a human bone, so they lengthen the avatar's skeleton without touching
    // the human one.
    bones.push_back({"Group", "Root", 0, 0, 0, nullptr});
    bones.push_back({"Prop", "Group", 0, 2, 0, nullptr});
    HumanDescription description = RigDescription(bones);
    // The description lists bones in the order given, so the last two entries are "Group" and
    // "Prop", and this removes "Group". The hierarchy still holds it.
    description.m_Skeleton.erase(description.m_Skeleton.end() - 2);
    Avatar* avatar = NewAvatar();
    ASSERT_EQ(Build(*avatar, RigHierarchy(bones), description), "");
    const AvatarConstant& constant = *avatar->GetAsset();
    const Skeleton& skeleton = *constant.m_AvatarSkeleton;
    // 25 rig transforms plus two new ones, less "Group", gives 26, with "Prop" last at index 25.
    ASSERT_EQ(skeleton.m_Count, 26u);
    EXPECT_EQ(skeleton.m_Node.Get()[25].m_ParentId, -1);
    // The id hashes the full path, which still names the transform that was left out, while the
    // name array below hashes the bare name.
    EXPECT_EQ(skeleton.m_ID.Get()[25], ComputeCRC32String("Group/Prop"));
    EXPECT_EQ(constant.m_SkeletonNameIDArray[25], ComputeCRC32String("Prop"));
    // The table leads from a path's hash back to the path. The top transform's own name is not
    // part of it.
    EXPECT_EQ(avatar->GetTOS().at(ComputeCRC32String("Hips/Spine/Chest")), "Hips/Spine/Chest");
    // The human skeleton: its root stands for the hips' parent, then the mapped bones.
    const Human& human = *constant.m_Human;
    const Skeleton& humanSkeleton = *human.m_Skeleton;
    // One root node and the 24 mapped bones; the root carries no axes, hence 24 of those.
    EXPECT_EQ(humanSkeleton.m_Count, 25u);
    EXPECT_EQ(humanSkeleton.m_AxesCount, 24u);
    EXPECT_EQ(humanSkeleton.m_ID.Get()[0], 0u);
    EXPECT_EQ(human.m_HumanBoneIndex[kHumanHips], 1);
    EXPECT_EQ(humanSkeleton.m_Node.Get()[1].m_ParentId, 0);
    // Both skeletons start with the root followed by the hips, so human node 1 is avatar node 1.
    // The reverse array below gives -1 for "Prop", which has no human node.
    EXPECT_EQ(constant.m_HumanSkeletonIndexArray[1], 1);
    EXPECT_EQ(constant.m_HumanSkeletonReverseIndexArray[25], -1);
    EXPECT_FALSE(human.m_HasLeftHand);
    EXPECT_TRUE(human.m_LeftHand.IsNull());

    // The poses: the skeleton bones' for the avatar pose, the transforms' for the default pose.
    EXPECT_EQ(constant.m_AvatarSkeletonPose->m_X[1].t.y, 1.0f);
    // The hips sit at index 1 in both poses, with the local height of 1 that the rig gives them.
    EXPECT_EQ(constant.m_DefaultPose->m_X[1].t.y, 1.0f);
}

TEST_F(AvatarBuilding, TransformsSharingABonesNameBothCarryIt)
{
    // A second "LeftToes" outside the hips is mapped but stays out of the human skeleton.
    std::vector<RigBone> bones = HumanoidRigBones();
    // It maps no human bone itself, so the description still has a single "LeftToes" mapping, but
    // two transforms now answer to that name.
    bones.push_back({"LeftToes", "Root", 0.5f, 0, 0, nullptr});
    Avatar* avatar = NewAvatar();
    ASSERT_EQ(Build(*avatar, RigHierarchy(bones), RigDescription(bones)), "");
    const AvatarConstant& constant = *avatar->GetAsset();
    const Skeleton& humanSkeleton = *constant.m_Human->m_Skeleton;
    EXPECT_EQ(humanSkeleton.m_Count, 25u) << "the stray one is left out";
    const int32_t toes = constant.m_Human->m_HumanBoneIndex[kHumanLeftToes];
    // The index is used to read the id array next, so a missing bone has to stop the test here.
    ASSERT_GE(toes, 0);
    EXPECT_EQ(humanSkeleton.m_ID.Get()[toes],
              ComputeCRC32String("Hips/LeftUpperLeg/LeftLowerLeg/LeftFoot/LeftToes"));
}

TEST_F(AvatarBuilding, AHumanIsSetUpFromTheBindPose)
{
    // With fingers, because the hand checks further down need both hands.
    const Human& full = HumanOf(HumanoidRigBones(true));
    // The body frame of the unchanged bind pose.
    SkeletonPose global;
    // The global pose uses this vector as its storage, so it must keep its size and outlive the
    // last use of the pose.
    std::vector<xform> transforms(full.m_Skeleton->m_Count);
    global.m_X.count = static_cast<uint32_t>(transforms.size());
    global.m_X.data.Set(transforms.data());
    SkeletonPoseLocalToGlobal(*full.m_Skeleton, *full.m_SkeletonPose, global);
    EXPECT_TRUE(SameRotation(HumanBodyRotation(full, global), float4{0, 0, 0, 1}, 1e-5f));
    // The human's scale is the height of its centre of mass in the bind pose, and the root's
    // height equals it.
    EXPECT_NEAR(full.m_Scale, HumanCentreOfMass(full, global).y, 1e-5f);
    EXPECT_NEAR(full.m_RootX.t.y, full.m_Scale, 1e-6f);
    // The feet: their height above the ground, whatever the toes.
    EXPECT_NEAR(GetHumanBoneAxes(full, kHumanLeftFoot)->m_Length, 0.1f, 1e-5f);
    // From the hips down: 1 - 0.05 - 0.425 - 0.425 = 0.1. The toes lie at 0.05, which must not
    // shorten it.
    EXPECT_NEAR(GetFootBottomHeight(full, false), 0.1f, 1e-5f);
    // The upper leg's frame runs to the knee.
    EXPECT_NEAR(GetHumanBoneAxes(full, kHumanLeftUpperLeg)->m_Length, 0.425f, 1e-5f);
    // The right hand mirrors the table's finger rows; the left takes them as given.
    const Skeleton& skeleton = *full.m_Skeleton;
    // Three phalanges to a finger, thumb first, so entry 3 is the index finger's first. The lookup
    // goes from hand bone to skeleton node, and from there to the node's axes.
    const Axes& leftIndex = skeleton.m_AxesArray.Get()[skeleton.m_Node.Get()[full.m_LeftHand->m_HandBoneIndex[3]].m_AxesId];
    const Axes& rightIndex =
        skeleton.m_AxesArray.Get()[skeleton.m_Node.Get()[full.m_RightHand->m_HandBoneIndex[3]].m_AxesId];
    const BoneDefaults& row = GetFingerBoneDefaults(3);
    EXPECT_EQ(leftIndex.m_Sgn, (float4{row.sign.x, row.sign.y, row.sign.z, 1}));
    // Mirroring turns the x and z signs and makes w -1; y stays as in the table.
    EXPECT_EQ(rightIndex.m_Sgn, (float4{-row.sign.x, row.sign.y, -row.sign.z, -1}));
    EXPECT_TRUE(full.m_HasLeftHand && full.m_HasRightHand);

    // Without chest and neck: the spine's child is the head, the head's the spine at -0.25, masses folded.
    const Human& short_ = HumanOf(RigWithout(HumanoidRigBones(), {"Chest", "Neck"}));
    EXPECT_EQ(short_.m_HumanBoneIndex[kHumanChest], -1);
    // RigWithout adds the removed bones' offsets to the head, so it hangs 0.55 above the spine.
    // The head's own length is then 0.25 * 0.55 = 0.1375.
    const float spineToHead = 0.2f + 0.25f + 0.1f;
    EXPECT_NEAR(GetHumanBoneAxes(short_, kHumanSpine)->m_Length, spineToHead, 1e-5f);
    EXPECT_NEAR(GetHumanBoneAxes(short_, kHumanHead)->m_Length, 0.25f * spineToHead, 1e-5f);
    // The divisor stays the same when bones are absent, because their default masses move to the
    // spine instead of being lost.
    const float sum = 82.5f;
    EXPECT_NEAR(short_.m_HumanBoneMass[kHumanSpine],
                (GetBodyBoneDefaultMass(kHumanSpine) + GetBodyBoneDefaultMass(kHumanChest) +
                 GetBodyBoneDefaultMass(kHumanNeck)) / sum,
                1e-6f);
    EXPECT_EQ(short_.m_HumanBoneMass[kHumanChest], 0.0f);
    EXPECT_EQ(short_.m_HumanBoneMass[kHumanNeck], 0.0f);

    // A one-phalange finger: identity frame, length 1.
    std::vector<RigBone> bones = HumanoidRigBones(true);
    // The finger names are pointers into a static list that the next call for a rig with fingers
    // rewrites, so this list has to be used before such a call.
    const Human& thumbOnly = HumanOf(RigWithout(bones, {"LThumb2", "LThumb3"}));
    const int32_t thumb = thumbOnly.m_LeftHand->m_HandBoneIndex[0];
    const Skeleton& thumbSkeleton = *thumbOnly.m_Skeleton;
    const Axes& thumbAxes = thumbSkeleton.m_AxesArray.Get()[thumbSkeleton.m_Node.Get()[thumb].m_AxesId];
    EXPECT_EQ(thumbAxes.m_Length, 1.0f);
    // A phalange that is not mapped has index -1, so it must be tested before it is used to reach
    // a node.
    EXPECT_EQ(thumbOnly.m_LeftHand->m_HandBoneIndex[1], -1);
}

TEST_F(AvatarBuilding, EveryMappedBodyBoneGetsACollider)
{
    const Human& full = HumanOf(HumanoidRigBones());
    // One collider for each mapped bone; the root transform maps none and gets none.
    EXPECT_EQ(full.m_ColliderArray.count, 24u);
    for (int32_t bone = 0; bone < kHumanBoneCount; ++bone)
        EXPECT_EQ(full.m_ColliderIndex[bone], bone);
    const HumanCollider& leftArm = full.m_ColliderArray[full.m_ColliderIndex[kHumanLeftLowerArm]];
    const HumanCollider& rightArm = full.m_ColliderArray[full.m_ColliderIndex[kHumanRightLowerArm]];
    // The two forearms bend in mirrored directions, so the left's range of -130 to 0 becomes 0 to
    // 130 on the right.
    EXPECT_EQ(leftArm.m_MinLimitX, -130.0f);
    EXPECT_EQ(leftArm.m_MaxLimitX, 0.0f);
    EXPECT_EQ(rightArm.m_MinLimitX, 0.0f);
    EXPECT_EQ(rightArm.m_MaxLimitX, 130.0f);
    EXPECT_EQ(leftArm.m_YMotionType, 1u);
    // The hand lies 0.25 from the elbow, so the collider is that long and its centre sits halfway,
    // at 0.125.
    EXPECT_NEAR(leftArm.m_X.s.x, 0.25f, 1e-5f);
    EXPECT_NEAR(leftArm.m_X.t.x, 0.125f, 1e-5f);
    const HumanCollider& hips = full.m_ColliderArray[0];
    EXPECT_EQ(hips.m_X.t.x, 0.0f);
    // The upper legs hang at x -0.1 and 0.1, which puts them 0.2 apart.
    EXPECT_NEAR(hips.m_X.s.y, 0.2f, 1e-5f) << "the hip width";
    const HumanCollider& jaw = full.m_ColliderArray[full.m_ColliderIndex[kHumanJaw]];
    EXPECT_EQ(jaw.m_Type, 0u);
    EXPECT_EQ(jaw.m_MinLimitX, 0.0f);
    const HumanCollider& head = full.m_ColliderArray[full.m_ColliderIndex[kHumanHead]];
    // Each upper arm starts 0.05 + 0.1 = 0.15 from the middle, so the width is 0.3 and the head's
    // size 0.18.
    EXPECT_NEAR(head.m_X.s.x, 0.6f * 0.3f, 1e-5f) << "0.6 of the shoulder width";

    // Without shoulders and toes the following indices shift down.
    const Human& fewer =
        HumanOf(RigWithout(HumanoidRigBones(), {"LeftShoulder", "RightShoulder", "LeftToes", "RightToes"}));
    // Four of the 24 bones are gone, and the array is packed without gaps, so a bone's number is
    // no longer its collider's index.
    EXPECT_EQ(fewer.m_ColliderArray.count, 20u);
    EXPECT_EQ(fewer.m_ColliderIndex[kHumanLeftShoulder], -1);
    EXPECT_EQ(fewer.m_ColliderIndex[kHumanLeftToes], -1);
    // The two shoulders come before it, so it moves from 13 to 11. The left eye also comes after
    // the toes and moves by four, from 21 to 17.
    EXPECT_EQ(fewer.m_ColliderIndex[kHumanLeftUpperArm], 11);
    EXPECT_EQ(fewer.m_ColliderIndex[kHumanLeftEye], 17);
}

// Uses real scene objects in a chain of three, first from the top and then from the middle.
TEST_F(AvatarBuilding, AGameObjectsTransformsAreTheHierarchy)
{
    GameObject* root = CreateGameObject("Root", "Transform", nullptr);
    GameObject* hips = CreateGameObject("Hips", "Transform", nullptr);
    GameObject* spine = CreateGameObject("Spine", "Transform", nullptr);
    hips->GetTransform().SetParent(&root->GetTransform());
    spine->GetTransform().SetParent(&hips->GetTransform());
    // Local positions are set after parenting, so they are relative to the final parents whatever
    // the reparenting did to them.
    hips->GetTransform().SetLocalPosition(Vector3f(0, 1, 0));
    spine->GetTransform().SetLocalPosition(Vector3f(0, 0.5f, 0));
    Avatar* avatar = NewAvatar();
    HumanDescription description;
    description.m_RootMotionBoneName = "Spine";
    EXPECT_EQ(AvatarBuilder::BuildAvatar(*avatar, *root, description, AvatarBuilder::kGeneric, 0), "");
    const AvatarConstant& constant = *avatar->GetAsset();
    ASSERT_EQ(constant.m_AvatarSkeleton->m_Count, 3u);
    // The nodes run Root, Hips, Spine, so "Spine" is node 2. It and its ancestors are the whole
    // chain, which gives the root-motion skeleton three nodes as well.
    EXPECT_EQ(constant.m_RootMotionBoneIndex, 2);
    EXPECT_EQ(constant.m_RootMotionSkeleton->m_Count, 3u);
    EXPECT_NEAR(constant.m_DefaultPose->m_X[2].t.y, 0.5f, 1e-5f);
    EXPECT_EQ(avatar->GetTOS().at(ComputeCRC32String("Hips/Spine")), "Hips/Spine");

    // A root below the top: paths start at the top.
    Avatar* below = NewAvatar();
    // "Spine" lies below the hips and would still be found, so the name is cleared to reach the
    // empty case. Unlike an unknown name, an empty one is not an error.
    description.m_RootMotionBoneName.clear();
    EXPECT_EQ(AvatarBuilder::BuildAvatar(*below, *hips, description, AvatarBuilder::kGeneric, 0), "");
    // Node 0 is the hips here, but its path is still "Hips", counted from the scene's top object
    // and not from the transform passed in.
    EXPECT_EQ(below->GetAsset()->m_AvatarSkeleton->m_ID.Get()[0], ComputeCRC32String("Hips"));
    EXPECT_EQ(below->GetAsset()->m_RootMotionBoneIndex, -1) << "an empty name finds nothing";
    DestroyGameObjectHierarchy(*root);
}
} // namespace

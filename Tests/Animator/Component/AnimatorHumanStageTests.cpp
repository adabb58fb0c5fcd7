// The pose pass's humanoid stages on a 24-bone rig in the scene: the
// controller's pose retargeted onto the bound bones, and a hand goal solved.

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/Animator/Avatar/Avatar.h"
#include "Runtime/Animator/Component/Animator.h"
#include "Runtime/Animator/Controller/AnimatorController.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Animator/AvatarTestRig.h"
#include "Tests/Animator/Component/AnimatorSceneTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

namespace
{
// A humanoid rig in the scene with an animator whose single state plays a clip without curves.
// What moves the bones in these tests is therefore the humanoid stages, a goal, a match or a clip
// the test adds itself.
class AnimatorHumanStages : public AnimatorSceneTest
{
protected:
    void SetUp() override
    {
        AnimatorSceneTest::SetUp();
        const std::vector<RigBone> rig = HumanoidRigBones();
        for (const RigBone& bone : rig)
        {
            GameObject* go = CreateGameObject(bone.name, "Transform", nullptr);
            // Children find their parent through this map, so the rig has to list a parent before
            // its children. Otherwise the lookup would insert a null pointer and the bone would
            // get no parent.
            bones[bone.name] = &go->GetTransform();
            if (bone.parent)
                go->GetTransform().SetParent(bones[bone.parent], Transform::kLocalPositionStays);
            // Set after the parenting, so that the rig's numbers are offsets from the parent bone.
            go->GetTransform().SetLocalPosition(Vector3f(bone.x, bone.y, bone.z));
        }
        root = bones["Root"]->GetGameObjectPtr();
        // The avatar is built from the same bone list as the scene objects, which keeps their
        // names and hierarchy in step. BuildAvatar answers with an error text, and an empty one
        // means success.
        Avatar* human = New<Avatar>("Human");
        ASSERT_EQ(AvatarBuilder::BuildAvatar(*human, RigHierarchy(rig), "Root", RigDescription(rig),
                                             AvatarBuilder::kHumanoid, 0),
                  "");
        still = MakeClip("Still", R"({"type": "generic", "loop": true, "curves": []})");
        // The IK pass is switched on for this layer because the first test asks for it through
        // LayerHasIKPass.
        AnimatorController* controller = MakeController(R"({"layers": [{"name": "Base", "defaultState": "Still",
            "ikPass": true, "states": [{"name": "Still", "clip": "@Still", "loop": true}]}]})",
                                                        {{"@Still", still}});
        AddComponentsByName(*root, "Animator", nullptr);
        animator = root->QueryComponent<Animator>();
        animator->SetAvatar(PPtr<Avatar>(human));
        animator->SetRuntimeAnimatorController(PPtr<RuntimeAnimatorController>(controller));
        ASSERT_TRUE(animator->IsInitialized());
    }
    void TearDown() override
    {
        // The bones hang below the root and go with it. This has to happen before the base fixture
        // takes down what it set up.
        DestroyObjectImmediateChecked(root, false);
        AnimatorSceneTest::TearDown();
    }

    // The world position of a bone. The name must be one of the rig's: the map would add a null
    // entry for an unknown name, which is then dereferenced.
    Vector3f Position(const char* bone) { return bones[bone]->GetPosition(); }

    std::map<std::string, Transform*> bones;
    GameObject* root = nullptr;
    Animator* animator = nullptr;
    AnimationClip* still = nullptr;
};

// One NaN or infinite component is enough to fail, which shows up a broken rotation anywhere up
// the chain of parents.
bool Finite(const Vector3f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

TEST_F(AnimatorHumanStages, AHumanoidIsPosedThroughItsStagesAndAHandReachesItsGoal)
{
    ASSERT_TRUE(animator->HasHumanStages());
    EXPECT_TRUE(animator->LayerHasIKPass(0));
    // The controller has a single layer, so index 1 does not exist and the answer is simply false.
    EXPECT_FALSE(animator->LayerHasIKPass(1));
    // Taken before the first evaluation, while the bones still stand as SetUp placed them.
    const Vector3f bindHand = Position("LeftHand");
    animator->EvaluateNow(0.1f);
    EXPECT_GT(Magnitude(Position("LeftHand") - bindHand), 0.01f) << "the muscles' zero pose is not the T-pose";
    for (const auto& [name, transform] : bones)
        EXPECT_TRUE(Finite(transform->GetPosition())) << name;
    EXPECT_TRUE(animator->GetBindingRecord().evaluationMemory->m_SkeletonPoseOutputReady);

    // A goal set before the goal step pulls the hand onto it; within reach of the 0.5 m arm.
    const Vector3f target = Position("LeftUpperArm") + Vector3f(-0.2f, -0.3f, 0.1f);
    // The stages are run one by one because the goal has to be set after the pose is evaluated and
    // before the goals are solved. The target lies sqrt(0.04 + 0.09 + 0.01), about 0.37 m, from
    // the shoulder end of the arm.
    animator->EvaluateHumanPose();
    animator->SetIKPosition(2, target);
    animator->SetIKPositionWeight(2, 1);
    animator->SolveHumanGoals();
    animator->RetargetHumanPose();
    animator->SetPoseFlags(true);
    animator->WritePose();
    const Vector3f hand = Position("LeftHand");
    EXPECT_NEAR(hand.x, target.x, 0.01f);
    EXPECT_NEAR(hand.y, target.y, 0.01f);
    EXPECT_NEAR(hand.z, target.z, 0.01f);
    EXPECT_EQ(animator->GetIKPositionWeight(2), 0.0f) << "a goal lasts one goal step";

    // The next regular pass without a goal puts the arm back.
    animator->EvaluateNow(0.1f);
    EXPECT_GT(Magnitude(Position("LeftHand") - target), 0.05f);
}

TEST_F(AnimatorHumanStages, ACompletedMatchPutsTheRootOnItsTargetInTheNextStatePass)
{
    animator->EvaluateNow(0.1f);
    const Vector3f goal(0.5f, 0, 0.3f);
    MatchTargetWeightMask weights;
    animator->MatchTarget(goal, Quaternionf::identity(), 0, weights, 0.0f, 0.9f);
    ASSERT_TRUE(animator->IsMatchingTarget());
    // Passing true completes the match instead of dropping it. The next evaluation then puts the
    // root on the goal at once, although the window runs on to 0.9.
    animator->InterruptMatchTarget(true);
    animator->EvaluateNow(0.1f);
    const Vector3f root = bones["Root"]->GetPosition();
    EXPECT_NEAR(root.x, goal.x, 1e-3f);
    EXPECT_NEAR(root.y, goal.y, 1e-3f);
    EXPECT_NEAR(root.z, goal.z, 1e-3f);
    EXPECT_FALSE(animator->IsMatchingTarget());
    for (const auto& [name, transform] : bones)
        EXPECT_TRUE(Finite(transform->GetPosition())) << name;
}

// A goal's target names the rotation scripts see (the goal's stored one turned
// by its axis rotation): a completed hand match aimed at the hand's goal as
// scripts read it leaves the body as it stands.
TEST_F(AnimatorHumanStages, ACompletedHandMatchOnTheHandsOwnGoalLeavesTheBodyAlone)
{
    // The goals are read back below, so a pose has to be evaluated first.
    animator->EvaluateNow(0.1f);
    const Quaternionf before = bones["Root"]->GetRotation();
    MatchTargetWeightMask weights;
    // With the position weights at zero and the rotation weight at one, the match can turn the
    // body but not shift it.
    weights.positionXYZWeight = Vector3f(0, 0, 0);
    weights.rotationWeight = 1;
    // Match targets and IK goals are numbered differently: the left hand is 4 as a target and 2 as
    // a goal.
    const int leftHand = 4;
    animator->MatchTarget(animator->GetIKPosition(2), animator->GetIKRotation(2), leftHand, weights, 0.0f, 0.9f);
    ASSERT_TRUE(animator->IsMatchingTarget());
    animator->InterruptMatchTarget(true);
    animator->EvaluateNow(0.1f);
    EXPECT_FALSE(animator->IsMatchingTarget());
    const Quaternionf after = bones["Root"]->GetRotation();
    // A quaternion and its negative are the same rotation, hence the absolute value. A dot product
    // of 0.9999 allows a turn of about 1.6 degrees.
    EXPECT_GT(std::fabs(Dot(after, before)), 0.9999f) << after.x << " " << after.y << " " << after.z << " " << after.w;
}

TEST_F(AnimatorHumanStages, AMatchSpreadsItsCorrectionUntilTheTargetTime)
{
    animator->EvaluateNow(0.1f);
    const Vector3f goal(-0.4f, 0, 0.6f);
    MatchTargetWeightMask weights;
    animator->MatchTarget(goal, Quaternionf::identity(), 0, weights, 0.4f, 0.8f);
    ASSERT_TRUE(animator->IsMatchingTarget());
    animator->EvaluateNow(0.1f);
    EXPECT_NEAR(bones["Root"]->GetPosition().x, 0, 1e-4f) << "not before the window opens";
    int frames = 0;
    // The cap of 20 frames ends the loop if the match never finishes; the check after it then
    // fails instead of the test hanging.
    while (animator->IsMatchingTarget() && frames < 20)
    {
        animator->EvaluateNow(0.1f);
        ++frames;
    }
    EXPECT_FALSE(animator->IsMatchingTarget());
    EXPECT_GT(frames, 2) << "spread over the window";
    const Vector3f root = bones["Root"]->GetPosition();
    EXPECT_NEAR(root.x, goal.x, 0.01f);
    EXPECT_NEAR(root.z, goal.z, 0.01f);
}

TEST_F(AnimatorHumanStages, SamplingPosesTheSkeletonAsTheAnimatorsOwnUpdateDoes)
{
    animator->EvaluateNow(0.1f);
    const Vector3f hand = Position("LeftHand");
    bones["LeftUpperArm"]->SetLocalRotation(Quaternionf(0.5f, 0.5f, 0.5f, 0.5f));
    // Makes sure that turning the arm really displaced the hand. Without that, the closing check
    // would pass even if sampling did nothing.
    ASSERT_GT(Magnitude(Position("LeftHand") - hand), 0.05f);
    EXPECT_TRUE(animator->SampleMotion(*still, 0.1f));
    EXPECT_LT(Magnitude(Position("LeftHand") - hand), 1e-3f);
}
} // namespace

namespace
{
// A humanoid clip sampled at a time poses the bones as the animator's own
// update at that time does, through every muscle the clip drives.
TEST_F(AnimatorHumanStages, SamplingAHumanoidClipPosesItAsTheUpdateAtThatTime)
{
    // The leg muscle swings from 0.5 to -0.5 and back, so 0.2 s and 0.7 s give clearly different
    // poses. The root curves are constant and keep the body out of the comparison.
    AnimationClip* walk = MakeClip("HumanWalk", R"({"type": "humanoid", "loop": true, "curves": [
            {"class": "Animator", "property": "RootT.y", "keys": [[0, 1], [2, 1]]},
            {"class": "Animator", "property": "RootQ.w", "keys": [[0, 1], [2, 1]]},
            {"class": "Animator", "property": "Left Upper Leg Front-Back", "keys": [[0, 0.5], [1, -0.5], [2, 0.5]]}]})");
    AnimatorController* controller = MakeController(R"({"layers": [{"name": "Base", "defaultState": "Walk",
        "ikPass": false, "states": [{"name": "Walk", "clip": "@HumanWalk", "loop": true}]}]})",
                                                    {{"@HumanWalk", walk}});
    animator->SetRuntimeAnimatorController(PPtr<RuntimeAnimatorController>(controller));
    ASSERT_TRUE(animator->IsInitialized());
    // The step of zero length starts the state at time 0, so that the next one lands on 0.7 s.
    animator->EvaluateNow(0.0f);
    animator->EvaluateNow(0.7f);
    Transform& leg = *bones["LeftUpperLeg"];
    const Quaternionf updated = leg.GetLocalRotation();
    // Sampling another time first moves the leg away from the updated pose. The match at 0.7 s can
    // then only come from the second sampling.
    EXPECT_TRUE(animator->SampleMotion(*walk, 0.2f));
    EXPECT_LT(std::fabs(Dot(leg.GetLocalRotation(), updated)), 0.999f) << "another time, another pose";
    EXPECT_TRUE(animator->SampleMotion(*walk, 0.7f));
    EXPECT_GT(std::fabs(Dot(leg.GetLocalRotation(), updated)), 0.99999f);
}
} // namespace

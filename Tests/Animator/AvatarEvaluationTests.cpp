// A humanoid avatar's steps after the controller's: retarget, the feet's
// stabilisation, the IK pass and the hand-back to the avatar's skeleton.

#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/HumanPose.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/Animator/Runtime/AvatarEvaluation.h"
#include "Runtime/Animator/Runtime/EvaluationMemory.h"
#include "Runtime/Animator/Runtime/EvaluationRecords.h"
#include "Tests/Animator/AnimatorTestSupport.h"
#include "Tests/Animator/HumanoidTestAvatar.h"

#include <cmath>

namespace
{
// Runs the humanoid steps by hand on one avatar, in the order retarget, IK, end. Bind sets up the
// input, output and workspace; a test then edits the output's human pose as the controller would
// leave it, and the retarget carries it into the workspace, where the IK and end steps work on it.
// The avatar memory is what lasts from one evaluation to the next, such as where the feet were
// planted.
class AvatarEvaluation : public HumanoidAvatars
{
protected:
    // Must run first in each test, because the records it creates are null until then.
    void Bind()
    {
        m_Avatar = &BuildAvatar(HumanoidRigBones());
        m_Input = CreateEvaluationInput(*m_Avatar, m_Heap);
        m_Output = CreateEvaluationOutput(*m_Avatar, nullptr, false, m_Heap);
        m_Work = CreateEvaluationWorkspace(*m_Avatar, m_Heap);
        ASSERT_TRUE(m_Input && m_Output && m_Work);
        HumanPoseInit(*m_Output->m_HumanPose);
        m_Output->m_HumanPose->m_RootX.t = float4{0, 1, 0, 0};
        // Copied after the root height is set, so that the base pose starts out with the same
        // root.
        HumanPoseCopy(*m_Output->m_HumanPoseBase, *m_Output->m_HumanPose, false);
        HumanPoseInit(*m_Work->m_HumanPose);
        // The step length matters to the speeds the tests set: 5 mm in 0.1 seconds is 0.05 a
        // second.
        m_Input->m_DeltaTime = 0.1f;
    }
    // The records go back to the allocator they came from, in the reverse order of their creation,
    // before the base class tears down.
    void TearDown() override
    {
        DestroyEvaluationWorkspace(m_Work, m_Heap);
        DestroyEvaluationOutput(m_Output, m_Heap);
        DestroyEvaluationInput(m_Input, m_Heap);
        HumanoidAvatars::TearDown();
    }

    CountingAllocator m_Heap;
    const AvatarConstant* m_Avatar = nullptr;
    EvaluationInput* m_Input = nullptr;
    EvaluationOutput* m_Output = nullptr;
    EvaluationWorkspace* m_Work = nullptr;
    AvatarMemory m_Memory;
};
} // namespace

TEST_F(AvatarEvaluation, ASlowFootStaysPlantedWhileStabilised)
{
    Bind();
    m_Input->m_StabilizeFeet = true;
    EvaluateAvatarRetarget(*m_Avatar, *m_Input, *m_Work, *m_Output, m_Memory);
    const xform planted = m_Memory.m_LeftFootX; // the first evaluation stores where the feet stand
    EXPECT_EQ(planted.t, m_Work->m_HumanPose->m_GoalArray[0].m_X.t);
    // Cleared by hand between evaluations; left set, the next retarget would store the foot's new
    // place instead of holding the old one.
    m_Memory.m_FirstEval = false;

    // The clip slides the foot 5 mm this step: 0.05 a second, below what may move it.
    m_Output->m_HumanPose->m_GoalArray[0].m_X.t = m_Output->m_HumanPose->m_GoalArray[0].m_X.t + float4{0.005f, 0, 0, 0};
    // The speed is an input of its own here, so it has to be set to match the slide above.
    m_Work->m_LeftFootSpeedT = 0.05f;
    EvaluateAvatarRetarget(*m_Avatar, *m_Input, *m_Work, *m_Output, m_Memory);
    EXPECT_EQ(m_Memory.m_LeftFootX.t, planted.t) << "the stored foot stays";
    EXPECT_EQ(m_Work->m_HumanPose->m_GoalArray[0].m_X.t, planted.t);
    EXPECT_EQ(m_Work->m_HumanPose->m_GoalArray[0].m_WeightT, 1) << "the IK holds it there";

    // A fast foot follows its clip.
    m_Work->m_LeftFootSpeedT = 3;
    // The output pose still holds the 5 mm slide, and only the speed has changed, so the foot's
    // new place is due to the speed alone.
    EvaluateAvatarRetarget(*m_Avatar, *m_Input, *m_Work, *m_Output, m_Memory);
    EXPECT_NEAR(m_Memory.m_LeftFootX.t.x, planted.t.x + 0.005f * m_Avatar->m_Human->m_Scale, 1e-5f)
        << "the pose's goals are in the human's scale";
}

TEST_F(AvatarEvaluation, GoalWeightsLastOneEvaluation)
{
    Bind();
    EvaluateAvatarRetarget(*m_Avatar, *m_Input, *m_Work, *m_Output, m_Memory);
    // The workspace's pose, not the output's: goals set here after the retarget are what the IK
    // pass reads.
    HumanPose& pose = *m_Work->m_HumanPose;
    const float4 hand = pose.m_GoalArray[2].m_X.t;
    // Moves the goal away from where the retarget put the hand, so that the pass has something to
    // solve.
    pose.m_GoalArray[2].m_X.t = hand + float4{0.05f, 0.1f, 0.1f, 0};
    pose.m_GoalArray[2].m_WeightT = 1;
    pose.m_LookAtWeight = float4{0, 0, 1, 0};
    pose.m_LookAtPosition = float4{0, 1.6f, 3, 0};
    EvaluateAvatarIK(*m_Avatar, *m_Input, *m_Work, *m_Output, m_Memory);
    // The pass resets the weights once it has used them, so a goal has to be set again for each
    // evaluation.
    EXPECT_EQ(pose.m_GoalArray[2].m_WeightT, 0);
    EXPECT_EQ(pose.m_LookAtWeight.z, 0);

    // Nothing set again: the next pass changes nothing.
    EvaluateAvatarRetarget(*m_Avatar, *m_Input, *m_Work, *m_Output, m_Memory);
    // A copy, taken after a fresh retarget, because the pass works on this local pose in place.
    const std::vector<xform> before(m_Work->m_HumanLocalPose->m_X.begin(), m_Work->m_HumanLocalPose->m_X.end());
    EvaluateAvatarIK(*m_Avatar, *m_Input, *m_Work, *m_Output, m_Memory);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(m_Work->m_HumanLocalPose->m_X[i].q, before[i].q) << i;
}

TEST_F(AvatarEvaluation, TheEndStepPutsTheHumanIntoTheAvatarsSkeleton)
{
    Bind();
    m_Work->m_AvatarX.t = float4{3, 0, -2, 0}; // the avatar walked: the skeleton stays relative to it
    // Bends the pose away from its neutral state, so that the comparison does not rest on the bind
    // pose alone.
    m_Output->m_HumanPose->m_DoFArray[21] = 0.4f;
    EvaluateAvatarRetarget(*m_Avatar, *m_Input, *m_Work, *m_Output, m_Memory);
    EvaluateAvatarEnd(*m_Avatar, *m_Input, *m_Work, *m_Output, m_Memory, nullptr);

    const Skeleton& avatarSkeleton = *m_Avatar->m_AvatarSkeleton;
    SkeletonPose& avatarGlobal = Pose(*m_Avatar->m_Human); // large enough: the avatar has no more nodes
    // The global pose is sized for the human's skeleton, so it must have room for each avatar node
    // before it is filled.
    ASSERT_GE(avatarGlobal.m_X.count, avatarSkeleton.m_Count);
    SkeletonPoseLocalToGlobal(avatarSkeleton, *m_Output->m_SkeletonPose, avatarGlobal);
    const Human& human = *m_Avatar->m_Human;
    SkeletonPose& humanGlobal = Pose(human);
    SkeletonPoseLocalToGlobal(*human.m_Skeleton, *m_Work->m_HumanWorkPose, humanGlobal);
    // The hips and the ends of three chains: an error in a joint further up would show in these
    // positions.
    for (int bone : {kHumanHips, kHumanLeftFoot, kHumanRightHand, kHumanHead})
    {
        const int32_t humanNode = human.m_HumanBoneIndex[bone];
        // Two steps lead from one skeleton to the other: the human bone gives the human node, and
        // that gives the avatar node.
        const int32_t avatarNode = m_Avatar->m_HumanSkeletonIndexArray[humanNode];
        const float4 a = avatarGlobal.m_X[avatarNode].t, h = humanGlobal.m_X[humanNode].t;
        EXPECT_NEAR(Length3(a - h), 0, 1e-4f) << bone;
    }
    // The avatar stands at x 3, so hips near 0 show that its own movement was left out.
    EXPECT_NEAR(avatarGlobal.m_X[m_Avatar->m_HumanSkeletonIndexArray[human.m_HumanBoneIndex[kHumanHips]]].t.x, 0, 0.01f)
        << "relative to the avatar, not where it walked";
}

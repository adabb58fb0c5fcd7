// The humanoid inverse kinematics and twist distribution on the test rig.

#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/HumanIK.h"
#include "Runtime/Animator/Core/HumanPose.h"
#include "Runtime/Animator/Core/HumanRetarget.h"
#include "Runtime/Animator/Core/MuscleSpace.h"
#include "Tests/Animator/HumanoidTestAvatar.h"

#include <cmath>

namespace
{
// Runs the limb, look-at and twist solvers on a standing test rig and measures the resulting
// bones. Standing fills a local and a global pose, the solvers change the local one, and the
// global one is then worked out again so that positions can be read. A test that edits local
// rotations itself has to refresh the global pose in the same way before it solves or measures.
// The goals and their weights sit in the fixture's human pose.
class HumanIK : public HumanoidAvatars
{
protected:
    // The rig's human standing in a zero-muscle pose: local, global and scratch poses.
    void Stand(const Human& human)
    {
        // Only the address is kept, so the human has to outlive its use by the fixture.
        m_Human = &human;
        m_Local = &Pose(human);
        m_Global = &Pose(human);
        m_Scratch = &Pose(human);
        HumanPoseInit(m_Pose);
        // Puts the body at height 1, with all muscles left at their defaults.
        m_Pose.m_RootX.t = float4{0, 1, 0, 0};
        HumanPose out;
        HumanPoseInit(out);
        RetargetHumanPoseToSkeleton(human, m_Pose, nullptr, xform(), out, *m_Local, *m_Global);
        // The retarget's local pose is made global here, so positions can be read as soon as the
        // rig stands.
        SkeletonPoseLocalToGlobal(*human.m_Skeleton, *m_Local, *m_Global);
    }
    // Reads the global pose as it was last refreshed; after a change to the local pose it is out
    // of date until that is made global again.
    float4 P(int bone) const { return m_Global->m_X[m_Human->m_HumanBoneIndex[bone]].t; }
    int32_t Node(int bone) const { return m_Human->m_HumanBoneIndex[bone]; }
    // Looks at the translations and rotations of the local pose; scales are not checked.
    bool Finite() const
    {
        for (uint32_t i = 0; i < m_Local->m_X.count; ++i)
            for (const float4& v : {m_Local->m_X[i].t, m_Local->m_X[i].q})
                if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z) || !std::isfinite(v.w))
                    return false;
        return true;
    }
    void Solve()
    {
        // The solver works in place on the local pose, so a test that needs the earlier state has
        // to copy it first.
        SolveHumanIK(*m_Human, m_Pose, *m_Local, *m_Global, *m_Scratch);
        SkeletonPoseLocalToGlobal(*m_Human->m_Skeleton, *m_Local, *m_Global);
    }

    const Human* m_Human = nullptr;
    SkeletonPose* m_Local = nullptr;
    SkeletonPose* m_Global = nullptr;
    SkeletonPose* m_Scratch = nullptr;
    HumanPose m_Pose;
};

float Distance(const float4& a, const float4& b)
{
    return Length3(a - b);
}
} // namespace

TEST_F(HumanIK, ZeroWeightsChangeNothingAndAGoalInReachIsReached)
{
    Stand(BuildHuman(HumanoidRigBones()));
    // A copy, because solving overwrites the pose it is compared with.
    const std::vector<xform> before(m_Local->m_X.begin(), m_Local->m_X.end());
    for (HumanGoal& goal : m_Pose.m_GoalArray)
        goal.m_X.t = float4{5, 5, 5, 0}; // far away, but weighing nothing
    Solve();
    for (size_t i = 0; i < before.size(); ++i)
    {
        // Compared exactly: a weight of zero must leave the values untouched, not merely close.
        EXPECT_EQ(m_Local->m_X[i].q, before[i].q) << i;
        EXPECT_EQ(m_Local->m_X[i].t, before[i].t) << i;
    }

    // The direction has length 1, so the goal stands exactly 0.4 from the upper arm.
    const float4 goal = P(kHumanLeftUpperArm) + Normalize3(float4{-0.5f, -0.6f, 0.3f, 0}) * 0.4f; // within reach
    // Goal 2 is the left hand. The other goals still lie far away, but their weights are still
    // zero.
    m_Pose.m_GoalArray[2].m_X.t = goal;
    m_Pose.m_GoalArray[2].m_WeightT = 1;
    Solve();
    EXPECT_LT(Distance(P(kHumanLeftHand), goal), 1e-3f);
    EXPECT_TRUE(Finite());
}

// Solves once at full weight for reference, restores the pose, solves again at half weight, and
// rebuilds the expected rotations by hand.
TEST_F(HumanIK, HalfAWeightBendsTheMiddleHalfWay)
{
    const Human& human = BuildHuman(HumanoidRigBones());
    Stand(human);
    const int32_t top = Node(kHumanLeftUpperArm), middle = Node(kHumanLeftLowerArm), end = Node(kHumanLeftHand);
    const float4 goal = P(kHumanLeftUpperArm) + Normalize3(float4{-0.4f, -0.5f, 0.5f, 0}) * 0.35f;
    std::vector<xform> initial(m_Local->m_X.begin(), m_Local->m_X.end());
    SolveTwoBoneIK(*human.m_Skeleton, top, middle, end, goal, 1, *m_Local, *m_Global);
    const float4 solvedMiddle = m_Local->m_X[middle].q;
    for (size_t i = 0; i < initial.size(); ++i)
        m_Local->m_X[i] = initial[i];
    // The solver takes both poses, so restoring the local one is not enough; the global one has to
    // match it before the second solve.
    SkeletonPoseLocalToGlobal(*human.m_Skeleton, *m_Local, *m_Global);
    SolveTwoBoneIK(*human.m_Skeleton, top, middle, end, goal, 0.5f, *m_Local, *m_Global);
    const float4 expected = QuatNLerp(initial[middle].q, solvedMiddle, 0.5f);
    EXPECT_NEAR(Dot(m_Local->m_X[middle].q, expected), 1, 1e-5f) << "the middle bone half-way";
    // The top bone 15/16 of the way from its initial rotation to the one that
    // aims the half-bent limb at the goal: (1 − 0.5)^4 stays behind.
    const float4 solvedTop = m_Local->m_X[top].q;
    // Only the top bone goes back, while the middle stays half bent. That is the limb as it stood
    // when the top bone's aim was worked out.
    m_Local->m_X[top].q = initial[top].q;
    SkeletonPoseLocalToGlobal(*human.m_Skeleton, *m_Local, *m_Global);
    // The turn that brings the line from upper arm to hand onto the line from upper arm to goal.
    const float4 aim =
        Normalize(QuatFromToRotation(P(kHumanLeftHand) - P(kHumanLeftUpperArm), goal - P(kHumanLeftUpperArm)));
    const int32_t shoulder = m_Human->m_Skeleton->m_Node.Get()[top].m_ParentId;
    // The aim is a global rotation, so it is applied to the bone's global rotation and then taken
    // back into the parent's space with the parent's inverse.
    const float4 full = Normalize(QuatMul(QuatConj(m_Global->m_X[shoulder].q), QuatMul(aim, m_Global->m_X[top].q)));
    EXPECT_NEAR(std::fabs(Dot(solvedTop, QuatNLerp(full, initial[top].q, 0.0625f))), 1, 1e-5f);
    EXPECT_TRUE(Finite());
}

TEST_F(HumanIK, ATargetOutOfReachStretchesTheLegAtMostByItsStretch)
{
    const Human& human = BuildHuman(HumanoidRigBones());
    Stand(human);
    // The leg's length is the sum of thigh and shin, so it does not depend on how far the knee is
    // bent.
    const float before =
        Distance(P(kHumanLeftUpperLeg), P(kHumanLeftLowerLeg)) + Distance(P(kHumanLeftLowerLeg), P(kHumanLeftFoot));
    // Three units straight down from the hip, well beyond the leg's reach.
    m_Pose.m_GoalArray[0].m_X.t = P(kHumanLeftUpperLeg) + float4{0, -3, 0, 0};
    m_Pose.m_GoalArray[0].m_WeightT = 1;
    // The stretch is set on a copy because the built human is const. The fixture points at this
    // copy for the rest of the test.
    Human stretchy = human;
    stretchy.m_LegStretch = 0.05f;
    m_Human = &stretchy;
    Solve();
    const float after =
        Distance(P(kHumanLeftUpperLeg), P(kHumanLeftLowerLeg)) + Distance(P(kHumanLeftLowerLeg), P(kHumanLeftFoot));
    // A stretch of 0.05 lets the leg grow by 5 percent at most. A leg of 0.8 has to end up longer
    // than 0.832 and no longer than 0.84, give or take rounding.
    EXPECT_GT(after, before * 1.04f);
    EXPECT_LE(after, before * 1.05f + 1e-4f);
    EXPECT_TRUE(Finite());
}

TEST_F(HumanIK, DegenerateGoalsAndTargetsLeaveNoNaN)
{
    Stand(BuildHuman(HumanoidRigBones()));
    // Puts the goal at zero distance from the limb's root, where no direction to it can be worked
    // out.
    m_Pose.m_GoalArray[2].m_X.t = P(kHumanLeftUpperArm); // on the limb's top bone
    m_Pose.m_GoalArray[2].m_WeightT = 1;
    m_Pose.m_GoalArray[3].m_X.t = P(kHumanRightUpperArm);
    m_Pose.m_GoalArray[3].m_WeightT = 1;
    m_Pose.m_GoalArray[3].m_WeightR = 1;
    // The same for the head: the target sits on the bone that has to turn towards it.
    m_Pose.m_LookAtPosition = P(kHumanHead); // on the head, without eyes in the way
    m_Pose.m_LookAtWeight = float4{1, 1, 1, 1};
    Solve();
    // No particular pose is expected from such goals, only finite numbers.
    EXPECT_TRUE(Finite());
}

TEST_F(HumanIK, LookAtTurnsTheHeadTowardsItsTarget)
{
    Stand(BuildHuman(HumanoidRigBones()));
    // To one side, a little above and in front, so the head has to turn on more than one axis.
    const float4 target = P(kHumanHead) + float4{1.5f, 0.4f, 2, 0};
    m_Pose.m_LookAtPosition = target;
    m_Pose.m_LookAtWeight = float4{0, 0, 1, 0}; // the head only, unclamped
    Solve();
    const int32_t head = Node(kHumanHead);
    const float4 frame = AxesFrameRotation(*m_Human->m_Skeleton, head, m_Global->m_X[head].q);
    // In the head's axes frame the line of sight is the negative y axis.
    const float4 look = Normalize3(QuatMulVec(frame, float4{0, -1, 0, 0}));
    // The midpoint between the eyes, taken from their rest offsets and carried along by the solved
    // head. Measuring from the head bone itself would give a slightly different direction.
    const float4 eyes = XformMulPoint(m_Global->m_X[head], (m_Human->m_SkeletonPose->m_X[Node(kHumanLeftEye)].t +
                                                            m_Human->m_SkeletonPose->m_X[Node(kHumanRightEye)].t) *
                                                               0.5f);
    // A cosine above 0.99 means the look is within about 8 degrees of the target.
    EXPECT_GT(Dot3(look, Normalize3(target - eyes)), 0.99f);
}

TEST_F(HumanIK, TwistMovesFromTheParentToTheChild)
{
    const Human& human = BuildHuman(HumanoidRigBones());
    Stand(human);
    const int32_t A = Node(kHumanLeftLowerArm), D = Node(kHumanLeftHand);
    const Axes& axes = *GetNodeAxes(*human.m_Skeleton, A);
    // The first component is the twist and the third a bend, so the test can see that only the
    // twist is taken away.
    m_Local->m_X[A].q = MusclesToRotation(axes, float4{0.6f, 0, 0.3f, 0}); // twisted and bent
    SkeletonPoseLocalToGlobal(*human.m_Skeleton, *m_Local, *m_Global);
    // Kept for the end: whatever the parent loses, the child's global rotation must stay as it is
    // here.
    const float4 childBefore = m_Global->m_X[D].q;
    const float4 parentBefore = m_Local->m_X[A].q;

    // Runs before the factor of 0, so that call still starts from the full twist.
    DistributeTwist(human, *m_Local, *m_Scratch, kHumanLeftLowerArm, kHumanLeftHand, 1);
    EXPECT_NEAR(std::fabs(Dot(m_Local->m_X[A].q, parentBefore)), 1, 1e-4f) << "factor 1 changes nothing";

    DistributeTwist(human, *m_Local, *m_Scratch, kHumanLeftLowerArm, kHumanLeftHand, 0);
    // Turned back into muscles, the first component has to fall from 0.6 to nearly 0.
    EXPECT_NEAR(RotationToMuscles(axes, m_Local->m_X[A].q).x, 0, 0.02f) << "the parent's twist is gone";
    // Distributing the twist changes local rotations only, so the global pose is worked out again
    // before the hand is compared.
    SkeletonPoseLocalToGlobal(*human.m_Skeleton, *m_Local, *m_Global);
    EXPECT_NEAR(std::fabs(Dot(m_Global->m_X[D].q, childBefore)), 1, 1e-4f) << "the child keeps its orientation";
    EXPECT_TRUE(Finite());
}

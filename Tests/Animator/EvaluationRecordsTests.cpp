// The records an Animator binds before it evaluates: its evaluation memory's
// defaults, the one-clip controller, and a controller's memory and workspace.

#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"
#include "Runtime/Animator/Controller/AnimationSet.h"
#include "Runtime/Animator/Controller/ControllerConstant.h"
#include "Runtime/Animator/Core/CoreAllocation.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/Animator/Runtime/ControllerMemory.h"
#include "Runtime/Animator/Runtime/EvaluationMemory.h"
#include "Runtime/Animator/Runtime/EvaluationRecords.h"
#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Core/MotionOutput.h"
#include "Runtime/Animator/Core/Skeleton.h"
#include "Runtime/Animator/Runtime/OneClipController.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Tests/Animator/AnimatorTestSupport.h"
#include "Tests/Animator/ControllerTestBuilder.h"

#include <gtest/gtest.h>

// Creates the records an Animator needs and checks their defaults, sizes and release. Constants
// and bindings come from linear allocators, while memories, inputs, outputs and workspaces mostly
// come from a counting heap that checks at its end that its blocks came back. A controller's
// constants are bound to clips first, because the resulting animation set supplies the animated
// values for its memory and the slot counts for its workspace. Heap-made records therefore have to
// be destroyed before their heap leaves scope.
TEST(EvaluationRecords, ANewMemoryStandsAtTheIdentityAndHasNotEvaluated)
{
    ChainedLinearAllocator memory(4096);
    const AvatarMemory* avatar = NewCoreRecord<AvatarMemory>(memory);
    ASSERT_NE(avatar, nullptr);
    EXPECT_TRUE(avatar->m_ControllerMemory.IsNull());
    // All three transforms start at the identity, not at zero bytes: a rotation needs w = 1 and a
    // scale needs ones, so a merely zero-filled record fails here.
    for (const xform* x : {&avatar->m_AvatarX, &avatar->m_LeftFootX, &avatar->m_RightFootX})
    {
        EXPECT_EQ(x->t, (float4{0, 0, 0, 0}));
        EXPECT_EQ(x->q, (float4{0, 0, 0, 1}));
        EXPECT_EQ(x->s, (float4{1, 1, 1, 1}));
    }
    EXPECT_EQ(avatar->m_PivotWeight, 0.5f);
    EXPECT_TRUE(avatar->m_FirstEval);
    EXPECT_FALSE(avatar->m_SkeletonPoseOutputReady);
}

TEST(EvaluationRecords, TheOneClipControllerPlaysItsClipInOneLoopingState)
{
    ChainedLinearAllocator memory(4096);
    const ControllerConstant* controller = BuildOneClipController("Walk", memory);
    ASSERT_NE(controller, nullptr);
    EngineString problem;
    // The validator's own text goes into the failure message, so a rejected controller says why.
    EXPECT_TRUE(ValidateControllerConstant(*controller, problem)) << problem.c_str();
    // One hash of the clip's name serves as the state's name and path, the node's clip ID and the
    // leaf's ID, so all of them are compared with it.
    const uint32_t id = ComputeCRC32String("Walk");
    // ASSERT rather than EXPECT, because entry 0 is read straight afterwards.
    ASSERT_EQ(controller->m_LayerArray.count, 1u);
    EXPECT_EQ(controller->m_LayerArray[0]->m_StateMachineIndex, 0u);
    const StateConstant& state = *controller->m_StateMachineArray[0]->m_StateConstantArray[0];
    EXPECT_TRUE(state.m_Loop);
    EXPECT_EQ(state.m_NameID, id);
    EXPECT_EQ(state.m_PathID, id);
    EXPECT_EQ(state.m_Speed, 1.0f);
    const BlendTreeNodeConstant& node = *state.GetBlendTree(0)->m_NodeArray[0];
    EXPECT_EQ(node.m_BlendType, 0u);
    // Neither blend axis has a parameter, since a single clip has nothing to blend.
    EXPECT_EQ(node.m_BlendEventID, kNoIndex);
    EXPECT_EQ(node.m_BlendEventYID, kNoIndex);
    EXPECT_EQ(node.m_ClipID, id);
    // The node knows its clip only by hash at this stage; the index stays unset.
    EXPECT_EQ(node.m_ClipIndex, kNoIndex);
    EXPECT_EQ(node.m_Duration, 1.0f);
    EXPECT_FALSE(node.m_Mirror);
    // The set: one clip, the first leaf slot of layer 0.
    ASSERT_EQ(state.m_LeafInfoArray.count, 1u);
    EXPECT_EQ(state.m_LeafInfoArray[0].m_IndexOffset, 0u);
    EXPECT_EQ(state.m_LeafInfoArray[0].m_IDArray[0], id);
    AnimationSetClipSource none;
    // The single source is passed as an array of one, so the count has to be 1, matching the one
    // clip in the set.
    const AnimationSetBindings* bindings = CreateAnimationSetBindings(controller, &none, 1, memory);
    ASSERT_NE(bindings, nullptr);
    EXPECT_EQ(bindings->m_AnimationSet->m_ClipCount, 1u);
    EXPECT_EQ(bindings->m_AnimationSet->m_LayerCount, 1u);
}

TEST(EvaluationRecords, AControllersMemoryAndWorkspaceAreSizedByItsConstantsAndGoWhole)
{
    // Two layers: a clip, and a 1D tree of three clips; a trigger and a float parameter.
    ControllerBuilder b;
    // The ID 11 returns below as the first argument of the 1D tree, tying the tree to this float
    // parameter.
    ValueArrayConstant* parameters = b.Parameters({{11, kFloatType}, {12, kTriggerType}});
    StateMachineConstant* first = b.Machine({b.State(b.ClipTree(100))});
    // Thresholds and clips pair up by position: 0 with 101, 0.5 with 102 and 1 with 103.
    StateMachineConstant* second = b.Machine({b.State(b.Tree1d(11, {0, 0.5f, 1}, {101, 102, 103}), {}, 1)});
    ControllerConstant* controller = b.Controller({first, second}, parameters);
    // Both defaults are changed before the memory is created, because creation is what carries
    // them over. Values such as 0.25 and 0.75 cannot be mistaken for a plain 0 or 1.
    controller->m_LayerArray[1]->m_DefaultWeight = 0.25f;
    controller->m_DefaultValues->m_FloatValues[0] = 0.75f;
    // Four sources for the four distinct clips of the two machines: 100, 101, 102 and 103.
    AnimationSetClipSource clips[4];
    AnimationSetBindings* bindings = CreateAnimationSetBindings(controller, clips, 4, b.memory);
    ASSERT_NE(bindings, nullptr);
    const AnimationSet& set = *bindings->m_AnimationSet;

    CountingAllocator heap;
    // The memory takes the set's animated values, so the bindings have to exist before it.
    ControllerMemory* memory = CreateControllerMemory(*controller, set.m_AnimatedValues, heap);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->m_StateMachineCount, 2u);
    EXPECT_EQ(memory->m_LayerCount, 2u);
    EXPECT_EQ(memory->m_LayerWeights[1], 0.25f);
    EXPECT_EQ(memory->m_Values->m_FloatValues[0], 0.75f) << "the parameters start at their defaults";
    // Looking at the second entry catches an array that was filled for its first entry only.
    EXPECT_NE(memory->m_InteruptedTransitionsBlendingStateArray[1].m_MotionBlend, nullptr);

    ControllerWorkspace* work = CreateControllerWorkspace(*controller, set, heap);
    ASSERT_NE(work, nullptr);
    // The blending list is sized by the set, not by the number of clips.
    EXPECT_EQ(work->m_BlendingList.m_Capacity, set.m_BlendSlotCount);
    EXPECT_GE(set.m_BlendSlotCount, 4u) << "two neighbours of the 1D tree, current and next state";
    // Two clip infos for each blend slot: a set with 4 slots gets 8 of them.
    EXPECT_EQ(work->m_ClipInfoCount, 2u * set.m_BlendSlotCount);
    for (uint32_t i = 0; i < work->m_ClipInfoCount; ++i)
    {
        // 0 would be a real clip or layer, so an unused entry has to hold -1.
        EXPECT_EQ(work->m_ClipInfo[i].m_ClipIndex, -1);
        EXPECT_EQ(work->m_ClipInfo[i].m_LayerIndex, -1);
    }
    EXPECT_EQ(work->m_MotionSetCount, 1u);
    // Only the trigger among the two parameters takes a place here; the float does not.
    EXPECT_EQ(work->m_ConsumedTriggerCount, 1u);
    // The last slot shows that the list was filled to its end: with 4 slots this reads index 3.
    // The subtraction is unsigned, so the count has to be at least 1.
    EXPECT_NE(work->m_BlendingList.m_Values[set.m_BlendSlotCount - 1], nullptr);
    // Each record goes back to the heap that made it, while that heap is still alive.
    DestroyControllerWorkspace(work, heap);
    DestroyControllerMemory(memory, heap);
    // The counting allocator checks at its end that every block came back.
}

namespace
{
// Fails every allocation from the given one on, to see what a creation gives back.
class RunningOutAllocator : public CountingAllocator
{
public:
    // The number given is how many allocations succeed first: 0 refuses the very first request, 2
    // lets two through and refuses the third.
    explicit RunningOutAllocator(int failFrom) : m_FailFrom(failFrom) {}
    void* Allocate(size_t size, size_t alignment) override
    {
        // A refused request does not reach the base class, so the base has no block to expect back
        // for it.
        return allocations >= m_FailFrom ? nullptr : CountingAllocator::Allocate(size, alignment);
    }

private:
    int m_FailFrom;
};
} // namespace

// Runs four kinds of avatar through creation, default checks and destruction, then repeats the
// richest one on heaps that run out at successive points.
TEST(EvaluationRecords, InputOutputAndWorkspaceHoldWhatTheAvatarNeeds)
{
    ChainedLinearAllocator memory(8192);
    AvatarConstant bare; // no skeleton, no human, no root-motion bone
    AvatarConstant skinned;
    skinned.m_AvatarSkeleton.Set(CreateSkeleton(3, 0, memory));
    AvatarConstant moving;
    moving.m_AvatarSkeleton.Set(CreateSkeleton(3, 0, memory));
    // Bone 2 is the last of the three nodes. The chain leading to it is a separate skeleton of two
    // nodes, so the two sizes can be told apart below.
    moving.m_RootMotionBoneIndex = 2;
    moving.m_RootMotionSkeleton.Set(CreateSkeleton(2, 0, memory));
    // One value of each type, so the output must hold exactly one float and one position.
    const uint32_t types[] = {kFloatType, kPositionType};
    const ValueArrayConstant* values = CreateValueArrayConstantFromTypes(types, 2, memory);

    struct Case
    {
        const char* what;
        const AvatarConstant* avatar;
        // Handed to the output's creation; the second and third rows share an avatar and differ
        // only in this, which is what adds the world-space pose.
        bool keepHierarchy;
        uint32_t poseNodes; // 0: no skeleton pose
        uint32_t globalNodes; // 0: no world-space pose
        bool motion;
        // Node count of the workspace's two root-motion poses, 0 when the avatar has no such
        // chain.
        uint32_t chainNodes;
    };
    const Case cases[] = {
        {"a bare avatar: values only", &bare, true, 0, 0, false, 0},
        {"a kept hierarchy gets its pose", &skinned, true, 3, 0, false, 0},
        {"an optimised generic hierarchy is posed only through its poses", &skinned, false, 3, 3, false, 0},
        {"a root-motion bone: motion and its chain's poses", &moving, true, 3, 0, true, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh heap for each row, so a block that is not given back is reported within the row
        // that lost it.
        CountingAllocator heap;
        EvaluationInput* input = CreateEvaluationInput(*c.avatar, heap);
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->m_LayerGotoStates, nullptr);
        EXPECT_EQ(input->m_DeltaTime, 0.0f);
        EXPECT_EQ(input->m_TargetIndex, -1);
        // This default and the pivot below are 1, so clearing the record to zero would not be
        // enough.
        EXPECT_EQ(input->m_TargetNormalizedTime, 1.0f);
        EXPECT_EQ(input->m_FeetPivotActive, 1.0f);
        EXPECT_FALSE(input->m_StabilizeFeet);
        EXPECT_FALSE(input->m_LayersAffectMassCenter);

        EvaluationOutput* output = CreateEvaluationOutput(*c.avatar, values, c.keepHierarchy, heap);
        ASSERT_NE(output, nullptr);
        ASSERT_NE(output->m_Values, nullptr);
        EXPECT_EQ(output->m_Values->m_FloatValues.count, 1u);
        EXPECT_EQ(output->m_Values->m_PositionValues.count, 1u);
        // A null pose counts as 0 nodes, so one expected number covers both whether the pose
        // exists and how large it is.
        EXPECT_EQ(output->m_SkeletonPose != nullptr ? output->m_SkeletonPose->m_X.count : 0u, c.poseNodes);
        EXPECT_EQ(output->m_GlobalSkeletonPose != nullptr ? output->m_GlobalSkeletonPose->m_X.count : 0u,
                  c.globalNodes);
        // Stops the test on a mismatch, since the branch below reads through the pointer.
        ASSERT_EQ(output->m_MotionOutput != nullptr, c.motion);
        if (c.motion)
        {
            EXPECT_EQ(output->m_MotionOutput->m_DX.q, (float4{0, 0, 0, 1}));
            EXPECT_EQ(output->m_MotionOutput->m_GravityWeight, 0.0f);
        }
        // None of the four avatars has a human, so this holds for each row.
        EXPECT_EQ(output->m_HumanPose, nullptr);

        EvaluationWorkspace* work = CreateEvaluationWorkspace(*c.avatar, heap);
        ASSERT_NE(work, nullptr);
        EXPECT_EQ(work->m_AvatarX.q, (float4{0, 0, 0, 1}));
        EXPECT_EQ(work->m_LeftFootSpeedT, 0.0f);
        EXPECT_EQ(work->m_HumanGlobalPose, nullptr);
        // Sized by the chain's skeleton, not the avatar's: 2 nodes for the moving avatar, although
        // its skeleton has 3.
        EXPECT_EQ(work->m_RootMotionLocalPose != nullptr ? work->m_RootMotionLocalPose->m_X.count : 0u, c.chainNodes);
        EXPECT_EQ(work->m_RootMotionGlobalPose != nullptr ? work->m_RootMotionGlobalPose->m_X.count : 0u,
                  c.chainNodes);
        DestroyEvaluationWorkspace(work, heap);
        DestroyEvaluationOutput(output, heap);
        DestroyEvaluationInput(input, heap);
    }

    // Running out of memory part-way gives everything back (the allocators check on leaving).
    for (int failFrom = 0; failFrom < 6; ++failFrom)
    {
        RunningOutAllocator heap(failFrom);
        // The moving avatar is used because it needs the most parts: a pose, a motion output and
        // the chain's poses.
        EvaluationOutput* output = CreateEvaluationOutput(moving, values, true, heap);
        // Drawn from the same heap as the output, so its requests come later in the same count,
        // and a higher limit moves the failure further along.
        EvaluationWorkspace* work = CreateEvaluationWorkspace(moving, heap);
        // Either pointer may be null after a failed creation, so the destroy functions have to
        // accept null; the last three calls check that directly.
        DestroyEvaluationWorkspace(work, heap);
        DestroyEvaluationOutput(output, heap);
    }
    DestroyEvaluationOutput(nullptr, memory);
    DestroyEvaluationWorkspace(nullptr, memory);
    DestroyEvaluationInput(nullptr, memory);
}

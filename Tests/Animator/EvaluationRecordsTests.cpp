// The records an Animator binds before it evaluates: its evaluation memory's
// defaults, the one-clip controller, and a controller's memory and workspace.

#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"
#include "Runtime/Animator/Controller/AnimationSet.h"
#include "Runtime/Animator/Controller/ControllerConstant.h"
#include "Runtime/Animator/Core/CoreAllocation.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/Animator/Runtime/ControllerMemory.h"
#include "Runtime/Animator/Runtime/EvaluationMemory.h"
#include "Runtime/Animator/Runtime/OneClipController.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Tests/Animator/AnimatorTestSupport.h"
#include "Tests/Animator/ControllerTestBuilder.h"

#include <gtest/gtest.h>

TEST(EvaluationRecords, ANewMemoryStandsAtTheIdentityAndHasNotEvaluated)
{
    ChainedLinearAllocator memory(4096);
    const AvatarMemory* avatar = NewCoreRecord<AvatarMemory>(memory);
    ASSERT_NE(avatar, nullptr);
    EXPECT_TRUE(avatar->m_ControllerMemory.IsNull());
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
    EXPECT_TRUE(ValidateControllerConstant(*controller, problem)) << problem.c_str();
    const uint32_t id = ComputeCRC32String("Walk");
    ASSERT_EQ(controller->m_LayerArray.count, 1u);
    EXPECT_EQ(controller->m_LayerArray[0]->m_StateMachineIndex, 0u);
    const StateConstant& state = *controller->m_StateMachineArray[0]->m_StateConstantArray[0];
    EXPECT_TRUE(state.m_Loop);
    EXPECT_EQ(state.m_NameID, id);
    EXPECT_EQ(state.m_PathID, id);
    EXPECT_EQ(state.m_Speed, 1.0f);
    const BlendTreeNodeConstant& node = *state.GetBlendTree(0)->m_NodeArray[0];
    EXPECT_EQ(node.m_BlendType, 0u);
    EXPECT_EQ(node.m_BlendEventID, kNoIndex);
    EXPECT_EQ(node.m_BlendEventYID, kNoIndex);
    EXPECT_EQ(node.m_ClipID, id);
    EXPECT_EQ(node.m_ClipIndex, kNoIndex);
    EXPECT_EQ(node.m_Duration, 1.0f);
    EXPECT_FALSE(node.m_Mirror);
    // The set: one clip, the first leaf slot of layer 0.
    ASSERT_EQ(state.m_LeafInfoArray.count, 1u);
    EXPECT_EQ(state.m_LeafInfoArray[0].m_IndexOffset, 0u);
    EXPECT_EQ(state.m_LeafInfoArray[0].m_IDArray[0], id);
    AnimationSetClipSource none;
    const AnimationSetBindings* bindings = CreateAnimationSetBindings(controller, &none, 1, memory);
    ASSERT_NE(bindings, nullptr);
    EXPECT_EQ(bindings->m_AnimationSet->m_ClipCount, 1u);
    EXPECT_EQ(bindings->m_AnimationSet->m_LayerCount, 1u);
}

TEST(EvaluationRecords, AControllersMemoryAndWorkspaceAreSizedByItsConstantsAndGoWhole)
{
    // Two layers: a clip, and a 1D tree of three clips; a trigger and a float parameter.
    ControllerBuilder b;
    ValueArrayConstant* parameters = b.Parameters({{11, kFloatType}, {12, kTriggerType}});
    StateMachineConstant* first = b.Machine({b.State(b.ClipTree(100))});
    StateMachineConstant* second = b.Machine({b.State(b.Tree1d(11, {0, 0.5f, 1}, {101, 102, 103}), {}, 1)});
    ControllerConstant* controller = b.Controller({first, second}, parameters);
    controller->m_LayerArray[1]->m_DefaultWeight = 0.25f;
    controller->m_DefaultValues->m_FloatValues[0] = 0.75f;
    AnimationSetClipSource clips[4];
    AnimationSetBindings* bindings = CreateAnimationSetBindings(controller, clips, 4, b.memory);
    ASSERT_NE(bindings, nullptr);
    const AnimationSet& set = *bindings->m_AnimationSet;

    CountingAllocator heap;
    ControllerMemory* memory = CreateControllerMemory(*controller, set.m_AnimatedValues, heap);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->m_StateMachineCount, 2u);
    EXPECT_EQ(memory->m_LayerCount, 2u);
    EXPECT_EQ(memory->m_LayerWeights[1], 0.25f);
    EXPECT_EQ(memory->m_Values->m_FloatValues[0], 0.75f) << "the parameters start at their defaults";
    EXPECT_NE(memory->m_InteruptedTransitionsBlendingStateArray[1].m_MotionBlend, nullptr);

    ControllerWorkspace* work = CreateControllerWorkspace(*controller, set, heap);
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(work->m_BlendingList.m_Capacity, set.m_BlendSlotCount);
    EXPECT_GE(set.m_BlendSlotCount, 4u) << "two neighbours of the 1D tree, current and next state";
    EXPECT_EQ(work->m_ClipInfoCount, 2u * set.m_BlendSlotCount);
    for (uint32_t i = 0; i < work->m_ClipInfoCount; ++i)
    {
        EXPECT_EQ(work->m_ClipInfo[i].m_ClipIndex, -1);
        EXPECT_EQ(work->m_ClipInfo[i].m_LayerIndex, -1);
    }
    EXPECT_EQ(work->m_MotionSetCount, 1u);
    EXPECT_EQ(work->m_ConsumedTriggerCount, 1u);
    EXPECT_NE(work->m_BlendingList.m_Values[set.m_BlendSlotCount - 1], nullptr);
    DestroyControllerWorkspace(work, heap);
    DestroyControllerMemory(memory, heap);
    // The counting allocator checks at its end that every block came back.
}

// The records an Animator binds before it evaluates: its evaluation memory's
// defaults and the one-clip controller.

#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"
#include "Runtime/Animator/Controller/AnimationSet.h"
#include "Runtime/Animator/Controller/ControllerConstant.h"
#include "Runtime/Animator/Core/CoreAllocation.h"
#include "Runtime/Animator/Runtime/EvaluationMemory.h"
#include "Runtime/Animator/Runtime/OneClipController.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/CoreServices/Strings/EngineString.h"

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

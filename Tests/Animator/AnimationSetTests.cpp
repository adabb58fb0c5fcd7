// A controller's animation set: the value slots its clips share, constant and
// varying transform channels, each clip's index maps, layer masks, parameter
// curves, the blend slots its trees need, and an animator's clip memory.

#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/AnimationClips/MuscleClip/ValueTypeIDs.h"
#include "Runtime/Animator/Controller/AnimationSet.h"
#include "Runtime/Animator/Core/ClipSampling.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/ObjectModel/Animation/CustomAnimationBinding.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "Tests/Animator/AnimatorTestSupport.h"
#include "Tests/Animator/ControllerTestBuilder.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
GenericBinding TransformBinding(uint32_t path, uint32_t channel)
{
    GenericBinding binding;
    binding.path = path;
    binding.attribute = channel;
    binding.classID = 4;
    return binding;
}

// A clip of the given bindings: the first `dense` curves dense, the rest constant with the values.
struct TestClip
{
    ClipMuscleConstant muscle;
    Clip curves;
    std::vector<GenericBinding> bindings;

    AnimationSetClipSource Source() const
    {
        return AnimationSetClipSource{&muscle, bindings.data(), static_cast<uint32_t>(bindings.size()), 0};
    }
};

class AnimationSets : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineRuntime();
        parameters = b.Parameters({{ComputeCRC32String("Speed"), kFloatType}, {77, kIntType}});
    }

    void MakeClip(TestClip& clip, std::vector<GenericBinding> bindings, uint32_t dense, std::vector<float> constants)
    {
        clip.bindings = std::move(bindings);
        clip.muscle.m_Clip.Set(&clip.curves);
        clip.curves.m_DenseClip.m_CurveCount = dense;
        clip.curves.m_DenseClip.m_FrameCount = 2;
        clip.curves.m_DenseClip.m_SampleRate = 1;
        b.Fill(clip.curves.m_DenseClip.m_SampleArray, std::vector<float>(2 * dense, 1.0f));
        b.Fill(clip.curves.m_ConstantClip.data, constants);
    }

    AnimationSetBindings* Bind(std::vector<AnimationSetClipSource> sources, ControllerConstant* controller = nullptr)
    {
        if (controller == nullptr)
            controller = b.Controller({b.Machine({b.State(b.ClipTree(1))})}, parameters);
        return CreateAnimationSetBindings(controller, sources.data(), static_cast<uint32_t>(sources.size()), heap);
    }

    ControllerBuilder b;
    CountingAllocator heap;
    ValueArrayConstant* parameters = nullptr;
};

TEST_F(AnimationSets, ConstantChannelsAreStoredOnceAndVaryingOnesGetSlots)
{
    const uint32_t arm = 11, hand = 12;
    TestClip a, bClip, c;
    // a: arm's rotation constant, hand's position dense, a float.
    MakeClip(a, {TransformBinding(hand, 1), PropertyBinding(arm, 500), TransformBinding(arm, 2)}, 4, {0, 0, 0, 1});
    // bClip: the same constant rotation; the hand's scale constant; the same float.
    MakeClip(bClip, {TransformBinding(arm, 2), TransformBinding(hand, 3), PropertyBinding(arm, 500)}, 0, {0, 0, 0, 1, 2, 2, 2, 5});

    AnimationSetBindings* bindings = Bind({a.Source(), {}, bClip.Source()});
    ASSERT_NE(bindings, nullptr);
    // Varying: hand position; constant: arm rotation (equal in both) and hand scale.
    ASSERT_EQ(bindings->m_TransformBindingCount, 3u);
    EXPECT_EQ(bindings->m_FirstConstantTransform, 1u);
    EXPECT_EQ(bindings->m_TransformBindings[0].m_Path, hand);
    EXPECT_EQ(bindings->m_TransformBindings[0].m_Channel, 1u);
    EXPECT_EQ(bindings->m_TransformBindings[1].m_Channel, 2u);
    EXPECT_EQ(bindings->m_TransformBindings[2].m_Channel, 3u);
    EXPECT_EQ(std::vector<float>(bindings->m_ConstantValues, bindings->m_ConstantValues + bindings->m_ConstantValueCount),
              (std::vector<float>{0, 0, 0, 1, 2, 2, 2}));
    // The float varies though every clip holds it constant, and both clips share its slot.
    ASSERT_EQ(bindings->m_FloatBindingCount, 1u);
    const AnimationSet& set = *bindings->m_AnimationSet;
    EXPECT_EQ(set.m_Clips[0].m_IndexMaps[kSetMapFloat][0], 3);  // after the hand's 3 position curves
    EXPECT_EQ(set.m_Clips[2].m_IndexMaps[kSetMapFloat][0], 7);  // after the rotation and the scale
    EXPECT_EQ(set.m_Clips[0].m_IndexMaps[kSetMapPosition][0], 0);
    EXPECT_EQ(set.m_Clips[2].m_IndexMaps[kSetMapPosition][0], -1);
    // The missing clip keeps an empty entry.
    EXPECT_EQ(set.m_Clips[1].m_Clip, nullptr);
    EXPECT_EQ(set.m_Clips[1].m_ClipIndex, -1);
    EXPECT_EQ(set.m_Clips[1].m_IndexMaps[kSetMapFloat], nullptr);
    EXPECT_EQ(set.m_Clips[2].m_ClipIndex, 2);
    EXPECT_EQ(set.m_Clips[0].m_CurveCount, 4u);  // past the float, the last varying binding
    // The description: the float, then the channels.
    ASSERT_EQ(set.m_AnimatedValues->m_ValueArray.count, 4u);
    EXPECT_EQ(set.m_AnimatedValues->m_ValueArray[0].m_ID, 500u);
    EXPECT_EQ(set.m_AnimatedValues->m_ValueArray[1].m_Type, uint32_t(kPositionType));
    DestroyAnimationSetBindings(bindings, heap);

    // The same rotation dense in another clip makes it vary.
    MakeClip(c, {TransformBinding(arm, 2)}, 4, {});
    bindings = Bind({a.Source(), c.Source()});
    EXPECT_EQ(bindings->m_FirstConstantTransform, 2u);
    EXPECT_EQ(bindings->m_ConstantValueCount, 0u);
    DestroyAnimationSetBindings(bindings, heap);
}

TEST_F(AnimationSets, LayersParametersAndGravityFindTheirSlots)
{
    TestClip clip;
    const uint32_t speed = ComputeCRC32String("Speed");
    MakeClip(clip,
             {PropertyBinding(0, GetWellKnownNameID(43), 95), PropertyBinding(0, speed, 95), TransformBinding(21, 1), TransformBinding(22, 1)},
             8, {});
    ControllerConstant* controller = b.Controller({b.Machine({b.State(b.ClipTree(1))})}, parameters);
    // A second layer masked to path 22.
    LayerConstant* masked = b.New<LayerConstant>();
    masked->m_SkeletonMask.Set(b.New<SkeletonMask>());
    b.Fill(masked->m_SkeletonMask->m_Data, {{22, 1.0f}, {21, 0.0f}});
    b.Link(controller->m_LayerArray, std::vector<LayerConstant*>{controller->m_LayerArray[0].Get(), masked});

    AnimationSetBindings* bindings = Bind({clip.Source()}, controller);
    ASSERT_NE(bindings, nullptr);
    const AnimationSet& set = *bindings->m_AnimationSet;
    EXPECT_EQ(set.m_GravityWeightIndex, 0);
    EXPECT_EQ(set.m_ValueBindingIndices[0], 1);  // "Speed" is driven by float slot 1
    EXPECT_EQ(set.m_ValueBindingIndices[1], -1);
    ASSERT_EQ(set.m_LayerCount, 2u);
    const ValueArrayMask& all = *set.m_LayerValueMasks[0];
    const ValueArrayMask& some = *set.m_LayerValueMasks[1];
    EXPECT_TRUE(all.m_PositionValues[0] && all.m_PositionValues[1]);
    EXPECT_FALSE(some.m_PositionValues[0]);  // path 21 weighs 0
    EXPECT_TRUE(some.m_PositionValues[1]);
    EXPECT_TRUE(some.m_FloatValues[0] && some.m_FloatValues[1]);  // floats are in every layer
    DestroyAnimationSetBindings(bindings, heap);
    EXPECT_EQ(CreateAnimationSetBindings(nullptr, nullptr, 0, heap), nullptr);
}

TEST_F(AnimationSets, BlendSlotsCoverTheWidestBlend)
{
    BlendTreeConstant* five = b.Tree({b.Inner(kBlendFreeformCartesian2d, 1, 2, {1, 2, 3, 4, 5}), b.Leaf(1), b.Leaf(2),
                                      b.Leaf(3), b.Leaf(4), b.Leaf(5)});
    ControllerConstant* wide = b.Controller({b.Machine({b.State(b.ClipTree(1)), b.State(five)})}, parameters);
    AnimationSet* set = CreateAnimationSet(*wide, 0, heap);
    EXPECT_EQ(set->m_BlendSlotCount, 10u);
    DestroyAnimationSet(set, heap);
    wide->m_LayerArray[0]->m_StateMachineIndex = kNoIndex;  // a layer without a machine blends nothing
    set = CreateAnimationSet(*wide, 0, heap);
    EXPECT_EQ(set->m_BlendSlotCount, 2u);
    DestroyAnimationSet(set, heap);
    ControllerConstant* plain = b.Controller({b.Machine({b.State(b.ClipTree(1))})}, nullptr);
    set = CreateAnimationSet(*plain, 3, heap);
    EXPECT_EQ(set->m_BlendSlotCount, 2u);
    EXPECT_EQ(set->m_ClipCount, 3u);
    EXPECT_EQ(set->m_ValueBindingIndices, nullptr);
    DestroyAnimationSet(set, heap);
}

TEST_F(AnimationSets, AnimatorsGetAStreamCachePerClip)
{
    TestClip first, third;
    MakeClip(first, {TransformBinding(1, 1)}, 3, {});
    MakeClip(third, {TransformBinding(1, 2), PropertyBinding(1, 9)}, 2, {0, 0, 1});
    AnimationSetBindings* bindings = Bind({first.Source(), {}, third.Source()});
    ClipMemorySet* memory = NewClipSamplerSet(*bindings->m_AnimationSet, false, heap);
    ASSERT_NE(memory, nullptr);
    ASSERT_EQ(memory->m_ClipCount, 3u);
    EXPECT_NE(memory->m_ClipMemory[0], nullptr);
    EXPECT_EQ(memory->m_ClipMemory[1], nullptr);
    EXPECT_NE(memory->m_ClipMemory[2], nullptr);
    EXPECT_EQ(memory->m_ClipOutput->m_Count, 5u);  // the third clip's 2 dense and 3 constant curves
    EvaluateClip(third.curves, 0.5f, *memory->m_ClipMemory[2], memory->m_ClipOutput->m_Values);
    EXPECT_EQ(memory->m_ClipOutput->m_Values[4], 1.0f);
    FreeClipSamplerSet(memory, heap);
    DestroyAnimationSetBindings(bindings, heap);
}
} // namespace

// Sampled curves into typed values, and values to and from skeleton poses.

#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"
#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Core/Skeleton.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/Animator/Core/ValueTransfers.h"
#include "Tests/Animator/AnimatorTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Offers one set of descriptions with defaults, an output and a mask. Nothing is destroyed singly:
// all that the tests create is drawn from `memory`, which lives as long as the fixture.
class ValueTransfers : public testing::Test
{
protected:
    void SetUp() override
    {
        // Two floats, one int, one position, one rotation, one scale.
        const uint32_t types[] = {kFloatType, kFloatType, kIntType, kPositionType, kQuaternionType, kScaleType};
        constant = CreateValueArrayConstantFromTypes(types, 6, memory);
        defaults = CreateValueArray(*constant, memory);
        out = CreateValueArray(*constant, memory);
        mask = CreateValueArrayMask(*constant, memory);
        // Values that a fresh array does not hold, so a default that was copied can be told from a
        // slot that was never written. The scale keeps its initial ones.
        defaults->m_FloatValues[0] = 7;
        defaults->m_FloatValues[1] = 8;
        defaults->m_IntValues[0] = -5;
    }

    ChainedLinearAllocator memory{4096};
    ValueArrayConstant* constant = nullptr;
    ValueArray* defaults = nullptr;
    ValueArray* out = nullptr;
    // Filled by the sampling of a clip, but read as an input when the clip's deltas are turned
    // into values.
    ValueArrayMask* mask = nullptr;
};
} // namespace

// Each binding list has one entry per value slot: the index of its first curve, or -1 for none.
// Floats and ints read one curve, positions and scales three, rotations four. A value counts as
// animated only if all its curves lie within the clip's count.
TEST_F(ValueTransfers, AClipWritesWhatItAnimatesAndLeavesTheRestAtTheDefaults)
{
    // Curves: float 1 at 0; position at 1..3; rotation at 4..7; the int's object curve at 8.
    const float curves[] = {0.25f, 1, 2, 3, 0, 0, 0.6f, 0.8f, 2.7f};
    // The scale would need curves 7, 8 and 9, but with nine curves the last index is 8. The int
    // reads curve 8, where 2.7 truncates to 2 and selects the object table's entry 102.
    const int16_t floats[] = {-1, 0}, positions[] = {1}, quaternions[] = {4}, scales[] = {7}, ints[] = {8};
    const int32_t objects[] = {100, 101, 102};
    ClipValueBinding binding;
    binding.floats = floats;
    binding.floatCount = 2;
    binding.positions = positions;
    binding.positionCount = 1;
    binding.quaternions = quaternions;
    binding.quaternionCount = 1;
    binding.scales = scales;  // its three curves would run past the clip's: not animated
    binding.scaleCount = 1;
    binding.ints = ints;
    binding.intCount = 1;
    binding.objectTable = objects;
    binding.objectCount = 3;
    ClipValuesToValueArray(*defaults, binding, curves, 9, *out, *mask);
    EXPECT_EQ(out->m_FloatValues[0], 7.0f) << "not animated: the default";
    EXPECT_FALSE(mask->m_FloatValues[0]);
    EXPECT_EQ(out->m_FloatValues[1], 0.25f);
    EXPECT_TRUE(mask->m_FloatValues[1]);
    EXPECT_EQ(out->m_PositionValues[0], (float4{1, 2, 3, 0}));
    EXPECT_EQ(out->m_QuaternionValues[0], (float4{0, 0, 0.6f, 0.8f}));
    EXPECT_FALSE(mask->m_ScaleValues[0]);
    EXPECT_EQ(out->m_ScaleValues[0], (float4{1, 1, 1, 1}));
    EXPECT_EQ(out->m_IntValues[0], 102) << "the table entry of the truncated value";
    EXPECT_TRUE(mask->m_IntValues[0]);

    // An object index outside the table keeps the default.
    const float outside[] = {0.25f, 1, 2, 3, 0, 0, 0.6f, 0.8f, 3.0f};
    ClipValuesToValueArray(*defaults, binding, outside, 9, *out, *mask);
    // The output still held 102 from the first call, so the default is written over it and not
    // merely left in place.
    EXPECT_EQ(out->m_IntValues[0], -5);
}

// Here the binding's indices point into the clip's delta array: a float takes one delta, a
// position three in a row. Only slots whose mask flag is set are written.
TEST_F(ValueTransfers, TheClipsDeltasGiveTheStartAndStopOfWhatItWrote)
{
    ClipMuscleConstant clip;
    ASSERT_TRUE(clip.m_ValueArrayDelta.Allocate(memory, 4));
    // Start and stop differ by 10, so a swap of the two shows. Float 0 is bound to delta 3 and
    // gets 3 and 13; the position takes deltas 0 to 2.
    for (uint32_t i = 0; i < 4; ++i)
        clip.m_ValueArrayDelta[i] = ValueDelta{static_cast<float>(i), static_cast<float>(10 + i)};
    const int16_t floats[] = {3, 0}, positions[] = {0};
    ClipValueBinding binding;
    binding.floats = floats;
    binding.floatCount = 2;
    binding.positions = positions;
    binding.positionCount = 1;
    ValueArray* start = CreateValueArray(*constant, memory);
    ValueArray* stop = CreateValueArray(*constant, memory);
    // Set by hand, in place of the flags that sampling a clip would leave.
    mask->m_FloatValues[0] = true;
    mask->m_PositionValues[0] = true;
    ValueDeltasToValueArrays(clip, binding, *mask, *start, *stop);
    EXPECT_EQ(start->m_FloatValues[0], 3.0f);
    EXPECT_EQ(stop->m_FloatValues[0], 13.0f);
    EXPECT_EQ(start->m_FloatValues[1], 0.0f) << "not masked";
    EXPECT_EQ(start->m_PositionValues[0], (float4{0, 1, 2, 0}));
    EXPECT_EQ(stop->m_PositionValues[0], (float4{10, 11, 12, 0}));
}

// The binding has three entries per node, for position, rotation and scale, each a slot in the
// values or -1. Going back to a pose, an unbound part takes the default pose's value, and a node
// with an entry in the human map is skipped.
TEST_F(ValueTransfers, APoseGoesIntoTheValuesAndBackWithoutTouchingHumanNodes)
{
    Skeleton* skeleton = CreateSkeleton(3, 0, memory);
    SkeletonPose* pose = CreateSkeletonPose(*skeleton, memory);
    SkeletonPose* defaultPose = CreateSkeletonPose(*skeleton, memory);
    for (uint32_t i = 0; i < 3; ++i)
        defaultPose->m_X[i].t = float4{static_cast<float>(i), 0, 0, 0};
    // Node 1's position and rotation are bound; node 2's position too.
    const int32_t indices[] = {-1, -1, -1, 0, 0, -1, 0, -1, -1};
    SkeletonValueBinding binding{indices, 3};
    pose->m_X[1].t = float4{5, 6, 7, 0};
    pose->m_X[1].q = float4{0, 1, 0, 0};
    // Nodes 1 and 2 share position slot 0, so what it holds afterwards depends on the order of the
    // nodes. Only the rotation is checked here, and the position is set by hand below.
    SkeletonPoseToValueArray(*pose, binding, *out);
    EXPECT_EQ(out->m_QuaternionValues[0], (float4{0, 1, 0, 0}));

    out->m_PositionValues[0] = float4{9, 9, 9, 0};
    SkeletonPose* back = CreateSkeletonPose(*skeleton, memory);
    // A marker that neither the default pose nor the values contain, so any write to the node
    // shows.
    back->m_X[2].t = float4{-1, -1, -1, 0};
    const int32_t human[] = {-1, -1, 4};  // node 2 is the human skeleton's
    ValueArrayToSkeletonPose(3, *defaultPose, binding, *out, *back, human, false);
    EXPECT_EQ(back->m_X[0].t, (float4{0, 0, 0, 0})) << "unbound: the default";
    EXPECT_EQ(back->m_X[1].t, (float4{9, 9, 9, 0}));
    EXPECT_EQ(back->m_X[1].q, (float4{0, 1, 0, 0}));
    EXPECT_EQ(back->m_X[2].t, (float4{-1, -1, -1, 0})) << "claimed by the human";
    // Without a human map node 2 is no longer skipped and reads the shared position slot.
    ValueArrayToSkeletonPose(3, *defaultPose, binding, *out, *back, nullptr, true);
    EXPECT_EQ(back->m_X[2].t, (float4{9, 9, 9, 0}));
}

// The walk goes from the given node up through its parents and stops before the node given last;
// -1 takes it through the root. The pose is indexed by chain node, the default pose and the
// binding by avatar node, so each step goes through the map.
TEST_F(ValueTransfers, AChainMovesOnlyItsOwnNodesThroughTheNodeMap)
{
    // Chain skeleton 0 → 1 → 2 and a side node 3 under 0; chain node i is avatar node map[i].
    Skeleton* chain = CreateSkeleton(4, 0, memory);
    chain->m_Node.Get()[1].m_ParentId = 0;
    chain->m_Node.Get()[2].m_ParentId = 1;
    chain->m_Node.Get()[3].m_ParentId = 0;
    // Nodes 1 and 2 are swapped, so a lookup that forgot the map would read the wrong node.
    const int32_t map[] = {0, 2, 1, 3};
    SkeletonPose* defaultPose = CreateSkeletonPose(*chain, memory);  // indexed by avatar node
    for (uint32_t i = 0; i < 4; ++i)
        defaultPose->m_X[i].t = float4{static_cast<float>(10 + i), 0, 0, 0};
    // Avatar node 2's position is slot 0: chain node 1 reads it.
    const int32_t indices[] = {-1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1};
    const SkeletonValueBinding binding{indices, 4};
    out->m_PositionValues[0] = float4{5, 6, 7, 0};

    SkeletonPose* pose = CreateSkeletonPose(*chain, memory);
    pose->m_X[3].t = float4{-1, 0, 0, 0};
    // Visits 2, 1 and 0. Chain node 2 is avatar node 1 and gets its default, 10 + 1 = 11; node 3
    // is no ancestor of 2.
    ValueArrayToSkeletonPoseChain(*chain, *defaultPose, *out, binding, map, 4, *pose, 2, -1);
    EXPECT_EQ(pose->m_X[0].t, (float4{10, 0, 0, 0})) << "unbound: avatar node 0's default";
    EXPECT_EQ(pose->m_X[1].t, (float4{5, 6, 7, 0})) << "bound through the map";
    EXPECT_EQ(pose->m_X[2].t, (float4{11, 0, 0, 0})) << "avatar node 1's default";
    EXPECT_EQ(pose->m_X[3].t, (float4{-1, 0, 0, 0})) << "off the chain: untouched";

    // Up to node 1 excluded: only node 2 of the chain, which is bound to nothing.
    pose->m_X[1].t = float4{8, 8, 8, 0};
    SkeletonPoseChainToValueArray(*chain, *pose, binding, map, 4, *out, 2, 1);
    EXPECT_EQ(out->m_PositionValues[0], (float4{5, 6, 7, 0}));
    // With -1 the walk includes node 1, which maps to the bound avatar node 2 and writes its
    // position to slot 0.
    SkeletonPoseChainToValueArray(*chain, *pose, binding, map, 4, *out, 2, -1);
    EXPECT_EQ(out->m_PositionValues[0], (float4{8, 8, 8, 0}));

    // A parent that does not come before its child ends the walk.
    chain->m_Node.Get()[1].m_ParentId = 2;
    // Clears the 10 left by the first walk, so that reaching the root again would show.
    pose->m_X[0].t = float4{};
    ValueArrayToSkeletonPoseChain(*chain, *defaultPose, *out, binding, map, 4, *pose, 2, -1);
    EXPECT_EQ(pose->m_X[0].t, (float4{})) << "not reached";
}

TEST_F(ValueTransfers, RunsOfConsecutiveCurvesAndTheValuesBetweenThemLandAlike)
{
    // 30 floats: runs of consecutive curves broken by unbound values, a
    // curve past the clip's, a jump back and a run that ends the list.
    constexpr uint32_t kFloats = 30;
    ValueArrayConstant* floats = CreateValueArrayConstant(kFloatType, kFloats, memory);
    ValueArray* fallback = CreateValueArray(*floats, memory);
    ValueArray* values = CreateValueArray(*floats, memory);
    ValueArrayMask* written = CreateValueArrayMask(*floats, memory);
    std::vector<int16_t> map(kFloats);
    for (uint32_t i = 0; i < kFloats; ++i)
    {
        // Values 0 to 8 read curves 0 to 8, 9 and 10 none, 11 curve 40 of only 34, 12 to 19 go
        // back to curves 0 to 7, and 20 to 29 read 22 to 31.
        map[i] = static_cast<int16_t>(i < 9 ? i : i < 11 ? -1 : i == 11 ? 40 : i < 20 ? i - 12 : i + 2);
        // The curves run from 0 to 16.5, so these negative numbers cannot be taken for samples,
        // and each slot has its own.
        fallback->m_FloatValues[i] = -100.0f - float(i);
    }
    std::vector<float> curves(kFloats + 4);
    for (uint32_t c = 0; c < curves.size(); ++c)
        curves[c] = 0.5f * float(c);
    ClipValueBinding binding;
    binding.floats = map.data();
    binding.floatCount = kFloats;
    ClipValuesToValueArray(*fallback, binding, curves.data(), static_cast<uint32_t>(curves.size()), *values, *written);
    for (uint32_t i = 0; i < kFloats; ++i)
    {
        // Restates the rule value by value: a bound curve inside the clip is copied and flagged,
        // anything else gets the fallback and a clear flag, wherever it falls in or between runs.
        const bool animated = map[i] >= 0 && static_cast<size_t>(map[i]) < curves.size();
        EXPECT_EQ(written->m_FloatValues[i], animated) << i;
        EXPECT_EQ(values->m_FloatValues[i], animated ? curves[static_cast<size_t>(map[i])] : fallback->m_FloatValues[i])
            << i;
    }
}

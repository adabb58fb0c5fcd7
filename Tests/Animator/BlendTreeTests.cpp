// Blend trees: the child weights of 1D and 2D nodes, the weighted leaves and
// duration of a whole tree, and the leaf counts that size its records.

#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Core/BlendTree.h"
#include "Tests/Animator/AnimatorTestSupport.h"
#include "Tests/Animator/ControllerTestBuilder.h"
#include "Tools/DataBuilder/Animator/ControllerDescription.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
class BlendTrees : public testing::Test
{
protected:
    std::vector<float> Weights1d(const std::vector<float>& thresholds, float x)
    {
        Blend1dDataConstant data;
        b.Fill(data.m_ChildThresholdArray, thresholds);
        std::vector<float> weights(thresholds.size(), -1.0f);
        ComputeBlend1dWeights(data, weights.data(), static_cast<uint32_t>(weights.size()), x);
        return weights;
    }

    // 2D data of children at the positions, as the data builder computes it,
    // every child a neighbour of every other.
    Blend2dDataConstant* Data2d(const std::vector<Vector2f>& positions, bool polar)
    {
        const uint32_t n = static_cast<uint32_t>(positions.size());
        Blend2dDataConstant* data = b.New<Blend2dDataConstant>();
        databuilder::Blend2dPairData pairs;
        databuilder::ComputeBlend2dPairData(positions, polar, pairs);
        b.Fill(data->m_ChildPositionArray, positions);
        b.Fill(data->m_ChildMagnitudeArray, pairs.magnitudes);
        b.Fill(data->m_ChildPairVectorArray, pairs.pairVectors);
        b.Fill(data->m_ChildPairAvgMagInvArray, pairs.pairAvgMagInv);
        EXPECT_TRUE(data->m_ChildNeighborListArray.Allocate(b.memory, n));
        for (uint32_t i = 0; i < n; ++i)
        {
            std::vector<uint32_t> others;
            for (uint32_t j = 0; j < n; ++j)
                if (j != i)
                    others.push_back(j);
            b.Fill(data->m_ChildNeighborListArray[i].m_NeighborArray, others);
        }
        return data;
    }

    ControllerBuilder b;
};

void ExpectWeights(const std::vector<float>& got, const std::vector<float>& expected, const char* what)
{
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], expected[i], 1e-5f) << what << ", child " << i;
}

TEST_F(BlendTrees, OneDimensionalNodesShareTheValueBetweenNeighbours)
{
    struct Case
    {
        std::vector<float> thresholds;
        float x;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {{0, 1, 2}, -5, {1, 0, 0}},
        {{0, 1, 2}, 7, {0, 0, 1}},
        {{0, 1, 2}, 1.5f, {0, 0.5f, 0.5f}},
        {{0, 1, 2}, 1, {0, 1, 0}},
        {{0, 1, 1, 2}, 1, {0, 1, 0, 0}},  // two equal thresholds: the first takes it, nothing divides by zero
        {{0, 1, 1, 2}, 1.5f, {0, 0, 0.5f, 0.5f}},
        {{3}, 0, {1}},
    };
    for (const Case& c : cases)
        ExpectWeights(Weights1d(c.thresholds, c.x), c.expected, "1D");
}

TEST_F(BlendTrees, SimpleDirectionalNodesBlendTheTwoEnclosingChildren)
{
    struct Case
    {
        std::vector<Vector2f> positions;
        Vector2f p;
        std::vector<float> expected;
    };
    const std::vector<Vector2f> cross = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}};
    const std::vector<Vector2f> centred = {{0, 0}, {0, 1}, {1, 0}, {0, -1}, {-1, 0}};
    const Case cases[] = {
        {cross, {0.5f, 0.5f}, {0.5f, 0.5f, 0, 0}},               // nothing left for a centre
        {centred, {0.25f, 0.25f}, {0.5f, 0.25f, 0.25f, 0, 0}},  // the centre takes the rest
        {cross, {0.25f, 0.25f}, {0.375f, 0.375f, 0.125f, 0.125f}},  // no centre child: the rest spread over all
        {cross, {2, 2}, {0.5f, 0.5f, 0, 0}},                     // outside the fan: the winners renormalised
        {{{0, 0}, {0, 0}, {1, 0}}, {1, 0}, {0, 0, 0}},           // two at the centre: nothing
        {centred, {0, 0}, {1, 0, 0, 0, 0}},
        {cross, {0, 0}, {0.25f, 0.25f, 0.25f, 0.25f}},
        {{{1, 0}}, {5, 5}, {1}},
    };
    for (const Case& c : cases)
    {
        Blend2dDataConstant* data = Data2d(c.positions, false);
        std::vector<float> weights(c.positions.size(), -1.0f);
        ComputeBlendSimpleDirectional2d(*data, weights.data(), static_cast<uint32_t>(weights.size()), c.p.x, c.p.y);
        ExpectWeights(weights, c.expected, "simple directional");
    }
}

TEST_F(BlendTrees, FreeformNodesGiveAChildAtThePointEverything)
{
    const std::vector<Vector2f> positions = {{0, 0}, {0, 1}, {1, 0}, {0, -2}, {-1, 0}};
    std::vector<float> weights(5), angles(5);
    std::vector<Vector2f> scratch(5);
    for (uint32_t at = 0; at < 5; ++at)
    {
        std::vector<float> expected(5, 0.0f);
        expected[at] = 1;
        Blend2dDataConstant* polar = Data2d(positions, true);
        ComputeBlendFreeformDirectional2d(*polar, weights.data(), angles.data(), 5, positions[at].x, positions[at].y);
        ExpectWeights(weights, expected, "freeform directional");
        Blend2dDataConstant* cartesian = Data2d(positions, false);
        ComputeBlendFreeformCartesian2d(*cartesian, weights.data(), scratch.data(), 5, positions[at].x,
                                        positions[at].y);
        ExpectWeights(weights, expected, "freeform cartesian");
    }

    // Between children the weights still sum to 1.
    Blend2dDataConstant* cartesian = Data2d(positions, false);
    ComputeBlendFreeformCartesian2d(*cartesian, weights.data(), scratch.data(), 5, 0.3f, 0.4f);
    float sum = 0;
    for (float w : weights)
        sum += w;
    EXPECT_NEAR(sum, 1.0f, 1e-5f);

    // Damaged pair terms that leave every weight 0: an equal share each, not NaN.
    Blend2dDataConstant* damaged = Data2d({{0, 0}, {1, 0}}, false);
    damaged->m_ChildPairVectorArray[1] = Vector2f(1, 0);  // child 1 towards child 0, wrongly
    ComputeBlendFreeformCartesian2d(*damaged, weights.data(), scratch.data(), 2, 5, 0);
    EXPECT_EQ(weights[0], 0.5f);
    EXPECT_EQ(weights[1], 0.5f);
}

TEST_F(BlendTrees, TreesListTheirWeightedLeavesAndDuration)
{
    const uint32_t speed = 50;
    ValueArrayConstant* parameters = b.Parameters({{speed, kFloatType}, {51, kIntType}});
    ValueArray* values = CreateValueArray(*parameters, b.memory);
    // Root 1D over a clip and a 1D node of two clips; the reversed clip plays at twice its length.
    BlendTreeConstant* tree = b.Tree({b.Inner1d(speed, {1, 2}, {0, 1}), b.Leaf(10, 1, 0.25f, true),
                                      b.Inner1d(speed, {3, 4}, {0, 1}), b.Leaf(11, -2), b.Leaf(12)});
    std::vector<ClipMuscleConstant> clips(6);
    for (size_t i = 0; i < clips.size(); ++i)
        clips[i].m_StopTime = 1.0f + i;  // slot i lasts i + 1 s
    std::vector<const ClipMuscleConstant*> table;
    for (const ClipMuscleConstant& clip : clips)
        table.push_back(&clip);
    const LeafClipTable leafClips{table.data(), static_cast<uint32_t>(table.size())};
    BlendTreeOutput* output = CreateBlendTreeOutput(GetBlendTreeLeafCount(*tree), b.memory);
    BlendTreeWorkspace* workspace = CreateBlendTreeWorkspace(tree->m_NodeArray.count, b.memory);

    // x 0.5: leaf 10 half, the inner node half, which at x 0.5 halves again.
    values->m_FloatValues[0] = 0.5f;
    EvaluateBlendTree(*tree, parameters, values, *output, *workspace, leafClips, 2);
    ASSERT_EQ(output->m_LeafCount, 3u);
    EXPECT_EQ(output->m_Leaves[0].m_ClipID, 10u);
    EXPECT_FLOAT_EQ(output->m_Leaves[0].m_Weight, 0.5f);
    EXPECT_EQ(output->m_Leaves[0].m_Mirror, 1);
    EXPECT_EQ(output->m_Leaves[0].m_CycleOffset, 0.25f);
    EXPECT_EQ(output->m_Leaves[1].m_ClipID, 11u);
    EXPECT_EQ(output->m_Leaves[1].m_Reverse, 1);
    EXPECT_EQ(output->m_Leaves[2].m_Reverse, 0);
    // Slots 2, 3, 4 last 3, 4 and 5 s: 0.5 · 3 + 0.25 · |-2 · 4| + 0.25 · 5.
    EXPECT_FLOAT_EQ(output->m_Duration, 1.5f + 2.0f + 1.25f);

    // x 0: only leaf 10; the entry after the last is empty.
    values->m_FloatValues[0] = 0;
    EvaluateBlendTree(*tree, parameters, values, *output, *workspace, leafClips, 2);
    ASSERT_EQ(output->m_LeafCount, 1u);
    EXPECT_EQ(output->m_Leaves[1].m_ClipID, kNoIndex);
    EXPECT_FLOAT_EQ(output->m_Duration, 3.0f);

    // A parameter the controller lacks mixes for 0 rather than keeping the last weights.
    values->m_FloatValues[0] = 1;
    EvaluateBlendTree(*tree, nullptr, values, *output, *workspace, leafClips, 2);
    ASSERT_EQ(output->m_LeafCount, 1u);
    EXPECT_EQ(output->m_Leaves[0].m_ClipID, 10u);

    // Nothing that weighs: no leaves and a duration of 1.
    BlendTreeConstant* silent = b.Tree({b.Inner1d(speed, {1}, {0}), b.Leaf(13)});
    silent->m_NodeArray[0]->m_Blend1dData.Set(nullptr);  // no thresholds: the child weighs 0
    EvaluateBlendTree(*silent, parameters, values, *output, *workspace, leafClips, 0);
    EXPECT_EQ(output->m_LeafCount, 0u);
    EXPECT_EQ(output->m_Duration, 1.0f);
    BlendTreeConstant empty;
    EvaluateBlendTree(empty, parameters, values, *output, *workspace, leafClips, 0);
    EXPECT_EQ(output->m_Duration, 1.0f);
}

TEST_F(BlendTrees, LeafCountsSizeTheRecords)
{
    // 1D root over a leaf, a 2D node of three leaves and a leaf: at most 3 + 1 weigh at once.
    BlendTreeConstant* tree = b.Tree({b.Inner1d(1, {1, 2, 6}, {0, 1, 2}), b.Leaf(20),
                                      b.Inner(kBlendFreeformCartesian2d, 1, 2, {3, 4, 5}), b.Leaf(21), b.Leaf(22),
                                      b.Leaf(23), b.Leaf(24)});
    EXPECT_EQ(GetBlendTreeLeafCount(*tree), 5u);
    EXPECT_EQ(GetBlendTreeMaxLeafCount(*tree), 4u);
    std::vector<uint32_t> ids(5);
    GetBlendTreeClipIDs(*tree, ids.data());
    EXPECT_EQ(ids, (std::vector<uint32_t>{20, 21, 22, 23, 24}));
    BlendTreeConstant* plane = b.Tree({b.Inner(kBlendSimpleDirectional2d, 1, 2, {1, 2, 3}), b.Leaf(1), b.Leaf(2),
                                       b.Leaf(3)});
    EXPECT_EQ(GetBlendTreeMaxLeafCount(*plane), 3u);
    BlendTreeConstant empty;
    EXPECT_EQ(GetBlendTreeMaxLeafCount(empty), 0u);
}
} // namespace

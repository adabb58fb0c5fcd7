/*
 * Turns a blend tree and the current parameter values into a short list of weighted clips and a
 * blended duration. EvaluateBlendTree walks the node array once from the front, pushing each
 * node's weight down to its children. For an inner node it reads one or two parameters and lets
 * ComputeBlendTreeNodeWeights pick the mixing formula for the node's blend type. The workspace
 * arrays are shared by all nodes of the walk, so one node's child weights must be used up before
 * the next node is reached. The counting functions at the end size the output and list the clips
 * in the same node order that the walk numbers its slots in.
 */
#include "Runtime/Animator/Core/BlendTree.h"

#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Controller/ControllerConstant.h"
#include "Runtime/Animator/Core/CoreAllocation.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/CoreServices/Containers/DynamicArray.h"

#include <algorithm>
#include <cmath>

namespace
{
// The float parameter of an ID; 0 when the controller has none of that name and type.
float ParameterValue(const ValueArrayConstant* constant, const ValueArray* values, uint32_t id)
{
    const int32_t index = FindValueIndex(constant, id);
    if (index < 0 || values == nullptr)
        return 0.0f;
    // The constant maps the ID to a type and to an index within that type's own array, so the type
    // has to be tested before m_Index is used on the floats.
    const ValueConstant& value = constant->m_ValueArray[index];
    if (value.m_Type != kFloatType || value.m_Index >= values->m_FloatValues.count)
        return 0.0f;
    return values->m_FloatValues[value.m_Index];
}

float ClipLength(const LeafClipTable& clips, uint32_t slot)
{
    if (slot >= clips.count || clips.clips[slot] == nullptr)
        return 0.0f;
    // Negative when the stop time lies before the start time; EvaluateBlendTree reads the sign as
    // reverse playback.
    return clips.clips[slot]->m_StopTime - clips.clips[slot]->m_StartTime;
}

bool AtOrigin(const Vector2f& v)
{
    // An exact test without tolerance: callers use it to keep zero lengths out of their divisions,
    // and a tiny vector still counts as having a direction.
    return v.x == 0.0f && v.y == 0.0f;
}

float Length(const Vector2f& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y);
}

float Cross(const Vector2f& a, const Vector2f& b)
{
    // Positive when b lies counter-clockwise of a, negative when clockwise, zero when both are on
    // one line through the origin.
    return a.x * b.y - a.y * b.x;
}

// The weight of 1D child i at x (x inside the thresholds, not on two equal ones).
float Blend1dChildWeight(const float* t, uint32_t n, uint32_t i, float x)
{
    // Child i is at or below x, so its weight falls from 1 at its own threshold to 0 at the next.
    // With thresholds 0, 1, 3 and x = 1.5, child 1 gets (1.5 - 3) / (1 - 3) = 0.75 and child 0
    // gets 0, because x is past threshold 1.
    if (t[i] <= x)
    {
        if (i == n - 1)
            return 1.0f;
        if (x > t[i + 1])
            return 0.0f;
        return (x - t[i + 1]) / (t[i] - t[i + 1]);
    }
    if (i == 0)
        return 1.0f;
    if (x < t[i - 1])
        return 0.0f;
    // The rising side: with the same thresholds and x = 1.5, child 2 gets (1.5 - 1) / (3 - 1) =
    // 0.25, which completes child 1's 0.75 to 1.
    return (x - t[i - 1]) / (t[i] - t[i - 1]);
}
} // namespace

BlendTreeInput* CreateBlendTreeInput(RuntimeAllocator& allocator)
{
    return NewCoreRecord<BlendTreeInput>(allocator);
}

void DestroyBlendTreeInput(BlendTreeInput* input, RuntimeAllocator& allocator)
{
    DeleteCoreBlock(input, allocator);
}

BlendTreeOutput* CreateBlendTreeOutput(uint32_t leafCapacity, RuntimeAllocator& allocator)
{
    BlendTreeOutput* output = NewCoreRecord<BlendTreeOutput>(allocator);
    if (output == nullptr)
        return nullptr;
    output->m_Leaves = NewCoreArray<BlendTreeLeaf>(allocator, leafCapacity);
    // A capacity of 0 needs no array, so a null pointer counts as a failure only when leaves were
    // asked for.
    if (leafCapacity != 0 && output->m_Leaves == nullptr)
    {
        DeleteCoreBlock(output, allocator);
        return nullptr;
    }
    output->m_Capacity = leafCapacity;
    return output;
}

void DestroyBlendTreeOutput(BlendTreeOutput* output, RuntimeAllocator& allocator)
{
    if (output == nullptr)
        return;
    DeleteCoreBlock(output->m_Leaves, allocator);
    DeleteCoreBlock(output, allocator);
}

BlendTreeWorkspace* CreateBlendTreeWorkspace(uint32_t nodeCount, RuntimeAllocator& allocator)
{
    BlendTreeWorkspace* workspace = NewCoreRecord<BlendTreeWorkspace>(allocator);
    if (workspace == nullptr)
        return nullptr;
    workspace->m_NodeWeights = NewCoreArray<float>(allocator, nodeCount);
    workspace->m_ChildWeights = NewCoreArray<float>(allocator, nodeCount);
    workspace->m_ChildAngles = NewCoreArray<float>(allocator, nodeCount);
    workspace->m_Scratch = NewCoreArray<Vector2f>(allocator, nodeCount);
    // One failed array undoes the whole workspace, so callers get either a complete one or null.
    // m_Capacity is set only after this test.
    if (nodeCount != 0 && (workspace->m_NodeWeights == nullptr || workspace->m_ChildWeights == nullptr ||
                           workspace->m_ChildAngles == nullptr || workspace->m_Scratch == nullptr))
    {
        DestroyBlendTreeWorkspace(workspace, allocator);
        return nullptr;
    }
    workspace->m_Capacity = nodeCount;
    return workspace;
}

void DestroyBlendTreeWorkspace(BlendTreeWorkspace* workspace, RuntimeAllocator& allocator)
{
    if (workspace == nullptr)
        return;
    DeleteCoreBlock(workspace->m_NodeWeights, allocator);
    DeleteCoreBlock(workspace->m_ChildWeights, allocator);
    DeleteCoreBlock(workspace->m_ChildAngles, allocator);
    DeleteCoreBlock(workspace->m_Scratch, allocator);
    DeleteCoreBlock(workspace, allocator);
}

void ComputeBlend1dWeights(const Blend1dDataConstant& data, float* childWeights, uint32_t childCount, float x)
{
    // Children past the last threshold are not written here; they keep what the caller put in,
    // which is 0 in EvaluateBlendTree.
    const uint32_t n = std::min(childCount, data.m_ChildThresholdArray.count);
    if (n == 0)
        return;
    const float* t = data.m_ChildThresholdArray.begin();
    // The clamp relies on ascending thresholds. It also guarantees that x has a threshold on both
    // sides or sits on one, as Blend1dChildWeight expects.
    x = std::max(t[0], std::min(x, t[n - 1]));
    // On two equal neighbouring thresholds the share between them would divide by zero: the first takes it all.
    for (uint32_t i = 0; i + 1 < n; ++i)
        if (t[i] == x && t[i + 1] == x)
        {
            std::fill(childWeights, childWeights + n, 0.0f);
            childWeights[i] = 1.0f;
            return;
        }
    for (uint32_t i = 0; i < n; ++i)
        childWeights[i] = Blend1dChildWeight(t, n, i, x);
}

void ComputeBlendSimpleDirectional2d(const Blend2dDataConstant& data, float* childWeights, uint32_t childCount,
                                     float x, float y)
{
    const uint32_t n = std::min(childCount, data.m_ChildPositionArray.count);
    std::fill(childWeights, childWeights + n, 0.0f);
    if (n == 0)
        return;
    if (n == 1)
    {
        childWeights[0] = 1.0f;
        return;
    }
    const Vector2f* positions = data.m_ChildPositionArray.begin();
    const Vector2f p(x, y);
    // With p at the centre there is no direction to compare. The first child placed there takes
    // everything; without one all children share equally.
    if (AtOrigin(p))
    {
        for (uint32_t i = 0; i < n; ++i)
            if (AtOrigin(positions[i]))
            {
                childWeights[i] = 1.0f;
                return;
            }
        std::fill(childWeights, childWeights + n, 1.0f / n);
        return;
    }

    // Looks for the child best aligned with p on each side of it. The centre child has no
    // direction and is only remembered.
    int32_t centre = -1, left = -1, right = -1;
    float leftDot = -100000.0f, rightDot = -100000.0f;
    for (uint32_t i = 0; i < n; ++i)
    {
        if (AtOrigin(positions[i]))
        {
            if (centre != -1)
                return;  // two children at the centre: nothing to choose between them
            centre = static_cast<int32_t>(i);
            continue;
        }
        const float length = Length(positions[i]);
        const Vector2f u(positions[i].x / length, positions[i].y / length);
        // Only the child's vector is made unit length. Leaving p as it is scales every dot product
        // by the same factor, so the comparison still finds the smallest angle.
        const float dot = u.x * p.x + u.y * p.y;
        // A child exactly in p's direction has a cross product of 0 and competes on the right
        // side.
        if (Cross(u, p) > 0.0f)
        {
            if (dot > leftDot)
                leftDot = dot, left = static_cast<int32_t>(i);
        }
        else if (dot > rightDot)
            rightDot = dot, right = static_cast<int32_t>(i);
    }

    // The centre's share starts at 1 and stays there when one side of p has no child.
    float centreWeight = 1.0f;
    if (left != -1 && right != -1)
    {
        const Vector2f& a = positions[left];
        const Vector2f& b = positions[right];
        const float det = a.x * b.y - b.x * a.y;
        // Two winners on one line span no triangle with the centre: the centre takes the weight.
        if (det != 0.0f)
        {
            // Cramer's rule for p = d·a + f·b. With a = (1, 0), b = (0, 1) and p = (0.5, 0.25), d
            // is 0.5, f is 0.25 and the centre keeps 0.25.
            const float d = (p.x * b.y - b.x * p.y) / det;
            const float f = (a.x * p.y - p.x * a.y) / det;
            centreWeight = 1.0f - d - f;
            // p lies beyond the line from a to b, so the two shares are scaled to sum to 1. With
            // the same a and b, p = (1.5, 0.5) gives d = 1.5 and f = 0.5, hence 0.75 and 0.25.
            if (centreWeight < 0.0f)
            {
                childWeights[left] = d / (d + f);
                childWeights[right] = f / (d + f);
                centreWeight = 0.0f;
            }
            else if (centreWeight <= 1.0f)
            {
                childWeights[left] = d;
                childWeights[right] = f;
            }
            else
                centreWeight = 1.0f;
        }
    }
    // Without a centre child its share is spread over all children and added to what the two
    // winners hold, so the total stays 1.
    if (centre != -1)
        childWeights[centre] = centreWeight;
    else
        for (uint32_t i = 0; i < n; ++i)
            childWeights[i] += centreWeight / n;
}

void ComputeBlendFreeformDirectional2d(const Blend2dDataConstant& data, float* childWeights, float* childAngles,
                                       uint32_t childCount, float x, float y)
{
    // The count is not limited by the data here: the position, magnitude and neighbour arrays need
    // n entries, and the pair arrays n·n, indexed i + j·n.
    const uint32_t n = childCount;
    if (n == 0)
        return;
    const Vector2f* positions = data.m_ChildPositionArray.begin();
    const float* magnitudes = data.m_ChildMagnitudeArray.begin();
    const Vector2f p(x, y);
    const float m = Length(p);
    const bool atCentre = AtOrigin(p);
    for (uint32_t i = 0; i < n; ++i)
    {
        if (atCentre || AtOrigin(positions[i]))
        {
            childAngles[i] = 0.0f;
            continue;
        }
        const float length = Length(positions[i]);
        const float cosine = (positions[i].x * p.x + positions[i].y * p.y) / (length * m);
        // Rounding can push the cosine slightly past ±1, where acos returns NaN; the clamp
        // prevents that.
        float angle = std::acos(std::max(-1.0f, std::min(1.0f, cosine)));
        // acos gives no side, so the cross product supplies the sign: negative when p is clockwise
        // of the child.
        if (positions[i].x * p.y - p.x * positions[i].y < 0.0f)
            angle = -angle;
        childAngles[i] = angle;
    }

    float sum = 0.0f;
    for (uint32_t i = 0; i < n; ++i)
    {
        // The starting weight depends on direction alone: 1 for a child straight towards p, about
        // 0.5 at a quarter turn and about 0 at half a turn. The neighbours can only lower it.
        float w = 1.0f - std::fabs(childAngles[i]) * 0.31830987f;
        const MotionNeighborList& neighbours = data.m_ChildNeighborListArray[i];
        for (uint32_t k = 0; k < neighbours.m_NeighborArray.count; ++k)
        {
            const uint32_t j = neighbours.m_NeighborArray[k];
            const Vector2f& pair = data.m_ChildPairVectorArray[i + j * n];
            float v = pair.x;
            const float s = pair.y;
            const float u = data.m_ChildPairAvgMagInvArray[i + j * n] * (m - magnitudes[i]);
            // f is the angular progress from child i towards j, and v the whole angular step. A
            // child at the centre has no angle of its own, so the step is then taken from the
            // other child's angle to p.
            float f = childAngles[i];
            if (AtOrigin(positions[i]))
                v = childAngles[j];
            else if (AtOrigin(positions[j]))
                v = childAngles[i];
            else if (v == 0.0f || atCentre)
                f = v;
            // One minus the projection of p's progress onto the pair vector. With v = s = 1 and u
            // = f = 0.5 it is 1 - (0.5 + 0.5) / 2 = 0.5. The smallest result over the neighbours
            // becomes the weight, and reaching 0 for one of them ends the search.
            const float h = 1.0f - (s * u + v * f) / (v * v + s * s);
            if (h <= 0.0f)
            {
                w = 0.0f;
                break;
            }
            w = std::min(w, h);
        }
        childWeights[i] = w;
        sum += w;
    }
    for (uint32_t i = 0; i < n; ++i)
        childWeights[i] = sum > 0.0f ? childWeights[i] / sum : 1.0f / n;
}

void ComputeBlendFreeformCartesian2d(const Blend2dDataConstant& data, float* childWeights, Vector2f* scratch,
                                     uint32_t childCount, float x, float y)
{
    const uint32_t n = childCount;
    if (n == 0)
        return;
    const Vector2f* positions = data.m_ChildPositionArray.begin();
    // Offsets from each child to p are stored once, so the neighbour loop needs only a dot product
    // per pair.
    for (uint32_t i = 0; i < n; ++i)
        scratch[i] = Vector2f(x - positions[i].x, y - positions[i].y);
    float sum = 0.0f;
    for (uint32_t i = 0; i < n; ++i)
    {
        float w = 1.0f;
        const MotionNeighborList& neighbours = data.m_ChildNeighborListArray[i];
        for (uint32_t k = 0; k < neighbours.m_NeighborArray.count; ++k)
        {
            const uint32_t j = neighbours.m_NeighborArray[k];
            if (j == i)
                continue;
            const Vector2f& pair = data.m_ChildPairVectorArray[i + j * n];
            // Falls linearly as p moves from child i along the pair vector. For a pair vector (2,
            // 0) with inverse 0.25, an offset of (1, 0) gives 1 - 2 · 0.25 = 0.5.
            const float h =
                1.0f - (scratch[i].x * pair.x + scratch[i].y * pair.y) * data.m_ChildPairAvgMagInvArray[i + j * n];
            if (h < 0.0f)
            {
                w = 0.0f;
                break;
            }
            w = std::min(w, h);
        }
        childWeights[i] = w;
        sum += w;
    }
    // Weights that sum to nothing would divide by zero: every child gets an equal share instead.
    for (uint32_t i = 0; i < n; ++i)
        childWeights[i] = sum > 0.0f ? childWeights[i] * (1.0f / sum) : 1.0f / n;
}

void ComputeBlendTreeNodeWeights(const BlendTreeNodeConstant& node, BlendTreeWorkspace& workspace,
                                 float* childWeights, float x, float y)
{
    const uint32_t children = node.m_ChildIndices.count;
    switch (node.m_BlendType)
    {
    case kBlend1d:
        // A node without its data block leaves childWeights untouched; the same holds for the 2D
        // types below.
        if (!node.m_Blend1dData.IsNull())
            ComputeBlend1dWeights(*node.m_Blend1dData, childWeights, children, x);
        break;
    case kBlendSimpleDirectional2d:
        if (!node.m_Blend2dData.IsNull())
            ComputeBlendSimpleDirectional2d(*node.m_Blend2dData, childWeights, children, x, y);
        break;
    case kBlendFreeformDirectional2d:
        if (!node.m_Blend2dData.IsNull())
            ComputeBlendFreeformDirectional2d(*node.m_Blend2dData, childWeights, workspace.m_ChildAngles, children, x,
                                              y);
        break;
    case kBlendFreeformCartesian2d:
        if (!node.m_Blend2dData.IsNull())
            ComputeBlendFreeformCartesian2d(*node.m_Blend2dData, childWeights, workspace.m_Scratch, children, x, y);
        break;
    default: break;
    }
}

void EvaluateBlendTree(const BlendTreeConstant& tree, const ValueArrayConstant* parameterConstant,
                       const ValueArray* parameterValues, BlendTreeOutput& output, BlendTreeWorkspace& workspace,
                       const LeafClipTable& clips, uint32_t firstSlot)
{
    // Every entry is marked empty first, so whatever the walk does not fill ends the list. Only
    // the clip ID is reset; the other fields of an empty entry may be from an earlier evaluation.
    for (uint32_t i = 0; i < output.m_Capacity; ++i)
        output.m_Leaves[i].m_ClipID = kNoIndex;
    output.m_LeafCount = 0;
    output.m_Duration = 0.0f;

    const uint32_t nodes = tree.m_NodeArray.count;
    if (nodes != 0 && nodes <= workspace.m_Capacity)
    {
        float* weights = workspace.m_NodeWeights;
        std::fill(weights, weights + nodes, 0.0f);
        weights[0] = 1.0f;
        uint32_t slot = firstSlot;
        // One forward pass is enough because children follow their parents: a node's weight is
        // final by the time it is reached.
        for (uint32_t i = 0; i < nodes; ++i)
        {
            const BlendTreeNodeConstant& node = *tree.m_NodeArray[i];
            if (node.IsLeaf())
            {
                // The slot advances before any leaf is skipped, so that slot numbers depend on the
                // tree alone and not on the current weights.
                const uint32_t leafSlot = slot++;
                if (weights[i] <= 0.0f || output.m_LeafCount >= output.m_Capacity)
                    continue;
                // A negative product means reverse playback, while its size still counts towards
                // the duration. A node duration of -0.5 on a clip of length 2 gives -1: reversed,
                // adding 1 times the leaf's weight.
                const float duration = node.m_Duration * ClipLength(clips, leafSlot);
                BlendTreeLeaf& leaf = output.m_Leaves[output.m_LeafCount++];
                leaf.m_Weight = weights[i];
                leaf.m_ClipID = node.m_ClipID;
                leaf.m_Reverse = duration < 0.0f;
                leaf.m_Mirror = node.m_Mirror;
                leaf.m_CycleOffset = node.m_CycleOffset;
                output.m_Duration += std::fabs(duration) * weights[i];
                continue;
            }
            const uint32_t children = node.m_ChildIndices.count;
            if (children == 0 || children > workspace.m_Capacity)
                continue;
            const float x = ParameterValue(parameterConstant, parameterValues, node.m_BlendEventID);
            const float y = node.m_BlendType == kBlend1d
                                ? 0.0f
                                : ParameterValue(parameterConstant, parameterValues, node.m_BlendEventYID);
            float* childWeights = workspace.m_ChildWeights;
            // The array still holds the previous node's shares, and the weight functions may write
            // fewer entries than there are children, or none.
            std::fill(childWeights, childWeights + children, 0.0f);
            ComputeBlendTreeNodeWeights(node, workspace, childWeights, x, y);
            for (uint32_t l = 0; l < children; ++l)
                if (node.m_ChildIndices[l] < nodes)
                    weights[node.m_ChildIndices[l]] = childWeights[l] * weights[i];
        }
    }
    // Tests the leaf count and not the duration, so weighted leaves whose clips have no length
    // keep a duration of 0.
    if (output.m_LeafCount == 0)
        output.m_Duration = 1.0f;
}

uint32_t GetBlendTreeLeafCount(const BlendTreeConstant& tree)
{
    // Counts leaves whatever their weight, so an output of this capacity has room for any
    // evaluation of the tree.
    uint32_t leaves = 0;
    for (const OffsetPtr<BlendTreeNodeConstant>& node : tree.m_NodeArray)
        leaves += node->IsLeaf() ? 1 : 0;
    return leaves;
}

void GetBlendTreeClipIDs(const BlendTreeConstant& tree, uint32_t* out)
{
    // This is the order in which EvaluateBlendTree hands out slots, so out[k] belongs to clip slot
    // firstSlot + k.
    for (const OffsetPtr<BlendTreeNodeConstant>& node : tree.m_NodeArray)
        if (node->IsLeaf())
            *out++ = node->m_ClipID;
}

uint32_t GetBlendTreeMaxLeafCount(const BlendTreeConstant& tree)
{
    const uint32_t nodes = tree.m_NodeArray.count;
    if (nodes == 0)
        return 0;
    // Children follow their parents, so one pass from the last node up counts every subtree.
    dynamic_array<uint32_t> counts(nodes, kMemTempAlloc);
    // A temporary array that did not get its full size gives 0, the same answer as an empty tree.
    if (counts.size() != nodes)
        return 0;
    for (uint32_t i = nodes; i-- > 0;)
    {
        const BlendTreeNodeConstant& node = *tree.m_NodeArray[i];
        uint32_t count = 0;
        if (node.IsLeaf())
            count = 1;
        else
        {
            uint32_t previous = 0;
            for (uint32_t l = 0; l < node.m_ChildIndices.count; ++l)
            {
                const uint32_t child = node.m_ChildIndices[l];
                // Only later nodes have their count ready in this backward pass; any other index
                // contributes 0.
                const uint32_t childCount = child > i && child < nodes ? counts[child] : 0;
                if (node.m_BlendType == kBlend1d)
                    count = std::max(count, childCount + previous);
                else
                    count += childCount;
                previous = childCount;
            }
        }
        counts[i] = count;
    }
    return counts[0];
}

/*
 * Moves animation values between flat curve arrays, typed value slots and skeleton transforms. A
 * clip's sampled curves, or its start and stop deltas, go through CurveOf, which turns a slot into
 * its first curve or -1; skeleton transforms go through NodeSlot, which does the same for a node's
 * position, rotation and scale. Both check the index against the arrays before it is used, so the
 * loops above them treat a bad index like an unbound one. The chain functions collect a node's
 * ancestors first, then visit them parents first with the same node reader and writer. No state is
 * kept between calls; results go to the caller's arrays.
 */
#include "Runtime/Animator/Core/ValueTransfers.h"

#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Core/Skeleton.h"
#include "Runtime/Animator/Core/ValueArray.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{
// The slot's first curve when the binding names one with `width` curves inside the clip's, else -1.
int32_t CurveOf(const int16_t* map, uint32_t mapCount, uint32_t slot, uint32_t width, uint32_t curveCount)
{
    // A slot beyond the map counts as not animated, so a binding may be shorter than the value
    // array it serves.
    if (map == nullptr || slot >= mapCount || map[slot] < 0)
        return -1;
    const uint32_t first = static_cast<uint32_t>(map[slot]);
    // The whole group of curves must fit, not just its first one: first curve 5 with width 3 needs
    // curves 5 to 7, so a clip of 7 curves gives -1 and no part of the vector is read.
    return first + width <= curveCount ? static_cast<int32_t>(first) : -1;
}

// A mask shorter than its values loses the flags it has no room for; the value itself is written
// by the caller either way.
void SetMasked(RelocatableArray<bool>& mask, uint32_t slot, bool written)
{
    if (slot < mask.count)
        mask[slot] = written;
}

// The fallback stands in only where the defaults have fewer slots than the output.
template <class T>
T DefaultOf(const RelocatableArray<T>& defaults, uint32_t slot, const T& fallback)
{
    return slot < defaults.count ? defaults[slot] : fallback;
}

// A node's slot for part (0 position, 1 rotation, 2 scale) inside the values of that part, -1.
int32_t NodeSlot(const SkeletonValueBinding& binding, uint32_t node, uint32_t part, uint32_t valueCount)
{
    // The check on nodeCount covers all three parts, since the table holds three entries for each
    // node.
    if (binding.indices == nullptr || node >= binding.nodeCount)
        return -1;
    // Node 2's rotation, part 1, is entry 2 * 3 + 1 = 7.
    const int32_t slot = binding.indices[node * 3 + part];
    // The sign is tested before the unsigned compare; a slot past the values then reads as
    // unbound.
    return slot >= 0 && static_cast<uint32_t>(slot) < valueCount ? slot : -1;
}

// A node's bound parts of x into the values.
void WriteNode(const SkeletonValueBinding& binding, uint32_t node, const xform& x, ValueArray& out)
{
    // The three parts are bound separately, so a node may write its rotation alone; the slots of
    // unbound parts are not touched.
    if (const int32_t slot = NodeSlot(binding, node, 0, out.m_PositionValues.count); slot >= 0)
        out.m_PositionValues[static_cast<uint32_t>(slot)] = x.t;
    if (const int32_t slot = NodeSlot(binding, node, 1, out.m_QuaternionValues.count); slot >= 0)
        out.m_QuaternionValues[static_cast<uint32_t>(slot)] = x.q;
    if (const int32_t slot = NodeSlot(binding, node, 2, out.m_ScaleValues.count); slot >= 0)
        out.m_ScaleValues[static_cast<uint32_t>(slot)] = x.s;
}

// A node's transform from the values where bound, else from fallback.
xform ReadNode(const SkeletonValueBinding& binding, uint32_t node, const ValueArray& values, const xform& fallback)
{
    // Starts as the whole fallback and replaces part by part, so a node with only a rotation bound
    // keeps the fallback's position and scale.
    xform x = fallback;
    if (const int32_t t = NodeSlot(binding, node, 0, values.m_PositionValues.count); t >= 0)
        x.t = values.m_PositionValues[static_cast<uint32_t>(t)];
    if (const int32_t q = NodeSlot(binding, node, 1, values.m_QuaternionValues.count); q >= 0)
        x.q = values.m_QuaternionValues[static_cast<uint32_t>(q)];
    if (const int32_t s = NodeSlot(binding, node, 2, values.m_ScaleValues.count); s >= 0)
        x.s = values.m_ScaleValues[static_cast<uint32_t>(s)];
    return x;
}
} // namespace

// Each slot of the float, int, position, quaternion and scale outputs is written, and so is its
// flag where the mask reaches, set or cleared. Neither out nor outMask needs clearing first. The
// output's counts drive the loops; a shorter binding or defaults array only changes where a value
// comes from.
void ClipValuesToValueArray(const ValueArray& defaults, const ClipValueBinding& binding, const float* curveValues,
                            uint32_t curveCount, ValueArray& out, ValueArrayMask& outMask)
{
    const float* c = curveValues;
    // The fourth component is not a curve: positions get 0 here and scales get 1 below.
    for (uint32_t i = 0; i < out.m_PositionValues.count; ++i)
    {
        const int32_t k = CurveOf(binding.positions, binding.positionCount, i, 3, curveCount);
        out.m_PositionValues[i] = k < 0 ? DefaultOf(defaults.m_PositionValues, i, float4{})
                                        : float4{c[k], c[k + 1], c[k + 2], 0};
        SetMasked(outMask.m_PositionValues, i, k >= 0);
    }
    for (uint32_t i = 0; i < out.m_QuaternionValues.count; ++i)
    {
        const int32_t k = CurveOf(binding.quaternions, binding.quaternionCount, i, 4, curveCount);
        out.m_QuaternionValues[i] = k < 0 ? DefaultOf(defaults.m_QuaternionValues, i, float4{0, 0, 0, 1})
                                          : float4{c[k], c[k + 1], c[k + 2], c[k + 3]};
        SetMasked(outMask.m_QuaternionValues, i, k >= 0);
    }
    for (uint32_t i = 0; i < out.m_ScaleValues.count; ++i)
    {
        const int32_t k = CurveOf(binding.scales, binding.scaleCount, i, 3, curveCount);
        out.m_ScaleValues[i] = k < 0 ? DefaultOf(defaults.m_ScaleValues, i, float4{1, 1, 1, 1})
                                     : float4{c[k], c[k + 1], c[k + 2], 1};
        SetMasked(outMask.m_ScaleValues, i, k >= 0);
    }
    {
        // Floats are most of a generic clip's values: raw pointers, so the
        // stores do not reload the arrays' offsets without strict aliasing.
        float* values = out.m_FloatValues.begin();
        const float* fallback = defaults.m_FloatValues.begin();
        // Kept as a local because the defaults may be shorter than the output, which the last
        // float loop has to test slot by slot.
        const uint32_t fallbackCount = defaults.m_FloatValues.count;
        bool* flags = outMask.m_FloatValues.begin();
        const uint32_t flagCount = outMask.m_FloatValues.count;
        const uint32_t count = out.m_FloatValues.count;
        const int16_t* map = binding.floats;
        // Where every array reaches, one unsigned compare per value picks the
        // curve or the default (a negative index compares as huge).
        const uint32_t fast = map == nullptr ? 0 : std::min({count, binding.floatCount, fallbackCount, flagCount});
        // In little-endian order the first of four 16-bit indices lands in the lowest bits, which
        // is the lane order the expected word below is built in.
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the run's word puts index i in its low lane");
        uint32_t i = 0;
        // A clip's curves mostly bind values in order: a run of consecutive
        // curves (found four indices at a time, compared as one word) copies
        // as one block; the others go value by value, four before the next look.
        while (i + 4 <= fast)
        {
            const int32_t k = map[i];
            uint32_t run = 0;
            // A negative or out of range first index cannot begin a run, so run stays 0 and the
            // four slots are handled singly.
            if (k >= 0 && static_cast<uint32_t>(k) < curveCount)
            {
                // Lanes stay below 2^15 within the room: the word's lanes never carry.
                const uint32_t room = std::min({fast - i, curveCount - static_cast<uint32_t>(k),
                                                static_cast<uint32_t>(INT16_MAX - k + 1)});
                // The product repeats k in four 16-bit lanes and the sum adds 0, 1, 2, 3 to them:
                // k = 5 expects the indices 5, 6, 7, 8. Each further block adds 4 to every lane,
                // giving 9, 10, 11, 12.
                uint64_t expected =
                    static_cast<uint64_t>(static_cast<uint32_t>(k)) * 0x0001000100010001ull + 0x0003000200010000ull;
                // Only whole blocks of four inside room are compared, so neither the map nor the
                // curves are read past their ends.
                for (; run + 4 <= room; run += 4, expected += 0x0004000400040004ull)
                {
                    uint64_t indices;
                    // Copied rather than read through a cast pointer, as map + i + run need not be
                    // aligned for a 64-bit load.
                    std::memcpy(&indices, map + i + run, sizeof indices);
                    if (indices != expected)
                        break;
                }
            }
            // run is a multiple of four. With indices 5 to 12 followed by 20, it is 8: eight
            // floats are copied from c[5] onward, eight flags are set, and the search resumes at
            // the slot holding 20.
            if (run != 0)
            {
                std::memcpy(values + i, c + k, run * sizeof(float));
                std::memset(flags + i, 1, run);
                i += run;
                continue;
            }
            // No block matched, so these four slots are resolved singly. The loop condition
            // already placed i + 4 within fast, and moving on by four keeps the outer loop
            // advancing.
            for (const uint32_t end = i + 4; i < end; ++i)
            {
                const int32_t kj = map[i];
                // An index of -1 becomes 4294967295 as unsigned, which is never below curveCount,
                // so a single compare rejects negative and too large indices alike.
                const bool animated = static_cast<uint32_t>(kj) < curveCount;
                values[i] = animated ? c[animated ? kj : 0] : fallback[i];
                flags[i] = animated;
            }
        }
        // At most three slots are left below fast, too few for a block.
        for (; i < fast; ++i)
        {
            const int32_t k = map[i];
            const bool animated = static_cast<uint32_t>(k) < curveCount;
            values[i] = animated ? c[animated ? k : 0] : fallback[i];
            flags[i] = animated;
        }
        // Slots that some array does not reach. With no float map fast is 0 and the whole output
        // passes through here, taking defaults; CurveOf repeats the checks the quick path could
        // leave out.
        for (i = fast; i < count; ++i)
        {
            const int32_t k = CurveOf(binding.floats, binding.floatCount, i, 1, curveCount);
            // Curve first, then the default, then 0 where the defaults are too short.
            values[i] = k >= 0 ? c[k] : i < fallbackCount ? fallback[i] : 0.0f;
            if (i < flagCount)
                flags[i] = k >= 0;
        }
    }
    for (uint32_t i = 0; i < out.m_IntValues.count; ++i)
    {
        const int32_t k = CurveOf(binding.ints, binding.intCount, i, 1, curveCount);
        const int32_t fallback = DefaultOf(defaults.m_IntValues, i, 0);
        if (k < 0)
            out.m_IntValues[i] = fallback;
        else
        {
            // The truncated curve value picks the object; one outside the table keeps the default.
            const float entry = c[k];
            // The range is tested as a float before the conversion, because converting a negative
            // or oversized float to unsigned is undefined. With 3 objects, 2.9 picks entry 2,
            // while -0.5, 3.0 and NaN keep the default.
            const bool inside = entry >= 0 && entry < static_cast<float>(binding.objectCount) && binding.objectTable;
            out.m_IntValues[i] = inside ? binding.objectTable[static_cast<uint32_t>(entry)] : fallback;
        }
        // The flag tells that a curve is bound, not that the object was found: a curve pointing
        // outside the table still sets it, with the default as the value.
        SetMasked(outMask.m_IntValues, i, k >= 0);
    }
}

// The deltas are indexed by curve, like the sampled values, so the same binding serves both. Slots
// that are unbound or whose flag is clear keep what start and stop held before; no defaults are
// filled in.
void ValueDeltasToValueArrays(const ClipMuscleConstant& clip, const ClipValueBinding& binding,
                              const ValueArrayMask& mask, ValueArray& start, ValueArray& stop)
{
    const RelocatableArray<ValueDelta>& deltas = clip.m_ValueArrayDelta;
    const uint32_t curveCount = deltas.count;
    // A slot past the end of the mask counts as clear, so its value is left alone.
    auto masked = [](const RelocatableArray<bool>& m, uint32_t slot) { return slot < m.count && m[slot]; };
    // Shared by the three vector types. width is the number of curves read; w fills the fourth
    // component when that is 3.
    auto vector = [&](RelocatableArray<float4>& s, RelocatableArray<float4>& e, const int16_t* map, uint32_t mapCount,
                      const RelocatableArray<bool>& m, uint32_t width, float w) {
        const uint32_t count = std::min(s.count, e.count);
        for (uint32_t i = 0; i < count; ++i)
        {
            const int32_t k = CurveOf(map, mapCount, i, width, curveCount);
            if (k < 0 || !masked(m, i))
                continue;
            const ValueDelta* d = &deltas[static_cast<uint32_t>(k)];
            // d[3] is read only for width 4, since CurveOf vouched for just width deltas: a
            // position on the last three curves has no fourth one.
            s[i] = float4{d[0].m_Start, d[1].m_Start, d[2].m_Start, width == 4 ? d[3].m_Start : w};
            e[i] = float4{d[0].m_Stop, d[1].m_Stop, d[2].m_Stop, width == 4 ? d[3].m_Stop : w};
        }
    };
    vector(start.m_PositionValues, stop.m_PositionValues, binding.positions, binding.positionCount,
           mask.m_PositionValues, 3, 0);
    // The last argument goes unused here, as all four components come from deltas.
    vector(start.m_QuaternionValues, stop.m_QuaternionValues, binding.quaternions, binding.quaternionCount,
           mask.m_QuaternionValues, 4, 0);
    vector(start.m_ScaleValues, stop.m_ScaleValues, binding.scales, binding.scaleCount, mask.m_ScaleValues, 3, 1);
    const uint32_t floats = std::min(start.m_FloatValues.count, stop.m_FloatValues.count);
    for (uint32_t i = 0; i < floats; ++i)
    {
        const int32_t k = CurveOf(binding.floats, binding.floatCount, i, 1, curveCount);
        if (k < 0 || !masked(mask.m_FloatValues, i))
            continue;
        start.m_FloatValues[i] = deltas[static_cast<uint32_t>(k)].m_Start;
        stop.m_FloatValues[i] = deltas[static_cast<uint32_t>(k)].m_Stop;
    }
}

void SkeletonPoseToValueArray(const SkeletonPose& pose, const SkeletonValueBinding& binding, ValueArray& out)
{
    // The pose's node index is used directly as the binding's; nodes beyond the binding write
    // nothing.
    for (uint32_t node = 0; node < pose.m_X.count; ++node)
        WriteNode(binding, node, pose.m_X[node], out);
}

void ValueArrayToSkeletonPose(uint32_t nodeCount, const SkeletonPose& defaultPose, const SkeletonValueBinding& binding,
                              const ValueArray& values, SkeletonPose& pose, const int32_t* humanNodeMap, bool skipRoot)
{
    // The smallest of the three counts bounds the walk, so the pose and its defaults are never
    // indexed past their ends. humanNodeMap brings no count and must hold an entry for each node
    // walked.
    const uint32_t count = std::min({nodeCount, pose.m_X.count, defaultPose.m_X.count});
    for (uint32_t node = skipRoot ? 1 : 0; node < count; ++node)
    {
        // Any entry but -1 claims the node, whose transform in pose is then left as it was.
        if (humanNodeMap != nullptr && humanNodeMap[node] != -1)
            continue;
        pose.m_X[node] = ReadNode(binding, node, values, defaultPose.m_X[node]);
    }
}

namespace
{
// The chain's nodes from `to`'s child down to `from` (parents first) into
// nodes; their count. Bounded by the skeleton's count, so a damaged
// skeleton cannot loop.
uint32_t ChainNodes(const Skeleton& skeleton, int32_t from, int32_t to, int32_t* nodes, uint32_t capacity)
{
    uint32_t count = 0;
    // Reaching `to` stops the walk before it is stored, and a root's parent of -1 fails the first
    // test. From node 7 with parents 5 and then 2, and `to` being 2, the nodes stored are 7 and 5.
    for (int32_t n = from; n >= 0 && static_cast<uint32_t>(n) < skeleton.m_Count && n != to && count < capacity;)
    {
        nodes[count++] = n;
        const int32_t parent = skeleton.m_Node.Get()[n].m_ParentId;
        // Node n is already stored, so a bad parent link shortens the chain but keeps what was
        // collected. Indices strictly fall, which is what bounds the walk.
        if (parent >= n)
            break;
        n = parent;
    }
    // The walk climbs from child to parent; reversing turns 7, 5 into 5, 7 so that parents come
    // first.
    std::reverse(nodes, nodes + count);
    return count;
}

int32_t MappedNode(const int32_t* nodeMap, uint32_t nodeMapCount, int32_t node)
{
    if (nodeMap == nullptr)
        return node;
    // A negative node turns into a huge unsigned value and maps to -1 too.
    return static_cast<uint32_t>(node) < nodeMapCount ? nodeMap[node] : -1;
}

// Walks the chain with a small stack: a chain of more nodes than this is cut at the top.
constexpr uint32_t kMaxChainNodes = 256;

// f(chain node, its mapped node) for the chain's nodes inside pose, parents first.
template <class F>
void ForChain(const Skeleton& skeleton, const SkeletonPose& pose, const int32_t* nodeMap, uint32_t nodeMapCount,
              int32_t from, int32_t to, F&& f)
{
    int32_t nodes[kMaxChainNodes];
    const uint32_t count = ChainNodes(skeleton, from, to, nodes, kMaxChainNodes);
    // A chain node outside the pose is skipped alone; the rest of the chain is still visited.
    for (uint32_t i = 0; i < count; ++i)
        if (static_cast<uint32_t>(nodes[i]) < pose.m_X.count)
            f(static_cast<uint32_t>(nodes[i]), MappedNode(nodeMap, nodeMapCount, nodes[i]));
}
} // namespace

void SkeletonPoseChainToValueArray(const Skeleton& skeleton, const SkeletonPose& pose,
                                   const SkeletonValueBinding& binding, const int32_t* nodeMap, uint32_t nodeMapCount,
                                   ValueArray& out, int32_t from, int32_t to)
{
    // The pose is indexed by the chain's node and the binding by the mapped one. A node that maps
    // to -1 leaves the values as they are.
    ForChain(skeleton, pose, nodeMap, nodeMapCount, from, to, [&](uint32_t node, int32_t mapped) {
        if (mapped >= 0)
            WriteNode(binding, static_cast<uint32_t>(mapped), pose.m_X[node], out);
    });
}

void ValueArrayToSkeletonPoseChain(const Skeleton& skeleton, const SkeletonPose& defaultPose, const ValueArray& values,
                                   const SkeletonValueBinding& binding, const int32_t* nodeMap, uint32_t nodeMapCount,
                                   SkeletonPose& pose, int32_t from, int32_t to)
{
    // Writes each visited node of pose, mapped or not: one without a mapping receives a
    // default-constructed transform instead of keeping its old one.
    ForChain(skeleton, pose, nodeMap, nodeMapCount, from, to, [&](uint32_t node, int32_t mapped) {
        xform x;
        // The default pose may be shorter than the binding, so this check stands apart from the
        // read below, which can still find bound values for the node.
        if (mapped >= 0 && static_cast<uint32_t>(mapped) < defaultPose.m_X.count)
            x = defaultPose.m_X[static_cast<uint32_t>(mapped)];
        if (mapped >= 0)
            x = ReadNode(binding, static_cast<uint32_t>(mapped), values, x);
        pose.m_X[node] = x;
    });
}

/*
 * Builds, copies and frees skeletons and their poses, and converts poses between local and global
 * transforms. A create function that runs out of memory gives back what it obtained and returns
 * null, so a caller holds a whole record or nothing. The whole-pose conversions pass over the flat
 * node array once, relying on each parent having a smaller index than its children; the chain
 * versions follow parent links between a node and a chosen top instead. Mapping and copying
 * between two skeletons match nodes by identifier through FindSkeletonNode.
 */
#include "Runtime/Animator/Core/Skeleton.h"

#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/CoreAllocation.h"

Axes* CreateAxesArray(RuntimeAllocator& allocator, uint32_t count)
{
    return NewCoreArray<Axes>(allocator, count);
}

xform* CreateXformArray(RuntimeAllocator& allocator, uint32_t count)
{
    return NewCoreArray<xform>(allocator, count);
}

Skeleton* CreateSkeleton(uint32_t nodeCount, uint32_t axesCount, RuntimeAllocator& allocator)
{
    Skeleton* skeleton = NewCoreRecord<Skeleton>(allocator);
    if (skeleton == nullptr)
        return nullptr;
    Node* nodes = NewCoreArray<Node>(allocator, nodeCount);
    uint32_t* ids = AllocateRelocatableElements<uint32_t>(allocator, nodeCount);
    Axes* axes = CreateAxesArray(allocator, axesCount);
    // A null array means failure only when its count is not 0: 3 nodes without axes are complete
    // although axes is null.
    const bool complete =
        (nodeCount == 0 || (nodes != nullptr && ids != nullptr)) && (axesCount == 0 || axes != nullptr);
    // The record does not refer to the arrays yet, so they are given back from the local pointers.
    if (!complete)
    {
        DeleteCoreBlock(nodes, allocator);
        DeleteCoreBlock(ids, allocator);
        DeleteCoreBlock(axes, allocator);
        DeleteCoreBlock(skeleton, allocator);
        return nullptr;
    }
    skeleton->m_Count = nodeCount;
    skeleton->m_Node.Set(nodes);
    skeleton->m_ID.Set(ids);
    skeleton->m_AxesCount = axesCount;
    skeleton->m_AxesArray.Set(axes);
    return skeleton;
}

void DestroySkeleton(Skeleton* skeleton, RuntimeAllocator& allocator)
{
    if (skeleton == nullptr)
        return;
    // The arrays are reached through the record, so the record goes last.
    DeleteCoreBlock(skeleton->m_Node.Get(), allocator);
    DeleteCoreBlock(skeleton->m_ID.Get(), allocator);
    DeleteCoreBlock(skeleton->m_AxesArray.Get(), allocator);
    DeleteCoreBlock(skeleton, allocator);
}

SkeletonPose* CreateSkeletonPose(const Skeleton& skeleton, RuntimeAllocator& allocator)
{
    SkeletonPose* pose = NewCoreRecord<SkeletonPose>(allocator);
    if (pose == nullptr)
        return nullptr;
    xform* transforms = CreateXformArray(allocator, skeleton.m_Count);
    if (skeleton.m_Count != 0 && transforms == nullptr)
    {
        DeleteCoreBlock(pose, allocator);
        return nullptr;
    }
    pose->m_X.count = skeleton.m_Count;
    pose->m_X.data.Set(transforms);
    return pose;
}

void DestroySkeletonPose(SkeletonPose* pose, RuntimeAllocator& allocator)
{
    if (pose == nullptr)
        return;
    DeleteCoreBlock(pose->m_X.data.Get(), allocator);
    DeleteCoreBlock(pose, allocator);
}

// The counts of dst are overwritten and its arrays neither checked nor resized. A dst created with
// more nodes keeps its longer arrays but reports the counts of src from here on.
void CopySkeleton(const Skeleton& src, Skeleton& dst)
{
    dst.m_Count = src.m_Count;
    for (uint32_t i = 0; i < src.m_Count; ++i)
    {
        dst.m_Node.Get()[i] = src.m_Node.Get()[i];
        dst.m_ID.Get()[i] = src.m_ID.Get()[i];
    }
    dst.m_AxesCount = src.m_AxesCount;
    for (uint32_t i = 0; i < src.m_AxesCount; ++i)
        dst.m_AxesArray.Get()[i] = src.m_AxesArray.Get()[i];
}

void CopySkeletonPose(const SkeletonPose& src, SkeletonPose& dst)
{
    // With 5 source and 3 destination transforms, the first 3 are copied; when dst is the longer
    // one, its tail keeps its values.
    const uint32_t count = src.m_X.count < dst.m_X.count ? src.m_X.count : dst.m_X.count;
    for (uint32_t i = 0; i < count; ++i)
        dst.m_X[i] = src.m_X[i];
}

void ScatterSkeletonPose(const SkeletonPose& src, SkeletonPose& dst, uint32_t count, const int32_t* indices)
{
    // Indices {4, 2} put src[0] into dst[4] and src[1] into dst[2]. The other transforms of dst
    // stay, and of a repeated index the last one wins.
    for (uint32_t i = 0; i < count; ++i)
        dst.m_X[indices[i]] = src.m_X[i];
}

int32_t FindSkeletonNode(const Skeleton& skeleton, uint32_t id)
{
    const uint32_t* ids = skeleton.m_ID.Get();
    // A linear scan, so mapping a whole skeleton costs the product of both node counts.
    for (uint32_t i = 0; i < skeleton.m_Count; ++i)
        if (ids[i] == id)
            return static_cast<int32_t>(i);
    return -1;
}

bool SkeletonParentsComeFirst(const Skeleton& skeleton)
{
    const Node* nodes = skeleton.m_Node.Get();
    if (skeleton.m_Count > 0 && nodes == nullptr)
        return false;
    // The root's own parent is not looked at. A node naming itself as parent fails too, since its
    // parent must lie strictly below it.
    for (uint32_t i = 1; i < skeleton.m_Count; ++i)
        if (nodes[i].m_ParentId < 0 || static_cast<uint32_t>(nodes[i].m_ParentId) >= i)
            return false;
    return true;
}

void MapSkeletonNodes(int32_t* out, const Skeleton& from, const Skeleton& to)
{
    for (uint32_t i = 0; i < from.m_Count; ++i)
        out[i] = FindSkeletonNode(to, from.m_ID.Get()[i]);
}

void CopySkeletonPoseByID(const Skeleton& fromSkeleton, const SkeletonPose& fromPose, const Skeleton& toSkeleton,
                          SkeletonPose& toPose)
{
    if (toSkeleton.m_Count == 0)
        return;
    for (uint32_t i = 0; i < fromSkeleton.m_Count; ++i)
    {
        // Two source nodes with the same identifier land on the same target node, where the later
        // one wins.
        const int32_t j = FindSkeletonNode(toSkeleton, fromSkeleton.m_ID.Get()[i]);
        if (j != -1)
            toPose.m_X[j] = fromPose.m_X[i];
    }
}

void BuildReverseIndex(int32_t* out, const int32_t* indices, uint32_t count, const Skeleton& skeleton)
{
    for (uint32_t j = 0; j < skeleton.m_Count; ++j)
        out[j] = -1;
    // For 5 nodes, indices {3, -1, 0} give out {2, -1, -1, 0, -1}.
    for (uint32_t i = 0; i < count; ++i)
        if (indices[i] != -1)
            out[indices[i]] = static_cast<int32_t>(i);
}

void SkeletonPoseLocalToGlobal(const Skeleton& skeleton, const SkeletonPose& local, SkeletonPose& global)
{
    const Node* nodes = skeleton.m_Node.Get();
    const xform* in = local.m_X.begin();
    xform* out = global.m_X.begin();
    if (skeleton.m_Count == 0)
        return;
    out[0] = in[0];
    // The parent's index is smaller, so its global is already final here. When both poses are the
    // same one, in[i] is still the local value because slot i is written only now.
    for (uint32_t i = 1; i < skeleton.m_Count; ++i)
        out[i] = XformMul(out[nodes[i].m_ParentId], in[i]);
}

void SkeletonPoseGlobalToLocal(const Skeleton& skeleton, const SkeletonPose& global, SkeletonPose& local)
{
    const Node* nodes = skeleton.m_Node.Get();
    const xform* in = global.m_X.begin();
    xform* out = local.m_X.begin();
    // Must come before the loop: with no nodes, m_Count - 1 would wrap to the largest unsigned
    // value.
    if (skeleton.m_Count == 0)
        return;
    // Children first, so the same pose may serve as both.
    for (uint32_t i = skeleton.m_Count - 1; i > 0; --i)
        out[i] = XformInvMul(in[i], in[nodes[i].m_ParentId]);
    out[0] = in[0];
}

// Recurses up to top first and multiplies on the way back, so each parent is up to date before its
// child. On a chain 0-1-4-7, node 7 with top 4 recomputes 4 from the stored global of 1, then 7.
// Reaching the root ends the climb even when top was not met.
void SkeletonPoseGlobalChain(const Skeleton& skeleton, const SkeletonPose& local, SkeletonPose& global, int32_t node,
                             int32_t top)
{
    const int32_t parent = skeleton.m_Node.Get()[node].m_ParentId;
    if (parent == -1)
    {
        global.m_X[node] = local.m_X[node];
        return;
    }
    if (node != top)
        SkeletonPoseGlobalChain(skeleton, local, global, parent, top);
    global.m_X[node] = XformMul(global.m_X[parent], local.m_X[node]);
}

void SkeletonPoseGlobalRotationChain(const Skeleton& skeleton, const SkeletonPose& local, SkeletonPose& global,
                                     int32_t node, int32_t top)
{
    const int32_t parent = skeleton.m_Node.Get()[node].m_ParentId;
    if (parent == -1)
    {
        global.m_X[node].q = local.m_X[node].q;
        return;
    }
    if (node != top)
        SkeletonPoseGlobalRotationChain(skeleton, local, global, parent, top);
    // Normalized at each joint so that rounding does not build up along the chain. Position and
    // scale of the global transforms keep their old values.
    global.m_X[node].q = Normalize(QuatMul(global.m_X[parent].q, local.m_X[node].q));
}

void SkeletonPoseLocalChain(const Skeleton& skeleton, const SkeletonPose& global, SkeletonPose& local, int32_t node,
                            int32_t top)
{
    const Node* nodes = skeleton.m_Node.Get();
    int32_t current = node;
    while (true)
    {
        const int32_t parent = nodes[current].m_ParentId;
        if (parent == -1)
        {
            local.m_X[current] = global.m_X[current];
            return;
        }
        // The walk goes upwards and reads the parent's global before the parent's own slot is
        // written, so one pose may serve as both.
        local.m_X[current] = XformInvMul(global.m_X[current], global.m_X[parent]);
        if (current == top)
            return;
        current = parent;
    }
}

void SkeletonPoseLocalRotationChain(const Skeleton& skeleton, const SkeletonPose& global, SkeletonPose& local,
                                    int32_t node, int32_t top)
{
    const Node* nodes = skeleton.m_Node.Get();
    int32_t current = node;
    while (true)
    {
        const int32_t parent = nodes[current].m_ParentId;
        if (parent == -1)
        {
            local.m_X[current].q = global.m_X[current].q;
            return;
        }
        // The conjugate stands for the inverse, which holds only for unit quaternions: the globals
        // must be normalized.
        local.m_X[current].q = Normalize(QuatMul(QuatConj(global.m_X[parent].q), global.m_X[current].q));
        if (current == top)
            return;
        current = parent;
    }
}

// Checks both the node and its axes index against the counts, so -1 and an index past either array
// give null.
const Axes* GetNodeAxes(const Skeleton& skeleton, int32_t node)
{
    if (node < 0 || static_cast<uint32_t>(node) >= skeleton.m_Count)
        return nullptr;
    const int32_t axes = skeleton.m_Node.Get()[node].m_AxesId;
    if (axes < 0 || static_cast<uint32_t>(axes) >= skeleton.m_AxesCount)
        return nullptr;
    return &skeleton.m_AxesArray.Get()[axes];
}

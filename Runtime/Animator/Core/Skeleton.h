#pragma once
// The bone hierarchy of an avatar as the animation core sees it: a flat array
// of nodes in which every parent precedes its children (node 0 is the root),
// each with an identifier (the CRC-32 of its path) and an optional joint frame
// (Axes, MuscleSpace.h). A SkeletonPose holds one xform per node, local
// (relative to the parent) or global (relative to the avatar root).
//
//   Skeleton* skeleton = CreateSkeleton(3, 1, allocator);
//   skeleton->m_Node[1].m_ParentId = 0; ...
//   SkeletonPose* local = CreateSkeletonPose(*skeleton, allocator);
//   SkeletonPose* global = CreateSkeletonPose(*skeleton, allocator);
//   SkeletonPoseLocalToGlobal(*skeleton, *local, *global);
//
// Records live in a RuntimeAllocator's memory and refer to their arrays by
// OffsetPtr, so a block of them may be copied byte for byte. Arrays of count 0
// are not allocated. The conversions rely on the parent order and never check
// it: a skeleton is built by the avatar builder or read and checked with its
// avatar.

#include "Runtime/AnimationClips/Memory/OffsetPtr.h"
#include "Runtime/AnimationClips/MuscleClip/Xform.h"

#include <cstdint>

class RuntimeAllocator;

struct Node
{
    int32_t m_ParentId = -1;  // -1 for the root
    int32_t m_AxesId = -1;    // index into the skeleton's axes, -1 without a joint frame

    static const char* GetTypeString() { return "Node"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return true; }
    static constexpr size_t MinimumStreamedSize() { return 8; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ParentId, "m_ParentId");
        transfer.Transfer(m_AxesId, "m_AxesId");
    }
};

// Angles in radians per axis, reached at muscle -1 and +1. The default (minimum
// above maximum) makes both limit mappings the identity.
struct alignas(16) Limit
{
    float4 m_Min{1, 1, 1, 1};
    float4 m_Max{-1, -1, -1, -1};

    static const char* GetTypeString() { return "Limit"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 32; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Min, "m_Min");
        transfer.Transfer(m_Max, "m_Max");
    }
};

// The joint frame of one bone (MuscleSpace.h). The default is identity frames,
// signs 1, the identity limits, length 1 and the Euler encoding.
struct alignas(16) Axes
{
    float4 m_PreQ{0, 0, 0, 1};
    float4 m_PostQ{0, 0, 0, 1};
    float4 m_Sgn{1, 1, 1, 1};
    Limit m_Limit;
    float m_Length = 1.0f;
    uint32_t m_Type = 3;

    static const char* GetTypeString() { return "Axes"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 88; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_PreQ, "m_PreQ");
        transfer.Transfer(m_PostQ, "m_PostQ");
        transfer.Transfer(m_Sgn, "m_Sgn");
        transfer.Transfer(m_Limit, "m_Limit");
        transfer.Transfer(m_Length, "m_Length");
        transfer.Transfer(m_Type, "m_Type");
    }
};

struct Skeleton
{
    uint32_t m_Count = 0;  // counts both m_Node and m_ID
    OffsetPtr<Node> m_Node;
    OffsetPtr<uint32_t> m_ID;
    uint32_t m_AxesCount = 0;
    OffsetPtr<Axes> m_AxesArray;

    static const char* GetTypeString() { return "Skeleton"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 12; }
    // Stored as three arrays, the nodes and the identifiers each with a count
    // of their own; read ones of unequal counts keep the shorter (every node
    // has an identifier).
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        if constexpr (relocatable_detail::IsBlobTransfer<TransferFunction>)
        {
            transfer.Transfer(m_Count, "m_Count");
            transfer.TransferPointer(m_Node.Get(), m_Count, "m_Node");
            transfer.TransferPointer(m_ID.Get(), m_Count, "m_ID");
            transfer.Transfer(m_AxesCount, "m_AxesCount");
            transfer.TransferPointer(m_AxesArray.Get(), m_AxesCount, "m_AxesArray");
        }
        else
        {
            RelocatableArray<Node> nodes;
            RelocatableArray<uint32_t> ids;
            RelocatableArray<Axes> axes;
            nodes.count = ids.count = m_Count;
            nodes.data.Set(m_Node.Get());
            ids.data.Set(m_ID.Get());
            axes.count = m_AxesCount;
            axes.data.Set(m_AxesArray.Get());
            transfer.Transfer(nodes, "m_Node");
            transfer.Transfer(ids, "m_ID");
            transfer.Transfer(axes, "m_AxesArray");
            if constexpr (TransferFunction::IsReading())
            {
                m_Count = nodes.count < ids.count ? nodes.count : ids.count;
                m_Node.Set(m_Count != 0 ? nodes.data.Get() : nullptr);
                m_ID.Set(m_Count != 0 ? ids.data.Get() : nullptr);
                m_AxesCount = axes.count;
                m_AxesArray.Set(axes.data.Get());
            }
        }
    }
};

struct alignas(16) SkeletonPose
{
    RelocatableArray<xform> m_X;

    static constexpr size_t kBlobAlignment = 16;
    static const char* GetTypeString() { return "SkeletonPose"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 4; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_X, "m_X");
    }
};

// Arrays of defaults (16-byte aligned); null for 0 or when memory ran out.
Axes* CreateAxesArray(RuntimeAllocator& allocator, uint32_t count);
xform* CreateXformArray(RuntimeAllocator& allocator, uint32_t count);

// Every node (-1, -1), the identifiers allocated but not filled, axesCount default Axes.
Skeleton* CreateSkeleton(uint32_t nodeCount, uint32_t axesCount, RuntimeAllocator& allocator);
void DestroySkeleton(Skeleton* skeleton, RuntimeAllocator& allocator);
// One identity xform per node of the skeleton.
SkeletonPose* CreateSkeletonPose(const Skeleton& skeleton, RuntimeAllocator& allocator);
// Frees the array and the record; null is ignored. Serves every record made of one count and one array.
void DestroySkeletonPose(SkeletonPose* pose, RuntimeAllocator& allocator);

// Into arrays dst already holds, large enough.
void CopySkeleton(const Skeleton& src, Skeleton& dst);
// min(src, dst) xforms.
void CopySkeletonPose(const SkeletonPose& src, SkeletonPose& dst);
// dst[indices[i]] = src[i] for i < count; every index valid.
void ScatterSkeletonPose(const SkeletonPose& src, SkeletonPose& dst, uint32_t count, const int32_t* indices);

// The joint frame of a node, null for a node outside the skeleton or without one.
const Axes* GetNodeAxes(const Skeleton& skeleton, int32_t node);

// The first node with the identifier, or -1.
int32_t FindSkeletonNode(const Skeleton& skeleton, uint32_t id);
// Every node after the root hangs from an earlier one, as the whole-pose
// conversions need: false for a stored skeleton damaged otherwise.
bool SkeletonParentsComeFirst(const Skeleton& skeleton);
// out[i]: the first node of to with from's identifier of i, or -1.
void MapSkeletonNodes(int32_t* out, const Skeleton& from, const Skeleton& to);
// toPose[first match] = fromPose[i] for every node of from whose identifier to has; others untouched.
void CopySkeletonPoseByID(const Skeleton& fromSkeleton, const SkeletonPose& fromPose, const Skeleton& toSkeleton,
                          SkeletonPose& toPose);
// out[j] = -1 for every node of skeleton, then out[indices[i]] = i (a later i wins).
void BuildReverseIndex(int32_t* out, const int32_t* indices, uint32_t count, const Skeleton& skeleton);

// global[0] = local[0], then parents before children. local and global may be the same pose.
void SkeletonPoseLocalToGlobal(const Skeleton& skeleton, const SkeletonPose& local, SkeletonPose& global);
void SkeletonPoseGlobalToLocal(const Skeleton& skeleton, const SkeletonPose& global, SkeletonPose& local);
// Recomputes the globals from top down to node (both included); the global of
// top's parent must be valid. (…, n, n) recomputes n only.
void SkeletonPoseGlobalChain(const Skeleton& skeleton, const SkeletonPose& local, SkeletonPose& global, int32_t node,
                             int32_t top);
// The same for rotations only.
void SkeletonPoseGlobalRotationChain(const Skeleton& skeleton, const SkeletonPose& local, SkeletonPose& global,
                                     int32_t node, int32_t top);
// Recomputes the locals from node up to top; a top that is no ancestor walks to
// the root, whose local is its global.
void SkeletonPoseLocalChain(const Skeleton& skeleton, const SkeletonPose& global, SkeletonPose& local, int32_t node,
                            int32_t top);
void SkeletonPoseLocalRotationChain(const Skeleton& skeleton, const SkeletonPose& global, SkeletonPose& local,
                                    int32_t node, int32_t top);

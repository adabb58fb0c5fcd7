/*
 * Turns a transform hierarchy and a HumanDescription into the constant of an Avatar, or into a
 * message that tells why it can't. The hierarchy is flattened into a list of named transforms, and
 * the description is checked against it. The list order then fixes the node numbers of the
 * skeleton, the poses and the bone maps, so one index means the same transform in all of them. The
 * humanoid branch derives a smaller human skeleton with axes, colliders, hands and limits, and the
 * generic branch derives an optional root-motion chain. The parts live in a temporary arena until
 * SetAsset takes them over, so the avatar stays untouched while validation or building can still
 * fail.
 */
#include "Runtime/Animator/Avatar/AvatarBuilder.h"

#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"
#include "Runtime/Animator/Avatar/Avatar.h"
#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Avatar/HumanTrait.h"
#include "Runtime/Animator/Core/Human.h"
#include "Runtime/Animator/Core/Skeleton.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>

namespace
{
constexpr size_t kBuilderBlockSize = 30720;
constexpr float kBuilderDegreesToRadians = 0.017453292f;

typedef AvatarBuilder::NamedTransforms NamedTransforms;

// Returns the first entry with that human name, or null. The pointer refers into
// description.m_Human, so it is good only while that vector is alive and unchanged.
const HumanBone* FindHumanBone(const HumanDescription& description, const EngineString& humanName)
{
    for (const HumanBone& bone : description.m_Human)
        if (bone.m_HumanName == humanName)
            return &bone;
    return nullptr;
}

// The first collected transform of that name, -1.
int32_t FindTransform(const NamedTransforms& transforms, const EngineString& name)
{
    for (size_t i = 0; i < transforms.size(); ++i)
        if (transforms[i].name == name)
            return static_cast<int32_t>(i);
    return -1;
}

// The 54 human bone names in the scripts' numbering.
EngineString HumanBoneNameOf(int32_t bone)
{
    // The numbering runs body bones, left hand, right hand. With 24 body bones and 15 per hand, 10
    // is a body bone, 25 is left hand bone 1 and 40 is right hand bone 1. MapBones and
    // ApplyHumanLimits rely on this when they add a hand's first bone to a local index.
    if (bone < HumanTrait::LeftHandFirstBone)
        return HumanTrait::GetBoneName(bone);
    if (bone < HumanTrait::RightHandFirstBone)
        return HumanTrait::GetHandBoneName(bone - HumanTrait::LeftHandFirstBone, true);
    return HumanTrait::GetHandBoneName(bone - HumanTrait::RightHandFirstBone, false);
}

// The collected transform of a human bone: the first carrying its HumanBone's bone name.
int32_t TransformOfHumanBone(const HumanDescription& description, const NamedTransforms& transforms, int32_t bone)
{
    const HumanBone* human = FindHumanBone(description, HumanBoneNameOf(bone));
    // A result of -1 covers two cases: the description has no entry for the bone, or its entry
    // names a transform that was not collected.
    return human != nullptr ? FindTransform(transforms, human->m_BoneName) : -1;
}

// Whether hierarchy node a is node b or below it.
bool IsSelfOrDescendant(const AvatarHierarchy& hierarchy, int32_t a, int32_t b)
{
    // Climbs the parent links from a until it meets b or passes a root. It ends because a parent
    // is stored before its children, as AddHierarchyNode does, so the index falls with each step.
    for (int32_t node = a; node >= 0; node = hierarchy.nodes[static_cast<size_t>(node)].parent)
        if (node == b)
            return true;
    return false;
}

// Reads the local transform of a collected entry through its hierarchy node. The unused fourth
// components are forced to 0 for translation and 1 for scale, so the result has the same form as
// XformOfSkeletonBone gives, whatever the hierarchy held there.
xform LocalOf(const AvatarHierarchy& hierarchy, const AvatarBuilder::NamedTransform& transform)
{
    xform local = hierarchy.nodes[static_cast<size_t>(transform.node)].local;
    local.t.w = 0;
    local.s.w = 1;
    return local;
}

// The described rotation is taken over as it stands, without normalizing, so a description has to
// supply unit quaternions if later steps need them.
xform XformOfSkeletonBone(const SkeletonBone& bone)
{
    xform x;
    x.t = float4{bone.m_Position.x, bone.m_Position.y, bone.m_Position.z, 0};
    x.q = bone.m_Rotation;
    x.s = float4{bone.m_Scale.x, bone.m_Scale.y, bone.m_Scale.z, 1};
    return x;
}

// map[i] = body bone (0..23) or hand bone (0..14) of collected transform i, -1; returns how many were mapped.
uint32_t MapBones(const HumanDescription& description, const NamedTransforms& transforms, std::vector<int32_t>& map,
                  int32_t first, int32_t count)
{
    // Scans all transforms for a bone instead of stopping at the first, so two transforms with the
    // bone's name both map to it and both count. The return value is therefore a number of
    // transforms, not of distinct bones; BuildAvatar just tests it against zero to decide whether
    // a hand exists.
    map.assign(transforms.size(), -1);
    uint32_t mapped = 0;
    for (int32_t bone = 0; bone < count; ++bone)
    {
        const HumanBone* human = FindHumanBone(description, HumanBoneNameOf(first + bone));
        if (human == nullptr)
            continue;
        for (size_t i = 0; i < transforms.size(); ++i)
            if (transforms[i].name == human->m_BoneName)
            {
                map[i] = bone;
                ++mapped;
            }
    }
    return mapped;
}

// Makes one node per collected transform, in list order and without axes, and records its path
// hash as the node's ID. A parent link is kept only if the direct parent was collected too. If
// hierarchy nodes 0, 1 and 2 form a chain and the filter drops 1, the skeleton has node 0 and, for
// hierarchy node 2, node 1 with parent -1. CollectTransforms lists a parent before its children,
// so a parent ID is lower than the child's own index.
Skeleton* BuildSkeleton(const AvatarHierarchy& hierarchy, const NamedTransforms& transforms,
                        AvatarBuilder::PathHashMap& paths, RuntimeAllocator& allocator)
{
    Skeleton* skeleton = CreateSkeleton(static_cast<uint32_t>(transforms.size()), 0, allocator);
    if (skeleton == nullptr)
        return nullptr;
    // Inverse of NamedTransform::node: hierarchy index to list index, with -1 for nodes the filter
    // left out.
    std::vector<int32_t> collectedOf(hierarchy.nodes.size(), -1);
    for (size_t i = 0; i < transforms.size(); ++i)
        collectedOf[static_cast<size_t>(transforms[i].node)] = static_cast<int32_t>(i);
    for (size_t i = 0; i < transforms.size(); ++i)
    {
        const int32_t parent = hierarchy.nodes[static_cast<size_t>(transforms[i].node)].parent;
        skeleton->m_Node.Get()[i].m_ParentId = parent >= 0 ? collectedOf[static_cast<size_t>(parent)] : -1;
        skeleton->m_Node.Get()[i].m_AxesId = -1;
        skeleton->m_ID.Get()[i] = AvatarBuilder::HashPath(paths, transforms[i].path);
    }
    return skeleton;
}

// The hips, every mapped transform below them and the ancestors between,
// under a root node that stands for the hips' parent. A mapped transform
// that is not below the hips (a second transform of a bone's name elsewhere)
// is left out.
Skeleton* BuildHumanSkeleton(const Skeleton& skeleton, const std::vector<int32_t>& body,
                             const std::vector<int32_t>& left, const std::vector<int32_t>& right,
                             RuntimeAllocator& allocator)
{
    const int32_t count = static_cast<int32_t>(skeleton.m_Count);
    int32_t hips = -1;
    for (int32_t i = 0; i < count; ++i)
        if (body[static_cast<size_t>(i)] == kHumanHips)
            hips = i;
    // BuildAvatar reports null as out of memory, which fits because ValidateAndCollect has already
    // looked up the hips' transform before this runs.
    if (hips < 0)
        return nullptr;
    auto isMapped = [&](int32_t i) {
        return body[static_cast<size_t>(i)] >= 0 || left[static_cast<size_t>(i)] >= 0 ||
               right[static_cast<size_t>(i)] >= 0;
    };
    std::vector<bool> marked(static_cast<size_t>(count), false);
    std::vector<int32_t> chain;
    // Each mapped transform is followed upwards, and its chain is marked only once the hips have
    // been reached. Unmapped helpers between two bones get marked this way, which keeps the parent
    // links unbroken, while a chain that ends at a root leaves no marks.
    for (int32_t i = 0; i < count; ++i)
    {
        if (!isMapped(i))
            continue;
        chain.clear();
        int32_t node = i;
        while (node >= 0 && node != hips)
        {
            chain.push_back(node);
            node = skeleton.m_Node.Get()[node].m_ParentId;
        }
        if (node != hips)
            continue;  // ended at a root: not below the hips
        chain.push_back(hips);
        for (int32_t link : chain)
            marked[static_cast<size_t>(link)] = true;
    }
    // The count starts at 1 for the root node that stands for the hips' parent. Axes are counted
    // for mapped nodes alone; this has to agree with the test that hands out m_AxesId below, or
    // the IDs would run past the axes array.
    uint32_t nodeCount = 1, axesCount = 0;
    for (int32_t i = 0; i < count; ++i)
        if (marked[static_cast<size_t>(i)])
        {
            ++nodeCount;
            if (isMapped(i))
                ++axesCount;
        }
    Skeleton* human = CreateSkeleton(nodeCount, axesCount, allocator);
    if (human == nullptr)
        return nullptr;
    Node* nodes = human->m_Node.Get();
    uint32_t* ids = human->m_ID.Get();
    const int32_t hipsParent = skeleton.m_Node.Get()[hips].m_ParentId;
    // The root takes the real parent's path hash, so it can be matched by ID with the full
    // skeleton. It is 0 when the hips have no parent there.
    ids[0] = hipsParent >= 0 ? skeleton.m_ID.Get()[hipsParent] : 0;
    nodes[0] = Node{-1, -1};
    uint32_t next = 1;
    int32_t nextAxes = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        if (!marked[static_cast<size_t>(i)])
            continue;
        ids[next] = skeleton.m_ID.Get()[i];
        const int32_t parent = skeleton.m_Node.Get()[i].m_ParentId;
        // Node 0 is the default parent, and the hips keep it. For the others the parent is
        // searched by ID among the nodes already written, which works because the source skeleton
        // lists parents first. If the hips are source node 3 and the spine is source node 4 below
        // them, they become nodes 1 and 2 with parents 0 and 1.
        int32_t humanParent = 0;
        if (i != hips && parent >= 0)
            for (uint32_t j = 0; j < next; ++j)
                if (ids[j] == skeleton.m_ID.Get()[parent])
                {
                    humanParent = static_cast<int32_t>(j);
                    break;
                }
        nodes[next].m_ParentId = humanParent;
        nodes[next].m_AxesId = isMapped(i) ? nextAxes++ : -1;
        ++next;
    }
    return human;
}

// The chain from node 0 down to the root-motion bone; it ends at a root when
// the bone is not below node 0.
Skeleton* BuildRootMotionSkeleton(const Skeleton& skeleton, int32_t bone, RuntimeAllocator& allocator)
{
    // Collected from the bone upwards, then reversed so that parents come first. For bone 5 with
    // parent 2, whose parent is 0, the chain 5, 2, 0 becomes 0, 2, 5. The result is a single line,
    // so the parent of entry i is simply i - 1: -1, 0, 1. Bone 0 itself gives one node.
    std::vector<int32_t> chain;
    for (int32_t node = bone; node >= 0; node = skeleton.m_Node.Get()[node].m_ParentId)
    {
        chain.push_back(node);
        if (node == 0)
            break;
    }
    std::reverse(chain.begin(), chain.end());
    Skeleton* result = CreateSkeleton(static_cast<uint32_t>(chain.size()), 0, allocator);
    if (result == nullptr)
        return nullptr;
    for (size_t i = 0; i < chain.size(); ++i)
    {
        result->m_ID.Get()[i] = skeleton.m_ID.Get()[chain[i]];
        result->m_Node.Get()[i] = Node{static_cast<int32_t>(i) - 1, -1};
    }
    return result;
}

// Overwrites local poses with those of the description, matching by name. Entries whose
// m_TransformModified is 0 are skipped unless force is set, as BuildAvatar does. Transforms
// without a matching entry keep the pose they had.
void ApplySkeletonBonePoses(SkeletonPose& pose, const NamedTransforms& transforms,
                            const HumanDescription& description, bool force)
{
    const std::vector<SkeletonBone>& bones = description.m_Skeleton;
    if (bones.empty() || transforms.empty())
        return;
    // The first entry may pose transform 0 and nothing else, and the loop below starts at 1 on
    // both sides. A deeper transform that shares the root's name therefore can't receive the
    // root's pose, nor the root that of a later entry.
    if ((bones[0].m_TransformModified != 0 || force) && bones[0].m_Name == transforms[0].name)
        pose.m_X[0] = XformOfSkeletonBone(bones[0]);
    for (size_t k = 1; k < bones.size(); ++k)
    {
        if (bones[k].m_TransformModified == 0 && !force)
            continue;
        for (size_t i = 1; i < transforms.size(); ++i)
            if (transforms[i].name == bones[k].m_Name)
            {
                pose.m_X[i] = XformOfSkeletonBone(bones[k]);
                break;
            }
    }
}

// Poses are indexed like the transform list, so pose has to belong to the skeleton built from
// these same transforms.
void SetPoseFromTransforms(SkeletonPose& pose, const AvatarHierarchy& hierarchy, const NamedTransforms& transforms)
{
    for (size_t i = 0; i < transforms.size(); ++i)
        pose.m_X[i] = LocalOf(hierarchy, transforms[i]);
}

// Replaces a joint's limit with the described one, converted from degrees to radians: 90 becomes
// about 1.5708. An unmodified limit, a bone without a node (-1) or a node without axes leaves the
// skeleton as it is, so callers can pass bone indices unchecked.
void ApplyLimit(Skeleton& skeleton, int32_t node, const HumanLimit& limit)
{
    if (!limit.m_Modified || node < 0 || static_cast<uint32_t>(node) >= skeleton.m_Count)
        return;
    const int32_t axes = skeleton.m_Node.Get()[node].m_AxesId;
    if (axes < 0 || static_cast<uint32_t>(axes) >= skeleton.m_AxesCount)
        return;
    Limit& target = skeleton.m_AxesArray.Get()[axes].m_Limit;
    const float k = kBuilderDegreesToRadians;
    target.m_Min = float4{limit.m_Min[0] * k, limit.m_Min[1] * k, limit.m_Min[2] * k, 0};
    target.m_Max = float4{limit.m_Max[0] * k, limit.m_Max[1] * k, limit.m_Max[2] * k, 0};
}

// Body limits go through m_HumanBoneIndex and finger limits through the hand's own index table,
// but both kinds end up in the axes of the one human skeleton. A hand that was not created is
// passed over.
void ApplyHumanLimits(Human& human, const HumanDescription& description)
{
    Skeleton& skeleton = *human.m_Skeleton;
    for (int32_t bone = 0; bone < kHumanBoneCount; ++bone)
        if (const HumanBone* described = FindHumanBone(description, HumanBoneNameOf(bone)))
            ApplyLimit(skeleton, human.m_HumanBoneIndex[bone], described->m_Limit);
    for (int pass = 0; pass < 2; ++pass)
    {
        const Hand* hand = pass == 0 ? human.m_LeftHand.Get() : human.m_RightHand.Get();
        if (hand == nullptr)
            continue;
        const int32_t first = pass == 0 ? HumanTrait::LeftHandFirstBone : HumanTrait::RightHandFirstBone;
        for (int32_t bone = 0; bone < kHumanFingerBoneCount; ++bone)
            if (const HumanBone* described = FindHumanBone(description, HumanBoneNameOf(first + bone)))
                ApplyLimit(skeleton, hand->m_HandBoneIndex[bone], described->m_Limit);
    }
}

// Fills transforms with the list the avatar is built from, or sets reason and returns false.
// Collection runs twice: first unfiltered, to tell whether the named hips or root-motion transform
// exists in the hierarchy at all, then with the filter.
bool ValidateAndCollect(const HumanDescription& description, const AvatarHierarchy& hierarchy, int32_t avatarType,
                        uint32_t flags, NamedTransforms& transforms, EngineString& reason)
{
    const bool humanoid = avatarType == AvatarBuilder::kHumanoid;
    if (humanoid && !AvatarBuilder::ValidateHumanDescription(description, reason))
        return false;
    NamedTransforms all;
    AvatarBuilder::CollectTransforms(hierarchy, all, {});
    if (humanoid)
    {
        const HumanBone* hips = FindHumanBone(description, "Hips");
        if (hips == nullptr || FindTransform(all, hips->m_BoneName) < 0)
        {
            reason = Format("Transform '%s' for human bone '%s' not found", hips ? hips->m_BoneName.c_str() : "",
                            "Hips");
            return false;
        }
    }
    else if (!description.m_RootMotionBoneName.empty() && FindTransform(all, description.m_RootMotionBoneName) < 0)
    {
        reason = Format("Cannot find root motion transform '%s'", description.m_RootMotionBoneName.c_str());
        return false;
    }
    // An empty filter means no filtering. With kSkeletonBonesOnly and an empty m_Skeleton, all
    // transforms are therefore collected, just as without the flag.
    std::vector<EngineString> filter;
    if ((flags & AvatarBuilder::kSkeletonBonesOnly) != 0)
        for (const SkeletonBone& bone : description.m_Skeleton)
            filter.push_back(bone.m_Name);
    AvatarBuilder::CollectTransforms(hierarchy, transforms, filter);
    // This check gets the filtered list, so a required bone that exists in the hierarchy but is
    // absent from m_Skeleton is refused when kSkeletonBonesOnly is set.
    return !humanoid || AvatarBuilder::ValidateHumanHierarchy(description, hierarchy, transforms, reason);
}

// Depth-first walk that appends a node before its children. A node rejected by the filter is left
// out of the list, but its children are still visited and its name remains part of their paths.
void CollectFrom(const AvatarHierarchy& hierarchy, const std::vector<std::vector<int32_t>>& children, int32_t node,
                 EngineString& path, NamedTransforms& out, const std::vector<EngineString>& filter)
{
    const AvatarHierarchy::Node& entry = hierarchy.nodes[static_cast<size_t>(node)];
    if (filter.empty() || std::find(filter.begin(), filter.end(), entry.name) != filter.end())
        out.push_back(AvatarBuilder::NamedTransform{entry.name, path, node});
    for (int32_t child : children[static_cast<size_t>(node)])
    {
        // One path string serves the whole recursion: the child's name is appended and cut off
        // again after its subtree. Below "Model", the child "Hips" gives "Model/Hips", and the
        // string is back to "Model" for the next sibling. An empty path adds no leading slash.
        const size_t restore = path.size();
        if (!path.empty())
            path += "/";
        path += hierarchy.nodes[static_cast<size_t>(child)].name;
        CollectFrom(hierarchy, children, child, path, out, filter);
        path.resize(restore);
    }
}

// Copies a transform and its subtree in depth-first order. The node is pushed before the
// recursion, so a parent's index is lower than its children's, which CollectTransforms requires.
// Children are handed the index rather than a reference, since the vector may reallocate as it
// grows.
void AddHierarchyNode(AvatarHierarchy& hierarchy, Transform& transform, int32_t parent)
{
    AvatarHierarchy::Node node;
    node.name = transform.GetName();
    node.parent = parent;
    const Vector3f& p = transform.GetLocalPosition();
    const Quaternionf& q = transform.GetLocalRotation();
    const Vector3f& s = transform.GetLocalScale();
    node.local.t = float4{p.x, p.y, p.z, 0};
    node.local.q = float4{q.x, q.y, q.z, q.w};
    node.local.s = float4{s.x, s.y, s.z, 1};
    const int32_t index = static_cast<int32_t>(hierarchy.nodes.size());
    hierarchy.nodes.push_back(node);
    for (int i = 0; i < transform.GetChildrenCount(); ++i)
        if (Transform* child = transform.GetChild(i))
            AddHierarchyNode(hierarchy, *child, index);
}
} // namespace

// Takes a snapshot of the subtree at root, with root as node 0. The outer parent's name is kept as
// well, because ValidateHumanHierarchy needs it when the hips are node 0 themselves.
AvatarHierarchy AvatarHierarchy::FromTransform(Transform& root)
{
    AvatarHierarchy hierarchy;
    AddHierarchyNode(hierarchy, root, -1);
    Transform* parent = root.GetParent();
    hierarchy.rootHasParent = parent != nullptr;
    if (parent != nullptr)
        hierarchy.rootParentName = parent->GetName();
    // Builds the path from the top of the scene hierarchy down to root, leaving out the topmost
    // name. For C under B under A, the steps give "C" and then "B/C"; A has no parent, so the loop
    // stops before adding it. A root without a parent gets an empty path.
    for (Transform* above = &root; above->GetParent() != nullptr; above = above->GetParent())
        hierarchy.rootPath = hierarchy.rootPath.empty() ? EngineString(above->GetName())
                                                        : EngineString(above->GetName()) + "/" + hierarchy.rootPath;
    return hierarchy;
}

namespace AvatarBuilder
{
// Returns the CRC32 of path and remembers the path under it, which later lets an ID be turned back
// into text. std::map::insert keeps an existing entry, so for a repeated hash the first path
// stays.
uint32_t HashPath(PathHashMap& map, const EngineString& path)
{
    const uint32_t hash = ComputeCRC32String(path.c_str());
    map.insert(std::make_pair(hash, path));
    return hash;
}

void CollectTransforms(const AvatarHierarchy& hierarchy, NamedTransforms& out, const std::vector<EngineString>& filter)
{
    out.clear();
    if (hierarchy.nodes.empty())
        return;
    std::vector<std::vector<int32_t>> children(hierarchy.nodes.size());
    // Links only nodes whose parent has a lower index. Any other node after the first is never
    // reached by the walk, nor is its subtree, which also means that bad parent links can't send
    // the recursion round in a circle.
    for (size_t i = 1; i < hierarchy.nodes.size(); ++i)
        if (hierarchy.nodes[i].parent >= 0 && static_cast<size_t>(hierarchy.nodes[i].parent) < i)
            children[static_cast<size_t>(hierarchy.nodes[i].parent)].push_back(static_cast<int32_t>(i));
    EngineString path = hierarchy.rootPath;
    CollectFrom(hierarchy, children, 0, path, out, filter);
}

// Checks the description by itself, without a hierarchy: required body bones need an entry, and
// neither a human bone nor a transform may be used twice. Whether the named transforms exist is
// left to ValidateHumanHierarchy. reason is written only on failure.
bool ValidateHumanDescription(const HumanDescription& description, EngineString& reason)
{
    for (int32_t bone = 0; bone < kHumanBoneCount; ++bone)
        if (HumanTrait::RequiredBone(bone) && FindHumanBone(description, HumanTrait::GetBoneName(bone)) == nullptr)
        {
            reason = Format("Required human bone '%s' not found", HumanTrait::GetBoneName(bone).c_str());
            return false;
        }
    const std::vector<HumanBone>& bones = description.m_Human;
    for (size_t j = 0; j < bones.size(); ++j)
    {
        // An entry without a transform name is not compared with the later ones, so several
        // unassigned entries don't count as duplicates.
        if (bones[j].m_BoneName.empty())
            continue;
        for (size_t k = j + 1; k < bones.size(); ++k)
            if (bones[k].m_HumanName == bones[j].m_HumanName)
            {
                reason = Format("Found duplicate human bone '%s' with transform '%s' and '%s'",
                                bones[j].m_HumanName.c_str(), bones[k].m_BoneName.c_str(),
                                bones[j].m_BoneName.c_str());
                return false;
            }
    }
    for (size_t j = 0; j < bones.size(); ++j)
    {
        if (bones[j].m_BoneName.empty())
            continue;
        for (size_t k = j + 1; k < bones.size(); ++k)
            if (bones[k].m_BoneName == bones[j].m_BoneName)
            {
                reason = Format("Found duplicate transform '%s' for human bone '%s' and '%s'",
                                bones[j].m_BoneName.c_str(), bones[k].m_HumanName.c_str(),
                                bones[j].m_HumanName.c_str());
                return false;
            }
    }
    return true;
}

// Checks the description against the collected transforms in three steps: required bones have a
// transform, the hips have a collected parent, and mapped bones lie below their required
// ancestors. The first failure sets reason and ends the check.
bool ValidateHumanHierarchy(const HumanDescription& description, const AvatarHierarchy& hierarchy,
                            const NamedTransforms& transforms, EngineString& reason)
{
    for (int32_t bone = 0; bone < kHumanBoneCount; ++bone)
    {
        if (!HumanTrait::RequiredBone(bone))
            continue;
        const EngineString name = HumanTrait::GetBoneName(bone);
        const HumanBone* human = FindHumanBone(description, name);
        if (human == nullptr)
        {
            reason = Format("Required human bone '%s' not found", name.c_str());
            return false;
        }
        if (FindTransform(transforms, human->m_BoneName) < 0)
        {
            reason = Format("Transform '%s' for human bone '%s' not found", human->m_BoneName.c_str(), name.c_str());
            return false;
        }
    }
    // The result is used as an index without a test for -1. This depends on the loop above having
    // found the hips' transform, so the hips must remain a required bone.
    const int32_t hips = TransformOfHumanBone(description, transforms, kHumanHips);
    const int32_t hipsNode = transforms[static_cast<size_t>(hips)].node;
    const int32_t parentNode = hierarchy.nodes[static_cast<size_t>(hipsNode)].parent;
    if (parentNode < 0 && !hierarchy.rootHasParent)
    {
        reason = Format("Hips bone '%s' must have a parent", transforms[static_cast<size_t>(hips)].name.c_str());
        return false;
    }
    const EngineString& parentName =
        parentNode >= 0 ? hierarchy.nodes[static_cast<size_t>(parentNode)].name : hierarchy.rootParentName;
    if (FindTransform(transforms, parentName) < 0)
    {
        reason = Format("Hips bone parent '%s' must be included in the HumanDescription Skeleton", parentName.c_str());
        return false;
    }
    for (int32_t bone = 0; bone < HumanTrait::BoneCount; ++bone)
    {
        const int32_t t = TransformOfHumanBone(description, transforms, bone);
        if (t < 0)
            continue;
        // Optional bones are skipped on the way up, because they may have no transform. A bone
        // whose parent is optional and whose grandparent is required is thus compared with the
        // grandparent; a bone without a required ancestor is not checked.
        int32_t ancestor = HumanTrait::GetParentBone(bone);
        while (ancestor >= 0 && !HumanTrait::RequiredBone(ancestor))
            ancestor = HumanTrait::GetParentBone(ancestor);
        if (ancestor < 0)
            continue;
        const int32_t j = TransformOfHumanBone(description, transforms, ancestor);
        if (j < 0)
            continue;
        if (!IsSelfOrDescendant(hierarchy, transforms[static_cast<size_t>(t)].node,
                                transforms[static_cast<size_t>(j)].node))
        {
            reason = Format("Transform '%s' is not an ancestor of '%s'", transforms[static_cast<size_t>(j)].name.c_str(),
                            transforms[static_cast<size_t>(t)].name.c_str());
            return false;
        }
    }
    return true;
}

EngineString BuildAvatar(Avatar& avatar, GameObject& root, const HumanDescription& description, int32_t avatarType,
                         uint32_t flags)
{
    Transform* transform = root.GetTransformPtr();
    if (transform == nullptr)
        return Format("AvatarBuilder '%s': %s", root.GetName(), "the game object has no transform");
    return BuildAvatar(avatar, AvatarHierarchy::FromTransform(*transform), root.GetName(), description, avatarType,
                       flags);
}

// Returns an empty string on success, otherwise a message that starts with rootName. Validation
// comes first, then the skeleton and poses, then the humanoid or root-motion part, and the avatar
// itself is changed only by the SetAsset call near the end.
EngineString BuildAvatar(Avatar& avatar, const AvatarHierarchy& hierarchy, const char* rootName,
                         const HumanDescription& description, int32_t avatarType, uint32_t flags)
{
    auto failure = [&](const EngineString& reason) {
        return Format("AvatarBuilder '%s': %s", rootName, reason.c_str());
    };
    NamedTransforms transforms;
    EngineString reason;
    if (!ValidateAndCollect(description, hierarchy, avatarType, flags, transforms, reason))
        return failure(reason);
    if (transforms.empty())
        return failure("no transform was collected");

    // Holds the skeletons, poses, human and constant during the build and dies with this function.
    // No pointer into it may outlive the call; the avatar keeps the copy that SetAsset makes in
    // its own arena.
    ChainedLinearAllocator allocator(kBuilderBlockSize);
    PathHashMap paths;
    const EngineString outOfMemory = "out of memory";
    Skeleton* skeleton = BuildSkeleton(hierarchy, transforms, paths, allocator);
    if (skeleton == nullptr)
        return failure(outOfMemory);
    SkeletonPose* avatarPose = CreateSkeletonPose(*skeleton, allocator);
    SkeletonPose* globalPose = CreateSkeletonPose(*skeleton, allocator);
    SkeletonPose* defaultPose = CreateSkeletonPose(*skeleton, allocator);
    RelocatableArray<uint32_t> nameIDs;
    if (avatarPose == nullptr || globalPose == nullptr || defaultPose == nullptr ||
        !nameIDs.Allocate(allocator, transforms.size()))
        return failure(outOfMemory);
    // Name IDs hash the last part of the path, where m_ID hashes the whole: "Model/Hips" gives the
    // hash of "Hips". A path without a slash is hashed entirely, and an empty path gets 0.
    for (size_t i = 0; i < transforms.size(); ++i)
    {
        const EngineString& path = transforms[i].path;
        const size_t slash = path.rfind('/');
        const EngineString last = slash == EngineString::npos ? path : path.substr(slash + 1);
        nameIDs[i] = last.empty() ? 0u : ComputeCRC32String(last.c_str());
    }
    // The order decides which source wins: the hierarchy's transforms are a base that the
    // described bones then override. The global pose has to follow both, since it is computed from
    // the finished local pose. defaultPose takes the hierarchy's values regardless of the flag.
    if ((flags & kPoseFromTransforms) != 0)
        SetPoseFromTransforms(*avatarPose, hierarchy, transforms);
    ApplySkeletonBonePoses(*avatarPose, transforms, description, true);
    SkeletonPoseLocalToGlobal(*skeleton, *avatarPose, *globalPose);
    SetPoseFromTransforms(*defaultPose, hierarchy, transforms);

    int32_t rootMotionBone = -1;
    Skeleton* rootMotionSkeleton = nullptr;
    xform rootMotionX;
    Human* human = nullptr;
    if (avatarType == kHumanoid)
    {
        // Three maps parallel to transforms, so index i gives the body, left-hand or right-hand
        // bone of the same transform, or -1.
        std::vector<int32_t> body, left, right;
        MapBones(description, transforms, body, 0, kHumanBoneCount);
        const uint32_t leftCount =
            MapBones(description, transforms, left, HumanTrait::LeftHandFirstBone, HumanTrait::HandBoneCount);
        const uint32_t rightCount =
            MapBones(description, transforms, right, HumanTrait::RightHandFirstBone, HumanTrait::HandBoneCount);
        Skeleton* humanSkeleton = BuildHumanSkeleton(*skeleton, body, left, right, allocator);
        if (humanSkeleton == nullptr)
            return failure(outOfMemory);
        SkeletonPose* bindPose = CreateSkeletonPose(*humanSkeleton, allocator);
        SkeletonPose* working = CreateSkeletonPose(*humanSkeleton, allocator);
        if (bindPose == nullptr || working == nullptr)
            return failure(outOfMemory);
        human = CreateHuman(humanSkeleton, bindPose, 0, humanSkeleton->m_AxesCount, allocator);
        if (human == nullptr)
            return failure(outOfMemory);
        Hand* hands[2] = {nullptr, nullptr};
        if (leftCount > 0)
        {
            hands[0] = CreateHand(allocator);
            human->m_LeftHand.Set(hands[0]);
            human->m_HasLeftHand = hands[0] != nullptr;
        }
        if (rightCount > 0)
        {
            hands[1] = CreateHand(allocator);
            human->m_RightHand.Set(hands[1]);
            human->m_HasRightHand = hands[1] != nullptr;
        }
        // The maps are indexed by collected transform, while Human and Hand store human-skeleton
        // nodes, so the index is translated through the path hash. The hips, for example, may be
        // transform 3 but are node 1, right after the root.
        for (size_t i = 0; i < transforms.size(); ++i)
        {
            // A mapped transform left out of the human skeleton maps nothing.
            const int32_t node = FindSkeletonNode(*humanSkeleton, skeleton->m_ID.Get()[i]);
            if (node < 0)
                continue;
            if (body[i] >= 0)
                human->m_HumanBoneIndex[body[i]] = node;
            if (left[i] >= 0 && hands[0] != nullptr)
                hands[0]->m_HandBoneIndex[left[i]] = node;
            if (right[i] >= 0 && hands[1] != nullptr)
                hands[1]->m_HandBoneIndex[right[i]] = node;
        }
        human->m_ArmTwist = description.m_ArmTwist;
        human->m_ForeArmTwist = description.m_ForeArmTwist;
        human->m_UpperLegTwist = description.m_UpperLegTwist;
        human->m_LegTwist = description.m_LegTwist;
        human->m_ArmStretch = description.m_ArmStretch;
        human->m_LegStretch = description.m_LegStretch;
        human->m_FeetSpacing = description.m_FeetSpacing;

        // The working pose is in global space and is matched by path hash, as the two skeletons
        // number their nodes differently. Node 0 is then reset to a default xform so that the
        // placement of the hips' parent is not carried into the setup calls, which must therefore
        // come after this.
        CopySkeletonPoseByID(*skeleton, *globalPose, *humanSkeleton, *working);
        working->m_X[0] = xform();
        FoldMissingBoneMasses(*human);
        SetupHumanAxes(*human, *working);
        SetupHumanColliders(*human, *working);
        if (hands[0] != nullptr)
            SetupHandAxes(*hands[0], *working, *humanSkeleton, true);
        if (hands[1] != nullptr)
            SetupHandAxes(*hands[1], *working, *humanSkeleton, false);
        // Runs after the axes setup, so a described limit replaces whatever the axes held until
        // then.
        ApplyHumanLimits(*human, description);
    }
    else
    {
        // A generic avatar may do without root motion: when the name matches no collected
        // transform, the index stays -1 and the skeleton null. Otherwise rootMotionX is the bone's
        // global transform in the described pose.
        rootMotionBone = FindTransform(transforms, description.m_RootMotionBoneName);
        if (rootMotionBone >= 0)
        {
            rootMotionX = globalPose->m_X[static_cast<uint32_t>(rootMotionBone)];
            rootMotionSkeleton = BuildRootMotionSkeleton(*skeleton, rootMotionBone, allocator);
            if (rootMotionSkeleton == nullptr)
                return failure(outOfMemory);
        }
    }
    AvatarConstant* constant = NewAvatarConstant(skeleton, avatarPose, defaultPose, human, rootMotionSkeleton,
                                                 rootMotionBone, rootMotionX, allocator);
    if (constant == nullptr)
        return failure(outOfMemory);
    // The array is attached by pointer and still lies in the temporary arena, so this must be done
    // before SetAsset copies the constant.
    constant->m_SkeletonNameIDArray.count = nameIDs.count;
    constant->m_SkeletonNameIDArray.data.Set(nameIDs.data.Get());
    avatar.SetAsset(constant, paths);
    // SetAsset returns nothing, so a copy that could not be made shows as an avatar without a
    // constant.
    if (!avatar.IsValid())
        return failure(outOfMemory);
    return EngineString();
}
} // namespace AvatarBuilder

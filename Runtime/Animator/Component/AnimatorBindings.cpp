/*
 * Links the values an animation produces to a scene hierarchy and writes them there. The create
 * functions hash transform paths, match them to the bindings of an animation set or the nodes of
 * an avatar skeleton, and register a destruction callback on each target they keep. The callbacks
 * blank the entries of a destroyed object, so the write functions can keep using the same bindings
 * until the matching destroy function unregisters and frees them. Generic bindings are written
 * from a value array by ordinal or index, avatar bindings from a skeleton pose by node. Apart from
 * the root write, setting transforms and sending their pending changes are separate steps, the
 * second done through SendTransformChangedForAnimator.
 */
#include "Runtime/Animator/Component/AnimatorBindings.h"

#include "Runtime/AnimationClips/Generic/AnimationBindingRegistry.h"
#include "Runtime/AnimationClips/MuscleClip/ValueArrayConstant.h"
#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Controller/AnimationSet.h"
#include "Runtime/Animator/Core/Skeleton.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/Meshes/Components/SkinnedMeshRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
constexpr int kRectTransformClassID = 224;
// A constant this close to the scene's value is left alone.
constexpr float kConstantTolerance = 0.00001f;

// Walks depth first, a parent before its children. The root's own name is not part of any path: a
// root with child Hips and grandchild Spine gives 0, the hash of "Hips" and the hash of
// "Hips/Spine".
void CollectPaths(Transform& transform, const std::string& path, std::vector<TransformPath>& out)
{
    // The root gets 0 directly instead of a hash, and the binding code tests for path 0 to
    // recognise it.
    out.push_back({path.empty() ? 0u : ComputeCRC32String(path.c_str()), &transform});
    for (int i = 0; i < transform.GetChildrenCount(); ++i)
    {
        Transform* child = transform.GetChild(i);
        GameObject* go = child ? child->GetGameObjectPtr() : nullptr;
        // A child without a game object has no name to build a path from, so its whole subtree is
        // left out.
        if (go == nullptr)
            continue;
        CollectPaths(*child, path.empty() ? std::string(go->GetName()) : path + "/" + go->GetName(), out);
    }
}

Transform* FindPath(const std::vector<TransformPath>& paths, uint32_t hash)
{
    // The first match wins, so of two siblings with the same name only the earlier one, with its
    // subtree, can be found.
    for (const TransformPath& path : paths)
        if (path.hash == hash)
            return path.transform;
    return nullptr;
}

float4 ToLanes(const Vector3f& v)
{
    return float4{v.x, v.y, v.z, 0};
}

float4 ToLanes(const Quaternionf& q)
{
    return float4{q.x, q.y, q.z, q.w};
}

// q · 0.5 · r · (3 − r²·|q|²): one refinement of the reciprocal square root.
Quaternionf NormalizedRotation(const float4& q)
{
    const float length2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    // Written as a negated comparison so that a NaN length also ends in identity; a plain length2
    // <= 0 would let it through.
    if (!(length2 > 0))
        return Quaternionf::identity();
    // For q = (0, 0, 0, 2), length2 is 4, r is 0.5 and k is 0.5 · 0.5 · (3 − 0.25 · 4) = 0.5,
    // which gives w = 1.
    const float r = 1.0f / std::sqrt(length2);
    const float k = 0.5f * r * (3.0f - r * r * length2);
    return Quaternionf(q.x * k, q.y * k, q.z * k, q.w * k);
}

// The component count of a channel and the current local value of t.
uint32_t CurrentValue(const Transform& t, uint32_t channel, float out[4])
{
    // Channel 1 is position, 2 rotation and anything else reads as scale, so callers must filter
    // out other channels first. For position and scale the fourth lane is 0.
    const float4 v = channel == 1 ? ToLanes(t.GetLocalPosition())
                   : channel == 2 ? ToLanes(t.GetLocalRotation())
                                  : ToLanes(t.GetLocalScale());
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
    out[3] = v.w;
    return channel == 2 ? 4 : 3;
}

// A channel of a pose's node, as CurrentValue gives a transform's.
void PoseValue(const xform& x, uint32_t channel, float out[4])
{
    const float4& v = channel == 1 ? x.t : channel == 2 ? x.q : x.s;
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
    // The pose's fourth lane is dropped for position and scale so that the result has the same
    // form as one read from a transform.
    out[3] = channel == 2 ? v.w : 0.0f;
}

// Per transform binding of a set: what the channel holds now, where anything does.
struct ChannelDefaults
{
    // Stays 0 where neither a transform nor a pose node supplied a value. The four floats of such
    // a binding are only filler and must not be taken as its default.
    std::vector<uint8_t> known;
    std::vector<float> values;  // four per binding

    explicit ChannelDefaults(uint32_t count) : known(count, 0), values(size_t(count) * 4, 0.0f) {}
    float* At(uint32_t i) { return &values[size_t(i) * 4]; }
    const float* At(uint32_t i) const { return &values[size_t(i) * 4]; }
};

// One past the last constant binding whose value differs from its default; the first constant when none does.
uint32_t WrittenTransformCount(const AnimationSetBindings& set, const ChannelDefaults& defaults)
{
    // The result is the end of a prefix, so one differing constant also keeps the constants before
    // it. With the first constant at 4 and 7 bindings, a difference at binding 5 alone returns 6:
    // bindings 4 and 5 are written and 6 is skipped.
    const uint32_t first = std::min(set.m_FirstConstantTransform, set.m_TransformBindingCount);
    uint32_t written = first;
    uint32_t offset = 0;
    for (uint32_t i = first; i < set.m_TransformBindingCount; ++i)
    {
        const uint32_t channel = set.m_TransformBindings[i].m_Channel;
        const uint32_t components = ComponentCountForChannel(channel);
        // A binding with no known default has nothing to compare with and does not extend the
        // written range.
        if (defaults.known[i] && offset + components <= set.m_ConstantValueCount)
        {
            const float* current = defaults.At(i);
            // Lanes are compared one by one, so a rotation stored with all signs flipped counts as
            // different although it turns the same way. The limit of 4 keeps the index inside the
            // binding's slot in defaults.
            for (uint32_t c = 0; c < components && c < 4; ++c)
                if (std::fabs(set.m_ConstantValues[offset + c] - current[c]) >= kConstantTolerance)
                    written = i + 1;
        }
        // Constants are packed end to end, so the offset has to advance for bindings that were not
        // compared too. After one of 3 components and one of 4, the next starts at 7.
        offset += components;
    }
    return written;
}

// The first node after the root whose name hash is hash, -1 for none: the
// kept transforms of an optimized character sit directly under the root,
// where a path is its name.
int32_t NodeNamed(const AvatarConstant& avatar, uint32_t hash)
{
    const Skeleton* skeleton = avatar.m_AvatarSkeleton.Get();
    const RelocatableArray<uint32_t>& names = avatar.m_SkeletonNameIDArray;
    // Both arrays are indexed by node, so the shorter one bounds the search; without a skeleton
    // the count is 0 and the result -1.
    const uint32_t count = skeleton ? std::min(skeleton->m_Count, names.count) : 0;
    for (uint32_t node = 1; node < count; ++node)
        if (names[node] == hash)
            return static_cast<int32_t>(node);
    return -1;
}

// The collected transform a value of path binds to: in hierarchy form the one
// at the path; without, the kept transform named as the path's node, else one
// still at the path (a renderer directly under the root keeps its own).
Transform* ValueTarget(const std::vector<TransformPath>& paths, uint32_t path, const AvatarConstant* avatar,
                       bool hasHierarchy)
{
    if (!hasHierarchy && avatar != nullptr && path != 0 && !avatar->m_AvatarSkeleton.IsNull())
    {
        // The binding's path is a full path in the skeleton, while the kept transform is matched
        // by its bare name. A value for "Hips/Spine/Hand" thus reaches a transform Hand directly
        // under the root. Where several nodes share a name, NodeNamed returns the first, so only
        // that node can match here.
        const int32_t node = FindSkeletonNode(*avatar->m_AvatarSkeleton, path);
        // Node 0 is the root and a negative result means the path is not in the skeleton; both
        // fall through to the plain path lookup.
        if (node > 0)
            for (const TransformPath& collected : paths)
                if (collected.hash != 0 && NodeNamed(*avatar, collected.hash) == node)
                    return collected.transform;
    }
    return FindPath(paths, path);
}

// Entries are blanked in place and never erased, because the position of a float or reference
// entry is also its index in the value array.
void OnGenericTargetEvent(void* userData, Object* sender, int eventCode)
{
    if (eventCode != kWillDestroyEvent)
        return;
    auto& bindings = *static_cast<GenericBindings*>(userData);
    // Channel and ordinal survive and only the pointer goes; the write functions pass over entries
    // with a null transform.
    for (BoundTransform& entry : bindings.transforms)
        if (entry.transform == sender)
            entry = BoundTransform{entry.channel, entry.ordinal, nullptr};
    for (std::vector<GenericBoundValue>* values : {&bindings.floats, &bindings.pptrs})
        for (GenericBoundValue& value : *values)
            if (value.targetObject == sender)
                value = GenericBoundValue();
    // Taking the object off the list keeps DestroyGenericBindings from calling RemoveEventCallback
    // on an object that no longer exists.
    bindings.targets.erase(std::remove(bindings.targets.begin(), bindings.targets.end(), sender),
                           bindings.targets.end());
}

// Counterpart of OnGenericTargetEvent for avatar bindings. The transforms array is indexed by
// skeleton node, so its slots are set to null and keep their places.
void OnAvatarTargetEvent(void* userData, Object* sender, int eventCode)
{
    if (eventCode != kWillDestroyEvent)
        return;
    auto& bindings = *static_cast<AvatarBindings*>(userData);
    for (Transform*& transform : bindings.transforms)
        if (transform == sender)
            transform = nullptr;
    for (ExposedTransform& entry : bindings.exposed)
        if (entry.transform == sender)
            entry.transform = nullptr;
    bindings.targets.erase(std::remove(bindings.targets.begin(), bindings.targets.end(), sender),
                           bindings.targets.end());
}

void Watch(std::vector<Object*>& targets, Object* target, ObjectEventCallback callback, void* userData)
{
    // A target often has several bindings, such as position and rotation of one transform.
    // Registering it once per list matches the single RemoveEventCallback made for each listed
    // target on destruction.
    if (target == nullptr || std::find(targets.begin(), targets.end(), target) != targets.end())
        return;
    targets.push_back(target);
    target->AddEventCallback(callback, userData);
}

// Needs a non-null entry.transform, which the callers check. The rect flag describes the whole
// binding set, so a single rect transform among the targets moves all of them to the ordinary
// setters. An ordinal past the end of the value array writes nothing.
void WriteChannel(const BoundTransform& entry, const ValueArray& values, bool rect)
{
    Transform& t = *entry.transform;
    switch (entry.channel)
    {
    case 1:
        if (entry.ordinal < values.m_PositionValues.count)
        {
            const float4& v = values.m_PositionValues[entry.ordinal];
            rect ? t.SetLocalPosition(Vector3f(v.x, v.y, v.z))
                 : t.SetLocalPositionUncounted(Vector3f(v.x, v.y, v.z));
        }
        break;
    case 2:
        if (entry.ordinal < values.m_QuaternionValues.count)
        {
            // The lanes need not form a unit quaternion, so they are normalized before either
            // setter sees them.
            const Quaternionf q = NormalizedRotation(values.m_QuaternionValues[entry.ordinal]);
            rect ? t.SetLocalRotation(q) : t.SetLocalRotationUncounted(q);
        }
        break;
    case 3:
        if (entry.ordinal < values.m_ScaleValues.count)
        {
            const float4& v = values.m_ScaleValues[entry.ordinal];
            if (rect)
                t.SetLocalScale(Vector3f(v.x, v.y, v.z));
            else
            {
                t.SetLocalScaleUncounted(Vector3f(v.x, v.y, v.z));
            }
        }
        break;
    default:
        break;
    }
}

// Each target that changed hears FinishLoading once per run of its changed values.
class ChangedTargets
{
public:
    // Call it after a value was set on target. Changed values on A, A, B, A in that order cause
    // three notifications, for A, B and A, so grouping a target's bindings together keeps the
    // number low.
    void Changed(Object* target)
    {
        if (target == m_Marked)
            return;
        Flush();
        m_Marked = target;
    }
    // Must also be called after the last value, since the final run has no following target to
    // trigger its notification.
    void Flush()
    {
        if (m_Marked != nullptr)
            m_Marked->FinishLoading(static_cast<ObjectLoadMode>(kAnimationWriteLoadMode));
        m_Marked = nullptr;
    }

private:
    Object* m_Marked = nullptr;
};
} // namespace

void CollectTransformPaths(Transform& root, std::vector<TransformPath>& out)
{
    // Earlier contents are discarded; the first entry is then the root, with hash 0.
    out.clear();
    CollectPaths(root, std::string(), out);
}

// Works in two passes over the transform bindings: the first finds targets and current values, the
// second assigns ordinals, fills the defaults and keeps the entries to write. Floats and object
// references follow. Returns null when the set has no animated values or the default array cannot
// be created; otherwise the caller owns the result and releases it through DestroyGenericBindings.
GenericBindings* CreateGenericBindings(const AnimationSetBindings& set, Transform& root, const AvatarConstant* avatar,
                                       bool allowConstantSkipping, RuntimeAllocator& allocator, bool hasHierarchy)
{
    const AnimationSet* animationSet = set.m_AnimationSet;
    if (animationSet == nullptr || animationSet->m_AnimatedValues == nullptr)
        return nullptr;
    auto* bindings = new GenericBindings();
    bindings->defaults = CreateValueArray(*animationSet->m_AnimatedValues, allocator);
    if (bindings->defaults == nullptr)
    {
        delete bindings;
        return nullptr;
    }
    std::vector<TransformPath> paths;
    CollectTransformPaths(root, paths);

    const Skeleton* skeleton = avatar ? avatar->m_AvatarSkeleton.Get() : nullptr;
    const SkeletonPose* avatarPose = avatar ? avatar->m_AvatarSkeletonPose.Get() : nullptr;
    const uint32_t count = set.m_TransformBindingCount;
    // Without hierarchy only the root is still a transform of its own; the
    // other channels drive the skeleton, whose defaults are the avatar's pose.
    std::vector<Transform*> targets(count, nullptr);
    // Stays -1 without an avatar skeleton, which also switches off the pose defaults below.
    std::vector<int32_t> nodes(count, -1);
    ChannelDefaults current(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t path = set.m_TransformBindings[i].m_Path;
        const uint32_t channel = set.m_TransformBindings[i].m_Channel;
        if (skeleton != nullptr)
            nodes[i] = FindSkeletonNode(*skeleton, path);
        // Without hierarchy a path other than 0 gets no transform here, even if one of that path
        // was collected.
        targets[i] = hasHierarchy ? FindPath(paths, path) : path == 0 ? &root : nullptr;
        // Such a binding gets no default, and the second pass skips it as well.
        if (channel < 1 || channel > 3)
            continue;
        // A live transform takes precedence; the avatar's pose is consulted only without hierarchy
        // and only for nodes it contains.
        if (targets[i] != nullptr)
        {
            CurrentValue(*targets[i], channel, current.At(i));
            current.known[i] = 1;
        }
        else if (!hasHierarchy && nodes[i] >= 0 && avatarPose != nullptr &&
                 static_cast<uint32_t>(nodes[i]) < avatarPose->m_X.count)
        {
            PoseValue(avatarPose->m_X[static_cast<uint32_t>(nodes[i])], channel, current.At(i));
            current.known[i] = 1;
        }
    }
    // Comparing constants needs the defaults of all bindings, which is why this cannot be merged
    // into the loop above.
    const uint32_t written = allowConstantSkipping ? WrittenTransformCount(set, current) : count;
    // True when skipping is allowed and no constant has to be written: with the first constant at
    // 4 and none differing, written is 4 as well.
    bindings->allConstantsDefault = allowConstantSkipping && written <= set.m_FirstConstantTransform;

    // Ordinals count every channel of the set; only the written ones are kept.
    uint32_t ordinals[4] = {};
    // Three slots per node, for position, rotation and scale; -1 means the set does not drive that
    // channel.
    if (skeleton != nullptr)
        bindings->skeletonIndices.assign(3 * skeleton->m_Count, -1);
    ValueArray& defaults = *bindings->defaults;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t channel = set.m_TransformBindings[i].m_Channel;
        if (channel < 1 || channel > 3)
            continue;
        // Each channel has its own counter, so position, rotation, position get ordinals 0, 0, 1.
        // Counting must come before any skip below, or later entries would read another binding's
        // slot in the value array.
        const uint32_t ordinal = ordinals[channel]++;
        Transform* target = targets[i];
        // Rotation of node 5 lands at 5 · 3 + 2 − 1 = 16. Without a skeleton the vector is empty
        // and the size check rejects the index.
        if (nodes[i] >= 0 && static_cast<size_t>(nodes[i]) * 3 + channel - 1 < bindings->skeletonIndices.size())
            bindings->skeletonIndices[size_t(nodes[i]) * 3 + channel - 1] = static_cast<int32_t>(ordinal);
        // Done before the skip below, so constants that are not written still have their current
        // value in the default array.
        if (current.known[i])
        {
            const float* value = current.At(i);
            const float4 lanes{value[0], value[1], value[2], channel == 2 ? value[3] : 0.0f};
            RelocatableArray<float4>& slots = channel == 1   ? defaults.m_PositionValues
                                              : channel == 2 ? defaults.m_QuaternionValues
                                                             : defaults.m_ScaleValues;
            if (ordinal < slots.count)
                slots[ordinal] = lanes;
        }
        // With hierarchy, a binding whose path was not found is still added with a null transform;
        // without it, such a channel is reachable only through skeletonIndices.
        if (i >= written || (!hasHierarchy && target == nullptr))
            continue;
        bindings->transforms.push_back({channel, ordinal, target});
        if (target == nullptr)
            continue;
        if (target->IsDerivedFrom(kRectTransformClassID))
            bindings->hasRectTransform = true;
        // Scale sets one more bit than position and rotation. The code here only tests the mask
        // for being non-zero, and it is not lowered when a target is destroyed.
        bindings->transformChangeMask |= channel == 3 ? 11u : 3u;
        // The ordinal is remembered per channel so that the root's values can be located in a
        // value array without searching the entries.
        if (target == &root)
        {
            int32_t& rootIndex = channel == 1   ? bindings->rootPositionIndex
                                 : channel == 2 ? bindings->rootRotationIndex
                                                : bindings->rootScaleIndex;
            rootIndex = static_cast<int32_t>(ordinal);
        }
        Watch(bindings->targets, target, OnGenericTargetEvent, bindings);
    }

    AnimationBindingRegistry* registry = GetAnimationBindingRegistry();
    // Sized to the full binding count up front so that index i means the same value here, in the
    // set and in the value array, whether or not the binding succeeds.
    bindings->floats.resize(set.m_FloatBindingCount);
    bindings->pptrs.resize(set.m_PPtrBindingCount);
    for (uint32_t i = 0; i < set.m_FloatBindingCount && registry; ++i)
    {
        Transform* target = ValueTarget(paths, set.m_FloatBindings[i].path, avatar, hasHierarchy);
        GenericBoundValue& bound = bindings->floats[i];
        // An unresolved path or a refused binding leaves a default entry, clearing whatever the
        // attempt may have stored in it.
        if (target == nullptr || registry->BindFloatValue(set.m_FloatBindings[i], *target, bound) < 0)
        {
            bound = GenericBoundValue();
            continue;
        }
        // The value the target holds now becomes the default of this binding.
        if (i < defaults.m_FloatValues.count)
            defaults.m_FloatValues[i] = GetBoundFloatValue(bound);
        Watch(bindings->targets, bound.targetObject, OnGenericTargetEvent, bindings);
    }
    for (uint32_t i = 0; i < set.m_PPtrBindingCount && registry; ++i)
    {
        // Object references follow the same steps as floats but live in the integer values of the
        // array.
        Transform* target = ValueTarget(paths, set.m_PPtrBindings[i].path, avatar, hasHierarchy);
        GenericBoundValue& bound = bindings->pptrs[i];
        if (target == nullptr || registry->BindPPtrValue(set.m_PPtrBindings[i], *target, bound) < 0)
        {
            bound = GenericBoundValue();
            continue;
        }
        if (i < defaults.m_IntValues.count)
            defaults.m_IntValues[i] = GetBoundPPtrValue(bound);
        Watch(bindings->targets, bound.targetObject, OnGenericTargetEvent, bindings);
    }
    return bindings;
}

void DestroyGenericBindings(GenericBindings* bindings, RuntimeAllocator& allocator)
{
    if (bindings == nullptr)
        return;
    // The callbacks carry the bindings pointer as user data, so they have to be removed before it
    // is deleted. Targets destroyed earlier have already left the list.
    for (Object* target : bindings->targets)
        target->RemoveEventCallback(OnGenericTargetEvent, bindings);
    DestroyValueArray(bindings->defaults, allocator);
    delete bindings;
}

namespace
{
// Looks only at direct children of the root and needs a non-null skeleton, which the caller has
// checked. A child is tied to the node bearing its name, and a skinned mesh with a root bone in
// the skeleton takes its pose from that bone instead.
void BindExposedTransforms(Transform& root, const AvatarConstant& avatar, AvatarBindings& bindings)
{
    const Skeleton& skeleton = *avatar.m_AvatarSkeleton;
    for (int c = 0; c < root.GetChildrenCount(); ++c)
    {
        Transform* child = root.GetChild(c);
        GameObject* go = child ? child->GetGameObjectPtr() : nullptr;
        if (go == nullptr)
            continue;
        ExposedTransform entry;
        entry.transform = child;
        // May be -1 here; a skinned mesh whose own name is not in the skeleton can still be placed
        // through its root bone.
        entry.skeletonIndex = NodeNamed(avatar, ComputeCRC32String(go->GetName()));
        entry.poseIndex = entry.skeletonIndex;
        // A skinned mesh follows its root bone, so its bounds stand where it is drawn.
        if (auto* skin = go->QueryComponent<SkinnedMeshRenderer>())
            if (Mesh* mesh = skin->GetCachedMesh(); mesh && mesh->GetRootBoneNameHash() != 0)
                if (const int32_t node = FindSkeletonNode(skeleton, mesh->GetRootBoneNameHash()); node > 0)
                    entry.poseIndex = node;
        if (entry.poseIndex < 0)
            continue;
        bindings.exposed.push_back(entry);
        bindings.flags = 3;
        Watch(bindings.targets, child, OnAvatarTargetEvent, &bindings);
    }
}
} // namespace

// Never returns null: without a usable skeleton the bindings are simply empty. The caller releases
// them with DestroyAvatarBindings. Without hierarchy the exposed list is filled, with it the
// per-node transforms, never both.
AvatarBindings* CreateAvatarBindings(Transform& root, const AvatarConstant& avatar, bool hasHierarchy)
{
    auto* bindings = new AvatarBindings();
    const Skeleton* skeleton = avatar.m_AvatarSkeleton.Get();
    if (skeleton == nullptr || skeleton->m_Count == 0)
        return bindings;
    if (!hasHierarchy)
    {
        BindExposedTransforms(root, avatar, *bindings);
        return bindings;
    }
    // One slot per skeleton node, wanted or not, so a slot can be matched with a pose by index.
    // Null means the node is not written.
    bindings->transforms.assign(skeleton->m_Count, nullptr);
    // Only the human's nodes and the ancestors of its first are posed from the skeleton.
    std::vector<uint8_t> wanted(skeleton->m_Count, 0);
    const RelocatableArray<int32_t>& human = avatar.m_HumanSkeletonIndexArray;
    for (uint32_t i = 0; i < human.count; ++i)
    {
        int32_t node = human[i];
        // Entries that name no node of this skeleton are skipped, as they would index outside
        // wanted.
        if (node < 0 || static_cast<uint32_t>(node) >= skeleton->m_Count)
            continue;
        wanted[static_cast<uint32_t>(node)] = 1;
        // Climbs from the first human node to the top: with parents 4 → 2 → 0 → -1, nodes 4, 2 and
        // 0 are marked. The guard ends the climb after as many steps as there are nodes, even if
        // the parent links form a loop.
        if (i == 0)
            for (uint32_t guard = 0; node >= 0 && guard < skeleton->m_Count; ++guard)
            {
                wanted[static_cast<uint32_t>(node)] = 1;
                node = skeleton->m_Node.Get()[static_cast<uint32_t>(node)].m_ParentId;
                if (node >= 0 && static_cast<uint32_t>(node) >= skeleton->m_Count)
                    break;
            }
    }
    std::vector<TransformPath> paths;
    CollectTransformPaths(root, paths);
    for (uint32_t node = 0; node < skeleton->m_Count; ++node)
    {
        if (!wanted[node])
            continue;
        // Relies on the skeleton's IDs being hashes of paths relative to the root, built as
        // CollectPaths builds them. A node without a matching transform keeps null.
        Transform* target = FindPath(paths, skeleton->m_ID.Get()[node]);
        bindings->transforms[node] = target;
        if (target != nullptr)
        {
            // Any non-zero value makes NeedsTransformChangedForAnimator report true.
            bindings->flags = 3;
            Watch(bindings->targets, target, OnAvatarTargetEvent, bindings);
        }
    }
    return bindings;
}

void DestroyAvatarBindings(AvatarBindings* bindings)
{
    if (bindings == nullptr)
        return;
    // Same order as for generic bindings: unregister first, then free the object the callbacks
    // point to.
    for (Object* target : bindings->targets)
        target->RemoveEventCallback(OnAvatarTargetEvent, bindings);
    delete bindings;
}

// The skip argument lets a caller leave out one transform, for instance the root when
// WriteRootTransformBindings handles it; null leaves out nothing. Changes are not sent from here.
void WriteTransformBindings(const GenericBindings& bindings, const ValueArray& values, const Transform* skip)
{
    for (const BoundTransform& entry : bindings.transforms)
        if (entry.transform != nullptr && entry.transform != skip)
            WriteChannel(entry, values, bindings.hasRectTransform);
}

bool HasRootTransformBindings(const GenericBindings& bindings)
{
    // The indices are ordinals, so 0 is a valid binding and only negative values mean none.
    return bindings.rootPositionIndex >= 0 || bindings.rootRotationIndex >= 0 || bindings.rootScaleIndex >= 0;
}

// Writes just the entries that target root and then sends the pending changes itself, unlike the
// other transform writers.
void WriteRootTransformBindings(const GenericBindings& bindings, const ValueArray& values, Transform& root)
{
    for (const BoundTransform& entry : bindings.transforms)
        if (entry.transform == &root)
            WriteChannel(entry, values, bindings.hasRectTransform);
    root.SendPendingTransformChanges();
}

void WriteAvatarSkeletonTransforms(const AvatarBindings& bindings, const SkeletonPose& pose)
{
    const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(bindings.transforms.size()), pose.m_X.count);
    // Starts at 1, leaving the root transform to other writers. Only position and rotation are
    // taken from the pose; scale keeps its current value.
    for (uint32_t node = 1; node < count; ++node)
        if (Transform* t = bindings.transforms[node])
        {
            const xform& x = pose.m_X[node];
            t->SetLocalPositionUncounted(Vector3f(x.t.x, x.t.y, x.t.z));
            t->SetLocalRotationUncounted(NormalizedRotation(x.q));
        }
}

// The pose must be in world space, because SetPositionAndRotation sets world position and
// rotation. The node used is poseIndex, which can differ from the node that carries the child's
// name.
void WriteExposedTransforms(const AvatarBindings& bindings, const SkeletonPose& globalPose)
{
    for (const ExposedTransform& entry : bindings.exposed)
        if (entry.transform != nullptr && entry.poseIndex >= 0 &&
            static_cast<uint32_t>(entry.poseIndex) < globalPose.m_X.count)
        {
            const xform& x = globalPose.m_X[static_cast<uint32_t>(entry.poseIndex)];
            entry.transform->SetPositionAndRotation(Vector3f(x.t.x, x.t.y, x.t.z), NormalizedRotation(x.q));
        }
}

void WriteFloatBindings(const GenericBindings& bindings, const ValueArray& values)
{
    ChangedTargets changed;
    const size_t count = std::min<size_t>(bindings.floats.size(), values.m_FloatValues.count);
    for (size_t i = 0; i < count; ++i)
    {
        const GenericBoundValue& bound = bindings.floats[i];
        // The setter's result decides whether the target is marked, so a target with no reported
        // change gets no notification.
        if (bound.boundType != kBoundNone && SetBoundFloatValue(bound, values.m_FloatValues[i]))
            changed.Changed(bound.targetObject);
    }
    changed.Flush();
}

// Same scheme as WriteFloatBindings, with the integer values standing for object references.
void WritePPtrBindings(const GenericBindings& bindings, const ValueArray& values)
{
    ChangedTargets changed;
    const size_t count = std::min<size_t>(bindings.pptrs.size(), values.m_IntValues.count);
    for (size_t i = 0; i < count; ++i)
    {
        const GenericBoundValue& bound = bindings.pptrs[i];
        if (bound.boundType != kBoundNone && SetBoundPPtrValue(bound, values.m_IntValues[i]))
            changed.Changed(bound.targetObject);
    }
    changed.Flush();
}

// Takes a self-contained copy of bindings and values, so WriteBoundValueWrites can apply them
// without access to either. Earlier contents of out are dropped.
void CopyBoundValueWrites(const GenericBindings& bindings, const ValueArray& values, BoundValueWrites& out)
{
    out = BoundValueWrites();
    const size_t floats = std::min<size_t>(bindings.floats.size(), values.m_FloatValues.count);
    for (size_t i = 0; i < floats; ++i)
    {
        const GenericBoundValue& bound = bindings.floats[i];
        // The instance ID is stored beside the pointer while the target still exists; it is what
        // later tells whether the pointer can be used.
        if (bound.boundType != kBoundNone && bound.targetObject != nullptr)
            out.floats.push_back({bound, bound.targetObject->GetInstanceID(), values.m_FloatValues[i], 0});
    }
    const size_t pptrs = std::min<size_t>(bindings.pptrs.size(), values.m_IntValues.count);
    for (size_t i = 0; i < pptrs; ++i)
    {
        const GenericBoundValue& bound = bindings.pptrs[i];
        if (bound.boundType != kBoundNone && bound.targetObject != nullptr)
            out.pptrs.push_back({bound, bound.targetObject->GetInstanceID(), 0, values.m_IntValues[i]});
    }
}

void WriteBoundValueWrites(const BoundValueWrites& writes)
{
    // Floats are applied and notified completely before references, so a target with changes of
    // both kinds is notified in each round.
    for (const bool references : {false, true})
    {
        ChangedTargets changed;
        for (const BoundValueWrites::Entry& entry : references ? writes.pptrs : writes.floats)
        {
            // A target's change notification runs scripts, which may destroy a later target.
            if (Object::IDToPointer(entry.targetID) != entry.bound.targetObject)
                continue;
            if (references ? SetBoundPPtrValue(entry.bound, entry.reference) : SetBoundFloatValue(entry.bound, entry.value))
                changed.Changed(entry.bound.targetObject);
        }
        changed.Flush();
    }
}

bool NeedsTransformChangedForAnimator(const GenericBindings* generic, const AvatarBindings* avatar)
{
    // Either argument may be null and then counts as having nothing to send.
    return (generic && generic->transformChangeMask != 0) || (avatar && avatar->flags != 0);
}

// Call it after the transform writes of a frame, so that one send from the root covers them
// together; it does nothing when no transform was bound.
void SendTransformChangedForAnimator(Transform& root, const GenericBindings* generic, const AvatarBindings* avatar)
{
    if (NeedsTransformChangedForAnimator(generic, avatar))
        root.SendPendingTransformChanges();
}

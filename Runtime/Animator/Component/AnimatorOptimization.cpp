/*
 * Switches a character between a full bone hierarchy and a flat one, and produces the skeleton
 * pose while it is flat. Going flat, the renderers let go of their bones, then the hierarchy is
 * flattened, then unneeded transforms are destroyed. Going back, transforms are rebuilt in
 * skeleton order before the renderers look up their bones by path. Both directions end with a
 * rebind of the animator. While flat, the write job fills the poses in the evaluation output and
 * raises a ready flag, without which PlaceExposedTransforms does nothing.
 */
#include "Runtime/Animator/Component/AnimatorOptimization.h"

#include "Runtime/Animator/Avatar/Avatar.h"
#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Component/Animator.h"
#include "Runtime/Animator/Component/AnimatorBindings.h"
#include "Runtime/Animator/Core/Skeleton.h"
#include "Runtime/Animator/Core/ValueTransfers.h"
#include "Runtime/Animator/Runtime/ControllerMemory.h"
#include "Runtime/Animator/Runtime/EvaluationMemory.h"
#include "Runtime/Animator/Runtime/EvaluationRecords.h"
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/Meshes/Components/SkinnedMeshRenderer.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
// The last path component: the text after the last "/", or the whole name.
std::string LeafName(const char* name)
{
    const char* slash = std::strrchr(name, '/');
    return slash ? std::string(slash + 1) : std::string(name);
}

// Hangs child's first child under top, empties that one the same way and repeats. No index is
// needed, because the child count drops with each successful move.
void MoveDescendantsUp(Transform& child, Transform& top)
{
    while (child.GetChildrenCount() > 0)
    {
        Transform* descendant = child.GetChild(0);
        // A refused move leaves the count unchanged, so going on would loop forever on the same
        // child.
        if (descendant == nullptr || !descendant->SetParent(&top, Transform::kWorldPositionStays))
            return;
        MoveDescendantsUp(*descendant, top);
    }
}

void CollectTransformsDepthFirst(Transform& transform, std::vector<Transform*>& out)
{
    out.push_back(&transform);
    for (int i = 0; i < transform.GetChildrenCount(); ++i)
        if (Transform* child = transform.GetChild(i))
            CollectTransformsDepthFirst(*child, out);
}

// Searches by bare name, start transform included; the first match in depth-first order wins.
// Deoptimizing needs this because the surviving transforms no longer sit at their skeleton paths.
Transform* FindByNameDepthFirst(Transform& transform, const char* name)
{
    if (std::strcmp(transform.GetName(), name) == 0)
        return &transform;
    for (int i = 0; i < transform.GetChildrenCount(); ++i)
        if (Transform* child = transform.GetChild(i))
            if (Transform* found = FindByNameDepthFirst(*child, name))
                return found;
    return nullptr;
}

std::vector<SkinnedMeshRenderer*> SkinnedRenderersBelow(GameObject& gameObject)
{
    dynamic_array<Component*> components(kMemTempAlloc);
    GetComponentsInChildren(gameObject, true, SkinnedMeshRenderer::GetClassIDStatic(), components);
    std::vector<SkinnedMeshRenderer*> renderers;
    for (Component* component : components)
        renderers.push_back(static_cast<SkinnedMeshRenderer*>(component));
    return renderers;
}

// The transform at node's path below root, null when the node or its path is missing.
Transform* TransformOfNode(const Avatar& avatar, const Skeleton& skeleton, uint32_t id, Transform& root)
{
    if (FindSkeletonNode(skeleton, id) < 0)
        return nullptr;
    const auto found = avatar.GetTOS().find(id);
    if (found == avatar.GetTOS().end())
        return nullptr;
    return found->second.empty() ? &root : root.FindChildByPath(found->second.c_str());
}

void SwitchHierarchy(Animator& animator, bool hasHierarchy)
{
    // The flag changes before the rebind, so that the bindings are made for the new mode. Both
    // callers do this last, once the scene objects are in place.
    animator.SetHasTransformHierarchy(hasHierarchy);
    animator.Rebind();
}
} // namespace

void FlattenHierarchy(GameObject& gameObject)
{
    Transform& top = gameObject.GetTransform();
    // The direct children are copied first because the moves below add to top's child list.
    std::vector<Transform*> children;
    for (int i = 0; i < top.GetChildrenCount(); ++i)
        if (Transform* child = top.GetChild(i))
            children.push_back(child);
    for (Transform* child : children)
        MoveDescendantsUp(*child, top);
}

void RemoveUnexposedTransforms(GameObject& gameObject, const char* const* names, int count)
{
    Transform& top = gameObject.GetTransform();
    std::vector<Transform*> all;
    CollectTransformsDepthFirst(top, all);
    std::vector<uint8_t> keep(all.size(), 0);
    auto indexOf = [&](const Transform* t) -> int {
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == t)
                return int(i);
        return -1;
    };
    // The transform itself counts as one component, so more than one means the object carries
    // something else. This also keeps the animator's own object alive during optimizing.
    for (size_t i = 0; i < all.size(); ++i)
        keep[i] = all[i]->GetGameObject().GetComponentCount() > 1;
    for (int n = 0; n < count; ++n)
        if (names[n])
            if (Transform* named = top.FindChildByPath(names[n]))
            {
                const int at = indexOf(named);
                if (at >= 0)
                    keep[size_t(at)] = 1;
            }
    // The list has parents before children, so walking it backwards carries a mark to the top in
    // one pass. With A holding B, B holding C and only C marked, step 2 marks B, step 1 marks A,
    // and step 0 finds A's parent outside the list.
    for (size_t i = all.size(); i-- > 0;)
        if (keep[i])
        {
            const int parent = indexOf(all[i]->GetParent());
            if (parent >= 0)
                keep[size_t(parent)] = 1;
        }
    // Children first, so no destruction takes a kept transform with it.
    for (size_t i = all.size(); i-- > 0;)
        if (!keep[i])
            DestroyObjectImmediateChecked(&all[i]->GetGameObject(), false);
}

void OptimizeTransformHierarchy(GameObject& gameObject, const char* const* exposedNames, int count)
{
    Animator* animator = gameObject.QueryComponent<Animator>();
    if (animator == nullptr || animator->GetAvatar() == nullptr || !animator->GetHasTransformHierarchy())
        return;
    if (!animator->IsInitialized())
        animator->Initialize();
    Transform* root = animator->GetAvatarRoot();
    if (root == nullptr)
        return;
    for (SkinnedMeshRenderer* renderer : SkinnedRenderersBelow(root->GetGameObject()))
    {
        // The renderer takes over its root bone's world pose before the reference is cleared.
        // Flattening keeps world poses, so it stays there.
        if (Transform* bone = renderer->GetRootBone())
            renderer->GetTransform().SetPositionAndRotation(bone->GetPosition(), bone->GetRotation());
        renderer->SetRootBone(PPtr<Transform>());
        renderer->SetBones({});
    }
    FlattenHierarchy(root->GetGameObject());
    // Flattening leaves a bone reachable by its last path component only, so the names are cut to
    // that. Null names become empty strings, which keeps one entry per name.
    std::vector<std::string> leaves;
    for (int i = 0; i < count; ++i)
        leaves.push_back(exposedNames && exposedNames[i] ? LeafName(exposedNames[i]) : std::string());
    // These pointers aim into the strings held by leaves, so they are taken only once that vector
    // has stopped growing; a reallocation could move the strings.
    std::vector<const char*> reduced;
    for (const std::string& leaf : leaves)
        reduced.push_back(leaf.c_str());
    RemoveUnexposedTransforms(gameObject, reduced.data(), int(reduced.size()));
    SwitchHierarchy(*animator, false);
}

void DeoptimizeTransformHierarchy(GameObject& gameObject)
{
    Animator* animator = gameObject.QueryComponent<Animator>();
    Avatar* avatar = animator ? animator->GetAvatar() : nullptr;
    if (avatar == nullptr || animator->GetHasTransformHierarchy())
        return;
    const AvatarConstant* constant = avatar->GetAsset();
    if (!animator->IsInitialized())
        animator->Initialize();
    Transform* rootPtr = animator->GetAvatarRoot();
    if (rootPtr == nullptr || constant == nullptr || constant->m_AvatarSkeleton.IsNull())
        return;
    Transform& root = *rootPtr;
    const Skeleton& skeleton = *constant->m_AvatarSkeleton;
    const SkeletonPose* defaults = constant->m_DefaultPose.Get();
    std::vector<std::string> paths(skeleton.m_Count);
    for (uint32_t i = 0; i < skeleton.m_Count; ++i)
    {
        const auto found = avatar->GetTOS().find(skeleton.m_ID.Get()[i]);
        if (found != avatar->GetTOS().end())
            paths[i] = found->second.c_str();
    }
    // Node 0 is the root, which already exists. A parent is looked up by its full path, so it must
    // have been placed in an earlier step than its children.
    for (uint32_t i = 1; i < skeleton.m_Count; ++i)
    {
        const std::string& path = paths[i];
        const size_t slash = path.rfind('/');
        const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
        const std::string parentPath = slash == std::string::npos ? std::string() : path.substr(0, slash);
        // A transform that survived optimizing is reused and moved back, so its other components
        // are kept; a new object is made only when the name is not found.
        Transform* transform = FindByNameDepthFirst(root, leaf.c_str());
        if (transform == nullptr)
        {
            GameObject* made = CreateGameObject(leaf.c_str(), "Transform", nullptr);
            if (made == nullptr)
                continue;
            transform = &made->GetTransform();
        }
        Transform* parent = parentPath.empty() ? &root : root.FindChildByPath(parentPath.c_str());
        if (parent != transform)
            transform->SetParent(parent, Transform::kWorldPositionStays);
        // The default pose is local, so it is applied after the parent is set and replaces the
        // world pose kept by the move. Nodes beyond the pose's count keep that world pose.
        if (defaults && i < defaults->m_X.count)
        {
            const xform& x = defaults->m_X[i];
            transform->SetLocalTRS(Vector3f(x.t.x, x.t.y, x.t.z), Quaternionf(x.q.x, x.q.y, x.q.z, x.q.w),
                                   Vector3f(x.s.x, x.s.y, x.s.z));
        }
    }
    for (SkinnedMeshRenderer* renderer : SkinnedRenderersBelow(root.GetGameObject()))
    {
        Mesh* mesh = renderer->GetCachedMesh();
        Transform* rootBone = nullptr;
        if (mesh && mesh->GetRootBoneNameHash() != 0)
            rootBone = TransformOfNode(*avatar, skeleton, mesh->GetRootBoneNameHash(), root);
        if (rootBone != &renderer->GetTransform())
            renderer->SetRootBone(PPtr<Transform>(rootBone));
        if (mesh)
        {
            std::vector<PPtr<Transform>> bones;
            // A bone that cannot be found is still pushed, as null. Dropping it would shift the
            // bones after it against the mesh's own order.
            for (uint32_t hash : mesh->GetBoneNameHashes())
                bones.push_back(PPtr<Transform>(TransformOfNode(*avatar, skeleton, hash, root)));
            renderer->SetBones(bones);
        }
    }
    SwitchHierarchy(*animator, true);
}

void WriteOptimizedSkeletonPose(const AnimatorBindingRecord& b)
{
    const AvatarConstant* avatar = b.avatarConstant;
    if (avatar == nullptr || b.evaluationMemory == nullptr || b.evaluationOutput == nullptr ||
        b.genericBindings == nullptr || b.controllerWorkspace == nullptr || b.controllerWorkspace->m_Output == nullptr)
        return;
    const Skeleton* skeleton = avatar->m_AvatarSkeleton.Get();
    const SkeletonPose* defaults = avatar->m_DefaultPose.Get();
    SkeletonPose* local = b.evaluationOutput->m_SkeletonPose;
    SkeletonPose* global = b.evaluationOutput->m_GlobalSkeletonPose;
    const std::vector<int32_t>& slots = b.genericBindings->skeletonIndices;
    // The poses must cover the whole skeleton and the slot list needs three entries per node, so
    // 50 nodes need 150. An empty skeleton is refused because node 0 is written below.
    if (skeleton == nullptr || defaults == nullptr || local == nullptr || global == nullptr || skeleton->m_Count == 0 ||
        local->m_X.count < skeleton->m_Count || global->m_X.count < skeleton->m_Count ||
        defaults->m_X.count < skeleton->m_Count || slots.size() < size_t(skeleton->m_Count) * 3 ||
        !SkeletonParentsComeFirst(*skeleton))
        return;
    // A human's nodes are what its stages left in the local pose (relative to
    // the avatar); the rest come from the values over the default pose.
    const int32_t* humanNodes = nullptr;
    if (IsHumanConstant(*avatar))
    {
        if (avatar->m_HumanSkeletonReverseIndexArray.count < skeleton->m_Count)
            return;
        humanNodes = avatar->m_HumanSkeletonReverseIndexArray.data.Get();
    }
    SkeletonValueBinding binding;
    binding.indices = slots.data();
    binding.nodeCount = skeleton->m_Count;
    ValueArrayToSkeletonPose(skeleton->m_Count, *defaults, binding, *b.controllerWorkspace->m_Output, *local,
                             humanNodes, false);
    // The root stands where the animator does, so the pose is the world's.
    local->m_X[0] = b.evaluationMemory->m_AvatarX;
    // Runs after node 0 has received the avatar's transform, because the nodes below inherit it;
    // in the other order the result would not be in world space.
    SkeletonPoseLocalToGlobal(*skeleton, *local, *global);
    // Raised last, when the global pose is complete. This function never clears it, so an early
    // return leaves the earlier value standing.
    b.evaluationMemory->m_SkeletonPoseOutputReady = true;
}

void PlaceExposedTransforms(const AnimatorBindingRecord& b)
{
    if (b.avatarBindings == nullptr || b.evaluationMemory == nullptr || !b.evaluationMemory->m_SkeletonPoseOutputReady ||
        b.evaluationOutput == nullptr || b.evaluationOutput->m_GlobalSkeletonPose == nullptr)
        return;
    WriteExposedTransforms(*b.avatarBindings, *b.evaluationOutput->m_GlobalSkeletonPose);
}

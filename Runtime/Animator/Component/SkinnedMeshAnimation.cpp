/*
 * Supplies skinned meshes with bone matrices taken from an animator's skeleton. The service casts
 * the component it is given to an Animator, then hands out the global pose, fills matrices
 * directly, or translates bone hashes into node indices. The skinning job uses such indices to
 * read the pose and combines each bone with the base matrix and its bind pose. One service
 * instance exists at a time, installed and removed by the two functions at the end.
 */
#include "Runtime/Animator/Component/SkinnedMeshAnimation.h"

#include "Runtime/AnimationClips/Memory/LabelledHeapAllocator.h"
#include "Runtime/Animator/Avatar/Avatar.h"
#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Component/Animator.h"
#include "Runtime/Animator/Core/Skeleton.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Meshes/Components/SkinnedMeshRenderer.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <xmmintrin.h>

void SplitXform(const xform& x, Vector3f& translation, Quaternionf& rotation, Vector3f& scale)
{
    translation = Vector3f(x.t.x, x.t.y, x.t.z);
    scale = Vector3f(x.s.x, x.s.y, x.s.z);
    // Despite its name this is the squared length. One Newton step refines the coarse SSE
    // estimate: for a squared length of 4 and an estimate of 0.5, r is 0.5 * 0.5 * (3 - 4 * 0.25)
    // = 0.5, which scales the rotation to length 1. The quaternion must not be zero.
    const float length = x.q.x * x.q.x + x.q.y * x.q.y + x.q.z * x.q.z + x.q.w * x.q.w;
    const float estimate = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(length)));
    const float r = 0.5f * estimate * (3.0f - length * estimate * estimate);
    rotation = Quaternionf(x.q.x * r, x.q.y * r, x.q.z * r, x.q.w * r);
}

Matrix4x4f XformToMatrix(const xform& x)
{
    Vector3f t, s;
    Quaternionf q;
    SplitXform(x, t, q, s);
    Matrix4x4f m;
    m.SetTRS(t, q, s);
    return m;
}

namespace
{
// The matrix product is a template argument, so both job entry points share exactly the same steps
// and differ only in the multiply they call.
template <void (*Multiply)(const Matrix4x4f*, const Matrix4x4f*, Matrix4x4f*)>
uint32_t RunSkinnedBoneJob(void* jobData)
{
    const SkinnedBoneJobData& d = *static_cast<const SkinnedBoneJobData*>(jobData);
    // The node indices are used without a range check, so they must lie inside the pose before the
    // job starts.
    const xform* pose = d.pose->m_X.data.Get();
    for (int i = 0; i < d.boneCount; ++i)
        d.output[i] = XformToMatrix(pose[d.boneNodeIndices[i]]);
    for (int i = 0; i < d.boneCount; ++i)
    {
        // The output array first holds the plain bone matrices and is then overwritten in place.
        // The temporary keeps the first product from being written over the bone matrix it is
        // reading.
        Matrix4x4f based;
        Multiply(&d.baseMatrix, &d.output[i], &based);
        Multiply(&based, &d.bindPoses[i], &d.output[i]);
    }
    return 0;
}

class SkinnedMeshAnimationService final : public SkinnedBoneService
{
public:
    const SkeletonPose* GetGlobalSpaceSkeletonPose(Component& component) override
    {
        Animator* animator = dynamic_object_cast<Animator>(&component);
        return animator ? animator->GetGlobalSkeletonPose() : nullptr;
    }

    bool GetBoneTransforms(Component& component, const uint16_t* nodes, int count, Matrix4x4f* out) override
    {
        Animator* animator = dynamic_object_cast<Animator>(&component);
        if (animator == nullptr)
            return false;
        if (const SkeletonPose* pose = animator->GetGlobalSkeletonPose())
        {
            // A node index past the end of the pose yields the identity matrix, and the call still
            // succeeds.
            for (int i = 0; i < count; ++i)
                out[i] = nodes[i] < pose->m_X.count ? XformToMatrix(pose->m_X[nodes[i]]) : Matrix4x4f::identity;
            return true;
        }
        // Without an evaluated pose the default pose is used. The animator's own constant is
        // preferred, and the avatar's asset is asked only when that constant is absent or has no
        // skeleton.
        const AvatarConstant* constant = animator->GetAvatarConstant();
        if (constant == nullptr || constant->m_AvatarSkeleton.IsNull())
            if (Avatar* avatar = animator->GetAvatar())
                constant = avatar->GetAsset();
        if (constant == nullptr || constant->m_AvatarSkeleton.IsNull() || constant->m_DefaultPose.IsNull())
            return false;
        const Skeleton& skeleton = *constant->m_AvatarSkeleton;
        const SkeletonPose& defaults = *constant->m_DefaultPose;
        // The steps below need all three conditions: node 0 is overwritten, so it must exist; the
        // default pose must cover each node; and the conversion to global space reads a parent's
        // result before its children's.
        if (skeleton.m_Count == 0 || defaults.m_X.count < skeleton.m_Count || !SkeletonParentsComeFirst(skeleton))
            return false;
        LabelledHeapAllocator allocator(kMemTempAlloc);
        SkeletonPose* local = CreateSkeletonPose(skeleton, allocator);
        SkeletonPose* global = CreateSkeletonPose(skeleton, allocator);
        bool done = false;
        if (local && global)
        {
            // A working copy, because the root is replaced below and the avatar's default pose
            // must stay as it is.
            CopySkeletonPose(defaults, *local);
            // The default pose placed where the animator stands.
            GameObject* go = animator->GetGameObjectPtr();
            Transform* ownPtr = go ? go->GetTransformPtr() : nullptr;
            if (ownPtr == nullptr)
            {
                // This early exit has to free both temporary poses itself, as the cleanup at the
                // end is not reached.
                DestroySkeletonPose(global, allocator);
                DestroySkeletonPose(local, allocator);
                return false;
            }
            Transform& own = *ownPtr;
            const Vector3f position = own.GetPosition();
            const Quaternionf rotation = own.GetRotation();
            const Vector3f scale = own.GetLossyScale();
            // Putting the world transform into node 0 makes the global pose come out in world
            // space. With the animator at (5, 0, 0), unrotated and unscaled, a child of the root
            // at local (0, 1, 0) ends at (5, 1, 0).
            xform& root = local->m_X[0];
            root.t = float4{position.x, position.y, position.z, 0};
            root.q = float4{rotation.x, rotation.y, rotation.z, rotation.w};
            root.s = float4{scale.x, scale.y, scale.z, 1};
            SkeletonPoseLocalToGlobal(skeleton, *local, *global);
            for (int i = 0; i < count; ++i)
                out[i] = nodes[i] < global->m_X.count ? XformToMatrix(global->m_X[nodes[i]]) : Matrix4x4f::identity;
            done = true;
        }
        DestroySkeletonPose(global, allocator);
        DestroySkeletonPose(local, allocator);
        return done;
    }

    SkinnedBoneJobFunction GetSkinningJob() override { return SkinnedBoneJob; }

    bool BindBonesToSkeleton(Component& component, const uint32_t* hashes, int count, uint16_t* out) override
    {
        Animator* animator = dynamic_object_cast<Animator>(&component);
        // Binding by node index applies only to animators without a transform hierarchy; for
        // others the call fails without an error message.
        if (animator == nullptr || animator->GetHasTransformHierarchy())
            return false;
        const AvatarConstant* constant = animator->GetAvatarConstant();
        if (constant == nullptr || constant->m_AvatarSkeleton.IsNull())
            return false;
        const Skeleton& skeleton = *constant->m_AvatarSkeleton;
        for (int i = 0; i < count; ++i)
        {
            const int32_t node = FindSkeletonNode(skeleton, hashes[i]);
            // The entry is written before the check, so a failed call leaves the array partly
            // filled and its contents must not be used. A node of -1 would read as 65535.
            out[i] = uint16_t(node);
            if (node < 0)
            {
                Avatar* avatar = animator->GetAvatar();
                // Only the first missing bone is reported, since the loop ends here. Without an
                // avatar the name is empty and the message is tied to no object.
                ErrorStringObject(Format("The input bones do not match the skeleton of the Avatar(%s).\n"
                                         "Please check if the Avatar is generated in optimized mode, or if the "
                                         "Avatar is valid for the attached SkinnedMeshRenderer.",
                                         avatar ? avatar->GetName() : ""),
                                  avatar ? avatar->GetInstanceID() : InstanceID());
                return false;
            }
        }
        return true;
    }
};

SkinnedMeshAnimationService* s_Service = nullptr;
} // namespace

uint32_t SkinnedBoneJob(void* jobData)
{
    return RunSkinnedBoneJob<MultiplyMatrices4x4>(jobData);
}

uint32_t SkinnedBoneJobScalar(void* jobData)
{
    return RunSkinnedBoneJob<MultiplyMatrices4x4Scalar>(jobData);
}

void CreateSkinnedMeshAnimationService()
{
    // A repeated call keeps the existing instance and just installs it again.
    if (s_Service == nullptr)
        s_Service = new SkinnedMeshAnimationService();
    SkinnedBoneService::Install(s_Service);
}

void DestroySkinnedMeshAnimationService()
{
    // Uninstalled before it is deleted, so that the installed pointer never refers to a freed
    // service.
    SkinnedBoneService::Install(nullptr);
    delete s_Service;
    s_Service = nullptr;
}

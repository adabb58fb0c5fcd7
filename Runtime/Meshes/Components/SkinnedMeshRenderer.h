#pragma once
// SkinnedMeshRenderer: draws a Mesh deformed by bones (Transforms) and by
// blend-shape weights. Once per frame the skinning pass turns every visible
// skinned renderer's mesh into its current pose, writing into the renderer's
// own vertex buffer through the device's skinning jobs; Render draws that
// buffer, skinning on the spot a renderer that became visible mid-frame.
//
// The skinned vertices, and "m_AABB", are in the space of the root bone's
// position and rotation (the renderer's own transform without a root bone).
//
//   renderer->SetMesh(PPtr<Mesh>(mesh));
//   renderer->SetBones(boneTransformIDs);          // one per bind pose
//   renderer->SetBlendShapeWeight(0, 50.0f);
//   SkinnedMeshRenderer::UpdateAllSkinnedMeshes(true);   // the player loop, once a frame
//
// Main thread only; the skin jobs run on the job scheduler's workers.

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/Meshes/Components/Renderer.h"
#include "Runtime/Meshes/Mesh.h"

#include "Runtime/CoreServices/Modules/Service.h"

#include <cstdint>
#include <vector>

struct SkinMeshInfo;
class GPUSkinningInfo;
class VBO;

class SkinnedMeshRenderer;
struct SkeletonPose;

// What one skinning request of a renderer on an animator's skeleton hands
// the skeleton's job: out[i] = base x pose[node[i]] x bindPoses[i].
struct SkinnedBoneJobData
{
    const SkeletonPose* pose;             // the animator's global-space skeleton pose
    const uint16_t* boneNodeIndices;      // skeleton node of each bone
    Matrix4x4f baseMatrix;                // in front of every bone matrix
    int32_t boneCount;
    const Matrix4x4f* bindPoses;          // one per bone
    Matrix4x4f* output;                   // one per bone: the skinning matrices
};
typedef uint32_t (*SkinnedBoneJobFunction)(void* jobData);

// Bones taken from an Animator's skeleton (a renderer whose mesh has bind
// poses but which names no bone transforms of its own, as on a character
// whose hierarchy was optimized away). The animator library installs it.
class SkinnedBoneService : public Service<SkinnedBoneService>
{
public:
    static constexpr const char* kServiceName = "animation";
    static constexpr const char* kMissingText =
        "Animator skeletons are not built into this player: a skinned mesh without bone transforms of its own "
        "keeps its rest pose";
    virtual ~SkinnedBoneService() = default;
    // The animator's evaluated global-space skeleton pose, null when it has none.
    virtual const SkeletonPose* GetGlobalSpaceSkeletonPose(Component& /*animator*/)
    {
        ReportMissing("GetGlobalSpaceSkeletonPose");
        return nullptr;
    }
    // World matrices of the bones at the nodes; false (output untouched) with neither pose nor avatar.
    virtual bool GetBoneTransforms(Component& /*animator*/, const uint16_t* /*nodes*/, int /*count*/,
                                   Matrix4x4f* /*out*/)
    {
        ReportMissing("GetBoneTransforms");
        return false;
    }
    // The job that fills one SkinnedBoneJobData's output; null without the animator library.
    virtual SkinnedBoneJobFunction GetSkinningJob()
    {
        ReportMissing("GetSkinningJob");
        return nullptr;
    }
    // The skeleton node of every bone path hash; true when each names one.
    virtual bool BindBonesToSkeleton(Component& /*animator*/, const uint32_t* /*hashes*/, int /*count*/,
                                     uint16_t* /*out*/)
    {
        ReportMissing("BindBonesToSkeleton");
        return false;
    }
};

class SkinnedMeshRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(SkinnedMeshRenderer, Renderer)
    DECLARE_OBJECT_SERIALIZE()
public:
    // PrepareSkin's flags.
    enum SkinFlags
    {
        kSkinNoVertexBuffer = 1,   // baking: the caller gives the destination
        kSkinIntoByteBuffer = 2,   // into the renderer's own byte buffer
        kSkinRootTranslationOnly = 4,
        kSkinAllowGPU = 8,
    };

    SkinnedMeshRenderer(MemoryLabel label, ObjectCreationMode mode);

    static void InitializeClass();
    static void CleanupClass();

    void Reset() override;
    void FinishLoading(ObjectLoadMode loadMode) override;
    void Deactivate(DeactivationMode mode) override;
    void UpdateSceneRegistration() override;
    virtual void BecameVisible();
    virtual void BecameInvisible();

    void Render(int subsetIndex, const ChannelAssignments& channels) override;
    void UpdateTransformInfo() override;

    // ---- Settings.
    InstanceID GetMeshID() const override { return m_Mesh.GetInstanceID(); }
    void SetMesh(InstanceID mesh);
    // Null once the mesh is gone (a destroyed mesh detaches its users' nodes).
    Mesh* GetCachedMesh() const { return m_MeshNode.IsInList() ? m_CachedMesh : nullptr; }
    void UpdateCachedMesh();
    const std::vector<PPtr<Transform>>& GetBones() const { return m_Bones; }
    void SetBones(const std::vector<PPtr<Transform>>& bones);
    PPtr<Transform> GetRootBone() const { return m_RootBone; }
    void SetRootBone(PPtr<Transform> root) { m_RootBone = root; }
    int GetQuality() const { return m_Quality; }
    void SetQuality(int quality) { m_Quality = quality; }
    bool GetUpdateWhenOffscreen() const { return m_UpdateWhenOffscreen; }
    void SetUpdateWhenOffscreen(bool value);
    AABB GetLocalAABB();
    void SetLocalAABB(const AABB& box);
    bool IsAABBDirty() const { return m_DirtyAABB; }

    // ---- Blend shapes.
    float GetBlendShapeWeight(int index) const;
    void SetBlendShapeWeight(int index, float value);
    int GetBlendShapeChannelCount() const { return m_BlendShapeChannelCount; }
    const std::vector<float>& GetBlendShapeWeights() const { return m_BlendShapeWeights; }
    // 1 + the last channel whose weight counts (above 0.0001); 0 when none does.
    int GetActiveBlendShapeCount() const;

    // ---- Bones.
    Transform& GetRootTransform();
    bool UsesAnimatorBones() const;
    // Bones from an animator's skeleton: the skeleton node of each bind pose,
    // built on first use. A mapping that failed stays empty (the renderer
    // keeps its rest pose) until the animator clears its bindings or the mesh
    // changes, so a mismatch is reported once, not every frame.
    const std::vector<uint16_t>& GetBoneMapping();
    // The Animator on this game object or its nearest ancestor with one, or null.
    Component* GetBoneMappingAnimator() const;
    void ClearBoneMapping();
    bool GetBoneWorldMatrices(Matrix4x4f* out, int count);
    bool GetBoneMatricesRelative(const Matrix4x4f& root, Matrix4x4f* out, int count);
    bool GetSkinMatrices(const Matrix4x4f& root, Matrix4x4f* out, int count);
    bool CalculateBoneBasedBounds(const Matrix4x4f* boneMatrices, int count, MinMaxAABB& out);

    // ---- Skinning.
    // With requests, a renderer on an animator's evaluated skeleton leaves its
    // skin matrices to a request there, for SkinnedBoneJob to fill before the
    // skinning jobs run.
    bool PrepareSkin(uint32_t channelMask, int flags, SkinMeshInfo& info,
                     std::vector<SkinnedBoneJobData>* requests = nullptr);
    // The requests as one job group (in place without the job scheduler); returns once all are filled.
    static void RunAnimationRequests(std::vector<SkinnedBoneJobData>& requests);
    bool EnsureSkinVertexBuffer(bool hasBones, bool hasBlendShapes, bool useGPU, int flags);
    void SkinMesh(SkinMeshInfo& info, bool lastGPU, uint32_t fence, int flags);
    bool SkinImmediate(uint32_t channelMask);
    // The frame pass over the visible skinned renderers. The cloth pass
    // (mainPass false) takes only renderers with a cloth: it skins them into
    // their byte buffers and hands each buffer to its cloth, which writes the
    // simulated vertices back; UploadClothVertices then fills their vertex
    // buffers.
    static void UpdateAllSkinnedMeshes(bool mainPass, std::vector<SkinnedMeshRenderer*>* skinned = nullptr);
    static void UploadClothVertices(const std::vector<SkinnedMeshRenderer*>& renderers);
    // The skinned cloth that takes this renderer's vertices, or null.
    Component* GetCloth() const { return m_Cloth; }
    void SetCloth(Component* cloth) { m_Cloth = cloth; }
    static size_t GetSkinnedListLength();
    bool IsInSkinnedList() const { return m_SkinnedNode.IsInList(); }
    VBO* GetSkinVBO() const { return m_VBO; }
    // Bakes the current pose (bones and blend shapes) into target.
    void BakeMesh(Mesh& target);

    // Message handlers.
    void OnMeshDeleted();
    void OnMeshChanged()
    {
        m_MeshChanged = true;
        ClearBoneMapping();
    }

protected:
    ~SkinnedMeshRenderer() override;

private:
    void UpdateSkinnedListMembership(bool active);
    bool IsActive() const;
    // A request for out from the animator's evaluated skeleton; false (nothing added) when it has none.
    bool RequestAnimatorSkinMatrices(const Matrix4x4f& root, Matrix4x4f* out, int count,
                                     std::vector<SkinnedBoneJobData>& requests);
    void UpdateLocalAABB() override;
    // Describes the mesh to the GPU skin and sends its source data when it changed.
    void UpdateGPUSkinSource(Mesh& mesh, int bonesPerVertex, const void* influences);
    static void OnAnimatorEvent(void* userData, Object* sender, int eventCode);

    int m_Quality;
    bool m_UpdateWhenOffscreen;
    PPtr<Mesh> m_Mesh;
    std::vector<PPtr<Transform>> m_Bones;
    std::vector<float> m_BlendShapeWeights;
    PPtr<Transform> m_RootBone;
    AABB m_AABB;
    bool m_DirtyAABB;

    Mesh* m_CachedMesh;
    Mesh::UserNode m_MeshNode;
    int m_BlendShapeChannelCount;
    IntrusiveListNode<SkinnedMeshRenderer> m_SkinnedNode;
    bool m_Seen;
    VBO* m_VBO;
    uint32_t m_ChannelMask;
    bool m_MeshChanged;
    bool m_NeedsSkin;
    Component* m_Cloth;
    GPUSkinningInfo* m_GPUSkinning;
    // The GPU skin's source records are older than the mesh or its description.
    bool m_GPUSkinSourceDirty = true;
    std::vector<uint8_t> m_SkinnedVertices;
    std::vector<uint16_t> m_BoneMapping;
    Component* m_MappingAnimator = nullptr;  // holds our event callback while set
    bool m_MappingTried = false;
};

/*
 * Turns a mesh's bone poses and blend shape weights into skinned vertices, on the processor or the
 * graphics device, and draws, bounds or bakes the result. Renderers that are seen, enabled and
 * active sit in one shared list; UpdateAllSkinnedMeshes walks it, and for each renderer
 * PrepareSkin fills a SkinMeshInfo that SkinMesh then hands to the device. Bone matrices queued by
 * PrepareSkin must be computed between those two steps. Render normally draws the buffer this
 * leaves behind and skins on the spot when that buffer is stale. Bones come from m_Bones or, when
 * that is empty, from a parent animator through a cached mapping.
 */
#include "Runtime/Meshes/Components/SkinnedMeshRenderer.h"

#include "Runtime/CoreServices/Jobs/JobScheduler.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/GPUSkinningInfo.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/GraphicsDevice/VBO.h"
#include "Runtime/Meshes/Skinning/SkinMeshInfo.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/FieldRenameTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Creation/PhysicsModuleInterface.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cstring>

IMPLEMENT_CLASS_HAS_INIT(SkinnedMeshRenderer)

namespace
{
constexpr uint32_t kVertexBit = 1u << kShaderChannelVertex;
constexpr uint32_t kNormalBit = 1u << kShaderChannelNormal;
constexpr uint32_t kTangentBit = 1u << kShaderChannelTangent;
// The channels a skin job writes; any other in the first stream rides along.
constexpr uint32_t kSkinnedChannels = kVertexBit | kNormalBit | kTangentBit;
// A blend shape weight must exceed this to count as active; GetActiveBlendShapeCount uses it to
// cut off the idle tail of the weights.
constexpr float kActiveWeight = 0.0001f;
// Bone matrices for the bounds go on the stack below this many bytes.
constexpr size_t kStackMatrixBytes = 2048;

// GPU skins write position, then normal, then tangent, as floats without
// gaps: the first stream must be laid out so for the feedback to replace it.
bool HasPackedSkinStream(const VertexData& vertices)
{
    const StreamInfo& stream = vertices.GetStream(0);
    // Position is mandatory, and one foreign channel, such as a colour, is enough to refuse: the
    // feedback replaces the whole stream and would lose it.
    if (!(stream.channelMask & kVertexBit) || (stream.channelMask & ~kSkinnedChannels))
        return false;
    int offset = 0;
    const int channels[3] = {kShaderChannelVertex, kShaderChannelNormal, kShaderChannelTangent};
    const int dimensions[3] = {3, 3, 4};
    for (int i = 0; i < 3; ++i)
    {
        if (!(stream.channelMask & (1u << channels[i])))
            continue;
        const ChannelInfo& channel = vertices.GetChannel(channels[i]);
        // The running offset proves there are no gaps. Position, normal and tangent must sit at 0,
        // 12 and 24; with the normal absent, the tangent must sit at 12.
        if (channel.stream != 0 || channel.offset != offset || channel.format != kChannelFormatFloat ||
            channel.dimension != dimensions[i])
            return false;
        offset += 4 * dimensions[i];
    }
    // Padding after the last channel also disqualifies the stream: all three channels need a
    // stride of exactly 40 bytes, position with normal 24.
    return stream.stride == offset;
}

// The list shared by all renderers that take part in the per-frame skinning. As a function-local
// static it is built on first use, so it does not depend on the order in which other statics are
// initialised.
IntrusiveList<SkinnedMeshRenderer>& SkinnedList()
{
    static IntrusiveList<SkinnedMeshRenderer> list;
    return list;
}

// The cast is unchecked; it holds because the callbacks using it are registered for the
// SkinnedMeshRenderer class.
SkinnedMeshRenderer& SkinnedReceiver(Object* receiver)
{
    return *static_cast<SkinnedMeshRenderer*>(receiver);
}

// The job body for the device: the kernels live in this library.
class MeshCpuSkinning : public CpuSkinningService
{
public:
    void Skin(SkinMeshInfo& info) override { SkinMeshJob(&info); }
};
// Must outlive its installation: InitializeClass hands out its address and CleanupClass withdraws
// it.
MeshCpuSkinning s_CpuSkinning;

// Bone matrices, on the stack when few.
class MatrixScratch
{
public:
    explicit MatrixScratch(int count)
    {
        // The comparison is strict. With 64-byte matrices, 31 bones take 1984 bytes and stay in
        // the local array, while 32 reach 2048 and go to the heap.
        if (size_t(count) * sizeof(Matrix4x4f) < kStackMatrixBytes)
            m_Data = m_Local;
        else
        {
            m_Heap.resize(size_t(count));
            m_Data = m_Heap.data();
        }
    }
    // The pointer is valid only during the life of this object, and the matrices are for the
    // caller to fill.
    Matrix4x4f* Get() { return m_Data; }

private:
    Matrix4x4f m_Local[kStackMatrixBytes / sizeof(Matrix4x4f)];
    std::vector<Matrix4x4f> m_Heap;
    Matrix4x4f* m_Data;
};
} // namespace

SkinnedMeshRenderer::SkinnedMeshRenderer(MemoryLabel label, ObjectCreationMode mode)
    : Renderer(label, mode, kRendererSkinnedMesh),
      m_Quality(0),
      m_UpdateWhenOffscreen(false),
      m_AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0)),
      m_DirtyAABB(true),
      m_CachedMesh(nullptr),
      m_MeshNode(this),
      m_BlendShapeChannelCount(0),
      m_SkinnedNode(this),
      m_Seen(false),
      m_VBO(nullptr),
      m_ChannelMask(0),
      m_MeshChanged(true),
      m_NeedsSkin(false),
      m_Cloth(nullptr),
      m_GPUSkinning(nullptr)
{
}

// The animator callback goes first, because it holds this object as its user data. The list nodes
// are members, so they have to be unlinked before their memory goes away.
SkinnedMeshRenderer::~SkinnedMeshRenderer()
{
    ClearBoneMapping();
    if (IsGfxDevice())
    {
        GfxDevice& device = GetGfxDevice();
        if (m_GPUSkinning)
            device.DeleteGPUSkinningInfo(m_GPUSkinning);
        if (m_VBO)
            device.DeleteVBO(m_VBO);
    }
    m_GPUSkinning = nullptr;
    m_VBO = nullptr;
    m_SkinnedNode.RemoveFromList();
    m_MeshNode.RemoveFromList();
}

// Hooks the class up once: visibility messages drive list membership, mesh messages keep the
// cached mesh current, and data stored under the old name m_LodMesh loads into m_Mesh. Installing
// the skinning service lets the device reach SkinMeshJob.
void SkinnedMeshRenderer::InitializeClass()
{
    RegisterMessageCallback(
        ClassID(SkinnedMeshRenderer), kOnBecameVisible,
        [](Object* receiver, int, MessageData&) { SkinnedReceiver(receiver).BecameVisible(); }, 0);
    RegisterMessageCallback(
        ClassID(SkinnedMeshRenderer), kOnBecameInvisible,
        [](Object* receiver, int, MessageData&) { SkinnedReceiver(receiver).BecameInvisible(); }, 0);
    RegisterMessageCallback(
        ClassID(SkinnedMeshRenderer), kOnDidModifyMeshDelete,
        [](Object* receiver, int, MessageData&) { SkinnedReceiver(receiver).OnMeshDeleted(); }, ClassID(Mesh));
    RegisterMessageCallback(
        ClassID(SkinnedMeshRenderer), kOnDidModifyMesh,
        [](Object* receiver, int, MessageData&) { SkinnedReceiver(receiver).OnMeshChanged(); }, 0);
    RegisterFieldRename("SkinnedMeshRenderer", "m_LodMesh", "m_Mesh");
    RegisterFieldRename("SkinnedMeshRenderer", "m_Animation", "m_DisableAnimationWhenOffscreen");
    CpuSkinningService::Install(&s_CpuSkinning);
}

void SkinnedMeshRenderer::CleanupClass()
{
    CpuSkinningService::Install(nullptr);
}

template <class TransferFunction>
void SkinnedMeshRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_Quality, "m_Quality", kMetaFlagClassBit11);
    transfer.Transfer(m_UpdateWhenOffscreen, "m_UpdateWhenOffscreen", kMetaFlagClassBit11);
    transfer.Align();
    transfer.Transfer(m_Mesh, "m_Mesh");
    transfer.Transfer(m_Bones, "m_Bones", kMetaFlagHidden);
    transfer.Align();
    transfer.Transfer(m_BlendShapeWeights, "m_BlendShapeWeights");
    transfer.Transfer(m_RootBone, "m_RootBone");
    transfer.Transfer(m_AABB, "m_AABB");
    transfer.Transfer(m_DirtyAABB, "m_DirtyAABB", kMetaFlagHidden);
    transfer.Align();
}

IMPLEMENT_OBJECT_SERIALIZE(SkinnedMeshRenderer)

// ---- Object and Component operations

void SkinnedMeshRenderer::Reset()
{
    Super::Reset();
    m_Quality = 0;
    m_UpdateWhenOffscreen = false;
    m_AABB = AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
}

bool SkinnedMeshRenderer::IsActive() const
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject && gameObject->IsActiveInHierarchy();
}

// UpdateCachedMesh has to run before the resize at the end, which uses the channel count it reads.
// Stored weights are then fitted to the mesh: two weights on a mesh with four channels gain two
// zeros, and surplus weights are dropped.
void SkinnedMeshRenderer::FinishLoading(ObjectLoadMode loadMode)
{
    if (!m_GPUSkinning && IsGfxDevice())
        m_GPUSkinning = GetGfxDevice().CreateGPUSkinningInfo();
    Super::FinishLoading(loadMode);
    UpdateCachedMesh();
    UpdateSkinnedListMembership(IsActive());
    TransformChanged(kTRSChanged);
    m_BlendShapeWeights.resize(size_t(m_BlendShapeChannelCount), 0.0f);
}

void SkinnedMeshRenderer::Deactivate(DeactivationMode mode)
{
    Super::Deactivate(mode);
    // Passes false outright instead of asking IsActive, so the renderer leaves the list whatever
    // the game object reports at this moment.
    UpdateSkinnedListMembership(false);
}

void SkinnedMeshRenderer::UpdateSceneRegistration()
{
    if (m_Enabled && IsActive() && (m_UpdateWhenOffscreen || !m_RootBone.IsNull()))
    {
        // Bounds that follow bones change without a transform message: the
        // registry record is refreshed on every pending pass.
        SetPendingSceneUpdate(true);
        TransformChanged(kTRSChanged);
    }
    UpdateSkinnedListMembership(IsActive());
    Super::UpdateSceneRegistration();
}

// Keeps one rule: the renderer is in the shared list exactly when it is seen, enabled and active.
// Whatever changes one of the three has to call this afterwards. The early return makes repeated
// calls harmless and keeps the node from being inserted twice.
void SkinnedMeshRenderer::UpdateSkinnedListMembership(bool active)
{
    const bool wanted = m_Seen && m_Enabled && active;
    if (wanted == m_SkinnedNode.IsInList())
        return;
    if (wanted)
        SkinnedList().push_back(m_SkinnedNode);
    else
        m_SkinnedNode.RemoveFromList();
}

void SkinnedMeshRenderer::BecameVisible()
{
    m_Seen = true;
    // Bones may have moved while the renderer was out of sight, and that raises no transform
    // message, so bounds that depend on them are recomputed.
    if (m_UpdateWhenOffscreen || !m_RootBone.IsNull())
        m_TransformDirty = true;
    UpdateSkinnedListMembership(IsActive());
    // Off the list, the renderer was not skinned, so its buffer may hold an old pose. Render skins
    // at once if no update pass clears this flag first.
    m_NeedsSkin = true;
}

void SkinnedMeshRenderer::BecameInvisible()
{
    m_Seen = false;
    UpdateSkinnedListMembership(IsActive());
}

// Counts by walking the list, so the cost grows with its length. UpdateAllSkinnedMeshes uses the
// result as an upper bound for its records.
size_t SkinnedMeshRenderer::GetSkinnedListLength()
{
    size_t count = 0;
    for (SkinnedMeshRenderer& renderer : SkinnedList())
    {
        (void)renderer;
        ++count;
    }
    return count;
}

// ---- Settings

void SkinnedMeshRenderer::SetMesh(InstanceID mesh)
{
    m_Mesh = PPtr<Mesh>::FromInstanceID(mesh);
    UpdateCachedMesh();
}

// Resolves m_Mesh and, when the object differs from the cached one, drops all that was derived
// from the old mesh: the vertex buffer contents, the bone mapping, which follows the mesh's bone
// name hashes, and the bounds.
void SkinnedMeshRenderer::UpdateCachedMesh()
{
    Mesh* mesh = PPtr<Mesh>::DereferenceChecked(m_Mesh.GetInstanceID());
    if (mesh != GetCachedMesh())
    {
        m_MeshChanged = true;
        m_CachedMesh = mesh;
        ClearBoneMapping();
        BoundsChanged();
        m_TransformDirty = true;
        // The node leaves the old mesh's user list before it joins the new one's. With no new mesh
        // it stays unlinked.
        m_MeshNode.RemoveFromList();
        if (mesh)
            mesh->AddObjectUser(m_MeshNode);
    }
    // Refreshed even when the mesh object is the same, because its number of channels can have
    // changed.
    Mesh* cached = GetCachedMesh();
    m_BlendShapeChannelCount = cached ? cached->GetBlendShapeChannelCount() : 0;
}

// Drops the raw pointer and the user link. With a channel count of 0 the weight getter answers 0
// and the setter refuses each index. m_Mesh keeps its reference, so a later UpdateCachedMesh
// resolves it again.
void SkinnedMeshRenderer::OnMeshDeleted()
{
    m_CachedMesh = nullptr;
    m_MeshNode.RemoveFromList();
    m_BlendShapeChannelCount = 0;
}

void SkinnedMeshRenderer::SetBones(const std::vector<PPtr<Transform>>& bones)
{
    m_Bones = bones;
}

void SkinnedMeshRenderer::SetUpdateWhenOffscreen(bool value)
{
    m_UpdateWhenOffscreen = value;
    SetPendingSceneUpdate(IsActive());
    BoundsChanged();
}

// With updating off screen the box follows the bones, so the one computed in UpdateTransformInfo
// is returned; otherwise it is the stored box, which the refresh above may just have filled in.
AABB SkinnedMeshRenderer::GetLocalAABB()
{
    if (m_TransformDirty || m_BoundsDirty)
        GetTransformInfo();
    return m_UpdateWhenOffscreen ? m_TransformInfo.localAABB : m_AABB;
}

void SkinnedMeshRenderer::SetLocalAABB(const AABB& box)
{
    m_AABB = box;
    // An explicit box is final: with this flag still set, UpdateTransformInfo would replace it
    // with a computed one.
    m_DirtyAABB = false;
    BoundsChanged();
}

// ---- Blend shapes

float SkinnedMeshRenderer::GetBlendShapeWeight(int index) const
{
    // The weight array can be shorter than the channel count, since SetMesh changes the count
    // without resizing the array. Such a channel reads as 0.
    if (index < 0 || index >= m_BlendShapeChannelCount || size_t(index) >= m_BlendShapeWeights.size())
        return 0.0f;
    return m_BlendShapeWeights[size_t(index)];
}

void SkinnedMeshRenderer::SetBlendShapeWeight(int index, float value)
{
    if (index < 0 || index >= m_BlendShapeChannelCount)
    {
        ErrorStringObject(Format("Array index (%d) is out of bounds (size=%d)", index, int(m_BlendShapeWeights.size())),
                          GetInstanceID());
        return;
    }
    // Grows the array on the first write after a change to a mesh with more channels; the new
    // entries start at 0.
    if (m_BlendShapeWeights.size() < size_t(m_BlendShapeChannelCount))
        m_BlendShapeWeights.resize(size_t(m_BlendShapeChannelCount), 0.0f);
    m_BlendShapeWeights[size_t(index)] = value;
}

// Returns one past the highest active channel, not the number of active ones, because the skinning
// takes the weights as a prefix. Weights {0, 50, 0, 0} give 2: channels 0 and 1 are passed on and
// the idle tail is left out.
int SkinnedMeshRenderer::GetActiveBlendShapeCount() const
{
    const int count = std::min(m_BlendShapeChannelCount, int(m_BlendShapeWeights.size()));
    for (int i = count - 1; i >= 0; --i)
        if (m_BlendShapeWeights[size_t(i)] > kActiveWeight)
            return i + 1;
    return 0;
}

// ---- Bones

Transform& SkinnedMeshRenderer::GetRootTransform()
{
    if (Transform* root = m_RootBone)
        return *root;
    return GetTransform();
}

// True when no bones are assigned but the mesh has bind poses, so the skeleton has to come from an
// animator on this object or a parent.
bool SkinnedMeshRenderer::UsesAnimatorBones() const
{
    Mesh* mesh = GetCachedMesh();
    return m_Bones.empty() && mesh && !mesh->GetBindposes().empty();
}

namespace
{
constexpr int kAnimatorClassID = 95;
// The animator's event when it clears its bindings.
constexpr int kAnimatorBindingsCleared = 3;
} // namespace

Component* SkinnedMeshRenderer::GetBoneMappingAnimator() const
{
    GameObject* go = GetGameObjectPtr();
    return go ? FindComponentInParents(*go, kAnimatorClassID) : nullptr;
}

// Forgets the mapping together with the failed-attempt flag, so that the next GetBoneMapping binds
// anew, and stops listening to the animator. Calling it with nothing mapped has no effect.
void SkinnedMeshRenderer::ClearBoneMapping()
{
    m_BoneMapping.clear();
    m_MappingTried = false;
    if (m_MappingAnimator)
        m_MappingAnimator->RemoveEventCallback(OnAnimatorEvent, this);
    m_MappingAnimator = nullptr;
}

void SkinnedMeshRenderer::OnAnimatorEvent(void* userData, Object* sender, int eventCode)
{
    SkinnedMeshRenderer* renderer = static_cast<SkinnedMeshRenderer*>(userData);
    // Events from an animator other than the one now being watched must not wipe the current
    // mapping.
    if (sender != renderer->m_MappingAnimator)
        return;
    if (eventCode == kAnimatorBindingsCleared || eventCode == kWillDestroyEvent)
        renderer->ClearBoneMapping();
}

// Binds the mesh's bone names to the animator's skeleton once and caches the indices. An empty
// result means there is no mapping. References and pointers into it last until ClearBoneMapping or
// the next binding.
const std::vector<uint16_t>& SkinnedMeshRenderer::GetBoneMapping()
{
    // The second test remembers failure: without it, a renderer that cannot be bound would repeat
    // the lookup, and its error message, on each call.
    if (!m_BoneMapping.empty() || m_MappingTried)
        return m_BoneMapping;
    ClearBoneMapping();
    // Set after ClearBoneMapping, which resets it, and before the early returns below, so that
    // each of them counts as an attempt.
    m_MappingTried = true;
    Mesh* mesh = GetCachedMesh();
    if (!mesh)
        return m_BoneMapping;
    const std::vector<uint32_t>& hashes = mesh->GetBoneNameHashes();
    // Hashes and bind poses are parallel arrays, one entry per bone. If their sizes differ, index
    // i would not mean the same bone in both.
    if (hashes.size() != mesh->GetBindposes().size())
    {
        ErrorStringObject("Bones do not match bindpose.", mesh->GetInstanceID());
        return m_BoneMapping;
    }
    Component* animator = GetBoneMappingAnimator();
    if (!animator || hashes.empty())
        return m_BoneMapping;
    m_BoneMapping.resize(hashes.size());
    if (!SkinnedBoneService::Get().BindBonesToSkeleton(*animator, hashes.data(), int(hashes.size()),
                                                      m_BoneMapping.data()))
        m_BoneMapping.clear();
    // Watched even after a failure: the animator's next binding is the moment to try again.
    m_MappingAnimator = animator;
    animator->AddEventCallback(OnAnimatorEvent, this);
    return m_BoneMapping;
}

// Fills out with count bone-to-world matrices, from the animator or from m_Bones. On false the
// contents of out are not to be used. More bones than count are accepted, fewer are not.
bool SkinnedMeshRenderer::GetBoneWorldMatrices(Matrix4x4f* out, int count)
{
    if (UsesAnimatorBones())
    {
        const std::vector<uint16_t>& mapping = GetBoneMapping();
        if (int(mapping.size()) < count || !m_MappingAnimator)
            return false;
        return SkinnedBoneService::Get().GetBoneTransforms(*m_MappingAnimator, mapping.data(), count, out);
    }
    if (int(m_Bones.size()) < count)
        return false;
    // One live bone is enough. A missing bone gets the identity as its world matrix, so vertices
    // bound to it stay near the world origin. If all are missing, or count is 0, the answer is
    // false.
    bool any = false;
    for (int i = 0; i < count; ++i)
    {
        if (Transform* bone = m_Bones[size_t(i)])
        {
            bone->GetLocalToWorldMatrix(out[i]);
            any = true;
        }
        else
            out[i].SetIdentity();
    }
    return any;
}

// Here root is a world-to-root matrix, usually the inverse of the root's position and rotation, so
// the results map bone space to root space. out serves as input and output.
bool SkinnedMeshRenderer::GetBoneMatricesRelative(const Matrix4x4f& root, Matrix4x4f* out, int count)
{
    if (!GetBoneWorldMatrices(out, count))
        return false;
    for (int i = 0; i < count; ++i)
        out[i] = root * out[i];
    return true;
}

// Builds the matrices the skinning kernels use. Read from right to left, root * bone * bind pose
// takes a vertex from mesh space to bone space, to the world and then to the root's space.
bool SkinnedMeshRenderer::GetSkinMatrices(const Matrix4x4f& root, Matrix4x4f* out, int count)
{
    Mesh* mesh = GetCachedMesh();
    if (!mesh || int(mesh->GetBindposes().size()) < count)
        return false;
    if (!GetBoneMatricesRelative(root, out, count))
    {
        // Assigned bones that yield nothing are a failure. With animator bones the mesh is still
        // drawn, unposed.
        if (!UsesAnimatorBones() || !m_MappingTried)
            return false;
        // No skeleton to follow: the mesh as stored, in the root's space.
        std::fill_n(out, count, Matrix4x4f::identity);
        return true;
    }
    const std::vector<Matrix4x4f>& bindPoses = mesh->GetBindposes();
    for (int i = 0; i < count; ++i)
        out[i] = out[i] * bindPoses[size_t(i)];
    return true;
}

// The deferred form of GetSkinMatrices: it queues the work instead of doing it. The request keeps
// raw pointers to the pose, the mapping, the bind poses and out, so all of them must stay alive
// and unchanged until RunAnimationRequests returns. On false nothing was queued, and the caller
// computes the matrices itself.
bool SkinnedMeshRenderer::RequestAnimatorSkinMatrices(const Matrix4x4f& root, Matrix4x4f* out, int count,
                                                      std::vector<SkinnedBoneJobData>& requests)
{
    Mesh* mesh = GetCachedMesh();
    if (!UsesAnimatorBones() || !mesh || int(mesh->GetBindposes().size()) < count)
        return false;
    const std::vector<uint16_t>& mapping = GetBoneMapping();
    if (int(mapping.size()) < count || !m_MappingAnimator)
        return false;
    SkinnedBoneService& service = SkinnedBoneService::Get();
    const SkeletonPose* pose = service.GetGlobalSpaceSkeletonPose(*m_MappingAnimator);
    if (!pose || !service.GetSkinningJob())
        return false;
    requests.push_back({pose, mapping.data(), root, count, mesh->GetBindposes().data(), out});
    return true;
}

// Runs the queued matrix jobs and returns when they are done. The jobs receive pointers to
// elements of requests, so the vector must not grow or shrink meanwhile. Without a scheduler or a
// job group the work runs here, one request after another.
void SkinnedMeshRenderer::RunAnimationRequests(std::vector<SkinnedBoneJobData>& requests)
{
    if (requests.empty())
        return;
    const SkinnedBoneJobFunction job = SkinnedBoneService::Get().GetSkinningJob();
    if (!job)
        return;
    JobScheduler* jobs = GetJobScheduler();
    const JobGroupID group = jobs ? jobs->BeginGroup(int(requests.size())) : kInvalidJobGroupID;
    if (group == kInvalidJobGroupID)
    {
        for (SkinnedBoneJobData& request : requests)
            job(&request);
        return;
    }
    for (SkinnedBoneJobData& request : requests)
        jobs->SubmitJob(group, job, &request, nullptr);
    jobs->WaitForGroup(group);
}

// Encloses the mesh's per-bone boxes, each moved by its bone's matrix. The boxes are in bone
// space, hence no bind pose here, and out ends up in whatever space the matrices lead to: world or
// root.
bool SkinnedMeshRenderer::CalculateBoneBasedBounds(const Matrix4x4f* boneMatrices, int count, MinMaxAABB& out)
{
    Mesh* mesh = GetCachedMesh();
    // A vertex influenced by a bone at or past count would lie outside the result, so such a mesh
    // gets no box.
    if (!mesh || !mesh->SkinNamesOnlyBonesBelow(count))
        return false;
    const std::vector<MinMaxAABB>& boxes = mesh->GetBoneBounds();
    if (int(boxes.size()) < count)
        return false;
    MinMaxAABB result;
    for (int i = 0; i < count; ++i)
    {
        const MinMaxAABB& box = boxes[size_t(i)];
        // An invalid box adds nothing. If that goes for all bones, the result itself is invalid
        // while the method still returns true, so callers test IsValid as well.
        if (!box.IsValid())
            continue;
        const AABB moved = TransformAABBByMatrix(AABB(box), boneMatrices[i]);
        result.Encapsulate(moved.GetMin());
        result.Encapsulate(moved.GetMax());
    }
    out = result;
    return true;
}

// ---- Bounds

void SkinnedMeshRenderer::UpdateLocalAABB()
{
}

// Recomputes the drawing matrix and the world and local bounds, and clears the dirty flags. The
// box comes from the live bones, from m_AABB, or, while m_DirtyAABB is set, from a calculation
// stored in m_AABB.
void SkinnedMeshRenderer::UpdateTransformInfo()
{
    Transform& root = GetRootTransform();
    Vector3f position;
    Quaternionf rotation;
    const uint8_t type = root.GetPositionRotationAndType(position, rotation);
    Mesh* mesh = GetCachedMesh();
    const bool skinned = mesh && !mesh->GetSkin().empty();
    Matrix4x4f rootTR;
    rootTR.SetTR(position, rotation);
    Matrix4x4f full;
    root.GetLocalToWorldMatrix(full);
    // Skinned vertices are made relative to the root's position and rotation only, so they already
    // contain its scale. Under a root scaled by 2, a vertex 1 unit out is skinned to 2; drawing it
    // with the full matrix would put it at 4.
    if (skinned || !mesh || type == 0)
    {
        m_TransformInfo.worldMatrix = rootTR;
        m_TransformInfo.transformType = type & kOddNegativeScale;
        m_TransformInfo.invScale = 1.0f;
    }
    else
    {
        // Blend shapes alone under a scaled root: drawn with the scale.
        m_TransformInfo.worldMatrix = full;
        float uniform = 1.0f;
        m_TransformInfo.transformType = ClassifyMatrixScale(full, uniform);
        m_TransformInfo.invScale = uniform != 0.0f ? 1.0f / uniform : 1.0f;
    }
    m_TransformDirty = false;
    m_BoundsDirty = false;

    if (m_UpdateWhenOffscreen && skinned)
    {
        const int count = int(mesh->GetBindposes().size());
        MatrixScratch matrices(count);
        MinMaxAABB box;
        // These matrices lead to world space, so the world box comes first and the local one is
        // derived from it. If a step fails, the code falls through to the stored box.
        if (GetBoneWorldMatrices(matrices.Get(), count) && CalculateBoneBasedBounds(matrices.Get(), count, box) &&
            box.IsValid())
        {
            m_TransformInfo.worldAABB = AABB(box);
            m_TransformInfo.localAABB = InverseTransformAABB(m_TransformInfo.worldAABB, position, rotation);
            return;
        }
    }
    if (m_DirtyAABB)
    {
        m_DirtyAABB = false;
        if (mesh && !skinned)
            m_AABB = mesh->GetBounds();
        else
        {
            // No stored box yet: one is measured from the current pose, in the root's space, and
            // kept.
            const int count = mesh ? int(mesh->GetBindposes().size()) : 0;
            MatrixScratch matrices(count);
            Matrix4x4f inverse;
            inverse.SetTRInverse(position, rotation);
            MinMaxAABB box;
            if (mesh && GetBoneMatricesRelative(inverse, matrices.Get(), count) &&
                CalculateBoneBasedBounds(matrices.Get(), count, box) && box.IsValid())
                m_AABB = AABB(box);
            else
            {
                m_AABB = AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
                // The bones gave no box this time. The flag stays set so that the next update
                // tries again instead of keeping the empty box.
                m_DirtyAABB = true;
            }
        }
    }
    if (type == 0)
    {
        m_TransformInfo.worldAABB = TransformAABB(m_AABB, position, rotation);
        m_TransformInfo.localAABB = m_AABB;
    }
    else
    {
        m_TransformInfo.worldAABB = TransformAABBByMatrix(m_AABB, full);
        // The inverse holds no scale, so inverse * full cancels position and rotation and leaves
        // the scale: under an x scale of 2, a half-width of 1 becomes 2.
        Matrix4x4f inverse;
        inverse.SetTRInverse(position, rotation);
        m_TransformInfo.localAABB = TransformAABBByMatrix(m_AABB, inverse * full);
    }
}

// ---- Skinning

bool SkinnedMeshRenderer::EnsureSkinVertexBuffer(bool hasBones, bool hasBlendShapes, bool useGPU, int flags)
{
    if (!hasBones && !hasBlendShapes)
        return false;
    Mesh* mesh = GetCachedMesh();
    const bool allowed = (flags & kSkinNoVertexBuffer) == 0;
    if (!allowed || !IsGfxDevice())
        return allowed ? false : true;
    GfxDevice& device = GetGfxDevice();
    bool created = false;
    const int wantedMode = useGPU ? int(kStreamModeWritable) : int(kStreamModeDynamic);
    // Stream 0 is writable for skinning on the device and dynamic for the processor. A renderer
    // that switches sides gets a new buffer.
    if (m_VBO && !hasBlendShapes && m_VBO->GetVertexStreamMode(0) != wantedMode)
    {
        device.DeleteVBO(m_VBO);
        m_VBO = nullptr;
    }
    if (!m_VBO)
    {
        m_VBO = device.CreateVBO();
        if (!m_VBO)
            return false;
        m_VBO->SetVertexStreamMode(0, hasBlendShapes ? int(kStreamModeDynamic) : wantedMode);
        // The device writes the skinned vertices straight into stream 0.
        if (useGPU && !hasBlendShapes)
            m_VBO->UseAsStreamOutput();
        created = true;
    }
    // An intact buffer of an unchanged mesh needs no copy, since skinning rewrites stream 0. A new
    // buffer, a changed mesh or lost contents all require a full upload.
    if (!created && !m_MeshChanged && !m_VBO->IsVertexBufferLost())
        return true;
    if (!mesh->CopyToVBO(m_ChannelMask, *m_VBO))
        return false;
    m_MeshChanged = false;
    // The copied mesh data may differ from what the device's skinning source was built from, so
    // UpdateGPUSkinSource has to rebuild that too.
    m_GPUSkinSourceDirty = true;
    return true;
}

// Describes the mesh to the device's skinning and uploads the source vertices and influences only
// when something changed. The comparison has to come before the setters, which overwrite the old
// values.
void SkinnedMeshRenderer::UpdateGPUSkinSource(Mesh& mesh, int bonesPerVertex, const void* influences)
{
    GPUSkinningInfo& skin = *m_GPUSkinning;
    const VertexData& vertices = mesh.GetVertexData();
    const StreamInfo& stream = vertices.GetStream(0);
    const int vertexCount = int(mesh.GetVertexCount());
    // A new description needs new source records: the device builds them from it.
    if (skin.GetVertexCount() != vertexCount || skin.GetChannelMask() != stream.channelMask ||
        skin.GetSourceStride() != stream.stride || skin.GetBonesPerVertex() != bonesPerVertex)
        m_GPUSkinSourceDirty = true;
    skin.SetVertexCount(vertexCount);
    skin.SetChannelMask(stream.channelMask);
    skin.SetSourceStride(stream.stride);
    skin.SetBonesPerVertex(bonesPerVertex);
    skin.SetDestVBO(m_VBO);
    if (!m_GPUSkinSourceDirty)
        return;
    m_GPUSkinSourceDirty = false;
    VertexBufferData source;
    mesh.GetVertexBufferData(source, m_ChannelMask);
    GetGfxDevice().UpdateSkinSourceData(m_GPUSkinning, &source, static_cast<const BoneInfluence*>(influences), true);
}

// Decides how this renderer is skinned and fills info with all the job needs. On false, info holds
// nothing to release; on true, the caller has to pass it on or release it. With requests given,
// the matrices may merely be queued, and RunAnimationRequests must run before info is used.
bool SkinnedMeshRenderer::PrepareSkin(uint32_t channelMask, int flags, SkinMeshInfo& info,
                                      std::vector<SkinnedBoneJobData>* requests)
{
    m_NeedsSkin = false;
    Mesh* mesh = GetCachedMesh();
    if (!mesh || mesh->GetSubMeshCount() == 0 || mesh->GetVertexData().GetDataPtr() == nullptr)
        return false;
    const int bones = int(mesh->GetBindposes().size());
    const int active = GetActiveBlendShapeCount();
    bool hasBones = false;
    bool hasBlendShapes = false;
    // Without bones, having channels is enough even if all weights are 0: the unchanged vertices
    // still have to reach the buffer, or nothing could be drawn.
    if (bones < 1)
        hasBlendShapes = mesh->GetBlendShapeChannelCount() > 0;
    else
    {
        // The kernels index the matrix array by the influences' bone numbers, so one number out of
        // range would read past its end.
        if (!mesh->SkinNamesOnlyBonesBelow(bones))
        {
            ErrorStringObject("Bone influences do not match bones.", GetInstanceID());
            return false;
        }
        if (!mesh->GetSkin().empty())
        {
            hasBones = true;
            hasBlendShapes = active > 0;
        }
        else
            hasBlendShapes = mesh->GetBlendShapeChannelCount() > 0;
    }
    // The device could not skin this mesh: it stays on the processor from now on.
    if (m_GPUSkinning && m_GPUSkinning->HasFailed() && IsGfxDevice())
    {
        GetGfxDevice().DeleteGPUSkinningInfo(m_GPUSkinning);
        m_GPUSkinning = nullptr;
    }
    PlayerSettings* settings = GetPlayerSettings();
    // A skeleton larger than the device's skinning takes stays on the processor.
    const bool useGPU = !m_Cloth && m_GPUSkinning && settings && settings->GetGPUSkinning() &&
                        (flags & kSkinAllowGPU) && hasBones && !hasBlendShapes &&
                        mesh->GetSkin().size() >= mesh->GetVertexCount() &&
                        HasPackedSkinStream(mesh->GetVertexData()) && bones <= m_GPUSkinning->GetMaxBones();

    mesh->AddColorChannelIfRequested(channelMask);
    // Stored before the call below, because EnsureSkinVertexBuffer copies the channels named in
    // m_ChannelMask.
    m_ChannelMask = mesh->GetAvailableChannels();
    if (!EnsureSkinVertexBuffer(hasBones, hasBlendShapes, useGPU, flags))
        return false;

    // The counts come before Allocate, which makes room for the matrices and weights written
    // further down.
    info.boneCount = hasBones ? bones : 0;
    info.blendshapeCount = hasBlendShapes ? active : 0;
    info.vertexCount = int(mesh->GetVertexCount());
    info.memExport = useGPU;
    info.Allocate();

    if (hasBones)
    {
        // 0 means follow the quality settings. Just 1, 2 and 4 influences are used, so any other
        // value, such as 3, becomes 4.
        int quality = m_Quality;
        if (quality == 0)
            if (QualitySettings* qualities = GetQualitySettings())
                quality = qualities->GetCurrent().blendWeights;
        info.bonesPerVertex = quality == 1 || quality == 2 ? quality : 4;
        info.compactSkin = mesh->GetSkinCache(info.bonesPerVertex);
        Transform& root = GetRootTransform();
        Matrix4x4f rootMatrix;
        if (flags & kSkinRootTranslationOnly)
            rootMatrix.SetTranslate(-root.GetPosition());
        else
        {
            Vector3f position;
            Quaternionf rotation;
            root.GetPositionAndRotation(position, rotation);
            rootMatrix.SetTRInverse(position, rotation);
        }
        if (!info.compactSkin)
        {
            info.Release();
            return false;
        }
        // Queue the work if possible, else compute it now. Once a request is queued it points at
        // info.cachedPose, so no path below may release info or return false.
        if (!(requests && RequestAnimatorSkinMatrices(rootMatrix, info.cachedPose, bones, *requests)) &&
            !GetSkinMatrices(rootMatrix, info.cachedPose, bones))
        {
            info.Release();
            return false;
        }
    }
    if (info.blendshapeCount > 0)
    {
        std::copy_n(m_BlendShapeWeights.begin(), info.blendshapeCount, info.blendshapeWeights);
        info.blendshapes = &mesh->GetBlendShapeData();
    }

    const VertexData& vertices = mesh->GetVertexData();
    const StreamInfo& stream = vertices.GetStream(0);
    info.inVertices = vertices.GetDataPtr() + stream.offset;
    info.inStride = stream.stride;
    info.outStride = stream.stride;
    if (stream.channelMask & ~kSkinnedChannels)
        ErrorStringObject(Format("Skinned mesh stream should contain only positions, normals and tangents. "
                                 "channelMask was %x",
                                 stream.channelMask),
                          GetInstanceID());
    if (useGPU)
    {
        UpdateGPUSkinSource(*mesh, info.bonesPerVertex, info.compactSkin);
        return true;
    }
    info.skinNormals = (stream.channelMask & kNormalBit) != 0;
    info.skinTangents = (stream.channelMask & kTangentBit) != 0;
    info.normalOffset = vertices.GetChannel(kShaderChannelNormal).offset;
    info.tangentOffset = vertices.GetChannel(kShaderChannelTangent).offset;
    // The cloth pass keeps its vertices in memory, since the physics module reads them and
    // UploadClothVertices copies them to the buffer later.
    if (flags & kSkinIntoByteBuffer)
    {
        m_SkinnedVertices.resize(size_t(info.vertexCount) * size_t(info.outStride));
        info.outVertices = m_SkinnedVertices.data();
    }
    return true;
}

// Hands a prepared record to the device, which has to lie between BeginSkinning and EndSkinning.
// lastGPU marks the last record of the batch that is skinned on the device.
void SkinnedMeshRenderer::SkinMesh(SkinMeshInfo& info, bool lastGPU, uint32_t fence, int flags)
{
    GfxDevice& device = GetGfxDevice();
    if (info.memExport)
    {
        device.UpdateSkinBonePoses(m_GPUSkinning, info.boneCount, info.cachedPose ? info.cachedPose->GetPtr() : nullptr);
        // The matrices are released right after the device was given them, so UpdateSkinBonePoses
        // must not keep the pointer.
        info.Release();
        device.SkinOnGPU(m_GPUSkinning, lastGPU);
        return;
    }
    // The jobs read the mesh's vertices after this call returns. The fence marks the mesh as in
    // use, and whoever rewrites its vertices waits on it, as BakeMesh does for its target.
    if (Mesh* mesh = GetCachedMesh())
        mesh->SetCurrentCPUFence(fence);
    device.SkinMesh(info, (flags & kSkinIntoByteBuffer) ? nullptr : m_VBO);
}

// Skins this one renderer outside the frame's pass. Flags of 0 leave out kSkinAllowGPU, so the
// work is done on the processor. EndSkinning and the fence follow even if PrepareSkin fails, to
// match BeginSkinning.
bool SkinnedMeshRenderer::SkinImmediate(uint32_t channelMask)
{
    if (!IsGfxDevice())
        return false;
    GfxDevice& device = GetGfxDevice();
    const uint32_t fence = device.GetNextCPUFence();
    device.BeginSkinning(1);
    SkinMeshInfo info;
    const bool prepared = PrepareSkin(channelMask, 0, info);
    if (prepared)
        SkinMesh(info, false, fence, 0);
    device.EndSkinning();
    device.InsertCPUFence();
    return prepared;
}

// Skins the listed renderers in one batch. The main pass takes those without a cloth, the other
// pass those with one, so a renderer belongs to exactly one pass. skinned, if given, receives the
// renderers that were prepared, ready for UploadClothVertices.
void SkinnedMeshRenderer::UpdateAllSkinnedMeshes(bool mainPass, std::vector<SkinnedMeshRenderer*>* skinned)
{
    if (!IsGfxDevice())
        return;
    // The player is always playing: the cloth pass roots its vertices at the
    // root's position and keeps them in world orientation.
    const int flags = mainPass ? kSkinAllowGPU : (kSkinIntoByteBuffer | kSkinRootTranslationOnly);
    const size_t length = GetSkinnedListLength();
    std::vector<SkinnedMeshRenderer*> kept;
    // Sized for the whole list in advance, so that records never move while they are filled.
    // records[i] belongs to kept[i]; when PrepareSkin declines, its slot goes to the next
    // renderer.
    std::vector<SkinMeshInfo> records(length);
    kept.reserve(length);
    int lastGPU = -1;
    // Renderers on animator skeletons: their matrices come from one job group, before any skinning job.
    std::vector<SkinnedBoneJobData> requests;
    for (SkinnedMeshRenderer& renderer : SkinnedList())
    {
        if (mainPass == (renderer.m_Cloth != nullptr))
            continue;
        SkinMeshInfo& info = records[kept.size()];
        if (!renderer.PrepareSkin(renderer.m_ChannelMask, flags, info, &requests))
            continue;
        if (info.memExport)
            lastGPU = int(kept.size());
        kept.push_back(&renderer);
    }
    // Has to finish before the skinning loop, which reads the matrices these jobs write.
    RunAnimationRequests(requests);
    // What each cloth takes, read before the device takes the records.
    struct ClothTargets
    {
        unsigned char* positions;
        unsigned char* normals;
        unsigned char* tangents;
        int stride;
    };
    std::vector<ClothTargets> targets;
    if (!mainPass)
        for (size_t i = 0; i < kept.size(); ++i)
        {
            const SkinMeshInfo& info = records[i];
            unsigned char* out = static_cast<unsigned char*>(info.outVertices);
            // Normals and tangents are passed as null when they were not skinned, so that stale
            // memory is not taken for directions.
            targets.push_back({out, out && info.skinNormals ? out + info.normalOffset : nullptr,
                               out && info.skinTangents ? out + info.tangentOffset : nullptr, info.outStride});
        }
    if (!kept.empty())
    {
        GfxDevice& device = GetGfxDevice();
        const uint32_t fence = device.GetNextCPUFence();
        device.BeginSkinning(int(kept.size()));
        for (size_t i = 0; i < kept.size(); ++i)
            kept[i]->SkinMesh(records[i], int(i) == lastGPU, fence, flags);
        device.EndSkinning();
        device.InsertCPUFence();
    }
    if (!mainPass)
        if (PhysicsModuleInterface* physics = GetPhysicsInterface())
            for (size_t i = 0; i < kept.size(); ++i)
                if (kept[i]->m_Cloth && targets[i].positions)
                    physics->SkinnedClothSkinningHook(*kept[i]->m_Cloth, targets[i].positions, targets[i].normals,
                                                      targets[i].tangents, targets[i].stride);
    if (skinned)
        *skinned = kept;
}

// Copies the vertices kept in memory by the cloth pass into stream 0 of each renderer's buffer.
// Renderers without kept vertices or without a buffer are passed over.
void SkinnedMeshRenderer::UploadClothVertices(const std::vector<SkinnedMeshRenderer*>& renderers)
{
    for (SkinnedMeshRenderer* renderer : renderers)
    {
        if (renderer->m_SkinnedVertices.empty() || !renderer->m_VBO)
            continue;
        VertexStreamMapping mapping;
        if (!renderer->m_VBO->MapVertexStream(mapping, 0))
            continue;
        if (mapping.data)
        {
            const size_t room = size_t(std::max(mapping.stride, 0)) * size_t(std::max(mapping.vertexCount, 0));
            // Bounded by both sizes, since the buffer and the kept vertices may differ in length:
            // 400 bytes of room and 480 kept bytes copy 400.
            std::memcpy(mapping.data, renderer->m_SkinnedVertices.data(),
                        std::min(room, renderer->m_SkinnedVertices.size()));
        }
        // Follows each successful map, even one that returned no data.
        renderer->m_VBO->UnmapVertexStream(0);
    }
}

// ---- Drawing

void SkinnedMeshRenderer::Render(int subsetIndex, const ChannelAssignments& channels)
{
    Mesh* mesh = GetCachedMesh();
    if (!mesh || !IsGfxDevice())
        return;
    if (mesh->GetSkin().empty() && mesh->GetBlendShapeChannelCount() == 0)
    {
        ErrorStringObject("SkinnedMeshRenderer requires a mesh with skinning or blendshape information.",
                          GetInstanceID());
        return;
    }
    // PrepareSkin clears m_NeedsSkin and the upload clears m_MeshChanged, so a renderer handled by
    // the frame's pass goes straight to drawing.
    if (m_NeedsSkin || m_MeshChanged || !m_VBO || m_VBO->IsVertexBufferLost())
    {
        uint32_t mask = channels.GetSourceMask();
        if (m_Cloth)
            mask |= kNormalBit;
        if (!SkinImmediate(mask))
            return;
    }
    if (m_CustomProperties)
        GetGfxDevice().SetMaterialProperties(*m_CustomProperties);
    if (mesh->GetSubMeshCount() == 0 || !m_VBO)
        return;
    const int last = int(mesh->GetSubMeshCount()) - 1;
    // An index past the end draws the last submesh: with two submeshes, index 5 draws submesh 1.
    const SubMesh& subMesh = mesh->GetSubMesh(uint32_t(std::clamp(subsetIndex, 0, std::max(last, 0))));
    m_VBO->DrawVBO(channels, subMesh.firstByte, subMesh.indexCount, static_cast<GfxPrimitiveType>(subMesh.topology),
                   subMesh.firstVertex, subMesh.vertexCount);
}

// ---- Baking

void SkinnedMeshRenderer::BakeMesh(Mesh& target)
{
    Mesh* mesh = GetCachedMesh();
    if (!mesh)
        return;
    // Baked vertices are in the renderer's own space, whatever the root bone.
    const PPtr<Transform> rootBone = m_RootBone;
    // With the reference cleared, GetRootTransform falls back to the renderer's own transform. It
    // is put back at the end, so no path in between may return early.
    m_RootBone = PPtr<Transform>();
    SkinMeshInfo info;
    if (PrepareSkin(mesh->GetAvailableChannels(), kSkinNoVertexBuffer, info) && &target != mesh)
    {
        // Jobs of an earlier batch may still be reading target's vertices, so they must finish
        // before the resize replaces them.
        target.WaitForCPUFence();
        target.SetBoneWeights(nullptr, 0);
        const VertexData& source = mesh->GetVertexData();
        target.ResizeVertices(mesh->GetVertexCount(), mesh->GetAvailableChannels(), source.GetStreamsLayout(),
                              source.GetChannelsLayout());
        const VertexData& baked = target.GetVertexData();
        info.outVertices = baked.GetDataPtr() + baked.GetStream(0).offset;
        // The job steps through the output by the source's stride; if the target's first stream
        // were laid out differently, it would write to the wrong places.
        if (baked.GetDataPtr() && baked.GetStream(0).stride == info.outStride)
            SkinMeshJob(&info);
        info.Release();
        // Skinning writes just the first stream's positions, normals and tangents; the rest of the
        // mesh comes from the source.
        target.CopyUnskinnedDataFrom(*mesh);
        target.SetChannelsDirty(target.GetAvailableChannels(), true);

        Matrix4x4f inverse;
        Vector3f position;
        Quaternionf rotation;
        GetTransform().GetPositionAndRotation(position, rotation);
        inverse.SetTRInverse(position, rotation);
        const int count = int(mesh->GetBindposes().size());
        MatrixScratch matrices(count);
        MinMaxAABB box;
        // The box is measured from the bones in the renderer's space, like the vertices. Without
        // bones, or if no valid box results, target's own bounds are left alone.
        if (count > 0 && GetBoneMatricesRelative(inverse, matrices.Get(), count) &&
            CalculateBoneBasedBounds(matrices.Get(), count, box) && box.IsValid())
            target.SetLocalAABBQuietly(AABB(box));
    }
    m_RootBone = rootBone;
}

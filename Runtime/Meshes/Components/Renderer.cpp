/*
 * Keeps a renderer's place in the scene registry, its bounds, its materials and its sort key in
 * step with its game object. Enabling, moving or resizing only marks state or queues the renderer;
 * once a frame UpdateAllRenderersForFrame drains the two lists, and UpdateSceneRegistration then
 * adds, refreshes or removes the scene node. Leaving the scene happens at once. A handle of -1
 * means not registered. A non-empty subset list marks a statically batched renderer, which takes
 * its transform from the batch root instead of its own game object.
 */
#include "Runtime/Meshes/Components/Renderer.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/RenderingCore/LODGroup.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/TagsAndLayers/TagManager.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"

#include <cmath>

IMPLEMENT_CLASS_HAS_INIT(Renderer)

namespace
{
// Renderers whose registration must be looked at again in the next pass.
IntrusiveList<Renderer>& PendingRenderers()
{
    // Built on first use, so it exists whenever the first renderer asks for it, whatever the
    // start-up order.
    static IntrusiveList<Renderer> list;
    return list;
}

// What a statically batched renderer whose root is gone draws with.
InstanceID s_IdentityTransform = 0;

// Bit 0x10 of a game object's message mask: it carries a tree.
constexpr uint32_t kTreeInterestBit = 0x10;

// Object event codes.
constexpr int kRendererBecameVisibleEvent = 0;
constexpr int kRendererBecameInvisibleEvent = 1;

void OnTransformChangedHandler(Object* receiver, int, MessageData& data)
{
    static_cast<Renderer*>(receiver)->TransformChanged(data.GetInt());
}

void OnLayersChangedHandler(Object* receiver, int, MessageData&)
{
    Renderer& renderer = *static_cast<Renderer*>(receiver);
    // An unregistered renderer can ignore the change: UpdateSceneInfo reads the current layer when
    // it registers.
    if (renderer.IsInScene())
        if (SceneRendererRegistry* scene = GetSceneRendererRegistryPtr())
            scene->SetNodeLayer(renderer.GetSceneHandle(), renderer.GetLayer());
}
} // namespace

Renderer::Renderer(MemoryLabel label, ObjectCreationMode mode, RendererType type)
    : Component(label, mode),
      RendererBase(type),
      m_Enabled(true),
      m_Visible(true),
      m_UseLightProbes(false),
      m_SortingLayer(0),
      m_SortingOrder(0),
      m_SortingLayerID(0),
      m_SceneHandle(-1),
      m_Materials(label),
      m_SubsetIndices(label),
      m_PendingNode(this), m_UpdateNode(this)
{
}

Renderer::~Renderer()
{
    // The block is owned through a raw pointer, so it is released here.
    delete m_CustomProperties;
    m_CustomProperties = nullptr;
}

void Renderer::InitializeClass()
{
    RegisterMessageCallback(ClassID(Renderer), kOnTransformChanged, &OnTransformChangedHandler, kIntMessageParameter);
    RegisterMessageCallback(ClassID(Renderer), kOnLayersChanged, &OnLayersChangedHandler, 0);
}

void Renderer::CleanupClass()
{
    // Only the ID is forgotten; the holder object is not destroyed here.
    s_IdentityTransform = 0;
    PendingRenderers().clear();
}

// ---- Object and Component operations

void Renderer::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    if ((loadMode & kDidLoadFromDisk) == 0)
        SetVisible(m_Visible);
    GameObject* gameObject = GetGameObjectPtr();
    // Registration waits for the next pass. An inactive object's renderer is taken off the queue
    // instead.
    SetPendingSceneUpdate(gameObject && gameObject->IsActiveInHierarchy());
    // The key is derived from the layer and order and is not stored itself.
    UpdateSortKey();
}

void Renderer::CheckConsistency()
{
    Super::CheckConsistency();
    FixSubsetIndices();
}

void Renderer::FixSubsetIndices()
{
    // An empty list means not statically batched and must stay empty: filling it would switch the
    // renderer to the batch root's transform.
    if (m_SubsetIndices.empty() || m_SubsetIndices.size() == m_Materials.size())
        return;
    const size_t oldSize = m_SubsetIndices.size();
    m_SubsetIndices.resize(m_Materials.size());
    // Added slots point at the sub-mesh of their own number: indices 4 and 5 grown to four
    // materials become 4, 5, 2, 3. When the list shrinks the loop does nothing.
    for (size_t i = oldSize; i < m_SubsetIndices.size(); ++i)
        m_SubsetIndices[i] = static_cast<UInt32>(i);
    BoundsChanged();
}

void Renderer::ResetForNewInstance()
{
    Super::ResetForNewInstance();
    SetMaterialCount(1);
}

void Renderer::SetTransformChangeInterest(uint32_t mask)
{
    Super::SetTransformChangeInterest(mask);
    if (!IsInScene())
        return;
    if (SceneRendererRegistry* scene = GetSceneRendererRegistryPtr())
    {
        GameObject* gameObject = GetGameObjectPtr();
        // Refreshes the tree flag on the registered node straight away; for others UpdateSceneInfo
        // writes it at registration.
        scene->SetNodeGameObjectFlag(m_SceneHandle,
                                     gameObject && (gameObject->GetSupportedMessageMask() & kTreeInterestBit) != 0);
    }
}

void Renderer::Deactivate(DeactivationMode mode)
{
    Super::Deactivate(mode);
    RemoveFromScene();
    // Without this the next pass would still visit a renderer that has been deactivated.
    m_PendingNode.RemoveFromList();
}

// ---- Scene registration

bool Renderer::ShouldBeInScene() const
{
    if (!m_Enabled || !m_Visible)
        return false;
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject && gameObject->IsActiveInHierarchy();
}

void Renderer::RemoveFromScene()
{
    if (m_SceneHandle == -1)
        return;
    if (SceneRendererRegistry* scene = GetSceneRendererRegistryPtr())
        scene->RemoveRenderer(m_SceneHandle);
    // Cleared before the invisible callbacks run, so code they reach sees a renderer already out
    // of the scene, and a nested call to this method returns at the top.
    m_SceneHandle = -1;
    if (m_IsVisibleInScene)
        RendererBecameInvisible();
}

void Renderer::SetEnabled(bool enabled)
{
    m_Enabled = enabled;
    // Passes the unchanged visible flag through SetVisible because ShouldBeInScene weighs both
    // flags together.
    SetVisible(m_Visible);
}

void Renderer::SetVisible(bool visible)
{
    m_Visible = visible;
    const bool wanted = ShouldBeInScene();
    // Compares with the actual registration, not with the old flag. A renderer that is queued but
    // no longer wanted may stay queued, since the pass asks ShouldBeInScene again.
    if (wanted == IsInScene())
        return;
    if (wanted)
    {
        // Joining is deferred to the pass, while leaving takes effect immediately below.
        SetPendingSceneUpdate(true);
        return;
    }
    RemoveFromScene();
    m_PendingNode.RemoveFromList();
    InvokeEvent(kRendererBecameInvisibleEvent);
}

void Renderer::SetPendingSceneUpdate(bool pending)
{
    if (pending)
    {
        // The node may already be linked, either in this list or in the running pass, and must not
        // be linked twice.
        if (!m_PendingNode.IsInList())
            PendingRenderers().push_back(m_PendingNode);
    }
    else
        m_PendingNode.RemoveFromList();
}

void Renderer::ProcessPendingSceneUpdates()
{
    // Only the renderers queued before the pass: one that queues itself again
    // (a trail updates once a frame that way) waits for the next pass instead
    // of running for ever. A renderer queued by another's update during the
    // pass waits too.
    IntrusiveList<Renderer>& pending = PendingRenderers();
    IntrusiveList<Renderer> thisPass;
    while (!pending.empty())
    {
        Renderer& renderer = pending.front();
        // A node belongs to one list at a time, so it leaves the shared list before it joins this
        // pass.
        renderer.m_PendingNode.RemoveFromList();
        thisPass.push_back(renderer.m_PendingNode);
    }
    // One at a time from the front: an update may drop or destroy renderers still waiting.
    while (!thisPass.empty())
    {
        Renderer& renderer = thisPass.front();
        // Unlinked before the update, so the renderer can queue itself again for the next pass,
        // and the loop still ends if the update destroys it.
        renderer.m_PendingNode.RemoveFromList();
        renderer.UpdateSceneRegistration();
    }
}

static IntrusiveList<Renderer>& RendererUpdateList()
{
    static IntrusiveList<Renderer> list;
    return list;
}

void Renderer::SetInUpdateList(bool inList)
{
    if (inList == m_UpdateNode.IsInList())
        return;
    if (inList)
        RendererUpdateList().push_back(m_UpdateNode);
    else
        m_UpdateNode.RemoveFromList();
}

void Renderer::ProcessUpdateList()
{
    // One at a time from the front: an update may drop or destroy renderers still waiting.
    IntrusiveList<Renderer>& list = RendererUpdateList();
    // Works on the live list rather than on a snapshot, so a renderer added while the loop runs is
    // updated in the same call.
    while (!list.empty())
    {
        Renderer& renderer = list.front();
        renderer.m_UpdateNode.RemoveFromList();
        renderer.UpdateRenderer();
    }
}

void Renderer::UpdateRenderer()
{
    UpdateSceneRegistration();
}

void Renderer::UpdateSceneRegistration()
{
    if (ShouldBeInScene())
    {
        SceneRendererRegistry* scene = GetSceneRendererRegistryPtr();
        if (!scene)
            return;
        // A node is added once; later updates keep the handle and only refresh the node's data.
        if (m_SceneHandle == -1)
            m_SceneHandle = scene->AddRenderer(this);
        UpdateSceneInfo();
    }
    else
        RemoveFromScene();
}

void Renderer::UpdateSceneInfo()
{
    SceneRendererRegistry* scene = GetSceneRendererRegistryPtr();
    if (m_SceneHandle == -1 || !scene)
        return;
    // The current box is written before the dirty mark is cleared, so a clean node holds bounds
    // that are up to date.
    scene->SetNodeBounds(m_SceneHandle, GetWorldAABB());
    scene->ClearNodeDirty(m_SceneHandle);
    GameObject* gameObject = GetGameObjectPtr();
    scene->SetNodeGameObjectFlag(m_SceneHandle,
                                 gameObject && (gameObject->GetSupportedMessageMask() & kTreeInterestBit) != 0);
    scene->SetNodeLayer(m_SceneHandle, GetLayer());
    UpdateLODInfo();
}

void Renderer::UpdateLODInfo()
{
    SceneRendererRegistry* scene = GetSceneRendererRegistryPtr();
    if (m_SceneHandle == -1 || !scene)
        return;
    // Zeros stand for no group. They are sent as well, so that a renderer taken out of its LOD
    // group loses the old values.
    int groupIndex = 0;
    uint32_t mask = 0;
    if (const LODGroup* group = GetLODGroup())
        group->GetRendererLODInfo(*this, groupIndex, mask);
    scene->SetNodeLOD(m_SceneHandle, groupIndex, mask);
}

void Renderer::BoundsChanged()
{
    m_BoundsDirty = true;
    // An unregistered renderer needs no queue entry, as its bounds are computed when it joins the
    // scene.
    if (m_SceneHandle != -1)
        if (SceneRendererRegistry* scene = GetSceneRendererRegistryPtr())
            scene->QueueBoundsUpdate(m_SceneHandle);
}

void Renderer::TransformChanged(int)
{
    // The bounds go dirty along with the matrix because the local box may have the old scale baked
    // in and has to be computed afresh.
    m_TransformDirty = true;
    BoundsChanged();
}

void Renderer::RendererBecameVisible()
{
    RendererBase::RendererBecameVisible();
    // Here the event comes before the message; RendererBecameInvisible sends them the other way
    // round.
    InvokeEvent(kRendererBecameVisibleEvent);
    MessageData data;
    SendMessage(kOnBecameVisible, data);
}

void Renderer::RendererBecameInvisible()
{
    RendererBase::RendererBecameInvisible();
    MessageData data;
    SendMessage(kOnBecameInvisible, data);
    InvokeEvent(kRendererBecameInvisibleEvent);
}

int Renderer::GetLayer() const
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject ? static_cast<int>(gameObject->GetLayer()) : 0;
}

// ---- Transform

Transform& Renderer::GetTransform()
{
    GameObject* gameObject = GetGameObjectPtr();
    Transform* own = gameObject ? gameObject->GetTransformPtr() : nullptr;
    // A statically batched renderer passes over its own transform, because the combined mesh is
    // laid out relative to the batch root.
    if (m_SubsetIndices.empty() && own)
        return *own;
    if (!m_SubsetIndices.empty())
        if (Transform* root = m_StaticBatchRoot)
            return *root;
    // Reached when the batch root is gone or when there is no transform at all. The shared holder
    // is found by ID, so if it was destroyed the look-up fails and a new one is made.
    if (auto* identity = dynamic_object_cast<Transform>(Object::IDToPointer(s_IdentityTransform)))
        return *identity;
    // Made on first need: most games never batch statically.
    GameObject* holder = CreateGameObject("", "Transform", nullptr);
    // Flagged on both the object and its transform, so that neither shows up or is saved with a
    // scene.
    holder->SetHideFlags(kHideAndDontSave);
    Transform& identity = holder->GetTransform();
    identity.SetHideFlags(kHideAndDontSave);
    s_IdentityTransform = identity.GetInstanceID();
    return identity;
}

Matrix4x4f Renderer::GetLocalToWorldMatrix()
{
    Matrix4x4f matrix;
    GetTransform().GetLocalToWorldMatrix(matrix);
    return matrix;
}

Matrix4x4f Renderer::GetWorldToLocalMatrix()
{
    return GetTransform().GetWorldToLocalMatrix();
}

Vector3f Renderer::GetLightProbeInterpolationPosition(const Vector3f& boundsCenter)
{
    // The anchor overrides the bounds centre only while it still resolves to a living transform.
    if (Transform* anchor = m_LightProbeAnchor)
        return anchor->GetPosition();
    return boundsCenter;
}

// The base class has no geometry; derived classes write m_TransformInfo.localAABB here.
void Renderer::UpdateLocalAABB()
{
}

void Renderer::UpdateTransformInfo()
{
    Transform& transform = GetTransform();
    if (m_TransformDirty)
    {
        m_TransformInfo.invScale = 1.0f;
        m_TransformInfo.transformType = transform.CalculateLocalToWorldMatrixCached(m_TransformInfo.worldMatrix);
    }
    if (m_BoundsDirty)
        UpdateLocalAABB();
    // Has to come before the split below, which replaces the world matrix with one that lacks the
    // scale; the world box needs the full matrix.
    m_TransformInfo.worldAABB = TransformAABBByMatrix(m_TransformInfo.localAABB, m_TransformInfo.worldMatrix);

    if (m_TransformInfo.transformType != kNoScale)
    {
        // The loops draw with the scale taken out: uniform scale through the
        // inverse scale, non-uniform scale baked into the local bounds (and a
        // mesh renderer's scaled copy).
        Matrix4x4f scaleOnly;
        float uniformScale = 1.0f;
        m_TransformInfo.transformType =
            transform.GetLocalToWorldMatrixSplitScale(m_TransformInfo.worldMatrix, scaleOnly, uniformScale);
        // A uniform scale of 2 gives 0.5. A scale of 0 falls back to 1 instead of dividing by
        // zero.
        m_TransformInfo.invScale = uniformScale != 0.0f ? 1.0f / uniformScale : 1.0f;
        if ((m_TransformInfo.transformType & kNonUniformScale) != 0)
        {
            // Starts again from the unscaled box, so that scale is not baked in twice: a
            // half-width of 1 under an x scale of 2 must become 2, not 4.
            UpdateLocalAABB();
            m_TransformInfo.localAABB = TransformAABBByMatrix(m_TransformInfo.localAABB, scaleOnly);
        }
    }
}

// ---- Materials and subsets

MaterialReference Renderer::GetMaterial(int index) const
{
    return GetMaterialPPtr(index).GetInstanceID();
}

PPtr<Material> Renderer::GetMaterialPPtr(int index) const
{
    // An index out of range quietly gives an empty reference, whereas SetMaterial logs an error
    // for it.
    if (index < 0 || index >= GetMaterialCount())
        return PPtr<Material>();
    return m_Materials[index];
}

int Renderer::GetSubsetIndex(int materialIndex) const
{
    // Without a stored entry, material slot i draws sub-mesh i. A stored value is returned as it
    // is, with no check against the mesh.
    if (!m_SubsetIndices.empty() && materialIndex >= 0 && size_t(materialIndex) < m_SubsetIndices.size())
        return static_cast<int>(m_SubsetIndices[materialIndex]);
    return materialIndex;
}

void Renderer::SetMaterial(PPtr<Material> material, int index)
{
    if (index < 0 || index >= GetMaterialCount())
    {
        ErrorStringObject(Format("Renderer::SetMaterial: the material index %d is outside the %d material slots.",
                                 index, GetMaterialCount()),
                          GetInstanceID());
        return;
    }
    m_Materials[index] = material;
}

void Renderer::SetMaterialCount(int count)
{
    if (count < 0 || count == GetMaterialCount())
        return;
    m_Materials.resize(static_cast<size_t>(count));
    // Keeps the subset list as long as the material list. The bounds change too, since a batched
    // mesh renderer joins one sub-mesh box per material.
    FixSubsetIndices();
    BoundsChanged();
}

Material* Renderer::GetMaterialInstance(int index, bool allowInEditMode)
{
    Material* shared = index >= 0 && index < GetMaterialCount() ? static_cast<Material*>(m_Materials[index]) : nullptr;
    Material* instance = Material::GetInstantiatedMaterial(shared, this, allowInEditMode);
    if (instance && instance != shared)
    {
        // Grows the list when the slot does not exist yet: index 3 on a renderer with two
        // materials gives four slots. The instance then takes the place of the shared material in
        // this renderer only.
        SetMaterialCount(std::max(GetMaterialCount(), index + 1));
        m_Materials[index] = instance;
    }
    return instance;
}

void Renderer::SetSubsetIndex(int materialIndex, int subsetIndex)
{
    // The first call turns the list on with each slot pointing at its own number. With three
    // materials, setting slot 1 to 7 gives 0, 7, 2.
    if (m_SubsetIndices.empty())
    {
        m_SubsetIndices.resize(m_Materials.size());
        for (size_t i = 0; i < m_SubsetIndices.size(); ++i)
            m_SubsetIndices[i] = static_cast<UInt32>(i);
    }
    if (materialIndex >= 0 && size_t(materialIndex) < m_SubsetIndices.size())
        m_SubsetIndices[materialIndex] = static_cast<UInt32>(subsetIndex);
    // Having subset indices changes which transform GetTransform returns, so the cached matrix no
    // longer applies.
    m_TransformDirty = true;
    BoundsChanged();
}

void Renderer::ClearSubsetIndices()
{
    // The batch root reference is left in place, but GetTransform ignores it while this list is
    // empty.
    m_SubsetIndices.clear_dealloc();
    // Back on its own transform.
    m_TransformDirty = true;
    BoundsChanged();
}

// ---- Lightmaps and sorting

void Renderer::SetLightmapTilingOffset(const Vector4f& value)
{
    if (value.x == m_LightmapTilingOffset.x && value.y == m_LightmapTilingOffset.y &&
        value.z == m_LightmapTilingOffset.z && value.w == m_LightmapTilingOffset.w)
        return;
    m_LightmapTilingOffset = value;
}

void Renderer::UpdateSortKey()
{
    // The order fills the upper 16 bits and the layer the lower 16: order 2 on layer 3 gives
    // 0x00020003. The casts to uint16_t stop a negative layer from spreading its sign into the
    // order; order 2 on layer -1 gives 0x0002FFFF.
    m_SortKey = (static_cast<uint32_t>(static_cast<uint16_t>(m_SortingOrder)) << 16) |
                static_cast<uint16_t>(m_SortingLayer);
}

int Renderer::GetSortingLayerUserID() const
{
    return m_SortingLayer == 0 ? 0 : TagManager::GetSortingLayerUserIDFromValue(m_SortingLayer);
}

void Renderer::SetSortingLayerUserID(int id)
{
    // The unique ID is what gets stored; the layer value is looked up from it and can change when
    // layers are rearranged.
    const UInt32 unique = static_cast<UInt32>(TagManager::GetSortingLayerUniqueIDFromUserID(id));
    if (unique == m_SortingLayerID)
        return;
    m_SortingLayerID = unique;
    m_SortingLayer = static_cast<SInt16>(TagManager::GetSortingLayerValueFromUniqueID(static_cast<int>(unique)));
    UpdateSortKey();
}

std::string Renderer::GetSortingLayerName() const
{
    if (m_SortingLayer == 0)
        return std::string();
    return std::string(TagManager::GetSortingLayerNameFromValue(m_SortingLayer).c_str());
}

void Renderer::SetSortingLayerName(const std::string& name)
{
    // Goes from name to value to user ID, so that the setter above stays the one place that
    // updates ID, value and sort key together.
    const int value = TagManager::GetSortingLayerValueFromName(name);
    SetSortingLayerUserID(TagManager::GetSortingLayerUserIDFromValue(value));
}

void Renderer::SetSortingOrder(SInt16 order)
{
    if (order == m_SortingOrder)
        return;
    m_SortingOrder = order;
    UpdateSortKey();
}

// ---- Custom property block

MaterialPropertyBlock& Renderer::GetOrCreateCustomProperties()
{
    // The renderer keeps ownership. The reference is good only until SetPropertyBlock or
    // ClearPropertyBlock deletes the block.
    if (!m_CustomProperties)
        m_CustomProperties = new MaterialPropertyBlock();
    return *m_CustomProperties;
}

void Renderer::SetPropertyBlock(const MaterialPropertyBlock& block)
{
    delete m_CustomProperties;
    m_CustomProperties = new MaterialPropertyBlock(block);
    UpdateCustomPropertiesHash();
}

void Renderer::ClearPropertyBlock()
{
    delete m_CustomProperties;
    m_CustomProperties = nullptr;
    UpdateCustomPropertiesHash();
}

void Renderer::GetPropertyBlock(MaterialPropertyBlock& out) const
{
    // The output is overwritten in both cases, so values left from an earlier use do not survive.
    if (m_CustomProperties)
        out = *m_CustomProperties;
    else
        out.Clear();
}

// ---- Transfer

namespace
{
// Reads "m_SortingLayerID" when the stored type tree has it; false when it does not.
template <class TransferFunction>
bool TransferSortingLayerID(TransferFunction& transfer, UInt32& id)
{
    transfer.Transfer(id, "m_SortingLayerID", kMetaFlagHidden);
    return true;
}

// Overload resolution prefers this non-template version for SafeBinaryRead, the reader that can
// find a field missing from the stored data.
bool TransferSortingLayerID(SafeBinaryRead& transfer, UInt32& id)
{
    ConversionFunction* conversion = nullptr;
    const int found = transfer.BeginTransfer("m_SortingLayerID", "unsigned int", &conversion, false);
    if (found == SafeBinaryRead::kNotFound)
        return false;
    // A positive result means the stored type can be read directly; otherwise a conversion, if
    // there is one, fills the value. EndTransfer is due only after a field was found, so the early
    // return skips it.
    if (found > 0)
        transfer.TransferBasicData(id);
    else if (conversion)
        conversion(&id, transfer);
    transfer.EndTransfer();
    return true;
}
} // namespace

template <class TransferFunction>
void Renderer::Transfer(TransferFunction& transfer)
{
    // The order of these calls, their names and the alignment steps make up the stored layout, so
    // moving one changes what is written.
    Super::Transfer(transfer);
    transfer.Transfer(m_Enabled, "m_Enabled", kMetaFlagHidden);
    transfer.Transfer(m_CastShadows, "m_CastShadows");
    transfer.Transfer(m_ReceiveShadows, "m_ReceiveShadows");
    transfer.Transfer(m_LightmapIndex, "m_LightmapIndex", kMetaFlagHidden | kMetaFlagClassBit23);
    transfer.Transfer(m_LightmapTilingOffset, "m_LightmapTilingOffset", kMetaFlagHidden | kMetaFlagClassBit23);
    transfer.Transfer(m_Materials, "m_Materials");
    transfer.Transfer(m_SubsetIndices, "m_SubsetIndices", kMetaFlagHidden);
    transfer.Transfer(m_StaticBatchRoot, "m_StaticBatchRoot", kMetaFlagHidden);
    transfer.Transfer(m_UseLightProbes, "m_UseLightProbes");
    transfer.Align();
    transfer.Transfer(m_LightProbeAnchor, "m_LightProbeAnchor");
    transfer.Align();
    const bool hasID = TransferSortingLayerID(transfer, m_SortingLayerID);
    if constexpr (TransferFunction::IsReading())
    {
        // The position is worked out from the ID on loading, so layers reordered since the data
        // was written still resolve correctly.
        if (hasID)
            m_SortingLayer = static_cast<SInt16>(TagManager::GetSortingLayerValueFromUniqueID(int(m_SortingLayerID)));
        else
        {
            // Written before layers had IDs: the stored value is the layer's position.
            SInt16 value = 0;
            transfer.Transfer(value, "m_SortingLayer", kMetaFlagHidden);
            m_SortingLayer = value;
            // Filling in the ID means that the next write stores the newer form, since the
            // position itself is read here but not written.
            m_SortingLayerID = static_cast<UInt32>(TagManager::GetSortingLayerUniqueIDFromValue(value));
        }
    }
    transfer.Transfer(m_SortingOrder, "m_SortingOrder", kMetaFlagHidden);
    transfer.Align();
    // The key is not transferred, so it is rebuilt as soon as both of its parts have been read.
    if constexpr (TransferFunction::IsReading())
        UpdateSortKey();
}

IMPLEMENT_OBJECT_SERIALIZE(Renderer)

// ---- The frame steps

void UpdateAllRenderersForFrame()
{
    // Particle systems' jobs are synchronised by the player loop right before this.
    Renderer::ProcessUpdateList();
    // Runs second, so renderers queued during the update list are registered in the same frame.
    Renderer::ProcessPendingSceneUpdates();
}

void SceneRendererEndOfFrame()
{
    SceneRendererRegistry* scene = GetSceneRendererRegistryPtr();
    if (!scene)
        return;
    // The frame's visibility is closed while the intermediate renderers still exist; they are
    // dropped afterwards.
    scene->EndFrameVisibility();
    scene->ClearIntermediateRenderers();
}

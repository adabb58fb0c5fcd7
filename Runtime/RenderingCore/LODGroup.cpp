/*
 * Ties the renderers listed by a group to one registry record and keeps both in step as values,
 * transform or activation change. Loading on an active game object leads to Register, which
 * obtains an index and then claims the renderers; deactivation and destruction lead to Unregister,
 * which undoes both. The setters for point, size, transition height and levels store first and
 * then go through RegisterAgain, so distances and claims are rebuilt together. The shared state is
 * m_LODGroupIndex, which tells whether there is a claim to undo and whether a record exists.
 */
#include "Runtime/RenderingCore/LODGroup.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/RenderingCore/LevelOfDetailRegistry.h"
#include "Runtime/RenderingCore/RendererBase.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cmath>

IMPLEMENT_CLASS_INIT_ONLY(LODGroup)

namespace
{
void LODGroupTransformChanged(Object* receiver, int, MessageData& data)
{
    static_cast<LODGroup*>(receiver)->TransformChanged(data.GetInt());
}

void SetNodeLOD(RendererBase& renderer, int groupIndex, uint32_t mask)
{
    const int handle = renderer.GetSceneHandle();
    // A negative handle means there is no scene node to write to. The claim itself still stands
    // through the renderer's group pointer, and GetRendererLODInfo can supply the same values
    // later.
    if (handle < 0)
        return;
    if (SceneRendererRegistry* scene = GetSceneRendererRegistryPtr())
        scene->SetNodeLOD(handle, groupIndex, mask);
}

uint32_t NodeLODMask(const RendererBase& renderer)
{
    // Without a scene or a valid handle the result is 0, so a caller that adds a level bit starts
    // from an empty mask.
    const int handle = renderer.GetSceneHandle();
    SceneRendererRegistry* scene = GetSceneRendererRegistryPtr();
    return scene && scene->IsValidHandle(handle) ? scene->GetNode(handle).lodIndexMask : 0;
}
} // namespace

void LODGroup::InitializeClass()
{
    RegisterMessageCallback(ClassID(LODGroup), kOnTransformChanged, &LODGroupTransformChanged, kIntMessageParameter);
}

LODGroup::LODGroup(MemoryLabel label, ObjectCreationMode mode)
    : Component(label, mode), m_LocalReferencePoint(0.0f, 0.0f, 0.0f), m_Size(1.0f),
      m_ScreenRelativeTransitionHeight(0.0f), m_Enabled(true), m_LODGroupIndex(-1),
      m_CachedRenderers(kMemDynamicArray)
{
}

LODGroup::~LODGroup()
{
    // The registry record holds a raw pointer to this group and the claimed renderers hold
    // another, so both must be dropped before the memory goes.
    Unregister();
}

template <class TransferFunction>
void LODGroup::Transfer(TransferFunction& transfer)
{
    // The group index and the claimed renderers are not transferred: they describe the current
    // registration and are rebuilt by Register.
    Super::Transfer(transfer);
    transfer.Transfer(m_LocalReferencePoint, "m_LocalReferencePoint");
    transfer.Transfer(m_Size, "m_Size");
    transfer.Transfer(m_ScreenRelativeTransitionHeight, "m_ScreenRelativeTransitionHeight");
    transfer.Transfer(m_LODs, "m_LODs");
    transfer.Transfer(m_Enabled, "m_Enabled", kMetaFlagHidden);
    transfer.Align();
}

IMPLEMENT_OBJECT_SERIALIZE(LODGroup)

void LODGroup::Reset()
{
    Super::Reset();
    m_LocalReferencePoint = Vector3f(0.0f, 0.0f, 0.0f);
    m_Size = 1.0f;
    m_ScreenRelativeTransitionHeight = 0.0f;
    m_LODs.clear();
}

void LODGroup::ResetForNewInstance()
{
    Super::ResetForNewInstance();
    m_LODs.clear();
    for (float height : {0.6f, 0.3f, 0.1f})
    {
        LOD level;
        level.screenRelativeHeight = height;
        m_LODs.push_back(level);
    }
}

void LODGroup::CheckConsistency()
{
    Super::CheckConsistency();
    // A record has room for eight distances and the culling masks are eight bits wide, so further
    // levels could not be represented.
    if (m_LODs.size() > size_t(kMaximumLODLevels))
        m_LODs.resize(kMaximumLODLevels);
}

void LODGroup::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // Loading can replace the values of a group that is already registered. The old claims are
    // undone first, through the cached renderer list rather than the newly loaded levels.
    Unregister();
    const GameObject* gameObject = GetGameObjectPtr();
    if (gameObject && gameObject->IsActiveInHierarchy())
        Register();
}

void LODGroup::Deactivate(DeactivationMode mode)
{
    Super::Deactivate(mode);
    Unregister();
}

Vector3f LODGroup::GetWorldReferencePoint() const
{
    const GameObject* gameObject = GetGameObjectPtr();
    const Transform* transform = gameObject ? gameObject->GetTransformPtr() : nullptr;
    return transform ? transform->TransformPoint(m_LocalReferencePoint) : m_LocalReferencePoint;
}

float LODGroup::GetWorldSize() const
{
    const GameObject* gameObject = GetGameObjectPtr();
    const Transform* transform = gameObject ? gameObject->GetTransformPtr() : nullptr;
    if (!transform)
        return m_Size;
    const Vector3f scale = transform->GetLossyScale();
    // Takes the largest absolute axis, so mirrored objects keep a positive size: size 2 with scale
    // (1, -3, 2) gives 6.
    return m_Size * std::max(std::fabs(scale.x), std::max(std::fabs(scale.y), std::fabs(scale.z)));
}

// Entries that do not resolve, or resolve to something that is not a RendererBase, are skipped. A
// renderer listed in several levels is visited once for each listing.
template <class Visit>
void LODGroup::ForEachListedRenderer(Visit visit) const
{
    for (size_t level = 0; level < m_LODs.size(); ++level)
        for (const LODRenderer& entry : m_LODs[level].renderers)
            if (Object* object = ResolveTableClassReference(entry.renderer))
                if (RendererBase* renderer = dynamic_cast<RendererBase*>(object))
                    visit(*renderer, *object, int(level));
}

void LODGroup::Register()
{
    LevelOfDetailRegistry* registry = GetLevelOfDetailRegistryPtr();
    if (!registry)
        return;
    // Either branch sets m_LODGroupIndex, AddGroup doing so through SetLODGroupIndex. This has to
    // precede ClaimRenderers, which writes the index into the scene nodes.
    if (m_Enabled)
        registry->AddGroup(*this, GetWorldReferencePoint(), GetWorldSize());
    else
        m_LODGroupIndex = 0;
    ClaimRenderers();
}

void LODGroup::ClaimRenderers()
{
    ForEachListedRenderer([this](RendererBase& renderer, Object& object, int level) {
        // The first group to claim a renderer keeps it. Later visits by the same group add level
        // bits: a renderer in levels 0 and 2 gets mask 1, then 1 | 4 = 5. Another group only warns
        // and leaves the node alone.
        LODGroup* owner = renderer.GetLODGroup();
        if (!owner)
        {
            renderer.SetLODGroup(this);
            SetNodeLOD(renderer, m_LODGroupIndex, 1u << level);
            m_CachedRenderers.push_back(&renderer);
        }
        else if (owner == this)
            SetNodeLOD(renderer, m_LODGroupIndex, NodeLODMask(renderer) | 1u << level);
        else
            WarningStringObject(Format("Renderer '%s' is registered with more than one LODGroup ('%s' and '%s').",
                                       object.GetName(), GetName(), owner->GetName())
                                    .c_str(),
                                object.GetInstanceID());
    });
}

void LODGroup::Unregister()
{
    if (m_LODGroupIndex == -1)
        return;
    // Walks the cached claims instead of m_LODs, because the levels may already have been replaced
    // by the time this runs.
    for (RendererBase* renderer : m_CachedRenderers)
    {
        renderer->SetLODGroup(nullptr);
        SetNodeLOD(*renderer, 0, 0);
    }
    m_CachedRenderers.clear();
    // Index 0 is shared by disabled groups and has no record of this group, so only the index is
    // reset. The last branch does the same when the registry has already been destroyed.
    if (m_LODGroupIndex == 0)
        m_LODGroupIndex = -1;
    else if (LevelOfDetailRegistry* registry = GetLevelOfDetailRegistryPtr())
        registry->RemoveGroup(*this);
    else
        m_LODGroupIndex = -1;
}

void LODGroup::RegisterAgain()
{
    // An unregistered group just keeps the new values; the next Register reads them.
    if (m_LODGroupIndex == -1)
        return;
    Unregister();
    Register();
}

// Called by RemoveGroup when this group's record moves to another slot. Each node keeps its level
// mask and gets only the new index; otherwise it would be tested against the mask of a different
// group.
void LODGroup::NotifyLODGroupIndexChange(int index)
{
    m_LODGroupIndex = index;
    for (RendererBase* renderer : m_CachedRenderers)
        SetNodeLOD(*renderer, index, NodeLODMask(*renderer));
}

void LODGroup::GetRendererLODInfo(const RendererBase& renderer, int& groupIndex, uint32_t& mask) const
{
    groupIndex = m_LODGroupIndex < 0 ? 0 : m_LODGroupIndex;
    mask = 0;
    // Matches by instance ID, so the listed references need not be resolved. An ID of 0 matches
    // nothing, which keeps empty entries from counting as this renderer.
    const Object* object = dynamic_cast<const Object*>(&renderer);
    const InstanceID id = object ? object->GetInstanceID() : 0;
    for (size_t level = 0; level < m_LODs.size(); ++level)
        for (const LODRenderer& entry : m_LODs[level].renderers)
            if (id != 0 && entry.renderer.GetInstanceID() == id)
                mask |= 1u << level;
}

void LODGroup::RemoveRenderer(RendererBase& renderer)
{
    // Order in the cache does not matter, so the last entry fills the gap. A renderer this group
    // has not claimed is left untouched, including its pointer to another group.
    auto found = std::find(m_CachedRenderers.begin(), m_CachedRenderers.end(), &renderer);
    if (found == m_CachedRenderers.end())
        return;
    *found = m_CachedRenderers.back();
    m_CachedRenderers.pop_back();
    renderer.SetLODGroup(nullptr);
}

void LODGroup::TransformChanged(int changeMask)
{
    LevelOfDetailRegistry* registry = GetLevelOfDetailRegistryPtr();
    // Indices -1 and 0 have no record of their own to update.
    if (m_LODGroupIndex <= 0 || !registry)
        return;
    // The level distances depend on world size, so a scale change refills the record. Other
    // changes move only the reference point. Neither path touches a forced level.
    if (changeMask & kScaleChanged)
        registry->UpdateGroup(m_LODGroupIndex, *this, GetWorldReferencePoint(), GetWorldSize());
    else
        registry->UpdateReferencePoint(m_LODGroupIndex, GetWorldReferencePoint());
}

void LODGroup::SetLocalReferencePoint(const Vector3f& point)
{
    m_LocalReferencePoint = point;
    RegisterAgain();
}

void LODGroup::SetSize(float size)
{
    m_Size = size;
    RegisterAgain();
}

void LODGroup::SetScreenRelativeTransitionHeight(float height)
{
    m_ScreenRelativeTransitionHeight = height;
    RegisterAgain();
}

void LODGroup::SetLODArray(const LODArray& levels)
{
    m_LODs = levels;
    RegisterAgain();
}

void LODGroup::SetLODs(LODArray levels)
{
    // The array was passed by value, so trimming and clamping edit a copy and a refused call
    // leaves the group as it was.
    if (levels.size() > size_t(kMaximumLODLevels))
    {
        WarningString(
            Format("SetLODs: Attempting to set more then the maximum number of LODS (%i) clamping", kMaximumLODLevels)
                .c_str());
        levels.resize(kMaximumLODLevels);
    }
    for (size_t i = 0; i < levels.size(); ++i)
    {
        levels[i].screenRelativeHeight = std::clamp(levels[i].screenRelativeHeight, 0.0f, 1.0f);
        // Compares heights after clamping, so 1.5 followed by 1.2 becomes 1 and 1 and is refused
        // as equal.
        if (i > 0 && levels[i - 1].screenRelativeHeight <= levels[i].screenRelativeHeight)
        {
            ErrorString("SetLODs: Attempting to set LOD where the screen relative size is greater then or equal to a "
                        "higher detail LOD level.");
            return;
        }
    }
    SetLODArray(levels);
    RecalculateBounds();
}

void LODGroup::SetEnabled(bool enabled)
{
    if (enabled == m_Enabled)
        return;
    m_Enabled = enabled;
    // Unregister goes by the current index, not by m_Enabled, so it undoes the old state correctly
    // although the flag has already changed.
    Unregister();
    const GameObject* gameObject = GetGameObjectPtr();
    if (gameObject && gameObject->IsActiveInHierarchy())
        Register();
}

void LODGroup::RecalculateBounds()
{
    MinMaxAABB bounds;
    ForEachListedRenderer([&](RendererBase& renderer, Object&, int) { bounds.Encapsulate(renderer.GetWorldAABB()); });
    // With no resolvable renderer the previous point and size stay in place.
    if (!bounds.IsValid())
        return;
    const GameObject* gameObject = GetGameObjectPtr();
    const Transform* transform = gameObject ? gameObject->GetTransformPtr() : nullptr;
    const Vector3f center = bounds.GetCenter();
    m_LocalReferencePoint = transform ? transform->InverseTransformPoint(center) : center;
    const Vector3f extent = bounds.GetExtent();
    const float worldSize = 2.0f * std::max(extent.x, std::max(extent.y, extent.z));
    float scale = 1.0f;
    if (transform)
    {
        const Vector3f lossy = transform->GetLossyScale();
        scale = std::max(std::fabs(lossy.x), std::max(std::fabs(lossy.y), std::fabs(lossy.z)));
    }
    // Divides out the scale that GetWorldSize multiplies back in: a largest extent of 2 gives
    // world size 4, and with scale 2 the stored size is 2. A zero scale skips the division.
    m_Size = scale > 0.0f ? worldSize / scale : worldSize;
    RegisterAgain();
}

void LODGroup::ForceLOD(int level)
{
    LevelOfDetailRegistry* registry = GetLevelOfDetailRegistryPtr();
    // A negative level passes the first test on purpose, since it ends forcing. Disabled groups
    // are refused because index 0 has no record.
    if (level >= GetLODCount() || m_LODGroupIndex <= 0 || !registry)
    {
        ErrorString("SetLODs: Attempting to force a LOD outside the number available LODs");
        return;
    }
    // Level 2 becomes mask 4. The mask lives in the record, so any setter that registers the group
    // again drops it.
    registry->SetForcedMask(m_LODGroupIndex, level < 0 ? 0u : 1u << level);
}

#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/ObjectStore/ActivationQueue.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/ComponentRules/AddComponent.h"
#include "Runtime/Scene/ComponentRules/ComponentRequirements.h"
#include "Runtime/Scene/GameObjects/BehaviourEnabledService.h"
#include "Runtime/Scene/GameObjects/RectTransformServices.h"
#include "Runtime/Scene/GameObjects/SceneChangeCount.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <utility>
#include <vector>

IMPLEMENT_CLASS_HAS_POSTINIT(GameObject)

namespace
{
struct ActiveGameObjectLists
{
    IntrusiveList<GameObject> tagged;
    IntrusiveList<GameObject> untagged;
};

ActiveGameObjectLists* s_ActiveLists = nullptr;

constexpr uint8_t kActiveCacheUnknown = 255;
// The hide flags a component gets when it is dropped from a list it does not belong to.
constexpr uint16_t kMainCameraTag = 5;

bool IsTransformClass(int classID)
{
    return classID == ClassID(Transform) || classID == ClassID(RectTransform);
}

const EngineString& ClassNameOf(int classID)
{
    return ClassRegistry::GetClassName(classID);
}

const char* const kLayerRangeMessage =
    "A game object can only be in one layer. The layer needs to be in the range [0...31]";
} // namespace

// ---- ComponentPair

ComponentPair ComponentPair::FromComponent(Component* component)
{
    ComponentPair pair;
    pair.classID = component ? component->GetClassID() : 0;
    pair.component.SetObject(component);
    return pair;
}

// ---- Class callbacks

void GameObject::InitializeClass()
{
    if (!s_ActiveLists)
        s_ActiveLists = ZARVO_NEW(ActiveGameObjectLists, kMemBaseObject)();
    // Engine start-up creates the table before the class callbacks run; a
    // start that skipped it still gets IDs before any class registers a handler
    // (GameObject is class 1, so its callback runs before every component's).
    CreateMessageDispatchTable();
}

void GameObject::PostInitializeClass()
{
    // Every initialise callback has registered its handlers by now.
    MessageDispatchTable* table = GetMessageDispatchTablePtr();
    if (!table || !table->IsSupportMatrixBuilt())
        BuildMessageDispatchSupport();
}

void GameObject::CleanupClass()
{
    if (s_ActiveLists)
    {
        ZARVO_DELETE(s_ActiveLists, kMemBaseObject);
        s_ActiveLists = nullptr;
    }
    DestroyMessageDispatchTable();
}

IntrusiveList<GameObject>* GetActiveTaggedGameObjects()
{
    return s_ActiveLists ? &s_ActiveLists->tagged : nullptr;
}

IntrusiveList<GameObject>* GetActiveUntaggedGameObjects()
{
    return s_ActiveLists ? &s_ActiveLists->untagged : nullptr;
}

// ---- Construction

GameObject::GameObject(MemoryLabel label, ObjectCreationMode mode)
    : EditorExtension(label, mode), m_Component(kMemBaseObject), m_Layer(0), m_Tag(0), m_IsActive(false),
      m_ActiveInHierarchyCache(kActiveCacheUnknown), m_DestructionInProgress(false), m_ActivationInProgress(false),
      m_SupportedMessageMask(0), m_ActiveListNode(this)
{
    m_Name.SetEmpty();
}

GameObject::~GameObject()
{
    m_ActiveListNode.RemoveFromList();
    m_Name.Release();
    m_Component.clear_dealloc();
}

void GameObject::Reset()
{
    Super::Reset();
    m_Layer = 0;
    m_Tag = 0;
}

const char* GameObject::GetName() const
{
    const char* text = m_Name.GetText();
    return text ? text : "";
}

void GameObject::SetName(const char* name)
{
    m_Name.Assign(name ? name : "", GetMemoryLabel());
}

void GameObject::SetHideFlags(HideFlags flags)
{
    Super::SetHideFlags(flags);
    for (size_t i = 0; i < m_Component.size(); ++i)
    {
        if (Component* component = m_Component[i].GetComponentPtr())
            component->SetHideFlags(flags);
    }
}

// ---- Serialization

template <class TransferFunction>
void GameObject::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(4);
    if (!transfer.SkipsGameObjectLinks())
        transfer.Transfer(m_Component, "m_Component", kMetaFlagGameObjectLink);
    transfer.Transfer(m_Layer, "m_Layer");
    if constexpr (TransferFunction::IsReading())
        SceneChangeCount::Bump();

    EngineString name;
    if constexpr (TransferFunction::IsWriting())
        name = GetName();
    transfer.Transfer(name, "m_Name");
    if constexpr (TransferFunction::IsReading())
        m_Name.Assign(name.c_str(), GetMemoryLabel());

    transfer.Transfer(m_Tag, "m_Tag");
    transfer.Transfer(m_IsActive, "m_IsActive");

    if constexpr (TransferFunction::IsReading())
    {
        // Older data kept prefabs inactive; persistent objects read from it count as active.
        if (transfer.IsVersionAtMost(3) && IsPersistent())
            m_IsActive = true;
        // The layer indexes 32-bit masks everywhere: a stored value beyond them is refused here.
        if (m_Layer >= kLayerCount)
        {
            ErrorStringObject(kLayerRangeMessage, GetInstanceID());
            m_Layer = kLayerCount - 1;
        }
    }
}

IMPLEMENT_OBJECT_SERIALIZE(GameObject)

// ---- Component list

Component* GameObject::GetComponentPtrAtIndex(int index) const
{
    if (index < 0 || index >= GetComponentCount())
        return nullptr;
    return ResolveComponentAt(static_cast<size_t>(index));
}

Component* GameObject::ResolveComponentAt(size_t index) const
{
    if (!m_Component[index].component.IsTagged())
        return m_Component[index].GetComponentPtr();
    // Resolving may load the component, and its repair (or that of what it
    // loads in turn) may attach another component here and move the list:
    // resolve a copy, and store the result only if the entry is still there.
    LazyObjectPtr<Component> entry = m_Component[index].component;
    const uintptr_t taggedWord = entry.GetRawWord();
    Component* component = entry.Resolve();
    if (index < m_Component.size() && m_Component[index].component.GetRawWord() == taggedWord)
        const_cast<Container&>(m_Component)[index].component = entry;  // resolution caches, as in place
    return component;
}

Component& GameObject::GetComponentAtIndex(int index) const
{
    return *GetComponentPtrAtIndex(index);
}

Transform* GameObject::GetTransformPtr() const
{
    for (size_t i = 0; i < m_Component.size(); ++i)
    {
        if (IsTransformClass(m_Component[i].classID))
        {
            // Until the repair after loading has run, an entry's class ID is only what the file claims.
            Component* component = m_Component[i].GetComponentPtr();
            return component && component->IsDerivedFrom(ClassID(Transform)) ? static_cast<Transform*>(component)
                                                                              : nullptr;
        }
    }
    return nullptr;
}

Component* GameObject::FindComponentExactClass(int classID) const
{
    for (size_t i = 0; i < m_Component.size(); ++i)
    {
        if (m_Component[i].classID == classID)
        {
            Component* component = m_Component[i].GetComponentPtr();
            return component && component->GetClassID() == classID ? component : nullptr;
        }
    }
    return nullptr;
}

Component* GameObject::FindComponentDerivedFrom(int classID) const
{
    for (size_t i = 0; i < m_Component.size(); ++i)
    {
        if (ClassRegistry::IsDerivedFrom(m_Component[i].classID, classID))
        {
            Component* component = m_Component[i].GetComponentPtr();
            return component && component->IsDerivedFrom(classID) ? component : nullptr;
        }
    }
    return nullptr;
}

int GameObject::CountComponentsDerivedFrom(int classID) const
{
    int count = 0;
    for (size_t i = 0; i < m_Component.size(); ++i)
    {
        if (ClassRegistry::IsDerivedFrom(m_Component[i].classID, classID))
            ++count;
    }
    return count;
}

Component* GameObject::FindConflictingComponent(int classID) const
{
    const ClassIDList& conflicts = GetConflictingComponents(classID);
    for (size_t i = 0; i < m_Component.size(); ++i)
    {
        for (int conflict : conflicts)
        {
            if (ClassRegistry::IsDerivedFrom(m_Component[i].classID, conflict))
                return m_Component[i].GetComponentPtr();
        }
    }
    return nullptr;
}

int GameObject::GetComponentIndex(const Component* component) const
{
    if (!component)
        return -1;
    for (size_t i = 0; i < m_Component.size(); ++i)
    {
        if (m_Component[i].GetComponentPtr() == component)
            return static_cast<int>(i);
    }
    return -1;
}

void GameObject::AppendComponentEntry(Component& component)
{
    // Grows by half its capacity; from empty to exactly what is needed.
    if (m_Component.size() == m_Component.capacity())
    {
        const size_t capacity = m_Component.capacity();
        m_Component.reserve(capacity == 0 ? 1 : capacity + std::max<size_t>(capacity / 2, 1));
    }
    m_Component.push_back(ComponentPair::FromComponent(&component));
    SceneChangeCount::Bump();
}

void GameObject::AttachComponentRaw(Component& component)
{
    AppendComponentEntry(component);
    component.SetGameObjectInternal(this);
}

void GameObject::AttachComponent(Component& component)
{
    AppendComponentEntry(component);
    component.SetHideFlags(GetHideFlags());
    component.SetGameObjectInternal(this);
    component.FinishLoading(IsActiveInHierarchy() ? kActivateAwakeFromLoad : kDefaultAwakeFromLoad);
    MessageData data;
    data.SetObject(&component, ClassID(Component));
    SendMessage(kOnDidAddComponent, data);
    UpdateSupportedMessageMask();
}

void GameObject::DetachComponentAtIndex(int index)
{
    if (index < 0 || index >= GetComponentCount())
        return;
    Component* component = m_Component[index].GetComponentPtr();
    m_Component.erase(m_Component.begin() + index);
    SceneChangeCount::Bump();
    if (component)
        component->SetGameObjectInternal(nullptr);
    UpdateSupportedMessageMask();
}

void GameObject::SwapComponents(int index1, int index2)
{
    if (index1 < 0 || index2 < 0 || index1 >= GetComponentCount() || index2 >= GetComponentCount())
        return;
    std::swap(m_Component[index1], m_Component[index2]);
    SceneChangeCount::Bump();
}

// ---- Activation

bool GameObject::IsActiveInHierarchy() const
{
    if (m_ActiveInHierarchyCache != kActiveCacheUnknown)
        return m_ActiveInHierarchyCache != 0;
    // Objects that belong to a file (prefabs) are never part of the running scene.
    m_ActiveInHierarchyCache = (m_IsActive && !IsPersistent()) ? 1 : 0;
    if (Transform* transform = GetTransformPtr())
    {
        if (Transform* parent = transform->GetParent())
        {
            if (GameObject* parentObject = parent->GetGameObjectPtr())
                m_ActiveInHierarchyCache =
                    (m_ActiveInHierarchyCache && parentObject->IsActiveInHierarchy()) ? 1 : 0;
        }
    }
    return m_ActiveInHierarchyCache != 0;
}

void GameObject::UpdateActivationRecursive(DeactivationMode mode, ActivationQueue& queue)
{
    if (m_ActivationInProgress)
    {
        ErrorStringObject("GameObject is already being activated or deactivated.", GetInstanceID());
        return;
    }
    m_ActivationInProgress = true;

    const uint8_t old = m_ActiveInHierarchyCache;
    m_ActiveInHierarchyCache = kActiveCacheUnknown;
    const bool active = IsActiveInHierarchy();
    const bool changed = old == kActiveCacheUnknown || (old != 0) != active;

    // Children first: deactivation runs bottom-up.
    if (Transform* transform = GetTransformPtr())
    {
        for (int i = 0; i < transform->GetChildrenCount(); ++i)
        {
            Transform* child = transform->GetChild(i);
            if (!child)
                continue;
            if (GameObject* childObject = child->GetGameObjectPtr())
                childObject->UpdateActivationRecursive(mode, queue);
        }
    }

    if (changed)
    {
        // By index, with the length read again: a callback may add or remove components.
        for (size_t i = 0; i < m_Component.size(); ++i)
        {
            Component* component = m_Component[i].GetComponentPtr();
            if (!component)
                continue;
            if (active)
            {
                component->SetGameObjectInternal(this);
                queue.Add(component);
            }
            else
            {
                component->Deactivate(mode);
            }
        }
        if (active)
            UpdateActiveListLink();
        else
            m_ActiveListNode.RemoveFromList();
    }

    m_ActivationInProgress = false;
}

void GameObject::RunActivationPass(DeactivationMode mode)
{
    ActivationQueue queue(kMemTempAlloc);
    UpdateActivationRecursive(mode, queue);
    queue.ActivateInScriptOrder(kActivateAwakeFromLoad);
}

void GameObject::Activate()
{
    if (IsActiveInHierarchy())
        return;
    m_IsActive = true;
    RunActivationPass(kNormalDeactivate);
}

void GameObject::Deactivate(DeactivationMode mode)
{
    if (!IsActiveInHierarchy())
    {
        m_IsActive = false;
        return;
    }
    m_IsActive = false;
    RunActivationPass(mode);
}

void GameObject::SetActive(bool active)
{
    if (active)
        Activate();
    else
        Deactivate(kNormalDeactivate);
}

void GameObject::SetActiveFlagRecursive(bool active)
{
    m_IsActive = active;
    Transform* transform = GetTransformPtr();
    if (!transform)
        return;
    for (int i = 0; i < transform->GetChildrenCount(); ++i)
    {
        Transform* child = transform->GetChild(i);
        if (!child)
            continue;
        if (GameObject* childObject = child->GetGameObjectPtr())
            childObject->SetActiveFlagRecursive(active);
    }
}

void GameObject::SetActiveRecursively(bool active)
{
    SetActiveFlagRecursive(active);
    RunActivationPass(kNormalDeactivate);
}

void GameObject::ReevaluateActivation()
{
    if (m_ActiveInHierarchyCache == kActiveCacheUnknown)
        return;
    RunActivationPass(kNormalDeactivate);
}

void GameObject::UpdateActiveListLink()
{
    m_ActiveListNode.RemoveFromList();
    if (!s_ActiveLists || !IsActiveInHierarchy())
        return;
    if (m_Tag != 0)
        s_ActiveLists->tagged.push_front(m_ActiveListNode);
    else
        s_ActiveLists->untagged.push_front(m_ActiveListNode);
}

// ---- Properties

void GameObject::SetLayer(uint32_t layer)
{
    if (layer >= kLayerCount)
    {
        ErrorString(kLayerRangeMessage);
        return;
    }
    m_Layer = layer;
    SceneChangeCount::Bump();
    MessageData data;
    SendMessage(kOnLayersChanged, data);
}

void GameObject::SetTag(uint16_t tag)
{
    m_Tag = tag;
    UpdateActiveListLink();
    MessageData data;
    SendMessage(kOnLayersChanged, data);
}

// ---- Messages

void GameObject::SendMessage(const ScriptMessage& message, MessageData& data)
{
    const MessageDispatchTable* table = GetMessageDispatchTablePtr();
    if (!table)
        return;
    const int messageID = message.GetMessageID();
    for (size_t i = 0; i < m_Component.size(); ++i)
    {
        // The entry's class ID comes from data: the bit test range-checks it.
        const int classID = m_Component[i].classID;
        if (!table->HasMessageCallback(classID, messageID))
            continue;
        Component* component = m_Component[i].GetComponentPtr();
        // A handler trusts that the object is of its class: an entry that claims
        // another class (stored data before the repair) is not delivered to.
        if (!component || component->GetClassID() != classID)
            continue;
        table->HandleMessage(*component, classID, messageID, data);
    }
}

bool GameObject::WillHandleMessage(const ScriptMessage& message)
{
    MessageDispatchTable* table = GetMessageDispatchTablePtr();
    if (!table)
        return false;
    const int messageID = message.GetMessageID();
    for (size_t i = 0; i < m_Component.size(); ++i)
    {
        const int classID = m_Component[i].classID;
        if (!table->HasMessageCallback(classID, messageID))
            continue;
        Component* component = m_Component[i].GetComponentPtr();
        if (component && component->GetClassID() == classID &&
            table->WillHandleMessage(*component, classID, messageID))
            return true;
    }
    return false;
}

void GameObject::UpdateSupportedMessageMask()
{
    const uint32_t old = m_SupportedMessageMask;
    m_SupportedMessageMask = 0;
    if (m_DestructionInProgress)
        return;
    uint32_t mask = 0;
    for (size_t i = 0; i < m_Component.size(); ++i)
    {
        if (Component* component = m_Component[i].GetComponentPtr())
            mask |= component->GetTransformChangeInterest();
    }
    m_SupportedMessageMask = mask;
    if (mask == old)
        return;
    for (size_t i = 0; i < m_Component.size(); ++i)
    {
        if (Component* component = m_Component[i].GetComponentPtr())
            component->SetTransformChangeInterest(mask);
    }
}

void GameObject::MarkForDestruction()
{
    m_DestructionInProgress = true;
    for (size_t i = 0; i < m_Component.size(); ++i)
    {
        if (Component* component = m_Component[i].GetComponentPtr())
            component->WillBeDestroyed();
    }
}

// ---- Loading and repair

void GameObject::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // Read from a file (load modes 1 and 3): the stored list is outside input
    // and is repaired before anything relies on it.
    if (loadMode & kDidLoadFromDisk)
        CheckConsistency();
    UpdateSupportedMessageMask();
    UpdateActiveListLink();
}

void GameObject::CheckConsistency()
{
    SceneChangeCount::Bump();
    Super::CheckConsistency();
    const InstanceID selfID = GetInstanceID();

    // Entries whose object can be neither found nor loaded.
    for (size_t i = 0; i < m_Component.size();)
    {
        if (!Object::IsObjectAvailable(m_Component[i].GetInstanceID()))
        {
            ErrorStringObject(Format("Component %s could not be loaded when loading game object. Cleaning up!",
                                     ClassNameOf(m_Component[i].classID).c_str()),
                              selfID);
            m_Component.erase(m_Component.begin() + i);
            continue;
        }
        ++i;
    }

    for (size_t i = 0; i < m_Component.size(); ++i)
        ResolveComponentAt(i);

    for (size_t i = 0; i < m_Component.size();)
    {
        Component* component = ResolveComponentAt(i);
        if (!component)
        {
            ErrorStringObject("Failed to load component (" + ClassNameOf(m_Component[i].classID) + ")! Removing it!",
                              selfID);
            m_Component.erase(m_Component.begin() + i);
            continue;
        }
        // A component listed twice would be destroyed twice with this game object.
        bool listedBefore = false;
        for (size_t j = 0; j < i && !listedBefore; ++j)
            listedBefore = m_Component[j].GetComponentPtr() == component;
        if (listedBefore)
        {
            ErrorStringObject("Component (" + component->GetClassName() + ") is listed twice. Removing the second!",
                              selfID);
            m_Component.erase(m_Component.begin() + i);
            continue;
        }
        // The stored class ID is only a claim: every later lookup trusts the
        // entry's ID, so it must name the class that was actually loaded.
        m_Component[i].classID = component->GetClassID();

        GameObject* owner = component->GetGameObjectPtr();
        if (owner == this)
        {
            ++i;
            continue;
        }
        if (!owner)
        {
            component->SetGameObjectInternal(this);
            ErrorStringObject("Component (" + component->GetClassName() + ") has a broken GameObject reference. Fixing!",
                              selfID);
            ++i;
            continue;
        }
        ErrorStringObject("Failed to load component (" + component->GetClassName() + ")! Removing it!", selfID);
        component->SetHideFlags(kHideAndDontSave);
        m_Component.erase(m_Component.begin() + i);
    }

    EnsureSingleTransformFirst(false, false);
}

namespace
{
// Hands source's place in the hierarchy (and with copyPose its local pose) to
// target. No message is sent: the caller repairs a list, nothing moved.
void MergeTransformInto(Transform& source, Transform& target, bool copyPose)
{
    target.SetChangeListenerFlagInternal(source.GetChangeListenerFlagInternal());

    // Stored data may make the two parent and child of each other: the kept
    // one must not become its own parent or child.
    if (target.GetParent() == &source)
    {
        source.RemoveChild(&target);
        target.GetParentPtrInternal().SetObject(nullptr);
    }
    if (source.GetParent() == &target)
    {
        target.RemoveChild(&source);
        source.GetParentPtrInternal().SetObject(nullptr);
    }

    if (Transform* parent = source.GetParent())
    {
        source.GetParentPtrInternal().SetObject(nullptr);
        if (!target.GetParent())
        {
            Transform::TransformList& siblings = parent->GetChildrenInternal();
            for (size_t i = 0; i < siblings.size(); ++i)
            {
                if (siblings[i].Resolve() == &source)
                {
                    siblings[i].SetObject(&target);
                    break;
                }
            }
            target.GetParentPtrInternal().SetObject(parent);
        }
        else
        {
            parent->RemoveChild(&source);
        }
    }

    Transform::TransformList& children = source.GetChildrenInternal();
    Transform::TransformList& targetChildren = target.GetChildrenInternal();
    for (size_t i = 0; i < children.size(); ++i)
    {
        Transform* child = children[i].Resolve();
        if (!child || child == &target)
            continue;
        bool listed = false;
        for (size_t j = 0; j < targetChildren.size(); ++j)
        {
            if (targetChildren[j].Resolve() == child)
            {
                listed = true;
                break;
            }
        }
        if (listed)
            continue;
        child->GetParentPtrInternal().SetObject(&target);
        targetChildren.push_back(LazyObjectPtr<Transform>(child));
    }
    children.clear_dealloc();

    if (!copyPose)
        return;
    target.SetLocalPositionWithoutNotification(source.GetLocalPosition());
    if (target.GetClassID() == ClassID(RectTransform))
    {
        RectTransformServices& services = RectTransformServices::Get();
        Vector2f anchored;
        if (services.GetAnchoredPosition(target, anchored))
        {
            const Vector3f& position = source.GetLocalPosition();
            if (!FloatsNearlyEqual(position.x, anchored.x) || !FloatsNearlyEqual(position.y, anchored.y))
                services.SetAnchoredPositionAndUpdateDimensions(target, Vector2f(position.x, position.y));
        }
    }
    target.SetLocalRotationWithoutNotification(source.GetLocalRotation());
    target.SetLocalScaleWithoutNotification(source.GetLocalScale());
    target.RecalculateTransformType();
}
// Before a Transform of damaged data is freed: its parent link names at most
// one of the lists that may hold it, but stored data can list it elsewhere too,
// and such an entry, once resolved, holds its address. Those entries go, and
// so do parent links that hold it; nothing else is resolved meanwhile.
void ForgetTransformEverywhere(const Transform& removed)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(&removed);
    dynamic_array<Object*> transforms(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID(Transform), &transforms, false);
    for (Object* object : transforms)
    {
        Transform& holder = *static_cast<Transform*>(object);
        const Transform& reader = holder;
        const Transform::TransformList& entries = reader.GetChildrenInternal();
        const auto holdsIt = [address](const Transform::TransformRef& entry) { return entry.GetRawWord() == address; };
        if (std::any_of(entries.begin(), entries.end(), holdsIt))
        {
            Transform::TransformList& list = holder.GetChildrenInternal();
            list.erase(std::remove_if(list.begin(), list.end(), holdsIt), list.end());
        }
        if (holder.GetParentPtrInternalConst().GetRawWord() == address)
            holder.GetParentPtrInternal().SetObject(nullptr);
    }
}
} // namespace

namespace
{
// Game objects whose transform list this thread is repairing. Merging resolves
// parents and children, which can load objects on demand whose own checks call
// back into the repair of the same game object: that inner call would free a
// Transform the outer one still holds, so it leaves the list to the outer one.
thread_local std::vector<const GameObject*> t_RepairingTransforms;

struct TransformRepairScope
{
    explicit TransformRepairScope(const GameObject* gameObject) { t_RepairingTransforms.push_back(gameObject); }
    ~TransformRepairScope() { End(); }
    // Adding a missing Transform runs the repair again, which must then work.
    void End()
    {
        if (m_Open)
            t_RepairingTransforms.pop_back();
        m_Open = false;
    }
    TransformRepairScope(const TransformRepairScope&) = delete;
    TransformRepairScope& operator=(const TransformRepairScope&) = delete;

private:
    bool m_Open = true;
};
} // namespace

void GameObject::EnsureSingleTransformFirst(bool preferLater, bool repairPersistent)
{
    if (std::find(t_RepairingTransforms.begin(), t_RepairingTransforms.end(), this) != t_RepairingTransforms.end())
        return;
    int keptIndex = -1;
    bool merged = false;
    TransformRepairScope repairing(this);
    for (int i = 0; i < GetComponentCount();)
    {
        const int classID = m_Component[i].classID;
        if (!IsTransformClass(classID))
        {
            ++i;
            continue;
        }
        Transform* current = static_cast<Transform*>(m_Component[i].GetComponentPtr());
        if (!current)
        {
            ++i;
            continue;
        }
        if (keptIndex < 0)
        {
            keptIndex = i;
            ++i;
            continue;
        }
        // A prefab with two transforms is left as it is stored.
        if (!repairPersistent && IsPersistent())
            return;

        Transform* kept = static_cast<Transform*>(m_Component[keptIndex].GetComponentPtr());
        Transform* removed;
        if (!merged && m_Component[keptIndex].classID != classID)
        {
            if (!preferLater && m_Component[keptIndex].classID == ClassID(RectTransform))
            {
                MergeTransformInto(*current, *kept, true);
                removed = current;
            }
            else
            {
                MergeTransformInto(*kept, *current, true);
                removed = kept;
            }
            merged = true;
        }
        else if (preferLater && m_Component[keptIndex].classID == classID)
        {
            // The later one arrived from the file after a repair had put a
            // fresh one in its place: keep its own pose and links.
            MergeTransformInto(*kept, *current, false);
            removed = kept;
        }
        else
        {
            MergeTransformInto(*current, *kept, false);
            removed = current;
        }

        // The merge may have loaded objects that changed this list, so the
        // removed one is looked up again and the scan starts over; the first
        // Transform found is still the kept one.
        for (int index = 0; index < GetComponentCount(); ++index)
        {
            if (m_Component[index].GetComponentPtr() != removed)
                continue;
            DetachComponentAtIndex(index);
            // A Transform still finishing its own on-demand load further up
            // the stack is only detached: destroying it would leave that frame
            // in freed memory. It goes with the other loaded objects.
            if (!IsObjectFinishingLoad(removed))
            {
                ForgetTransformEverywhere(*removed);
                DestroyOneObject(removed);
            }
            break;
        }
        keptIndex = -1;
        i = 0;
    }
    repairing.End();

    if (keptIndex < 0)
    {
        ErrorStringObject("Transform component could not be found on game object. Adding one!", GetInstanceID());
        // Added through the add-component path, whose own repair pass moves it to the front.
        AddComponentInternal(ClassID(Transform), *this, nullptr, nullptr, nullptr);
        return;
    }

    if (keptIndex != 0)
        SwapComponents(0, keptIndex);
}

// ---- Tag searches

GameObject* FindGameObjectWithTag(uint16_t tag)
{
    if (!s_ActiveLists)
        return nullptr;
    IntrusiveList<GameObject>& list = s_ActiveLists->tagged;
    IntrusiveListNode<GameObject>* root = list.end().GetNode();
    for (IntrusiveListNode<GameObject>* node = root->GetPrev(); node != root; node = node->GetPrev())
    {
        if (node->GetOwner()->GetTag() == tag)
            return node->GetOwner();
    }
    return nullptr;
}

void FindGameObjectsWithTag(uint16_t tag, dynamic_array<GameObject*>& gameObjects)
{
    if (!s_ActiveLists)
        return;
    IntrusiveList<GameObject>& list = s_ActiveLists->tagged;
    IntrusiveListNode<GameObject>* root = list.end().GetNode();
    for (IntrusiveListNode<GameObject>* node = root->GetPrev(); node != root; node = node->GetPrev())
    {
        if (node->GetOwner()->GetTag() == tag)
            gameObjects.push_back(node->GetOwner());
    }
}

Component* FindMainCamera()
{
    dynamic_array<GameObject*> tagged(kMemTempAlloc);
    FindGameObjectsWithTag(kMainCameraTag, tagged);
    for (GameObject* gameObject : tagged)
    {
        Component* camera = gameObject->FindComponentExactClass(ClassID(Camera));
        if (!camera)
            continue;
        if (!BehaviourEnabledService::Get().IsEnabled(*camera))
            continue;
        return camera;
    }
    return nullptr;
}

#pragma once
// GameObject: the node of every scene. It owns an ordered list of components
// (its Transform first), a layer (0..31), a tag and its own active flag, and
//   - decides whether it is active in the hierarchy (its own flag, not
//     persistent, and its parent's GameObject active), caching the answer;
//   - runs the activation passes that start (through an activation queue) and
//     stop (Component::Deactivate) its components, children before parents;
//   - keeps the active game objects in two global lists (tagged, untagged)
//     that tag searches walk;
//   - delivers engine messages to the components whose class handles them;
//   - repairs its component list after loading (CheckConsistency).
//
//   GameObject* go = ...;                       // created or loaded
//   go->AttachComponent(transform);              // appended, finished, told "OnDidAddComponent"
//   go->Activate();                              // components hear FinishLoading(8)
//   MessageData data;
//   go->SendMessage(kOnLayersChanged, data);
//   go->Deactivate(kNormalDeactivate);           // components hear Deactivate(0)
//
// Component entries hold the component's class ID and a lazy reference that
// is resolved in place on first use, so loading a GameObject loads none of
// its components. Main thread only.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Containers/IntrusiveList.h"
#include "Runtime/ObjectModel/Names/SharedString.h"
#include "Runtime/ObjectModel/Object/EditorExtension.h"
#include "Runtime/ObjectModel/References/LazyObjectPtr.h"
#include "Runtime/Scene/GameObjects/Component.h"

#include <cstdint>

class ActivationQueue;
class ScriptMessage;
class Transform;
struct MessageData;

// One entry of a GameObject's component list. Serialized as a "pair" of
// "first" (the class ID) and "second" (PPtr<Component>).
struct ComponentPair
{
    int classID = 0;
    LazyObjectPtr<Component> component;

    static ComponentPair FromComponent(Component* component);

    Component* GetComponentPtr() const { return component.Resolve(); }
    // The tagged ID, or the resolved component's ID (0 for none).
    InstanceID GetInstanceID() const { return component.GetInstanceID(); }

    static const char* GetTypeString() { return "pair"; }
    static constexpr size_t MinimumStreamedSize() { return 12; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(classID, "first");
        transfer.Transfer(component, "second");
    }
};

class GameObject : public EditorExtension
{
    REGISTER_DERIVED_CLASS(GameObject, EditorExtension)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef dynamic_array<ComponentPair> Container;

    // The largest layer plus one.
    static constexpr uint32_t kLayerCount = 32;

    GameObject(MemoryLabel label, ObjectCreationMode mode);

    // Class callbacks: the active lists, the message dispatch table.
    static void InitializeClass();
    static void PostInitializeClass();
    static void CleanupClass();

    // ---- Object operations.
    // Updates the supported-message mask and the active-list link; the mode is not used.
    void FinishLoading(ObjectLoadMode loadMode) override;
    // Drops entries that cannot be loaded or belong elsewhere, fixes broken
    // back-references, then keeps exactly one Transform, at index 0.
    void CheckConsistency() override;
    // Layer 0 and tag 0; nothing else changes.
    void Reset() override;
    const char* GetName() const override;
    void SetName(const char* name) override;
    // Keeps the low 4 bits and gives them to every component.
    void SetHideFlags(HideFlags flags) override;

    // ---- The component list (lookups resolve the entries they return in place).
    int GetComponentCount() const { return static_cast<int>(m_Component.size()); }
    Component& GetComponentAtIndex(int index) const;
    Component* GetComponentPtrAtIndex(int index) const;
    int GetComponentClassIDAtIndex(int index) const { return m_Component[index].classID; }
    const Container& GetComponentContainerInternal() const { return m_Component; }
    Container& GetComponentContainerInternal() { return m_Component; }

    // The first entry of class Transform or RectTransform (exact IDs), or null.
    Transform* GetTransformPtr() const;
    Transform& GetTransform() const { return *GetTransformPtr(); }
    Component* FindComponentExactClass(int classID) const;
    Component* FindComponentDerivedFrom(int classID) const;
    template <class T>
    T* QueryComponent() const
    {
        return dynamic_object_cast<T>(FindComponentDerivedFrom(T::GetClassIDStatic()));
    }
    // Entries are not resolved.
    int CountComponentsDerivedFrom(int classID) const;
    // The first component whose class derives from a class the given class
    // conflicts with; the conflict lists belong to the add-component rules.
    Component* FindConflictingComponent(int classID) const;
    // Position in the list, or -1.
    int GetComponentIndex(const Component* component) const;

    // Appends the component, gives it this object's hide flags, finishes it
    // (8 when this object is active in the hierarchy, else 0), sends
    // "OnDidAddComponent" and updates the supported-message mask.
    void AttachComponent(Component& component);
    // Appends and links only: no hide flags, no finishing, no message, no mask update.
    void AttachComponentRaw(Component& component);
    // Removes the entry (order kept), clears the component's GameObject and
    // updates the mask. The component is not destroyed.
    void DetachComponentAtIndex(int index);
    // Swaps two entries (the add-component rules and the repair use it).
    void SwapComponents(int index1, int index2);

    // ---- Activation.
    bool IsSelfActive() const { return m_IsActive; }
    bool IsActiveInHierarchy() const;
    void Activate();
    void Deactivate(DeactivationMode mode);
    void SetActive(bool active);
    void SetActiveRecursively(bool active);
    // One pass when the state was ever computed; the transform hierarchy calls
    // it after a parent change.
    void ReevaluateActivation();
    // The pass itself; only the operations above start it.
    void UpdateActivationRecursive(DeactivationMode mode, ActivationQueue& queue);
    // Re-links the active-list node by the current state and tag.
    void UpdateActiveListLink();

    // ---- Properties.
    uint32_t GetLayer() const { return m_Layer; }
    uint32_t GetLayerMask() const { return 1u << m_Layer; }
    // Layers of 32 and above are refused with an error.
    void SetLayer(uint32_t layer);
    uint16_t GetTag() const { return m_Tag; }
    void SetTag(uint16_t tag);
    const SharedString& GetNameSharedString() const { return m_Name; }

    // ---- Messages.
    // To every component whose class handles the message, in list order.
    void SendMessage(const ScriptMessage& message, MessageData& data);
    bool WillHandleMessage(const ScriptMessage& message);
    uint32_t GetSupportedMessageMask() const { return m_SupportedMessageMask; }
    void UpdateSupportedMessageMask();

    // ---- Repair and destruction support.
    // Keeps exactly one Transform or RectTransform and moves it to index 0.
    void EnsureSingleTransformFirst(bool preferLater, bool repairPersistent);
    // Destruction has begun: the mask goes to 0 and every component hears WillBeDestroyed.
    void MarkForDestruction();
    bool IsDestroying() const { return m_DestructionInProgress; }
    bool IsActivating() const { return m_ActivationInProgress; }

    // For the tag searches.
    IntrusiveListNode<GameObject>& GetActiveListNode() { return m_ActiveListNode; }

protected:
    ~GameObject() override;

private:
    void SetActiveFlagRecursive(bool active);
    void RunActivationPass(DeactivationMode mode);
    void AppendComponentEntry(Component& component);

    // Entry index's component, loaded on demand; safe against the list moving meanwhile.
    Component* ResolveComponentAt(size_t index) const;

    Container m_Component;
    uint32_t m_Layer;
    uint16_t m_Tag;
    bool m_IsActive;
    // 255 unknown, else the cached IsActiveInHierarchy.
    mutable uint8_t m_ActiveInHierarchyCache;
    bool m_DestructionInProgress;
    bool m_ActivationInProgress;
    uint32_t m_SupportedMessageMask;
    SharedString m_Name;
    IntrusiveListNode<GameObject> m_ActiveListNode;
};

// ---- Tag searches over the active tagged game objects, oldest link first (main thread).
GameObject* FindGameObjectWithTag(uint16_t tag);
void FindGameObjectsWithTag(uint16_t tag, dynamic_array<GameObject*>& gameObjects);
// The first enabled Camera on a game object tagged "MainCamera" (tag 5), or null.
Component* FindMainCamera();

// The lists themselves, for diagnostics and tests.
IntrusiveList<GameObject>* GetActiveTaggedGameObjects();
IntrusiveList<GameObject>* GetActiveUntaggedGameObjects();

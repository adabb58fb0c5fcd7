#pragma once
// Component: the base of everything attached to a GameObject (transforms,
// renderers, colliders, behaviours ...). It holds the reference to its
// GameObject, forwards naming and messages to it, checks after loading that
// the GameObject lists it, and adds four virtual operations through which the
// GameObject talks to its components:
//
//   GetTransformChangeInterest   bits OR-ed into the GameObject's supported-message mask
//   SetTransformChangeInterest   told the GameObject's new mask when it changed
//   WillBeDestroyed              just before the component (or its GameObject) is destroyed
//   Deactivate                   when the GameObject leaves the active state (mode 0),
//                                before a single active component is destroyed (2),
//                                before a whole hierarchy is destroyed (3)
//
// Derived classes that override FinishLoading call Component::FinishLoading
// first: it resolves the GameObject, which their own work may need.

#include "Runtime/ObjectModel/Object/EditorExtension.h"
#include "Runtime/ObjectModel/References/LazyObjectPtr.h"

#include <cstdint>

class GameObject;
class ScriptMessage;
struct MessageData;

// Passed unchanged to every Component::Deactivate.
typedef int DeactivationMode;
enum
{
    kNormalDeactivate = 0,
    kWillDestroySingleComponentDeactivate = 2,
    kWillDestroyGameObjectDeactivate = 3,
};

class Component : public EditorExtension
{
    REGISTER_DERIVED_CLASS(Component, EditorExtension)
    DECLARE_OBJECT_SERIALIZE()
public:
    Component(MemoryLabel label, ObjectCreationMode mode);

    // Resolves the GameObject; the load mode is not used here.
    void FinishLoading(ObjectLoadMode loadMode) override;
    // Makes sure the GameObject lists this component (appending it when it does not).
    void CheckConsistency() override;
    // The GameObject's name, else the class name.
    const char* GetName() const override;
    // Names the GameObject; nothing without one.
    void SetName(const char* name) override;

    // ---- The operations components add, in slot order.
    virtual uint32_t GetTransformChangeInterest();
    virtual void SetTransformChangeInterest(uint32_t mask);
    virtual void WillBeDestroyed();
    virtual void Deactivate(DeactivationMode mode);

    // The GameObject (resolved in place; loaded on demand) or null.
    GameObject* GetGameObjectPtr() const;
    GameObject& GetGameObject() const { return *GetGameObjectPtr(); }
    // The GameObject's instance ID without resolving it (0 without one).
    InstanceID GetGameObjectInstanceID() const;
    // Only the GameObject's component-list operations set this.
    void SetGameObjectInternal(GameObject* gameObject) { m_GameObject.SetObject(gameObject); }

    // Attached to a GameObject that is active in the hierarchy.
    bool IsActive() const;
    // Sends the message to every component of the GameObject; nothing without one.
    void SendMessage(const ScriptMessage& message, MessageData& data);

protected:
    ~Component() override;

private:
    LazyObjectPtr<GameObject> m_GameObject;
};

#pragma once
// Behaviour: a component that can be switched on and off, and that takes part
// in the per-frame passes while it is on. It is "added to its managers"
// (linked into its update lists and whatever else its class needs) exactly
// while it is enabled and its game object is active in the hierarchy:
//
//   behaviour->SetEnabled(false);   // RemoveFromManager now, even from inside its own Update
//   behaviour->SetEnabled(true);    // AddToManager when the game object is active
//
// Concrete classes implement AddToManager and RemoveFromManager; the flag that
// says which of the two ran last changes before either is called, so a class
// may enable or disable itself again from inside them.

#include "Runtime/Mono/Behaviours/BehaviourUpdateList.h"
#include "Runtime/Scene/GameObjects/Component.h"

#include <cstdint>

class Behaviour : public Component
{
    REGISTER_DERIVED_CLASS(Behaviour, Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    Behaviour(MemoryLabel label, ObjectCreationMode mode);

    // Creates and destroys the update lists.
    static void InitializeClass();
    static void CleanupClass();

    // Resolves the game object, then adds the behaviour to its managers when it should be.
    void FinishLoading(ObjectLoadMode loadMode) override;
    // Leaves the managers when it is in them.
    void Deactivate(DeactivationMode mode) override;

    // ---- The operations behaviours add, in slot order.
    // What the update lists call; nothing here.
    virtual void Update();
    virtual void FixedUpdate();
    virtual void LateUpdate();
    // The managed call that does what the pass would call here, when it does
    // only that right now (no start-up due, nothing to check first); empty
    // otherwise, and the pass calls the operation above instead.
    virtual BehaviourPassCall GetPassCall(BehaviourPassKind pass);
    // Stores the flag and joins or leaves the managers accordingly.
    virtual void SetEnabled(bool enabled);
    virtual void AddToManager() = 0;
    virtual void RemoveFromManager() = 0;

    bool GetEnabled() const { return m_Enabled != 0; }
    bool IsAddedToManager() const { return m_IsAddedToManager; }

protected:
    ~Behaviour() override;

private:
    // Enabled, with a game object that is active in the hierarchy.
    bool ShouldBeAddedToManager() const;
    void UpdateManagerState();

    uint8_t m_Enabled;
    bool m_IsAddedToManager;
};

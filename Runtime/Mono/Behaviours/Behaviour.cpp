#include "Runtime/Mono/Behaviours/Behaviour.h"

#include "Runtime/Mono/Behaviours/BehaviourUpdateList.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/GameObjects/BehaviourEnabledService.h"
#include "Runtime/Scene/GameObjects/GameObject.h"

IMPLEMENT_CLASS_HAS_INIT(Behaviour)

namespace
{
class BehaviourEnabledFlag : public BehaviourEnabledService
{
public:
    // The cast is unchecked, so callers must pass a component that really is a Behaviour.
    bool IsEnabled(Component& behaviour) override { return static_cast<Behaviour&>(behaviour).GetEnabled(); }
};
BehaviourEnabledFlag s_EnabledFlag;
} // namespace

// A new behaviour is enabled but in no manager; it can join once FinishLoading or SetEnabled
// compares the two states.
Behaviour::Behaviour(MemoryLabel label, ObjectCreationMode mode)
    : Component(label, mode), m_Enabled(1), m_IsAddedToManager(false)
{
}

Behaviour::~Behaviour() = default;

void Behaviour::InitializeClass()
{
    CreateBehaviourUpdateLists();
    BehaviourEnabledService::Install(&s_EnabledFlag);
}

void Behaviour::CleanupClass()
{
    BehaviourEnabledService::Install(nullptr);
    DestroyBehaviourUpdateLists();
}

void Behaviour::Update()
{
}

void Behaviour::FixedUpdate()
{
}

void Behaviour::LateUpdate()
{
}

BehaviourPassCall Behaviour::GetPassCall(BehaviourPassKind)
{
    return BehaviourPassCall();
}

// Without a game object the answer is false, so a detached behaviour stays out of its managers
// even when enabled.
bool Behaviour::ShouldBeAddedToManager() const
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject && gameObject->IsActiveInHierarchy() && m_Enabled != 0;
}

void Behaviour::UpdateManagerState()
{
    const bool shouldBeAdded = ShouldBeAddedToManager();
    if (shouldBeAdded == m_IsAddedToManager)
        return;
    // The flag changes first: the calls below may run scripts that enable or
    // disable this behaviour again, and those must see the new state.
    m_IsAddedToManager = shouldBeAdded;
    if (shouldBeAdded)
        AddToManager();
    else
        RemoveFromManager();
}

void Behaviour::SetEnabled(bool enabled)
{
    // Any nonzero stored byte counts as enabled: with 2 loaded, SetEnabled(true) returns here and
    // leaves the 2 in place.
    if ((m_Enabled != 0) == enabled)
        return;
    // Stored before the update, because ShouldBeAddedToManager reads it.
    m_Enabled = enabled ? 1 : 0;
    UpdateManagerState();
}

void Behaviour::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    UpdateManagerState();
}

void Behaviour::Deactivate(DeactivationMode mode)
{
    Super::Deactivate(mode);
    if (!m_IsAddedToManager)
        return;
    // Cleared directly rather than through UpdateManagerState, which could still find the
    // behaviour enabled and active and so keep it in its managers.
    m_IsAddedToManager = false;
    RemoveFromManager();
}

template <class TransferFunction>
void Behaviour::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Only the enabled flag is stored; membership in the managers is worked out again by
    // FinishLoading.
    transfer.Transfer(m_Enabled, "m_Enabled", kMetaFlagHidden | kMetaFlagClassBit8);
    transfer.Align();
}

IMPLEMENT_OBJECT_SERIALIZE(Behaviour)

// ---- The update lists.

namespace
{
// The pass kind given to the base and the operation in CallBehaviour must agree: the base asks
// GetPassCall for that kind and falls back to CallBehaviour when it gets null.
class UpdatePassList final : public BehaviourUpdateList
{
public:
    UpdatePassList() : BehaviourUpdateList(kBehaviourPassUpdate) {}

private:
    void CallBehaviour(Behaviour& behaviour) override { behaviour.Update(); }
};

class FixedUpdatePassList final : public BehaviourUpdateList
{
public:
    FixedUpdatePassList() : BehaviourUpdateList(kBehaviourPassFixedUpdate) {}

private:
    void CallBehaviour(Behaviour& behaviour) override { behaviour.FixedUpdate(); }
};

class LateUpdatePassList final : public BehaviourUpdateList
{
public:
    LateUpdatePassList() : BehaviourUpdateList(kBehaviourPassLateUpdate) {}

private:
    void CallBehaviour(Behaviour& behaviour) override { behaviour.LateUpdate(); }
};

BehaviourUpdateList* s_UpdateList = nullptr;
BehaviourUpdateList* s_FixedUpdateList = nullptr;
BehaviourUpdateList* s_LateUpdateList = nullptr;
BehaviourUpdateList* s_SecondUpdateList = nullptr;

// Takes the pointer by reference to null the global itself, so a second call does nothing and
// CreateBehaviourUpdateLists can build a new list.
void DestroyList(BehaviourUpdateList*& list)
{
    if (list)
        ZARVO_DELETE(list, kMemManager);
    list = nullptr;
}
} // namespace

BehaviourUpdateList* GetUpdateList()
{
    return s_UpdateList;
}

BehaviourUpdateList* GetFixedUpdateList()
{
    return s_FixedUpdateList;
}

BehaviourUpdateList* GetLateUpdateList()
{
    return s_LateUpdateList;
}

BehaviourUpdateList* GetSecondUpdateList()
{
    return s_SecondUpdateList;
}

void CreateBehaviourUpdateLists()
{
    // Each list is tested on its own, so a repeated call keeps existing lists and the nodes linked
    // in them.
    if (!s_UpdateList)
        s_UpdateList = ZARVO_NEW(UpdatePassList, kMemManager)();
    if (!s_FixedUpdateList)
        s_FixedUpdateList = ZARVO_NEW(FixedUpdatePassList, kMemManager)();
    if (!s_LateUpdateList)
        s_LateUpdateList = ZARVO_NEW(LateUpdatePassList, kMemManager)();
    // Shares the Update flavour, so a behaviour added here would have Update called.
    if (!s_SecondUpdateList)
        s_SecondUpdateList = ZARVO_NEW(UpdatePassList, kMemManager)();
}

void DestroyBehaviourUpdateLists()
{
    DestroyList(s_UpdateList);
    DestroyList(s_FixedUpdateList);
    DestroyList(s_LateUpdateList);
    DestroyList(s_SecondUpdateList);
}

void ReleaseBehaviourManagedRuns()
{
    // Nodes stay linked; only the call arrays go, and the next managed pass gathers them afresh.
    for (BehaviourUpdateList* list : {s_UpdateList, s_FixedUpdateList, s_LateUpdateList, s_SecondUpdateList})
        if (list)
            list->ReleaseManagedRuns();
}

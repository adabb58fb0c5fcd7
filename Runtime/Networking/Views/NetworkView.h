#pragma once
// NetworkView (148): what makes a game object take part in a session. It
// names the object on every peer (its NetworkViewID), keeps one observed
// component in step (a rigid body, a transform, an animation or a script's
// "OnSerializeNetworkView"), decides per player whether that player is in
// scope, belongs to one of 32 groups, and is where remote procedure calls
// are addressed.
//
//   NetworkView* view = go->QueryComponent<NetworkView>();
//   view->SetViewID(GetNetworkManager().AllocateViewID());
//   view->SendRPC("Hit", kRPCModeAll, arguments);     // every peer's scripts run "Hit"
//
// The network manager calls SendState every send interval and UnpackState
// for every state update that arrives. The first state a player gets is
// 128 (whole), later ones 127; in the reliable delta mode (1) only what
// changed travels, in the unreliable mode (2) everything, each time.
//
// Main thread only.

#include "Platform/RakNet/RakNetTypes.h"
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Containers/IntrusiveList.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"
#include "Runtime/Networking/Core/NetworkViewID.h"
#include "Runtime/ObjectModel/References/PPtr.h"

#include <vector>

class DeltaStatePacker;
class GameObject;
class NetworkManager;
namespace RakNet
{
class BitStream;
}
struct NetworkMessageInfo;

enum NetworkStateSynchronization
{
    kNetworkStateSyncOff = 0,
    kNetworkStateSyncReliableDeltaCompressed = 1,
    kNetworkStateSyncUnreliable = 2,
};

class NetworkView : public Behaviour
{
    REGISTER_DERIVED_CLASS(NetworkView, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    // The live view of an instance ID; null when it is gone or no view.
    static NetworkView* FromInstanceID(InstanceID id)
    {
        return dynamic_object_cast<NetworkView>(Object::IDToPointer(id));
    }

    NetworkView(MemoryLabel label, ObjectCreationMode mode);

    // Joins the network manager's list of all views; a view loaded from a
    // level takes the manager's level prefix for its scene identifier.
    void FinishLoading(ObjectLoadMode loadMode) override;
    // Observes the game object's Transform when nothing is observed.
    void Reset() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    const NetworkViewID& GetViewID() const { return m_ViewID; }
    void SetViewID(const NetworkViewID& viewID);
    Component* GetObserved() const;
    void SetObserved(Component* observed);
    int GetStateSynchronization() const { return m_StateSynchronization; }
    void SetStateSynchronization(int mode);
    int GetGroup() const { return m_Group; }
    void SetGroup(int group);
    const SystemAddress& GetOwnerAddress() const { return m_OwnerAddress; }

    // Scope of a player (by player index); false when no such player is connected.
    bool SetScope(int playerIndex, bool inScope);
    // Bit-set upkeep by scope index (the players' initialisation indexes).
    void SetScopeIndex(int scopeIndex, bool inScope);
    void SetInitialStateSent(int scopeIndex, bool sent);
    bool IsInScope(int scopeIndex) const;
    // Forgets what was sent and received, and the owner: a session ended.
    void ClearInitialState();

    // To every player but `address` (broadcast), or to `address` alone; the
    // updates are stamped with the time of the pass (0: now).
    void SendState(const SystemAddress& address, bool broadcast, RakNetTime time = 0);
    // Writes a state update of the identifier, stamped with the time (0: now);
    // whether anything travels.
    bool PackState(RakNet::BitStream& stream, dynamic_array<uint8_t>* newState, const uint8_t* previousState,
                   size_t previousSize, uint8_t identifier, RakNetTime time = 0);
    // Applies an arriving state update (the stream after the view identifier).
    void UnpackState(RakNet::BitStream& stream, const NetworkMessageInfo& info, uint8_t identifier);

    // Calls the method on the scripts of every peer the mode names
    // (arguments: a managed object array, null for none).
    void SendRPC(const char* name, int mode, ScriptingArrayPtr arguments);
    void SendRPCToPlayer(const char* name, int playerIndex, ScriptingArrayPtr arguments);

    // The manager's list links.
    IntrusiveListNode<NetworkView>& GetListNode() { return m_ListNode; }
    IntrusiveListNode<NetworkView>& GetAllListNode() { return m_AllListNode; }

protected:
    ~NetworkView() override;

private:
    // The observed component's values through the packer, in either direction.
    void SerializeObserved(DeltaStatePacker& packer, Component& observed, const NetworkMessageInfo& info);
    void SerializeScript(DeltaStatePacker& packer, Component& script, const NetworkMessageInfo& info);
    void UpdateOwner();
    void Relink();
    // The session and group checks of a call, then its view identifier and
    // mode; the game object whose scripts have the method, null when refused.
    GameObject* StartRPC(const char* name, int mode, RakNet::BitStream& stream);

    int m_StateSynchronization;
    PPtr<Component> m_Observed;
    NetworkViewID m_ViewID;

    SystemAddress m_OwnerAddress;
    int m_Group;
    dynamic_array<uint8_t> m_LastSentState;
    dynamic_array<uint8_t> m_LastReceivedState;
    bool m_InitialStateReceived;
    std::vector<bool> m_InitialStateSent;
    std::vector<bool> m_Scope;
    IntrusiveListNode<NetworkView> m_ListNode;
    IntrusiveListNode<NetworkView> m_AllListNode;
};

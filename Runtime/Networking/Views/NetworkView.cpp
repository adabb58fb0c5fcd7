/*
 * Keeps one component of a game object in step between peers and starts remote procedure calls
 * addressed to that object. For sending, SendState sorts the manager's players into those that
 * need a whole state and those that can take an update, PackState writes the head, and
 * SerializeObserved writes the values. For receiving, UnpackState sends the arriving stream
 * through the same SerializeObserved, so one sequence of packer calls defines the format in both
 * directions. In the reliable delta mode each direction keeps the last state as a baseline, which
 * both ends must advance in step. Calls pass the checks in StartRPC, have their arguments packed,
 * and are then handed to the network manager.
 */
#include "Runtime/Networking/Views/NetworkView.h"

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/GetTime.h"
#include "Platform/RakNet/PacketPriority.h"
#include "Platform/RakNet/RakPeerInterface.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/CoreServices/Modules/LegacyAnimationInterface.h"
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/MonoObjectLayout.h"
#include "Runtime/Mono/MonoScript/MonoScriptCache.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingExceptionLog.h"
#include "Runtime/Networking/Core/DeltaStatePacker.h"
#include "Runtime/Networking/Core/NetworkMessageInfo.h"
#include "Runtime/Networking/Core/NetworkMessages.h"
#include "Runtime/Networking/Managers/NetworkLog.h"
#include "Runtime/Networking/Managers/NetworkManager.h"
#include "Runtime/Networking/RPC/RPCArguments.h"
#include "Runtime/Networking/RPC/RPCInvocation.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/Creation/PhysicsModuleInterface.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <cmath>
#include <memory>

IMPLEMENT_CLASS(NetworkView)
IMPLEMENT_OBJECT_SERIALIZE(NetworkView)

namespace
{
// The change thresholds of each observed kind's values.
constexpr float kPositionThreshold = 0.00001f;
// Compared with quaternion components, not with angles in degrees.
constexpr float kRotationThreshold = 0.0001f;
constexpr float kVelocityThreshold = 0.00001f;
constexpr float kAnimationThreshold = 0.01f;
// Animation states up to this many bytes are gathered on the stack.
constexpr size_t kAnimationStackBytes = 2000;

// True only when no component is NaN or infinite. SerializeObserved asks this of values it has
// just read, so one bad component, such as (1, NaN, 0), keeps the whole state away from the
// object.
bool IsFinite(const Vector3f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
bool IsFinite(const Quaternionf& q)
{
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// A quiet manager for views that exist without one (a program with no network manager).
NetworkManager* Manager()
{
    return GetNetworkManagerPtr();
}
} // namespace

// A new view is in delta mode, in group 0 and without an owner, and its scope and sent sets are
// empty. Both list nodes point back to the view, which lets the manager hold it in two lists at
// once.
NetworkView::NetworkView(MemoryLabel label, ObjectCreationMode mode)
    : Behaviour(label, mode),
      m_StateSynchronization(kNetworkStateSyncReliableDeltaCompressed),
      m_OwnerAddress(0u, 0),
      m_Group(0),
      m_LastSentState(kMemNetwork),
      m_LastReceivedState(kMemNetwork),
      m_InitialStateReceived(false),
      m_ListNode(this),
      m_AllListNode(this)
{
}

NetworkView::~NetworkView() = default;

// Only the mode, the observed component and the identifier are stored. The group, the owner, the
// scope and the baselines belong to a running session and start from the constructor's values
// after a load. The strings are the keys of the stored data, so renaming one loses the values
// saved under it.
template <class TransferFunction>
void NetworkView::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_StateSynchronization, "m_StateSynchronization");
    transfer.Transfer(m_Observed, "m_Observed");
    transfer.Transfer(m_ViewID, "m_ViewID");
}

void NetworkView::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    NetworkManager* manager = Manager();
    if (!manager)
        return;
    // Joining the list of all views does not depend on where the view came from. The prefix below
    // is set just for scene identifiers read from disk, so a view created in another way keeps the
    // identifier it has.
    manager->AddAllNetworkViews(*this);
    if ((loadMode & kDidLoadFromDisk) && m_ViewID.IsSceneID())
        m_ViewID.m_LevelPrefix = static_cast<uint32_t>(manager->GetLevelPrefix());
}

// A component that was already chosen is kept. Without a game object there is no Transform to fall
// back on, and nothing stays observed.
void NetworkView::Reset()
{
    Super::Reset();
    if (!m_Observed.IsNull())
        return;
    if (GameObject* gameObject = GetGameObjectPtr())
        m_Observed = gameObject->GetTransformPtr();
}

void NetworkView::AddToManager()
{
    if (NetworkManager* manager = Manager())
        manager->AddNetworkView(*this);
}

void NetworkView::RemoveFromManager()
{
    if (NetworkManager* manager = Manager())
        manager->RemoveNetworkView(*this);
}

// Does nothing for a view that is not in the manager's lists, since adding it here would put an
// inactive view into them.
void NetworkView::Relink()
{
    if (!IsAddedToManager())
        return;
    RemoveFromManager();
    AddToManager();
}

void NetworkView::SetStateSynchronization(int mode)
{
    m_StateSynchronization = mode;
    // The lists hold views by mode: a view switched on or off moves between them.
    Relink();
}

Component* NetworkView::GetObserved() const
{
    return m_Observed;
}

void NetworkView::SetObserved(Component* observed)
{
    m_Observed = observed;
}

// Accepts 0 to 31: 31 is stored, while 32 and -1 are reported and leave the old group in place.
// The group decides which players SendState may send to and whether StartRPC lets a call out.
void NetworkView::SetGroup(int group)
{
    if (group < 0 || group >= 32)
    {
        if (NetworkManager* manager = Manager())
            NETWORK_ERROR(*manager, "Groups must be between 0 and 31.");
        else
            ErrorString("Groups must be between 0 and 31.");
        return;
    }
    m_Group = group;
}

void NetworkView::SetViewID(const NetworkViewID& viewID)
{
    NetworkManager* manager = Manager();
    // Logged before the assignment, while the old identifier can still be named.
    if (manager)
        NETWORK_FULL(*manager, Format("Assigning a view ID: old view ID '%s', new view ID '%s'\n",
                                      m_ViewID.ToString().c_str(), viewID.ToString().c_str()));
    m_ViewID = viewID;
    // Has to follow the assignment, because the owner is worked out from m_ViewID.
    UpdateOwner();
    // Scope indexes the view has no entry for yet begin in scope, and existing entries keep their
    // value. With a count of 3 and one entry, indexes 1 and 2 are added as true and index 0 is
    // untouched. The set is never shortened here.
    if (manager && static_cast<size_t>(manager->GetScopeIndexCount()) > m_Scope.size())
        m_Scope.resize(static_cast<size_t>(manager->GetScopeIndexCount()), true);
}

// Starts from the empty address, so an owner that cannot be determined is not left over from an
// earlier identifier. A peer finds itself as owner when it allocated the identifier. Otherwise
// only the server looks up the allocating player; on a client the address of another peer's view
// stays empty.
void NetworkView::UpdateOwner()
{
    m_OwnerAddress = SystemAddress(0u, 0);
    NetworkManager* manager = Manager();
    if (!manager)
        return;
    if (manager->WasViewIdAllocatedByMe(m_ViewID))
        m_OwnerAddress = manager->GetOwnAddress();
    else if (manager->IsServer())
        m_OwnerAddress = manager->GetPlayerAddress(manager->FindOwner(m_ViewID));
}

// A plain query: an index below zero or past the end of the set is reported as out of scope, and
// the set does not grow.
bool NetworkView::IsInScope(int scopeIndex) const
{
    return scopeIndex >= 0 && static_cast<size_t>(scopeIndex) < m_Scope.size() && m_Scope[scopeIndex];
}

// Translates a player index into the scope index under which the view keeps its bits. For a player
// with index 5 and initIndex 1 the entry changed is m_Scope[1], not m_Scope[5]. A player whose
// initIndex is still negative has no entry to set and is refused like an unknown one.
bool NetworkView::SetScope(int playerIndex, bool inScope)
{
    NetworkManager* manager = Manager();
    PlayerTable* player = manager ? manager->GetPlayer(playerIndex) : nullptr;
    if (!player || player->initIndex < 0)
    {
        if (manager)
            NETWORK_ERROR(*manager, Format("Player index %d not found when setting scope in network view %s",
                                           playerIndex, m_ViewID.ToString().c_str()));
        return false;
    }
    const size_t index = static_cast<size_t>(player->initIndex);
    const bool grew = index >= m_Scope.size();
    if (grew)
        m_Scope.resize(index + 1, false);
    m_Scope[index] = inScope;
    NETWORK_INFO(*manager, Format(grew ? "New scope index %d is now %s scope for %s" : "Scope index %d is now %s scope for %s",
                                  player->initIndex, inScope ? "in" : "out of", m_ViewID.ToString().c_str()));
    return true;
}

void NetworkView::SetScopeIndex(int scopeIndex, bool inScope)
{
    if (scopeIndex < 0)
        return;
    const size_t index = static_cast<size_t>(scopeIndex);
    if (index >= m_Scope.size())
    {
        m_Scope.resize(index + 1, false);
        if (NetworkManager* manager = Manager())
            NETWORK_INFO(*manager, Format("New scope index %d is now %s scope for %s", scopeIndex,
                                          inScope ? "in" : "out of", m_ViewID.ToString().c_str()));
    }
    m_Scope[index] = inScope;
}

// A missing entry already means "not sent", so the set grows only to record true. Setting index 2
// on an empty set gives false, false, true; clearing index 2 on an empty set changes nothing.
void NetworkView::SetInitialStateSent(int scopeIndex, bool sent)
{
    if (scopeIndex < 0)
        return;
    const size_t index = static_cast<size_t>(scopeIndex);
    if (index < m_InitialStateSent.size())
    {
        m_InitialStateSent[index] = sent;
        if (NetworkManager* manager = Manager())
            NETWORK_INFO(*manager, Format("Initial state being sent to index %d", scopeIndex));
        return;
    }
    if (!sent)
        return;
    m_InitialStateSent.resize(index + 1, false);
    m_InitialStateSent[index] = true;
}

// The flags and the baselines have to go together: a baseline kept from an old session would not
// match what new peers hold. With the flags gone, the next SendState treats each player in scope
// as new and sends a whole state. The scope set is kept.
void NetworkView::ClearInitialState()
{
    m_InitialStateSent.clear();
    m_InitialStateReceived = false;
    m_LastSentState.clear();
    m_LastReceivedState.clear();
    m_OwnerAddress = SystemAddress(0u, 0);
}

// ---- State.

void NetworkView::SendState(const SystemAddress& address, bool broadcast, RakNetTime time)
{
    NetworkManager* manager = Manager();
    if (!manager)
        return;
    std::vector<const PlayerTable*> updates;
    std::vector<const PlayerTable*> initials;
    for (const PlayerTable& player : manager->GetPlayers())
    {
        const bool target = broadcast ? player.address != address : player.address == address;
        // The address and group tests apply when this peer is not a client. A client skips both
        // and considers each entry of its player table that has a scope index.
        if (!manager->IsClient() && !(target && manager->MaySendToPlayer(player.address, m_Group)))
            continue;
        const int scope = player.initIndex;
        if (scope < 0)
            continue;
        // A player the view has no scope entry for is taken into scope here, so new players
        // receive the state until SetScope says otherwise.
        if (static_cast<size_t>(scope) >= m_Scope.size())
            SetScopeIndex(scope, true);
        if (!m_Scope[scope])
            continue;
        if (static_cast<size_t>(scope) < m_InitialStateSent.size() && m_InitialStateSent[scope])
            updates.push_back(&player);
        else
        {
            initials.push_back(&player);
            SetInitialStateSent(scope, true);
        }
    }

    RakPeerInterface* peer = manager->GetPeer();
    auto sendTo = [&](const RakNet::BitStream& packed, const PlayerTable& player, PacketReliability reliability,
                      const char* relayFailure, const char* relayLog, const char* directFailure) {
        // A relayed player cannot be addressed directly: the packet is wrapped behind a header
        // that names the final receiver and goes to the proxy. The payload is copied in whole
        // bytes, so a packet of 13 bits takes 2 bytes in the relay.
        if (player.relayed)
        {
            RakNet::BitStream relay;
            RelayHeader header;
            header.finalReceiver = player.address;
            header.Write(relay);
            relay.Write(reinterpret_cast<const char*>(packed.GetData()), packed.GetNumberOfBytesUsed());
            if (!peer->Send(&relay, HIGH_PRIORITY, reliability, 0, manager->GetProxyAddress(), false))
                NETWORK_ERROR(*manager, relayFailure);
            NETWORK_FULL(*manager, Format(relayLog, player.address.ToString()));
        }
        else if (!peer->Send(&packed, HIGH_PRIORITY, reliability, 0, player.address, false))
            NETWORK_ERROR(*manager, directFailure);
    };

    // Updates are packed before initial states because both use m_LastSentState. These players
    // hold the old baseline, so their delta must be taken against it. If the initial state were
    // packed first, its swap would make the new values the baseline, and the change would never
    // reach these players.
    if (!updates.empty())
    {
        RakNet::BitStream packed;
        dynamic_array<uint8_t> newState(kMemNetwork);
        const bool delta = m_StateSynchronization == kNetworkStateSyncReliableDeltaCompressed;
        if (delta)
            newState.reserve(m_LastSentState.size());
        if (PackState(packed, delta ? &newState : nullptr, m_LastSentState.data(), m_LastSentState.size(),
                      ID_USER_ENGINE_STATE_UPDATE, time))
        {
            // A delta makes sense only on top of the state before it, so it may be neither lost
            // nor reordered. Unreliable updates carry all values, so a late or lost one can simply
            // be superseded by the next.
            const PacketReliability reliability = delta ? RELIABLE_ORDERED : UNRELIABLE_SEQUENCED;
            for (const PlayerTable* player : updates)
                sendTo(packed, *player, reliability, "Failed to send relayed state update",
                       "Sending state update relay message through proxy, destination is %s",
                       "Failed to send state update");
            NETWORK_FULL(*manager, Format("Sending generic state update, broadcast %s, view ID '%s'\n",
                                          broadcast ? "on" : "off", m_ViewID.ToString().c_str()));
            // The baseline moves forward only after an update was packed. When PackState reports
            // nothing to send, the old baseline stays and later changes are still measured from
            // it.
            if (delta)
                m_LastSentState.swap(newState);
        }
    }

    if (!initials.empty())
    {
        RakNet::BitStream packed;
        dynamic_array<uint8_t> newState(kMemNetwork);
        const bool delta = m_StateSynchronization == kNetworkStateSyncReliableDeltaCompressed;
        // No previous state is passed, so the values are written whole. In delta mode the
        // collected state then becomes the baseline for the updates that follow.
        PackState(packed, delta ? &newState : nullptr, nullptr, 0, ID_USER_ENGINE_STATE_DELTA, time);
        for (const PlayerTable* player : initials)
            sendTo(packed, *player, RELIABLE_ORDERED, "Failed to send relayed initial update",
                   "Sending initial state relay message through proxy, destination is %s",
                   "Failed to send initial update");
        NETWORK_FULL(*manager, Format("Sending generic initial state update, broadcast %s, view ID '%s'\n",
                                      broadcast ? "on" : "off", m_ViewID.ToString().c_str()));
        if (delta)
            m_LastSentState.swap(newState);
    }
}

// Fills the stream with a head and the observed values. Callers that can skip a packet must go by
// the result, not by the stream's length: when nothing is observed or no value was written, the
// head is already in the stream although the result is false.
bool NetworkView::PackState(RakNet::BitStream& stream, dynamic_array<uint8_t>* newState, const uint8_t* previousState,
                            size_t previousSize, uint8_t identifier, RakNetTime time)
{
    NetworkManager* manager = Manager();
    stream.Reset();
    // An identifier without a compact form (a level prefix above 32767) cannot name the view to anyone.
    if (!CanWriteNetworkViewID(m_ViewID))
        return false;
    StateUpdateHead head;
    head.throughProxy = manager && manager->IsClient() && manager->GetUseProxy();
    head.timestamp = time ? time : RakNet::GetTime();
    head.identifier = identifier;
    head.viewID = m_ViewID;
    head.Write(stream);

    DeltaStatePacker packer = newState ? DeltaStatePacker(stream, newState, previousState, previousSize, false)
                                       : DeltaStatePacker(stream, false);
    Component* observed = GetObserved();
    if (!observed)
        return false;
    NetworkMessageInfo info;
    // The receiver works out the time and the sender for itself; on the sending side both are -1,
    // and only the view identifier is meaningful.
    info.timestamp = -1.0;
    info.sender = -1;
    info.viewID = m_ViewID;
    SerializeObserved(packer, *observed, info);
    return packer.HasWritten();
}

void NetworkView::UnpackState(RakNet::BitStream& stream, const NetworkMessageInfo& info, uint8_t identifier)
{
    NetworkManager* manager = Manager();
    if (!manager)
        return;
    // Despite its name, this identifier marks a whole state. The old baseline is emptied so that
    // the values are read against nothing, just as the sender wrote them.
    if (identifier == ID_USER_ENGINE_STATE_DELTA)
    {
        m_InitialStateReceived = true;
        m_LastReceivedState.clear();
    }
    else if (m_StateSynchronization == kNetworkStateSyncReliableDeltaCompressed && !m_InitialStateReceived)
    {
        NETWORK_ERROR(*manager, Format("Received state update for view ID %s but no initial state has ever been sent. "
                                       "Ignoring message.\n",
                                       m_ViewID.ToString().c_str()));
        // Without a first state there is no baseline to apply the delta to. The unreliable mode
        // does not need one, so its updates pass this check.
        return;
    }

    const bool delta = m_StateSynchronization == kNetworkStateSyncReliableDeltaCompressed;
    dynamic_array<uint8_t> newState(kMemNetwork);
    DeltaStatePacker packer = delta ? DeltaStatePacker(stream, &newState, m_LastReceivedState.data(),
                                                       m_LastReceivedState.size(), true)
                                    : DeltaStatePacker(stream, true);
    Component* observed = GetObserved();
    if (!observed)
    {
        LogString("Receiving state for an object whose network view exists but the observed object no longer exists");
        return;
    }
    SerializeObserved(packer, *observed, info);
    // A stream that could not be read to the end leaves the baseline as it was, rather than
    // replacing it with a partly filled one.
    if (!packer.IsOk())
        return;
    NETWORK_FULL(*manager, Format("Received state update for view ID %s\n", m_ViewID.ToString().c_str()));
    if (delta)
        m_LastReceivedState.swap(newState);
}

// The packer's direction decides whether the values are written or read, so the order of the
// Serialize calls is the packet's layout and must be the same on every peer. Engine components are
// changed only after all their values have been read successfully and found finite; a script
// applies its values itself.
void NetworkView::SerializeObserved(DeltaStatePacker& packer, Component& observed, const NetworkMessageInfo& info)
{
    NetworkManager* manager = Manager();
    const bool reading = packer.IsReading();
    // Most views observe a plain Transform, which no other kind derives from.
    const bool transform = observed.GetClassID() == ClassID(Transform);
    if (!transform && observed.IsDerivedFrom(ClassID(Rigidbody)))
    {
        PhysicsModuleInterface* physics = GetPhysicsInterface();
        // When reading, the zeroed state is merely the place the values arrive in, and the body is
        // not queried. The values are read even without a physics module.
        RigidbodyState state{};
        if (physics && !reading)
            physics->GetRigidbodyState(observed, state);
        packer.SerializeVector3(state.position, kPositionThreshold);
        packer.SerializeQuaternion(state.rotation, kRotationThreshold);
        packer.SerializeVector3(state.velocity, kVelocityThreshold);
        packer.SerializeVector3(state.angularVelocity, kVelocityThreshold);
        // A state that is not finite everywhere is dropped whole.
        if (physics && reading && packer.IsOk() && IsFinite(state.position) && IsFinite(state.rotation) &&
            IsFinite(state.velocity) && IsFinite(state.angularVelocity))
            physics->SetRigidbodyState(observed, state);
        return;
    }
    if (transform || observed.IsDerivedFrom(ClassID(Transform)))
    {
        Transform& transform = static_cast<Transform&>(observed);
        // These values are relative to the parent. A child at local (1, 0, 0) under a parent at
        // (10, 0, 0) sends (1, 0, 0), so peers whose parents differ show it at different world
        // positions.
        Vector3f position = transform.GetLocalPosition();
        Quaternionf rotation = transform.GetLocalRotation();
        Vector3f scale = transform.GetLocalScale();
        packer.SerializeVector3(position, kPositionThreshold);
        packer.SerializeQuaternion(rotation, kRotationThreshold);
        packer.SerializeVector3(scale, kPositionThreshold);
        if (reading && packer.IsOk() && IsFinite(position) && IsFinite(rotation) && IsFinite(scale))
            transform.SetLocalTRS(position, rotation, scale);
        return;
    }
    if (observed.IsDerivedFrom(ClassID(Animation)))
    {
        LegacyAnimationInterface* animation = GetLegacyAnimationInterface();
        if (!animation)
            return;
        // The count itself is not sent. Each peer loops over its own number of states, so sender
        // and receiver need the same states in the same order for the values to line up.
        const int count = animation->GetStateCount(observed);
        if (count <= 0)
            return;
        AnimationStateSyncRecord onStack[kAnimationStackBytes / sizeof(AnimationStateSyncRecord)];
        std::unique_ptr<AnimationStateSyncRecord[]> onHeap;
        AnimationStateSyncRecord* records = onStack;
        // The stack array holds 2000 bytes divided by the record size, rounded down. If a record
        // took 12 bytes, that would be 166 records: 166 need 1992 bytes and stay on the stack,
        // while 167 need 2004 and go to the heap.
        if (static_cast<size_t>(count) * sizeof(AnimationStateSyncRecord) >= kAnimationStackBytes)
        {
            onHeap.reset(new AnimationStateSyncRecord[count]);
            records = onHeap.get();
        }
        // Fetched when reading as well, so that whatever the three values below do not replace
        // keeps its local setting when the records are written back.
        animation->GetStates(observed, records, count);
        bool finite = true;
        for (int i = 0; i < count; ++i)
        {
            packer.SerializeBool(records[i].enabled);
            packer.SerializeFloat(records[i].weight, kAnimationThreshold);
            packer.SerializeFloat(records[i].time, kAnimationThreshold);
            finite = finite && std::isfinite(records[i].weight) && std::isfinite(records[i].time);
        }
        if (reading && packer.IsOk() && finite)
            animation->SetStates(observed, records, count);
        return;
    }
    if (observed.IsDerivedFrom(ClassID(MonoBehaviour)))
    {
        SerializeScript(packer, observed, info);
        return;
    }
    if (!manager)
        return;
    if (reading)
        NETWORK_ERROR(*manager, "Network View synchronization error. Received packet but the observed class is not "
                                "supported as a synchronization type");
    else
        NETWORK_ERROR(*manager, Format("Network View synchronization of  %s is not supported. Pack the state manually "
                                       "from a script.",
                                       observed.GetClassName().c_str()));
}

// Lets the script read or write its own values through a managed bit stream object that wraps the
// packer. An inactive game object, a missing instance or a script without the method contributes
// nothing, and PackState then reports that nothing was written.
void NetworkView::SerializeScript(DeltaStatePacker& packer, Component& script, const NetworkMessageInfo& info)
{
    MonoBehaviour& behaviour = static_cast<MonoBehaviour&>(script);
    GameObject* gameObject = behaviour.GetGameObjectPtr();
    ScriptingObjectPtr instance = behaviour.GetInstance();
    const ScriptingMethodPtr method = behaviour.GetMethod(kScriptMethodOnSerializeNetworkView);
    const ScriptingClassPtr bitStreamClass = Scripting::GetCommonClasses().bitStream;
    if (!gameObject || !gameObject->IsActiveInHierarchy() || !instance || !method || !bitStreamClass)
        return;
    ScriptingObjectPtr bitStream = Scripting::InstantiateObject(bitStreamClass);
    if (!bitStream)
        return;
    // The managed object's first field holds the native pointer. The packer lives on the caller's
    // stack, so the pointer is valid only during the call below and is cleared afterwards, also
    // when the script threw.
    ManagedLayout::FieldAt<DeltaStatePacker*>(bitStream, ManagedLayout::kFirstFieldOffset) = &packer;
    NetworkMessageInfo messageInfo = info;
    // The runtime's invoke convention takes an object reference as it is and a value type by
    // address, hence the local copy of the message info.
    void* arguments[2] = {bitStream, &messageInfo};
    ScriptingObjectPtr exception = nullptr;
    const int instanceID = behaviour.GetInstanceID();
    Scripting::RuntimeInvokeChecked(method.method, instance, arguments, &exception);
    // A script that kept the stream finds it empty from now on.
    ManagedLayout::FieldAt<DeltaStatePacker*>(bitStream, ManagedLayout::kFirstFieldOffset) = nullptr;
    if (exception)
        Scripting::LogException(exception, instanceID, EngineString());
}

// ---- Remote procedure calls.

GameObject* NetworkView::StartRPC(const char* name, int mode, RakNet::BitStream& stream)
{
    NetworkManager* manager = Manager();
    if (!manager || (!manager->IsServer() && !manager->IsClient()))
    {
        ErrorStringObject("Can't send RPC function since no connection was started.", GetInstanceID());
        return nullptr;
    }
    if (!manager->GetSendingGlobal(m_Group))
    {
        NETWORK_INFO(*manager, Format("RPC %s is ignored since the group of its network view is disabled.", name));
        return nullptr;
    }
    if (!WriteNetworkViewID(m_ViewID, stream))
    {
        NETWORK_ERROR(*manager, Format("RPC %s cannot be sent: the view identifier %s has no compact form.", name,
                                       m_ViewID.ToString().c_str()));
        return nullptr;
    }
    // Keeps the low three bits, so a mode of 9 would travel as 1. The receiver reads exactly three
    // bits here, which makes the width part of the format.
    const uint8_t modeBits = static_cast<uint8_t>(mode & 7);
    stream.WriteBits(&modeBits, 3, true);
    return GetGameObjectPtr();
}

void NetworkView::SendRPC(const char* name, int mode, ScriptingArrayPtr arguments)
{
    RakNet::BitStream stream;
    GameObject* gameObject = StartRPC(name, mode, stream);
    if (!gameObject)
        return;
    // Marks the first bit after the view identifier and the mode. The local call below starts
    // reading there, as a receiver does once it has taken those two off the stream.
    const BitSize_t argumentsStart = stream.GetNumberOfBitsUsed();
    if (!PackRPCCall(*gameObject, name, stream, arguments, *this))
        return;

    // The local call runs script code that may change or destroy this view, so what the sending
    // needs afterwards is copied first and no member is read after that call.
    const NetworkViewID viewID = m_ViewID;
    const int group = m_Group;
    // The sender's own scripts run the call straight from the packed bits, before it goes out to
    // the others. Moving the read offset does not alter the written bits, so the same stream can
    // still be sent.
    if ((mode & kRPCModeTargetMask) == kRPCModeAll)
    {
        stream.SetReadOffset(argumentsStart);
        InvokeRPCOnGameObject(*gameObject, name, stream, Manager()->GetOwnAddress(), viewID, RakNet::GetTime(), *this);
    }
    // The local call may have ended the session.
    if (NetworkManager* still = Manager())
        still->PerformRPC(name, mode, stream, viewID, group);
}

// The relay bit has to be written before the arguments, since it tells the receiver whether a
// target follows. A direct call adds a single 0 bit; a call to player 7 through the server adds a
// 1 and the 32-bit number 7, 33 bits in all.
void NetworkView::SendRPCToPlayer(const char* name, int playerIndex, ScriptingArrayPtr arguments)
{
    RakNet::BitStream stream;
    GameObject* gameObject = StartRPC(name, kRPCModeSpecificPlayer, stream);
    if (!gameObject)
        return;
    NetworkManager* manager = Manager();
    const PlayerTable* direct = manager->GetPlayer(playerIndex);
    const PlayerTable* target = direct;
    if (direct)
        stream.Write0();
    else if (manager->IsClient() && !manager->GetPlayers().empty())
    {
        // A client reaches another client through the server, which relays it.
        stream.Write1();
        stream.Write(static_cast<int32_t>(playerIndex));
        target = &manager->GetPlayers().front();
    }
    else
    {
        NETWORK_ERROR(*manager, "Can't send RPC function because the target is not connected to the server.");
        return;
    }
    // Copied because the pointer leads into the manager's player table, and the manager is looked
    // up afresh once the arguments are packed.
    const PlayerTable copy = *target;
    if (!PackRPCCall(*gameObject, name, stream, arguments, *this))
        return;
    if (NetworkManager* still = Manager())
        still->PerformRPCSpecificTarget(name, copy, stream, m_Group);
}

// Network instantiation and destruction: a prefab created on every peer
// (now, and from the server's buffer for players who join later) with fresh
// view identifiers, and a view's game object destroyed everywhere.
//
// Both engine calls come from outside. A client takes them from its server
// alone; a server creates an object for a client only when every identifier
// of it lies in that client's batches, and destroys a view only for the
// client that owns it, so no peer makes or removes another's objects.

#include "Runtime/Networking/Managers/NetworkManager.h"

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/GetTime.h"
#include "Platform/RakNet/RakPeerInterface.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Mono/Scripting/ScriptingObjectQueries.h"
#include "Runtime/Networking/Core/NetworkMessages.h"
#include "Runtime/Networking/Managers/NetworkLog.h"
#include "Runtime/Networking/RPC/RPCInvocation.h"
#include "Runtime/Networking/RPC/RPCArguments.h"
#include "Runtime/Networking/Views/NetworkView.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Instantiation/CloneObject.h"
#include "Runtime/Scene/Transform/Transform.h"

namespace
{
// PerformRPC and BroadcastRPC hand these names to the peer as they stand, so they have to equal
// the names the receiving peers registered. The two handlers below relay under
// parameters.functionName instead, the name the call came in with.
constexpr const char* kInstantiateCall = "__RPCNetworkInstantiate";
constexpr const char* kDestroyCall = "__RPCNetworkDestroy";

// Depth first from the root: every component of a game object in order, then each child in order.
template <class Visit>
void WalkHierarchy(Transform& transform, Visit& visit)
{
    // The order is a contract between peers: the creating side counts views with this walk and the
    // receiving side hands out identifiers with it. A root with one view and a child with two get
    // identifiers 0, then 1 and 2. Changing the order would give peers different identifiers for
    // the same view. Empty component slots and missing children are skipped. A visitor must not
    // change the hierarchy, because the counts are read again at every turn.
    if (GameObject* gameObject = transform.GetGameObjectPtr())
        for (int i = 0; i < gameObject->GetComponentCount(); ++i)
            if (Component* component = gameObject->GetComponentPtrAtIndex(i))
                visit(*component);
    for (int i = 0; i < transform.GetChildrenCount(); ++i)
        if (Transform* child = transform.GetChild(i))
            WalkHierarchy(*child, visit);
}

// Fixes how many identifiers Instantiate allocates. It uses the same cast and the same walk as
// AssignViewIDs, so the two agree on what counts as a view.
int CountNetworkViews(Transform& root)
{
    int count = 0;
    auto visit = [&](Component& component) { count += dynamic_object_cast<NetworkView>(&component) ? 1 : 0; };
    WalkHierarchy(root, visit);
    return count;
}

// Gives the views the identifiers in walk order; the views left over (or,
// when negative, how many identifiers had no view).
int AssignViewIDs(Transform& root, const dynamic_array<NetworkViewID>& viewIDs)
{
    // Two counters, because views goes on rising after the identifiers have run out. Three views
    // and two identifiers leave next at 2 and views at 3 and return 1; one view and three
    // identifiers return -2. Zero means an exact match.
    size_t next = 0;
    int views = 0;
    auto visit = [&](Component& component) {
        NetworkView* view = dynamic_object_cast<NetworkView>(&component);
        if (!view)
            return;
        ++views;
        if (next < viewIDs.size())
            view->SetViewID(viewIDs[next++]);
    };
    WalkHierarchy(root, visit);
    return views - static_cast<int>(viewIDs.size());
}

// Gives the transform from which the views of a clone are walked, whether a game object or one of
// its components was cloned. Null when the object is neither, or when a component has no game
// object.
Transform* RootTransformOf(Object& object)
{
    if (GameObject* gameObject = dynamic_object_cast<GameObject>(&object))
        return gameObject->GetTransformPtr();
    if (Component* component = dynamic_object_cast<Component>(&object))
        return component->GetGameObjectPtr() ? component->GetGameObjectPtr()->GetTransformPtr() : nullptr;
    return nullptr;
}

} // namespace

// The local side of a network instantiation: it checks the prefab, allocates the identifiers,
// sends the call and then builds this peer's own copy through NetworkInstantiateImpl, the same
// path a received call takes. Each refusal comes before any identifier is allocated or anything is
// sent.
Object* NetworkManager::Instantiate(Object& prefab, const Vector3f& position, const Quaternionf& rotation, int group)
{
    if (m_PeerType == kDisconnected)
    {
        NETWORK_ERROR(*this, "Failed Network.Instantiate because we are not connected.");
        return nullptr;
    }
    GameObject* gameObject = dynamic_object_cast<GameObject>(&prefab);
    Component* component = dynamic_object_cast<Component>(&prefab);
    // A component stands for its game object from here on; component itself is kept so that its
    // index can be sent. One without a game object leaves null here and is refused just below.
    if (component)
        gameObject = component->GetGameObjectPtr();
    if (!gameObject)
    {
        NETWORK_ERROR(*this, Format("The prefab '%s' reference must be a component or game object.",
                                    prefab.GetName()));
        return nullptr;
    }
    // An instance ID means nothing on another peer, so the prefab travels as the asset identifier
    // it maps to. The receiver turns that back into a prefab through m_AssetToPrefab.
    auto asset = m_PrefabToAsset.find(gameObject->GetInstanceID());
    if (asset == m_PrefabToAsset.end())
    {
        NETWORK_ERROR(*this, Format("The object %s must be a prefab in the project view.",
                                    gameObject->GetName()));
        return nullptr;
    }

    NetworkInstantiateArguments payload;
    payload.group = group;
    payload.prefab = asset->second;
    // kGameObjectIndex is reserved to say that the game object itself was passed. Any other value
    // picks the component whose clone the call returns.
    payload.componentIndex = component ? static_cast<uint8_t>(gameObject->GetComponentIndex(component))
                                       : NetworkInstantiateArguments::kGameObjectIndex;
    payload.position = position;
    payload.rotation = rotation;
    Transform* root = gameObject->GetTransformPtr();
    // A prefab with more views than kMaximumViewIDs gets identifiers for the first ones in walk
    // order. AssignViewIDs then returns a positive remainder and the mismatch is logged.
    const int count = root ? std::min(CountNetworkViews(*root), NetworkInstantiateArguments::kMaximumViewIDs) : 0;
    payload.viewIDs.reserve(static_cast<size_t>(count));
    // Allocated before the payload is written, so that the remote copies and the local one carry
    // the same identifiers.
    for (int i = 0; i < count; ++i)
        payload.viewIDs.push_back(AllocateViewID());

    RakNet::BitStream stream;
    payload.Write(stream);
    // On the server this identifier is stored with the buffered call, and RemoveRPCs can later
    // find the call by it. A prefab without views is stored under the unassigned identifier.
    const NetworkViewID first = payload.viewIDs.empty() ? NetworkViewID::GetUnassignedViewID() : payload.viewIDs[0];
    PerformRPC(kInstantiateCall, kRPCModeAll | kRPCModeBuffered, stream, first, group);
    // PerformRPC only sends, so the local copy is made here, with this peer as the sender. A
    // failure in this step does not take back the call already sent.
    return NetworkInstantiateImpl(payload, GetOwnAddress(), RakNet::GetTime());
}

// Builds one peer's copy, for local and received calls alike. The order matters: clone, give the
// views their identifiers, wake the clones, then notify the scripts. Scripts that wake therefore
// already see the final view identifiers.
Object* NetworkManager::NetworkInstantiateImpl(const NetworkInstantiateArguments& payload, const SystemAddress& sender,
                                               RakNetTime timestamp)
{
    auto found = m_AssetToPrefab.find(payload.prefab);
    if (found == m_AssetToPrefab.end())
    {
        NETWORK_ERROR(*this, "Network.Instantiate on the receiving client failed because the asset couldn't be found "
                             "in the project");
        return nullptr;
    }
    // An asset may be listed without a prefab behind it, so a successful lookup can still yield
    // null.
    GameObject* prefab = found->second;
    if (!prefab)
    {
        NETWORK_ERROR(*this, "Network.Instantiate sent component but found asset is not a prefab.");
        return nullptr;
    }
    Object* original = prefab;
    if (payload.componentIndex != NetworkInstantiateArguments::kGameObjectIndex)
    {
        // The index comes from the sender's copy of the prefab, which may have other components
        // than this one. Valid values run from 0 to the component count less one, and even then
        // the slot may be empty.
        if (payload.componentIndex >= prefab->GetComponentCount())
        {
            NETWORK_ERROR(*this, "Network.Instantiate component index is out of bounds.");
            return nullptr;
        }
        original = prefab->GetComponentPtrAtIndex(payload.componentIndex);
        if (!original)
        {
            NETWORK_ERROR(*this, "Network.Instantiate sent component but found asset is not a prefab.");
            return nullptr;
        }
    }

    // Collects the objects made by the cloning. They stay asleep until AwakeClones is given this
    // map.
    RemapMap map(kMemTempAlloc);
    Object* clone = InstantiateObjectWithMap(*original, payload.position, payload.rotation, map);
    Transform* root = clone ? RootTransformOf(*clone) : nullptr;
    if (!root)
    {
        // Without a transform there are no views to number, but whatever was cloned still has to
        // be woken. The clone returned may be null.
        AwakeClones(map);
        return clone;
    }
    // A mismatch is reported and the object kept: views beyond the identifiers are left as they
    // were cloned, and surplus identifiers go unused.
    if (AssignViewIDs(*root, payload.viewIDs) != 0)
        NETWORK_ERROR(*this, "Network.Instantiate received non-matching number of view id's as contained in prefab");
    // Instance IDs are taken while the pointers are still good. After AwakeClones neither clone
    // nor root may be used directly.
    const InstanceID cloneID = clone->GetInstanceID();
    const InstanceID rootID = root->GetInstanceID();
    AwakeClones(map);

    // Scripts run from here on and may destroy what was just made.
    dynamic_array<InstanceID> scripts(kMemTempAlloc);
    // Yields null if a waking script destroyed the root, and then no script is notified.
    if (Transform* awake = dynamic_object_cast<Transform>(Object::IDToPointer(rootID)))
    {
        // Gathered in full before the first one is called, since a callback may add or destroy
        // components in the middle of a walk.
        auto collect = [&](Component& component) {
            if (component.GetClassID() == ClassID(MonoBehaviour))
                scripts.push_back(component.GetInstanceID());
        };
        WalkHierarchy(*awake, collect);
    }
    for (InstanceID script : scripts)
        InvokeOnNetworkInstantiate(script, sender, timestamp);
    // Looked up afresh, so the caller gets null and not a dangling pointer if a script destroyed
    // the clone.
    return Object::IDToPointer(cloneID);
}

// The receiving side of Instantiate. All checks come before the creation and the relay, so a
// refused call leaves no object here, reaches no other player and is not buffered.
void NetworkManager::RPCNetworkInstantiate(RPCParameters& parameters)
{
    RakNet::BitStream in(parameters.input, BITS_TO_BYTES(parameters.numberOfBitsOfData), false);
    // The size in bytes is rounded up, so the end is set again to the exact bit: 13 bits arrive in
    // 2 bytes, and without this the reader would take 16 bits as valid.
    in.SetWriteOffset(parameters.numberOfBitsOfData);
    NetworkInstantiateArguments payload;
    if (!payload.Read(in))
    {
        NETWORK_ERROR(*this, Format("Ignored a malformed Network.Instantiate from %s.", parameters.sender.ToString()));
        return;
    }
    if (IsClient() && parameters.sender != m_ServerAddress)
    {
        NETWORK_ERROR(*this, Format("Ignored a Network.Instantiate from %s, which is not the server.",
                                    parameters.sender.ToString()));
        return;
    }
    if (IsServer())
    {
        const int sender = GetIndexFromSystemAddress(parameters.sender);
        // One identifier outside the sender's batches drops the whole call. A negative index means
        // the sender is not a known player.
        for (const NetworkViewID& viewID : payload.viewIDs)
            if (sender < 0 || FindOwner(viewID) != sender)
            {
                NETWORK_ERROR(*this, Format("Ignored a Network.Instantiate from %s: the view ID %s is not one of its "
                                            "own.",
                                            parameters.sender.ToString(), viewID.ToString().c_str()));
                return;
            }
    }
    else if (!IsClient())
        return;
    if (!MayReceiveFromPlayer(parameters.sender, payload.group))
    {
        NETWORK_INFO(*this, "Network.Instantiate was ignored since the group of the network view is disabled.");
        return;
    }
    NetworkInstantiateImpl(payload, parameters.sender, parameters.remoteTimestamp);
    // Reading has moved the position of the first stream, so the relay gets a new one over the
    // same bytes, again cut to the exact bit count.
    RakNet::BitStream whole(parameters.input, BITS_TO_BYTES(parameters.numberOfBitsOfData), false);
    whole.SetWriteOffset(parameters.numberOfBitsOfData);
    // Does nothing on a client. On the server it forwards to everyone but the sender and buffers
    // the call under the sender's index, where it counts towards that player's limits. It runs
    // whether or not the local creation succeeded.
    RelayAndBufferRPC(parameters.functionName, kRPCModeAll | kRPCModeBuffered, NetworkViewID::GetUnassignedViewID(),
                      payload.group, parameters.remoteTimestamp, parameters.sender, whole);
}

// Destroys the local object first and then tells the others: a server tells its players, a client
// its server, which relays the call from RPCNetworkDestroy. If the view is not found, nothing is
// sent.
void NetworkManager::DestroyDelayed(const NetworkViewID& viewID)
{
    NETWORK_INFO(*this, Format("Destroying object with view ID '%s'", viewID.ToString().c_str()));
    NetworkView* view = ViewIDToNetworkView(viewID);
    if (!view)
    {
        NETWORK_ERROR(*this, "Couldn't destroy object because the associate network view was not found");
        return;
    }
    // Read before the destruction, because the view may go with its game object and the group is
    // still needed for sending.
    const int group = view->GetGroup();
    if (GameObject* gameObject = view->GetGameObjectPtr())
        Scripting::DestroyObjectFromScript(gameObject->GetInstanceID(), -1.0f);

    NetworkDestroyArguments arguments;
    arguments.viewID = viewID;
    // m_BitStream is shared with RemoveRPCs, so it has to be emptied before each use.
    m_BitStream->Reset();
    arguments.Write(*m_BitStream);
    // The unassigned address excludes no player, and the time 0 sends the call without a
    // timestamp.
    if (IsServer())
        BroadcastRPC(kDestroyCall, *m_BitStream, HIGH_PRIORITY, UNASSIGNED_SYSTEM_ADDRESS, 0, group);
    else if (IsClient())
    {
        if (const PlayerTable* server = GetPlayer(0))
            PerformRPCSpecificTarget(kDestroyCall, *server, *m_BitStream, group);
    }
}

// Carries out a destruction asked for by another peer. The request is checked against the sender
// before the view is looked up, and the server then passes it on to the rest.
void NetworkManager::RPCNetworkDestroy(RPCParameters& parameters)
{
    RakNet::BitStream in(parameters.input, BITS_TO_BYTES(parameters.numberOfBitsOfData), false);
    in.SetWriteOffset(parameters.numberOfBitsOfData);
    NetworkDestroyArguments arguments;
    if (!arguments.Read(in))
    {
        NETWORK_ERROR(*this, Format("Ignored a malformed Network.Destroy from %s.", parameters.sender.ToString()));
        return;
    }
    const NetworkViewID& viewID = arguments.viewID;
    NETWORK_FULL(*this, Format("Network destroying view ID '%s'", viewID.ToString().c_str()));
    // Only the server, or on the server a view's owner, destroys a view.
    if (IsClient() && parameters.sender != m_ServerAddress)
        return;
    if (IsServer())
    {
        const int sender = GetIndexFromSystemAddress(parameters.sender);
        if (sender < 0 || FindOwner(viewID) != sender)
        {
            NETWORK_ERROR(*this, Format("Refused Network.Destroy of view ID '%s' from %s: the view is not its own.",
                                        viewID.ToString().c_str(), parameters.sender.ToString()));
            return;
        }
    }
    else if (!IsClient())
        return;

    // Stays 0 if the view is not found here. The server relays the call even then, and group 0
    // decides who receives it.
    int group = 0;
    NetworkView* view = ViewIDToNetworkView(viewID);
    if (!view)
        NETWORK_ERROR(*this, Format("Couldn't perform remote Network.Destroy because the network view '%s' could not "
                                    "be located.",
                                    viewID.ToString().c_str()));
    else
    {
        group = view->GetGroup();
        if (GameObject* gameObject = view->GetGameObjectPtr())
            Scripting::DestroyObjectFromScript(gameObject->GetInstanceID(), -1.0f);
    }
    if (IsServer())
    {
        RakNet::BitStream whole(parameters.input, BITS_TO_BYTES(parameters.numberOfBitsOfData), false);
        whole.SetWriteOffset(parameters.numberOfBitsOfData);
        // Leaves out the sender, which destroyed its own copy in DestroyDelayed before sending.
        BroadcastRPC(parameters.functionName, whole, HIGH_PRIORITY, parameters.sender, 0, group);
    }
}

// Destroys a player's objects view by view through DestroyDelayed, so each destruction is also
// sent to the other peers. A client may name only itself.
void NetworkManager::DestroyPlayerObjects(int playerID)
{
    if (IsClient() && playerID != m_PlayerID)
    {
        NETWORK_ERROR(*this, Format("A client can only destroy his own player objects, %d is a remote player",
                                    playerID));
        return;
    }
    NETWORK_INFO(*this, Format("Destroying objects belonging to player %d", playerID));
    // Destroying unlinks views (a game object's others with it): the walk
    // goes over who was listed and skips who left the lists meanwhile.
    int destroyed = 0;
    for (IntrusiveList<NetworkView>* list : {&m_Sources, &m_NonSyncSources})
    {
        // The second list is copied only after the first has been worked through, so it no longer
        // holds views that were unlinked along with the first list's objects.
        dynamic_array<InstanceID> views(kMemTempAlloc);
        for (NetworkView& view : *list)
            views.push_back(view.GetInstanceID());
        for (InstanceID id : views)
        {
            NetworkView* view = NetworkView::FromInstanceID(id);
            // With two views on one game object, the first destroys both. The second then fails
            // this test, so one message is sent and destroyed rises by one.
            if (!view || !view->GetListNode().IsInList() || FindOwner(view->GetViewID()) != playerID)
                continue;
            DestroyDelayed(view->GetViewID());
            ++destroyed;
        }
    }
    if (destroyed == 0)
        NETWORK_INFO(*this, Format("No objects for the given player ID were deleted %d", playerID));
}

// Packets from other peers as the network manager's frame dispatches them: a
// server's and a client's manager over transport doubles, each already in
// session with views of every observed kind, receive the input's packets
// from their connected peer, from an address nobody knows and from the
// server's address, through every identifier: handshakes, view-identifier
// batches, remote calls (relayed ones too), removals from the call buffer,
// state updates for every view, relayed times from clocks measured or not.
// Remote-call arguments are also read as every
// parameter type would read them. Whatever arrives, the player table never
// outgrows the connections and no player holds more view-identifier batches
// than its first grant and the requests its allowance admits.

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/MessageIdentifiers.h"
#include "Runtime/Networking/Core/NetworkMessages.h"
#include "Runtime/Networking/Core/DeltaStatePacker.h"
#include "Runtime/Networking/Managers/NetworkManager.h"
#include "Runtime/Networking/RPC/RPCArguments.h"
#include "Runtime/Networking/RPC/RPCInvocation.h"
#include "Runtime/Networking/Views/NetworkView.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"
#include "fuzz/NetworkDispatch/NetworkDispatch.h"
#include "fuzz/NetworkDispatch/TransportDouble.h"

#include <cstring>
#include <vector>

namespace
{
void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Real time stands still: the batch allowance refills only with time.
class StillClock : public RealTimeSource
{
public:
    double GetTime() override { return 100.0; }
    void Sleep(double) override {}
};

constexpr int kServerConnections = 4;

NetworkManager* NewManager()
{
    NetworkManager* manager = static_cast<NetworkManager*>(
        Object::CreateByClassID(ClassID(NetworkManager), 0, kMemBaseObject, kCreateObjectDefault));
    manager->Reset();
    manager->FinishLoading(kDefaultAwakeFromLoad);
    return manager;
}

TransportDouble& Peer(NetworkManager& manager)
{
    return *static_cast<TransportDouble*>(manager.GetPeer());
}

void Arrive(NetworkManager& manager, const SystemAddress& from, const RakNet::BitStream& message)
{
    Peer(manager).Arrive(from, message.GetData(), message.GetNumberOfBytesUsed());
}

// The views of both managers; each is made while its manager is the one in
// slot 13, as the views of a level join the manager that runs.
struct Views
{
    std::vector<GameObject*> gameObjects;

    void Make(NetworkManager& manager)
    {
        SetManagerInSlot(kManagerSlotNetworkManager, &manager);
        // Scene identifiers 1 to 5: a transform, a rigid body, an animation, a light, nothing.
        const char* const observed[kObservedKinds] = {nullptr, "Rigidbody", "Animation", "Light", nullptr};
        const int classes[kObservedKinds] = {ClassID(Transform), ClassID(Rigidbody), ClassID(Animation), ClassID(Light), 0};
        for (int kind = 0; kind < kObservedKinds; ++kind)
        {
            GameObject* gameObject = CreateGameObject("View", "Transform", "NetworkView", observed[kind], nullptr);
            gameObjects.push_back(gameObject);
            NetworkView* view = gameObject->QueryComponent<NetworkView>();
            view->SetStateSynchronization(kind == 1 ? kNetworkStateSyncUnreliable
                                                    : kNetworkStateSyncReliableDeltaCompressed);
            view->SetViewID(NetworkViewID::MakeScene(static_cast<uint32_t>(kind + 1), 0));
            view->SetObserved(classes[kind] ? gameObject->FindComponentDerivedFrom(classes[kind]) : nullptr);
        }
        GameObject* own = CreateGameObject("Own", "Transform", "NetworkView", nullptr);
        gameObjects.push_back(own);
        own->QueryComponent<NetworkView>()->SetViewID(NetworkViewID::MakeAllocated(kPlayerViewID));
    }
    void Destroy()
    {
        for (GameObject* gameObject : gameObjects)
            DestroyObjectImmediateChecked(gameObject, false);
        gameObjects.clear();
    }
};

// The listed prefab: not part of the scene, a view on its root and one on a child.
GameObject* MakePrefab()
{
    GameObject* prefab = CreateGameObjectWithHideFlags("Ship", false, kHideFlagsNone, "Transform", "NetworkView", nullptr);
    GameObject* turret = CreateGameObjectWithHideFlags("Turret", false, kHideFlagsNone, "Transform", "NetworkView", nullptr);
    prefab->SetIsPersistent(true);
    turret->SetIsPersistent(true);
    turret->GetTransformPtr()->SetParent(prefab->GetTransformPtr(), false);
    turret->SetActive(true);
    prefab->SetActive(true);
    return prefab;
}

// What the records instantiated: every scene root made by cloning.
void DestroyClones()
{
    dynamic_array<InstanceID> ids(kMemTempAlloc);
    Object::FindAllDerivedObjects(ClassID(GameObject), &ids, false);
    for (InstanceID id : ids)
    {
        GameObject* gameObject = dynamic_object_cast<GameObject>(Object::IDToPointer(id));
        if (!gameObject || gameObject->IsPersistent())
            continue;
        Transform* transform = gameObject->GetTransformPtr();
        const EngineString name = gameObject->GetName();
        if ((!transform || !transform->GetParent()) && name.size() > 7 && name.substr(name.size() - 7) == "(Clone)")
            DestroyObjectImmediateChecked(gameObject, false);
    }
}

void Update(NetworkManager& manager)
{
    SetManagerInSlot(kManagerSlotNetworkManager, &manager);
    manager.NetworkUpdate();
}

// Remote-call arguments as a declaration of the record's kinds reads them.
void ReadArguments(const uint8_t* data, size_t length)
{
    if (length == 0)
        return;
    const size_t count = std::min<size_t>(data[0], length - 1);
    RakNet::BitStream in(const_cast<uint8_t*>(data + 1 + count), static_cast<unsigned>(length - 1 - count), false);
    DeltaStatePacker packer(in, true);
    for (size_t i = 0; i < count; ++i)
    {
        RPCParameterType type;
        type.kind = static_cast<RPCParameterKind>((data[1 + i] & 15) % kRPCParameterKindCount);
        type.element = static_cast<RPCParameterKind>((data[1 + i] >> 4) % kRPCParameterKindCount);
        RPCArgument argument;
        if (!IsSupportedRPCParameter(type) || !ReadRPCArgument(packer, in, type, argument))
            return;
        // What was read travels again as it arrived.
        Require(argument.count <= kMaximumRPCArrayElements);
        Require(argument.bytes.size() == argument.count * RPCArrayElementSize(type.element) || type.kind != kRPCArray);
        RakNet::BitStream out;
        DeltaStatePacker writer(out, false);
        RPCArgumentSource source;
        source.value = argument.value;
        source.text = argument.text;
        source.elements = argument.bytes.data();
        source.count = argument.count;
        WriteRPCArgument(writer, type, source);
        RPCArgument back;
        DeltaStatePacker reader(out, true);
        Require(ReadRPCArgument(reader, out, type, back));
        Require(back.count == argument.count && back.text == argument.text &&
                std::memcmp(back.value, argument.value, sizeof(back.value)) == 0);
    }
}

RakNet::RemoteClock SenderClock(uint8_t control)
{
    RakNet::RemoteClock clock;
    if (!(control & kUnmeasuredClock))
    {
        const uint64_t ahead = (control & kWrappedClock) ? kWrappedClockAhead : kSenderClockAhead;
        clock.Measure(1000, 1000 + ahead, 1000);
    }
    return clock;
}

void CheckBounds(NetworkManager& server, NetworkManager& client, size_t joinsOffered)
{
    Require(server.GetConnectionCount() <= kServerConnections);
    const size_t perPlayer = 2 * ClientInitReply::BatchCount(server.GetMinimumAllocatableViewIDs(), 50) +
                             NetworkManager::kBatchRequestMargin;
    Require(server.GetViewIDAllocator().GetBatchOwnerCount() <= 1 + joinsOffered * perPlayer);
    Require(client.GetConnectionCount() <= 1);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    static StillClock clock;
    SetRealTimeSource(&clock);
    EnsurePhysicsManagers();
    NetworkManager::SetPeerFactory(&TransportDouble::Make, &TransportDouble::Destroy);
    LearnScriptRPC("Ping", ScriptingMethodPtr());
    Object* previous = GetManagerFromSlot(kManagerSlotNetworkManager);

    static GameObject* prefab = MakePrefab();
    NetworkManager::AssetToPrefab prefabs;
    prefabs[GUID(kPrefabGUIDWords[0], kPrefabGUIDWords[1], kPrefabGUIDWords[2], kPrefabGUIDWords[3])] =
        PPtr<GameObject>(prefab);

    NetworkManager* server = NewManager();
    NetworkManager* client = NewManager();
    server->SetAssetToPrefab(prefabs);
    client->SetAssetToPrefab(prefabs);
    server->InitializeServer(kServerConnections, 7777, false);
    RakNet::BitStream join;
    ClientInitRequest().Write(join);
    Arrive(*server, kPlayerAddress, join);
    Update(*server);
    Require(server->GetConnectionCount() == 1);
    // The stranger stands for the relay proxy the server registered with: its 135s are unpacked.
    server->SetUseProxy(true);
    server->SetProxyAddress(kStrangerAddress);

    client->ConnectToSingleIP("10.0.0.1", 7777, 0, "");
    const uint8_t accepted[] = {ID_CONNECTION_REQUEST_ACCEPTED};
    Peer(*client).Arrive(kServerAddress, accepted, sizeof(accepted));
    ClientInitReply reply;
    reply.clientPlayerID = 1;
    reply.batchSize = 50;
    reply.batches.push_back(1);
    reply.batches.push_back(2);
    RakNet::BitStream replyStream;
    reply.Write(replyStream);
    Arrive(*client, kServerAddress, replyStream);
    Update(*client);
    Require(client->IsClient());
    Views serverViews, clientViews;
    serverViews.Make(*server);
    clientViews.Make(*client);
    // A state pass every frame, whatever the still clock says.
    server->SetSendRate(-1.0f);
    client->SetSendRate(-1.0f);

    size_t joinsOffered = 1;
    size_t at = 0;
    while (at + 2 <= size)
    {
        const uint8_t control = data[at];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        const uint8_t* packet = data + at + 2;
        at += 2 + length;

        if (control & kArgumentsRecord)
        {
            ReadArguments(packet, length);
            continue;
        }
        NetworkManager& target = (control & 1) ? *client : *server;
        const SystemAddress peer = (control & 1) ? kServerAddress : kPlayerAddress;
        const SystemAddress senders[] = {peer, kStrangerAddress, kServerAddress, kPlayerAddress};
        // A join comes bare or, from the proxy, inside a relayed envelope.
        RelayedEnvelope envelope;
        if (!(control & 1) && (GetPacketIdentifier(packet, length) == ID_USER_CLIENT_INIT ||
                               (envelope.Read(packet, length) && envelope.innerIdentifier == ID_USER_CLIENT_INIT)))
            ++joinsOffered;
        Peer(target).senderClock = SenderClock(control);
        Peer(target).Arrive(senders[(control >> 1) & 3], packet, length);
        if (control & 8)
        {
            Update(target);
            CheckBounds(*server, *client, joinsOffered);
        }
    }
    Update(*server);
    Update(*client);
    CheckBounds(*server, *client, joinsOffered);
    // The scripts' queries after whatever arrived.
    for (int id = -1; id < 8; ++id)
    {
        (void)server->GetIPAddress(id);
        (void)client->GetGUID(id);
    }
    (void)client->AllocateViewID();
    (void)server->AllocateViewID();
    SetManagerInSlot(kManagerSlotNetworkManager, server);
    server->DestroyPlayerObjects(1);
    SetManagerInSlot(kManagerSlotNetworkManager, client);
    client->DestroyPlayerObjects(1);
    DestroyClones();

    SetManagerInSlot(kManagerSlotNetworkManager, client);
    clientViews.Destroy();
    SetManagerInSlot(kManagerSlotNetworkManager, server);
    serverViews.Destroy();
    SetManagerInSlot(kManagerSlotNetworkManager, previous);
    DestroyOneObject(client);
    DestroyOneObject(server);
    return 0;
}

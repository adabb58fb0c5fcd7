// Packets from other peers as the network manager's frame dispatches them: a
// server's and a client's manager over transport doubles, each already in
// session, receive the input's packets from their connected peer, from an
// address nobody knows and from the server's address, through every
// identifier. Whatever arrives, the player table never outgrows the
// connections and no player holds more view-identifier batches than its
// first grant and the requests its allowance admits.

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/MessageIdentifiers.h"
#include "Runtime/Networking/Core/NetworkMessages.h"
#include "Runtime/Networking/Managers/NetworkManager.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"
#include "fuzz/NetworkDispatch/NetworkDispatch.h"
#include "fuzz/NetworkDispatch/TransportDouble.h"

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
    EnsureTimeManager();
    NetworkManager::SetPeerFactory(&TransportDouble::Make, &TransportDouble::Destroy);

    NetworkManager* server = NewManager();
    NetworkManager* client = NewManager();
    server->InitializeServer(kServerConnections, 7777, false);
    RakNet::BitStream join;
    ClientInitRequest().Write(join);
    Arrive(*server, kPlayerAddress, join);
    server->NetworkUpdate();
    Require(server->GetConnectionCount() == 1);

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
    client->NetworkUpdate();
    Require(client->IsClient());

    size_t joinsOffered = 1;
    size_t at = 0;
    while (at + 2 <= size)
    {
        const uint8_t control = data[at];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        const uint8_t* packet = data + at + 2;
        at += 2 + length;

        NetworkManager& target = (control & 1) ? *client : *server;
        const SystemAddress peer = (control & 1) ? kServerAddress : kPlayerAddress;
        const SystemAddress senders[] = {peer, kStrangerAddress, kServerAddress, kPlayerAddress};
        if (!(control & 1) && GetPacketIdentifier(packet, length) == ID_USER_CLIENT_INIT)
            ++joinsOffered;
        Peer(target).Arrive(senders[(control >> 1) & 3], packet, length);
        if (control & 8)
        {
            target.NetworkUpdate();
            CheckBounds(*server, *client, joinsOffered);
        }
    }
    server->NetworkUpdate();
    client->NetworkUpdate();
    CheckBounds(*server, *client, joinsOffered);
    // The scripts' queries after whatever arrived.
    for (int id = -1; id < 8; ++id)
    {
        (void)server->GetIPAddress(id);
        (void)client->GetGUID(id);
    }
    (void)client->AllocateViewID();
    (void)server->AllocateViewID();

    DestroyOneObject(client);
    DestroyOneObject(server);
    return 0;
}

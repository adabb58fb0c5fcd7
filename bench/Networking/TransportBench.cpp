// The transport's throughput on loopback: 10,000 reliable-ordered 64-byte
// messages, and 10,000 unreliable-sequenced 32-byte ones closed by one
// reliable message on their channel, from one peer to another. The peer:
// two bare ENet hosts in this thread doing the same sends and receives. The
// transport's peers service their hosts on threads of their own, so both are
// timed on the wall clock, from the first send to the last message read.

#include "Platform/RakNet/MessageIdentifiers.h"
#include "Platform/RakNet/RakPeerInterface.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
constexpr int kMessages = 10000;
// Identifiers above ID_USER_PACKET_ENUM do not collide with the transport's own messages, such as
// the connection notices that share its receive queue.
constexpr unsigned char kData = ID_USER_PACKET_ENUM + 1;
constexpr unsigned char kEnd = ID_USER_PACKET_ENUM + 2;

// Puts the identifier in the first byte, where both receivers look for it, and a repeating pattern
// in the rest. The product is cut to a byte: at i = 37 it is 259 and is stored as 3. The length
// must be at least 1.
std::vector<char> Payload(size_t length, unsigned char identifier)
{
    std::vector<char> bytes(length);
    bytes[0] = static_cast<char>(identifier);
    for (size_t i = 1; i < length; ++i)
        bytes[i] = static_cast<char>(i * 7);
    return bytes;
}

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "TransportBench: %s\n", what);
    std::exit(1);
}

// Two connected transport peers, made once.
struct TransportPair
{
    RakPeerInterface* server = RakNetworkFactory::GetRakPeerInterface();
    RakPeerInterface* client = RakNetworkFactory::GetRakPeerInterface();
    // The destination of every send, with the port that the server was really given.
    SystemAddress serverAddress;

    TransportPair()
    {
        // Port 0 lets the system pick a free port, so one descriptor serves both peers without a
        // clash.
        SocketDescriptor socket(0, "127.0.0.1");
        if (!server->Startup(4, 1, &socket, 1) || !client->Startup(2, 1, &socket, 1))
            Fail("the peers did not start");
        // Without this the server would turn the client away, since RakNet accepts no incoming
        // connections by default.
        server->SetMaximumIncomingConnections(2);
        // Can only be asked after Startup, when the socket is bound and its port is known.
        serverAddress = server->GetInternalID(UNASSIGNED_SYSTEM_ADDRESS);
        if (!client->Connect("127.0.0.1", serverAddress.port, nullptr, 0))
            Fail("the connect call was refused");
        bool accepted = false;
        bool incoming = false;
        // Waits for both notices because each side learns of the connection separately, through
        // its own queue. The loop only polls; the peers' threads carry out the handshake.
        while (!accepted || !incoming)
        {
            for (Packet* p = client->Receive(); p != nullptr; p = client->Receive())
            {
                accepted |= p->data[0] == ID_CONNECTION_REQUEST_ACCEPTED;
                if (p->data[0] == ID_CONNECTION_ATTEMPT_FAILED)
                    Fail("the peers did not connect");
                client->DeallocatePacket(p);
            }
            for (Packet* p = server->Receive(); p != nullptr; p = server->Receive())
            {
                incoming |= p->data[0] == ID_NEW_INCOMING_CONNECTION;
                server->DeallocatePacket(p);
            }
        }
    }
    ~TransportPair()
    {
        RakNetworkFactory::DestroyRakPeerInterface(client);
        RakNetworkFactory::DestroyRakPeerInterface(server);
    }

    // Reads until `count` messages with `identifier` arrived (or the end message, when given).
    void ReceiveUntil(unsigned char identifier, int count)
    {
        int received = 0;
        for (;;)
        {
            Packet* p = server->Receive();
            // Polls again at once instead of sleeping, so that no sleep interval is added to the
            // measured time.
            if (p == nullptr)
                continue;
            // Copied out first, because the packet may not be read once it is handed back.
            const unsigned char id = p->data[0];
            server->DeallocatePacket(p);
            // The count goes up only on a matching identifier; other messages are dropped. Waiting
            // for one kEnd therefore also drains the data messages ahead of it.
            if (id == identifier && ++received == count)
                return;
        }
    }
};

// Connects on the first call, which the benchmarks make before their timing loops. Both transport
// benchmarks then share the one connection.
TransportPair& Transport()
{
    static TransportPair pair;
    return pair;
}

// Two connected ENet hosts, made once, serviced by the calling thread.
struct ENetPair
{
    ENetHost* server = nullptr;
    ENetHost* client = nullptr;
    // The client's handle for the connection. It belongs to the client host and goes away with it.
    ENetPeer* toServer = nullptr;

    ENetPair()
    {
        if (enet_initialize() != 0)
            Fail("ENet did not start");
        ENetAddress address;
        address.host = ENET_HOST_ANY;
        enet_address_set_host_ip(&address, "127.0.0.1");
        address.port = 0;
        server = enet_host_create(&address, 4, 33, 0, 0);
        client = enet_host_create(&address, 2, 33, 0, 0);
        if (server == nullptr || client == nullptr)
            Fail("the ENet hosts did not start");
        // ENet writes the bound address back into the host, so this holds the port that the system
        // chose in place of 0.
        ENetAddress target = server->address;
        // Only starts the connection. The handshake moves on as the loop below services the two
        // hosts.
        toServer = enet_host_connect(client, &target, 33, 0);
        bool connected = false;
        bool incoming = false;
        while (!connected || !incoming)
        {
            ENetEvent event;
            // A timeout of 0 returns at once. Both hosts run on this thread, so blocking on one
            // would stop the other from answering.
            while (enet_host_service(client, &event, 0) > 0)
                connected |= event.type == ENET_EVENT_TYPE_CONNECT;
            while (enet_host_service(server, &event, 0) > 0)
                incoming |= event.type == ENET_EVENT_TYPE_CONNECT;
        }
    }
    ~ENetPair()
    {
        enet_host_destroy(client);
        enet_host_destroy(server);
    }

    // Has to drive both ends itself: every round services the client once and then drains the
    // server, until the wanted number of matching messages is in.
    void ReceiveUntil(unsigned char identifier, int count)
    {
        int received = 0;
        for (;;)
        {
            ENetEvent event;
            // enet_peer_send only queues, so this call puts the packets on the wire and takes in
            // the acknowledgements. The event is ignored because the server sends no messages
            // back.
            enet_host_service(client, &event, 0);
            while (enet_host_service(server, &event, 0) > 0)
            {
                // Only a receive event carries a packet to read and destroy.
                if (event.type != ENET_EVENT_TYPE_RECEIVE)
                    continue;
                const unsigned char id = event.packet->data[0];
                enet_packet_destroy(event.packet);
                if (id == identifier && ++received == count)
                    return;
            }
        }
    }
};

ENetPair& BareENet()
{
    static ENetPair pair;
    return pair;
}

void TransportReliableOrdered(benchmark::State& state)
{
    TransportPair& pair = Transport();
    const std::vector<char> message = Payload(64, kData);
    for (auto _ : state)
    {
        // Queues the whole batch before reading any of it; the peers' threads can already be
        // delivering meanwhile.
        for (int i = 0; i < kMessages; ++i)
            pair.client->Send(message.data(), 64, HIGH_PRIORITY, RELIABLE_ORDERED, 0, pair.serverAddress, false);
        pair.ReceiveUntil(kData, kMessages);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

void ENetReliableOrdered(benchmark::State& state)
{
    ENetPair& pair = BareENet();
    const std::vector<char> message = Payload(64, kData);
    for (auto _ : state)
    {
        // ENet copies the bytes into each packet and owns the packet once it is queued, so
        // `message` can be reused.
        for (int i = 0; i < kMessages; ++i)
            enet_peer_send(pair.toServer, 0, enet_packet_create(message.data(), 64, ENET_PACKET_FLAG_RELIABLE));
        pair.ReceiveUntil(kData, kMessages);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

// Unreliable messages may be lost, so waiting for 10,000 of them might never end. The pass waits
// for the reliable end message instead.
void TransportUnreliableSequenced(benchmark::State& state)
{
    TransportPair& pair = Transport();
    const std::vector<char> message = Payload(32, kData);
    const std::vector<char> end = Payload(32, kEnd);
    for (auto _ : state)
    {
        for (int i = 0; i < kMessages; ++i)
            pair.client->Send(message.data(), 32, HIGH_PRIORITY, UNRELIABLE_SEQUENCED, 1, pair.serverAddress, false);
        pair.client->Send(end.data(), 32, HIGH_PRIORITY, RELIABLE_ORDERED, 1, pair.serverAddress, false);
        pair.ReceiveUntil(kEnd, 1);
    }
    // Counts the data messages sent, not those that arrived, and leaves out the end message.
    state.SetItemsProcessed(state.iterations() * kMessages);
}

void ENetUnreliableSequenced(benchmark::State& state)
{
    ENetPair& pair = BareENet();
    const std::vector<char> message = Payload(32, kData);
    const std::vector<char> end = Payload(32, kEnd);
    for (auto _ : state)
    {
        // ENet sequences unreliable packets by default. The fragment flag matters only for packets
        // too large for one datagram, which 32 bytes are not.
        for (int i = 0; i < kMessages; ++i)
            enet_peer_send(pair.toServer, 1, enet_packet_create(message.data(), 32, ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT));
        enet_peer_send(pair.toServer, 1, enet_packet_create(end.data(), 32, ENET_PACKET_FLAG_RELIABLE));
        pair.ReceiveUntil(kEnd, 1);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
} // namespace

// The default CPU time would cover only this thread and miss the work done on the peers' threads.
BENCHMARK(TransportReliableOrdered)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ENetReliableOrdered)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TransportUnreliableSequenced)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ENetUnreliableSequenced)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"TransportReliableOrdered", "ENetReliableOrdered", "bare ENet hosts"},
                                    {"TransportUnreliableSequenced", "ENetUnreliableSequenced", "bare ENet hosts"}},
                                   true);
}

// A server registering with the relay proxy: our proxy's handlers (the ones
// ZarvoRelayProxy runs) on a test peer, with free ports, none, or a password.

#include "Platform/RakNet/GetTime.h"
#include "Platform/RakNet/RemoteClock.h"
#include "Tests/Networking/TestSupport/NetworkSession.h"
#include "Tools/NetworkServices/RelayProxy/RelayProxyService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{
// Runs the relay proxy inside the test process and drives the network manager against it, as a
// server with relayed clients and as a client. The proxy's peer receives packets only when it is
// pumped, so a test moves both sides forward in turn until an event, a log text or a packet shows
// up. The usual order is to register the manager's server, connect a bare client to the proxy,
// then let it ask for the server by address. Some tests leave the service out and speak for the
// proxy themselves, to see exactly what the manager sends and accepts.
struct LocalProxy
{
    explicit LocalProxy(RelayProxyOptions options = {}, const char* password = "")
    {
        // EXPECT and not ASSERT: the fatal form returns from the function, which a constructor
        // does not allow.
        EXPECT_TRUE(peer.Start(8, 8));
        peer->SetIncomingPassword(password, static_cast<int>(strlen(password)));
        // Made in the body and not in the initializer list, so that the service is given a peer
        // that has already been started.
        service = std::make_unique<RelayProxyService>(*peer.Get(), options);
    }
    void Pump()
    {
        // Empties the queue in one call and adds one log line per packet. The packet goes back to
        // the peer only after its handler has returned.
        while (Packet* packet = peer->ReceiveIgnoreRPC())
        {
            log.push_back(service->HandlePacket(*packet));
            peer->DeallocatePacket(packet);
        }
    }
    // Declared before the service, so it is destroyed after it: the service was built on a
    // reference to this peer.
    TestPeer peer;
    std::unique_ptr<RelayProxyService> service;
    std::vector<std::string> log;
};

class RelayProxyTest : public NetworkSessionTest
{
protected:
    void SetUp() override
    {
        NetworkSessionTest::SetUp();
        manager->SetDebugLevel(2);
        manager->SetUseProxy(true);
    }
    bool Run(LocalProxy& proxy, const std::function<bool()>& condition)
    {
        return RunFramesUntil(condition, [&] {
            manager->NetworkUpdate();
            proxy.Pump();
        });
    }
    // A bare client asks the proxy for the server at that port.
    static bool AskForServer(TestPeer& client, LocalProxy& proxy, unsigned short serverPort, const char* password = "")
    {
        ProxyClientInit init;
        init.serverAddress = SystemAddress("127.0.0.1", serverPort);
        init.password = password;
        RakNet::BitStream join;
        init.Write(join);
        return SendMessage(client, join, proxy.peer.Address());
    }
    // The manager's server, registered with the proxy.
    void StartServerAtProxy(LocalProxy& proxy)
    {
        manager->SetProxyAddress(proxy.peer.Address());
        ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
        ASSERT_TRUE(Run(proxy, [&] { return Heard("OnServerInitialized -2"); }));
    }
    // The same, and a bare client connected to the proxy that asked for the
    // server with that password.
    void AskThroughProxy(LocalProxy& proxy, TestPeer& client, const char* password = "")
    {
        ASSERT_NO_FATAL_FAILURE(StartServerAtProxy(proxy));
        ASSERT_TRUE(client.Start(2, 0));
        ASSERT_TRUE(client->Connect("127.0.0.1", proxy.peer.Port(), nullptr, 0));
        ASSERT_TRUE(Run(proxy, [&] { return client.Take(ID_CONNECTION_REQUEST_ACCEPTED, false).has_value(); }));
        ASSERT_TRUE(AskForServer(client, proxy, ServerPort(), password));
    }
    // The same, the client joined.
    void StartRelayedSession(LocalProxy& proxy, TestPeer& client)
    {
        ASSERT_NO_FATAL_FAILURE(AskThroughProxy(proxy, client));
        ASSERT_TRUE(Run(proxy, [&] { return client.Take(ID_USER_CLIENT_INIT_REPLY, false).has_value(); }))
            << ::testing::PrintToString(proxy.log);
        ASSERT_EQ(manager->GetConnectionCount(), 1);
    }
};

// Looks for part of a line, so a test need not know the addresses or other details around the
// text.
bool ProxyLogged(const LocalProxy& proxy, const std::string& text)
{
    return std::any_of(proxy.log.begin(), proxy.log.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}
} // namespace

TEST_F(RelayProxyTest, AProxiedServerGetsItsRelayPort)
{
    // Two relay ports starting at 27100, so the first server to register is given 27100.
    LocalProxy proxy({27100, 2});
    manager->SetProxyAddress(proxy.peer.Address());
    ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
    // The proxy has not been pumped yet, so it cannot have answered. InitializeServer reports
    // success before the registration is settled, and the event follows later with its index: -2
    // for a granted relay port, -1 for none.
    EXPECT_FALSE(Heard("OnServerInitialized 0")) << "only once the proxy answered";
    ASSERT_TRUE(Run(proxy, [&] { return Heard("OnServerInitialized -2"); })) << ::testing::PrintToString(proxy.log);
    EXPECT_EQ(manager->GetRelayPort(), 27100);
    EXPECT_TRUE(LogContains("Proxy version 1"));
    EXPECT_TRUE(LogContains("Successfully initialized relay service from proxy server. Using port 27100."));
    EXPECT_EQ(proxy.service->RegistrationCount(), 1u);
}

TEST_F(RelayProxyTest, AProxyWithoutFreePortsGivesIndexMinusOne)
{
    // The same first port but a count of zero, so the registration reaches the service and finds
    // nothing to hand out.
    LocalProxy proxy({27100, 0});
    manager->SetProxyAddress(proxy.peer.Address());
    ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
    ASSERT_TRUE(Run(proxy, [&] { return Heard("OnServerInitialized -1"); }));
    EXPECT_TRUE(LogContains("Failed to initialize relay service from proxy server. No available ports reported."));
    EXPECT_EQ(manager->GetRelayPort(), 0);
}

TEST_F(RelayProxyTest, AWrongProxyPasswordIsReported)
{
    // The password belongs to the proxy's peer, so the connection is turned down by the transport
    // and no registration gets as far as the service.
    LocalProxy proxy({}, "secret");
    manager->SetProxyAddress(proxy.peer.Address());
    manager->SetProxyPassword("wrong");
    // Still no error here, because the refusal arrives only with later updates.
    ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
    ASSERT_TRUE(Run(proxy, [&] {
        return LogContains("The proxy server is using a password and has refused our connection because we did not "
                           "set it correctly.");
    }));
    EXPECT_FALSE(Heard("OnServerInitialized -2"));
}

TEST_F(RelayProxyTest, EnvelopesAndAnswersFromAnyoneButTheProxyAreIgnored)
{
    LocalProxy proxy({27100, 2});
    ASSERT_NO_FATAL_FAILURE(StartServerAtProxy(proxy));

    TestPeer impostor;
    ConnectRawClient(impostor);
    RakNet::BitStream envelope;
    RelayedEnvelope head;
    head.client = SystemAddress("10.9.9.9", 1234);
    head.WriteHead(envelope);
    ClientInitRequest().Write(envelope);
    ASSERT_TRUE(SendMessage(impostor, envelope, SystemAddress("127.0.0.1", ServerPort())));
    ProxyAnswer answer;
    answer.relayPort = 5;
    RakNet::BitStream answerStream;
    answer.Write(answerStream);
    ASSERT_TRUE(SendMessage(impostor, answerStream, SystemAddress("127.0.0.1", ServerPort())));
    ASSERT_TRUE(SendBytes(impostor, {ID_USER_PACKET_ENUM + 100}, SystemAddress("127.0.0.1", ServerPort())));
    ASSERT_TRUE(Run(proxy, [&] { return LogContains("Unhandled message 227"); }));
    EXPECT_EQ(manager->GetRelayPort(), 27100) << "only the proxy's answer counts";
    EXPECT_EQ(CountHeard("OnServerInitialized -2"), 1);
    EXPECT_FALSE(LogContains("Unhandled message 135"));
    EXPECT_FALSE(LogContains("Relayed messages"));
    EXPECT_EQ(manager->GetConnectionCount(), 0) << "no player joined through a forged envelope";
}

TEST_F(RelayProxyTest, AClientAsksTheProxyForItsServerAndTalksToTheProxyFromThenOn)
{
    // A bare proxy: it checks the client's 132 and answers for the server as a relaying proxy would.
    TestPeer proxy;
    ASSERT_TRUE(proxy.Start(4, 4));
    manager->SetProxyAddress(proxy.Address());
    // The test starts no server at port 25000. The address and password only travel inside the
    // request to the proxy, where they are read back below.
    ASSERT_EQ(manager->ConnectToSingleIP("127.0.0.1", 25000, 0, "pw"), kNetworkNoError);
    EXPECT_TRUE(LogContains("Sent connect request to proxy at " + std::string(proxy.Address().ToString()) + "\n"));
    std::optional<Received> request;
    ASSERT_TRUE(UpdateUntil([&] {
        request = proxy.Take(ID_USER_PROXY_CLIENT_INIT, false);
        return request.has_value();
    }));
    // The stream reads the received bytes in place and does not copy them, so the request must
    // outlive it.
    RakNet::BitStream in(request->data.data(), static_cast<unsigned>(request->data.size()), false);
    ProxyClientInit init;
    ASSERT_TRUE(init.Read(in));
    EXPECT_EQ(init.serverAddress, SystemAddress("127.0.0.1", 25000));
    EXPECT_EQ(init.password, "pw");
    EXPECT_FALSE(init.useNat);

    RakNet::BitStream out;
    ReplyFor(1).Write(out);
    // Sent to wherever the request came from, which is the manager's own address as the proxy sees
    // it.
    ASSERT_TRUE(SendMessage(proxy, out, request->from));
    ASSERT_TRUE(UpdateUntil([&] { return Heard("OnConnectedToServer"); }));
    EXPECT_EQ(manager->GetServerAddress(), proxy.Address()) << "everything later goes to the proxy";
}

TEST_F(RelayProxyTest, AClientRelayedByTheProxyJoinsAndIsAnsweredThroughIt)
{
    LocalProxy proxy({27100, 2});
    ASSERT_NO_FATAL_FAILURE(StartServerAtProxy(proxy));

    // The proxy's peer speaks for a client behind it.
    const SystemAddress client("10.9.9.9", 1234);
    RelayedEnvelope head;
    head.client = client;
    RakNet::BitStream envelope;
    head.WriteHead(envelope);
    ClientInitRequest().Write(envelope);
    ASSERT_TRUE(SendMessage(proxy.peer, envelope, SystemAddress("127.0.0.1", ServerPort())));
    std::optional<Received> relayed;
    ASSERT_TRUE(UpdateUntil([&] {
        relayed = proxy.peer.Take(ID_USER_PROXY_HEADER, false);
        return relayed.has_value();
    }));
    RakNet::BitStream in(relayed->data.data(), static_cast<unsigned>(relayed->data.size()), false);
    RelayHeader relayHeader;
    ASSERT_TRUE(relayHeader.Read(in));
    EXPECT_EQ(relayHeader.finalReceiver, client);
    ClientInitReply reply;
    ASSERT_TRUE(reply.Read(in));
    EXPECT_EQ(reply.clientPlayerID, 1);
    EXPECT_TRUE(Heard("OnPlayerConnected 1"));
    ASSERT_NE(manager->GetPlayer(client), nullptr);
    EXPECT_TRUE(manager->GetPlayer(client)->relayed);

    // A message from a client that never joined through the proxy does nothing.
    RelayedEnvelope strangerHead;
    strangerHead.client = SystemAddress("10.9.9.10", 1234);
    RakNet::BitStream stranger;
    strangerHead.WriteHead(stranger);
    RemoveRPCsRequest().Write(stranger);
    ASSERT_TRUE(SendMessage(proxy.peer, stranger, SystemAddress("127.0.0.1", ServerPort())));
    ASSERT_TRUE(UpdateUntil([&] { return LogContains("which did not join through the proxy"); }));
}

TEST_F(RelayProxyTest, AClientJoinsAServerThroughOurProxy)
{
    LocalProxy proxy({27100, 2});
    ASSERT_NO_FATAL_FAILURE(StartServerAtProxy(proxy));

    TestPeer client;
    ASSERT_TRUE(client.Start(2, 0));
    ASSERT_TRUE(client->Connect("127.0.0.1", proxy.peer.Port(), nullptr, 0));
    ASSERT_TRUE(Run(proxy, [&] { return client.Take(ID_CONNECTION_REQUEST_ACCEPTED, false).has_value(); }));
    ProxyClientInit init;
    init.serverAddress = SystemAddress("127.0.0.1", ServerPort());
    RakNet::BitStream join;
    init.Write(join);
    ASSERT_TRUE(SendMessage(client, join, proxy.peer.Address()));
    std::optional<Received> reply;
    ASSERT_TRUE(Run(proxy, [&] {
        reply = client.Take(ID_USER_CLIENT_INIT_REPLY, false);
        return reply.has_value();
    })) << ::testing::PrintToString(proxy.log);
    EXPECT_EQ(reply->from, proxy.peer.Address());
    EXPECT_TRUE(Heard("OnPlayerConnected 1"));
    ASSERT_EQ(manager->GetConnectionCount(), 1);
    EXPECT_TRUE(manager->GetPlayers()[0].relayed);

    // A join naming a system that is no registered server is refused.
    init.serverAddress = SystemAddress("127.0.0.1", 9);
    RakNet::BitStream elsewhere;
    init.Write(elsewhere);
    ASSERT_TRUE(SendMessage(client, elsewhere, proxy.peer.Address()));
    ASSERT_TRUE(Run(proxy, [&] {
        return std::any_of(proxy.log.begin(), proxy.log.end(), [](const std::string& line) {
            return line.find("is no registered server") != std::string::npos;
        });
    }));
}

// However a relayed client's link to the proxy ends, the server hears of it
// from the proxy and takes the player off its table.
TEST_F(RelayProxyTest, ARelayedClientThatLeavesTheProxyLeavesTheServer)
{
    // The three ways differ in what the proxy gets to see: a notice of leaving, silence until a
    // time-out, or a new join over a connection that stays open.
    enum class Ending
    {
        Closes,
        Drops,
        TurnsToAnotherServer
    };
    for (Ending ending : {Ending::Closes, Ending::Drops, Ending::TurnsToAnotherServer})
    {
        SCOPED_TRACE(int(ending));
        // Events pile up over the passes. Without this, the OnPlayerDisconnected 1 of the last
        // pass would satisfy the wait of the next one at once.
        HeardMessages().clear();
        LocalProxy proxy({27100, 2});
        TestPeer client;
        ASSERT_NO_FATAL_FAILURE(StartRelayedSession(proxy, client));
        // Kept now, while the client is still running, as it is needed after the client has shut
        // down.
        const SystemAddress clientAddress = client.Address();

        // Declared outside the switch because the registration must last until the checks after
        // it. Only the last ending starts this peer.
        TestPeer other;
        switch (ending)
        {
            case Ending::Closes:
                client->CloseConnection(proxy.peer.Address(), true, 0, LOW_PRIORITY);
                break;
            case Ending::Drops:
                // Noticed after the proxy's time-out for that connection alone.
                proxy.peer->SetTimeoutTime(1000, clientAddress);
                // A block duration of zero leaves no time to send a notice, so the proxy has to
                // find out from the silence.
                client->Shutdown(0, 0, LOW_PRIORITY);
                break;
            case Ending::TurnsToAnotherServer:
            {
                // A second registered server: a bare peer that asked for a relay port.
                ASSERT_TRUE(other.Start(2, 0));
                ASSERT_TRUE(other->Connect("127.0.0.1", proxy.peer.Port(), nullptr, 0));
                ASSERT_TRUE(Run(proxy, [&] { return other.Take(ID_CONNECTION_REQUEST_ACCEPTED, false).has_value(); }));
                RakNet::BitStream registration;
                ProxyRegistration().Write(registration);
                ASSERT_TRUE(SendMessage(other, registration, proxy.peer.Address()));
                // The second server needs its answer before the client asks for it, or the join
                // would be refused and the client would stay with the first server.
                ASSERT_TRUE(Run(proxy, [&] { return other.Take(ID_USER_PROXY_INIT, false).has_value(); }));
                ASSERT_TRUE(AskForServer(client, proxy, other.Port()));
                break;
            }
        }
        // All three endings must reach the server as the same event, so the wait does not depend
        // on which one ran.
        ASSERT_TRUE(Run(proxy, [&] { return Heard("OnPlayerDisconnected 1"); })) << ::testing::PrintToString(proxy.log);
        EXPECT_EQ(manager->GetConnectionCount(), 0);
        EXPECT_TRUE(LogContains("A proxied client has disconnected from this server. Player ID 1, IP " +
                                std::string(clientAddress.ToString())));
        if (ending == Ending::TurnsToAnotherServer)
        {
            // The other server hears of the join, and the first one no longer relays for the client.
            ASSERT_TRUE(Run(proxy, [&] { return other.Take(ID_USER_PROXY_RELAYED, false).has_value(); }));
            // Still one and not zero, because the client is now relayed to the other server. A
            // count of two would mean the old relation was kept.
            EXPECT_EQ(proxy.service->RelayedClientCount(), 1u);
        }
        else
        {
            EXPECT_EQ(proxy.service->RelayedClientCount(), 0u);
        }
        // The manager is shared by the passes, so its server must be closed before the next pass
        // initializes one.
        manager->Disconnect(100, true);
    }
}

TEST_F(RelayProxyTest, AServerThatLosesItsProxyLetsItsRelayedPlayersGo)
{
    LocalProxy proxy({27100, 2});
    TestPeer client;
    ASSERT_NO_FATAL_FAILURE(StartRelayedSession(proxy, client));

    // The 200 milliseconds give the peer time to send its notice, so the server need not wait for
    // a time-out.
    proxy.peer->Shutdown(200, 0, LOW_PRIORITY);
    // UpdateUntil is enough here: the proxy is gone, and the server must release the player by
    // itself without being told by the service.
    ASSERT_TRUE(UpdateUntil([&] { return Heard("OnPlayerDisconnected 1"); }));
    EXPECT_TRUE(LogContains("Lost connection to proxy server at "));
    EXPECT_EQ(manager->GetConnectionCount(), 0);
    EXPECT_EQ(manager->GetRelayPort(), 0);
}

// A server's relayed clients have no one to talk to once it leaves: the proxy closes them.
TEST_F(RelayProxyTest, AServerThatLeavesTheProxyTakesItsClientsAlong)
{
    LocalProxy proxy({27100, 2});
    TestPeer client;
    ASSERT_NO_FATAL_FAILURE(StartRelayedSession(proxy, client));

    manager->Disconnect(200, true);
    // Only the proxy is pumped, since the manager has already left and has no part in what
    // follows. The client's notice comes from the proxy closing its connection.
    ASSERT_TRUE(RunFramesUntil([&] { return client.Take(ID_DISCONNECTION_NOTIFICATION, false).has_value(); },
                               [&] { proxy.Pump(); }));
    EXPECT_TRUE(ProxyLogged(proxy, "closed its 1 relayed client"));
    EXPECT_EQ(proxy.service->RelayedClientCount(), 0u);
    EXPECT_EQ(proxy.service->RegistrationCount(), 0u);
}

// The transport checks the password of clients that connect to the server;
// a relayed client connected to the proxy, so the server checks its join.
TEST_F(RelayProxyTest, ARelayedClientMustGiveTheServersPassword)
{
    // Two refusals, no password and a wrong one, and then the right one.
    for (const char* given : {"", "wrong", "pw"})
    {
        SCOPED_TRACE(given);
        HeardMessages().clear();
        LocalProxy proxy({27100, 2});
        // Set before AskThroughProxy initializes the server. The proxy has no password of its own,
        // so each of the three clients connects to it and is judged only when it joins.
        manager->SetIncomingPassword("pw");
        TestPeer client;
        ASSERT_NO_FATAL_FAILURE(AskThroughProxy(proxy, client, given));
        const bool right = std::string(given) == "pw";
        ASSERT_TRUE(Run(proxy, [&] {
            // Both message IDs are cast to the same type so that the conditional has one type. A
            // refused client gets the same ID_INVALID_PASSWORD that the transport uses for direct
            // connections.
            return client.Take(right ? uint8_t(ID_USER_CLIENT_INIT_REPLY) : uint8_t(ID_INVALID_PASSWORD), false).has_value();
        })) << ::testing::PrintToString(proxy.log);
        EXPECT_EQ(manager->GetConnectionCount(), right ? 1 : 0);
        EXPECT_EQ(Heard("OnPlayerConnected 1"), right);
        // The proxy must drop the relation on a refusal; after "wrong" it is back at 0, after "pw"
        // it stays at 1.
        EXPECT_EQ(proxy.service->RelayedClientCount(), right ? 1u : 0u) << "a refused client is relayed no more";
        manager->Disconnect(100, true);
    }
    // The text stops at the colon because the client's port differs from run to run.
    EXPECT_TRUE(LogContains("Refused the proxied client 127.0.0.1:"));
}

namespace
{
// A clock that runs `offset` ms ahead of this process's, as the transport
// would have measured it over a connection.
RakNet::RemoteClock ClockAheadBy(uint64_t offset)
{
    RakNet::RemoteClock clock;
    const RakNetTime now = RakNet::GetTime();
    clock.Measure(now, now + offset, now);
    return clock;
}

// A message as the proxy's transport hands it out, from `from` with that clock.
struct ArrivingMessage
{
    ArrivingMessage(std::vector<uint8_t> message, const SystemAddress& from, const RakNet::RemoteClock& clock)
        : bytes(std::move(message))
    {
        packet.systemAddress = from;
        packet.data = bytes.data();
        packet.length = static_cast<unsigned>(bytes.size());
        packet.bitSize = packet.length * 8;
        packet.senderClock = clock;
    }
    std::vector<uint8_t> bytes;
    Packet packet{};
};

// Head, 27 and the time, then the rest.
std::vector<uint8_t> Stamped(std::vector<uint8_t> head, RakNetTime time, const std::vector<uint8_t>& rest)
{
    const size_t at = head.size();
    head.resize(at + 9);
    head[at] = ID_TIMESTAMP;
    RakNet::WriteTimestamp(head.data() + at + 1, time);
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
}

std::vector<uint8_t> AddressBytes(const SystemAddress& address)
{
    RakNet::BitStream stream;
    stream.Write(address);
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}
} // namespace

// Every process's clock starts with it: the proxy passes a time on in its
// own clock, moved from its sender's, and refuses one it cannot move.
TEST_F(RelayProxyTest, TheProxyMovesRelayedTimesIntoItsOwnClock)
{
    LocalProxy proxy({27100, 2});
    const auto pump = [&](const std::function<bool()>& condition) {
        return RunFramesUntil(condition, [&] { proxy.Pump(); });
    };
    // A bare server registered with the proxy, and a bare client that joined it.
    TestPeer server, client;
    ASSERT_TRUE(server.Start(2, 0));
    ASSERT_TRUE(server->Connect("127.0.0.1", proxy.peer.Port(), nullptr, 0));
    ASSERT_TRUE(pump([&] { return server.Take(ID_CONNECTION_REQUEST_ACCEPTED, false).has_value(); }));
    RakNet::BitStream registration;
    ProxyRegistration().Write(registration);
    ASSERT_TRUE(SendMessage(server, registration, proxy.peer.Address()));
    ASSERT_TRUE(pump([&] { return server.Take(ID_USER_PROXY_INIT, false).has_value(); }));
    ASSERT_TRUE(client.Start(2, 0));
    ASSERT_TRUE(client->Connect("127.0.0.1", proxy.peer.Port(), nullptr, 0));
    ASSERT_TRUE(pump([&] { return client.Take(ID_CONNECTION_REQUEST_ACCEPTED, false).has_value(); }));
    ASSERT_TRUE(AskForServer(client, proxy, server.Port()));
    ASSERT_TRUE(pump([&] { return server.Take(ID_USER_PROXY_RELAYED, false).has_value(); }));
    const SystemAddress clientAddress = client.Address();
    const SystemAddress serverAddress("127.0.0.1", server.Port());

    // The client's clock runs 50 s ahead: its state update and its call reach
    // the server stamped in the proxy's clock, 50 s less.
    const RakNetTime sent = RakNet::GetTime() + 50000;
    const std::vector<uint8_t> update = {ID_USER_ENGINE_STATE_UPDATE, 0x12, 0x34, 0x56};
    const std::vector<uint8_t> call = {ID_RPC, 4, 'P', 'i', 'n', 'g', 0, 0, 0, 0};
    for (const std::vector<uint8_t>& message :
         {Stamped({133}, sent, update), Stamped(AddressBytes(proxy.peer.Address()), sent, call)})
    {
        std::vector<uint8_t> bytes = message;
        if (bytes[0] != 133)
            bytes.insert(bytes.begin(), ID_USER_PROXY_HEADER);
        ArrivingMessage arriving(bytes, clientAddress, ClockAheadBy(50000));
        EXPECT_EQ(proxy.service->HandlePacket(arriving.packet), "");
        std::optional<Received> relayed;
        ASSERT_TRUE(pump([&] { return (relayed = server.Take(ID_USER_PROXY_RELAYED, false)).has_value(); }));
        ASSERT_EQ(relayed->data.size(), 7 + 9 + (bytes[0] == 133 ? update.size() : call.size()));
        EXPECT_EQ(relayed->data[7], ID_TIMESTAMP);
        EXPECT_EQ(RakNet::ReadTimestamp(relayed->data.data() + 8), sent - 50000);
        EXPECT_EQ(relayed->data[16], bytes[0] == 133 ? update[0] : call[0]);
    }

    // The server's clock runs 20 s behind: the client gets the time in the
    // proxy's clock, which its own transport converts on arrival.
    const RakNetTime answered = RakNet::GetTime() - 20000;
    std::vector<uint8_t> toClient = AddressBytes(clientAddress);
    toClient.insert(toClient.begin(), ID_USER_PROXY_HEADER);
    ArrivingMessage fromServer(Stamped(toClient, answered, update), serverAddress, ClockAheadBy(uint64_t(0) - 20000));
    EXPECT_EQ(proxy.service->HandlePacket(fromServer.packet), "");
    std::optional<Received> passed;
    ASSERT_TRUE(pump([&] { return (passed = client.Take(ID_USER_ENGINE_STATE_UPDATE, false)).has_value(); }));
    ASSERT_EQ(passed->data.size(), 9 + update.size());
    // What the client's transport made of the proxy's time, undone with the offset it used.
    EXPECT_EQ(RakNet::ReadTimestamp(passed->data.data() + 1) + passed->senderClock.Offset(), answered + 20000);

    // Times that cannot be moved keep the message at the proxy, with why.
    struct Refused
    {
        const char* what;
        std::vector<uint8_t> bytes;
        SystemAddress from;
        RakNet::RemoteClock clock;
        const char* line;
    } refused[] = {
        {"an hour ahead", Stamped({133}, sent + 3600000, update), clientAddress, ClockAheadBy(50000),
         "its timestamp is out of range"},
        {"the largest time", Stamped({133}, UINT64_MAX, update), clientAddress, ClockAheadBy(50000),
         "its timestamp is out of range"},
        {"no clock known", Stamped({133}, sent, update), clientAddress, RakNet::RemoteClock(),
         "no clock offset of the system it came through is known yet"},
        {"cut short", {133, ID_TIMESTAMP, 0, 0, 0}, clientAddress, ClockAheadBy(50000), "its timestamp is cut short"},
        {"a time and nothing behind it", Stamped({133}, sent, {}), clientAddress, ClockAheadBy(50000),
         "its timestamp is cut short"},
        {"from the server, out of range", Stamped(toClient, answered + 3600000, update), serverAddress,
         ClockAheadBy(uint64_t(0) - 20000),
         "its timestamp is out of range"},
        {"from the server, cut short", Stamped(toClient, answered, {}), serverAddress, ClockAheadBy(0),
         "its timestamp is cut short"},
    };
    for (const Refused& r : refused)
    {
        ArrivingMessage arriving(r.bytes, r.from, r.clock);
        const std::string line = proxy.service->HandlePacket(arriving.packet);
        EXPECT_NE(line.find("refused"), std::string::npos) << r.what << ": " << line;
        EXPECT_NE(line.find(r.line), std::string::npos) << r.what << ": " << line;
    }
    // Nothing of them went on: the first message either side gets after them
    // is a marker relayed behind them on the same ordered channel.
    const std::vector<uint8_t> marker = {ID_USER_ENGINE_STATE_UPDATE, 0x4D};
    ArrivingMessage toServer(Stamped({133}, sent, marker), clientAddress, ClockAheadBy(50000));
    ArrivingMessage toTheClient(Stamped(toClient, answered, marker), serverAddress, ClockAheadBy(uint64_t(0) - 20000));
    EXPECT_EQ(proxy.service->HandlePacket(toServer.packet), "");
    EXPECT_EQ(proxy.service->HandlePacket(toTheClient.packet), "");
    std::optional<Received> first;
    ASSERT_TRUE(pump([&] { return (first = server.Take(ID_USER_PROXY_RELAYED, false)).has_value(); }));
    EXPECT_EQ(first->data.back(), 0x4D);
    ASSERT_TRUE(pump([&] { return (first = client.Take(ID_USER_ENGINE_STATE_UPDATE, false)).has_value(); }));
    EXPECT_EQ(first->data.back(), 0x4D);
}

// The server moves a relayed time from the proxy's clock into its own, and
// drops a message whose time it cannot move, with a line that says why.
TEST_F(RelayProxyTest, TheServerRefusesRelayedTimesItCannotMove)
{
    LocalProxy proxy({27100, 2});
    ASSERT_NO_FATAL_FAILURE(StartServerAtProxy(proxy));
    const SystemAddress client("10.9.9.9", 1234);
    std::vector<uint8_t> head = AddressBytes(client);
    head.insert(head.begin(), ID_USER_PROXY_RELAYED);
    RakNet::BitStream join;
    ClientInitRequest().Write(join);
    const std::vector<uint8_t> joinBytes(join.GetData(), join.GetData() + join.GetNumberOfBytesUsed());
    // The join itself may carry a time; its proxy's clock is the server's connection to it.
    std::vector<uint8_t> envelope = Stamped(head, RakNet::GetTime(), joinBytes);
    ASSERT_TRUE(proxy.peer->Send(reinterpret_cast<const char*>(envelope.data()), static_cast<int>(envelope.size()),
                                 HIGH_PRIORITY, RELIABLE_ORDERED, 0, SystemAddress("127.0.0.1", ServerPort()), false));
    ASSERT_TRUE(UpdateUntil([&] { return Heard("OnPlayerConnected 1"); }));

    const std::vector<uint8_t> remove = {ID_USER_REMOVE_RPCS, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    const std::string from = "Ignored a relayed message from 10.9.9.9:1234 through proxy server at 127.0.0.1:" +
                             std::to_string(proxy.peer.Port()) + ": ";
    const std::pair<std::vector<uint8_t>, const char*> refused[] = {
        {Stamped(head, uint64_t(1) << 63, remove), "its timestamp is out of range."},
        {Stamped(head, RakNet::GetTime() + 3600000, remove), "its timestamp is out of range."},
        {Stamped(head, RakNet::GetTime(), {}), "its timestamp is cut short."},
    };
    for (const auto& [bytes, why] : refused)
    {
        ASSERT_TRUE(proxy.peer->Send(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                                     HIGH_PRIORITY, RELIABLE_ORDERED, 0, SystemAddress("127.0.0.1", ServerPort()),
                                     false));
        const std::string line = from + why;
        EXPECT_TRUE(UpdateUntil([&] { return LogContains(line); })) << line;
        StartLogCapture();
    }
    EXPECT_EQ(manager->GetConnectionCount(), 1);
}

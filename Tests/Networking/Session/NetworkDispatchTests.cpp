// What the network manager makes of arriving packets: the handshake both
// ways, refusals and losses, pings to several hosts, and packets from systems
// that have no business sending them. The other end is a bare transport peer
// that speaks the engine's messages by hand.

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/GetTime.h"
#include "Runtime/Networking/Core/NetworkMessages.h"
#include "Runtime/Networking/Managers/NetworkManager.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Tests/Networking/TestSupport/NetworkSession.h"

#include <gtest/gtest.h>

namespace
{
// The manager under test is either a server that raw clients join or a client whose server is a
// TestPeer answering by hand. A test sends a message, updates until a log line or a callback shows
// that it was handled, and then looks at the player table, the view IDs or the peer's own inbox.
class NetworkDispatchTest : public NetworkSessionTest
{
protected:
    // Asks for the port on each call, so call it after InitializeServer rather than keeping an
    // address from before.
    SystemAddress Server() const { return SystemAddress("127.0.0.1", ServerPort()); }
    // Searches by player ID, not by position in the list, and gives null for an ID that no player
    // holds. The result is the address of a list element, not a copy, so ask again after an update
    // that may add or remove players.
    const PlayerTable* Player(int id)
    {
        for (const PlayerTable& player : manager->GetPlayers())
            if (player.playerIndex == id)
                return &player;
        return nullptr;
    }

};

TEST_F(NetworkDispatchTest, ClientsGetRisingIDsAndTheLowestFreeScopeIndex)
{
    manager->SetDebugLevel(1);
    ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
    TestPeer first, second, third;
    const std::vector<uint8_t> firstReply = JoinRawClient(first);
    JoinRawClient(second);
    ASSERT_EQ(manager->GetConnectionCount(), 2);
    EXPECT_EQ(Player(1)->initIndex, 0);
    EXPECT_EQ(Player(2)->initIndex, 1);
    // Given the unassigned address, RakNet returns the peer's own GUID, so this compares what the
    // server recorded with what the client calls itself.
    EXPECT_EQ(Player(1)->guid, first->GetGuidFromSystemAddress(UNASSIGNED_SYSTEM_ADDRESS).ToString());
    EXPECT_TRUE(Heard("OnPlayerConnected 1"));
    EXPECT_TRUE(Heard("OnPlayerConnected 2"));
    EXPECT_TRUE(LogContains("Sent initalization to player 2"));

    // The reply: version 1, server 0, the new player, batch size 50 and the 2 batches of a minimum of 100.
    RakNet::BitStream in(const_cast<uint8_t*>(firstReply.data()), static_cast<unsigned>(firstReply.size()), false);
    ClientInitReply reply;
    ASSERT_TRUE(reply.Read(in));
    EXPECT_EQ(reply.serverPlayerID, 0);
    EXPECT_EQ(reply.clientPlayerID, 1);
    EXPECT_EQ(reply.batchSize, 50u);
    ASSERT_EQ(reply.batches.size(), 2u);
    // Batch b covers the IDs from b * 50 to b * 50 + 49, so the product is the first ID of the
    // client's first batch. Its owner being player 1 shows that the grant was also recorded on the
    // server and not just written into the reply.
    EXPECT_EQ(manager->FindOwner(NetworkViewID::MakeAllocated(reply.batches[0] * 50)), 1);

    // With true the peer announces its leaving, so the server hears of it without waiting for a
    // timeout.
    first->CloseConnection(Server(), true);
    ASSERT_TRUE(UpdateUntil([&] { return Heard("OnPlayerDisconnected 1"); }));
    EXPECT_TRUE(LogContains("A client has disconnected from this server. Player ID 1, IP 127.0.0.1:"));
    JoinRawClient(third);
    // Player IDs count up and a freed one is not given again: after 1 and 2 the newcomer is 3. The
    // scope index is reused, so player 3 takes the 0 that player 1 gave up.
    ASSERT_NE(Player(3), nullptr);
    EXPECT_EQ(Player(3)->initIndex, 0);
    EXPECT_EQ(manager->GetConnections().size(), 2u);
}

TEST_F(NetworkDispatchTest, ARepeatedInitialisationMakesNoSecondPlayer)
{
    ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
    TestPeer client;
    JoinRawClient(client);
    RakNet::BitStream again;
    ClientInitRequest().Write(again);
    ASSERT_TRUE(SendMessage(client, again, Server()));
    // A marker behind it: once it arrived, the repeat was handled.
    ASSERT_TRUE(SendBytes(client, {ID_USER_PACKET_ENUM + 90}, Server()));
    ASSERT_TRUE(UpdateUntil([&] { return LogContains("Unhandled message 217 from"); }));
    EXPECT_EQ(manager->GetConnectionCount(), 1);
    EXPECT_EQ(CountHeard("OnPlayerConnected 1"), 1);
    EXPECT_EQ(CountHeard("OnPlayerConnected 2"), 0);
}

TEST_F(NetworkDispatchTest, AFullServerTakesNoMorePlayersThanItsConnections)
{
    ASSERT_EQ(manager->InitializeServer(1, 0, false), kNetworkNoError);
    TestPeer first, second;
    JoinRawClient(first);
    // The limit lowered below the table: the transport lets a second one in, the table does not.
    manager->SetMaxConnections(2);
    // Connects without the handshake, unlike JoinRawClient, which leaves room to lower the limit
    // before the request is sent by hand. Lowered earlier, the transport itself would turn the
    // peer away and the table's check would not be reached.
    ConnectRawClient(second);
    manager->SetMaxConnections(1);
    RakNet::BitStream request;
    ClientInitRequest().Write(request);
    ASSERT_TRUE(SendMessage(second, request, Server()));
    ASSERT_TRUE(UpdateUntil([&] { return LogContains("already has its 1 connections"); }));
    EXPECT_EQ(manager->GetConnectionCount(), 1);
    EXPECT_TRUE(second.WaitFor(ID_DISCONNECTION_NOTIFICATION).has_value());
}

TEST_F(NetworkDispatchTest, PacketsAreDispatchedOnTheIdentifierBehindATimestamp)
{
    ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
    TestPeer client;
    JoinRawClient(client);
    // Exactly 9 bytes: a timestamp with nothing behind it is dispatched on 27.
    ASSERT_TRUE(SendBytes(client, {ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 0, 1}, Server()));
    ASSERT_TRUE(UpdateUntil([&] { return LogContains("Unhandled message 27 from 127.0.0.1:"); }));
    // Eleven bytes: the timestamp's identifier at 0, eight bytes of time at 1 to 8, and so the
    // real identifier at 9. The manager goes by that 200; the 5 behind it is payload.
    ASSERT_TRUE(SendBytes(client, {ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 0, 1, 200, 5}, Server()));
    ASSERT_TRUE(UpdateUntil([&] { return LogContains("Unhandled message 200 from 127.0.0.1:"); }));
    // A state update for a view nobody has.
    RakNet::BitStream update;
    // The head alone is enough: the view is looked up from it, and the 77 in the log line shows
    // that the ID was read correctly.
    StateUpdateHead head;
    head.viewID = NetworkViewID::MakeAllocated(77);
    head.Write(update);
    ASSERT_TRUE(SendMessage(client, update, Server()));
    ASSERT_TRUE(UpdateUntil([&] {
        return LogContains("Received state update for view id' AllocatedID: 77' but the NetworkView doesn't exist");
    }));
}

TEST_F(NetworkDispatchTest, AClientJoinsHearsOfItAndLeavesWhenTheServerGoes)
{
    manager->SetDebugLevel(1);
    TestPeer server;
    // The reply makes this client player 7 and gives it batch 3. The address returned is the
    // client's as the server sees it, which the later sends and the close need.
    const SystemAddress client = ConnectToRawServer(server, ReplyFor(7, {3}));
    EXPECT_EQ(manager->GetPlayerID(), 7);
    EXPECT_TRUE(Heard("OnConnectedToServer"));
    EXPECT_TRUE(LogContains("Set player ID to 7\n"));
    EXPECT_TRUE(LogContains("Running as client. No player ID set yet."));
    ASSERT_EQ(manager->GetConnectionCount(), 1);
    EXPECT_EQ(manager->GetConnections()[0], 0);
    EXPECT_EQ(manager->GetIPAddress(0), "127.0.0.1");
    EXPECT_EQ(manager->GetPort(0), server.Port());
    EXPECT_EQ(manager->GetGUID(0), server->GetGuidFromSystemAddress(UNASSIGNED_SYSTEM_ADDRESS).ToString());
    // Batch 3 runs from 3 * 50 = 150 to 199, so 200 is the first ID past it and not this client's.
    EXPECT_TRUE(manager->WasViewIdAllocatedByMe(NetworkViewID::MakeAllocated(150)));
    EXPECT_FALSE(manager->WasViewIdAllocatedByMe(NetworkViewID::MakeAllocated(200)));

    // A second reply changes nothing: the session runs.
    ClientInitReply second;
    second.clientPlayerID = 9;
    RakNet::BitStream out;
    second.Write(out);
    ASSERT_TRUE(SendMessage(server, out, client));
    ASSERT_TRUE(UpdateUntil([&] { return LogContains("Ignored an initialisation reply from 127.0.0.1:"); }));
    EXPECT_EQ(manager->GetPlayerID(), 7);
    // Neither does a server's handshake sent to a client.
    RakNet::BitStream request;
    ClientInitRequest().Write(request);
    ASSERT_TRUE(SendMessage(server, request, client));
    ASSERT_TRUE(UpdateUntil([&] { return LogContains("this peer is not a server"); }));
    EXPECT_EQ(manager->GetConnectionCount(), 1);

    // An announced close by the server ends the session on the client without any call by the
    // test: the peer type goes back to disconnected and the table is emptied.
    server->CloseConnection(client, true);
    ASSERT_TRUE(UpdateUntil([&] { return Heard("OnDisconnectedFromServer 19"); }));
    EXPECT_TRUE(LogContains("The server has disconnected from the client. Most likely the server has shut down."));
    EXPECT_EQ(manager->GetPeerType(), kDisconnected);
    EXPECT_EQ(manager->GetConnectionCount(), 0);
}

TEST_F(NetworkDispatchTest, AWrongPasswordIsRefusedWithItsCode)
{
    TestPeer server;
    ASSERT_TRUE(server.Start(4, 4));
    server->SetIncomingPassword("right", 5);
    // No error here means that the attempt has begun. The refusal arrives later as a packet and is
    // reported through OnFailedToConnect.
    ASSERT_EQ(manager->ConnectToSingleIP("127.0.0.1", server.Port(), 0, "wrong"), kNetworkNoError);
    ASSERT_TRUE(UpdateUntil([&] { return Heard("OnFailedToConnect 23"); }, {&server}));
    EXPECT_TRUE(LogContains("The remote system is using a password and has refused our connection because we did not "
                            "set the correct password."));
    EXPECT_EQ(manager->GetPeerType(), kDisconnected);
}

TEST_F(NetworkDispatchTest, AClosedPortFailsAfterEveryAttempt)
{
    const unsigned short port = UnusedPort();
    // That nobody listens can't be known at the call, so it still succeeds; the failure comes once
    // the transport has used up its attempts.
    ASSERT_EQ(manager->ConnectToSingleIP("127.0.0.1", port, 0, ""), kNetworkNoError);
    ASSERT_TRUE(UpdateUntil([&] { return Heard("OnFailedToConnect 15"); }));
    EXPECT_TRUE(LogContains("The connection request to 127.0.0.1:" + std::to_string(port) +
                            " failed. Are you sure the server can be connected to?"));
}

TEST_F(NetworkDispatchTest, AClientReachedByAConnectionClosesIt)
{
    manager->SetDebugLevel(1);
    TestPeer server;
    ConnectToRawServer(server, ReplyFor(1));
    // Leaves a place beside the server, so that the stranger gets past the transport and the
    // manager itself has to turn it away.
    manager->SetMaxConnections(2);
    TestPeer stranger;
    ASSERT_TRUE(stranger.Start(2, 0));
    ASSERT_TRUE(stranger->Connect("127.0.0.1", static_cast<unsigned short>(manager->GetInternalPort()), nullptr, 0));
    ASSERT_TRUE(UpdateUntil([&] { return LogContains("New incoming connection but not a server."); }));
    EXPECT_TRUE(stranger.WaitFor(ID_DISCONNECTION_NOTIFICATION).has_value());
    // The stranger's leaving is not the server's.
    UpdateFrames(20);
    // The twenty frames give the stranger's disconnection time to be handled. It must be told
    // apart from the server's, or a client would drop its session when some other connection
    // ended.
    EXPECT_TRUE(manager->IsClient());
    EXPECT_FALSE(Heard("OnDisconnectedFromServer 19"));
}

TEST_F(NetworkDispatchTest, ConnectingToSeveralHostsTakesTheOneThatAnswers)
{
    TestPeer server;
    ASSERT_TRUE(server.Start(4, 4));
    // Nothing listens at 127.0.0.2.
    const std::vector<EngineString> hosts = {"127.0.0.2", "127.0.0.1"};
    ASSERT_EQ(manager->ConnectToIPs(hosts, server.Port(), 0, ""), kNetworkNoError);
    ASSERT_TRUE(UpdateUntil([&] { return server.Take(ID_USER_CLIENT_INIT, false).has_value(); }));
    EXPECT_EQ(manager->GetServerAddress(), server.Address());
}

TEST_F(NetworkDispatchTest, ConnectingToSeveralSilentHostsGivesUpAfterFiveSeconds)
{
    const std::vector<EngineString> hosts = {"127.0.0.1", "127.0.0.2", "not an address"};
    ASSERT_EQ(manager->ConnectToIPs(hosts, UnusedPort(), 0, ""), kNetworkNoError);
    ASSERT_TRUE(UpdateUntil([&] { return Heard("OnFailedToConnect -5"); }));
    EXPECT_TRUE(LogContains("Unable to connect internally to NAT target(s), no response."));
    // A failure that stayed pending would be reported again in a later frame; three more frames
    // would show that.
    UpdateFrames(3);
    EXPECT_EQ(CountHeard("OnFailedToConnect -5"), 1);
}

TEST_F(NetworkDispatchTest, AClientAsksForBatchesUntilItHoldsItsMinimum)
{
    manager->SetDebugLevel(1);
    TestPeer server;
    const SystemAddress client = ConnectToRawServer(server, ReplyFor(1, {4}));
    // 50 free of a minimum of 100: one batch asked for.
    EXPECT_EQ(manager->AllocateViewID(), NetworkViewID::MakeAllocated(200));
    EXPECT_TRUE(LogContains("Allocating view ID AllocatedID: 200.\n"));
    EXPECT_EQ(manager->GetViewIDAllocator().GetRequestedBatches(), 1);
    ASSERT_TRUE(WaitFor([&] {
        server.Pump(false);
        return CountCalls(server, "__RPCRequestViewIDBatch") == 1;
    }));

    // The batch arrives; allocations take from it once the first runs out.
    RakNet::BitStream batch;
    ReceiveViewIDBatchArguments arguments;
    arguments.batch = 9;
    arguments.Write(batch);
    ASSERT_TRUE(server->RPC("__RPCReceiveViewIDBatch", &batch, HIGH_PRIORITY, RELIABLE_ORDERED, 0, client, false,
                            nullptr));
    ASSERT_TRUE(UpdateUntil([&] { return manager->GetViewIDAllocator().GetRequestedBatches() == 0; }));
    // One ID of batch 4 is already taken, 200, and these 49 use up 201 to 249. The next one
    // therefore has to come from batch 9, whose first ID is 9 * 50 = 450.
    for (int i = 0; i < 49; ++i)
        manager->AllocateViewID();
    const NetworkViewID fromBatch = manager->AllocateViewID();
    EXPECT_EQ(fromBatch, NetworkViewID::MakeAllocated(450));
    EXPECT_TRUE(manager->WasViewIdAllocatedByMe(fromBatch));
}

TEST_F(NetworkDispatchTest, WithoutAFreeRangeNoIdentifierIsGiven)
{
    TestPeer server;
    // A reply without batches: the client is connected but has no range to allocate from, and gets
    // the unassigned ID instead of one that might clash with another player's.
    ConnectToRawServer(server, ReplyFor(1));
    EXPECT_TRUE(manager->AllocateViewID().IsUnassigned());
    EXPECT_TRUE(LogContains("Failed to allocate view id because no NetworkView's were available to allocate from. You "
                            "should increase the minimum client NetworkViewID count."));
}

TEST_F(NetworkDispatchTest, AServerAllocatesFromItsOwnBatches)
{
    ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
    // ID 0 is not handed out, so batch 0 yields 49 IDs, 1 to 49: this one and the 48 of the loop.
    // The fiftieth allocation gives 50, the first ID of batch 1.
    EXPECT_EQ(manager->AllocateViewID(), NetworkViewID::MakeAllocated(1));
    for (int i = 0; i < 48; ++i)
        manager->AllocateViewID();
    // Batch 0 spent, the next comes from the batches it took to keep its minimum.
    EXPECT_EQ(manager->AllocateViewID(), NetworkViewID::MakeAllocated(50));
    EXPECT_EQ(manager->FindOwner(NetworkViewID::MakeAllocated(50)), 0);
}

TEST_F(NetworkDispatchTest, AServerGrantsBatchesOnlyAsFastAsAClientCanNeedThem)
{
    // A still clock: no allowance comes back while the requests arrive.
    StopTheClock();
    ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
    TestPeer client;
    JoinRawClient(client);
    // The request has no arguments; the server knows the asking player from the connection the
    // call came by.
    RakNet::BitStream empty;
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(client->RPC("__RPCRequestViewIDBatch", &empty, HIGH_PRIORITY, RELIABLE_ORDERED, 0, Server(),
                                false, nullptr));
    ASSERT_TRUE(SendBytes(client, {ID_USER_PACKET_ENUM + 90}, Server()));
    ASSERT_TRUE(UpdateUntil([&] { return LogContains("Unhandled message 217 from"); }));
    ASSERT_TRUE(WaitFor([&] {
        client.Pump(false);
        return CountCalls(client, "__RPCReceiveViewIDBatch") == 2 + NetworkManager::kBatchRequestMargin;
    }));
    // One log entry for the whole run of refusals, so a client that keeps asking does not fill the
    // log.
    EXPECT_EQ(CountLogEntries(LogType_Error, "Refused view ID batches to player 1"), 1);
    // Time gives the allowance back.
    clock->now += 1.0;
    // The count of calls is cumulative, so one more grant takes it from 2 to 3 above the margin.
    ASSERT_TRUE(client->RPC("__RPCRequestViewIDBatch", &empty, HIGH_PRIORITY, RELIABLE_ORDERED, 0, Server(), false,
                            nullptr));
    ASSERT_TRUE(UpdateUntil([&] {
        client.Pump(false);
        return CountCalls(client, "__RPCReceiveViewIDBatch") == 3 + NetworkManager::kBatchRequestMargin;
    }));
}

TEST_F(NetworkDispatchTest, MalformedHandshakesAreIgnored)
{
    ASSERT_EQ(manager->InitializeServer(4, 0, false), kNetworkNoError);
    TestPeer client;
    ConnectRawClient(client);
    // Two bytes behind the identifier are too few for a request. The message is dropped but the
    // connection stays, which the call below depends on.
    ASSERT_TRUE(SendBytes(client, {ID_USER_CLIENT_INIT, 0, 0}, Server()));
    ASSERT_TRUE(UpdateUntil([&] { return LogContains("Ignored a malformed client initialisation from"); }));
    EXPECT_EQ(manager->GetConnectionCount(), 0);
    // Batch requests from a system that never finished its handshake.
    RakNet::BitStream empty;
    ASSERT_TRUE(client->RPC("__RPCRequestViewIDBatch", &empty, HIGH_PRIORITY, RELIABLE_ORDERED, 0, Server(), false,
                            nullptr));
    ASSERT_TRUE(UpdateUntil([&] { return LogContains("Failed to send RPC batch to because he is not in the player list!"); }));
}
} // namespace

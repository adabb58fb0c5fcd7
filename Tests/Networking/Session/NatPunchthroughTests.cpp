// NAT punch-through on loopback: the manager as a server or as a client
// meeting a test peer through our facilitator's handlers (the ones
// ZarvoNatFacilitator runs), both ends punching with the real plug-in.

#include "Platform/RakNet/NatPunchthroughClient.h"
#include "Tests/Networking/TestSupport/NetworkSession.h"
#include "Tools/NetworkServices/NatFacilitator/NatFacilitatorService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace
{
// The facilitator of these tests. Its service is declared after the peer and so is destroyed
// before it, and it moves on just when Pump is called.
struct LocalFacilitator
{
    LocalFacilitator()
    {
        EXPECT_TRUE(peer.Start(8, 8));
        service = std::make_unique<NatFacilitatorService>(*peer.Get());
    }
    void Pump()
    {
        while (Packet* packet = peer->ReceiveIgnoreRPC())
        {
            // The service sends its answers through the peer it was given. The log is kept to be
            // printed when a wait fails.
            log.push_back(service->HandlePacket(*packet, 0.0));
            peer->DeallocatePacket(packet);
        }
    }
    TestPeer peer;
    std::unique_ptr<NatFacilitatorService> service;
    std::vector<std::string> log;
};

// A test peer with the punch-through plug-in, connected to the facilitator.
struct PunchingPeer
{
    // The plug-in is attached before Connect, so that it sees the connection to the facilitator
    // come up. Connect returns before that has happened, so a test waits for
    // ID_CONNECTION_REQUEST_ACCEPTED before it relies on it.
    explicit PunchingPeer(LocalFacilitator& facilitator) : facilitator(facilitator)
    {
        EXPECT_TRUE(peer.Start(4, 4));
        peer->AttachPlugin(&punch);
        punch.SetFacilitator(facilitator.peer.Address());
        peer->Connect("127.0.0.1", facilitator.peer.Port(), nullptr, 0);
    }
    // The plug-in is declared last and so is destroyed first. Without this the peer would keep a
    // pointer to it through its own shutdown.
    ~PunchingPeer() { peer->DetachPlugin(&punch); }
    // Asked about the unassigned address, RakNet returns the peer's own GUID.
    RakNetGUID Guid() { return peer->GetGuidFromSystemAddress(UNASSIGNED_SYSTEM_ADDRESS); }
    LocalFacilitator& facilitator;
    TestPeer peer;
    RakNet::NatPunchthroughClient punch;
};

class NatPunchthroughTest : public NetworkSessionTest
{
protected:
    void SetUp() override
    {
        NetworkSessionTest::SetUp();
        manager->SetDebugLevel(1);
        // Set before a test starts a server or a client, since these connect to the facilitator
        // known at that time.
        manager->SetFacilitatorSetting(facilitator.peer.Address());
    }
    bool Run(const std::function<bool()>& condition, TestPeer* other = nullptr)
    {
        return RunFramesUntil(condition, [&] {
            manager->NetworkUpdate();
            facilitator.Pump();
            if (other)
                other->Pump(false);
        });
    }
    std::string FacilitatorText() { return facilitator.peer.Address().ToString(); }

    LocalFacilitator facilitator;
};
} // namespace

TEST_F(NatPunchthroughTest, AServerIsPunchedToAndForgedResultsAreDropped)
{
    // The last argument turns NAT punch-through on, which makes the server connect to the
    // facilitator and stay reachable there by its GUID.
    ASSERT_EQ(manager->InitializeServer(4, 0, true), kNetworkNoError);
    ASSERT_TRUE(Run([&] { return LogContains("Connected to facilitator at " + FacilitatorText() + "\n"); }));
    EXPECT_TRUE(Heard("OnServerInitialized 0"));

    PunchingPeer client(facilitator);
    ASSERT_TRUE(Run([&] { return client.peer.Take(ID_CONNECTION_REQUEST_ACCEPTED, false).has_value(); }));
    RakNetGUID server;
    // The manager gives its GUID as text and the plug-in wants the number, so it is parsed back.
    ASSERT_TRUE(server.FromString(manager->GetOwnGUID().c_str()));
    // Both ends are connected to the facilitator by now. OpenNAT needs that on this side, and the
    // facilitator needs it to find the server.
    ASSERT_TRUE(client.punch.OpenNAT(server, facilitator.peer.Address()));
    std::optional<Received> result;
    ASSERT_TRUE(Run([&] {
        result = client.peer.Take(ID_NAT_PUNCHTHROUGH_SUCCEEDED, false);
        return result.has_value();
    })) << ::testing::PrintToString(facilitator.log);
    // The message id and one flag, which is 1 on the end that asked for the punch.
    ASSERT_EQ(result->data.size(), 2u);
    EXPECT_EQ(result->data[1], 1) << "the client started it";
    // The result comes from the server's own game port and not from the facilitator: this is the
    // path the client can then connect on.
    EXPECT_EQ(result->from.port, manager->GetInternalPort());
    EXPECT_EQ(result->guid, server);
    ASSERT_TRUE(Run([&] { return LogContains("Successfully accepted NAT punchthrough connection from "); }));
    EXPECT_FALSE(manager->GetPeer()->IsConnected(client.peer.Address(), true)) << "the receiving end connects nowhere";

    // The client connects on the punched path; the results it then sends by hand are not the plug-in's.
    client.peer->Connect("127.0.0.1", result->from.port, nullptr, 0);
    ASSERT_TRUE(Run([&] { return client.peer.Take(ID_CONNECTION_REQUEST_ACCEPTED, false).has_value(); }));
    // The same bytes the plug-in reports with, but sent over the wire by a connected peer. Taken
    // at their word, they would let a client steer the server's punch-through handling.
    ASSERT_TRUE(SendBytes(client.peer, {ID_NAT_PUNCHTHROUGH_SUCCEEDED, 1}, result->from));
    ASSERT_TRUE(SendBytes(client.peer, {ID_NAT_PUNCHTHROUGH_FAILED, 0x80}, result->from));
    ASSERT_TRUE(SendBytes(client.peer, {ID_NAT_TARGET_NOT_CONNECTED, 1, 2, 3, 4, 5, 6, 7, 8}, result->from));
    // ID_USER_PACKET_ENUM is 127, so this is message 227, which nothing handles. It is sent last
    // as a marker: a line that must not appear cannot be waited for, but this one can.
    ASSERT_TRUE(SendBytes(client.peer, {ID_USER_PACKET_ENUM + 100}, result->from));
    ASSERT_TRUE(Run([&] { return LogContains("Unhandled message 227"); }));
    EXPECT_FALSE(LogContains("Successfully performed NAT punchthrough"));
    EXPECT_FALSE(LogContains("punchthrough attempt"));
    EXPECT_FALSE(LogContains("not connected to NAT facilitator"));
}

TEST_F(NatPunchthroughTest, AClientConnectsByGuidThroughThePunchedPath)
{
    PunchingPeer server(facilitator);
    // The target has to be known to the facilitator before the manager asks for it. Otherwise the
    // attempt ends as in the test with the unknown GUID.
    ASSERT_TRUE(Run([&] { return server.peer.Take(ID_CONNECTION_REQUEST_ACCEPTED, false).has_value(); }));
    ASSERT_EQ(manager->ConnectToGuid(server.Guid(), 0, ""), kNetworkNoError);
    std::optional<Received> request;
    ASSERT_TRUE(Run([&] {
        // The manager sends this once it has connected to the punched address, so its arrival
        // shows that punching and connecting both worked.
        request = server.peer.Take(ID_USER_CLIENT_INIT, false);
        return request.has_value();
    })) << ::testing::PrintToString(facilitator.log);
    EXPECT_TRUE(LogContains("Connected to facilitator at " + FacilitatorText() + "\n"));
    EXPECT_TRUE(LogContains(std::string("Doing NAT punch through to ") + server.Guid().ToString() + " using " +
                            FacilitatorText() + "\n"));
    EXPECT_TRUE(LogContains("Successfully performed NAT punchthrough to 127.0.0.1:" +
                            std::to_string(server.peer.Port())));
    EXPECT_TRUE(server.peer.HasSeen(ID_NAT_PUNCHTHROUGH_SUCCEEDED)) << "the server's end reports its side too";

    RakNet::BitStream out;
    // The test peer is no real server, so the acceptance is written by hand. The manager reports
    // the connection after this reply.
    ReplyFor(1).Write(out);
    ASSERT_TRUE(SendMessage(server.peer, out, request->from));
    ASSERT_TRUE(Run([&] { return Heard("OnConnectedToServer"); }));
    EXPECT_EQ(manager->GetServerAddress(), server.peer.Address());
}

TEST_F(NatPunchthroughTest, AnUnknownGuidFailsToConnect)
{
    // The call succeeds although nobody has this GUID: that is found out later, when the
    // facilitator answers, and arrives as an event.
    ASSERT_EQ(manager->ConnectToGuid(RakNetGUID(12345), 0, ""), kNetworkNoError);
    ASSERT_TRUE(Run([&] { return Heard("OnFailedToConnect 69"); }));
    EXPECT_TRUE(LogContains("NAT target 12345 not connected to NAT facilitator " + FacilitatorText() + "\n"));
    // The failure also ends the client, so the manager is free for another attempt.
    EXPECT_EQ(manager->GetPeerType(), kDisconnected);
}

TEST_F(NatPunchthroughTest, AServerReconnectsOnceToAStoppedFacilitator)
{
    ASSERT_EQ(manager->InitializeServer(4, 0, true), kNetworkNoError);
    ASSERT_TRUE(Run([&] { return LogContains("Connected to facilitator at "); }));
    // The 300 milliseconds give the peer time to announce that it is closing, so the manager need
    // not wait for a timeout.
    facilitator.peer->Shutdown(300);
    ASSERT_TRUE(Run([&] { return LogContains("Connection lost to NAT facilitator, reconnecting.\n"); }));
    // Frames enough for a second loss to be logged if the manager kept on reconnecting.
    UpdateFrames(50);
    EXPECT_EQ(CountLogEntries(LogType_Log, "Connection lost to NAT facilitator, reconnecting.\n"), 1);
    EXPECT_EQ(manager->GetConnectionCount(), 0) << "the facilitator is no player";
    // The loss of the facilitator must not reach the scripts as a player leaving. The prefix is
    // compared because the message goes on with its argument.
    EXPECT_TRUE(std::none_of(HeardMessages().begin(), HeardMessages().end(), [](const std::string& message) {
        return message.rfind("OnPlayerDisconnected", 0) == 0;
    }));
}

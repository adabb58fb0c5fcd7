// Where remote procedure calls go: a server's calls to every player, a
// client's through the server to the others, calls for one player relayed,
// the buffer for players who join later, and what a peer may not do to it.
// The clients are bare peers; the server's view has no scripts, so the calls
// that reach it end there with a note that no script has the method.

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/GetTime.h"
#include "Runtime/Networking/Core/NetworkMessages.h"
#include "Runtime/Networking/RPC/RPCArguments.h"
#include "Runtime/Networking/RPC/RPCInvocation.h"
#include "Runtime/Networking/Views/NetworkView.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Tests/Networking/TestSupport/NetworkSession.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <thread>

namespace
{
// A call's bits: the view, the mode, then what follows.
void CallBits(RakNet::BitStream& bits, const NetworkViewID& viewID, int mode, const std::vector<uint8_t>& rest = {})
{
    // CallIn and the server read these fields in this same order, so a test that builds a call by
    // hand has to start with the view and the mode before its own bits.
    WriteNetworkViewID(viewID, bits);
    // Three bits are written, taken from the low end of the byte, so a mode together with its
    // buffered flag has to fit in 0 to 7. Mode 3, for one player, goes out as 011.
    const uint8_t modeBits = static_cast<uint8_t>(mode);
    bits.WriteBits(&modeBits, 3, true);
    // The bytes follow directly after the three mode bits, without padding to a byte boundary. A
    // receiver has to read them from that bit on.
    for (uint8_t byte : rest)
        bits.Write(byte);
}

// The calls named `name` among what arrived, with their frames.
std::vector<transport::RPCFrame> Calls(TestPeer& peer, const std::string& name)
{
    // Seen() is read but not emptied here, so a second look at the same peer counts the same calls
    // again. The name is compared by its given length instead of relying on a terminator.
    std::vector<transport::RPCFrame> calls;
    for (const Received& received : peer.Seen())
        if (auto frame = CallIn(received))
            if (std::string(frame->name, frame->nameLength) == name)
                calls.push_back(*frame);
    return calls;
}

// The manager under test is the server and the TestPeers are its players, numbered from 1 in the
// order they join. Two markers keep the checks from racing the network: Handled for what a peer
// sent to the server, Drain for what the server sent to a peer. A test of a relayed call needs
// Handled first and Drain second, because the relay must have left the server before Drain's
// marker does.
class NetworkRoutingTest : public NetworkSessionTest
{
protected:
    void SetUp() override
    {
        NetworkSessionTest::SetUp();
        // Registering the name is what gets "Ping" past the check that turns "Unlisted" away in a
        // later test. The method pointer stays empty, as no script is there to run it.
        LearnScriptRPC("Ping", ScriptingMethodPtr());
        manager->SetDebugLevel(1);
        ASSERT_EQ(manager->InitializeServer(8, 0, false), kNetworkNoError);
        m_ViewObject = CreateGameObject("Post", "Transform", "NetworkView", nullptr);
        view = m_ViewObject->QueryComponent<NetworkView>();
        // Scene ID 1 is the one view the server knows here. The test of an unknown view depends on
        // 77 staying unused.
        view->SetViewID(NetworkViewID::MakeScene(1, 0));
    }
    void TearDown() override
    {
        // The object goes before the base fixture takes down its own part, the reverse of the
        // order in SetUp.
        DestroyObjectImmediateChecked(m_ViewObject, false);
        NetworkSessionTest::TearDown();
    }
    SystemAddress Server() const { return SystemAddress("127.0.0.1", ServerPort()); }
    void Call(TestPeer& from, int mode, const std::vector<uint8_t>& rest = {})
    {
        RakNet::BitStream bits;
    CallBits(bits, view->GetViewID(), mode, rest);
        RakNetTime now = RakNet::GetTime();
        // The call goes out reliable and ordered, so it cannot be lost or overtaken by a later one
        // on channel 0. A failed ASSERT leaves this helper alone: the test is marked as failed but
        // runs on.
        ASSERT_TRUE(from->RPC("Ping", &bits, HIGH_PRIORITY, RELIABLE_ORDERED, 0, Server(), false, &now));
    }
    // Waits until the server handled everything the peer sent so far.
    void Handled(TestPeer& from)
    {
        // The counter is static and goes on from test to test, giving identifiers 200 to 249 and
        // then 200 again. The server has no handler for them, and the error it logs is the sign
        // that it got that far.
        static int marker = 0;
        const uint8_t identifier = static_cast<uint8_t>(200 + (marker++ % 50));
        ASSERT_TRUE(SendBytes(from, {identifier}, Server()));
        // After 50 markers an identifier comes round again, so finding its log entry is not
        // enough: the count has to rise above what this fixture has already seen. An identifier
        // not met before starts from 0 in the map.
        ASSERT_TRUE(UpdateUntil([&] {
            return CountLogEntries(LogType_Error, "Unhandled message " + std::to_string(identifier) + " from") >
                   m_MarkersSeen[identifier];
        }));
        ++m_MarkersSeen[identifier];
    }
    // What reached the peer from the server before a marker the server sends now.
    void Drain(TestPeer& to, const SystemAddress& address)
    {
        const char marker[] = {static_cast<char>(ID_USER_PACKET_ENUM + 92)};
        // The marker uses the same reliable ordered channel 0 as the calls, so once it arrives the
        // earlier ones have arrived too. That is what lets a test claim that a call did not come.
        // The address is the peer's as the server knows it, from GetPlayerAddress.
        ASSERT_TRUE(manager->GetPeer()->Send(marker, 1, HIGH_PRIORITY, RELIABLE_ORDERED, 0, address, false));
        ASSERT_TRUE(to.WaitFor(ID_USER_PACKET_ENUM + 92, false).has_value());
    }

    GameObject* m_ViewObject = nullptr;
    NetworkView* view = nullptr;
    std::map<int, int> m_MarkersSeen;
};

TEST_F(NetworkRoutingTest, AServersCallReachesEveryPlayerWhateverItsMode)
{
    TestPeer first, second;
    JoinRawClient(first);
    JoinRawClient(second);
    // The mode is given twice, in the bits and as an argument, and the two have to agree. Even the
    // mode meant for the server reaches both players when the server itself is the caller, so
    // three modes make three calls at each peer.
    for (int mode : {kRPCModeServer, kRPCModeOthers, kRPCModeAll})
    {
        RakNet::BitStream bits;
    CallBits(bits, view->GetViewID(), mode);
        manager->PerformRPC("Ping", mode, bits, view->GetViewID(), 0);
    }
    Drain(first, manager->GetPlayerAddress(1));
    Drain(second, manager->GetPlayerAddress(2));
    EXPECT_EQ(Calls(first, "Ping").size(), 3u);
    EXPECT_EQ(Calls(second, "Ping").size(), 3u);
    EXPECT_TRUE(LogContains("Sent RPC call 'Ping' to all connected clients\n"));
    // None of the three modes carries the buffered flag, so nothing is kept for later players.
    EXPECT_TRUE(manager->GetRPCBuffer().empty());
}

TEST_F(NetworkRoutingTest, AClientsCallGoesToTheOthersThroughTheServerAndIsBufferedWhenAsked)
{
    TestPeer first, second;
    JoinRawClient(first);
    JoinRawClient(second);
    Call(first, kRPCModeOthers);
    // Mode All still leaves out the caller: second ends with two calls and first with none. Of the
    // two calls this one alone has the buffered flag, hence the single entry checked below.
    Call(first, kRPCModeAll | kRPCModeBuffered);
    // Taken after both calls were made, so it is no earlier than either call's own timestamp.
    const RakNetTime made = RakNet::GetTime();
    // Without this wait Drain's markers could leave the server before the relayed calls, and
    // second would be counted too early.
    Handled(first);
    Drain(first, manager->GetPlayerAddress(1));
    Drain(second, manager->GetPlayerAddress(2));
    EXPECT_TRUE(Calls(first, "Ping").empty());
    EXPECT_EQ(Calls(second, "Ping").size(), 2u);
    ASSERT_EQ(manager->GetRPCBuffer().size(), 1u);
    EXPECT_EQ(manager->GetRPCBuffer()[0].sender, 1);
    EXPECT_EQ(manager->GetRPCBuffer()[0].viewID, view->GetViewID());

    // A later player gets it, stamped with when it was delivered.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    TestPeer later;
    JoinRawClient(later);
    Drain(later, manager->GetPlayerAddress(3));
    const std::vector<transport::RPCFrame> buffered = Calls(later, "Ping");
    ASSERT_EQ(buffered.size(), 1u);
    ASSERT_TRUE(buffered[0].hasTimestamp);
    // A stamp from the original call would be at most `made`. With `made` at 1000 the player joins
    // at 1100 or later, so a stamp set on delivery passes 1050 with 50 ms to spare for the
    // conversion between the peers' clocks.
    EXPECT_GE(buffered[0].timestamp, made + 50);
}

TEST_F(NetworkRoutingTest, RemovingCallsEmptiesTheBufferAndAClientRemovesOnlyItsOwn)
{
    TestPeer client;
    JoinRawClient(client);
    RakNet::BitStream own;
    CallBits(own, view->GetViewID(), kRPCModeAll | kRPCModeBuffered);
    // The server's own call is stored under sender 0, the client's two under sender 1, which makes
    // the three entries expected below.
    manager->PerformRPC("Ping", kRPCModeAll | kRPCModeBuffered, own, view->GetViewID(), 0);
    Call(client, kRPCModeOthers | kRPCModeBuffered);
    Call(client, kRPCModeAll | kRPCModeBuffered);
    Handled(client);
    ASSERT_EQ(manager->GetRPCBuffer().size(), 3u);

    // 130 from the client: every player's, it asks; its own alone, it gets.
    RakNet::BitStream request;
    RemoveRPCsRequest remove;
    remove.Write(request);
    ASSERT_TRUE(SendMessage(client, request, Server()));
    // Three entries less the client's two leave one, and the next check shows that it is the
    // server's.
    ASSERT_TRUE(UpdateUntil([&] { return manager->GetRPCBuffer().size() == 1; }));
    EXPECT_EQ(manager->GetRPCBuffer()[0].sender, 0);
    EXPECT_TRUE(LogContains("2 RPC function were removed with RemoveRPC"));
    // Another player's calls are not its to remove.
    remove.playerID = 0;
    // The stream still holds the first request. Without the reset the second would be written
    // behind it and the server would read the first again.
    request.Reset();
    remove.Write(request);
    ASSERT_TRUE(SendMessage(client, request, Server()));
    // The refusal is awaited before the count is checked. An unchanged count alone could also mean
    // that the request had not arrived yet.
    ASSERT_TRUE(UpdateUntil([&] { return LogContains("for calls that are not its own."); }));
    EXPECT_EQ(manager->GetRPCBuffer().size(), 1u);

    // Player -1, the unassigned view and a mask with all 32 group bits set narrow nothing down, so
    // the server's remaining call goes too.
    manager->RemoveRPCs(-1, NetworkViewID::GetUnassignedViewID(), 0xFFFFFFFFu);
    EXPECT_TRUE(manager->GetRPCBuffer().empty());
    EXPECT_TRUE(LogContains("removed from RPC buffer."));
}

TEST_F(NetworkRoutingTest, APlayerWhoseGroupIsSwitchedOffGetsNoCallOfIt)
{
    TestPeer first, second;
    JoinRawClient(first);
    JoinRawClient(second);
    // Player 2 stops being sent group 3. This has to come before the call, which is made in group
    // 3 by the last argument of PerformRPC.
    manager->SetSendingEnabled(2, 3, false);
    RakNet::BitStream bits;
    CallBits(bits, view->GetViewID(), kRPCModeAll | kRPCModeBuffered);
    manager->PerformRPC("Ping", kRPCModeAll | kRPCModeBuffered, bits, view->GetViewID(), 3);
    Drain(first, manager->GetPlayerAddress(1));
    Drain(second, manager->GetPlayerAddress(2));
    EXPECT_EQ(Calls(first, "Ping").size(), 1u);
    // The marker has reached second by now, so an empty result means the call was not sent, not
    // that it is still on its way.
    EXPECT_TRUE(Calls(second, "Ping").empty());
}

TEST_F(NetworkRoutingTest, ACallForOnePlayerIsRelayedOnlyToAConnectedOne)
{
    TestPeer first, second;
    JoinRawClient(first);
    JoinRawClient(second);
    // Mode 3, relay bit set, target player 2 (big-endian), then two bytes of arguments.
    RakNet::BitStream bits;
    CallBits(bits, view->GetViewID(), kRPCModeSpecificPlayer);
    bits.Write1();
    bits.Write(int32_t(2));
    bits.Write(uint8_t(0xAB));
    bits.Write(uint8_t(0xCD));
    RakNetTime now = RakNet::GetTime();
    ASSERT_TRUE(first->RPC("Ping", &bits, HIGH_PRIORITY, RELIABLE_ORDERED, 0, Server(), false, &now));
    // The relay happens while the server handles the call, so it has to be done before Drain sends
    // its marker to second.
    Handled(first);
    Drain(second, manager->GetPlayerAddress(2));
    const std::vector<transport::RPCFrame> relayed = Calls(second, "Ping");
    ASSERT_EQ(relayed.size(), 1u);
    // The view, mode 3, relay bit 0, the arguments unchanged.
    RakNet::BitStream expected;
    // The server clears the relay bit and takes out the 32-bit target, so behind the view the
    // receiver finds 3 + 1 + 16 = 20 bits where the caller sent 52.
    CallBits(expected, view->GetViewID(), kRPCModeSpecificPlayer);
    expected.Write0();
    expected.Write(uint8_t(0xAB));
    expected.Write(uint8_t(0xCD));
    // The bit count is checked first, so that the comparison below covers equal lengths. That
    // comparison works in whole bytes and includes the unused bits of the last one.
    ASSERT_EQ(relayed[0].bitCount, expected.GetNumberOfBitsUsed());
    EXPECT_EQ(0, std::memcmp(relayed[0].bits, expected.GetData(), expected.GetNumberOfBytesUsed()));
    // Nothing ran on the server.
    EXPECT_FALSE(LogContains("does not exist in any script"));

    // Two peers have joined, so no player 9 exists. The call ends at the server with a log entry.
    RakNet::BitStream stray;
    CallBits(stray, view->GetViewID(), kRPCModeSpecificPlayer);
    stray.Write1();
    stray.Write(int32_t(9));
    ASSERT_TRUE(first->RPC("Ping", &stray, HIGH_PRIORITY, RELIABLE_ORDERED, 0, Server(), false, &now));
    ASSERT_TRUE(UpdateUntil([&] { return LogContains("Couldn't relay RPC call 'Ping' because the player 9 is not connected"); }));
}

TEST_F(NetworkRoutingTest, CallsOfADisabledGroupOrAnUnknownViewGoNowhere)
{
    TestPeer first, second;
    JoinRawClient(first);
    JoinRawClient(second);
    // Player 1's calls in group 0 are switched off. The view was given no other group, so its
    // buffered call is dropped before it reaches the buffer.
    manager->SetReceivingEnabled(1, 0, false);
    Call(first, kRPCModeOthers | kRPCModeBuffered);
    Handled(first);
    EXPECT_TRUE(manager->GetRPCBuffer().empty());
    // Switched on again, so that what stops the next two calls is the view or the name and not the
    // group.
    manager->SetReceivingEnabled(1, 0, true);

    RakNet::BitStream bits;
    CallBits(bits, NetworkViewID::MakeScene(77, 0), kRPCModeOthers);
    RakNetTime now = RakNet::GetTime();
    ASSERT_TRUE(first->RPC("Ping", &bits, HIGH_PRIORITY, RELIABLE_ORDERED, 0, Server(), false, &now));
    ASSERT_TRUE(UpdateUntil([&] {
        return LogContains("Could't invoke RPC function 'Ping' because the networkView 'SceneID: 77 Level Prefix: 0' "
                           "doesn't exist");
    }));
    // Once the refusal is logged nothing more can be relayed for that call, so one look at second
    // covers both it and the call of the disabled group.
    Drain(second, manager->GetPlayerAddress(2));
    EXPECT_TRUE(Calls(second, "Ping").empty());
    // A name no script declares never runs.
    RakNet::BitStream unknown;
    // The view is a valid one here, which leaves the unregistered name as the reason for the
    // refusal.
    CallBits(unknown, view->GetViewID(), kRPCModeOthers);
    ASSERT_TRUE(first->RPC("Unlisted", &unknown, HIGH_PRIORITY, RELIABLE_ORDERED, 0, Server(), false, &now));
    ASSERT_TRUE(UpdateUntil([&] { return LogContains("'Unlisted', which is not registered"); }));
}

TEST_F(NetworkRoutingTest, AClientBuffersNoMoreThanItsShare)
{
    TestPeer client;
    JoinRawClient(client);
    // Five calls of a megabyte each: three fit the client's share of 4 MB,
    // and a small one after them still does.
    const std::vector<uint8_t> megabyte(1 << 20, 0x5A);
    // Each call holds 1,048,576 argument bytes plus its view and mode. Three stay below 4 MB,
    // while a fourth comes to slightly more than 4 MB and is refused, as is the fifth.
    for (int i = 0; i < 5; ++i)
        Call(client, kRPCModeOthers | kRPCModeBuffered, megabyte);
    Call(client, kRPCModeOthers | kRPCModeBuffered);
    Handled(client);
    // Three large calls and the small one: a refused call uses up none of the share, so a later
    // one that fits is still taken.
    EXPECT_EQ(manager->GetRPCBuffer().size(), 4u);
    // Two calls were refused but the error is logged once, so a client that keeps sending does not
    // fill the log.
    EXPECT_EQ(CountLogEntries(LogType_Error, "Refused to buffer RPC 'Ping' of player 1"), 1);
}
} // namespace

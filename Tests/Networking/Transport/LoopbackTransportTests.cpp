// Two or three transport peers on 127.0.0.1, sometimes with a relay between
// them standing for the network. Every wait is for the event checked; the
// time limit is only a safety net.

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/GetTime.h"
#include "Platform/RakNet/MessageIdentifiers.h"
#include "Platform/RakNet/RakPeerInterface.h"
#include "Platform/RakNet/RakSleep.h"
#include "Tests/Networking/TestSupport/TestPeer.h"
#include "Tests/Networking/TestSupport/UdpRelay.h"
#include "Tests/TestSupport/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
// Runs real transport peers against each other, so each test is a sequence: start the peers,
// connect them, send, then wait for the packet or state it checks. Pair does the starting and
// connecting and keeps the address each end knows the other by; later sends and checks use those,
// because with a relay in between they are not the peers' own addresses. The tests rely on WaitFor
// taking out the packet it returns and leaving the ones it passed over in Seen, which is how they
// prove that something did not arrive. Remote calls report through the global g_Call, which the
// handler fills.
constexpr uint8_t kData = ID_USER_PACKET_ENUM + 80;

// A connected pair: the server at server.Address(), the client reaching it at `to`.
struct Pair
{
    TestPeer server;
    TestPeer client;
    // Taken from the packets that announce the connection. Through a relay this holds the relay's
    // address, not server.Address().
    SystemAddress serverSeenByClient;
    SystemAddress clientSeenByServer;

    // Starts both peers without connecting them, so that a test can set passwords, bans, timeouts
    // or a relay in between. The default passes 6 and 4 to the server; the client takes no
    // incoming connections.
    void Start(unsigned short incoming = 4)
    {
        ASSERT_TRUE(server.Start(incoming + 2, incoming));
        ASSERT_TRUE(client.Start(2, 0));
    }
    // Port 0 goes straight to the server; a test with a relay passes the relay's port. It waits
    // for the packet on both ends, so on return each side holds the connection and both address
    // fields are set.
    void Connect(unsigned short port = 0, const char* password = nullptr)
    {
        // A null password must not reach strlen; it goes out as length 0, the same as no password.
        const int length = password ? static_cast<int>(std::strlen(password)) : 0;
        ASSERT_TRUE(client->Connect("127.0.0.1", port ? port : server.Port(), password, length));
        const auto accepted = client.WaitFor(ID_CONNECTION_REQUEST_ACCEPTED);
        ASSERT_TRUE(accepted);
        const auto incoming = server.WaitFor(ID_NEW_INCOMING_CONNECTION);
        ASSERT_TRUE(incoming);
        serverSeenByClient = accepted->from;
        clientSeenByServer = incoming->from;
    }
};

// Builds a payload that the receiver can rebuild from its index alone: the identifier, four bytes
// of index, then a pattern. A length below 5 is raised to 5 so that the index always fits. The
// pattern wraps at 256: index 10 puts 10 * 31 + 5 = 315, stored as 59, into byte 5.
std::vector<uint8_t> Message(uint32_t index, size_t length)
{
    std::vector<uint8_t> bytes(std::max<size_t>(length, 5));
    bytes[0] = kData;
    // Copied bytewise because offset 1 is not aligned for a uint32_t. The tests read it back the
    // same way, in the machine's own byte order.
    std::memcpy(&bytes[1], &index, 4);
    for (size_t i = 5; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(index * 31 + i);
    return bytes;
}

TEST(ThreadedLoopbackTransport, ConnectsAndNamesBothEnds)
{
    Pair pair;
    pair.Start();
    pair.Connect();
    // There is no relay here, so the address each end sees must be the other's own.
    EXPECT_EQ(pair.serverSeenByClient, pair.server.Address());
    EXPECT_EQ(pair.clientSeenByServer, pair.client.Address());
    EXPECT_TRUE(pair.client->IsConnected(pair.server.Address()));
    EXPECT_TRUE(pair.server->IsConnected(pair.client.Address()));
    // The unassigned address asks a peer for its own guid, so this compares what the client
    // learned about the server with what the server says of itself.
    EXPECT_EQ(pair.client->GetGuidFromSystemAddress(pair.server.Address()),
              pair.server->GetGuidFromSystemAddress(UNASSIGNED_SYSTEM_ADDRESS));
    EXPECT_EQ(pair.server->GetGuidFromSystemAddress(pair.client.Address()),
              pair.client->GetGuidFromSystemAddress(UNASSIGNED_SYSTEM_ADDRESS));
    EXPECT_NE(pair.client->GetGuidFromSystemAddress(UNASSIGNED_SYSTEM_ADDRESS),
              pair.server->GetGuidFromSystemAddress(UNASSIGNED_SYSTEM_ADDRESS));
    // Nothing translates addresses on loopback, so the address others see and the one the client
    // has itself must agree.
    EXPECT_EQ(pair.client->GetExternalID(UNASSIGNED_SYSTEM_ADDRESS), pair.client.Address());
    EXPECT_EQ(pair.server->GetInternalID(pair.client.Address()), pair.client.Address());
    // A second connect to the same system is refused at once.
    EXPECT_FALSE(pair.client->Connect("127.0.0.1", pair.server.Port(), nullptr, 0));
}

TEST(ThreadedLoopbackTransport, ReliableOrderedMessagesArriveWholeOnceAndInOrder)
{
    Pair pair;
    pair.Start();
    pair.Connect();
    // Two ordering channels, lengths from 5 bytes to several datagrams.
    constexpr uint32_t kCount = 1000;
    for (uint32_t i = 0; i < kCount; ++i)
    {
        // i = 299 gives 304 bytes, while i = 300 gives 5000, which has to be split and put
        // together again.
        const std::vector<uint8_t> m = Message(i, i % 100 == 0 ? 5000 : 5 + i % 300);
        // Odd indices go on channel 7 and even ones on channel 0.
        ASSERT_TRUE(pair.client->Send(reinterpret_cast<const char*>(m.data()), static_cast<int>(m.size()), HIGH_PRIORITY,
                                      RELIABLE_ORDERED, static_cast<char>(i % 2 ? 7 : 0), pair.serverSeenByClient,
                                      false));
    }
    // The next index due on each channel: evens in next[0], odds in next[1], each going up by 2.
    // Order is promised within a channel but not between them, so 0, 1, 3, 2 passes and 0, 4
    // fails.
    uint32_t next[2] = {0, 1};
    for (uint32_t received = 0; received < kCount; ++received)
    {
        const auto r = pair.server.WaitFor(kData);
        ASSERT_TRUE(r);
        uint32_t index = 0;
        std::memcpy(&index, &r->data[1], 4);
        ASSERT_EQ(index, next[index % 2]) << "channel " << index % 2;
        next[index % 2] += 2;
        // Rebuilding the message from its index checks the length and each byte, including those
        // of the split messages.
        EXPECT_EQ(r->data, Message(index, index % 100 == 0 ? 5000 : 5 + index % 300));
        EXPECT_EQ(r->from, pair.clientSeenByServer);
    }
    // Nothing twice: a last message is the next thing to arrive.
    const std::vector<uint8_t> last = Message(kCount, 5);
    ASSERT_TRUE(pair.client->Send(reinterpret_cast<const char*>(last.data()), 5, HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                                  pair.serverSeenByClient, false));
    const auto r = pair.server.WaitFor(kData);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data, last);
    EXPECT_TRUE(pair.server.Seen().empty());
}

TEST(ThreadedLoopbackTransport, UnreliableSequencedMessagesNeverArriveAfterANewerOne)
{
    Pair pair;
    pair.Start();
    UdpRelay relay(pair.server.Port());
    pair.Connect(relay.Port());
    // Switched on after the connection stands, so the handshake itself still goes through in
    // order.
    relay.SetSwapFromClient(true);
    constexpr uint32_t kCount = 2000;
    for (uint32_t i = 0; i < kCount; ++i)
    {
        const std::vector<uint8_t> m = Message(i, 40);
        ASSERT_TRUE(pair.client->Send(reinterpret_cast<const char*>(m.data()), 40, HIGH_PRIORITY, UNRELIABLE_SEQUENCED, 3,
                                      pair.serverSeenByClient, false));
        if (i % 50 == 0)
            RakSleep(1);  // spread over many datagrams, which the relay swaps
    }
    // A reliable message on the same channel marks the end.
    const std::vector<uint8_t> end = Message(kCount, 5);
    std::vector<uint8_t> marker = end;
    marker[0] = kData + 1;
    // The marker has its own identifier, so the wait below passes over the data messages and
    // leaves them in Seen for counting. It is reliable, as an unreliable one might never arrive to
    // end the wait.
    ASSERT_TRUE(pair.client->Send(reinterpret_cast<const char*>(marker.data()), 5, HIGH_PRIORITY, RELIABLE_ORDERED, 3,
                                  pair.serverSeenByClient, false));
    ASSERT_TRUE(pair.server.WaitFor(kData + 1));
    uint32_t arrived = 0;
    // Signed and wider than the index, so that it can start at -1 and let index 0 count as newer.
    int64_t newest = -1;
    for (const Received& r : pair.server.Seen())
    {
        if (r.data[0] != kData)
            continue;
        uint32_t index = 0;
        std::memcpy(&index, &r.data[1], 4);
        // Strictly greater, so a repeat fails as well as an older message: 0, 1, 3 passes, and a 2
        // or a second 3 after it does not.
        EXPECT_GT(int64_t(index), newest);
        newest = index;
        ++arrived;
    }
    // A message overtaken by a newer one may be dropped, so the exact number is open.
    EXPECT_GT(arrived, 0u);
    EXPECT_LE(arrived, kCount);
}

TEST(ThreadedLoopbackTransport, RefusalsArriveAsTheirIdentifiers)
{
    {
        SCOPED_TRACE("wrong password");
        Pair pair;
        pair.Start();
        pair.server->SetIncomingPassword("right", 5);
        char stored[16];
        // Goes in as the room in the buffer and comes back as the password's length, 5 here. The
        // string below is built from that length and needs no terminator.
        int length = sizeof(stored);
        pair.server->GetIncomingPassword(stored, &length);
        EXPECT_EQ(std::string(stored, length), "right");
        ASSERT_TRUE(pair.client->Connect("127.0.0.1", pair.server.Port(), "wrong", 5));
        ASSERT_TRUE(pair.client.WaitFor(ID_INVALID_PASSWORD));
        EXPECT_FALSE(pair.server.HasSeen(ID_NEW_INCOMING_CONNECTION));
        // The right one is let in.
        ASSERT_TRUE(pair.client->Connect("127.0.0.1", pair.server.Port(), "right", 5));
        ASSERT_TRUE(pair.client.WaitFor(ID_CONNECTION_REQUEST_ACCEPTED));
    }
    {
        SCOPED_TRACE("full");
        Pair pair;
        // One incoming place, which the pair's own client takes, so the third peer finds none.
        pair.Start(1);
        pair.Connect();
        TestPeer late;
        ASSERT_TRUE(late.Start(2, 0));
        ASSERT_TRUE(late->Connect("127.0.0.1", pair.server.Port(), nullptr, 0));
        ASSERT_TRUE(late.WaitFor(ID_NO_FREE_INCOMING_CONNECTIONS));
        // An unconnected ping that asks for a system with room gets no answer; one that does not ask does.
        ASSERT_TRUE(late->Ping("127.0.0.1", pair.server.Port(), true));
        ASSERT_TRUE(late->Ping("127.0.0.1", pair.server.Port(), false));
        ASSERT_TRUE(late.WaitFor(ID_PONG));
        // A pong for the first would have come before this one's.
        ASSERT_TRUE(late->Ping("127.0.0.1", pair.server.Port(), false));
        ASSERT_TRUE(late.WaitFor(ID_PONG));
        // Three pings went out and two pongs were taken. Had the first ping been answered as well,
        // a third pong would be left here.
        EXPECT_FALSE(late.HasSeen(ID_PONG));
    }
    {
        SCOPED_TRACE("banned");
        Pair pair;
        pair.Start();
        pair.server->AddToBanList("127.0.*");
        EXPECT_TRUE(pair.server->IsBanned("127.0.0.1"));
        EXPECT_FALSE(pair.server->IsBanned("10.0.0.1"));
        ASSERT_TRUE(pair.client->Connect("127.0.0.1", pair.server.Port(), nullptr, 0));
        ASSERT_TRUE(pair.client.WaitFor(ID_CONNECTION_BANNED));
        pair.server->RemoveFromBanList("127.0.*");
        EXPECT_FALSE(pair.server->IsBanned("127.0.0.1"));
    }
}

TEST(ThreadedLoopbackTransport, AClosedPortFailsAfterEveryAttempt)
{
    TestPeer client;
    ASSERT_TRUE(client.Start(2, 0));
    // A sink rather than an unused port: it never answers, yet it counts the datagrams that reach
    // it.
    UdpRelay nobody(0);
    // The 12 is the number of attempts, and the sink must count exactly that many.
    ASSERT_TRUE(client->Connect("127.0.0.1", nobody.Port(), nullptr, 0, 0, 12, 30));
    const auto failed = client.WaitFor(ID_CONNECTION_ATTEMPT_FAILED);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->from, SystemAddress("127.0.0.1", nobody.Port()));
    // The relay counts on its own thread and may lag behind the client's failure packet, so wait
    // for the twelfth before the exact check, which then catches a thirteenth.
    EXPECT_TRUE(WaitFor([&] { return nobody.ClientDatagramCount() >= 12; }));
    EXPECT_EQ(nobody.ClientDatagramCount(), 12u);
    EXPECT_FALSE(client->IsConnected(failed->from, true));
}

TEST(ThreadedLoopbackTransport, ClosingAndVanishingArriveAtTheOtherSide)
{
    {
        SCOPED_TRACE("closed with a notice");
        Pair pair;
        pair.Start();
        pair.Connect();
        pair.client->CloseConnection(pair.serverSeenByClient, true);
        // The closing side drops the connection at once, so this needs no wait. The server learns
        // of it from the notice, and its state is waited for below.
        EXPECT_FALSE(pair.client->IsConnected(pair.serverSeenByClient));
        const auto closed = pair.server.WaitFor(ID_DISCONNECTION_NOTIFICATION);
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->from, pair.clientSeenByServer);
        EXPECT_TRUE(WaitFor([&] { return !pair.server->IsConnected(pair.clientSeenByServer); }));
    }
    {
        SCOPED_TRACE("shut down with a notice");
        Pair pair;
        pair.Start();
        pair.Connect();
        pair.server->Shutdown(500);
        EXPECT_FALSE(pair.server->IsActive());
        ASSERT_TRUE(pair.client.WaitFor(ID_DISCONNECTION_NOTIFICATION));
    }
    {
        SCOPED_TRACE("vanished");
        Pair pair;
        pair.Start();
        UdpRelay relay(pair.server.Port());
        // Set before any connection exists, under the unassigned address, so that it holds for the
        // connection made next. A short timeout keeps the wait for the loss short.
        pair.server->SetTimeoutTime(1000, UNASSIGNED_SYSTEM_ADDRESS);
        pair.client->SetTimeoutTime(1000, UNASSIGNED_SYSTEM_ADDRESS);
        pair.Connect(relay.Port());
        // The cut works both ways, so neither end can tell the other anything. Each has to notice
        // the silence by its own timeout, which is reported as a lost connection and not as a
        // disconnection.
        relay.SetCut(true);
        ASSERT_TRUE(pair.server.WaitFor(ID_CONNECTION_LOST));
        ASSERT_TRUE(pair.client.WaitFor(ID_CONNECTION_LOST));
        EXPECT_FALSE(pair.server.HasSeen(ID_DISCONNECTION_NOTIFICATION));
    }
}

TEST(ThreadedLoopbackTransport, AnUnconnectedPingGetsAPongWithItsTime)
{
    TestPeer server;
    TestPeer pinger;
    // The server takes no incoming connections and still answers, because the ping below does not
    // ask for room.
    ASSERT_TRUE(server.Start(2, 0));
    ASSERT_TRUE(pinger.Start(2, 0));
    const RakNetTime before = RakNet::GetTime();
    ASSERT_TRUE(pinger->Ping("127.0.0.1", server.Port(), false));
    const auto pong = pinger.WaitFor(ID_PONG);
    ASSERT_TRUE(pong);
    // One byte of identifier and eight of time.
    ASSERT_EQ(pong->data.size(), 9u);
    RakNetTime sent = 0;
    // The time comes highest byte first: if the last two bytes are 1 and 2 and the rest 0, the
    // result is 258. It is the pinger's own time sent back, so it must lie between the two
    // readings of the local clock.
    for (int i = 1; i <= 8; ++i)
        sent = (sent << 8) | pong->data[i];
    EXPECT_GE(sent, before);
    EXPECT_LE(sent, RakNet::GetTime());
    EXPECT_EQ(pong->from, server.Address());
    EXPECT_EQ(pong->guid, server->GetGuidFromSystemAddress(UNASSIGNED_SYSTEM_ADDRESS));
    // Answering a ping hands the server's user no packet.
    EXPECT_TRUE(server.Seen().empty());
    // A host name that cannot be resolved makes Ping itself return false.
    EXPECT_FALSE(pinger->Ping("no.such.host.invalid", server.Port(), false));
}

// What RecordCall saw, copied so that the test can check it after the handler has returned. calls
// adds up over the calls, while the other fields hold the latest one.
struct CallRecord
{
    int calls = 0;
    std::vector<uint8_t> bytes;
    BitSize_t bits = 0;
    SystemAddress sender;
    RakNetTime timestamp = 0;
    RakPeerInterface* recipient = nullptr;
    std::string name;
};
// Global because the handler is a plain function whose one argument comes from the transport,
// which leaves no way to pass it a test's own object.
CallRecord g_Call;

// Runs inside the receiving peer's Pump or HandleRPCPacket, on the test's own thread, so g_Call
// needs no lock. The input is measured in bits and rounded up to whole bytes: 33 bits copy 5
// bytes.
void RecordCall(RPCParameters* parameters)
{
    ++g_Call.calls;
    g_Call.bytes.assign(parameters->input, parameters->input + BITS_TO_BYTES(parameters->numberOfBitsOfData));
    g_Call.bits = parameters->numberOfBitsOfData;
    g_Call.sender = parameters->sender;
    g_Call.timestamp = parameters->remoteTimestamp;
    g_Call.recipient = parameters->recipient;
    g_Call.name = parameters->functionName;
}

TEST(ThreadedLoopbackTransport, RegisteredCallsRunWithTheirBitsSenderAndTimestamp)
{
    // The record outlives a test run, so a repeated run would otherwise start with the old count.
    g_Call = CallRecord();
    Pair pair;
    pair.Start();
    const RakNetTime connectStarted = RakNet::GetTime();
    pair.Connect();
    pair.server->RegisterAsRemoteProcedureCall("Fire", RecordCall);

    RakNet::BitStream arguments;
    // A single bit in front pushes the integer off the byte boundary, so the count of 33 bits has
    // to survive the trip and not be rounded to 40.
    arguments.Write(true);
    arguments.Write(static_cast<int32_t>(0x01020304));  // 33 bits
    RakNetTime stamp = RakNet::GetTime();
    ASSERT_TRUE(pair.client->RPC("Fire", &arguments, HIGH_PRIORITY, RELIABLE_ORDERED, 0, pair.serverSeenByClient,
                                 false, &stamp));
    // The condition does the work too: no packet is handed out for a call that runs, so the test
    // has to pump until the handler has counted it.
    ASSERT_TRUE(WaitFor([&] {
        pair.server.Pump();  // Receive runs the call
        return g_Call.calls > 0;
    }));
    EXPECT_EQ(g_Call.calls, 1);
    EXPECT_EQ(g_Call.name, "Fire");
    EXPECT_EQ(g_Call.bits, 33u);
    EXPECT_EQ(g_Call.bytes, std::vector<uint8_t>(arguments.GetData(), arguments.GetData() + 5));
    EXPECT_EQ(g_Call.sender, pair.clientSeenByServer);
    EXPECT_EQ(g_Call.recipient, pair.server.Get());
    // Converted to the server's clock: off by at most half the connection's round trip.
    const RakNetTime elapsed = RakNet::GetTime() - connectStarted;
    EXPECT_LE(g_Call.timestamp, stamp + elapsed);
    // Written as a sum because times are unsigned and stamp - elapsed could wrap. With a stamp of
    // 1000 and 20 ms elapsed, the two checks accept 980 to 1020.
    EXPECT_GE(g_Call.timestamp + elapsed, stamp);

    // Handed out as a packet: an unregistered name answers with why and runs nothing.
    ASSERT_TRUE(pair.client->RPC("Unknown", &arguments, HIGH_PRIORITY, RELIABLE_ORDERED, 0, pair.serverSeenByClient,
                                 false, nullptr));
    // With false the wait does not run the call but returns it as a packet, which the test then
    // gives to HandleRPCPacket itself.
    const auto call = pair.server.WaitFor(ID_RPC, false);
    ASSERT_TRUE(call);
    const char* error = pair.server->HandleRPCPacket(reinterpret_cast<const char*>(call->data.data()),
                                                     static_cast<int>(call->data.size()), call->from);
    // HandleRPCPacket returns null when the call ran and otherwise a text saying why not, here
    // with the unknown name in it.
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error).find("'Unknown'"), std::string::npos);
    EXPECT_EQ(g_Call.calls, 1);
    EXPECT_NE(pair.server->HandleRPCPacket("\x0b\x03", 2, call->from), nullptr);
    EXPECT_EQ(g_Call.calls, 1);
    // The call through a relay proxy is the relay header, the receiver, then the call itself.
    ASSERT_TRUE(pair.client->RPC("Fire", &arguments, HIGH_PRIORITY, RELIABLE_ORDERED, 0, pair.serverSeenByClient,
                                 nullptr, 134, SystemAddress("10.0.0.9", 9)));
    // 134 is the identifier given to RPC above, so the packet arrives under it and not as ID_RPC.
    const auto relayed = pair.server.WaitFor(134, false);
    ASSERT_TRUE(relayed);
    ASSERT_GT(relayed->data.size(), 7u);
    EXPECT_EQ(relayed->data[7], ID_RPC);
    // The header and the receiver take the first 7 bytes. HandleRPCPacket expects the call at the
    // front, so the pointer moves on by 7 and the size shrinks by as much.
    EXPECT_EQ(pair.server->HandleRPCPacket(reinterpret_cast<const char*>(relayed->data.data() + 7),
                                           static_cast<int>(relayed->data.size() - 7), relayed->from),
              nullptr);
    EXPECT_EQ(g_Call.calls, 2);
    // This call was sent without a time, and the handler gets 0 for that, not the stamp of the
    // earlier call.
    EXPECT_EQ(g_Call.timestamp, 0u);
}

// A leading time is converted on arrival, held within the receiver's clock;
// one further in (behind a relay head) is left as sent, and the packet's
// sender clock converts it.
TEST(ThreadedLoopbackTransport, EveryPacketCarriesItsSendersClock)
{
    Pair pair;
    pair.Start();
    const RakNetTime connectStarted = RakNet::GetTime();
    pair.Connect();

    // An hour ahead, far beyond any error in the measured offset, so the receiver has to pull it
    // back.
    const RakNetTime farAhead = RakNet::GetTime() + 3600000;
    // Ten bytes: ID_TIMESTAMP, the time in bytes 1 to 8, then the real identifier in byte 9. The
    // wait below asks for kData, the identifier behind the time.
    uint8_t stamped[10] = {ID_TIMESTAMP};
    RakNet::WriteTimestamp(stamped + 1, farAhead);
    stamped[9] = kData;
    ASSERT_TRUE(pair.client->Send(reinterpret_cast<const char*>(stamped), sizeof(stamped), HIGH_PRIORITY,
                                  RELIABLE_ORDERED, 0, pair.serverSeenByClient, false));
    const auto held = pair.server.WaitFor(kData);
    ASSERT_TRUE(held);
    // The clock is read after the arrival, so a time held within the receiver's clock cannot be
    // later than this.
    EXPECT_LE(RakNet::ReadTimestamp(held->data.data() + 1), RakNet::GetTime());
    EXPECT_TRUE(held->senderClock.IsMeasured());

    RakNet::BitStream arguments;
    arguments.Write(true);
    RakNetTime stamp = RakNet::GetTime();
    // No handler is registered for this call and none is needed, since the packet is taken out
    // unrun and only its bytes and clock are checked.
    ASSERT_TRUE(pair.client->RPC("Fire", &arguments, HIGH_PRIORITY, RELIABLE_ORDERED, 0, pair.serverSeenByClient,
                                 &stamp, 134, SystemAddress("10.0.0.9", 9)));
    const auto relayed = pair.server.WaitFor(134, false);
    ASSERT_TRUE(relayed);
    // The relay head fills bytes 0 to 6, ID_TIMESTAMP is byte 7 and the time bytes 8 to 15, so the
    // call itself starts at 16.
    ASSERT_GT(relayed->data.size(), 17u);
    ASSERT_EQ(relayed->data[7], ID_TIMESTAMP);
    EXPECT_EQ(RakNet::ReadTimestamp(relayed->data.data() + 8), stamp);
    RakNetTime local = 0;
    ASSERT_EQ(relayed->senderClock.ToLocal(stamp, RakNet::GetTime(), &local), RakNet::RemoteClock::kConverted);
    // One clock on both ends: off by at most half a measured round trip.
    const RakNetTime elapsed = RakNet::GetTime() - connectStarted;
    EXPECT_LE(local, stamp + elapsed);
    EXPECT_GE(local + elapsed, stamp);
}

TEST(ThreadedLoopbackTransport, GetLastPingReadsTheRoundTrip)
{
    Pair pair;
    pair.Start();
    UdpRelay relay(pair.server.Port());
    // Set before connecting, so the handshake is delayed too and the first round trip measured
    // already contains both waits: 40 + 40 = 80 ms.
    relay.SetDelay(40);
    pair.Connect(relay.Port());
    // Each way waits 40 ms in the relay at least.
    EXPECT_GE(pair.client->GetLastPing(pair.serverSeenByClient), 80);
    EXPECT_GE(pair.server->GetLastPing(pair.clientSeenByServer), 80);
    // An address with no connection reads as -1, which cannot be mistaken for a fast link.
    EXPECT_EQ(pair.client->GetLastPing(SystemAddress("127.0.0.1", 1)), -1);
}

TEST(ThreadedLoopbackTransport, SealedLinksShowNothingAndReportAChangedByte)
{
    const std::string password = "correct horse battery";
    const std::string secret = "the location of the hidden base";
    // The same exchange plain and sealed: plain, the wire shows both texts.
    for (bool sealed : {false, true})
    {
        SCOPED_TRACE(sealed ? "sealed" : "plain");
        Pair pair;
        if (sealed)
        {
            // Both ends ask for security, and do so before they start.
            pair.server->InitializeSecurity();
            pair.client->InitializeSecurity();
        }
        pair.Start();
        pair.server->SetIncomingPassword(password.c_str(), static_cast<int>(password.size()));
        UdpRelay relay(pair.server.Port());
        pair.Connect(relay.Port(), password.c_str());
        std::vector<uint8_t> message(200, 0);
        message[0] = kData;
        std::memcpy(&message[10], secret.data(), secret.size());
        ASSERT_TRUE(pair.client->Send(reinterpret_cast<const char*>(message.data()), 200, HIGH_PRIORITY,
                                      RELIABLE_ORDERED, 0, pair.serverSeenByClient, false));
        const auto arrived = pair.server.WaitFor(kData);
        ASSERT_TRUE(arrived);
        EXPECT_EQ(arrived->data, message);
        bool shown = false;
        for (const std::vector<uint8_t>& datagram : relay.ClientDatagrams())
            for (const std::string& text : {password, secret})
                shown |= std::search(datagram.begin(), datagram.end(), text.begin(), text.end()) != datagram.end();
        // The plain run shows that the search does find the texts when they are there; without it,
        // finding nothing in the sealed run would prove little.
        EXPECT_EQ(shown, !sealed);
        if (!sealed)
            continue;

        // Armed before the send. The datagram carrying the 200 byte message is at least that long,
        // so shorter traffic such as acknowledgements passes unchanged and does not use up the one
        // corruption.
        relay.CorruptNextFromClient(200);
        ASSERT_TRUE(pair.client->Send(reinterpret_cast<const char*>(message.data()), 200, HIGH_PRIORITY,
                                      RELIABLE_ORDERED, 0, pair.serverSeenByClient, false));
        const auto modified = pair.server.WaitFor(ID_MODIFIED_PACKET);
        ASSERT_TRUE(modified);
        EXPECT_EQ(modified->from, pair.clientSeenByServer);
        EXPECT_TRUE(relay.HasCorrupted());
        // The link goes on.
        message[1] = 1;
        ASSERT_TRUE(pair.client->Send(reinterpret_cast<const char*>(message.data()), 200, HIGH_PRIORITY,
                                      RELIABLE_ORDERED, 0, pair.serverSeenByClient, false));
        const auto next = pair.server.WaitFor(kData);
        ASSERT_TRUE(next);
        // Byte 1 tells this message from the spoiled one. The spoiled one was reported but must
        // not be delivered, neither before this message nor, as the next check shows, left over
        // beside it.
        EXPECT_EQ(next->data, message);
        EXPECT_FALSE(pair.server.HasSeen(kData));
    }
}

TEST(ThreadedLoopbackTransport, AClientAskingForSecurityRefusesAPlainServer)
{
    Pair pair;
    pair.client->InitializeSecurity();
    pair.Start();
    // Connect only begins the attempt, so it succeeds here; the refusal comes once the server has
    // answered without security.
    ASSERT_TRUE(pair.client->Connect("127.0.0.1", pair.server.Port(), nullptr, 0));
    ASSERT_TRUE(pair.client.WaitFor(ID_RSA_PUBLIC_KEY_MISMATCH));
    EXPECT_FALSE(pair.client.HasSeen(ID_CONNECTION_REQUEST_ACCEPTED));
}

TEST(ThreadedLoopbackTransport, RefusesWhatItCannotDo)
{
    TestPeer first;
    ASSERT_TRUE(first.Start(2, 1));
    TestPeer second;
    SocketDescriptor samePort(first.Port(), "127.0.0.1");
    // The first peer holds this port, so the second cannot bind it, and the failed start must
    // leave it inactive.
    EXPECT_FALSE(second->Startup(2, 1, &samePort, 1));
    EXPECT_FALSE(second->IsActive());
    EXPECT_FALSE(first->Startup(2, 1, &samePort, 1));  // already active
    SocketDescriptor any(0, "127.0.0.1");
    // Port 0 lets the system choose, so the port is not the reason for this refusal: the zero
    // connections are.
    EXPECT_FALSE(second->Startup(0, 1, &any, 1));
    EXPECT_FALSE(second->Connect("127.0.0.1", first.Port(), nullptr, 0));  // not active

    Pair pair;
    pair.Start();
    pair.Connect();
    // One byte over the 4 MB limit, 4194305 bytes; exactly 4194304 is accepted.
    const std::vector<char> tooLong(4 * 1024 * 1024 + 1, static_cast<char>(kData));
    EXPECT_FALSE(pair.client->Send(tooLong.data(), static_cast<int>(tooLong.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                                   pair.serverSeenByClient, false));
    const char one = static_cast<char>(kData);
    // Channels run from 0 to 31, so 32 is the first one refused.
    EXPECT_FALSE(pair.client->Send(&one, 1, HIGH_PRIORITY, RELIABLE_ORDERED, 32, pair.serverSeenByClient, false));
    EXPECT_FALSE(pair.client->Send(&one, 0, HIGH_PRIORITY, RELIABLE_ORDERED, 0, pair.serverSeenByClient, false));
    EXPECT_FALSE(pair.client->Send(&one, 1, HIGH_PRIORITY, RELIABLE_ORDERED, 0, SystemAddress("127.0.0.1", 9), false));
    // Broadcasting to the unassigned address reaches the connected server. It also shows that the
    // refused sends left the connection working.
    EXPECT_TRUE(pair.client->Send(&one, 1, HIGH_PRIORITY, RELIABLE_ORDERED, 0, UNASSIGNED_SYSTEM_ADDRESS, true));
    ASSERT_TRUE(pair.server.WaitFor(kData));
}

TEST(ThreadedLoopbackTransport, ASystemSendingFasterThanTheGameReadsLosesItsConnection)
{
    Pair pair;
    pair.Start();
    pair.Connect();
    // Five 4 MB messages the server never reads: past its 16 MB of waiting data.
    const std::vector<char> big(4 * 1024 * 1024, static_cast<char>(kData));
    // The sender's own backlog holds 16 MB too: each send waits for room there.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(WaitFor([&] {
            // Send returns false while the backlog has no room, and WaitFor tries again until it
            // is taken. Nothing may read from the server meanwhile, as that would empty the queue
            // that has to overflow.
            return pair.client->Send(big.data(), static_cast<int>(big.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                                     pair.serverSeenByClient, false);
        }));
    // Nothing read until the server gave the connection up.
    ASSERT_TRUE(WaitFor([&] { return !pair.server->IsConnected(pair.clientSeenByServer); }));
    const auto lost = pair.server.WaitFor(ID_CONNECTION_LOST);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->from, pair.clientSeenByServer);
    // Four messages of 4 MB fill the 16 MB exactly and stay readable after the loss; the fifth
    // would go past it and is not delivered. The wait above left them in Seen.
    EXPECT_EQ(std::count_if(pair.server.Seen().begin(), pair.server.Seen().end(),
                            [](const Received& r) { return r.data[0] == kData; }),
              4);
}
} // namespace

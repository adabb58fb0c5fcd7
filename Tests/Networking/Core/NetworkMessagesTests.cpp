/*
 * Pins the bit layout of the networking messages. Each entry of GoldenCases joins a writer, the
 * exact bits it must produce and a reader that checks the fields, and two tests walk that one
 * table: the first writes, compares and reads back, the second cuts the same layouts short and
 * expects the readers to refuse them. Small helpers build the expected bit text from numbers,
 * floats and addresses, independently of the message code. The other tests cover finding a
 * packet's identifier behind a timestamp and inside a relay envelope, the rounding of batch
 * counts, and answers read from plain bytes.
 */
#include "Platform/RakNet/MessageIdentifiers.h"
#include "Runtime/Networking/Core/NetworkMessages.h"
#include "Tests/Networking/TestSupport/BitString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace
{
std::string I8(unsigned value)
{
    return BitsOfNumber(value, 8);
}
std::string I16(unsigned value)
{
    return BitsOfNumber(value, 16);
}
std::string I32(unsigned long long value)
{
    // The mask drops whatever lies above bit 31, so a wider value yields its low half; a 64-bit
    // field has to be spelled as two I32 calls.
    return BitsOfNumber(value & 0xFFFFFFFFu, 32);
}
std::string F32(float value)
{
    // Takes the float's bit pattern, not its numeric value: 1.0f becomes 0x3F800000. The copy
    // through memcpy avoids reading a float through an integer pointer, which the language leaves
    // undefined.
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return I32(bits);
}
// The four bytes inverted in their own order, then the port.
std::string Address(unsigned a, unsigned b, unsigned c, unsigned d, unsigned port)
{
    return I8(~a & 0xFF) + I8(~b & 0xFF) + I8(~c & 0xFF) + I8(~d & 0xFF) + I16(port);
}
// Allocated 7 and scene 3 with prefix 1 in their 16-bit forms.
const std::string kAllocated7 = "0 1 00000111 000000";
// The first 0 picks the 16-bit form and the second the scene kind, where kAllocated7 has a 1.
// Prefix 1 follows in 4 bits, then ID 3 in 10 bits, low byte first and its two high bits last.
const std::string kScene3Prefix1 = "0 0 0001 00000011 00";

SystemAddress MakeAddress(const char* dotted, unsigned short port)
{
    return SystemAddress(dotted, port);
}

// The reader must return true only when the whole layout was there and the checked fields match,
// because the short-packet test runs the same function on truncated streams and takes true as a
// failure.
struct GoldenCase
{
    const char* name;
    std::function<void(RakNet::BitStream&)> write;
    std::string bits;
    // Reads the whole layout back from the stream.
    std::function<bool(RakNet::BitStream&)> read;
};

// Builds a fresh table on each call. A case added here is checked both for its full layout and for
// its cuts, so its reader has to use up the layout to the last bit: one that stops early would
// accept a cut.
std::vector<GoldenCase> GoldenCases()
{
    std::vector<GoldenCase> cases;
    cases.push_back({"131 client init",
                     [](RakNet::BitStream& s) { ClientInitRequest().Write(s); },
                     I8(131) + I32(1),
                     [](RakNet::BitStream& s) { ClientInitRequest m; return m.Read(s) && m.protocolVersion == 1; }});
    // The password starts with one presence bit, here set, followed by a 32-bit length and the
    // characters. The NAT bit and a 32-bit trailer close the message, 170 bits in all. After the
    // presence bit nothing is byte-aligned any more, so a reader working in whole bytes would fail
    // here.
    cases.push_back({"132 proxy client init",
                     [](RakNet::BitStream& s) {
                         ProxyClientInit m;
                         m.serverAddress = MakeAddress("10.0.0.2", 25000);
                         m.password = "pw";
                         m.useNat = true;
                         m.Write(s);
                     },
                     I8(132) + I32(1) + Address(10, 0, 0, 2, 25000) + "1" + I32(2) + I8('p') + I8('w') + "1" + I32(1),
                     [](RakNet::BitStream& s) {
                         ProxyClientInit m;
                         return m.Read(s) && m.password == "pw" && m.useNat &&
                                m.serverAddress == MakeAddress("10.0.0.2", 25000) && m.trailer == 1;
                     }});
    // With no password only the cleared presence bit is written, without a length. The layout is
    // 122 bits, 48 fewer than with "pw": 32 for the length and 16 for the two characters.
    cases.push_back({"132 without a password",
                     [](RakNet::BitStream& s) {
                         ProxyClientInit m;
                         m.serverAddress = MakeAddress("1.2.3.4", 80);
                         m.Write(s);
                     },
                     I8(132) + I32(1) + Address(1, 2, 3, 4, 80) + "0" + "0" + I32(1),
                     [](RakNet::BitStream& s) { ProxyClientInit m; return m.Read(s) && m.password.empty() && !m.useNat; }});
    // The number of batches, 2, stands directly before the batches themselves. With no batches
    // that count is the last field, which the test of an overlarge count further down relies on.
    cases.push_back({"129 init reply",
                     [](RakNet::BitStream& s) {
                         ClientInitReply m;
                         m.clientPlayerID = 3;
                         m.batchSize = 50;
                         m.batches.push_back(4);
                         m.batches.push_back(5);
                         m.Write(s);
                     },
                     I8(129) + I32(1) + I32(0) + I32(3) + I32(50) + I32(2) + I32(4) + I32(5),
                     [](RakNet::BitStream& s) {
                         ClientInitReply m;
                         return m.Read(s) && m.clientPlayerID == 3 && m.batches.size() == 2 && m.batches[1] == 5;
                     }});
    cases.push_back({"130 remove calls",
                     [](RakNet::BitStream& s) {
                         RemoveRPCsRequest m;
                         // A negative player travels as its 32-bit two's complement, 0xFFFFFFFF,
                         // and must come back as -1.
                         m.playerID = -1;
                         m.viewID = NetworkViewID::MakeAllocated(7);
                         // Sets the highest and the lowest group, so a mask that lost either end
                         // of its 32 bits would show.
                         m.groupMask = 0x80000001u;
                         m.Write(s);
                     },
                     I8(130) + I32(0xFFFFFFFFu) + kAllocated7 + I32(0x80000001u),
                     [](RakNet::BitStream& s) {
                         RemoveRPCsRequest m;
                         return m.Read(s) && m.playerID == -1 && m.viewID == NetworkViewID::MakeAllocated(7) &&
                                m.groupMask == 0x80000001u;
                     }});
    cases.push_back({"134 relay header",
                     [](RakNet::BitStream& s) {
                         RelayHeader m;
                         // The port's two bytes differ, so swapping them would change the golden
                         // bits; the address bytes appear as 63, 87, 254 and 235.
                         m.finalReceiver = MakeAddress("192.168.1.20", 0x1234);
                         m.Write(s);
                     },
                     I8(134) + Address(192, 168, 1, 20, 0x1234),
                     [](RakNet::BitStream& s) {
                         RelayHeader m;
                         return m.Read(s) && m.finalReceiver == MakeAddress("192.168.1.20", 0x1234);
                     }});
    cases.push_back({"135 envelope head",
                     [](RakNet::BitStream& s) {
                         RelayedEnvelope m;
                         m.client = MakeAddress("8.8.4.4", 7);
                         // WriteHead puts down only the identifier and the client's address, 7
                         // bytes. The byte written next stands for the relayed message, whose
                         // identifier Read has to report.
                         m.WriteHead(s);
                         s.Write(static_cast<uint8_t>(131));
                     },
                     I8(135) + Address(8, 8, 4, 4, 7) + I8(131),
                     [](RakNet::BitStream& s) {
                         RelayedEnvelope m;
                         // Read takes a byte pointer and a length instead of the stream, which is
                         // why the short-packet test treats this case on its own.
                         return m.Read(s.GetData(), s.GetNumberOfBytesUsed()) &&
                                m.client == MakeAddress("8.8.4.4", 7) && m.innerIdentifier == 131;
                     }});
    cases.push_back({"136 proxy registration",
                     [](RakNet::BitStream& s) { ProxyRegistration().Write(s); },
                     I8(136) + I32(1),
                     [](RakNet::BitStream& s) { ProxyRegistration m; return m.Read(s) && m.version == 1; }});
    // Shares identifier 136 with the registration but is 56 bits long instead of 40. The
    // identifier alone does not tell the two apart, so the caller must know which one it expects.
    cases.push_back({"136 proxy answer",
                     [](RakNet::BitStream& s) {
                         ProxyAnswer m;
                         m.proxyVersion = 2;
                         // Lies above 32767, so a port passed through a signed 16-bit type would
                         // not come back equal.
                         m.relayPort = 40001;
                         m.Write(s);
                     },
                     I8(136) + I32(2) + I16(40001),
                     [](RakNet::BitStream& s) {
                         ProxyAnswer m;
                         return m.Read(s) && m.proxyVersion == 2 && m.relayPort == 40001;
                     }});
    // The port takes 32 bits here, unlike the 16 bits it has in the addresses and in the proxy
    // answer.
    cases.push_back({"253 tester request",
                     [](RakNet::BitStream& s) {
                         TesterRequest m;
                         m.port = 25000;
                         m.Write(s);
                     },
                     I8(253) + I32(25000),
                     [](RakNet::BitStream& s) { TesterRequest m; return m.Read(s) && m.port == 25000; }});
    cases.push_back({"state update head",
                     [](RakNet::BitStream& s) {
                         StateUpdateHead m;
                         // Eight different bytes fix the order: the timestamp's high half is
                         // written first, then its low half, both between the leading 27 and the
                         // message's own identifier.
                         m.timestamp = 0x0102030405060708ull;
                         m.identifier = ID_USER_ENGINE_STATE_DELTA;
                         m.viewID = NetworkViewID::MakeScene(3, 1);
                         m.Write(s);
                     },
                     I8(27) + I32(0x01020304) + I32(0x05060708) + I8(128) + kScene3Prefix1,
                     [](RakNet::BitStream& s) {
                         StateUpdateHead m;
                         return m.Read(s) && m.hasTimestamp && m.timestamp == 0x0102030405060708ull &&
                                m.identifier == 128 && m.viewID == NetworkViewID::MakeScene(3, 1);
                     }});
    // The proxy's 133 goes before an otherwise ordinary head. StateUpdateHead::Read does not take
    // that byte, so the reader below removes it first. The identifier is not set here, and 127 is
    // what goes out by default.
    cases.push_back({"state update head through the proxy",
                     [](RakNet::BitStream& s) {
                         StateUpdateHead m;
                         m.throughProxy = true;
                         m.timestamp = 9;
                         m.viewID = NetworkViewID::MakeAllocated(7);
                         m.Write(s);
                     },
                     I8(133) + I8(27) + I32(0) + I32(9) + I8(127) + kAllocated7,
                     [](RakNet::BitStream& s) {
                         uint8_t proxyByte = 0;
                         StateUpdateHead m;
                         return s.Read(proxyByte) && proxyByte == 133 && m.Read(s) && m.identifier == 127;
                     }});
    // The arguments of a remote call carry no identifier byte; the layout starts at the group. The
    // number of view identifiers comes before them, and the two kinds are mixed to show that each
    // is decoded by its own leading bits.
    cases.push_back({"__RPCNetworkInstantiate",
                     [](RakNet::BitStream& s) {
                         NetworkInstantiateArguments m;
                         m.group = 2;
                         // Four different words, so that a change in their order alters the bits.
                         m.prefab = GUID(0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u);
                         // The largest value that the 8-bit field holds.
                         m.componentIndex = 255;
                         m.position = Vector3f(1.0f, -2.0f, 0.5f);
                         m.rotation = Quaternionf(0.0f, 0.0f, 0.0f, 1.0f);
                         m.viewIDs.push_back(NetworkViewID::MakeAllocated(7));
                         m.viewIDs.push_back(NetworkViewID::MakeScene(3, 1));
                         m.Write(s);
                     },
                     I32(2) + I32(0x11111111u) + I32(0x22222222u) + I32(0x33333333u) + I32(0x44444444u) + I8(255) +
                         F32(1.0f) + F32(-2.0f) + F32(0.5f) + F32(0.0f) + F32(0.0f) + F32(0.0f) + F32(1.0f) + I32(2) +
                         kAllocated7 + kScene3Prefix1,
                     [](RakNet::BitStream& s) {
                         NetworkInstantiateArguments m;
                         return m.Read(s) && m.group == 2 && m.prefab.data[3] == 0x44444444u &&
                                m.position == Vector3f(1.0f, -2.0f, 0.5f) && m.rotation.w == 1.0f &&
                                m.viewIDs.size() == 2 && m.viewIDs[1] == NetworkViewID::MakeScene(3, 1);
                     }});
    cases.push_back({"__RPCNetworkDestroy",
                     [](RakNet::BitStream& s) {
                         NetworkDestroyArguments m;
                         m.viewID = NetworkViewID::MakeAllocated(7);
                         m.Write(s);
                     },
                     kAllocated7,
                     [](RakNet::BitStream& s) {
                         NetworkDestroyArguments m;
                         return m.Read(s) && m.viewID == NetworkViewID::MakeAllocated(7);
                     }});
    cases.push_back({"__RPCRequestViewIDBatch",
                     [](RakNet::BitStream& s) { RequestViewIDBatchArguments().Write(s); },
                     "",
                     [](RakNet::BitStream& s) { return RequestViewIDBatchArguments().Read(s); }});
    cases.push_back({"__RPCReceiveViewIDBatch",
                     [](RakNet::BitStream& s) {
                         ReceiveViewIDBatchArguments m;
                         m.batch = 6;
                         m.Write(s);
                     },
                     I32(6),
                     [](RakNet::BitStream& s) { ReceiveViewIDBatchArguments m; return m.Read(s) && m.batch == 6; }});
    return cases;
}

TEST(NetworkMessages, LayoutsMatchTheirGoldenBits)
{
    for (const GoldenCase& c : GoldenCases())
    {
        SCOPED_TRACE(c.name);
        RakNet::BitStream stream;
        c.write(stream);
        // BitsOf must leave the read position where it is, since the reader below starts on this
        // same stream from its first bit. Writing does not move it either: a BitStream keeps
        // separate read and write offsets.
        EXPECT_EQ(BitsOf(stream), Bits(c.bits));
        EXPECT_TRUE(c.read(stream));
    }
}

TEST(NetworkMessages, EveryReaderRefusesAShortPacket)
{
    for (const GoldenCase& c : GoldenCases())
    {
        SCOPED_TRACE(c.name);
        RakNet::BitStream whole;
        c.write(whole);
        // Every cut of the layout, bit by bit, reads as refused.
        for (BitSize_t bits = 0; bits < whole.GetNumberOfBitsUsed(); ++bits)
        {
            RakNet::BitStream cut;
            // The false says that the source bits are packed from the top of each byte, as a
            // stream stores them. A cut at 10 bits thus takes the first byte and the upper two
            // bits of the second.
            cut.WriteBits(whole.GetData(), bits, false);
            // The envelope reads from bytes: only whole bytes can be cut from it.
            if (std::string(c.name) == "135 envelope head")
            {
                if (bits % 8 != 0)
                    continue;
                RelayedEnvelope m;
                // The layout has 8 bytes, so this runs for lengths 0 to 7. At 7 the identifier and
                // address are complete but no inner identifier follows, and that must be refused
                // as well.
                EXPECT_FALSE(m.Read(cut.GetData(), bits / 8)) << bits;
                continue;
            }
            EXPECT_FALSE(c.read(cut)) << "cut at bit " << bits;
        }
    }
}

TEST(NetworkMessages, APacketIsDispatchedOnItsIdentifierBehindATimestamp)
{
    RakNet::BitStream update;
    StateUpdateHead head;
    head.timestamp = 77;
    head.identifier = ID_USER_ENGINE_STATE_UPDATE;
    head.Write(update);
    // Makes index 9 valid for the next line: byte 0 is the timestamp marker, bytes 1 to 8 the
    // timestamp, byte 9 the message's identifier.
    ASSERT_GT(update.GetNumberOfBytesUsed(), 9u);
    EXPECT_EQ(update.GetData()[9], ID_USER_ENGINE_STATE_UPDATE);
    EXPECT_EQ(GetPacketIdentifier(update.GetData(), update.GetNumberOfBytesUsed()), ID_USER_ENGINE_STATE_UPDATE);
    // A bare timestamp of 9 bytes is dispatched on its first byte.
    EXPECT_EQ(GetPacketIdentifier(update.GetData(), 9), ID_TIMESTAMP);
    // With a length of zero the answer is 0, although the pointer still leads to real data: the
    // length decides, not the contents.
    EXPECT_EQ(GetPacketIdentifier(update.GetData(), 0), 0);

    // A relayed client's timestamped message: its identifier at byte 16.
    RakNet::BitStream envelope;
    RelayedEnvelope head135;
    head135.client = SystemAddress("127.0.0.1", 5000);
    head135.WriteHead(envelope);
    // The head must end on a whole byte, 1 + 4 + 2 = 7, so that the relayed message can be
    // appended and indexed by bytes.
    ASSERT_EQ(envelope.GetNumberOfBytesUsed(), RelayedEnvelope::kInnerOffset);
    envelope.Write(reinterpret_cast<const char*>(update.GetData()), update.GetNumberOfBytesUsed());
    // 7 bytes of envelope head plus the 9 of marker and timestamp.
    EXPECT_EQ(envelope.GetData()[16], ID_USER_ENGINE_STATE_UPDATE);
    RelayedEnvelope read;
    ASSERT_TRUE(read.Read(envelope.GetData(), envelope.GetNumberOfBytesUsed()));
    // The envelope's reader looks past the inner timestamp; it does not report the marker found at
    // byte 7.
    EXPECT_EQ(read.innerIdentifier, ID_USER_ENGINE_STATE_UPDATE);
    EXPECT_EQ(read.client, head135.client);
}

TEST(NetworkMessages, AnInitReplyCarriesEnoughBatchesForTheMinimum)
{
    // Takes the minimum, then the batch size, and rounds up: 100 / 50 is exactly 2, while 101
    // leaves a remainder and needs a third batch. A size of 0 gives 0 batches instead of a
    // division by zero.
    EXPECT_EQ(ClientInitReply::BatchCount(100, 50), 2u);
    EXPECT_EQ(ClientInitReply::BatchCount(101, 50), 3u);
    EXPECT_EQ(ClientInitReply::BatchCount(1, 50), 1u);
    EXPECT_EQ(ClientInitReply::BatchCount(100, 0), 0u);

    // A count larger than the bits that follow is refused before anything is made of it.
    RakNet::BitStream stream;
    ClientInitReply reply;
    reply.Write(stream);
    // The reply has no batches, so its last 32 bits are the count. Moving the write offset back
    // makes the next write replace it: the stream then announces 2147483647 batches with no bits
    // behind them.
    stream.SetWriteOffset(stream.GetNumberOfBitsUsed() - 32);
    stream.Write(static_cast<uint32_t>(0x7FFFFFFF));
    ClientInitReply read;
    EXPECT_FALSE(read.Read(stream));
}

TEST(NetworkMessages, TesterAnswers)
{
    // This answer needs a second byte for the type, while a blocked port is told by the identifier
    // alone. The one-byte array cut therefore fails, although blocked has the same length and is
    // accepted.
    const uint8_t natType[] = {ID_NAT_TYPE_DETECTION_RESULT, 3};
    const uint8_t blocked[] = {ID_TESTER_PORT_BLOCKED};
    const uint8_t cut[] = {ID_NAT_TYPE_DETECTION_RESULT};
    TesterAnswer answer;
    ASSERT_TRUE(answer.Read(natType, sizeof(natType)));
    EXPECT_EQ(answer.natType, 3);
    ASSERT_TRUE(answer.Read(blocked, sizeof(blocked)));
    EXPECT_EQ(answer.identifier, ID_TESTER_PORT_BLOCKED);
    EXPECT_FALSE(answer.Read(cut, sizeof(cut)));
}
} // namespace

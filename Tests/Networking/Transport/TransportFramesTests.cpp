/*
 * Checks the frames and the sealing underneath the transport directly, without peers or sockets.
 * Structures are encoded into bytes and decoded again, then the same bytes are cut, lengthened or
 * altered to show that the decoders refuse them. For sealing, two ends agree on keys, the client
 * end seals and the server end opens. Opening changes the receiver's record of used counters, so
 * the order of the Open calls is part of what those tests check.
 */
#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/Internal/TransportCrypto.h"
#include "Platform/RakNet/Internal/TransportFrames.h"
#include "Platform/RakNet/MessageIdentifiers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
using namespace transport;

// Copies the stream's bytes into a vector that can be cut or extended; a last byte in partial use
// counts as a whole one.
std::vector<uint8_t> Bytes(const RakNet::BitStream& stream)
{
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}

TEST(TransportFrames, HandshakeFramesComeBackAndRefuseEveryOtherLength)
{
    HelloFrame hello;
    hello.guid = 0x1122334455667788ull;
    hello.internalAddress = SystemAddress("10.1.2.3", 4000);
    hello.flags = kHelloRequiresSealing;
    // The last byte of the key here and the first one in the challenge show a key that is shifted
    // or cut.
    hello.publicKey[31] = 9;
    hello.time = 12345;
    ChallengeFrame challenge;
    challenge.guid = 42;
    challenge.flags = kChallengeSealed;
    challenge.seenAddress = SystemAddress("127.0.0.1", 5000);
    challenge.publicKey[0] = 7;
    challenge.echoTime = 12345;
    AuthFrame auth;
    auth.passwordLength = 6;
    std::memcpy(auth.password, "secret", 6);

    RakNet::BitStream helloBits, challengeBits, authBits;
    EncodeHello(hello, helloBits);
    EncodeChallenge(challenge, challengeBits);
    EncodeAuth(auth, authBits);
    const std::vector<uint8_t> frames[] = {Bytes(helloBits), Bytes(challengeBits), Bytes(authBits)};

    HelloFrame helloBack;
    ASSERT_TRUE(DecodeHello(frames[0].data(), frames[0].size(), helloBack));
    EXPECT_EQ(helloBack.guid, hello.guid);
    EXPECT_EQ(helloBack.internalAddress, hello.internalAddress);
    EXPECT_EQ(helloBack.publicKey[31], 9);
    ChallengeFrame challengeBack;
    ASSERT_TRUE(DecodeChallenge(frames[1].data(), frames[1].size(), challengeBack));
    EXPECT_EQ(challengeBack.publicKey[0], 7);
    EXPECT_EQ(challengeBack.seenAddress, challenge.seenAddress);
    AuthFrame authBack;
    ASSERT_TRUE(DecodeAuth(frames[2].data(), frames[2].size(), authBack));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(authBack.password), authBack.passwordLength), "secret");

    // Each frame is refused cut anywhere, with a byte too many, and as another type.
    for (const std::vector<uint8_t>& frame : frames)
    {
        // Starts at 0, so an empty datagram is covered too. Each decoder gets each frame, and none
        // may accept a shortened one.
        for (size_t length = 0; length < frame.size(); ++length)
        {
            EXPECT_FALSE(DecodeHello(frame.data(), length, helloBack));
            EXPECT_FALSE(DecodeChallenge(frame.data(), length, challengeBack));
            EXPECT_FALSE(DecodeAuth(frame.data(), length, authBack));
        }
        std::vector<uint8_t> longer = frame;
        longer.push_back(0);
        EXPECT_FALSE(DecodeHello(longer.data(), longer.size(), helloBack));
        EXPECT_FALSE(DecodeChallenge(longer.data(), longer.size(), challengeBack));
        EXPECT_FALSE(DecodeAuth(longer.data(), longer.size(), authBack));
    }
    EXPECT_FALSE(DecodeHello(frames[1].data(), frames[1].size(), helloBack));

    // A password length above the limit is refused, whatever follows.
    std::vector<uint8_t> huge = frames[2];
    // The length is stored high byte first, so this turns 6 into 262 while the frame keeps its
    // valid size. The refusal must therefore come from the length field itself.
    huge[1 + 6 + 16] = 0x01;  // the length's high byte: 256 + 6
    EXPECT_FALSE(DecodeAuth(huge.data(), huge.size(), authBack));

    // Refusals name only what a connecting peer reports.
    for (int reason = 0; reason < 256; ++reason)
    {
        const uint8_t frame[2] = {kRefuse, static_cast<uint8_t>(reason)};
        RefuseFrame refuse;
        const bool known = reason == ID_CONNECTION_ATTEMPT_FAILED || reason == ID_ALREADY_CONNECTED ||
                           reason == ID_NO_FREE_INCOMING_CONNECTIONS || reason == ID_CONNECTION_BANNED ||
                           reason == ID_INVALID_PASSWORD;
        EXPECT_EQ(DecodeRefuse(frame, 2, refuse), known) << reason;
    }
}

TEST(TransportFrames, APongIsNoLongerThanItsPing)
{
    UnconnectedFrame ping;
    ping.identifier = ID_PING;
    ping.time = 99;
    ping.guid = 5;
    // Ping and pong share one fixed size, so an answer cannot be larger than the question.
    uint8_t datagram[kUnconnectedBytes];
    EncodeUnconnected(ping, datagram);
    UnconnectedFrame back;
    ASSERT_TRUE(DecodeUnconnected(datagram, sizeof(datagram), back));
    EXPECT_EQ(back.time, 99u);
    EXPECT_EQ(back.guid, 5u);
    EXPECT_FALSE(DecodeUnconnected(datagram, sizeof(datagram) - 1, back));
    // The magic is untouched, so the datagram is still recognised as unconnected, but an
    // identifier that is neither ping nor pong must not decode. Recognising and decoding are
    // separate checks.
    datagram[6] = ID_RPC;
    EXPECT_TRUE(IsUnconnectedDatagram(datagram, sizeof(datagram)));
    EXPECT_FALSE(DecodeUnconnected(datagram, sizeof(datagram), back));
    // ENet's own datagrams never start with the magic.
    const uint8_t enetHeader[4] = {0x80, 0x00, 0x12, 0x34};
    EXPECT_FALSE(IsUnconnectedDatagram(enetHeader, sizeof(enetHeader)));
}

TEST(TransportFrames, RemoteProcedureCallsCarryNameTimestampAndBits)
{
    RakNet::BitStream arguments;
    arguments.Write(true);
    arguments.Write(static_cast<uint16_t>(0xABCD));  // 17 bits
    const RakNetTime time = 0x0A0B0C0D;
    RakNet::BitStream packet;
    ASSERT_TRUE(EncodeRPC("Fire", &arguments, &time, packet));
    const std::vector<uint8_t> bytes = Bytes(packet);
    // 9 for the timestamp identifier and its 8-byte time, 1 for the call identifier, 1 for the
    // name length, 4 for "Fire", 4 for the bit count and 3 for 17 bits: 22 bytes.
    ASSERT_EQ(bytes.size(), 9u + 1u + 1u + 4u + 4u + 3u);
    EXPECT_EQ(bytes[0], ID_TIMESTAMP);
    EXPECT_EQ(bytes[9], ID_RPC);
    RPCFrame frame;
    ASSERT_TRUE(DecodeRPC(bytes.data(), bytes.size(), frame));
    EXPECT_TRUE(frame.hasTimestamp);
    EXPECT_EQ(frame.timestamp, time);
    EXPECT_EQ(std::string(frame.name, frame.nameLength), "Fire");
    EXPECT_EQ(frame.bitCount, 17u);
    EXPECT_EQ(std::memcmp(frame.bits, arguments.GetData(), 3), 0);
    for (size_t length = 0; length < bytes.size(); ++length)
        EXPECT_FALSE(DecodeRPC(bytes.data(), length, frame)) << length;
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(DecodeRPC(longer.data(), longer.size(), frame));
    RakNet::BitStream unnamed;
    EXPECT_FALSE(EncodeRPC("", &arguments, nullptr, unnamed));
    // The name length has one byte, so 255 characters is the limit and 256 does not fit. An empty
    // name is refused as well.
    EXPECT_FALSE(EncodeRPC(std::string(256, 'n').c_str(), &arguments, nullptr, unnamed));
    // A refused call must leave the output stream empty, not with a part of the packet in it.
    EXPECT_EQ(unnamed.GetNumberOfBitsUsed(), 0u);
}

// Two ends with matching keys, made by a real key agreement. The checks are EXPECT because the
// ASSERT_ macros cannot be used in a constructor or in a function that returns a value.
struct SealedPair
{
    PacketSeal client;
    PacketSeal server;
    SealedPair()
    {
        KeyAgreement clientKeys, serverKeys;
        EXPECT_TRUE(clientKeys.Generate() && serverKeys.Generate());
        uint8_t clientSend[32], clientReceive[32], serverSend[32], serverReceive[32];
        // The flag tells the server's side from the client's. It makes one end's sending key the
        // other end's receiving key, while the two directions have different keys.
        EXPECT_TRUE(clientKeys.Derive(serverKeys.PublicKey(), false, clientSend, clientReceive));
        EXPECT_TRUE(serverKeys.Derive(clientKeys.PublicKey(), true, serverSend, serverReceive));
        EXPECT_EQ(std::memcmp(clientSend, serverReceive, 32), 0);
        EXPECT_EQ(std::memcmp(serverSend, clientReceive, 32), 0);
        EXPECT_NE(std::memcmp(clientSend, clientReceive, 32), 0);
        EXPECT_TRUE(client.Initialize(clientSend, clientReceive));
        EXPECT_TRUE(server.Initialize(serverSend, serverReceive));
    }
    // Seals as the client, so the result is for the server to open. The output needs room for the
    // text and kSealOverhead bytes, and each call uses up a counter.
    std::vector<uint8_t> Seal(SealKind kind, uint8_t channel, const std::string& text)
    {
        std::vector<uint8_t> sealed(text.size() + kSealOverhead);
        EXPECT_TRUE(client.Seal(kind, channel, reinterpret_cast<const uint8_t*>(text.data()), text.size(), sealed.data()));
        return sealed;
    }
};

TEST(TransportCrypto, SealedPacketsOpenOnceAndOnlyUnchanged)
{
    SealedPair pair;
    const std::string text = "a message the wire must not show";
    std::vector<uint8_t> sealed = pair.Seal(kSealReliable, 3, text);
    EXPECT_EQ(std::search(sealed.begin(), sealed.end(), text.begin(), text.end()), sealed.end());

    // Every single changed byte is refused.
    for (size_t i = 0; i < sealed.size(); ++i)
    {
        std::vector<uint8_t> changed = sealed;
        changed[i] ^= 0x20;
        // Covers the header and its counter as well as the text. These failures must not mark the
        // counter as used, or the unchanged packet could not open afterwards.
        EXPECT_FALSE(pair.server.Open(3, changed.data(), changed.size())) << i;
    }
    std::vector<uint8_t> moved = sealed;
    // The bytes are unchanged but the channel is not the one they were sealed for.
    EXPECT_FALSE(pair.server.Open(4, moved.data(), moved.size()));
    // Open decrypts in place and leaves the text after the header, so each attempt works on a copy
    // and the sealed original stays usable.
    std::vector<uint8_t> good = sealed;
    ASSERT_TRUE(pair.server.Open(3, good.data(), good.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(good.data() + kSealHeaderBytes), text.size()), text);
    // Once only.
    std::vector<uint8_t> replay = sealed;
    EXPECT_FALSE(pair.server.Open(3, replay.data(), replay.size()));
    // One byte less than the overhead cannot hold even an empty message.
    EXPECT_FALSE(pair.server.Open(3, sealed.data(), kSealOverhead - 1));
}

TEST(TransportCrypto, OrderedKindsRefuseOlderCountersUnsequencedOnesAWindow)
{
    SealedPair pair;
    std::vector<uint8_t> first = pair.Seal(kSealSequenced, 0, "1");
    std::vector<uint8_t> second = pair.Seal(kSealSequenced, 0, "2");
    // Opening the newer packet first makes the older one stale, though it was never opened.
    ASSERT_TRUE(pair.server.Open(0, second.data(), second.size()));
    EXPECT_FALSE(pair.server.Open(0, first.data(), first.size()));

    std::vector<std::vector<uint8_t>> loose;
    for (int i = 0; i < 70; ++i)
        loose.push_back(pair.Seal(kSealUnsequenced, 0, "u"));
    ASSERT_TRUE(pair.server.Open(0, loose[69].data(), loose[69].size()));
    // Within the last 64: late ones open once.
    ASSERT_TRUE(pair.server.Open(0, loose[10].data(), loose[10].size()));
    std::vector<uint8_t> again = pair.Seal(kSealUnsequenced, 0, "u");  // counter 71
    ASSERT_TRUE(pair.server.Open(0, again.data(), again.size()));
    // Too old for the window.
    EXPECT_FALSE(pair.server.Open(0, loose[2].data(), loose[2].size()));
}
} // namespace

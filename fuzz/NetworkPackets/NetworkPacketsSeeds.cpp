// Seeds: one valid input per reader, written with the engine's own writers.

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/Internal/TransportCrypto.h"
#include "Platform/RakNet/Internal/TransportFrames.h"
#include "Platform/RakNet/MessageIdentifiers.h"
#include "Platform/RakNet/StringCompressor.h"
#include "Runtime/Networking/Core/DeltaStatePacker.h"
#include "Runtime/Networking/Core/NetworkMessages.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"
#include "fuzz/NetworkPackets/NetworkPackets.h"

#include <functional>
#include <string>
#include <vector>

namespace
{
// Writes the starting inputs into the folder given as the only argument. Each one begins with the
// selector byte that LLVMFuzzerTestOneInput strips off, followed by the layout the chosen reader
// expects, so a change to a reader's layout has to be made here too. Seed covers inputs that are a
// single stream; the delta, sealed and unconnected inputs are put together by hand because they
// need length or argument bytes or a plain buffer. Failures gather in one flag, which decides the
// exit code at the end.
std::vector<uint8_t> Seed(uint8_t selector, const std::function<void(RakNet::BitStream&)>& write)
{
    RakNet::BitStream stream;
    write(stream);
    std::vector<uint8_t> bytes{selector};
    // The byte count is rounded up, so a stream that ends within a byte keeps its last bits: 13
    // bits give 2 bytes.
    bytes.insert(bytes.end(), stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
    return bytes;
}

PackedValues SeedValues()
{
    PackedValues values;
    values.flag = true;
    values.byte = 9;
    values.shortValue = -2;
    // Needs more than 16 bits, whose largest value is 65535, so a narrowed integer would show.
    values.integer = 70000;
    values.real = 1.5f;
    values.vector = Vector3f(1, 2, 3);
    values.rotation = Quaternionf(0, 0, 0, 1);
    values.viewID = NetworkViewID::MakeScene(12, 2);
    values.text = "Player One";
    return values;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    StartFuzzEngine();
    const std::string folder = argv[1];
    bool ok = true;
    auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        ok &= WriteSeed(folder, name, bytes.data(), bytes.size());
    };

    write("view-ids", Seed(kViewIDReader, [](RakNet::BitStream& s) {
              WriteNetworkViewID(NetworkViewID::MakeAllocated(7), s);
              WriteNetworkViewID(NetworkViewID::MakeScene(1024, 3), s);
              WriteNetworkViewID(NetworkViewID::MakeAllocated(536870911), s);
          }));
    write("plain-packer", Seed(kPlainPacker, [](RakNet::BitStream& s) {
              DeltaStatePacker packer(s, false);
              SeedValues().Serialize(packer, true);
          }));
    {
        // A previous state, then a delta written against it.
        RakNet::BitStream first;
        dynamic_array<uint8_t> previous(kMemNetwork);
        DeltaStatePacker initial(first, &previous, nullptr, 0, false);
        PackedValues values = SeedValues();
        values.Serialize(initial, false);
        RakNet::BitStream delta;
        dynamic_array<uint8_t> next(kMemNetwork);
        DeltaStatePacker packer(delta, &next, previous.data(), previous.size(), false);
        values.integer = 70001;
        values.text = "Player Two";
        values.Serialize(packer, false);
        std::vector<uint8_t> bytes{kDeltaPacker, static_cast<uint8_t>(previous.size()),
                                   static_cast<uint8_t>(previous.size() >> 8)};
        bytes.insert(bytes.end(), previous.begin(), previous.end());
        bytes.insert(bytes.end(), delta.GetData(), delta.GetData() + delta.GetNumberOfBytesUsed());
        write("delta-packer", bytes);
    }
    write("strings", Seed(kStringDecoder, [](RakNet::BitStream& s) {
              StringCompressor::Instance()->EncodeString("Hello, world!", 4096, &s);
              StringCompressor::Instance()->EncodeString("", 4096, &s);
          }));

    // One seed per message, its reader's number first.
    const std::vector<std::function<void(RakNet::BitStream&)>> messages = {
        [](RakNet::BitStream& s) { ClientInitRequest().Write(s); },
        [](RakNet::BitStream& s) {
            ProxyClientInit m;
            m.serverAddress = SystemAddress("10.0.0.2", 25000);
            m.password = "secret";
            m.Write(s);
        },
        [](RakNet::BitStream& s) {
            ClientInitReply m;
            m.clientPlayerID = 1;
            m.batchSize = 50;
            m.batches.push_back(1);
            m.batches.push_back(2);
            m.Write(s);
        },
        [](RakNet::BitStream& s) {
            RelayHeader m;
            m.finalReceiver = SystemAddress("10.0.0.3", 4000);
            m.Write(s);
        },
        [](RakNet::BitStream& s) { ProxyRegistration().Write(s); },
        [](RakNet::BitStream& s) {
            ProxyAnswer m;
            m.relayPort = 40000;
            m.Write(s);
        },
        [](RakNet::BitStream& s) {
            RemoveRPCsRequest m;
            m.viewID = NetworkViewID::MakeAllocated(60);
            m.Write(s);
        },
        [](RakNet::BitStream& s) {
            StateUpdateHead m;
            m.timestamp = 1234;
            m.viewID = NetworkViewID::MakeAllocated(3);
            m.Write(s);
        },
        [](RakNet::BitStream& s) {
            NetworkInstantiateArguments m;
            m.prefab = GUID(1, 2, 3, 4);
            m.viewIDs.push_back(NetworkViewID::MakeAllocated(51));
            m.viewIDs.push_back(NetworkViewID::MakeAllocated(52));
            m.Write(s);
        },
        [](RakNet::BitStream& s) {
            NetworkDestroyArguments m;
            m.viewID = NetworkViewID::MakeAllocated(51);
            m.Write(s);
        },
        [](RakNet::BitStream& s) {
            ReceiveViewIDBatchArguments m;
            m.batch = 4;
            m.Write(s);
        },
        [](RakNet::BitStream& s) {
            TesterRequest m;
            m.port = 25000;
            m.Write(s);
        },
        [](RakNet::BitStream& s) {
            StateUpdateHead head;
            head.viewID = NetworkViewID::MakeScene(2, 0);
            head.Write(s);
            DeltaStatePacker packer(s, false);
            SeedValues().Serialize(packer, false);
        },
    };
    for (size_t i = 0; i < messages.size(); ++i)
        write("message-" + std::to_string(i), Seed(kMessageReader, [&](RakNet::BitStream& s) {
                  s.Write(static_cast<uint8_t>(i));
                  messages[i](s);
              }));

    write("dispatch-envelope", Seed(kPacketDispatch, [](RakNet::BitStream& s) {
              RelayedEnvelope envelope;
              envelope.client = SystemAddress("192.168.0.4", 5000);
              envelope.WriteHead(s);
              StateUpdateHead head;
              head.viewID = NetworkViewID::MakeAllocated(9);
              head.Write(s);
          }));
    // Relayed times: now in the receiver's clock, and out of its range.
    for (const auto& [name, time] : {std::pair{"dispatch-envelope-now", kFuzzNow + kFuzzProxyClockAhead},
                                     std::pair{"dispatch-envelope-out-of-range", uint64_t(1) << 63}})
        write(name, Seed(kPacketDispatch, [time = time](RakNet::BitStream& s) {
                  RelayedEnvelope envelope;
                  envelope.client = SystemAddress("192.168.0.4", 5000);
                  envelope.WriteHead(s);
                  StateUpdateHead head;
                  head.timestamp = time;
                  head.viewID = NetworkViewID::MakeAllocated(9);
                  head.Write(s);
              }));
    write("dispatch-tester", std::vector<uint8_t>{kPacketDispatch, ID_NAT_TYPE_DETECTION_RESULT, 3});

    {
        using namespace transport;
        HelloFrame hello;
        hello.guid = 77;
        hello.internalAddress = SystemAddress("127.0.0.1", 25000);
        ChallengeFrame challenge;
        challenge.flags = kChallengeSealed;
        AuthFrame auth;
        auth.passwordLength = 3;
        auth.password[0] = 'a';
        PongFrame pong;
        pong.echoTime = 5;
        write("frame-hello", Seed(kHandshakeFrames, [&](RakNet::BitStream& s) { EncodeHello(hello, s); }));
        write("frame-challenge", Seed(kHandshakeFrames, [&](RakNet::BitStream& s) { EncodeChallenge(challenge, s); }));
        write("frame-auth", Seed(kHandshakeFrames, [&](RakNet::BitStream& s) { EncodeAuth(auth, s); }));
        write("frame-pong", Seed(kHandshakeFrames, [&](RakNet::BitStream& s) { EncodePong(pong, s); }));

        // Sealed by the other end of the target's keys: it opens.
        PacketSeal other;
        ok &= other.Initialize(kFuzzReceiveKey, kFuzzSendKey);
        const uint8_t message[] = {ID_USER_PACKET_ENUM, 1, 2, 3};
        std::vector<uint8_t> sealed(2 + sizeof(message) + kSealOverhead);
        sealed[0] = kSealedPacket;
        sealed[1] = 5;
        ok &= other.Seal(kSealReliable, 5, message, sizeof(message), sealed.data() + 2);
        write("sealed", sealed);

        RakNet::BitStream arguments;
        NetworkInstantiateArguments instantiate;
        instantiate.viewIDs.push_back(NetworkViewID::MakeAllocated(1));
        instantiate.Write(arguments);
        const RakNetTime time = 99;
        write("call-instantiate", Seed(kRemoteCall, [&](RakNet::BitStream& s) {
                  EncodeRPC("__RPCNetworkInstantiate", &arguments, &time, s);
              }));
        write("call-unknown", Seed(kRemoteCall, [&](RakNet::BitStream& s) { EncodeRPC("G", &arguments, nullptr, s); }));

        UnconnectedFrame ping;
        ping.identifier = ID_PING;
        ping.time = 1000;
        std::vector<uint8_t> datagram(1 + kUnconnectedBytes, kUnconnected);
        EncodeUnconnected(ping, datagram.data() + 1);
        write("unconnected-ping", datagram);
    }
    return ok ? 0 : 1;
}

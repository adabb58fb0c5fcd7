// Bytes as they arrive from other peers and services: view identifiers, the
// delta state packer in both modes (over a previous state taken from the
// input), compressed strings, every engine message, whole packets as the
// frame update dispatches them, the transport's handshake frames, sealed
// packets, remote procedure calls and unconnected datagrams. What reads
// successfully is written again and must read back the same.

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/Internal/TransportCrypto.h"
#include "Platform/RakNet/Internal/TransportFrames.h"
#include "Platform/RakNet/MessageIdentifiers.h"
#include "Platform/RakNet/RakPeerInterface.h"
#include "Platform/RakNet/RemoteClock.h"
#include "Platform/RakNet/StringCompressor.h"
#include "Runtime/Networking/Core/DeltaStatePacker.h"
#include "Runtime/Networking/Core/NetworkMessages.h"
#include "Runtime/Networking/Core/NetworkViewID.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"
#include "fuzz/NetworkPackets/NetworkPackets.h"

#include <cstring>
#include <vector>

namespace
{
// Traps instead of using assert, so the checks hold in builds with NDEBUG too and the fuzzer sees
// a failure as a crash.
void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void ViewIDs(const uint8_t* data, size_t size)
{
    // The false makes the stream read the input in place instead of copying it; the cast only
    // satisfies the constructor.
    RakNet::BitStream in(const_cast<uint8_t*>(data), static_cast<unsigned>(size), false);
    NetworkViewID viewID;
    while (ReadNetworkViewID(in, viewID))
    {
        RakNet::BitStream out;
        Require(WriteNetworkViewID(viewID, out));
        NetworkViewID back;
        Require(ReadNetworkViewID(out, back) && back == viewID);
        (void)viewID.ToString();
    }
    // The loop ends on a failed read, which must leave the default identifier behind, not the last
    // good one or a half-read one. Empty input gets here at once and must pass as well.
    Require(viewID == NetworkViewID());
}

void PlainPacker(const uint8_t* data, size_t size)
{
    RakNet::BitStream in(const_cast<uint8_t*>(data), static_cast<unsigned>(size), false);
    PackedValues read;
    DeltaStatePacker reader(in, true);
    read.Serialize(reader, true);
    // Input that runs short or is refused ends here; only a complete set of values has to survive
    // the round trip.
    if (!reader.IsOk())
        return;
    RakNet::BitStream out;
    DeltaStatePacker writer(out, false);
    // Serialize takes its fields by reference in both directions, so a copy is written and read
    // stays untouched for the comparison.
    PackedValues copy = read;
    copy.Serialize(writer, true);
    PackedValues back;
    DeltaStatePacker again(out, true);
    back.Serialize(again, true);
    Require(again.IsOk() && back.SameBits(read));
}

void DeltaPacker(const uint8_t* data, size_t size)
{
    // The two bytes of the previous state's length must be there before they are read.
    if (size < 2)
        return;
    // Low byte first, and cut to what is left. With 10 bytes of input, 05 00 gives a state of 5
    // bytes and a stream of 3, while FF FF asks for 65535, gets 8 and leaves the stream empty.
    const size_t previousSize = std::min<size_t>(size - 2, size_t(data[0]) | (size_t(data[1]) << 8));
    const uint8_t* previous = data + 2;
    RakNet::BitStream in(const_cast<uint8_t*>(previous + previousSize), static_cast<unsigned>(size - 2 - previousSize),
                         false);
    dynamic_array<uint8_t> readState(kMemNetwork);
    PackedValues read;
    DeltaStatePacker reader(in, &readState, previous, previousSize, true);
    // Success is not required here, unlike in PlainPacker: whatever values a short stream leaves
    // behind are still valid material for the writer below.
    read.Serialize(reader, false);

    // What was read, written against the same previous state and read back:
    // both ends must store the same state.
    RakNet::BitStream out;
    dynamic_array<uint8_t> sentState(kMemNetwork);
    PackedValues copy = read;
    DeltaStatePacker writer(out, &sentState, previous, previousSize, false);
    copy.Serialize(writer, false);
    dynamic_array<uint8_t> receivedState(kMemNetwork);
    PackedValues back;
    // Must use the same previous state as the writer, since the stream only makes sense against
    // it.
    DeltaStatePacker again(out, &receivedState, previous, previousSize, true);
    back.Serialize(again, false);
    Require(again.IsOk());
    // The stored states are compared, not the values. Sizes come first so that the memcmp stays
    // inside both arrays.
    Require(sentState.size() == receivedState.size() &&
            std::memcmp(sentState.data(), receivedState.data(), sentState.size()) == 0);
}

void Strings(const uint8_t* data, size_t size)
{
    RakNet::BitStream in(const_cast<uint8_t*>(data), static_cast<unsigned>(size), false);
    // The size must match the 4096 passed to the decoder as its limit.
    std::vector<char> text(4096);
    while (StringCompressor::Instance()->DecodeString(text.data(), 4096, &in))
    {
        // The terminator has to fit in the buffer too, so the longest text is 4095 characters.
        Require(std::strlen(text.data()) < 4096);
        RakNet::BitStream out;
        StringCompressor::Instance()->EncodeString(text.data(), 4096, &out);
        std::vector<char> back(4096);
        Require(StringCompressor::Instance()->DecodeString(back.data(), 4096, &out));
        Require(std::strcmp(back.data(), text.data()) == 0);
    }
}

// Reads the message, writes it again: the same bits it read.
template <class Message>
void RoundTrip(RakNet::BitStream& in)
{
    Message message;
    // Kept for the last check, which asks whether reading moved the stream at all.
    const BitSize_t start = in.GetReadOffset();
    if (!message.Read(in))
        return;
    RakNet::BitStream out;
    message.Write(out);
    Message back;
    // Whatever Write produces from a message that was read must be readable again.
    Require(back.Read(out));
    RakNet::BitStream again;
    back.Write(again);
    // Compares the first writing with the second, not with the input, so input that is not in the
    // form Write gives is still accepted. Equal bit counts come first, which keeps the memcmp
    // within both streams.
    Require(again.GetNumberOfBitsUsed() == out.GetNumberOfBitsUsed() &&
            std::memcmp(again.GetData(), out.GetData(), out.GetNumberOfBytesUsed()) == 0);
    // A successful read must consume something, unless the message writes as no bits at all.
    Require(in.GetReadOffset() > start || out.GetNumberOfBitsUsed() == 0);
}

void Messages(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    RakNet::BitStream in(const_cast<uint8_t*>(data + 1), static_cast<unsigned>(size - 1), false);
    // With 13 choices, byte 14 selects case 1, and bytes 12 and 25 both reach the default.
    switch (data[0] % kMessageReaderCount)
    {
    case 0: RoundTrip<ClientInitRequest>(in); break;
    case 1: RoundTrip<ProxyClientInit>(in); break;
    case 2: RoundTrip<ClientInitReply>(in); break;
    case 3: RoundTrip<RelayHeader>(in); break;
    case 4: RoundTrip<ProxyRegistration>(in); break;
    case 5: RoundTrip<ProxyAnswer>(in); break;
    case 6: RoundTrip<RemoveRPCsRequest>(in); break;
    case 7: RoundTrip<StateUpdateHead>(in); break;
    case 8: RoundTrip<NetworkInstantiateArguments>(in); break;
    case 9: RoundTrip<NetworkDestroyArguments>(in); break;
    case 10: RoundTrip<ReceiveViewIDBatchArguments>(in); break;
    case 11: RoundTrip<TesterRequest>(in); break;
    default:
    {
        // A state update's head, then its payload as a script might read it.
        StateUpdateHead head;
        if (!head.Read(in))
            return;
        // Continues in the same stream right after the head. The outcome is not checked: the
        // payload may be anything, and reading it only has to finish cleanly.
        DeltaStatePacker reader(in, true);
        PackedValues values;
        values.Serialize(reader, false);
        break;
    }
    }
}

void Dispatch(const uint8_t* data, size_t size)
{
    const uint8_t identifier = GetPacketIdentifier(data, size);
    // The identifier is the first byte, or the one at offset 9 when a timestamp comes first: 1
    // byte of identifier and 8 of time. An empty packet may give any value.
    Require(size == 0 || identifier == data[0] || (size > 9 && identifier == data[9]));
    RelayedEnvelope envelope;
    if (envelope.Read(data, size))
    {
        // Guarantees at least one inner byte, so moved is not empty and moved[0] below can be
        // read.
        Require(size > RelayedEnvelope::kInnerOffset);
        // Its time moves into the receiver's clock, within that clock's span, or the message is refused.
        std::vector<uint8_t> moved(data + RelayedEnvelope::kInnerOffset, data + size);
        RakNet::RemoteClock proxy;
        // Sets the proxy 5000 ahead, so its time 65000 corresponds to 60000 here.
        proxy.Measure(1000, 1000 + kFuzzProxyClockAhead, 1000);
        // Rewrites the copy; data keeps the sender's time for the comparisons that follow.
        const RakNet::RemoteClock::Conversion conversion = proxy.RewriteMessageTime(moved.data(), moved.size(), kFuzzNow);
        if (moved[0] == ID_TIMESTAMP && moved.size() >= 9)
        {
            RakNetTime local = 0;
            const RakNetTime remote = RakNet::ReadTimestamp(data + RelayedEnvelope::kInnerOffset + 1);
            // ToLocal sees only the time, while the rewrite sees the whole message, so the rewrite
            // alone may report that it was cut short.
            Require(proxy.ToLocal(remote, kFuzzNow, &local) == conversion || conversion == RakNet::RemoteClock::kCutShort);
            // Checked for refused times too, so ToLocal has to give a time in range whatever it
            // returns.
            Require(local >= 1 && local <= kFuzzNow + RakNet::RemoteClock::kTolerance);
            const RakNetTime written = RakNet::ReadTimestamp(moved.data() + 1);
            // A converted message carries the local time; a refused one must keep its original
            // time.
            Require(conversion == RakNet::RemoteClock::kConverted ? written == local : written == remote);
        }
        if (conversion != RakNet::RemoteClock::kConverted)
            return;
        RakNet::BitStream inner(moved.data(), static_cast<unsigned>(moved.size()), false);
        // A relayed join, as the server reads it: the request and the password the proxy passed on.
        if (envelope.innerIdentifier == ID_USER_CLIENT_INIT)
            RoundTrip<RelayedClientInit>(inner);
        else if (envelope.innerIdentifier == ID_USER_ENGINE_STATE_UPDATE ||
                 envelope.innerIdentifier == ID_USER_ENGINE_STATE_DELTA)
            RoundTrip<StateUpdateHead>(inner);
    }
    // Tried on the whole packet, both when it is no envelope and when the envelope's time was
    // converted. An answer can never come from an empty packet.
    TesterAnswer answer;
    if (answer.Read(data, size))
        Require(size >= 1);
}

// Stricter than RoundTrip: the result is compared with the input itself, size included, so a
// decoder that accepts trailing bytes fails here.
template <class Frame>
void FrameRoundTrip(const uint8_t* data, size_t size, bool (*decode)(const uint8_t*, size_t, Frame&),
                    void (*encode)(const Frame&, RakNet::BitStream&))
{
    Frame frame;
    if (!decode(data, size, frame))
        return;
    RakNet::BitStream out;
    encode(frame, out);
    // A frame that decodes is canonical: it encodes to the same bytes.
    Require(out.GetNumberOfBytesUsed() == size && std::memcmp(out.GetData(), data, size) == 0);
}

void HandshakeFrames(const uint8_t* data, size_t size)
{
    using namespace transport;
    // Each decoder gets the same bytes, so a frame of one kind also tests how the others refuse
    // it.
    FrameRoundTrip<HelloFrame>(data, size, DecodeHello, EncodeHello);
    FrameRoundTrip<ChallengeFrame>(data, size, DecodeChallenge, EncodeChallenge);
    FrameRoundTrip<AuthFrame>(data, size, DecodeAuth, EncodeAuth);
    FrameRoundTrip<RefuseFrame>(data, size, DecodeRefuse, EncodeRefuse);
    FrameRoundTrip<PingFrame>(data, size, DecodePing, EncodePing);
    FrameRoundTrip<PongFrame>(data, size, DecodePong, EncodePong);
    // An accept has no fields to write back, so its exact length of one byte is what gets checked.
    if (DecodeAccept(data, size))
        Require(size == 1);
}

void SealedPacket(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    // A fresh seal each time: what an input opens never depends on the inputs before it.
    transport::PacketSeal seal;
    Require(seal.Initialize(kFuzzSendKey, kFuzzReceiveKey));
    // Open takes a writable buffer, and the fuzzer's input must not be changed, so it works on a
    // copy without the channel byte.
    std::vector<uint8_t> packet(data + 1, data + size);
    // Anything that opens must be at least as long as the seal's own overhead.
    if (seal.Open(data[0], packet.data(), packet.size()))
        Require(packet.size() >= transport::kSealOverhead);
}

// Declared early because ReadArguments checks against this peer, while the peer's setup registers
// ReadArguments.
RakPeerInterface& CallingPeer();

// Runs on across inputs, so only the difference around one call means anything.
int g_Calls = 0;
void ReadArguments(RPCParameters* parameters)
{
    ++g_Calls;
    Require(parameters->recipient == &CallingPeer());
    // Bits are rounded up to whole bytes: 13 bits give 2 bytes, so the stream holds 16, and the
    // next check allows for the surplus.
    RakNet::BitStream arguments(parameters->input, BITS_TO_BYTES(parameters->numberOfBitsOfData), false);
    Require(arguments.GetNumberOfBitsUsed() >= parameters->numberOfBitsOfData);
    NetworkInstantiateArguments instantiate;
    // The result is ignored, since a call may carry any arguments; they only have to be read
    // without harm.
    instantiate.Read(arguments);
}

RakPeerInterface& CallingPeer()
{
    // Built on first use and kept for the whole process, so all inputs share one peer and its
    // registrations. Both names lead to the same function.
    static RakPeerInterface* peer = [] {
        RakPeerInterface* made = RakNetworkFactory::GetRakPeerInterface();
        made->RegisterAsRemoteProcedureCall("__RPCNetworkInstantiate", ReadArguments);
        made->RegisterAsRemoteProcedureCall("F", ReadArguments);
        return made;
    }();
    return *peer;
}

void RemoteCall(const uint8_t* data, size_t size)
{
    const int before = g_Calls;
    const char* error = CallingPeer().HandleRPCPacket(reinterpret_cast<const char*>(data), static_cast<int>(size),
                                                      SystemAddress("127.0.0.1", 1));
    // A call runs exactly when nothing was wrong with it.
    Require((error == nullptr) == (g_Calls == before + 1));
    // Decoded a second time to check the frame itself: the name is not empty and the arguments end
    // exactly where the packet does. With 13 bits they must be its last 2 bytes.
    transport::RPCFrame frame;
    if (transport::DecodeRPC(data, size, frame))
        Require(frame.nameLength > 0 && frame.bits + BITS_TO_BYTES(frame.bitCount) == data + size);
}

void Unconnected(const uint8_t* data, size_t size)
{
    transport::UnconnectedFrame frame;
    if (!transport::DecodeUnconnected(data, size, frame))
        return;
    uint8_t again[transport::kUnconnectedBytes];
    transport::EncodeUnconnected(frame, again);
    // Compares a fixed number of bytes, so a datagram that decodes must be at least that long.
    Require(std::memcmp(again, data, sizeof(again)) == 0);
}
} // namespace

// The first byte chooses the reader and the rest is its input; for example, 23 modulo 10 is 3, the
// string decoder. Failures show up as traps, not in the return value, which is 0 on every path.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    // An empty input has no selector byte. The upper bound of 1048576 bytes also keeps the
    // readers' casts to int and unsigned from losing anything.
    if (size < 1 || size > 1 << 20)
        return 0;
    const uint8_t* rest = data + 1;
    const size_t restSize = size - 1;
    switch (data[0] % kReaderCount)
    {
    case kViewIDReader: ViewIDs(rest, restSize); break;
    case kPlainPacker: PlainPacker(rest, restSize); break;
    case kDeltaPacker: DeltaPacker(rest, restSize); break;
    case kStringDecoder: Strings(rest, restSize); break;
    case kMessageReader: Messages(rest, restSize); break;
    case kPacketDispatch: Dispatch(rest, restSize); break;
    case kHandshakeFrames: HandshakeFrames(rest, restSize); break;
    case kSealedPacket: SealedPacket(rest, restSize); break;
    case kRemoteCall: RemoteCall(rest, restSize); break;
    default: Unconnected(rest, restSize); break;
    }
    return 0;
}

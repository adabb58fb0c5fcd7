/*
 * Turns handshake, ping, RPC and unconnected frames into bytes and back. The control frames go
 * through a BitStream and come back through FrameReader, which refuses a wrong type, a missing
 * field or leftover data. Unconnected datagrams and received RPCs are instead handled byte by byte
 * at fixed or computed offsets. Each encoder and its decoder must agree on field order and width,
 * so the two have to be changed together.
 */
#include "Platform/RakNet/Internal/TransportFrames.h"

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/MessageIdentifiers.h"

#include <cstring>

namespace transport
{
namespace
{
// A reader over a whole frame: each field checked, and the frame must end
// exactly where its last field does.
class FrameReader
{
public:
    // A frame over 65535 bytes becomes an empty stream, so its first read fails and the decoder
    // returns false without a separate size check.
    FrameReader(const uint8_t* data, size_t length)
        : m_Stream(const_cast<unsigned char*>(data), length > 0xFFFFu ? 0 : static_cast<unsigned>(length), false)
    {
    }
    bool Type(uint8_t expected)
    {
        uint8_t type = 0;
        return m_Stream.Read(type) && type == expected;
    }
    template <class T>
    bool Read(T& value)
    {
        return m_Stream.Read(value);
    }
    bool Read(SystemAddress& address) { return m_Stream.Read(address); }
    bool Bytes(uint8_t* out, size_t count) { return m_Stream.Read(reinterpret_cast<char*>(out), static_cast<unsigned>(count)); }
    bool AtEnd() const { return m_Stream.GetNumberOfUnreadBits() == 0; }

private:
    RakNet::BitStream m_Stream;
};
} // namespace

void EncodeHello(const HelloFrame& frame, RakNet::BitStream& out)
{
    out.Write(static_cast<uint8_t>(kHello));
    out.Write(frame.version);
    out.Write(frame.guid);
    out.Write(frame.internalAddress);
    out.Write(frame.flags);
    out.Write(reinterpret_cast<const char*>(frame.publicKey), kPublicKeyBytes);
    out.Write(frame.time);
}

void EncodeChallenge(const ChallengeFrame& frame, RakNet::BitStream& out)
{
    out.Write(static_cast<uint8_t>(kChallenge));
    out.Write(frame.guid);
    out.Write(frame.flags);
    out.Write(frame.seenAddress);
    out.Write(frame.internalAddress);
    // The flags are written before this point because DecodeChallenge needs them to tell whether a
    // key follows. Without kChallengeSealed the time fields come straight after the addresses.
    if (frame.flags & kChallengeSealed)
        out.Write(reinterpret_cast<const char*>(frame.publicKey), kPublicKeyBytes);
    out.Write(frame.echoTime);
    out.Write(frame.time);
}

void EncodeAuth(const AuthFrame& frame, RakNet::BitStream& out)
{
    out.Write(static_cast<uint8_t>(kAuth));
    out.Write(frame.seenAddress);
    out.Write(frame.echoTime);
    out.Write(frame.time);
    // An overlong password is cut, so that the length written matches the bytes that follow and
    // stays within the limit DecodeAuth enforces.
    const uint16_t length = frame.passwordLength > kMaximumPasswordBytes ? kMaximumPasswordBytes : frame.passwordLength;
    out.Write(length);
    out.Write(reinterpret_cast<const char*>(frame.password), length);
}

void EncodeAccept(RakNet::BitStream& out)
{
    out.Write(static_cast<uint8_t>(kAccept));
}

void EncodeRefuse(const RefuseFrame& frame, RakNet::BitStream& out)
{
    out.Write(static_cast<uint8_t>(kRefuse));
    out.Write(frame.reason);
}

void EncodePing(const PingFrame& frame, RakNet::BitStream& out)
{
    out.Write(static_cast<uint8_t>(kPing));
    out.Write(frame.time);
}

void EncodePong(const PongFrame& frame, RakNet::BitStream& out)
{
    out.Write(static_cast<uint8_t>(kPong));
    out.Write(frame.echoTime);
    out.Write(frame.time);
}

uint8_t ControlFrameType(const uint8_t* data, size_t length)
{
    return length > 0 ? data[0] : 0;
}

// The fields are filled as they are read, so after a false return frame may be partly overwritten
// and must not be used. The other FrameReader decoders that fill a frame behave the same way.
bool DecodeHello(const uint8_t* data, size_t length, HelloFrame& frame)
{
    FrameReader in(data, length);
    return in.Type(kHello) && in.Read(frame.version) && in.Read(frame.guid) && in.Read(frame.internalAddress) &&
           in.Read(frame.flags) && in.Bytes(frame.publicKey, kPublicKeyBytes) && in.Read(frame.time) && in.AtEnd();
}

bool DecodeChallenge(const uint8_t* data, size_t length, ChallengeFrame& frame)
{
    FrameReader in(data, length);
    if (!in.Type(kChallenge) || !in.Read(frame.guid) || !in.Read(frame.flags) || !in.Read(frame.seenAddress) ||
        !in.Read(frame.internalAddress))
        return false;
    if ((frame.flags & kChallengeSealed) && !in.Bytes(frame.publicKey, kPublicKeyBytes))
        return false;
    return in.Read(frame.echoTime) && in.Read(frame.time) && in.AtEnd();
}

bool DecodeAuth(const uint8_t* data, size_t length, AuthFrame& frame)
{
    FrameReader in(data, length);
    // The length has to be checked before the bytes are read, because it comes from the sender and
    // decides how much is written into frame.password.
    if (!in.Type(kAuth) || !in.Read(frame.seenAddress) || !in.Read(frame.echoTime) || !in.Read(frame.time) ||
        !in.Read(frame.passwordLength) || frame.passwordLength > kMaximumPasswordBytes)
        return false;
    return in.Bytes(frame.password, frame.passwordLength) && in.AtEnd();
}

bool DecodeAccept(const uint8_t* data, size_t length)
{
    FrameReader in(data, length);
    return in.Type(kAccept) && in.AtEnd();
}

bool DecodeRefuse(const uint8_t* data, size_t length, RefuseFrame& frame)
{
    FrameReader in(data, length);
    if (!in.Type(kRefuse) || !in.Read(frame.reason) || !in.AtEnd())
        return false;
    // The reason is a message identifier chosen by the other side, so only these five are let
    // through; a well-formed frame with a different one is refused.
    switch (frame.reason)
    {
    case ID_CONNECTION_ATTEMPT_FAILED:
    case ID_ALREADY_CONNECTED:
    case ID_NO_FREE_INCOMING_CONNECTIONS:
    case ID_CONNECTION_BANNED:
    case ID_INVALID_PASSWORD:
        return true;
    default:
        return false;
    }
}

bool DecodePing(const uint8_t* data, size_t length, PingFrame& frame)
{
    FrameReader in(data, length);
    return in.Type(kPing) && in.Read(frame.time) && in.AtEnd();
}

bool DecodePong(const uint8_t* data, size_t length, PongFrame& frame)
{
    FrameReader in(data, length);
    return in.Type(kPong) && in.Read(frame.echoTime) && in.Read(frame.time) && in.AtEnd();
}

// Fills bytes 0 to 23 of out: the magic, the identifier at 6, the flags at 7, the time from 8 and
// the guid from 16. Numbers go high byte first, so a time of 0x0102 puts 1 in out[14] and 2 in
// out[15].
void EncodeUnconnected(const UnconnectedFrame& frame, uint8_t* out)
{
    std::memcpy(out, kUnconnectedMagic, sizeof(kUnconnectedMagic));
    out[6] = frame.identifier;
    out[7] = frame.flags;
    for (int i = 0; i < 8; ++i)
    {
        out[8 + i] = static_cast<uint8_t>(frame.time >> (56 - 8 * i));
        out[16 + i] = static_cast<uint8_t>(frame.guid >> (56 - 8 * i));
    }
}

// Tests only the prefix, and checks the length first so that memcmp stays inside the data.
// DecodeUnconnected adds the exact size and the identifier.
bool IsUnconnectedDatagram(const uint8_t* data, size_t length)
{
    return length >= sizeof(kUnconnectedMagic) && std::memcmp(data, kUnconnectedMagic, sizeof(kUnconnectedMagic)) == 0;
}

bool DecodeUnconnected(const uint8_t* data, size_t length, UnconnectedFrame& frame)
{
    if (length != kUnconnectedBytes || !IsUnconnectedDatagram(data, length))
        return false;
    frame.identifier = data[6];
    frame.flags = data[7];
    if (frame.identifier != ID_PING && frame.identifier != ID_PONG)
        return false;
    // Both must start at zero, because the loop shifts new bytes into whatever they already hold.
    frame.time = 0;
    frame.guid = 0;
    for (int i = 0; i < 8; ++i)
    {
        frame.time = (frame.time << 8) | data[8 + i];
        frame.guid = (frame.guid << 8) | data[16 + i];
    }
    return true;
}

bool EncodeRPC(const char* name, const RakNet::BitStream* arguments, const RakNetTime* timestamp, RakNet::BitStream& out)
{
    // Looks at one byte beyond the limit at most, which is enough to tell a name that is too long.
    // A null, empty or overlong name is refused before anything is written to out.
    const size_t nameLength = name != nullptr ? strnlen(name, kMaximumRPCNameLength + 1) : 0;
    if (nameLength == 0 || nameLength > kMaximumRPCNameLength)
        return false;
    if (timestamp != nullptr)
    {
        out.Write(static_cast<uint8_t>(ID_TIMESTAMP));
        out.Write(*timestamp);
    }
    out.Write(static_cast<uint8_t>(ID_RPC));
    out.Write(static_cast<uint8_t>(nameLength));
    out.Write(name, static_cast<unsigned>(nameLength));
    const BitSize_t bits = arguments != nullptr ? arguments->GetNumberOfBitsUsed() : 0;
    out.Write(static_cast<uint32_t>(bits));
    // The false tells the stream that a last partial byte holds its bits at the high end, as the
    // argument stream stores them.
    if (bits > 0)
        out.WriteBits(arguments->GetData(), bits, false);
    return true;
}

// The name and the argument bits point into data, so data must outlive the frame, and the name has
// no terminating zero. A three-letter name with 10 argument bits takes 1 + 1 + 3 + 4 + 2 = 11
// bytes; a timestamp in front adds 9.
bool DecodeRPC(const uint8_t* data, size_t length, RPCFrame& frame)
{
    frame = RPCFrame();
    size_t at = 0;
    if (length >= 9 && data[0] == ID_TIMESTAMP)
    {
        frame.hasTimestamp = true;
        for (int i = 1; i <= 8; ++i)
            frame.timestamp = (frame.timestamp << 8) | data[i];
        at = 9;
    }
    if (length < at + 2 || data[at] != ID_RPC)
        return false;
    frame.nameLength = data[at + 1];
    at += 2;
    // The check above guarantees that length is at least at, so the subtraction cannot wrap. The 4
    // covers the bit count read next.
    if (frame.nameLength == 0 || length - at < frame.nameLength + 4)
        return false;
    frame.name = reinterpret_cast<const char*>(data + at);
    at += frame.nameLength;
    // The sender chooses this count, so it is widened to 64 bits before rounding up to bytes: in
    // 32 bits, 0xFFFFFFFF plus 7 would wrap to 6 and give 0 bytes.
    const uint32_t bits = (uint32_t(data[at]) << 24) | (uint32_t(data[at + 1]) << 16) | (uint32_t(data[at + 2]) << 8) |
                          uint32_t(data[at + 3]);
    at += 4;
    // Exactly the bytes the bits need: nothing short, nothing left over.
    if (BITS_TO_BYTES(static_cast<uint64_t>(bits)) != length - at)
        return false;
    frame.bitCount = bits;
    frame.bits = data + at;
    return true;
}
} // namespace transport

#pragma once
// The transport's own wire formats over ENet, the same at every end:
// - ENet channels 0-31 carry the game's ordering channels; channel 32 carries
//   the handshake and round-trip measurements below (control frames);
// - ENet's connect request carries kConnectData, so a stray ENet client is
//   refused before any frame is read;
// - unconnected pings and pongs are raw datagrams on the same socket that
//   start with kUnconnectedMagic (no ENet datagram can: its first two bytes
//   would name peer 4095 with compression on);
// - a remote procedure call is a game packet of its own: [ID_TIMESTAMP, time]
//   ID_RPC, name length (8 bits), name, bit count (32 bits), the bits.
// Every number is big-endian. Decoders check every length before they read.
//
// The handshake, client (C) and server (S):
//   C->S Hello      version, GUID, C's own address, flags, C's X25519 key, C's time
//   S->C Challenge  GUID, flags (sealed?), C's address as S sees it, S's own
//                   address, S's X25519 key when sealed, C's time echoed, S's time
//   C->S Auth       S's address as C sees it, S's time echoed, C's time, password
//   S->C Accept | Refuse(reason)
// A server that seals sends everything after Challenge sealed, and opens
// everything after Hello; so does the client after Challenge. Round trips and
// clock offsets come from the echoed times, later from Ping and Pong.

#include "Platform/RakNet/RakNetTypes.h"

#include <cstddef>
#include <cstdint>

namespace RakNet
{
class BitStream;
}

namespace transport
{
constexpr uint32_t kConnectData = 0x5A52564Eu;
constexpr uint16_t kProtocolVersion = 1;
constexpr uint8_t kControlChannel = 32;
constexpr size_t kChannelCount = 33;
constexpr size_t kPublicKeyBytes = 32;
constexpr size_t kMaximumPasswordBytes = 256;
// The notice a peer that closes in order gives with its ENet disconnect.
constexpr uint32_t kDisconnectNotice = 19;

enum ControlType : uint8_t
{
    kHello = 1,
    kChallenge = 2,
    kAuth = 3,
    kAccept = 4,
    kRefuse = 5,
    kPing = 6,
    kPong = 7,
};

enum HelloFlags : uint8_t
{
    kHelloRequiresSealing = 1,
};
enum ChallengeFlags : uint8_t
{
    kChallengeSealed = 1,
};

struct HelloFrame
{
    uint16_t version = kProtocolVersion;
    uint64_t guid = 0;
    SystemAddress internalAddress;
    uint8_t flags = 0;
    uint8_t publicKey[kPublicKeyBytes] = {};
    RakNetTime time = 0;
};

struct ChallengeFrame
{
    uint64_t guid = 0;
    uint8_t flags = 0;
    SystemAddress seenAddress;
    SystemAddress internalAddress;
    uint8_t publicKey[kPublicKeyBytes] = {};  // only when sealed
    RakNetTime echoTime = 0;
    RakNetTime time = 0;
};

struct AuthFrame
{
    SystemAddress seenAddress;
    RakNetTime echoTime = 0;
    RakNetTime time = 0;
    uint16_t passwordLength = 0;
    uint8_t password[kMaximumPasswordBytes] = {};
};

struct RefuseFrame
{
    uint8_t reason = 0;  // the identifier the connecting side reports
};

struct PingFrame
{
    RakNetTime time = 0;
};

struct PongFrame
{
    RakNetTime echoTime = 0;
    RakNetTime time = 0;
};

// Encoders append the frame (its type byte first) to out.
void EncodeHello(const HelloFrame& frame, RakNet::BitStream& out);
void EncodeChallenge(const ChallengeFrame& frame, RakNet::BitStream& out);
void EncodeAuth(const AuthFrame& frame, RakNet::BitStream& out);
void EncodeAccept(RakNet::BitStream& out);
void EncodeRefuse(const RefuseFrame& frame, RakNet::BitStream& out);
void EncodePing(const PingFrame& frame, RakNet::BitStream& out);
void EncodePong(const PongFrame& frame, RakNet::BitStream& out);

// The type of a control frame; 0 when empty.
uint8_t ControlFrameType(const uint8_t* data, size_t length);
// Decoders take the whole frame, its type byte first; false for a frame of
// another type, too short or too long, or with a field out of its range.
bool DecodeHello(const uint8_t* data, size_t length, HelloFrame& frame);
bool DecodeChallenge(const uint8_t* data, size_t length, ChallengeFrame& frame);
bool DecodeAuth(const uint8_t* data, size_t length, AuthFrame& frame);
bool DecodeAccept(const uint8_t* data, size_t length);
bool DecodeRefuse(const uint8_t* data, size_t length, RefuseFrame& frame);
bool DecodePing(const uint8_t* data, size_t length, PingFrame& frame);
bool DecodePong(const uint8_t* data, size_t length, PongFrame& frame);

// Unconnected datagrams: the magic, the identifier (ID_PING or ID_PONG), a
// flag byte, a time and a GUID; a pong is no longer than its ping.
constexpr uint8_t kUnconnectedMagic[6] = {0xFF, 0xFF, 'Z', 'R', 'V', 'N'};
constexpr size_t kUnconnectedBytes = 24;
enum UnconnectedFlags : uint8_t
{
    kOnlyReplyWhenAccepting = 1,
};
struct UnconnectedFrame
{
    uint8_t identifier = 0;
    uint8_t flags = 0;
    RakNetTime time = 0;  // a ping's send time; echoed by the pong
    uint64_t guid = 0;    // the sender's
};
// Writes kUnconnectedBytes bytes.
void EncodeUnconnected(const UnconnectedFrame& frame, uint8_t* out);
// Whether the datagram is one of ours at all (then ENet never sees it).
bool IsUnconnectedDatagram(const uint8_t* data, size_t length);
bool DecodeUnconnected(const uint8_t* data, size_t length, UnconnectedFrame& frame);

// A remote procedure call's packet.
constexpr size_t kMaximumRPCNameLength = 255;
struct RPCFrame
{
    bool hasTimestamp = false;
    RakNetTime timestamp = 0;
    const char* name = nullptr;  // inside the packet, not terminated
    size_t nameLength = 0;
    const uint8_t* bits = nullptr;
    BitSize_t bitCount = 0;
};
// False (nothing written) for a name that is empty or longer than 255.
bool EncodeRPC(const char* name, const RakNet::BitStream* arguments, const RakNetTime* timestamp,
               RakNet::BitStream& out);
bool DecodeRPC(const uint8_t* data, size_t length, RPCFrame& frame);
} // namespace transport

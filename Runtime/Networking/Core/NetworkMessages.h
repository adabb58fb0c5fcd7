#pragma once
// The engine's own messages over the transport, field by field. Each record
// writes itself whole, its identifier byte first, and reads itself from a
// stream positioned at its identifier: a reader returns false for another
// identifier or a packet too short for its fields, and checks every count
// against the bits that remain before it allocates. Numbers are big-endian,
// flags one bit, addresses 48 bits, view identifiers their compact form.
//
//   ClientInitReply reply;                         // the server's answer to 131
//   reply.Write(stream);
//   ...
//   RakNet::BitStream in(packet->data, packet->length, false);
//   if (!reply.Read(in)) ...                       // refused: short or not a 129

#include "Platform/RakNet/RakNetTypes.h"
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Strings/GUID.h"
#include "Runtime/Networking/Core/NetworkViewID.h"

#include <cstddef>
#include <cstdint>

namespace RakNet
{
class BitStream;
}

// The engine's identifiers; those below 127 are the transport's (Platform/RakNet/MessageIdentifiers.h).
enum NetworkMessageIdentifier : uint8_t
{
    ID_USER_ENGINE_STATE_UPDATE = 127,
    ID_USER_ENGINE_STATE_DELTA = 128,
    ID_USER_CLIENT_INIT_REPLY = 129,
    ID_USER_REMOVE_RPCS = 130,
    ID_USER_CLIENT_INIT = 131,
    ID_USER_PROXY_CLIENT_INIT = 132,
    ID_USER_PROXY_CLIENT_MESSAGE = 133,
    ID_USER_PROXY_HEADER = 134,
    ID_USER_PROXY_RELAYED = 135,
    ID_USER_PROXY_INIT = 136,
    // The master server's own (Runtime/Networking/Managers/MasterServerInterface.h):
    // 200 the host's row identifier (int32); 201 a redirection: the new master
    // server's address, then the facilitator's; 202 a text: its length (uint32), then its bytes.
    ID_MASTERSERVER_HOST_IDENTIFIER = 200,
    ID_MASTERSERVER_REDIRECT = 201,
    ID_MASTERSERVER_MSG = 202,
    ID_TESTER_REQUEST = 253,
    ID_TESTER_PORT_BLOCKED = 254,
};

constexpr int32_t kNetworkProtocolVersion = 1;

// The identifier a packet is dispatched on: its first byte, or, when that is
// ID_TIMESTAMP and the packet is longer than 9 bytes, its tenth. 0 for an empty packet.
uint8_t GetPacketIdentifier(const uint8_t* data, size_t length);

// 131, client to server.
struct ClientInitRequest
{
    int32_t protocolVersion = kNetworkProtocolVersion;

    void Write(RakNet::BitStream& stream) const;
    bool Read(RakNet::BitStream& stream);
};

// 132, client to the relay proxy. The password travels only when it is not
// empty (a 0 bit otherwise), and in the clear unless the link is sealed.
struct ProxyClientInit
{
    int32_t protocolVersion = kNetworkProtocolVersion;
    SystemAddress serverAddress;
    EngineString password;
    bool useNat = false;
    int32_t trailer = 1;

    void Write(RakNet::BitStream& stream) const;
    bool Read(RakNet::BitStream& stream);
};

// 131 as our relay proxy passes a client's join on inside 135: the request,
// then the connect password the client gave the proxy in its 132 (the same
// field: a 0 bit when empty), so that a server with a password checks it for
// relayed clients too. A join without the field gave no password.
struct RelayedClientInit
{
    int32_t protocolVersion = kNetworkProtocolVersion;
    EngineString password;

    void Write(RakNet::BitStream& stream) const;
    bool Read(RakNet::BitStream& stream);
};

// 129, server to a new client: its player ID and its first view-ID batches.
struct ClientInitReply
{
    int32_t version = kNetworkProtocolVersion;
    int32_t serverPlayerID = 0;
    int32_t clientPlayerID = 0;
    uint32_t batchSize = 0;
    dynamic_array<uint32_t> batches{kMemNetwork};

    // How many batches a new client gets: enough for the minimum of allocatable identifiers.
    static uint32_t BatchCount(int minimumAllocatable, int batchSize);

    void Write(RakNet::BitStream& stream) const;
    bool Read(RakNet::BitStream& stream);
};

// 134, in front of a message the server sends to a client through the relay proxy.
struct RelayHeader
{
    SystemAddress finalReceiver;

    void Write(RakNet::BitStream& stream) const;
    bool Read(RakNet::BitStream& stream);
};

// 135, proxy to server: a relayed client's message, which starts at byte 7.
struct RelayedEnvelope
{
    static constexpr size_t kInnerOffset = 7;

    SystemAddress client;
    // The inner message's identifier: byte 7, or byte 16 behind a timestamp.
    uint8_t innerIdentifier = 0;

    // Refuses a packet that is not a 135 or ends before its inner identifier.
    bool Read(const uint8_t* data, size_t length);
    // Writes the envelope's head; the inner message's bytes follow it.
    void WriteHead(RakNet::BitStream& stream) const;
};

// 136, server to proxy: asks for a relay port.
struct ProxyRegistration
{
    int32_t version = 1;

    void Write(RakNet::BitStream& stream) const;
    bool Read(RakNet::BitStream& stream);
};

// 136, proxy to server: the proxy's version and the relay port (0: none free).
struct ProxyAnswer
{
    int32_t proxyVersion = 1;
    uint16_t relayPort = 0;

    void Write(RakNet::BitStream& stream) const;
    bool Read(RakNet::BitStream& stream);
};

// 130, client to server: remove buffered calls.
struct RemoveRPCsRequest
{
    int32_t playerID = -1;  // -1: every player
    NetworkViewID viewID;   // unassigned: every view
    uint32_t groupMask = 0xFFFFFFFFu;

    void Write(RakNet::BitStream& stream) const;
    bool Read(RakNet::BitStream& stream);
};

// The head of a state update (127, 128): [133 through the proxy] [27 and the
// time] identifier, view identifier; the view's payload follows. Reading
// starts after the proxy byte, which the proxy takes off.
struct StateUpdateHead
{
    bool throughProxy = false;
    bool hasTimestamp = true;
    RakNetTime timestamp = 0;
    uint8_t identifier = ID_USER_ENGINE_STATE_UPDATE;
    NetworkViewID viewID;

    void Write(RakNet::BitStream& stream) const;
    bool Read(RakNet::BitStream& stream);
};

// The arguments of "__RPCNetworkInstantiate".
struct NetworkInstantiateArguments
{
    static constexpr uint8_t kGameObjectIndex = 255;
    // The most view identifiers a payload may carry (a reader refuses more).
    static constexpr int32_t kMaximumViewIDs = 4096;

    int32_t group = 0;
    GUID prefab;
    uint8_t componentIndex = kGameObjectIndex;
    Vector3f position;
    Quaternionf rotation;
    dynamic_array<NetworkViewID> viewIDs{kMemNetwork};

    void Write(RakNet::BitStream& stream) const;
    bool Read(RakNet::BitStream& stream);
};

// The arguments of "__RPCNetworkDestroy".
struct NetworkDestroyArguments
{
    NetworkViewID viewID;

    void Write(RakNet::BitStream& stream) const;
    bool Read(RakNet::BitStream& stream);
};

// The arguments of "__RPCRequestViewIDBatch": none.
struct RequestViewIDBatchArguments
{
    void Write(RakNet::BitStream&) const {}
    bool Read(RakNet::BitStream&) { return true; }
};

// The arguments of "__RPCReceiveViewIDBatch".
struct ReceiveViewIDBatchArguments
{
    uint32_t batch = 0;

    void Write(RakNet::BitStream& stream) const;
    bool Read(RakNet::BitStream& stream);
};

// 253, client to the connection tester: the port to test (0: none).
struct TesterRequest
{
    int32_t port = 0;

    void Write(RakNet::BitStream& stream) const;
    bool Read(RakNet::BitStream& stream);
};

// The connection tester's answers: 108 and the NAT type in byte 1, or 254 alone.
struct TesterAnswer
{
    uint8_t identifier = 0;
    uint8_t natType = 0;  // as sent; only 0 to 4 name a type

    bool Read(const uint8_t* data, size_t length);
};

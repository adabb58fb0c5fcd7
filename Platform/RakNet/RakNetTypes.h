#pragma once
// The transport's small value types: addresses, peer identities, the packets
// it hands out and what a remote procedure receives.

#include "Platform/RakNet/RemoteClock.h"

#include <cstdint>

class RakPeerInterface;

// Milliseconds of RakNet::GetTime.
typedef uint64_t RakNetTime;
// Bit counts and offsets of bit streams.
typedef uint32_t BitSize_t;

#define BITS_TO_BYTES(x) (((x) + 7) >> 3)
#define BYTES_TO_BITS(x) ((x) << 3)

// An IPv4 address and UDP port. binaryAddress holds the address in network
// byte order (the first dotted number in its lowest byte), port in host order.
struct SystemAddress
{
    uint32_t binaryAddress;
    unsigned short port;

    SystemAddress() : binaryAddress(0xFFFFFFFFu), port(0xFFFF) {}
    SystemAddress(uint32_t address, unsigned short portNumber) : binaryAddress(address), port(portNumber) {}
    // From dotted text (no name lookup); an unparsable text gives address 0.
    SystemAddress(const char* dottedAddress, unsigned short portNumber);

    // "a.b.c.d:port", or "a.b.c.d" without the port; the unassigned address
    // reads "UNASSIGNED_SYSTEM_ADDRESS". The buffer is the calling thread's
    // own and holds the text until its next call.
    const char* ToString(bool writePort = true) const;
    // The same into dest, which holds at least 22 characters.
    void ToString(bool writePort, char* dest) const;
    // Dotted text, or a host name looked up through the system resolver
    // (blocking); false when neither gives an IPv4 address (the address is
    // then left as it was).
    bool SetBinaryAddress(const char* host);

    bool operator==(const SystemAddress& other) const
    {
        return binaryAddress == other.binaryAddress && port == other.port;
    }
    bool operator!=(const SystemAddress& other) const { return !(*this == other); }
    bool operator<(const SystemAddress& other) const
    {
        return binaryAddress < other.binaryAddress || (binaryAddress == other.binaryAddress && port < other.port);
    }
};

extern const SystemAddress UNASSIGNED_SYSTEM_ADDRESS;

// A peer's identity: 64 random bits drawn when its transport starts.
struct RakNetGUID
{
    uint64_t g;

    RakNetGUID() : g(~uint64_t(0)) {}
    explicit RakNetGUID(uint64_t value) : g(value) {}

    // The decimal text of g; the buffer is the calling thread's own.
    const char* ToString() const;
    // The same into dest, which holds at least 21 characters.
    void ToString(char* dest) const;
    // Decimal text; false (g unchanged) for anything else.
    bool FromString(const char* text);

    bool operator==(const RakNetGUID& other) const { return g == other.g; }
    bool operator!=(const RakNetGUID& other) const { return g != other.g; }
    bool operator<(const RakNetGUID& other) const { return g < other.g; }
};

extern const RakNetGUID UNASSIGNED_RAKNET_GUID;

// One socket to open: the port (0: any free one) and the local address to
// bind it to (empty: every interface).
struct SocketDescriptor
{
    SocketDescriptor() : port(0), hostAddress{} {}
    SocketDescriptor(unsigned short portNumber, const char* host);

    unsigned short port;
    char hostAddress[32];
};

// What Receive hands out: the message (its identifier in data[0]) and who sent
// it. Give it back with DeallocatePacket.
struct Packet
{
    SystemAddress systemAddress;
    RakNetGUID guid;
    unsigned int length;
    BitSize_t bitSize;
    unsigned char* data;
    // The sender's clock as the connection it came through knew it on
    // arrival (not measured for what no connection brought): converts a time
    // the message carries past its first byte. A leading ID_TIMESTAMP is
    // already converted.
    RakNet::RemoteClock senderClock;
};

// What a registered remote procedure receives. input and functionName stay
// valid only during the call.
struct RPCParameters
{
    unsigned char* input;
    BitSize_t numberOfBitsOfData;
    SystemAddress sender;
    RakPeerInterface* recipient;
    // The sender's timestamp converted to this peer's clock; 0 without one.
    RakNetTime remoteTimestamp;
    char* functionName;
};

typedef void (*RPCFunction)(RPCParameters* parameters);

// The transport peer over ENet (the only code that includes it). One ENet
// host per started peer, serviced by a thread of its own; every ENet call is
// made under m_Lock, by that thread or by a caller's Send, Connect or Close.
// Arrived packets wait in a queue with a lock of its own, so the game's
// Receive never waits for the network. Wire formats: TransportFrames.h.

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/GetTime.h"
#include "Platform/RakNet/Internal/TransportCrypto.h"
#include "Platform/RakNet/Internal/TransportFrames.h"
#include "Platform/RakNet/MessageIdentifiers.h"
#include "Platform/RakNet/PluginInterface.h"
#include "Platform/RakNet/RakPeerInterface.h"
#include "Platform/RakNet/RemoteClock.h"

#include <enet/enet.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace
{
using namespace transport;

// Caps on what one remote system can make this peer hold.
constexpr size_t kMaximumMessageBytes = 4 * 1024 * 1024;
// Applied in three places: as ENet's own cap on waiting data, to messages held back before the
// Accept, and to m_Queue in PublishArrived. The queue's count restarts when a reader takes the
// batch, so one connection can have up to this much in m_Queue while an earlier batch still sits
// in m_Taken.
constexpr size_t kMaximumWaitingBytes = 16 * 1024 * 1024;  // per connection, received and not yet read
// A count, not bytes: each pong is queued under key 0 with an accounted size of 1. Pongs past the
// limit are dropped and no connection is closed for them.
constexpr size_t kMaximumUnconnectedWaiting = 1024;         // pongs not yet read
// Send checks it before posting and returns false instead of waiting. Control frames made by
// SendData are counted in the backlog but not held to the limit.
constexpr size_t kMaximumBacklogBytes = 16 * 1024 * 1024;   // per connection, sent and not yet handed to ENet
// What one connection has in ENet at a time; the rest waits in its backlog.
// ENet walks its whole queue on every send, so a burst handed over at once
// would cost it time in proportion to the burst at every pass.
constexpr size_t kInENetPackets = 1024;
// Tested before a message is handed over, not after, so a single message may overshoot it: with
// 262143 bytes in ENet a 4 MB message still goes in. Without that, a message longer than the limit
// could never leave the backlog.
constexpr size_t kInENetBytes = 256 * 1024;
// Compared with the length after the seal is taken off: 1024 bytes are copied, 1025 stay in ENet's
// packet.
constexpr size_t kCopiedMessageBytes = 1024;
// ENet slots beyond the connection count, so that a full peer can still say so.
constexpr size_t kRefusalSlots = 2;
// Milliseconds, like the times below. SetTimeoutTime also falls back to it when given 0.
constexpr RakNetTime kDefaultTimeout = 10000;
// Covers the whole exchange: the deadline is set when ENet connects and is not renewed by later
// frames, so on each side Hello, Challenge, Auth and Accept share these ten seconds.
constexpr RakNetTime kHandshakeTime = 10000;
// Counted from the last ping sent, and for the first one from the moment the connection is
// accepted.
constexpr RakNetTime kOccasionalPingInterval = 2000;
// Service passes can follow each other faster than this, as each Send may wake the thread;
// RunTimers then runs in just some of them.
constexpr RakNetTime kTimerInterval = 5;
// Used while there are no connections. Connect calls Wake, so a new attempt does not sit out this
// wait.
constexpr int kIdleWaitMilliseconds = 100;

// The peer whose host the calling thread services: ENet's intercept
// callback has no context of its own.
thread_local class RakPeer* t_ServicingPeer = nullptr;

// Takes a lock that the game's threads hold only for a moment (to post a
// message, to take the arrived ones) but may take in a tight loop: spinning
// for it gets it between two of their turns, where sleeping on it would let
// such a loop win it again and again.
void SpinLock(std::mutex& lock)
{
    // Returns with the lock held; the caller unlocks it or adopts it in a guard. The first 65
    // failed tries repeat at once, later ones give up the processor between tries.
    for (int spins = 0; !lock.try_lock(); ++spins)
        if (spins > 64)
            sched_yield();
}

// Packs an address into 48 bits, so two different address and port pairs cannot share a key. With
// binaryAddress 0x0100007F and port 7777 (0x1E61) the key is 0x0100007F1E61. Key 0 would need
// address 0 and port 0; that value marks packets that belong to no connection.
uint64_t AddressKey(const SystemAddress& address)
{
    return (uint64_t(address.binaryAddress) << 16) | address.port;
}

// Both types hold the address in network byte order and the port in host order, so the fields are
// copied across with no swapping, here and in ToENet.
SystemAddress FromENet(const ENetAddress& address)
{
    return SystemAddress(address.host, address.port);
}

ENetAddress ToENet(const SystemAddress& address)
{
    ENetAddress result;
    result.host = address.binaryAddress;
    result.port = address.port;
    return result;
}

// A packet handed to the game: the Packet first, so the game's pointer is ours.
struct InternalPacket
{
    Packet packet;
    ENetPacket* enet;   // the received ENet packet the data lies in, or null
    uint64_t key;       // whose waiting data it counts against (0: unconnected)
    size_t accounted;   // how much it counts
};

// One allocation holds the header and, right behind it, `storage` bytes for the data. A caller
// that lends an ENet packet asks for 0 bytes and points packet.data into that packet afterwards.
// Returns null when memory runs out; length, bitSize and the sender are left for the caller to
// fill in.
InternalPacket* NewPacket(size_t storage)
{
    InternalPacket* p = static_cast<InternalPacket*>(std::malloc(sizeof(InternalPacket) + storage));
    if (p == nullptr)
        return nullptr;
    // malloc runs no constructor, so the Packet part is constructed in place and the plain fields
    // after it are set by hand. A field added to InternalPacket needs its own line here.
    new (&p->packet) Packet();
    p->enet = nullptr;
    p->key = 0;
    p->accounted = 0;
    p->packet.data = reinterpret_cast<unsigned char*>(p + 1);
    return p;
}

// For a large message the data lies inside the ENet packet, which goes first; for a copied one it
// lies behind the header and goes with it. free matches the malloc in NewPacket. DeallocatePacket
// runs this on the game's thread, without m_Lock.
void FreePacket(InternalPacket* p)
{
    if (p->enet != nullptr)
        enet_packet_destroy(p->enet);
    std::free(p);
}

// The machine's first IPv4 address that is not the loopback one, else the loopback.
uint32_t FirstLocalAddress()
{
    // The result is in network byte order, as ENet and SystemAddress hold it. This starting value
    // is also the answer when the interfaces cannot be listed or none has another IPv4 address.
    uint32_t found = htonl(INADDR_LOOPBACK);
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return found;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        // An interface without an address has a null ifa_addr, so the null test must come before
        // the family is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const uint32_t address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
        if (address != htonl(INADDR_LOOPBACK))
        {
            found = address;
            break;
        }
    }
    freeifaddrs(list);
    return found;
}

// "a.b.c.d" against a ban pattern whose parts may be "*".
bool MatchesBan(const std::string& pattern, const char* address)
{
    const char* p = pattern.c_str();
    const char* a = address;
    for (;;)
    {
        const char* pEnd = std::strchr(p, '.');
        const char* aEnd = std::strchr(a, '.');
        const size_t pLength = pEnd ? size_t(pEnd - p) : std::strlen(p);
        const size_t aLength = aEnd ? size_t(aEnd - a) : std::strlen(a);
        const bool wild = pLength == 1 && p[0] == '*';
        if (wild && pEnd == nullptr)
            return true;  // a last "*" matches the rest
        // The lengths are compared first, so that "1" does not match the beginning of "10".
        if (!wild && (pLength != aLength || std::strncmp(p, a, pLength) != 0))
            return false;
        if (pEnd == nullptr || aEnd == nullptr)
            return pEnd == nullptr && aEnd == nullptr;
        p = pEnd + 1;
        a = aEnd + 1;
    }
}

// A connection's sending side: what it has handed to ENet and ENet has not
// yet let go of (acknowledged, or sent when unreliable), under the peer's
// lock as all of ENet, and what waits to be handed over (`queued`, bytes),
// which callers of Send add to. The connection, its route and every block
// on its way hold a reference, so the gauge outlives a connection whose
// packets ENet frees later.
struct SendGauge
{
    // Starts at 1 for the Connection that creates the gauge; AddRoute, Send and SendData add their
    // own.
    std::atomic<int> references{1};
    // Plain numbers, since `packets` and `bytes` change under m_Lock. `references` and `queued`
    // are atomic because Send changes them under m_SendLock while the service side changes them
    // without it.
    size_t packets = 0;
    size_t bytes = 0;
    std::atomic<size_t> queued{0};
};

// Whoever drops the last reference deletes the gauge, so a caller must not touch it afterwards
// unless it holds another reference.
void ReleaseGauge(SendGauge* gauge)
{
    if (--gauge->references == 0)
        delete gauge;
}

// One message on its way. A caller of Send copies the message into a block
// (with room for the seal) and leaves it in the peer's outbox; the service
// thread seals it, queues it in its connection's backlog, and lends ENet the
// bytes, freeing the block when ENet lets go of them. So callers never wait
// for the service thread, and every allocation ENet makes for a sent message
// is made and freed on the service thread.
struct OutgoingBlock
{
    SendGauge* gauge;      // a reference
    // Looked up again in DrainOutbox, since the connection may have gone, or been replaced by a
    // new one at the same address, between posting and draining.
    uint64_t destination;  // the connection's address key, while in the outbox
    size_t messageLength;
    // Always the amount this block adds to the gauge's `queued`. Enqueue raises both by the seal's
    // overhead, so that the later subtraction takes away exactly what was added.
    size_t length;         // on the wire: sealed, or the message itself
    enet_uint32 flags;
    uint8_t channel;
    uint8_t kind;  // SealKind
    bool sealed;
};

// The bytes behind the header are laid out as room for the seal's header, then the message, then
// the rest of kSealOverhead. Sealing therefore writes into the same block and needs no second
// allocation.
uint8_t* BlockBytes(OutgoingBlock* block)
{
    return reinterpret_cast<uint8_t*>(block + 1);
}
// The message lies behind room for the seal's header; a plain block goes on the wire from there.
uint8_t* BlockMessage(OutgoingBlock* block)
{
    return BlockBytes(block) + kSealHeaderBytes;
}
// Meaningful for sending once Enqueue has run: a sealed block goes out from its first byte, an
// unsealed one skips the unused header room.
uint8_t* BlockWire(OutgoingBlock* block)
{
    return block->sealed ? BlockBytes(block) : BlockMessage(block);
}

// Copies the message, so the caller may reuse or wipe its buffer as soon as this returns. The
// block starts uncounted and without a gauge; whoever posts it must count it and take a reference.
// Returns null when memory runs out.
OutgoingBlock* NewBlock(const uint8_t* message, size_t length, enet_uint32 flags, SealKind kind, uint8_t channel)
{
    OutgoingBlock* block = static_cast<OutgoingBlock*>(std::malloc(sizeof(OutgoingBlock) + length + kSealOverhead));
    if (block == nullptr)
        return nullptr;
    block->gauge = nullptr;
    block->destination = 0;
    block->messageLength = length;
    block->length = length;
    // This flag makes ENet use the given bytes where they lie. The block must therefore outlive
    // the ENet packet, and it is ReleaseSent that frees it.
    block->flags = flags | ENET_PACKET_FLAG_NO_ALLOCATE;
    block->channel = channel;
    block->kind = kind;
    block->sealed = false;
    std::memcpy(BlockMessage(block), message, length);
    return block;
}

// Gives the block back: what it counted waits no more.
void DropBlock(OutgoingBlock* block)
{
    // The subtraction comes before the release, because the release may delete the gauge. This is
    // for blocks not yet handed to ENet; FeedBacklog has already taken a handed-over block out of
    // `queued`, so that one must end in ReleaseSent instead.
    if (block->gauge != nullptr)
    {
        block->gauge->queued -= block->length;
        ReleaseGauge(block->gauge);
    }
    std::free(block);
}

// ENet calls this when it destroys a sent packet, whether acknowledged, discarded or refused.
// Lowering the counts is what lets FeedBacklog move the next blocks. It works through the block's
// own gauge and not through the Connection, which may be gone by then.
void ENET_CALLBACK ReleaseSent(ENetPacket* packet)
{
    OutgoingBlock* block = static_cast<OutgoingBlock*>(packet->userData);
    SendGauge* gauge = block->gauge;
    --gauge->packets;
    gauge->bytes -= block->length;
    ReleaseGauge(gauge);
    std::free(block);
}

// How a reliability travels on ENet, and the seal kind that matches it.
void Transmission(PacketReliability reliability, enet_uint32& flags, SealKind& kind)
{
    // ENet delivers unsequenced packets as they come, and drops sequenced ones that arrive after a
    // newer one. The default case sends the remaining reliabilities, RELIABLE_ORDERED among them,
    // as reliable packets, which ENet hands over in order within their channel.
    switch (reliability)
    {
    case UNRELIABLE:
        flags = ENET_PACKET_FLAG_UNSEQUENCED;
        kind = kSealUnsequenced;
        break;
    case UNRELIABLE_SEQUENCED:
        // A message longer than a datagram stays unreliable: its pieces too.
        flags = ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT;
        kind = kSealSequenced;
        break;
    default:
        flags = ENET_PACKET_FLAG_RELIABLE;
        kind = kSealReliable;
        break;
    }
}

// One remote system, from the first attempt to the last packet. Ours go kConnecting,
// kAwaitChallenge, kAwaitAccept, kConnected; theirs go kAwaitHello, kAwaitAuth, kConnected.
// m_Connections owns the object; m_ByAddress and the ENet peer's `data` hold plain pointers to it,
// which have to be cleared before it is freed.
struct Connection
{
    enum State
    {
        kConnecting,      // ours: ENet connect attempts
        kAwaitChallenge,  // ours: Hello sent
        kAwaitAccept,     // ours: Auth sent
        kAwaitHello,      // theirs: ENet connected
        kAwaitAuth,       // theirs: Challenge sent
        kConnected,
        kClosing,  // closed by us in order, waiting for ENet to finish
        kRefused,  // refused (either way), waiting for ENet to finish
    };

    // Does not touch `peer`: RemoveConnection or Shutdown must have cleared peer->data before, or
    // ENet's next event would carry a pointer to freed memory.
    ~Connection()
    {
        // The vector would give its memory back with the characters still in it, so they are
        // overwritten first.
        if (!password.empty())
            Cleanse(password.data(), password.size());
        for (InternalPacket* p : pending)
            FreePacket(p);
        for (OutgoingBlock* block : backlog)
            DropBlock(block);
        ReleaseGauge(gauge);
    }

    // Null once ENet has ended the connection or this side has let go of the peer, so code that
    // sends tests it first.
    ENetPeer* peer = nullptr;
    SystemAddress address;
    RakNetGUID guid;
    bool incoming = false;
    State state = kConnecting;
    // Used by the handshake states and by kClosing and kRefused. In kConnecting `nextAttempt` is
    // the timer, and a connected system has none here, as ENet watches its timeout.
    RakNetTime deadline = 0;
    RakNetTime timeout = kDefaultTimeout;

    // Counts the running attempt too. With 3, the first attempt starts at 3, the next two start as
    // the count drops to 2 and 1, and reaching 0 reports the failure: three attempts in all.
    unsigned attemptsLeft = 0;
    RakNetTime attemptInterval = 0;
    // 0 means that the request has not gone out yet; ServicePass then sets the real time at the
    // end of its pass.
    RakNetTime nextAttempt = 0;
    // What we send to the other side, filled for outgoing connections. It is kept through the
    // handshake, then wiped in OnAccept, or in the destructor when the attempt fails.
    std::vector<char> password;

    // Made by Connect for our side of the exchange. It stays null for incoming connections, whose
    // keys live just for the length of OnHello.
    std::unique_ptr<KeyAgreement> keys;
    // Null means that frames travel as they are. Once it is set, Enqueue seals what goes out and
    // both OnControl and Deliver open what comes in, so the moment of setting it must match the
    // other side's.
    std::unique_ptr<PacketSeal> seal;

    // The times sent in our Hello or Challenge. The answer must echo the value exactly, which ties
    // it to this handshake and also gives the first round trip.
    RakNetTime helloTime = 0;
    RakNetTime challengeTime = 0;
    // Milliseconds; -1 until a round trip has been measured, which is also what GetLastPing gives
    // for an unknown address.
    int lastPing = -1;
    RakNet::RemoteClock clock;
    RakNetTime nextPing = 0;
    // The address the other side reports as its own; `seenAs` is ours as the other side sees it.
    // They differ from the plain addresses when a router translates between the two.
    SystemAddress theirInternal;
    SystemAddress seenAs;

    // What the server sent after accepting us that overtook its Accept.
    std::vector<InternalPacket*> pending;
    // Counts bytes as they came over the network, seal included, and is raised before the limit is
    // checked.
    size_t pendingBytes = 0;

    SendGauge* gauge = new SendGauge;
    std::deque<OutgoingBlock*> backlog;
    // Listed in the peer's routes: Send may address it.
    bool routed = false;
};

// The methods without `override` that touch ENet or the connections expect m_Lock to be held, and
// it is not recursive, so they must not call the public ones that take it. Within m_Lock,
// m_SendLock or m_QueueLock may be taken, not the other way round. Plugins and remote procedures
// are called with none of the peer's locks held, so they may call the peer.
class RakPeer final : public RakPeerInterface
{
public:
    RakPeer();
    ~RakPeer() override;

    bool Startup(unsigned short maxConnections, int threadSleepTimer, SocketDescriptor* socketDescriptors,
                 unsigned socketDescriptorCount, int threadPriority) override;
    void Shutdown(unsigned int blockDuration, unsigned char orderingChannel,
                  PacketPriority disconnectionNotificationPriority) override;
    bool IsActive() const override { return m_Active.load(); }
    void InitializeSecurity() override;
    void DisableSecurity() override;
    void SetMaximumIncomingConnections(unsigned short numberAllowed) override;
    void SetIncomingPassword(const char* passwordData, int passwordDataLength) override;
    void GetIncomingPassword(char* passwordData, int* passwordDataLength) override;
    bool Connect(const char* host, unsigned short remotePort, const char* passwordData, int passwordDataLength,
                 unsigned connectionSocketIndex, unsigned sendConnectionAttemptCount,
                 unsigned timeBetweenSendConnectionAttemptsMS, RakNetTime timeoutTime) override;
    void CloseConnection(const SystemAddress target, bool sendDisconnectionNotification, unsigned char orderingChannel,
                         PacketPriority disconnectionNotificationPriority) override;
    bool IsConnected(const SystemAddress address, bool includeInProgress, bool includeDisconnecting) override;
    void SetTimeoutTime(RakNetTime timeMS, const SystemAddress target) override;
    void AddToBanList(const char* IP, RakNetTime milliseconds) override;
    void RemoveFromBanList(const char* IP) override;
    void ClearBanList() override;
    bool IsBanned(const char* IP) override;
    bool Send(const char* data, const int length, PacketPriority priority, PacketReliability reliability,
              char orderingChannel, SystemAddress systemAddress, bool broadcast) override;
    bool Send(const RakNet::BitStream* bitStream, PacketPriority priority, PacketReliability reliability,
              char orderingChannel, SystemAddress systemAddress, bool broadcast) override;
    Packet* Receive() override;
    Packet* ReceiveIgnoreRPC() override;
    void DeallocatePacket(Packet* packet) override;
    void RegisterAsRemoteProcedureCall(const char* uniqueID, RPCFunction functionPointer) override;
    bool RPC(const char* uniqueID, const RakNet::BitStream* bitStream, PacketPriority priority,
             PacketReliability reliability, char orderingChannel, SystemAddress systemAddress, bool broadcast,
             RakNetTime* includedTimestamp) override;
    bool RPC(const char* uniqueID, const RakNet::BitStream* bitStream, PacketPriority priority,
             PacketReliability reliability, char orderingChannel, SystemAddress proxyAddress,
             RakNetTime* includedTimestamp, unsigned char relayIdentifier, SystemAddress finalReceiver) override;
    const char* HandleRPCPacket(const char* data, int length, SystemAddress sender) override;
    bool Ping(const char* host, unsigned short remotePort, bool onlyReplyOnAcceptingConnections,
              unsigned connectionSocketIndex) override;
    int GetLastPing(const SystemAddress systemAddress) const override;
    void SetOccasionalPing(bool doPing) override;
    SystemAddress GetInternalID(const SystemAddress systemAddress, const int index) const override;
    SystemAddress GetExternalID(const SystemAddress target) const override;
    RakNetGUID GetGuidFromSystemAddress(const SystemAddress input) const override;
    void PushBackPacket(const unsigned char* data, unsigned length, SystemAddress address,
                        RakNetGUID guid) override;
    void AttachPlugin(PluginInterface* plugin) override;
    void DetachPlugin(PluginInterface* plugin) override;

    // ENet's raw-datagram hook, on the servicing thread.
    void OnUnconnected(const ENetAddress& from, const uint8_t* data, size_t length);

private:
    void ServiceLoop();
    void ServicePass();
    void Wake();
    void RunTimers(RakNetTime now);
    void HandleEvent(const ENetEvent& event);
    void OnENetConnect(ENetPeer* peer, uint32_t data);
    void OnENetReceive(ENetPeer* peer, uint8_t channel, ENetPacket* packet);
    void OnENetDisconnect(ENetPeer* peer, uint32_t data);
    void OnControl(Connection* connection, ENetPacket* packet);
    void OnHello(Connection* connection, const uint8_t* data, size_t length);
    void OnChallenge(Connection* connection, const uint8_t* data, size_t length);
    void OnAuth(Connection* connection, const uint8_t* data, size_t length);
    void OnAccept(Connection* connection);
    void OnRefuse(Connection* connection, const uint8_t* data, size_t length);
    void OnPong(Connection* connection, const uint8_t* data, size_t length);
    void Deliver(Connection* connection, uint8_t channel, ENetPacket* packet, std::vector<InternalPacket*>& into);
    // The service thread's own sends (control frames), straight into the backlog.
    bool SendData(Connection* connection, const uint8_t* data, size_t length, PacketReliability reliability,
                  uint8_t channel);
    // Seals the block for its connection and queues it in the backlog.
    void Enqueue(Connection* connection, OutgoingBlock* block);
    // Moves what callers of Send left in the outbox into the backlogs.
    void DrainOutbox();
    void AddRoute(Connection* connection);
    void RemoveRoute(Connection* connection);
    void LockSending();
    // Moves a backlog into ENet as far as it has room; whole with `all`.
    bool FeedBacklog(Connection* connection, bool all);
    bool FeedBacklogs(bool all);
    void SendControl(Connection* connection, const RakNet::BitStream& frame, bool reliable);
    void SendPing(Connection* connection, RakNetTime now);
    void Refuse(Connection* connection, uint8_t reason);
    void Fail(Connection* connection, uint8_t identifier);
    bool StartAttempt(Connection* connection);
    void QueueSystem(uint8_t identifier, const SystemAddress& address, const RakNetGUID& guid,
                     const uint8_t* extra = nullptr, size_t extraLength = 0, uint64_t key = 0,
                     size_t accounted = 0);
    void PublishArrived();
    enum PeerAction
    {
        kLeavePeer,
        kResetPeer,
    };
    void RemoveConnection(Connection* connection, PeerAction action);
    Connection* FindConnected(const SystemAddress& address) const;
    Connection* FindByAddress(const SystemAddress& address) const;
    size_t CountedConnections() const;
    bool HasRoomForIncoming() const;
    // Why a connection that passed its other checks may not be let in yet (0: it may).
    uint8_t AdmissionRefusal(const Connection* connection) const;
    bool IsBannedAddress(const SystemAddress& address);
    void MeasureRoundTrip(Connection* connection, RakNetTime sent, RakNetTime remote, RakNetTime now);
    void ClearQueue();

    mutable std::mutex m_Lock;  // ENet, the connections and the settings below
    // Null means not started. Startup, Shutdown and the security setters decide by it under
    // m_Lock, while IsActive reads m_Active so as not to wait for that lock.
    ENetHost* m_Host = nullptr;
    std::atomic<bool> m_Active{false};
    std::thread m_Thread;
    std::atomic<bool> m_Running{false};
    int m_WakeFd = -1;
    std::atomic<bool> m_WakePending{false};
    // Written at the end of a pass and read by the next poll: the idle wait without connections,
    // else m_ThreadSleep.
    std::atomic<int> m_WaitMilliseconds{kIdleWaitMilliseconds};
    int m_ThreadSleep = 1;
    unsigned short m_MaxConnections = 0;
    // Starts at 0, so the peer lets nobody in until SetMaximumIncomingConnections raises it.
    unsigned short m_MaxIncoming = 0;
    std::vector<char> m_Password;
    // Changed just while the peer is stopped, so one run uses one setting for its handshakes.
    bool m_Sealing = false;
    bool m_OccasionalPing = false;
    RakNetTime m_DefaultTimeout = kDefaultTimeout;
    RakNetGUID m_Guid;
    SystemAddress m_InternalID;
    // Holds more than m_ByAddress: incoming systems still in their handshake and connections being
    // closed are here without an entry there.
    std::vector<std::unique_ptr<Connection>> m_Connections;
    // Ours in every state and theirs once connected: one per remote address.
    std::unordered_map<uint64_t, Connection*> m_ByAddress;
    struct Ban
    {
        std::string pattern;
        RakNetTime expires;  // 0: never
    };
    // Expired bans stay until IsBannedAddress next runs, which removes them before it compares.
    std::vector<Ban> m_Bans;
    std::vector<InternalPacket*> m_Arrived;  // this pass's, published at its end
    RakNetTime m_NextTimers = 0;

    // Arrived packets: the service thread appends to m_Queue; a reader takes
    // the whole queue into m_Taken at once and hands it out from there, so
    // the two meet once per batch, not once per packet. Locks are taken in
    // the order m_TakeLock or m_Lock, then m_QueueLock.
    // Sending: the connections Send may address, with their gauges (each a
    // reference), and the blocks Send left for the service thread. Send takes
    // only this lock; the service thread takes it inside m_Lock.
    std::mutex m_SendLock;
    // Filled by AddRoute when a connection is accepted and emptied by RemoveRoute. Send finds its
    // target here, so an address without an entry cannot be sent to.
    std::unordered_map<uint64_t, SendGauge*> m_Routes;
    std::vector<OutgoingBlock*> m_Outbox;

    std::mutex m_QueueLock;
    std::deque<InternalPacket*> m_Queue;
    // What each connection has in m_Queue (m_Taken is being read).
    std::unordered_map<uint64_t, size_t> m_Waiting;
    std::mutex m_TakeLock;
    std::deque<InternalPacket*> m_Taken;

    std::mutex m_RPCLock;
    std::unordered_map<std::string, RPCFunction> m_RPCs;

    std::mutex m_PluginLock;
    std::vector<PluginInterface*> m_Plugins;
    // The size of m_Plugins, readable without the lock, so that a Receive loop without plugins
    // skips m_PluginLock and the copying.
    std::atomic<size_t> m_PluginCount{0};
};

// ENet calls this for each datagram before parsing it. Returning 1 tells ENet that the datagram is
// dealt with; 0 lets ENet treat it as its own traffic.
int ENET_CALLBACK InterceptDatagram(ENetHost* host, ENetEvent*)
{
    if (t_ServicingPeer == nullptr || !IsUnconnectedDatagram(host->receivedData, host->receivedDataLength))
        return 0;
    t_ServicingPeer->OnUnconnected(host->receivedAddress, host->receivedData, host->receivedDataLength);
    return 1;
}

bool InitializeENet()
{
    // A static local is initialized once even when several peers start at the same time, and the
    // result is kept: after a failure later starts fail too, without another try.
    static const bool initialized = enet_initialize() == 0;
    return initialized;
}

RakPeer::RakPeer()
{
    // Never the unassigned GUID, never 0. From the kernel's generator: every
    // player makes a peer at start, and the crypto library's generator would
    // first load its configuration and providers (a millisecond and more)
    // for eight bytes; it stays the fallback.
    do
    {
        // The conditions run from left to right, so RandomBytes is asked when getrandom did not
        // fill the value, and the mixed number is used when both failed. The loop draws again if
        // the result is one of the two reserved values.
        if (getrandom(&m_Guid.g, sizeof(m_Guid.g), 0) != static_cast<ssize_t>(sizeof(m_Guid.g)) &&
            !RandomBytes(&m_Guid.g, sizeof(m_Guid.g)))
            m_Guid.g = (uint64_t(std::rand()) << 32) ^ uint64_t(reinterpret_cast<uintptr_t>(this)) ^ RakNet::GetTime();
    } while (m_Guid == UNASSIGNED_RAKNET_GUID || m_Guid.g == 0);
}

RakPeer::~RakPeer()
{
    // The service thread uses this object, and a std::thread destroyed while joinable ends the
    // program, so it has to be joined here. With a duration of 0 each connected system gets one
    // unacknowledged notice. A peer that was not started returns at once; otherwise plugins still
    // attached get OnShutdown, so they must still exist.
    Shutdown(0, 0, LOW_PRIORITY);
}

bool RakPeer::Startup(unsigned short maxConnections, int threadSleepTimer, SocketDescriptor* socketDescriptors,
                      unsigned socketDescriptorCount, int)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // A second start without a Shutdown in between is refused. Only the first socket descriptor is
    // read; an empty hostAddress in it listens on all interfaces.
    if (m_Host != nullptr || maxConnections == 0 || socketDescriptors == nullptr || socketDescriptorCount == 0 ||
        !InitializeENet())
        return false;
    ENetAddress bind;
    bind.host = ENET_HOST_ANY;
    bind.port = socketDescriptors[0].port;
    const char* hostAddress = socketDescriptors[0].hostAddress;
    if (hostAddress[0] != 0)
    {
        in_addr parsed;
        if (inet_pton(AF_INET, hostAddress, &parsed) != 1)
            return false;
        bind.host = parsed.s_addr;
    }
    // For 32 connections this asks ENet for 34 slots. In a spare one a system that finds the peer
    // full can still complete the ENet connection and be told the reason. ENet's own highest peer
    // number caps the sum.
    const size_t peers = std::min<size_t>(size_t(maxConnections) + kRefusalSlots, ENET_PROTOCOL_MAXIMUM_PEER_ID);
    m_Host = enet_host_create(&bind, peers, kChannelCount, 0, 0);
    if (m_Host == nullptr)
        return false;
    m_Host->intercept = InterceptDatagram;
    // The overhead is added so that a sealed message of the full 4 MB still fits.
    m_Host->maximumPacketSize = kMaximumMessageBytes + kSealOverhead;
    m_Host->maximumWaitingData = kMaximumWaitingBytes;
    // Wake writes to this descriptor and ServiceLoop polls it beside the socket. Non-blocking, so
    // that a read with nothing pending returns instead of stopping the service thread. If it
    // cannot be made the host is destroyed again, which leaves the peer not started and free to
    // try once more.
    m_WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_WakeFd < 0)
    {
        enet_host_destroy(m_Host);
        m_Host = nullptr;
        return false;
    }
    m_InternalID = FromENet(m_Host->address);
    // The wildcard address tells a remote system nothing, and this value is sent in the Hello and
    // the Challenge, so a real interface address takes its place.
    if (m_InternalID.binaryAddress == ENET_HOST_ANY)
        m_InternalID.binaryAddress = FirstLocalAddress();
    m_MaxConnections = maxConnections;
    m_ThreadSleep = threadSleepTimer > 0 ? threadSleepTimer : 1;
    m_NextTimers = 0;
    m_WakePending = false;
    m_WaitMilliseconds = kIdleWaitMilliseconds;
    // Must be true before the thread exists, or its loop could end before the first pass. The
    // thread polls without m_Lock, which works because m_Host and m_WakeFd are set above and stay
    // unchanged until it is joined.
    m_Running = true;
    m_Active = true;
    m_Thread = std::thread([this] { ServiceLoop(); });
    // Linux accepts thread names of at most 15 characters; this one has 12.
    pthread_setname_np(m_Thread.native_handle(), "ZarvoNetwork");
    return true;
}

// Stops the thread first and then, alone with ENet, says goodbye, frees the connections and closes
// the host. Packets not yet received by the game are discarded; those the game already holds stay
// valid until it deallocates them. A later Startup can open the peer again.
void RakPeer::Shutdown(unsigned int blockDuration, unsigned char, PacketPriority)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_Host == nullptr)
            return;
    }
    // Cleared before Wake, so that the woken thread sees it. The join happens with m_Lock
    // released, since the thread may need the lock to finish its pass and would otherwise be
    // waited for without end.
    m_Running = false;
    Wake();
    m_Thread.join();

    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // From here this thread runs ENet in place of the service thread. The datagram hook finds
        // its peer through this variable, so it is set for the loop below and cleared once the
        // host is gone.
        t_ServicingPeer = this;
        const RakNetTime now = RakNet::GetTime();
        if (blockDuration > 0)
        {
            // Tell every connected system, after what was sent before, and
            // give the notices their time to be acknowledged.
            FeedBacklogs(true);
            // How many connections still owe a disconnect event. The loop below ends when it
            // reaches 0, when the time is up or when ENet reports an error.
            size_t closing = 0;
            for (auto& connection : m_Connections)
            {
                if (connection->peer == nullptr)
                    continue;
                if (connection->state == Connection::kConnected)
                {
                    enet_peer_disconnect_later(connection->peer, kDisconnectNotice);
                    ++closing;
                }
                else if (connection->state != Connection::kClosing)
                {
                    // A handshake in progress gets no notice. Its pointer is cleared first, so
                    // that the reset peer no longer refers to the connection.
                    connection->peer->data = nullptr;
                    enet_peer_reset(connection->peer);
                    connection->peer = nullptr;
                }
                else
                    ++closing;
            }
            const RakNetTime end = now + blockDuration;
            ENetEvent event;
            for (RakNetTime at = now; closing > 0 && at < end; at = RakNet::GetTime())
            {
                // Waits at most 10 ms at a time, and less when less is left: with 4 ms to the end
                // it waits 4.
                const int result = enet_host_service(m_Host, &event, static_cast<enet_uint32>(std::min<RakNetTime>(end - at, 10)));
                if (result < 0)
                    break;
                if (result == 0)
                    continue;
                if (event.type == ENET_EVENT_TYPE_RECEIVE)
                    enet_packet_destroy(event.packet);
                else if (event.type == ENET_EVENT_TYPE_DISCONNECT && event.peer->data != nullptr)
                {
                    // Peers whose pointer was cleared were not counted in `closing`, so their
                    // events must not lower it; the condition above tests for that.
                    static_cast<Connection*>(event.peer->data)->peer = nullptr;
                    event.peer->data = nullptr;
                    --closing;
                }
                else if (event.type == ENET_EVENT_TYPE_CONNECT)
                    enet_peer_reset(event.peer);
            }
        }
        else
        {
            // One unacknowledged notice each: the remote systems hear of it
            // at once unless that datagram is lost.
            for (auto& connection : m_Connections)
                if (connection->peer != nullptr && connection->state == Connection::kConnected)
                {
                    connection->peer->data = nullptr;
                    // Sends the notice and resets the peer at once, without a later event, so the
                    // connection forgets the peer here.
                    enet_peer_disconnect_now(connection->peer, kDisconnectNotice);
                    connection->peer = nullptr;
                }
        }
        // The connections are about to be freed while the host still exists, so ENet must hold no
        // pointers to them.
        for (auto& connection : m_Connections)
            if (connection->peer != nullptr)
                connection->peer->data = nullptr;
        // The routes go before the outbox is drained: once they are gone Send can post nothing
        // more, and a single drain leaves the outbox empty for good.
        for (auto& connection : m_Connections)
            RemoveRoute(connection.get());
        DrainOutbox();  // every connection is gone: this frees what was left
        m_Connections.clear();
        m_ByAddress.clear();
        for (InternalPacket* p : m_Arrived)
            FreePacket(p);
        m_Arrived.clear();
        // ENet gives back the sent packets it still held through ReleaseSent. The connections are
        // gone by then, but each block keeps its gauge alive.
        enet_host_destroy(m_Host);
        m_Host = nullptr;
        t_ServicingPeer = nullptr;
        close(m_WakeFd);
        m_WakeFd = -1;
        m_Active = false;
    }
    ClearQueue();
    std::vector<PluginInterface*> plugins;
    {
        std::lock_guard<std::mutex> lock(m_PluginLock);
        // Works on a copy, with the lock released, because a plugin may detach itself from inside
        // OnShutdown and the lock is not recursive.
        plugins = m_Plugins;
    }
    for (PluginInterface* plugin : plugins)
        plugin->OnShutdown(this);
}

void RakPeer::ClearQueue()
{
    // Taken in the same order as in ReceiveIgnoreRPC; the opposite order could leave the two
    // waiting for each other.
    std::lock_guard<std::mutex> taking(m_TakeLock);
    std::lock_guard<std::mutex> lock(m_QueueLock);
    for (InternalPacket* p : m_Taken)
        FreePacket(p);
    m_Taken.clear();
    for (InternalPacket* p : m_Queue)
        FreePacket(p);
    m_Queue.clear();
    m_Waiting.clear();
}

void RakPeer::InitializeSecurity()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Ignored while the peer runs, as open connections have settled with their other side whether
    // they are sealed.
    if (m_Host == nullptr)
        m_Sealing = true;
}

void RakPeer::DisableSecurity()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Host == nullptr)
        m_Sealing = false;
}

void RakPeer::SetMaximumIncomingConnections(unsigned short numberAllowed)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Counts for later admissions. Lowering it closes none of the systems already connected.
    m_MaxIncoming = numberAllowed;
}

void RakPeer::SetIncomingPassword(const char* passwordData, int passwordDataLength)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // The old password is overwritten before the vector drops it. The new one is cut at
    // kMaximumPasswordBytes, while Connect refuses a longer one. Null or a length of 0 means that
    // no password is asked for.
    if (!m_Password.empty())
        Cleanse(m_Password.data(), m_Password.size());
    m_Password.clear();
    if (passwordData != nullptr && passwordDataLength > 0)
        m_Password.assign(passwordData,
                          passwordData + std::min<size_t>(size_t(passwordDataLength), kMaximumPasswordBytes));
}

void RakPeer::GetIncomingPassword(char* passwordData, int* passwordDataLength)
{
    // On entry the length is the buffer's size, on return the password's, even when nothing was
    // copied. An 8-byte password asked for with room for 4 copies nothing and returns 8; a null
    // buffer just asks for the length.
    if (passwordDataLength == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_Lock);
    const int length = static_cast<int>(m_Password.size());
    if (passwordData != nullptr && *passwordDataLength >= length && length > 0)
        std::memcpy(passwordData, m_Password.data(), m_Password.size());
    *passwordDataLength = length;
}

// True means that the attempt has begun. Its outcome reaches the game later as a message, such as
// ID_CONNECTION_REQUEST_ACCEPTED or ID_CONNECTION_ATTEMPT_FAILED.
bool RakPeer::Connect(const char* host, unsigned short remotePort, const char* passwordData, int passwordDataLength,
                      unsigned, unsigned sendConnectionAttemptCount, unsigned timeBetweenSendConnectionAttemptsMS,
                      RakNetTime timeoutTime)
{
    if (host == nullptr || remotePort == 0 || passwordDataLength > int(kMaximumPasswordBytes))
        return false;
    SystemAddress address;
    if (!address.SetBinaryAddress(host))
        return false;
    address.port = remotePort;
    // Made before taking the lock: the key takes a moment.
    auto connection = std::make_unique<Connection>();
    connection->keys = std::make_unique<KeyAgreement>();
    if (!connection->keys->Generate())
        return false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // One connection per remote address: a second Connect is refused while the first is under
        // way or connected. One being closed has already left m_ByAddress and does not stand in
        // the way.
        if (m_Host == nullptr || m_ByAddress.count(AddressKey(address)) != 0 ||
            CountedConnections() >= m_MaxConnections)
            return false;
        connection->address = address;
        // At least 1, since RunTimers decrements before it compares: an unsigned 0 would wrap to
        // 4294967295 attempts.
        connection->attemptsLeft = std::max(1u, sendConnectionAttemptCount);
        connection->attemptInterval = std::max(1u, timeBetweenSendConnectionAttemptsMS);
        connection->timeout = timeoutTime > 0 ? timeoutTime : m_DefaultTimeout;
        if (passwordData != nullptr && passwordDataLength > 0)
            connection->password.assign(passwordData, passwordData + passwordDataLength);
        if (!StartAttempt(connection.get()))
            return false;
        // Stored before the unique_ptr is moved. Moving hands over the ownership and leaves the
        // object where it is, so this pointer stays good.
        m_ByAddress[AddressKey(address)] = connection.get();
        m_Connections.push_back(std::move(connection));
    }
    Wake();
    return true;
}

bool RakPeer::StartAttempt(Connection* connection)
{
    // A repeated attempt starts from a new ENet peer. The old one loses its pointer before the
    // reset, so nothing that ENet still does with it leads back here.
    if (connection->peer != nullptr)
    {
        connection->peer->data = nullptr;
        enet_peer_reset(connection->peer);
        connection->peer = nullptr;
    }
    const ENetAddress address = ToENet(connection->address);
    // kConnectData reaches the other side with ENet's connect event, and OnENetConnect there turns
    // away a peer that brings another value.
    ENetPeer* peer = enet_host_connect(m_Host, &address, kChannelCount, kConnectData);
    if (peer == nullptr)
        return false;
    peer->data = connection;
    // The 0 leaves ENet's retry limit at its default. With the same value as minimum and maximum,
    // ENet gives up after that time without an acknowledgement, however long the round trips are.
    enet_peer_timeout(peer, 0, static_cast<enet_uint32>(connection->timeout), static_cast<enet_uint32>(connection->timeout));
    connection->peer = peer;
    connection->state = Connection::kConnecting;
    // Timed from when its request went out (the end of the pass that sends
    // it): a late pass never cuts an attempt short.
    connection->nextAttempt = 0;
    return true;
}

// With a notice the connection lingers as kClosing until ENet has delivered what was sent. Without
// one, or in mid-handshake, it is reset at once and the other side notices by its own timeout.
// Neither way queues a message for the game on this side.
void RakPeer::CloseConnection(const SystemAddress target, bool sendDisconnectionNotification, unsigned char,
                              PacketPriority)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        Connection* connection = FindByAddress(target);
        if (connection == nullptr)
            return;
        if (sendDisconnectionNotification && connection->state == Connection::kConnected &&
            connection->peer != nullptr)
        {
            // ENet takes nothing after the notice: what was sent goes first.
            RemoveRoute(connection);
            // The order matters. With the route gone Send can add nothing, and the drain then
            // moves what was already posted. DrainOutbox accepts a block just for a connection
            // that is still kConnected and listed in m_ByAddress, so the state and the entry
            // change after it.
            DrainOutbox();
            FeedBacklog(connection, true);
            enet_peer_disconnect_later(connection->peer, kDisconnectNotice);
            connection->state = Connection::kClosing;
            // A fallback for RunTimers, one second past ENet's own timeout, so that normally
            // ENet's disconnect event ends the connection first.
            connection->deadline = RakNet::GetTime() + connection->timeout + 1000;
            // Frees the address, so that a new Connect to the same system need not wait for the
            // old connection to finish.
            m_ByAddress.erase(AddressKey(connection->address));
        }
        else
            RemoveConnection(connection, kResetPeer);
    }
    Wake();
}

bool RakPeer::IsConnected(const SystemAddress address, bool includeInProgress, bool includeDisconnecting)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // m_ByAddress lists our own attempts in each handshake state but theirs only once connected,
    // so an incoming handshake is not reported even with includeInProgress. Closing connections
    // have left the map and are searched for below.
    if (Connection* connection = FindByAddress(address))
        return connection->state == Connection::kConnected || includeInProgress;
    if (includeDisconnecting)
        for (auto& connection : m_Connections)
            if (connection->state == Connection::kClosing && connection->address == address)
                return true;
    return false;
}

void RakPeer::SetTimeoutTime(RakNetTime timeMS, const SystemAddress target)
{
    if (timeMS == 0)
        timeMS = kDefaultTimeout;
    // Keeps the value within 31 bits for ENet. The untrimmed one is stored in the connection and
    // used for its closing deadline.
    const enet_uint32 limit = static_cast<enet_uint32>(std::min<RakNetTime>(timeMS, 0x7FFFFFFF));
    std::lock_guard<std::mutex> lock(m_Lock);
    // Without a target the call changes each present connection and also the default that later
    // ones start with.
    if (target == UNASSIGNED_SYSTEM_ADDRESS)
        m_DefaultTimeout = timeMS;
    for (auto& connection : m_Connections)
    {
        if (target != UNASSIGNED_SYSTEM_ADDRESS && connection->address != target)
            continue;
        connection->timeout = timeMS;
        if (connection->peer != nullptr)
            enet_peer_timeout(connection->peer, 0, limit, limit);
    }
}

void RakPeer::AddToBanList(const char* IP, RakNetTime milliseconds)
{
    if (IP == nullptr || IP[0] == 0 || std::strlen(IP) > 15)
        return;
    std::lock_guard<std::mutex> lock(m_Lock);
    const RakNetTime expires = milliseconds > 0 ? RakNet::GetTime() + milliseconds : 0;
    // Banning a pattern again replaces its end time instead of adding a second entry, so a later
    // call can shorten a ban as well as extend it.
    for (Ban& ban : m_Bans)
        if (ban.pattern == IP)
        {
            ban.expires = expires;
            return;
        }
    m_Bans.push_back({IP, expires});
}

void RakPeer::RemoveFromBanList(const char* IP)
{
    if (IP == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Bans.erase(std::remove_if(m_Bans.begin(), m_Bans.end(), [IP](const Ban& ban) { return ban.pattern == IP; }),
                 m_Bans.end());
}

void RakPeer::ClearBanList()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Bans.clear();
}

bool RakPeer::IsBanned(const char* IP)
{
    if (IP == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(m_Lock);
    return IsBannedAddress(SystemAddress(IP, 0));
}

bool RakPeer::IsBannedAddress(const SystemAddress& address)
{
    if (m_Bans.empty())
        return false;
    const RakNetTime now = RakNet::GetTime();
    // Expired entries go first, so each pattern compared below is in force. An end time of 0 marks
    // a ban without one and is kept.
    m_Bans.erase(std::remove_if(m_Bans.begin(), m_Bans.end(),
                                [now](const Ban& ban) { return ban.expires != 0 && ban.expires <= now; }),
                 m_Bans.end());
    char text[32];
    // Written without the port, because a pattern covers just the address.
    address.ToString(false, text);
    for (const Ban& ban : m_Bans)
        if (MatchesBan(ban.pattern, text))
            return true;
    return false;
}

bool RakPeer::Send(const RakNet::BitStream* bitStream, PacketPriority priority, PacketReliability reliability,
                   char orderingChannel, SystemAddress systemAddress, bool broadcast)
{
    if (bitStream == nullptr)
        return false;
    // Whole bytes are sent: a stream of 9 bits goes out as 2 bytes, and the receiver sees 16 bits.
    return Send(reinterpret_cast<const char*>(bitStream->GetData()), static_cast<int>(bitStream->GetNumberOfBytesUsed()),
                priority, reliability, orderingChannel, systemAddress, broadcast);
}

// Copies the message, posts it to the outbox and wakes the service thread. True means that it was
// posted for at least one system, not that it arrived. It takes m_SendLock and not m_Lock, so a
// long service pass does not hold the caller up.
bool RakPeer::Send(const char* data, const int length, PacketPriority, PacketReliability reliability,
                   char orderingChannel, SystemAddress systemAddress, bool broadcast)
{
    if (data == nullptr || length <= 0 || size_t(length) > kMaximumMessageBytes || orderingChannel < 0 ||
        orderingChannel >= NUMBER_OF_ORDERED_STREAMS || reliability < UNRELIABLE ||
        reliability >= NUMBER_OF_RELIABILITIES)
        return false;
    enet_uint32 flags = 0;
    SealKind kind = kSealReliable;
    Transmission(reliability, flags, kind);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
    const uint8_t channel = uint8_t(orderingChannel);
    // For a single message this is the receiver; for a broadcast it is the one system left out.
    const uint64_t target = AddressKey(systemAddress);
    // Counts a block against its connection and posts it; m_SendLock must be held. The check and
    // the addition happen under that lock, so two callers cannot both take the last room. With
    // 16777000 bytes queued a message of 300 is refused, as the limit is 16777216. A refused block
    // keeps its null gauge and is freed by the caller.
    const auto admit = [&](SendGauge* gauge, OutgoingBlock* block, uint64_t destination) {
        if (gauge->queued + block->length > kMaximumBacklogBytes)
            return false;
        gauge->queued += block->length;
        ++gauge->references;
        block->gauge = gauge;
        block->destination = destination;
        m_Outbox.push_back(block);
        return true;
    };
    bool sent = false;
    if (!broadcast)
    {
        // Made before the lock: the lock is held only to post it.
        OutgoingBlock* block = NewBlock(bytes, size_t(length), flags, kind, channel);
        if (block == nullptr)
            return false;
        {
            std::lock_guard<std::mutex> lock(m_SendLock);
            auto route = m_Routes.find(target);
            sent = route != m_Routes.end() && admit(route->second, block, target);
        }
        if (!sent)
            std::free(block);
    }
    else
    {
        // The addresses are collected first, so that the copies of the message can be made with
        // the lock released.
        std::vector<uint64_t> destinations;
        {
            std::lock_guard<std::mutex> lock(m_SendLock);
            for (const auto& route : m_Routes)
                if (route.first != target)
                    destinations.push_back(route.first);
        }
        std::vector<OutgoingBlock*> blocks;
        for (size_t i = 0; i < destinations.size(); ++i)
            if (OutgoingBlock* block = NewBlock(bytes, size_t(length), flags, kind, channel))
                blocks.push_back(block);
        std::lock_guard<std::mutex> lock(m_SendLock);
        for (size_t i = 0; i < blocks.size(); ++i)
        {
            auto route = m_Routes.find(destinations[i]);
            if (route != m_Routes.end() && admit(route->second, blocks[i], destinations[i]))
                sent = true;
            else
                std::free(blocks[i]);
        }
    }
    // One wake after all blocks are posted; the service thread then takes them in a single drain.
    if (sent)
        Wake();
    return sent;
}

// Goes past the outbox and the backlog limit, as it runs under m_Lock with a known connection.
// Whether the frame is sealed depends on connection->seal at this moment, which the handshake
// relies on. False when no memory was left for the block.
bool RakPeer::SendData(Connection* connection, const uint8_t* data, size_t length, PacketReliability reliability,
                       uint8_t channel)
{
    enet_uint32 flags = 0;
    SealKind kind = kSealReliable;
    Transmission(reliability, flags, kind);
    OutgoingBlock* block = NewBlock(data, length, flags, kind, channel);
    if (block == nullptr)
        return false;
    SendGauge* gauge = connection->gauge;
    gauge->queued += block->length;
    ++gauge->references;
    block->gauge = gauge;
    Enqueue(connection, block);
    return true;
}

void RakPeer::Enqueue(Connection* connection, OutgoingBlock* block)
{
    // Sealed here, on the service thread, in the order the messages go out.
    if (connection->seal)
    {
        // The sealed bytes begin kSealHeaderBytes before the message, in the room NewBlock kept.
        // If sealing fails the block is dropped with its length unchanged, matching what was
        // counted.
        uint8_t* sealedBytes = BlockBytes(block);
        if (!connection->seal->Seal(static_cast<SealKind>(block->kind), block->channel, BlockMessage(block),
                                    block->messageLength, sealedBytes))
        {
            DropBlock(block);
            return;
        }
        // The count and the block's length grow by the same amount, so that handing over or
        // dropping the block later returns `queued` to where it was.
        block->gauge->queued += kSealOverhead;
        block->length = block->messageLength + kSealOverhead;
        block->sealed = true;
    }
    connection->backlog.push_back(block);
}

void RakPeer::LockSending()
{
    SpinLock(m_SendLock);
}

void RakPeer::DrainOutbox()
{
    std::vector<OutgoingBlock*> posted;
    LockSending();
    // The swap keeps the lock for a moment only; sealing and queueing happen after it is released,
    // while callers of Send may post again.
    posted.swap(m_Outbox);
    m_SendLock.unlock();
    for (OutgoingBlock* block : posted)
    {
        auto found = m_ByAddress.find(block->destination);
        Connection* connection = found != m_ByAddress.end() ? found->second : nullptr;
        // The gauge tells whether this is still the connection the message was meant for. A new
        // one at the same address has its own gauge, and the block's reference keeps the old one
        // allocated, so their addresses cannot coincide.
        if (connection != nullptr && connection->state == Connection::kConnected && connection->gauge == block->gauge)
            Enqueue(connection, block);
        else
            DropBlock(block);
    }
}

void RakPeer::AddRoute(Connection* connection)
{
    LockSending();
    // This reference belongs to the entry in m_Routes. The address must have no entry yet, or the
    // replaced gauge's reference would not be released.
    ++connection->gauge->references;
    m_Routes[AddressKey(connection->address)] = connection->gauge;
    m_SendLock.unlock();
    connection->routed = true;
}

void RakPeer::RemoveRoute(Connection* connection)
{
    // Makes a second call harmless: CloseConnection removes the route early, and RemoveConnection
    // calls this again at the end.
    if (!connection->routed)
        return;
    LockSending();
    auto route = m_Routes.find(AddressKey(connection->address));
    if (route != m_Routes.end() && route->second == connection->gauge)
        m_Routes.erase(route);
    m_SendLock.unlock();
    // Not the last reference, as the connection still has its own, so the gauge can be used after
    // this call.
    ReleaseGauge(connection->gauge);
    connection->routed = false;
}

// Hands blocks over from the front, so they enter ENet in the order they were queued and sealed.
// Returns whether something was handed over, which tells ServicePass to flush. With `all` the
// limits are ignored; that is for the moments before a disconnect, after which ENet accepts
// nothing.
bool RakPeer::FeedBacklog(Connection* connection, bool all)
{
    std::deque<OutgoingBlock*>& backlog = connection->backlog;
    SendGauge* gauge = connection->gauge;
    bool fed = false;
    while (!backlog.empty() && connection->peer != nullptr &&
           (all || (gauge->packets < kInENetPackets && gauge->bytes < kInENetBytes)))
    {
        OutgoingBlock* block = backlog.front();
        backlog.pop_front();
        // If ENet cannot allocate the packet the message is lost, and the loop goes on with the
        // next one.
        ENetPacket* packet = enet_packet_create(BlockWire(block), block->length, block->flags);
        if (packet == nullptr)
        {
            DropBlock(block);
            continue;
        }
        // In ENet's hands now: the block's reference passes to the packet.
        gauge->queued -= block->length;
        // The callback and the block must be in place before the send, because a refused packet is
        // destroyed right away and has to find its way back to the block.
        packet->freeCallback = ReleaseSent;
        packet->userData = block;
        ++gauge->packets;
        gauge->bytes += block->length;
        // A refused packet is freed at once, through ReleaseSent.
        if (enet_peer_send(connection->peer, block->channel, packet) < 0)
            enet_packet_destroy(packet);
        fed = true;
    }
    return fed;
}

bool RakPeer::FeedBacklogs(bool all)
{
    // Drains first, so that a message posted since the last pass can go out in this one.
    DrainOutbox();
    bool fed = false;
    for (auto& connection : m_Connections)
        if (!connection->backlog.empty())
            fed |= FeedBacklog(connection.get(), all);
    return fed;
}

void RakPeer::SendControl(Connection* connection, const RakNet::BitStream& frame, bool reliable)
{
    if (connection->peer == nullptr)
        return;
    // The frame's bytes are copied into a block, so the caller may wipe or drop its stream as soon
    // as this returns. Handshake frames go reliably, pings and pongs do not: a lost ping is
    // followed by another.
    SendData(connection, frame.GetData(), frame.GetNumberOfBytesUsed(), reliable ? RELIABLE_ORDERED : UNRELIABLE,
             kControlChannel);
}

// Gives the next arrived packet, or null when there is none, without waiting. Plugins get their
// Update and see each packet first, on the calling thread. The returned packet belongs to the
// caller until DeallocatePacket.
Packet* RakPeer::ReceiveIgnoreRPC()
{
    std::vector<PluginInterface*> plugins;
    if (m_PluginCount > 0)
    {
        {
            std::lock_guard<std::mutex> lock(m_PluginLock);
            plugins = m_Plugins;
        }
        for (PluginInterface* plugin : plugins)
            plugin->Update(this);
    }
    for (;;)
    {
        InternalPacket* p = nullptr;
        {
            std::lock_guard<std::mutex> taking(m_TakeLock);
            if (m_Taken.empty())
            {
                std::lock_guard<std::mutex> lock(m_QueueLock);
                if (m_Queue.empty())
                    return nullptr;
                // Takes the whole queue in one exchange, so the next calls need not touch
                // m_QueueLock until the batch is used up. The waiting counts start again at 0,
                // since they cover m_Queue and that is now empty.
                m_Taken.swap(m_Queue);
                for (auto& waiting : m_Waiting)
                    waiting.second = 0;
            }
            p = m_Taken.front();
            m_Taken.pop_front();
        }
        bool kept = false;
        bool used = false;
        // Plugins are asked in the order they were attached, and the first that stops the packet
        // ends the round. On RR_STOP_PROCESSING the plugin keeps the packet and has to deallocate
        // it itself; in both cases the loop goes on to the next packet.
        for (PluginInterface* plugin : plugins)
        {
            const PluginReceiveResult result = plugin->OnReceive(this, &p->packet);
            if (result == RR_STOP_PROCESSING_AND_DEALLOCATE)
                used = true;
            else if (result == RR_STOP_PROCESSING)
                kept = true;
            if (used || kept)
                break;
        }
        if (used)
            FreePacket(p);
        if (!used && !kept)
            return &p->packet;
    }
}

Packet* RakPeer::Receive()
{
    for (;;)
    {
        Packet* packet = ReceiveIgnoreRPC();
        if (packet == nullptr)
            return nullptr;
        // A timed message is ID_TIMESTAMP, 8 bytes of time, then the real identifier at index 9,
        // so at least 10 bytes are needed before that one can be read.
        const bool call = packet->length > 0 && (packet->data[0] == ID_RPC || (packet->data[0] == ID_TIMESTAMP &&
                                                                                packet->length > 9 &&
                                                                                packet->data[9] == ID_RPC));
        if (!call)
            return packet;
        // Runs the procedure here, on the thread that called Receive. The packet is freed right
        // after, so a procedure must copy whatever it wants to keep of its input.
        HandleRPCPacket(reinterpret_cast<const char*>(packet->data), static_cast<int>(packet->length),
                        packet->systemAddress);
        DeallocatePacket(packet);
    }
}

void RakPeer::DeallocatePacket(Packet* packet)
{
    // The cast works because the Packet is the first member of InternalPacket. It holds for
    // packets this class handed out, not for a Packet made elsewhere.
    if (packet != nullptr)
        FreePacket(reinterpret_cast<InternalPacket*>(packet));
}

void RakPeer::RegisterAsRemoteProcedureCall(const char* uniqueID, RPCFunction functionPointer)
{
    // strnlen stops one character past the limit, so an overlong name is noticed without reading
    // it to its end. A name of exactly the limit is accepted.
    if (uniqueID == nullptr || uniqueID[0] == 0 || functionPointer == nullptr ||
        strnlen(uniqueID, kMaximumRPCNameLength + 1) > kMaximumRPCNameLength)
        return;
    std::lock_guard<std::mutex> lock(m_RPCLock);
    // Registering a name again replaces its function.
    m_RPCs[uniqueID] = functionPointer;
}

bool RakPeer::RPC(const char* uniqueID, const RakNet::BitStream* bitStream, PacketPriority priority,
                  PacketReliability reliability, char orderingChannel, SystemAddress systemAddress, bool broadcast,
                  RakNetTime* includedTimestamp)
{
    RakNet::BitStream out;
    return EncodeRPC(uniqueID, bitStream, includedTimestamp, out) &&
           Send(&out, priority, reliability, orderingChannel, systemAddress, broadcast);
}

bool RakPeer::RPC(const char* uniqueID, const RakNet::BitStream* bitStream, PacketPriority priority,
                  PacketReliability reliability, char orderingChannel, SystemAddress proxyAddress,
                  RakNetTime* includedTimestamp, unsigned char relayIdentifier, SystemAddress finalReceiver)
{
    // The relay's identifier and the final receiver come before the encoded call. The proxy's
    // Receive therefore tests the relay's identifier, not ID_RPC, and leaves the packet to the
    // proxy's own code.
    RakNet::BitStream out;
    out.Write(relayIdentifier);
    out.Write(finalReceiver);
    return EncodeRPC(uniqueID, bitStream, includedTimestamp, out) &&
           Send(&out, priority, reliability, orderingChannel, proxyAddress, false);
}

// Finds the named function and calls it with the packet's own bits. Returns null after the call,
// else a text saying why there was none; Receive discards that text, other callers may log it.
const char* RakPeer::HandleRPCPacket(const char* data, int length, SystemAddress sender)
{
    // One text per thread, so the returned pointer stays valid until the same thread's next
    // failing call.
    thread_local std::string error;
    RPCFrame frame;
    if (data == nullptr || length <= 0 ||
        !DecodeRPC(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length), frame))
    {
        error = "Received a malformed remote procedure call";
        return error.c_str();
    }
    char name[kMaximumRPCNameLength + 1];
    std::memcpy(name, frame.name, frame.nameLength);
    name[frame.nameLength] = 0;
    RPCFunction function = nullptr;
    {
        // The lock covers just the look-up, so the procedure itself may register others or send
        // calls.
        std::lock_guard<std::mutex> lock(m_RPCLock);
        auto found = m_RPCs.find(std::string(frame.name, frame.nameLength));
        if (found != m_RPCs.end())
            function = found->second;
    }
    if (function == nullptr)
    {
        // The name comes from outside: only its printable characters reach the log.
        std::string shown;
        for (size_t i = 0; i < frame.nameLength; ++i)
            shown += frame.name[i] >= 0x20 && frame.name[i] < 0x7F ? frame.name[i] : '?';
        error = "Received a call of the remote procedure '" + shown + "', which is not registered";
        return error.c_str();
    }
    RPCParameters parameters;
    // Points into the received packet, without a copy, and is null for a call that carries no
    // bits.
    parameters.input = frame.bitCount > 0 ? const_cast<unsigned char*>(frame.bits) : nullptr;
    parameters.numberOfBitsOfData = frame.bitCount;
    parameters.sender = sender;
    parameters.recipient = this;
    parameters.remoteTimestamp = frame.hasTimestamp ? frame.timestamp : 0;
    parameters.functionName = name;
    function(&parameters);
    return nullptr;
}

// Works without a connection: the datagram goes out directly through the host's socket, so the
// answer returns to that socket and reaches OnUnconnected through the datagram hook. It needs a
// started peer. True means that it was sent, not that somebody answered.
bool RakPeer::Ping(const char* host, unsigned short remotePort, bool onlyReplyOnAcceptingConnections, unsigned)
{
    SystemAddress address;
    if (host == nullptr || !address.SetBinaryAddress(host))
        return false;
    address.port = remotePort;
    UnconnectedFrame frame;
    frame.identifier = ID_PING;
    frame.flags = onlyReplyOnAcceptingConnections ? kOnlyReplyWhenAccepting : 0;
    frame.time = RakNet::GetTime();
    frame.guid = m_Guid.g;
    uint8_t datagram[kUnconnectedBytes];
    EncodeUnconnected(frame, datagram);
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Host == nullptr)
        return false;
    const ENetAddress to = ToENet(address);
    ENetBuffer buffer;
    buffer.data = datagram;
    buffer.dataLength = sizeof(datagram);
    return enet_socket_send(m_Host->socket, &to, &buffer, 1) >= 0;
}

void RakPeer::OnUnconnected(const ENetAddress& from, const uint8_t* data, size_t length)
{
    UnconnectedFrame frame;
    if (!DecodeUnconnected(data, length, frame))
        return;
    const SystemAddress sender = FromENet(from);
    if (frame.identifier == ID_PING)
    {
        // A banned system gets no reply at all, and one that asked for it gets none while there is
        // no room, so to the asker both look like an absent host.
        if (IsBannedAddress(sender) || ((frame.flags & kOnlyReplyWhenAccepting) && !HasRoomForIncoming()))
            return;
        UnconnectedFrame pong;
        pong.identifier = ID_PONG;
        // The asker's own time goes back unchanged, so it can work out the round trip on its clock
        // alone.
        pong.time = frame.time;
        pong.guid = m_Guid.g;
        uint8_t datagram[kUnconnectedBytes];
        EncodeUnconnected(pong, datagram);
        ENetBuffer buffer;
        buffer.data = datagram;
        buffer.dataLength = sizeof(datagram);
        enet_socket_send(m_Host->socket, &from, &buffer, 1);
        return;
    }
    uint8_t time[8];
    RakNet::WriteTimestamp(time, frame.time);
    // The game gets one identifier byte and 8 bytes of time. Key 0 and the size 1 count it against
    // the limit on unread pongs.
    QueueSystem(ID_PONG, sender, RakNetGUID(frame.guid), time, sizeof(time), 0, 1);
}

int RakPeer::GetLastPing(const SystemAddress systemAddress) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const Connection* connection = FindConnected(systemAddress);
    return connection != nullptr ? connection->lastPing : -1;
}

void RakPeer::SetOccasionalPing(bool doPing)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_OccasionalPing = doPing;
}

SystemAddress RakPeer::GetInternalID(const SystemAddress systemAddress, const int) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Without an address the question is about this peer itself, and the answer exists while it is
    // started.
    if (systemAddress == UNASSIGNED_SYSTEM_ADDRESS)
        return m_Host != nullptr ? m_InternalID : UNASSIGNED_SYSTEM_ADDRESS;
    const Connection* connection = FindConnected(systemAddress);
    return connection != nullptr ? connection->theirInternal : UNASSIGNED_SYSTEM_ADDRESS;
}

SystemAddress RakPeer::GetExternalID(const SystemAddress target) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Without a target the first connected system answers; different systems may see this peer
    // under different addresses.
    for (const auto& connection : m_Connections)
        if (connection->state == Connection::kConnected &&
            (target == UNASSIGNED_SYSTEM_ADDRESS || connection->address == target))
            return connection->seenAs;
    return UNASSIGNED_SYSTEM_ADDRESS;
}

RakNetGUID RakPeer::GetGuidFromSystemAddress(const SystemAddress input) const
{
    // Read without m_Lock, since the constructor alone writes the GUID.
    if (input == UNASSIGNED_SYSTEM_ADDRESS)
        return m_Guid;
    std::lock_guard<std::mutex> lock(m_Lock);
    const Connection* connection = FindConnected(input);
    return connection != nullptr ? connection->guid : UNASSIGNED_RAKNET_GUID;
}

// Appends a copy at the end of the queue, behind packets that already wait, and plugins see it
// like an arrived one. It carries no accounted size, so it does not count towards a connection's
// limit.
void RakPeer::PushBackPacket(const unsigned char* data, unsigned length, SystemAddress address, RakNetGUID guid)
{
    if (data == nullptr || length == 0)
        return;
    InternalPacket* p = NewPacket(length);
    if (p == nullptr)
        return;
    std::memcpy(p->packet.data, data, length);
    p->packet.systemAddress = address;
    p->packet.guid = guid;
    p->packet.length = length;
    p->packet.bitSize = static_cast<BitSize_t>(length) * 8;
    std::lock_guard<std::mutex> lock(m_QueueLock);
    m_Queue.push_back(p);
}

void RakPeer::AttachPlugin(PluginInterface* plugin)
{
    if (plugin == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(m_PluginLock);
        // A plugin attached twice is kept once and not told again. OnAttach is called after the
        // lock is released, so it may call the peer.
        if (std::find(m_Plugins.begin(), m_Plugins.end(), plugin) != m_Plugins.end())
            return;
        m_Plugins.push_back(plugin);
        m_PluginCount = m_Plugins.size();
    }
    plugin->OnAttach(this);
}

void RakPeer::DetachPlugin(PluginInterface* plugin)
{
    {
        // ReceiveIgnoreRPC works from a copy of the list, so a call running on another thread can
        // still reach the plugin after this. The plugin must outlive such a call.
        std::lock_guard<std::mutex> lock(m_PluginLock);
        auto found = std::find(m_Plugins.begin(), m_Plugins.end(), plugin);
        if (found == m_Plugins.end())
            return;
        m_Plugins.erase(found);
        m_PluginCount = m_Plugins.size();
    }
    plugin->OnDetach(this);
}

// ---- the service thread ----------------------------------------------------

void RakPeer::Wake()
{
    // The first caller since the last pass writes to the descriptor; the others see the flag and
    // save the system call.
    if (!m_WakePending.exchange(true))
    {
        const uint64_t one = 1;
        if (write(m_WakeFd, &one, sizeof(one)) < 0)
        {
            // The counter is full: the thread is woken already.
        }
    }
}

void RakPeer::ServiceLoop()
{
    while (m_Running)
    {
        pollfd waits[2] = {{m_Host->socket, POLLIN, 0}, {m_WakeFd, POLLIN, 0}};
        // Returns on a datagram, on a wake or after the wait. The pass runs in each case, since
        // ENet's resends and our timers depend on time and not just on arrivals.
        poll(waits, 2, m_WaitMilliseconds.load());
        if (waits[1].revents & POLLIN)
        {
            uint64_t count;
            // Reading sets the counter back to 0; left alone, it would make each later poll return
            // at once.
            if (read(m_WakeFd, &count, sizeof(count)) < 0)
            {
                // Nothing to read: another pass took it.
            }
        }
        // Cleared before the pass, not after. A message posted earlier is found by the pass below,
        // and one posted later sets the flag again and writes a new wake. Cleared after the pass,
        // a message posted during it could wait out the whole poll.
        m_WakePending = false;
        std::lock_guard<std::mutex> lock(m_Lock);
        ServicePass();
    }
}

// One round under m_Lock: timers, then ENet's events, then the backlogs, then the arrived packets
// to the game. Timers may start attempts or queue pings, which go out in the same round.
void RakPeer::ServicePass()
{
    t_ServicingPeer = this;
    const RakNetTime now = RakNet::GetTime();
    if (now >= m_NextTimers)
    {
        RunTimers(now);
        m_NextTimers = now + kTimerInterval;
    }
    ENetEvent event;
    // With a wait of 0 this handles what is there and returns; ENet also sends its pending data
    // and resends in these calls.
    while (enet_host_service(m_Host, &event, 0) > 0)
        HandleEvent(event);
    // Acknowledgements made room: what waits goes out in this pass.
    if (FeedBacklogs(false))
        enet_host_flush(m_Host);
    for (auto& connection : m_Connections)
        if (connection->state == Connection::kConnecting && connection->nextAttempt == 0)
            connection->nextAttempt = now + connection->attemptInterval;
    t_ServicingPeer = nullptr;
    // After the events, so that a round's packets reach the game as one batch. It may close
    // connections, which is why the wait is worked out after it.
    PublishArrived();
    m_WaitMilliseconds = m_Connections.empty() ? kIdleWaitMilliseconds : m_ThreadSleep;
}

void RakPeer::RunTimers(RakNetTime now)
{
    // An index instead of an iterator, because Fail and RemoveConnection erase from this very
    // list. If the size changed, the next connection has moved to index i, so i stays.
    for (size_t i = 0; i < m_Connections.size();)
    {
        Connection* connection = m_Connections[i].get();
        const size_t before = m_Connections.size();
        switch (connection->state)
        {
        case Connection::kConnecting:
            if (connection->nextAttempt != 0 && now >= connection->nextAttempt)
            {
                // Evaluated from left to right: after the last attempt no new one is started. A
                // new attempt that ENet cannot start counts as failed at once, even with attempts
                // left.
                if (--connection->attemptsLeft == 0 || !StartAttempt(connection))
                    Fail(connection, ID_CONNECTION_ATTEMPT_FAILED);
            }
            break;
        case Connection::kAwaitChallenge:
        case Connection::kAwaitAccept:
            if (now >= connection->deadline)
                Fail(connection, ID_CONNECTION_ATTEMPT_FAILED);
            break;
        case Connection::kAwaitHello:
        case Connection::kAwaitAuth:
        case Connection::kClosing:
        case Connection::kRefused:
            if (now >= connection->deadline)
                RemoveConnection(connection, kResetPeer);
            break;
        case Connection::kConnected:
            if (m_OccasionalPing && now >= connection->nextPing)
                SendPing(connection, now);
            break;
        }
        if (m_Connections.size() == before)
            ++i;
    }
}

void RakPeer::HandleEvent(const ENetEvent& event)
{
    switch (event.type)
    {
    case ENET_EVENT_TYPE_CONNECT:
        OnENetConnect(event.peer, event.data);
        break;
    case ENET_EVENT_TYPE_RECEIVE:
        OnENetReceive(event.peer, event.channelID, event.packet);
        break;
    case ENET_EVENT_TYPE_DISCONNECT:
        OnENetDisconnect(event.peer, event.data);
        break;
    case ENET_EVENT_TYPE_NONE:
        break;
    }
}

void RakPeer::OnENetConnect(ENetPeer* peer, uint32_t data)
{
    const RakNetTime now = RakNet::GetTime();
    // StartAttempt set this pointer for our own connects; a peer that connected to us has none.
    // That is why it is cleared whenever a connection lets go of its peer: ENet uses the slot
    // again, and a leftover pointer would make a newcomer look like ours.
    if (Connection* ours = static_cast<Connection*>(peer->data))
    {
        if (ours->incoming || ours->state != Connection::kConnecting)
            return;
        ours->state = Connection::kAwaitChallenge;
        ours->deadline = now + kHandshakeTime;
        ours->helloTime = now;
        HelloFrame hello;
        hello.guid = m_Guid.g;
        // Tells the other side where we believe we are and gives our public key. The time is
        // remembered in helloTime, and the Challenge must bring it back.
        hello.internalAddress = m_InternalID;
        hello.flags = m_Sealing ? kHelloRequiresSealing : 0;
        std::memcpy(hello.publicKey, ours->keys->PublicKey(), kPublicKeyBytes);
        hello.time = now;
        RakNet::BitStream frame;
        EncodeHello(hello, frame);
        SendControl(ours, frame, true);
        return;
    }
    if (data != kConnectData)
    {
        // Not one of ours: ENet speaks, our handshake does not follow.
        enet_peer_disconnect_now(peer, 0);
        return;
    }
    // The newcomer gets a Connection but no entry in m_ByAddress until its Auth is accepted. An
    // unfinished handshake thus does not occupy its address or count against the limits, and its
    // deadline clears it away.
    auto connection = std::make_unique<Connection>();
    connection->incoming = true;
    connection->peer = peer;
    connection->address = FromENet(peer->address);
    connection->state = Connection::kAwaitHello;
    connection->deadline = now + kHandshakeTime;
    connection->timeout = m_DefaultTimeout;
    enet_peer_timeout(peer, 0, static_cast<enet_uint32>(m_DefaultTimeout), static_cast<enet_uint32>(m_DefaultTimeout));
    peer->data = connection.get();
    m_Connections.push_back(std::move(connection));
}

// Owns the packet: control frames and unwanted ones are destroyed here, and Deliver takes over the
// rest. A control frame may end in the connection being freed, so after OnControl just the packet
// is touched.
void RakPeer::OnENetReceive(ENetPeer* peer, uint8_t channel, ENetPacket* packet)
{
    Connection* connection = static_cast<Connection*>(peer->data);
    if (connection == nullptr || packet->dataLength == 0)
    {
        enet_packet_destroy(packet);
        return;
    }
    if (channel == kControlChannel)
    {
        OnControl(connection, packet);
        enet_packet_destroy(packet);
        return;
    }
    if (connection->state == Connection::kConnected)
    {
        Deliver(connection, channel, packet, m_Arrived);
        return;
    }
    if (connection->state == Connection::kAwaitAccept)
    {
        // The server's first messages may overtake its Accept (another
        // channel): they wait for it, within the connection's waiting limit.
        connection->pendingBytes += packet->dataLength;
        if (connection->pendingBytes > kMaximumWaitingBytes)
        {
            enet_packet_destroy(packet);
            // Fail frees the connection, so nothing may use it after this line.
            Fail(connection, ID_CONNECTION_ATTEMPT_FAILED);
            return;
        }
        Deliver(connection, channel, packet, connection->pending);
        return;
    }
    // Game data from a system that has not finished its handshake, or that is being closed, is
    // dropped without a message.
    enet_packet_destroy(packet);
}

// Opens the seal, turns a sender's time into ours and makes the packet the game will read,
// appended to `into`. It takes over the ENet packet on each path: destroyed when refused or
// copied, else kept alive by the InternalPacket.
void RakPeer::Deliver(Connection* connection, uint8_t channel, ENetPacket* packet, std::vector<InternalPacket*>& into)
{
    uint8_t* data = packet->data;
    size_t length = packet->dataLength;
    if (connection->seal)
    {
        if (!connection->seal->Open(channel, data, length))
        {
            enet_packet_destroy(packet);
            // The game hears of a message that fails its check, and the connection stays open.
            QueueSystem(ID_MODIFIED_PACKET, connection->address, connection->guid);
            return;
        }
        // The header is skipped by moving the pointer, and the length loses header and trailer
        // together, which kSealOverhead covers. A message with nothing inside ends here, so
        // data[0] can be read below.
        data += kSealHeaderBytes;
        length -= kSealOverhead;
        if (length == 0)
        {
            enet_packet_destroy(packet);
            return;
        }
    }
    // A time out of range is held within this clock's span rather than
    // refused: a direct message's time is its sender's word alone.
    if (data[0] == ID_TIMESTAMP && length >= 9)
    {
        RakNetTime local = 0;
        connection->clock.ToLocal(RakNet::ReadTimestamp(data + 1), RakNet::GetTime(), &local);
        // Bytes 1 to 8 are rewritten in place before the message is copied or lent, so the game
        // finds local time there either way.
        RakNet::WriteTimestamp(data + 1, local);
    }
    // A small message is copied and ENet's packet freed here, on the thread
    // whose allocations ENet keeps reusing: freed by the game's thread, every
    // ENet packet would cost this one a trip through the allocator's slow path.
    const bool copy = length <= kCopiedMessageBytes;
    InternalPacket* p = NewPacket(copy ? length : 0);
    if (p == nullptr)
    {
        enet_packet_destroy(packet);
        return;
    }
    p->key = AddressKey(connection->address);
    // The size as received, seal included, even when just the shorter message is copied.
    p->accounted = packet->dataLength;
    if (copy)
    {
        std::memcpy(p->packet.data, data, length);
        enet_packet_destroy(packet);
    }
    else
    {
        p->enet = packet;
        p->packet.data = data;
    }
    p->packet.systemAddress = connection->address;
    p->packet.guid = connection->guid;
    p->packet.length = static_cast<unsigned int>(length);
    p->packet.bitSize = static_cast<BitSize_t>(length * 8);
    p->packet.senderClock = connection->clock;
    into.push_back(p);
}

void RakPeer::OnENetDisconnect(ENetPeer* peer, uint32_t data)
{
    Connection* connection = static_cast<Connection*>(peer->data);
    if (connection == nullptr)
        return;
    // ENet is done with this peer and may give its slot to another, so both pointers are cleared
    // before the state is looked at.
    peer->data = nullptr;
    connection->peer = nullptr;
    switch (connection->state)
    {
    case Connection::kConnecting:
        // ENet gave this attempt up early; the next one starts on time.
        return;
    case Connection::kAwaitChallenge:
    case Connection::kAwaitAccept:
        Fail(connection, ID_CONNECTION_ATTEMPT_FAILED);
        return;
    case Connection::kConnected:
        // An orderly goodbye carries kDisconnectNotice; a timeout does not, and the game is told
        // that the connection was lost. The message is queued before the removal, which frees the
        // address and GUID it uses.
        QueueSystem(data == kDisconnectNotice ? ID_DISCONNECTION_NOTIFICATION : ID_CONNECTION_LOST,
                    connection->address, connection->guid);
        RemoveConnection(connection, kLeavePeer);
        return;
    default:
        // An incoming handshake that broke off, a refusal or our own close has come to its end;
        // the game gets no message for these.
        RemoveConnection(connection, kLeavePeer);
        return;
    }
}

// Runs the handshake: each waiting state accepts the frame that comes next in it, and for our side
// also a Refuse. Anything else ends the connection, without a message for an incoming one and with
// ID_CONNECTION_ATTEMPT_FAILED for ours. Many branches free the connection, so it is not used
// after the switch.
void RakPeer::OnControl(Connection* connection, ENetPacket* packet)
{
    uint8_t* data = packet->data;
    size_t length = packet->dataLength;
    if (connection->seal)
    {
        if (!connection->seal->Open(kControlChannel, data, length))
        {
            // Once connected a bad frame is just reported. During the handshake it ends the
            // attempt, as the two sides cannot agree without it.
            if (connection->state == Connection::kConnected)
                QueueSystem(ID_MODIFIED_PACKET, connection->address, connection->guid);
            else if (connection->incoming)
                RemoveConnection(connection, kResetPeer);
            else
                Fail(connection, ID_CONNECTION_ATTEMPT_FAILED);
            return;
        }
        data += kSealHeaderBytes;
        length -= kSealOverhead;
    }
    const uint8_t type = ControlFrameType(data, length);
    switch (connection->state)
    {
    case Connection::kAwaitHello:
        if (type == kHello)
            OnHello(connection, data, length);
        else
            RemoveConnection(connection, kResetPeer);
        break;
    case Connection::kAwaitAuth:
        if (type == kAuth)
            OnAuth(connection, data, length);
        else
            RemoveConnection(connection, kResetPeer);
        break;
    case Connection::kAwaitChallenge:
        if (type == kChallenge)
            OnChallenge(connection, data, length);
        else if (type == kRefuse)
            OnRefuse(connection, data, length);
        else
            Fail(connection, ID_CONNECTION_ATTEMPT_FAILED);
        break;
    case Connection::kAwaitAccept:
        if (type == kAccept && DecodeAccept(data, length))
            OnAccept(connection);
        else if (type == kRefuse)
            OnRefuse(connection, data, length);
        else
            Fail(connection, ID_CONNECTION_ATTEMPT_FAILED);
        break;
    case Connection::kConnected:
        if (type == kPing)
        {
            PingFrame ping;
            if (DecodePing(data, length, ping))
            {
                PongFrame pong;
                pong.echoTime = ping.time;
                pong.time = RakNet::GetTime();
                RakNet::BitStream frame;
                EncodePong(pong, frame);
                SendControl(connection, frame, false);
            }
        }
        else if (type == kPong)
            OnPong(connection, data, length);
        break;
    default:
        break;
    }
}

// The seal of a connection from this side's keys and the other's public key; null when they agree on nothing.
std::unique_ptr<PacketSeal> AgreeSeal(const KeyAgreement& keys, const uint8_t* otherPublic, bool weAreServer)
{
    // The two keys live on the stack until the seal has been set up. The outcome is kept in
    // `agreed` first, so they are wiped whether that worked or not.
    uint8_t sendKey[kKeyBytes];
    uint8_t receiveKey[kKeyBytes];
    auto seal = std::make_unique<PacketSeal>();
    const bool agreed =
        keys.Derive(otherPublic, weAreServer, sendKey, receiveKey) && seal->Initialize(sendKey, receiveKey);
    Cleanse(sendKey, sizeof(sendKey));
    Cleanse(receiveKey, sizeof(receiveKey));
    return agreed ? std::move(seal) : nullptr;
}

uint8_t RakPeer::AdmissionRefusal(const Connection* connection) const
{
    // Asked at the Hello and again at the Auth, since others may have been let in between the two.
    // An attempt of ours to the same address counts as connected here, because it is in
    // m_ByAddress.
    if (m_ByAddress.count(AddressKey(connection->address)) != 0)
        return ID_ALREADY_CONNECTED;
    if (!HasRoomForIncoming())
        return ID_NO_FREE_INCOMING_CONNECTIONS;
    return 0;
}

void RakPeer::OnHello(Connection* connection, const uint8_t* data, size_t length)
{
    HelloFrame hello;
    if (!DecodeHello(data, length, hello))
    {
        RemoveConnection(connection, kResetPeer);
        return;
    }
    // Refuse leaves the connection in place until ENet has delivered the reason, while
    // RemoveConnection ends it at once and frees it.
    if (hello.version != kProtocolVersion)
    {
        Refuse(connection, ID_CONNECTION_ATTEMPT_FAILED);
        return;
    }
    connection->guid = RakNetGUID(hello.guid);
    connection->theirInternal = hello.internalAddress;
    if (IsBannedAddress(connection->address))
    {
        Refuse(connection, ID_CONNECTION_BANNED);
        return;
    }
    if (const uint8_t refusal = AdmissionRefusal(connection))
    {
        Refuse(connection, refusal);
        return;
    }
    const RakNetTime now = RakNet::GetTime();
    ChallengeFrame challenge;
    challenge.guid = m_Guid.g;
    challenge.seenAddress = connection->address;
    challenge.internalAddress = m_InternalID;
    challenge.echoTime = hello.time;
    challenge.time = now;
    std::unique_ptr<PacketSeal> seal;
    if (m_Sealing)
    {
        KeyAgreement keys;
        // The seal is agreed on once the keys exist; the assignment inside the condition leaves it
        // null if that fails.
        if (!keys.Generate() || !(seal = AgreeSeal(keys, hello.publicKey, true)))
        {
            RemoveConnection(connection, kResetPeer);
            return;
        }
        challenge.flags |= kChallengeSealed;
        std::memcpy(challenge.publicKey, keys.PublicKey(), kPublicKeyBytes);
    }
    RakNet::BitStream frame;
    EncodeChallenge(challenge, frame);
    // Sent while connection->seal is still null, so the Challenge goes out plain: the other side
    // needs the public key in it before it can open anything.
    SendControl(connection, frame, true);
    // Everything after the Challenge is sealed.
    connection->seal = std::move(seal);
    connection->challengeTime = now;
    connection->state = Connection::kAwaitAuth;
}

void RakPeer::OnChallenge(Connection* connection, const uint8_t* data, size_t length)
{
    ChallengeFrame challenge;
    // The echoed time must be the one from our own Hello, so an answer to something else is turned
    // away.
    if (!DecodeChallenge(data, length, challenge) || challenge.echoTime != connection->helloTime)
    {
        Fail(connection, ID_CONNECTION_ATTEMPT_FAILED);
        return;
    }
    const bool sealed = (challenge.flags & kChallengeSealed) != 0;
    if (m_Sealing && !sealed)
    {
        // We asked for a sealed link; this server offers none.
        if (connection->peer != nullptr)
        {
            connection->peer->data = nullptr;
            enet_peer_disconnect(connection->peer, 0);
            connection->peer = nullptr;
        }
        Fail(connection, ID_RSA_PUBLIC_KEY_MISMATCH);
        return;
    }
    const RakNetTime now = RakNet::GetTime();
    connection->guid = RakNetGUID(challenge.guid);
    connection->seenAs = challenge.seenAddress;
    connection->theirInternal = challenge.internalAddress;
    MeasureRoundTrip(connection, connection->helloTime, challenge.time, now);
    // The seal is in place before the Auth is sent, so on a sealed connection the password travels
    // inside it.
    if (sealed && !(connection->seal = AgreeSeal(*connection->keys, challenge.publicKey, false)))
    {
        Fail(connection, ID_CONNECTION_ATTEMPT_FAILED);
        return;
    }
    AuthFrame auth;
    auth.seenAddress = connection->address;
    auth.echoTime = challenge.time;
    auth.time = now;
    auth.passwordLength = static_cast<uint16_t>(connection->password.size());
    if (!connection->password.empty())
        std::memcpy(auth.password, connection->password.data(), connection->password.size());
    RakNet::BitStream frame;
    EncodeAuth(auth, frame);
    SendControl(connection, frame, true);
    Cleanse(auth.password, sizeof(auth.password));
    // The stream's copy of the password goes too.
    Cleanse(frame.GetData(), frame.GetNumberOfBytesUsed());
    connection->state = Connection::kAwaitAccept;
}

void RakPeer::OnAuth(Connection* connection, const uint8_t* data, size_t length)
{
    AuthFrame auth;
    const bool decoded = DecodeAuth(data, length, auth) && auth.echoTime == connection->challengeTime;
    if (!decoded)
    {
        Cleanse(auth.password, sizeof(auth.password));
        RemoveConnection(connection, kResetPeer);
        return;
    }
    const RakNetTime now = RakNet::GetTime();
    MeasureRoundTrip(connection, connection->challengeTime, auth.time, now);
    connection->seenAs = auth.seenAddress;
    // The lengths are compared first, so the byte comparison runs over equal lengths. Without a
    // password set here a caller must send an empty one: a caller with a password is refused too.
    const bool passwordMatches = auth.passwordLength == m_Password.size() &&
                                 (m_Password.empty() || ConstantTimeEqual(auth.password, m_Password.data(), m_Password.size()));
    Cleanse(auth.password, sizeof(auth.password));
    if (!passwordMatches)
    {
        Refuse(connection, ID_INVALID_PASSWORD);
        return;
    }
    if (const uint8_t refusal = AdmissionRefusal(connection))
    {
        Refuse(connection, refusal);
        return;
    }
    // The state changes first, since DrainOutbox passes on messages for connected systems only.
    // Once the route exists a Send may post at once, but its block waits in the outbox until the
    // next drain, and the Accept is queued in the backlog before that.
    connection->state = Connection::kConnected;
    connection->nextPing = now + kOccasionalPingInterval;
    m_ByAddress[AddressKey(connection->address)] = connection;
    AddRoute(connection);
    RakNet::BitStream frame;
    EncodeAccept(frame);
    SendControl(connection, frame, true);
    QueueSystem(ID_NEW_INCOMING_CONNECTION, connection->address, connection->guid);
}

void RakPeer::OnAccept(Connection* connection)
{
    connection->state = Connection::kConnected;
    AddRoute(connection);
    connection->nextPing = RakNet::GetTime() + kOccasionalPingInterval;
    if (!connection->password.empty())
        Cleanse(connection->password.data(), connection->password.size());
    connection->password.clear();
    // Queued ahead of the messages that were held back, so the game learns of the connection
    // before it reads anything from it.
    QueueSystem(ID_CONNECTION_REQUEST_ACCEPTED, connection->address, connection->guid);
    m_Arrived.insert(m_Arrived.end(), connection->pending.begin(), connection->pending.end());
    // The packets now belong to m_Arrived; left in `pending`, they would be freed a second time by
    // the destructor.
    connection->pending.clear();
    connection->pendingBytes = 0;
}

void RakPeer::OnRefuse(Connection* connection, const uint8_t* data, size_t length)
{
    RefuseFrame refuse;
    // The reason is a message identifier and goes to the game as it came; a frame that cannot be
    // read becomes the general failure.
    const uint8_t reason = DecodeRefuse(data, length, refuse) ? refuse.reason : uint8_t(ID_CONNECTION_ATTEMPT_FAILED);
    // The refusing side ends the ENet connection; ours only waits for that.
    if (connection->peer != nullptr)
    {
        // ENet finishes the disconnect by itself. With the pointer cleared its last event finds no
        // connection, which matters because Fail frees this one.
        connection->peer->data = nullptr;
        enet_peer_disconnect(connection->peer, 0);
        connection->peer = nullptr;
    }
    Fail(connection, reason);
}

void RakPeer::OnPong(Connection* connection, const uint8_t* data, size_t length)
{
    PongFrame pong;
    const RakNetTime now = RakNet::GetTime();
    // The echoed time is our own clock's, so one later than now cannot come from a ping we sent
    // and is ignored.
    if (DecodePong(data, length, pong) && pong.echoTime <= now)
        MeasureRoundTrip(connection, pong.echoTime, pong.time, now);
}

void RakPeer::SendPing(Connection* connection, RakNetTime now)
{
    connection->nextPing = now + kOccasionalPingInterval;
    PingFrame ping;
    ping.time = now;
    RakNet::BitStream frame;
    EncodePing(ping, frame);
    SendControl(connection, frame, false);
}

void RakPeer::MeasureRoundTrip(Connection* connection, RakNetTime sent, RakNetTime remote, RakNetTime now)
{
    // Sent at 1000 and answered at 1080 gives 80 ms. The clock gets the two local times and the
    // remote one between them, from which it relates the sender's time to ours.
    const RakNetTime roundTrip = now >= sent ? now - sent : 0;
    connection->lastPing = static_cast<int>(std::min<RakNetTime>(roundTrip, 0x7FFFFFFF));
    connection->clock.Measure(sent, remote, now);
}

void RakPeer::Refuse(Connection* connection, uint8_t reason)
{
    RefuseFrame refuse;
    refuse.reason = reason;
    RakNet::BitStream frame;
    EncodeRefuse(refuse, frame);
    SendControl(connection, frame, true);
    // The reason has to be inside ENet before the disconnect is asked for, since ENet takes
    // nothing after that.
    FeedBacklog(connection, true);
    if (connection->peer != nullptr)
        enet_peer_disconnect_later(connection->peer, 0);
    connection->state = Connection::kRefused;
    // Two seconds for the reason to arrive; then RunTimers resets the peer. The connection still
    // exists when this returns, unlike after Fail.
    connection->deadline = RakNet::GetTime() + 2000;
}

void RakPeer::Fail(Connection* connection, uint8_t identifier)
{
    // Queued first, because the removal frees the connection whose address and GUID are copied
    // here.
    QueueSystem(identifier, connection->address, connection->guid);
    RemoveConnection(connection, kResetPeer);
}

// The single place where one connection leaves all the lists; the pointer is invalid when this
// returns. With kResetPeer the ENet peer is dropped without telling the other side, with
// kLeavePeer ENet has ended it already.
void RakPeer::RemoveConnection(Connection* connection, PeerAction action)
{
    RemoveRoute(connection);
    auto mapped = m_ByAddress.find(AddressKey(connection->address));
    // The entry may belong to another connection: a second handshake from a connected address is
    // refused, and its removal must not take the first one's entry away.
    if (mapped != m_ByAddress.end() && mapped->second == connection)
        m_ByAddress.erase(mapped);
    if (connection->peer != nullptr)
    {
        connection->peer->data = nullptr;
        if (action == kResetPeer)
            enet_peer_reset(connection->peer);
        connection->peer = nullptr;
    }
    // For the same reason an incoming handshake that never connected leaves the waiting count
    // alone, as it may be that of a connected system at this address.
    if (!connection->incoming || connection->state == Connection::kConnected)
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        m_Waiting.erase(AddressKey(connection->address));
    }
    for (auto it = m_Connections.begin(); it != m_Connections.end(); ++it)
        if (it->get() == connection)
        {
            m_Connections.erase(it);
            break;
        }
}

// Makes a message of the transport's own: the identifier, then `extra`. It joins m_Arrived in its
// place among the round's messages. With the default size of 0 it is not held to the waiting
// limit, so a notice gets through when a connection's queue is full. It is dropped if memory runs
// out.
void RakPeer::QueueSystem(uint8_t identifier, const SystemAddress& address, const RakNetGUID& guid,
                          const uint8_t* extra, size_t extraLength, uint64_t key, size_t accounted)
{
    InternalPacket* p = NewPacket(1 + extraLength);
    if (p == nullptr)
        return;
    p->packet.data[0] = identifier;
    if (extraLength > 0)
        std::memcpy(p->packet.data + 1, extra, extraLength);
    p->packet.systemAddress = address;
    p->packet.guid = guid;
    p->packet.length = static_cast<unsigned int>(1 + extraLength);
    p->packet.bitSize = p->packet.length * 8;
    p->key = key;
    p->accounted = accounted;
    m_Arrived.push_back(p);
}

void RakPeer::PublishArrived()
{
    if (m_Arrived.empty())
        return;
    std::vector<uint64_t> overflowing;
    {
        SpinLock(m_QueueLock);
        // SpinLock has taken the lock already; the guard adopts it and releases it at the end of
        // the block.
        std::lock_guard<std::mutex> lock(m_QueueLock, std::adopt_lock);
        // Arrivals come in runs from one connection: one look-up per run.
        uint64_t runKey = 0;
        size_t* run = nullptr;
        for (InternalPacket* p : m_Arrived)
        {
            if (p->accounted > 0)
            {
                const size_t limit = p->key == 0 ? kMaximumUnconnectedWaiting : kMaximumWaitingBytes;
                if (run == nullptr || runKey != p->key)
                {
                    runKey = p->key;
                    // Points at the count inside the map. An unordered_map does not move its
                    // values when it grows, so the pointer stays good while other keys are added.
                    run = &m_Waiting[p->key];
                }
                size_t& waiting = *run;
                // With 16000000 bytes waiting a packet of 1000000 would make 17000000, more than
                // 16777216: it is freed and its connection noted for closing. Under key 0 the
                // packet is just dropped, as there is no connection to close.
                if (waiting + p->accounted > limit)
                {
                    if (p->key != 0 && std::find(overflowing.begin(), overflowing.end(), p->key) == overflowing.end())
                        overflowing.push_back(p->key);
                    FreePacket(p);
                    continue;
                }
                waiting += p->accounted;
            }
            m_Queue.push_back(p);
        }
    }
    m_Arrived.clear();
    // A system that sends faster than the game reads loses its connection
    // rather than this peer its memory.
    for (uint64_t key : overflowing)
    {
        // Done after the queue's lock is released, because RemoveConnection takes that lock
        // itself. A connection that ended earlier in the same round is no longer found.
        auto found = m_ByAddress.find(key);
        if (found == m_ByAddress.end())
            continue;
        Connection* connection = found->second;
        std::fprintf(stderr, "Closed the connection to %s: it sent more than %zu MB the game did not read\n",
                     connection->address.ToString(true), kMaximumWaitingBytes >> 20);
        // Goes into m_Arrived, which was emptied above, and the call below publishes it. It has no
        // accounted size, so that second round cannot overflow and the recursion ends there.
        QueueSystem(ID_CONNECTION_LOST, connection->address, connection->guid);
        RemoveConnection(connection, kResetPeer);
    }
    if (!m_Arrived.empty())
        PublishArrived();
}

Connection* RakPeer::FindByAddress(const SystemAddress& address) const
{
    // Finds our own connections in their handshake as well as connected ones. Use FindConnected
    // where the other side must already have accepted.
    auto found = m_ByAddress.find(AddressKey(address));
    return found != m_ByAddress.end() ? found->second : nullptr;
}

Connection* RakPeer::FindConnected(const SystemAddress& address) const
{
    Connection* connection = FindByAddress(address);
    return connection != nullptr && connection->state == Connection::kConnected ? connection : nullptr;
}

size_t RakPeer::CountedConnections() const
{
    size_t count = 0;
    // Our own connections count from the first attempt on, theirs once connected. Those being
    // closed or refused have given their place back.
    for (const auto& connection : m_Connections)
        if (!connection->incoming ? connection->state != Connection::kClosing && connection->state != Connection::kRefused
                                  : connection->state == Connection::kConnected)
            ++count;
    return count;
}

bool RakPeer::HasRoomForIncoming() const
{
    size_t incoming = 0;
    for (const auto& connection : m_Connections)
        if (connection->incoming && connection->state == Connection::kConnected)
            ++incoming;
    // Both limits must leave room. With 8 connections allowed, 4 of them incoming, a fifth
    // incoming one is refused, and so is the fourth when five of our own are open, as 3 and 5
    // already make 8.
    return incoming < m_MaxIncoming && CountedConnections() < m_MaxConnections;
}
} // namespace

RakPeerInterface* RakNetworkFactory::GetRakPeerInterface()
{
    // The caller owns the peer and gives it back through DestroyRakPeerInterface. It is not
    // started yet; Startup opens the socket and the thread.
    return new RakPeer();
}

void RakNetworkFactory::DestroyRakPeerInterface(RakPeerInterface* peer)
{
    // Runs the destructor, which shuts a started peer down and joins its thread, so it must not be
    // called from a procedure or plugin that this peer is still running. Null is allowed.
    delete peer;
}

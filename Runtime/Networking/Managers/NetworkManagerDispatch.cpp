// The network manager's frame: what arrives is dispatched by identifier, the
// initialisation handshake runs, departing players leave, view identifiers
// are allocated and granted, and scripts hear of connections.
//
// Everything that arrives comes from outside. Each handler checks who sent
// it before it acts: a server takes handshakes and batch requests only from
// systems it does not know yet or knows, a client takes its reply only from
// the server it is connecting to, and a count read from a packet is bounded
// by the bits that carry it.

#include "Runtime/Networking/Managers/NetworkManager.h"

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/GetTime.h"
#include "Platform/RakNet/MessageIdentifiers.h"
#include "Platform/RakNet/NatPunchthroughClient.h"
#include "Platform/RakNet/PacketPriority.h"
#include "Platform/RakNet/RakPeerInterface.h"
#include "Platform/RakNet/RakSleep.h"
#include "Platform/RakNet/RemoteClock.h"
#include "Runtime/Networking/Core/NetworkMessages.h"
#include "Runtime/Networking/Managers/ConnectionTester.h"
#include "Runtime/Networking/Managers/MasterServerInterface.h"
#include "Runtime/Networking/Managers/NetworkLog.h"
#include "Runtime/Networking/Managers/NetworkManagerHandlers.h"
#include "Runtime/Networking/Views/NetworkView.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/Scene/Time/TimeManager.h"

#include <algorithm>
#include <ctime>
#include <mutex>

namespace
{
// Compared with a strict greater-than on whole calendar seconds: a wait begun at second 100 still
// runs at 105 and is given up in the first frame at 106.
constexpr int64_t kNATConnectTimeoutSeconds = 5;

// A stream over the packet positioned at its identifier (behind a timestamp when it has one).
void SkipTimestamp(RakNet::BitStream& stream, const Packet& packet)
{
    // The nine bytes are the ID_TIMESTAMP byte and the eight that follow it. The length must be
    // more than nine so that at least one byte, the message's own identifier, is left to read; a
    // shorter packet keeps its position.
    if (packet.length > 9 && packet.data[0] == ID_TIMESTAMP)
        stream.IgnoreBytes(9);
}

// Seconds for measuring gaps, not for telling the time of day: callers only subtract one reading
// from another. Without a time manager the transport's millisecond clock stands in, so 2500 gives
// 2.5. The two clocks need not start at the same zero.
double RealTimeSeconds()
{
    if (TimeManager* time = GetTimeManager())
        return time->GetRealtime();
    return static_cast<double>(RakNet::GetTime()) / 1000.0;
}
} // namespace

// ---- The frame.

void NetworkManager::NetworkUpdate()
{
    // While the message queue is stopped nothing is taken from the peer, but the rest of the frame
    // (the ping timeout, the connection tester, queued pings, state updates) still runs. Remote
    // calls come out as ordinary ID_RPC packets here, and ProcessPacket hands them back to the
    // peer to execute.
    Packet* packet = m_MessageQueueRunning ? m_Peer->ReceiveIgnoreRPC() : nullptr;

    // Checked before the loop handles the packet already taken. A pong that arrives in the same
    // frame as the timeout therefore finds nothing pending, and OnPong logs it without connecting.
    if (m_NATConnectPending && static_cast<int64_t>(time(nullptr)) - m_NATConnectStart > kNATConnectTimeoutSeconds)
    {
        // The attempt is closed before the script hears of it, so a script that starts another
        // connect from its failure handler does not have the new attempt's flag and targets wiped.
        m_NATConnectPending = false;
        m_PingTargets.clear();
        NETWORK_ERROR(*this, "Unable to connect internally to NAT target(s), no response.");
        SendFailedToConnect(kNetworkNATTargetNotResponding);
    }

    if (m_ConnectionTester)
        m_ConnectionTesterStatus = m_ConnectionTester->Update();
    StartQueuedPing();

    // Drains everything that has arrived, one packet at a time. A packet belongs to this loop and
    // is freed right after its handler, so a handler must copy whatever it wants to keep,
    // including the sender's address.
    while (packet)
    {
        m_Packet = packet;
        // The master server speaks to a registering server over this peer.
        MasterServerInterface* master = GetMasterServerInterfacePtr();
        // The master server's packets bypass ProcessPacket altogether. Its disconnect, for
        // instance, does not reach OnDisconnected, where a server would look for it among its
        // players.
        if (master && master->IsMasterServer(packet->systemAddress))
            master->ProcessPacket(packet);
        else
            ProcessPacket(GetPacketIdentifier(packet->data, packet->length), packet);
        // Cleared before the packet is freed, so the member does not point at released memory
        // between packets.
        m_Packet = nullptr;
        m_Peer->DeallocatePacket(packet);
        // A script that stopped the queue while a message was handled stops it here.
        packet = m_MessageQueueRunning ? m_Peer->ReceiveIgnoreRPC() : nullptr;
    }

    const double now = RealTimeSeconds();
    // With a send rate of 20 the gap must exceed 0.05 s: at frames of 0.016 s the third (0.048) is
    // too early and the fourth (0.064) sends. A rate of 0 makes the gap infinite, so nothing is
    // sent. The mark is set to the present time, not advanced by one interval, so a long frame is
    // not followed by a burst of catch-up updates.
    if (m_Peer->IsActive() && now - m_LastSendTime > 1.0 / m_Sendrate && !m_Players.empty())
    {
        SendStateUpdates();
        m_LastSendTime = now;
    }
    RakSleep(0);
}

// Routes one packet by its identifier. Failed connects end in SendFailedToConnect with the
// identifier as the reason; messages with contents go to a handler that checks the sender or this
// peer's role itself. The sender is a reference into the packet, which holds because NetworkUpdate
// frees the packet after this returns.
void NetworkManager::ProcessPacket(uint8_t identifier, Packet* packet)
{
    const SystemAddress& sender = packet->systemAddress;
    switch (identifier)
    {
        case ID_PING:
            break;
        case ID_RPC:
            // The result is an error text, or null when the call was handled. It goes through "%s"
            // so that a percent sign in it is not read as a format directive.
            if (const char* error = m_Peer->HandleRPCPacket(reinterpret_cast<const char*>(packet->data),
                                                             static_cast<int>(packet->length), sender))
                NETWORK_ERROR(*this, Format("%s", error));
            break;
        case ID_CONNECTION_REQUEST_ACCEPTED:
            OnConnectionAccepted(packet);
            break;
        case ID_CONNECTION_ATTEMPT_FAILED:
            if (m_DoNAT && IsFacilitator(sender))
            {
                // Losing the facilitator ends an attempt only when this peer is connecting by
                // GUID, since the punch-through cannot be asked for without it. Otherwise the
                // session goes on and the failure is just logged.
                NETWORK_ERROR(*this, Format("Failed to connect to NAT facilitator at %s\n", sender.ToString()));
                if (m_ConnectingByGuid)
                    SendFailedToConnect(identifier);
                break;
            }
            NETWORK_ERROR(*this, Format("The connection request to %s failed. Are you sure the server can be connected "
                                        "to?",
                                        sender.ToString()));
            SendFailedToConnect(identifier);
            break;
        case ID_ALREADY_CONNECTED:
            NETWORK_ERROR(*this, Format("Failed to connect to %s because this system is already connected. This can "
                                        "occur when the network connection is disconnected too quickly for the remote "
                                        "system to receive the disconnect notification, for example when using "
                                        "Network.Disconnect(0).",
                                        sender.ToString()));
            SendFailedToConnect(identifier);
            break;
        case ID_NEW_INCOMING_CONNECTION:
            // The connection tester reached this peer: the public-address test passed.
            if (m_ConnectionTester && sender == m_ConnectionTester->GetAddress())
            {
                // Tested ahead of the server's own branch so that the tester is not reported as a
                // client. It has done its work by connecting, so the connection is closed at once,
                // and OnDisconnected ignores its leaving.
                m_ConnectionTester->ReportTestSucceeded();
                m_Peer->CloseConnection(sender, true, 0, LOW_PRIORITY);
                NETWORK_INFO(*this, "The connection tester reached this peer.");
            }
            else if (IsServer())
                NETWORK_INFO(*this, Format("New connection established (%s)", sender.ToString()));
            else
            {
                // A client or an idle peer takes no players, so the connection is closed with a
                // notice. On a server the connection is merely logged: the system becomes a player
                // later, when its ID_USER_CLIENT_INIT reaches MsgNewConnection.
                m_Peer->CloseConnection(sender, true, 0, LOW_PRIORITY);
                NETWORK_INFO(*this, "New incoming connection but not a server.");
            }
            break;
        case ID_NO_FREE_INCOMING_CONNECTIONS:
            NETWORK_ERROR(*this, "The system we attempted to connect to is not accepting new connections.");
            SendFailedToConnect(identifier);
            break;
        case ID_DISCONNECTION_NOTIFICATION:
        case ID_CONNECTION_LOST:
            OnDisconnected(identifier, packet);
            break;
        case ID_RSA_PUBLIC_KEY_MISMATCH:
            NETWORK_ERROR(*this, "We preset an RSA public key which does not match what the system we connected to is "
                                 "using.");
            SendFailedToConnect(identifier);
            break;
        case ID_CONNECTION_BANNED:
            NETWORK_ERROR(*this, "We are banned from the system we attempted to connect to.");
            SendFailedToConnect(identifier);
            break;
        case ID_INVALID_PASSWORD:
            // A proxy that took our connection passes on the game server's refusal.
            if (IsProxy(sender) && !m_Peer->IsConnected(sender, false, false))
            {
                // Without a completed connection to the proxy the refusal is the proxy's own. Once
                // connected, the same identifier from the same address means the game server's
                // password was wrong, and the general message below is used.
                NETWORK_ERROR(*this, "The proxy server is using a password and has refused our connection because we "
                                     "did not set it correctly.");
                SendFailedToConnect(identifier);
                break;
            }
            NETWORK_ERROR(*this, "The remote system is using a password and has refused our connection because we did "
                                 "not set the correct password.");
            SendFailedToConnect(identifier);
            break;
        case ID_MODIFIED_PACKET:
            NETWORK_ERROR(*this, "A packet has been tampered with in transit.");
            break;
        case ID_PONG:
            OnPong(packet);
            break;
        case ID_NAT_TARGET_NOT_CONNECTED:
        case ID_NAT_CONNECTION_TO_TARGET_LOST:
            OnNATTargetGone(identifier, packet);
            break;
        case ID_NAT_PUNCHTHROUGH_FAILED:
            OnPunchthroughFailed(packet);
            break;
        case ID_NAT_PUNCHTHROUGH_SUCCEEDED:
            OnPunchthroughSucceeded(packet);
            break;
        case ID_USER_PROXY_INIT:
            OnProxyAnswer(packet);
            break;
        case ID_USER_PROXY_RELAYED:
            // Anyone but the proxy this peer connected to could pose as it: ignored.
            if (IsServer() && IsProxy(sender))
                OnRelayedEnvelope(packet);
            break;
        case ID_USER_ENGINE_STATE_UPDATE:
        case ID_USER_ENGINE_STATE_DELTA:
            MsgStateUpdate(packet);
            break;
        case ID_USER_CLIENT_INIT_REPLY:
            MsgClientInit(packet);
            break;
        case ID_USER_CLIENT_INIT:
            MsgNewConnection(packet);
            break;
        case ID_USER_REMOVE_RPCS:
            MsgRemoveRPCs(packet);
            break;
        default:
            NETWORK_ERROR(*this, Format("Unhandled message %d from %s", identifier, sender.ToString()));
            break;
    }
}

// The argument scripts get is either a transport identifier such as ID_CONNECTION_LOST, or a
// negative NetworkErrorCode such as -5 when no pinged host answered in time.
void NetworkManager::SendFailedToConnect(int identifier)
{
    SendScriptMessage(kOnFailedToConnect, identifier);
}

// ---- Connecting.

void NetworkManager::OnConnectionAccepted(Packet* packet)
{
    // The order of these tests matters. The facilitator and the proxy are ruled out first, because
    // whatever reaches the end of this method is recorded as the game server and sent a client
    // initialisation.
    if (m_DoNAT && IsFacilitator(packet->systemAddress))
    {
        OnFacilitatorAccepted();
        return;
    }
    if (IsServer() && IsProxy(packet->systemAddress))
    {
        // The stream is a member shared by several handlers, so each message starts with a reset;
        // without it the bits of the previous message would be sent in front of this one.
        m_BitStream->Reset();
        ProxyRegistration().Write(*m_BitStream);
        if (!m_Peer->Send(m_BitStream.get(), HIGH_PRIORITY, RELIABLE_ORDERED, 0, packet->systemAddress, false))
            NETWORK_ERROR(*this, Format("Failed to ask proxy server at %s for a relay port", packet->systemAddress.ToString()));
        return;
    }
    // Only a peer that connected out gets here; a server connects only to the outside services.
    if (IsServer())
        return;
    if (IsProxy(packet->systemAddress))
    {
        // The proxy connects on to the game server and relays its reply.
        ProxyClientInit init;
        // At this point the server address still names the game server behind the proxy. It stays
        // so until the reply comes, when MsgClientInit replaces it with the proxy's address.
        init.serverAddress = m_ServerAddress;
        init.password = m_ServerPassword;
        init.useNat = m_DoNAT;
        m_BitStream->Reset();
        init.Write(*m_BitStream);
        if (!m_Peer->Send(m_BitStream.get(), HIGH_PRIORITY, RELIABLE_ORDERED, 0, packet->systemAddress, false))
            NETWORK_ERROR(*this, "Failed to send client init to proxy server.");
        NETWORK_INFO(*this, Format("Connected to proxy at %s\n", packet->systemAddress.ToString()));
        return;
    }
    // Recorded before the request goes out because MsgClientInit compares the reply's sender with
    // it. The peer type stays kDisconnected until that reply: a transport connection alone does
    // not make this peer a client.
    m_ServerAddress = packet->systemAddress;
    m_ServerGUID = packet->guid;
    m_BitStream->Reset();
    ClientInitRequest().Write(*m_BitStream);
    if (!m_Peer->Send(m_BitStream.get(), HIGH_PRIORITY, RELIABLE_ORDERED, 0, packet->systemAddress, false))
        NETWORK_ERROR(*this, "Failed to send client init to server.");
    NETWORK_INFO(*this, Format("Connected to %s\n", packet->systemAddress.ToString()));
}

// When ConnectToIPs has pinged several addresses of one server, the first target to answer is the
// one connected to. Clearing the pending flag turns the later pongs into mere log lines.
void NetworkManager::OnPong(Packet* packet)
{
    NETWORK_INFO(*this, Format("Received pong from %s", packet->systemAddress.ToString()));
    if (!m_NATConnectPending)
        return;
    // Only a host this peer pinged may become its server.
    if (std::find(m_PingTargets.begin(), m_PingTargets.end(), packet->systemAddress) == m_PingTargets.end())
        return;
    m_NATConnectPending = false;
    m_PingTargets.clear();
    // The address text is asked for without its port, which is passed separately. The password is
    // handed over as a copy, so the argument does not alias the member while the call runs.
    ConnectInternal(EngineString(packet->systemAddress.ToString(false)), packet->systemAddress.port,
                    EngineString(m_ServerPassword));
}

// The server's side of a join. A system that passes the checks gets a player ID, a scope index and
// a table row, then a grant of view identifiers in its reply, then the buffered calls, and last
// the scripts are told. Direct and relayed clients both come through here; OnRelayedEnvelope
// passes a packet that bears the client's address.
void NetworkManager::MsgNewConnection(Packet* packet)
{
    const SystemAddress sender = packet->systemAddress;
    if (!IsServer())
    {
        NETWORK_INFO(*this, Format("Ignored a client initialisation from %s: this peer is not a server.",
                                   sender.ToString()));
        return;
    }
    // A second request from the same address would otherwise add a second row and take another
    // scope index for one client.
    if (GetPlayer(sender))
    {
        NETWORK_INFO(*this, Format("Ignored a repeated client initialisation from %s.", sender.ToString()));
        return;
    }
    RakNet::BitStream in(packet->data, packet->length, false);
    SkipTimestamp(in, *packet);
    ClientInitRequest request;
    if (!request.Read(in))
    {
        NETWORK_ERROR(*this, Format("Ignored a malformed client initialisation from %s.", sender.ToString()));
        return;
    }
    // Counts every row of the table, relayed players included. With a maximum of 8, the eighth
    // client finds 7 rows and enters; the next finds 8 and is refused.
    if (GetConnectionCount() >= m_MaxConnections)
    {
        NETWORK_ERROR(*this, Format("Refused the client %s: the server already has its %d connections.",
                                    sender.ToString(), m_MaxConnections));
        m_Peer->CloseConnection(sender, true, 0, LOW_PRIORITY);
        return;
    }

    // The counter rises with each join, so a newcomer does not receive the ID of a player who just
    // left, and view identifiers still owned by that ID are not mistaken for the newcomer's. Scope
    // indexes, in contrast, are reused.
    const int playerID = ++m_HighestPlayerID;
    NETWORK_FULL(*this, Format("Network protocol version %d connected", request.protocolVersion));

    PlayerTable player;
    player.playerIndex = playerID;
    player.initIndex = NewInitIndex();
    player.address = sender;
    // True only when OnRelayedEnvelope is the caller. The row remembers it, because later replies
    // and the loss of the proxy depend on how the client is reached.
    player.relayed = m_HandlingRelayed;
    player.guid = packet->guid.ToString();
    m_Players.push_back(player);

    ClientInitReply reply;
    reply.serverPlayerID = m_PlayerID;
    reply.clientPlayerID = playerID;
    reply.batchSize = static_cast<uint32_t>(m_ViewIDAllocator.GetBatchSize());
    // Each batch is entered in the allocator under the new player before its number is sent, so
    // the server can already name the owner when the client starts to use the identifiers.
    const uint32_t batches = GrantedBatchCount();
    for (uint32_t i = 0; i < batches; ++i)
        reply.batches.push_back(static_cast<uint32_t>(m_ViewIDAllocator.AddBatchOwner(playerID)));
    NETWORK_FULL(*this, Format("Allocated %u batches of size %d for player %d", batches,
                               m_ViewIDAllocator.GetBatchSize(), playerID));
    BatchAllowance& allowance = m_BatchAllowances[playerID];
    // A client granted 2 batches starts with 4 tokens: it may send four requests at once, and a
    // fifth in the same instant is refused.
    allowance.tokens = batches + kBatchRequestMargin;
    allowance.lastRefill = RealTimeSeconds();

    m_BitStream->Reset();
    // A relayed client is answered through the proxy, its address as the final receiver.
    if (player.relayed)
        RelayHeader{sender}.Write(*m_BitStream);
    reply.Write(*m_BitStream);
    if (!m_Peer->Send(m_BitStream.get(), HIGH_PRIORITY, RELIABLE_ORDERED, 0, player.relayed ? m_ProxyAddress : sender,
                      false))
        NETWORK_ERROR(*this, "Failed to send initialization message to new client");
    else
        NETWORK_INFO(*this, Format("Sent initalization to player %d", playerID));

    // Sent before the scripts are told, so calls a script makes from "OnPlayerConnected" follow
    // the buffered ones. The row is looked up in the table because the local one is a separate
    // copy.
    if (const PlayerTable* joined = GetPlayer(playerID))
        SendRPCBuffer(*joined);
    SendScriptMessage(kOnPlayerConnected, playerID);
}

// Used both for the first grant and for the ceiling of the later allowance, which keeps the two in
// step. It is worked out from the current minimum each time, so a changed minimum also changes
// what clients already connected may ask for. A need of 5000 batches is cut to 1024.
uint32_t NetworkManager::GrantedBatchCount() const
{
    const uint32_t count = ClientInitReply::BatchCount(m_MinimumAllocatableViewIDs, m_ViewIDAllocator.GetBatchSize());
    return std::min(count, kMaximumBatchesPerGrant);
}

void NetworkManager::MsgClientInit(Packet* packet)
{
    // Through the proxy the reply comes from the proxy, which is the server from then on.
    const bool throughProxy = IsProxy(packet->systemAddress) && m_ServerAddress != UNASSIGNED_SYSTEM_ADDRESS;
    // The peer type makes the reply a one-time event: once this peer is a client or a server,
    // another reply is ignored, so it cannot change the player ID or add a second server row.
    if (m_PeerType != kDisconnected || (packet->systemAddress != m_ServerAddress && !throughProxy))
    {
        NETWORK_INFO(*this, Format("Ignored an initialisation reply from %s: this peer is not connecting to it.",
                                   packet->systemAddress.ToString()));
        return;
    }
    RakNet::BitStream in(packet->data, packet->length, false);
    SkipTimestamp(in, *packet);
    ClientInitReply reply;
    if (!reply.Read(in))
    {
        NETWORK_ERROR(*this, Format("Ignored a malformed initialisation reply from %s.",
                                    packet->systemAddress.ToString()));
        return;
    }
    m_PlayerID = reply.clientPlayerID;
    // The allocator is cleared first, since the batches added below must belong to the new session
    // and its batch size. Values from the packet are unsigned; 0x80000000 would become a negative
    // int, so everything above 0x7FFFFFFF is cut to it.
    m_ViewIDAllocator.Clear(static_cast<int>(std::min<uint32_t>(reply.batchSize, 0x7FFFFFFFu)),
                            m_MinimumAllocatableViewIDs, reply.serverPlayerID, m_PlayerID);
    for (uint32_t batch : reply.batches)
        m_ViewIDAllocator.AddReceivedBatch(static_cast<int>(std::min<uint32_t>(batch, 0x7FFFFFFFu)));

    // A client's table holds this single row. The server takes scope index 0 directly, without
    // NewInitIndex, because a client has no other system to tell apart.
    PlayerTable server;
    server.playerIndex = reply.serverPlayerID;
    server.initIndex = 0;
    server.address = packet->systemAddress;
    // After a join through the proxy this changes the address from the game server's to the
    // proxy's. Batch requests go to this address, and arriving batches are checked against it.
    m_ServerAddress = packet->systemAddress;
    server.guid = packet->guid.ToString();
    m_Players.push_back(server);
    // The role and the full set of 32 sending groups are in place before the script message, so a
    // handler of "OnConnectedToServer" can already act as a client, for example by allocating a
    // view identifier.
    m_PeerType = kClient;
    m_SendingEnabled = 0xFFFFFFFFu;

    SendScriptMessage(kOnConnectedToServer);
    NETWORK_INFO(*this, Format("Set player ID to %d\n", m_PlayerID));
}

// ---- Leaving.

void NetworkManager::OnDisconnected(uint8_t identifier, Packet* packet)
{
    const SystemAddress sender = packet->systemAddress;
    // The outside services are sorted out before the server and client branches, which would take
    // the address for a player or the game server. A client that joined through the proxy loses
    // its session in OnProxyLost, because the proxy's address is its server address.
    if (m_DoNAT && IsFacilitator(sender))
    {
        OnFacilitatorLost();
        return;
    }
    if (IsProxy(sender))
    {
        OnProxyLost(identifier);
        return;
    }
    // The services a redirection left behind, and the tester, are no players.
    if (m_ConnectionTester && sender == m_ConnectionTester->GetAddress())
        return;
    if (IsServer() && (sender == m_OldMasterServerAddress || sender == m_OldFacilitatorAddress))
        return;
    if (IsServer())
    {
        // Logged first: once MsgClientDidDisconnect has erased the row, the address no longer
        // leads to a player ID.
        NETWORK_INFO(*this, Format("A client has disconnected from this server. Player ID %d, IP %s",
                                   GetIndexFromSystemAddress(sender), sender.ToString()));
        MsgClientDidDisconnect(sender);
        return;
    }
    // Only the server's own connection ends the session: a system that
    // reached this client (and was closed) or a stray notice does not.
    if (sender != m_ServerAddress)
        return;
    LogString("The server has disconnected from the client. Most likely the server has shut down.");
    // Scripts are told while this peer still counts as a client and the server's row is still in
    // the table; the state is taken down afterwards.
    SendScriptMessage(kOnDisconnectedFromServer, identifier);
    m_PeerType = kDisconnected;
    m_Players.clear();
}

// Takes one player out of the server's session, whether it left directly, sent its notice through
// the proxy or was cut off with it. The address is the key throughout. The player's buffered calls
// are not touched here.
void NetworkManager::MsgClientDidDisconnect(const SystemAddress& address)
{
    PlayerTable* player = GetPlayer(address);
    if (!player)
    {
        NETWORK_ERROR(*this, "A client which was not in the connected player list disconnected. ???");
        return;
    }
    player->isDisconnecting = true;
    // The ID is copied because the script message below may change the table, after which the
    // pointer into the vector can no longer be used. For the same reason the row is searched for
    // again.
    const int playerID = player->playerIndex;
    SendScriptMessage(kOnPlayerDisconnected, playerID);
    // The script may have ended the session meanwhile.
    auto found = std::find_if(m_Players.begin(), m_Players.end(),
                              [&](const PlayerTable& entry) { return entry.address == address; });
    if (found == m_Players.end())
        return;
    // The index is read from the row, so it has to be released before the erase that invalidates
    // the iterator.
    ReleaseInitIndex(found->initIndex);
    m_Players.erase(found);
    // Player IDs are not handed out again, so an entry left here would simply stay in the map.
    m_BatchAllowances.erase(playerID);
}

// Finds the lowest free index: with 1, 0, 1 in use the newcomer gets 1; with 1, 1 the list grows
// and it gets 2. Low indexes keep the views' bit sets small, as these grow with the length of this
// list.
int NetworkManager::NewInitIndex()
{
    size_t index = 0;
    while (index < m_UsedInitIndices.size() && m_UsedInitIndices[index])
        ++index;
    if (index == m_UsedInitIndices.size())
        m_UsedInitIndices.push_back(0);
    m_UsedInitIndices[index] = 1;
    // Whoever held the index before is gone: the newcomer is in scope and gets a whole state first.
    for (NetworkView& view : m_AllSources)
    {
        view.SetScopeIndex(static_cast<int>(index), true);
        view.SetInitialStateSent(static_cast<int>(index), false);
    }
    return static_cast<int>(index);
}

// Marks the index free but does not shorten the list, so the other players keep theirs. An index
// of -1, the default of a row without one, is ignored. The views' bits for it stay as they are
// until NewInitIndex gives the index out again.
void NetworkManager::ReleaseInitIndex(int index)
{
    if (index >= 0 && static_cast<size_t>(index) < m_UsedInitIndices.size())
        m_UsedInitIndices[index] = 0;
}

// ---- View identifiers.

NetworkViewID NetworkManager::AllocateViewID()
{
    // However large a minimum a script set, one allocation takes at most one grant's worth.
    const int batches = std::min(m_ViewIDAllocator.BatchesToRequest(), static_cast<int>(kMaximumBatchesPerGrant));
    // The server hands itself batches on the spot, so the allocation below can already draw on
    // them. A client's requests are answered later, and its allocation must be met from the
    // identifiers it holds now.
    if (IsServer())
    {
        for (int i = 0; i < batches; ++i)
            m_ViewIDAllocator.AddOwnBatch(m_ViewIDAllocator.AddBatchOwner(m_PlayerID));
    }
    else if (batches > 0)
    {
        // Counts the batches under way: raised here by the whole number asked for, lowered by one
        // for each that reaches RPCReceiveViewIDBatch.
        m_ViewIDAllocator.SetRequestedBatches(m_ViewIDAllocator.GetRequestedBatches() + batches);
        // The request has no arguments. One call stands for one batch, and the server knows the
        // asker by the address it came from.
        RakNet::BitStream empty;
        for (int i = 0; i < batches; ++i)
            if (!m_Peer->RPC("__RPCRequestViewIDBatch", &empty, HIGH_PRIORITY, RELIABLE_ORDERED, 0, m_ServerAddress,
                             false, nullptr))
                NETWORK_ERROR(*this, "Failed to request view id batch");
    }
    // Can come back unassigned when a client has used up its identifiers before new batches
    // arrived. That is logged, but the identifier is returned all the same, so callers have to
    // test it.
    const NetworkViewID viewID = m_ViewIDAllocator.AllocateViewID();
    if (viewID.IsUnassigned())
        NETWORK_ERROR(*this, "Failed to allocate view id because no NetworkView's were available to allocate from. "
                             "You should increase the minimum client NetworkViewID count.");
    NETWORK_INFO(*this, Format("Allocating view ID %s.\n", viewID.ToString().c_str()));
    return viewID;
}

// With a capacity of 4 and 1 token left, 0.2 s adds 2 and gives 3, while a full second would add
// 10 and is capped at 4. Fractions are kept, so 0.05 s is worth half a token. A clock that stepped
// back adds nothing and takes nothing away.
void NetworkManager::RefillBatchAllowance(BatchAllowance& allowance, double now) const
{
    const double capacity = GrantedBatchCount() + kBatchRequestMargin;
    const double elapsed = std::max(0.0, now - allowance.lastRefill);
    allowance.tokens = std::min(capacity, allowance.tokens + elapsed / kBatchRequestRefillSeconds);
    allowance.lastRefill = now;
}

// The server's answer to a client's AllocateViewID: one request, one batch. The player is found by
// the sender's address, so a batch is entered for whoever sent the call.
void NetworkManager::RPCRequestViewIDBatch(RPCParameters& parameters)
{
    if (!IsServer())
        return;
    PlayerTable* player = GetPlayer(parameters.sender);
    if (!player || player->playerIndex == -1)
    {
        NETWORK_ERROR(*this, "Failed to send RPC batch to because he is not in the player list!");
        return;
    }
    const int playerID = player->playerIndex;
    BatchAllowance& allowance = m_BatchAllowances[playerID];
    RefillBatchAllowance(allowance, RealTimeSeconds());
    // A whole token is needed: 0.9 is refused, and one more request is granted 0.01 s later.
    if (allowance.tokens < 1.0)
    {
        // A client asks only when its free identifiers fall below its
        // minimum: this many requests at once are not a game's.
        if (!allowance.refusalLogged)
            NETWORK_ERROR(*this, Format("Refused view ID batches to player %d: it asked for more than its minimum "
                                        "needs.",
                                        playerID));
        // Nothing here sets it back, so a client that keeps asking produces one error line and not
        // one per request.
        allowance.refusalLogged = true;
        return;
    }
    allowance.tokens -= 1.0;
    // The batch gets its owner before the number is sent, and it remains that player's even if the
    // send below fails.
    const int batch = m_ViewIDAllocator.AddBatchOwner(playerID);
    ReceiveViewIDBatchArguments arguments;
    arguments.batch = static_cast<uint32_t>(batch);
    RakNet::BitStream out;
    arguments.Write(out);
    if (!m_Peer->RPC("__RPCReceiveViewIDBatch", &out, HIGH_PRIORITY, RELIABLE_ORDERED, 0, parameters.sender, false,
                     nullptr))
        NETWORK_ERROR(*this, "Failed to send RPC batch to client!");
    else
        NETWORK_FULL(*this, Format("Sent batch %d of size %d to %d\n", batch, m_ViewIDAllocator.GetBatchSize(),
                                   playerID));
}

void NetworkManager::RPCReceiveViewIDBatch(RPCParameters& parameters)
{
    // The stream first spans whole bytes, then its end is moved back to the exact bit count. For
    // 33 bits it covers 5 bytes, or 40 bits, and the write offset keeps the last 7 from being read
    // as data.
    RakNet::BitStream in(parameters.input, BITS_TO_BYTES(parameters.numberOfBitsOfData), false);
    in.SetWriteOffset(parameters.numberOfBitsOfData);
    ReceiveViewIDBatchArguments arguments;
    if (!IsClient() || parameters.sender != m_ServerAddress || !arguments.Read(in))
    {
        NETWORK_ERROR(*this, "Failed receiving RPC batch index");
        return;
    }
    m_ViewIDAllocator.AddReceivedBatch(static_cast<int>(std::min<uint32_t>(arguments.batch, 0x7FFFFFFFu)));
    // The test keeps the count from falling below zero when a batch arrives that was not counted
    // as requested.
    if (m_ViewIDAllocator.GetRequestedBatches() > 0)
        m_ViewIDAllocator.SetRequestedBatches(m_ViewIDAllocator.GetRequestedBatches() - 1);
}

// ---- The engine's remote procedures.

namespace
{
// Guards the list of live managers; the four functions below that touch the list each take it. The
// list sits in a function so that it is built on first use, whatever the order in which other
// static objects are initialised.
std::mutex s_ManagersLock;
std::vector<NetworkManager*>& LiveManagers()
{
    static std::vector<NetworkManager*> managers;
    return managers;
}
} // namespace

// The peer calls plain functions that get nothing but the call's parameters. The manager is
// therefore also entered in a list, where FindManager picks it out again by the peer that received
// the call.
void NetworkManagerHandlers::Register(NetworkManager& manager, RakPeerInterface& peer)
{
    peer.RegisterAsRemoteProcedureCall("__RPCNetworkInstantiate", &NetworkInstantiate);
    peer.RegisterAsRemoteProcedureCall("__RPCReceiveViewIDBatch", &ReceiveViewIDBatch);
    peer.RegisterAsRemoteProcedureCall("__RPCRequestViewIDBatch", &RequestViewIDBatch);
    peer.RegisterAsRemoteProcedureCall("__RPCNetworkDestroy", &NetworkDestroy);
    std::lock_guard<std::mutex> lock(s_ManagersLock);
    LiveManagers().push_back(&manager);
}

// Reaches the managers listed at this moment; a manager registered later does not get the name
// from this call.
void NetworkManagerHandlers::RegisterEverywhere(const char* name, void (*function)(RPCParameters*))
{
    std::lock_guard<std::mutex> lock(s_ManagersLock);
    for (NetworkManager* manager : LiveManagers())
        manager->m_Peer->RegisterAsRemoteProcedureCall(name, function);
}

// Must run before a manager is destroyed, since FindManager and RegisterEverywhere read through
// every pointer in the list. A manager that is not listed is no error.
void NetworkManagerHandlers::Forget(NetworkManager* manager)
{
    std::lock_guard<std::mutex> lock(s_ManagersLock);
    std::vector<NetworkManager*>& managers = LiveManagers();
    managers.erase(std::remove(managers.begin(), managers.end(), manager), managers.end());
}

// Compares peers by pointer, which tells several managers in one process apart. With no match the
// result is null, and the four entry points below drop the call.
NetworkManager* NetworkManagerHandlers::FindManager(const RPCParameters& parameters)
{
    std::lock_guard<std::mutex> lock(s_ManagersLock);
    for (NetworkManager* manager : LiveManagers())
        if (manager->m_Peer == parameters.recipient)
            return manager;
    return nullptr;
}

void NetworkManagerHandlers::NetworkInstantiate(RPCParameters* parameters)
{
    if (NetworkManager* manager = FindManager(*parameters))
        manager->RPCNetworkInstantiate(*parameters);
}

void NetworkManagerHandlers::NetworkDestroy(RPCParameters* parameters)
{
    if (NetworkManager* manager = FindManager(*parameters))
        manager->RPCNetworkDestroy(*parameters);
}

void NetworkManagerHandlers::ReceiveViewIDBatch(RPCParameters* parameters)
{
    if (NetworkManager* manager = FindManager(*parameters))
        manager->RPCReceiveViewIDBatch(*parameters);
}

void NetworkManagerHandlers::RequestViewIDBatch(RPCParameters* parameters)
{
    if (NetworkManager* manager = FindManager(*parameters))
        manager->RPCRequestViewIDBatch(*parameters);
}

// ---- NAT punch-through. The facilitator's messages count only from the
// facilitator (the plug-in drops the rest), and a punch result only for the
// attempt this peer made.

void NetworkManager::OnFacilitatorAccepted()
{
    // A connection that came about earns a later loss one new reconnect attempt.
    m_FacilitatorReconnectTried = false;
    NETWORK_INFO(*this, Format("Connected to facilitator at %s\n", m_FacilitatorAddress.ToString()));
    // A server has only to stay connected here so that clients can be led to it. A client
    // connecting by GUID goes on to ask for the punch.
    if (IsServer() || !m_ConnectingByGuid)
        return;
    NETWORK_INFO(*this, Format("Doing NAT punch through to %s using %s\n", m_NATTargetGUID.ToString(),
                               m_FacilitatorAddress.ToString()));
    // A true result means only that the request went out. The outcome arrives later as a packet
    // and is handled by OnNATTargetGone, OnPunchthroughFailed or OnPunchthroughSucceeded.
    if (!m_NatPunchthrough->OpenNAT(m_NATTargetGUID, m_FacilitatorAddress))
        NETWORK_ERROR(*this, Format("Failed to ask NAT facilitator %s for a punch through\n",
                                    m_FacilitatorAddress.ToString()));
}

void NetworkManager::OnFacilitatorLost()
{
    if (!IsServer())
    {
        // A client needs the facilitator only until the punch succeeded.
        if (m_ConnectingByGuid)
        {
            NETWORK_ERROR(*this, Format("Lost connection to NAT facilitator at %s\n", m_FacilitatorAddress.ToString()));
            // Ended before the script message, so that a handler that connects by GUID again keeps
            // its new attempt.
            m_ConnectingByGuid = false;
            SendFailedToConnect(ID_CONNECTION_LOST);
        }
        return;
    }
    // Once: a facilitator that stays away is not asked every frame.
    if (m_FacilitatorReconnectTried)
        return;
    m_FacilitatorReconnectTried = true;
    NETWORK_INFO(*this, "Connection lost to NAT facilitator, reconnecting.\n");
    // No password is given. The peer makes 12 attempts 500 ms apart, about 6 seconds, and reports
    // the outcome as a packet; a false result here means that it did not even begin.
    if (!m_Peer->Connect(m_FacilitatorAddress.ToString(false), m_FacilitatorAddress.port, nullptr, 0, 0,
                         kConnectAttempts, kConnectAttemptIntervalMS, 0))
        NETWORK_ERROR(*this, Format("Failed to reconnect to NAT facilitator at %s\n", m_FacilitatorAddress.ToString()));
}

void NetworkManager::OnNATTargetGone(uint8_t identifier, Packet* packet)
{
    RakNet::BitStream in(packet->data, packet->length, false);
    // Steps over the identifier byte; the target's GUID follows it.
    in.IgnoreBytes(1);
    RakNetGUID target;
    if (!m_DoNAT || !IsFacilitator(packet->systemAddress) || !in.Read(target))
        return;
    if (identifier == ID_NAT_TARGET_NOT_CONNECTED)
        NETWORK_ERROR(*this, Format("NAT target %s not connected to NAT facilitator %s\n", target.ToString(),
                                    m_FacilitatorAddress.ToString()));
    else
        NETWORK_ERROR(*this, Format("Connection to target %s lost\n", target.ToString()));
    // A notice about another target, such as one from an earlier attempt, is logged but leaves the
    // current attempt running.
    if (m_ConnectingByGuid && target == m_NATTargetGUID)
    {
        m_ConnectingByGuid = false;
        SendFailedToConnect(identifier);
    }
}

void NetworkManager::OnPunchthroughFailed(Packet* packet)
{
    RakNet::BitStream in(packet->data, packet->length, false);
    in.IgnoreBytes(1);
    bool startedHere = false;
    if (!in.Read(startedHere))
        return;
    // The other side began this punch, so no connect of this peer depends on it and scripts are
    // not told.
    if (!startedHere)
    {
        NETWORK_ERROR(*this, Format("Receiving NAT punchthrough attempt from target %s failed\n",
                                    packet->guid.ToString()));
        return;
    }
    NETWORK_ERROR(*this, Format("Initiating NAT punchthrough attempt to target %s failed\n", packet->guid.ToString()));
    if (m_ConnectingByGuid && packet->guid == m_NATTargetGUID)
    {
        m_ConnectingByGuid = false;
        SendFailedToConnect(ID_NAT_PUNCHTHROUGH_FAILED);
    }
}

void NetworkManager::OnPunchthroughSucceeded(Packet* packet)
{
    // The byte after the identifier says which side began the punch, so a packet without it cannot
    // be judged.
    if (packet->length < 2)
        return;
    const SystemAddress& sender = packet->systemAddress;
    if (packet->data[1] == 0)
    {
        NETWORK_INFO(*this, Format("Successfully accepted NAT punchthrough connection from %s\n", sender.ToString()));
        return;
    }
    // Only the target this peer asked for becomes its server.
    if (!m_ConnectingByGuid || packet->guid != m_NATTargetGUID)
        return;
    m_ConnectingByGuid = false;
    NETWORK_INFO(*this, Format("Successfully performed NAT punchthrough to %s\n", sender.ToString()));
    // The address the punch opened is the one to connect to. The transport gets the password saved
    // for this attempt, and its acceptance brings the client to OnConnectionAccepted like any
    // other connect.
    m_ServerAddress = sender;
    if (!m_Peer->Connect(sender.ToString(false), sender.port, m_ServerPassword.c_str(),
                         static_cast<int>(m_ServerPassword.size()), 0, kConnectAttempts, kConnectAttemptIntervalMS, 0))
        NETWORK_ERROR(*this, "Failed to connect. This is caused by an incorrect parameters, internal error or too "
                             "many existing connections.");
}

// ---- The relay proxy.

void NetworkManager::OnProxyAnswer(Packet* packet)
{
    if (!IsServer() || !IsProxy(packet->systemAddress))
        return;
    // The stream starts at the packet's first byte: the message's Read is given the identifier
    // too, unlike the NAT handlers, which step over it themselves.
    RakNet::BitStream in(packet->data, packet->length, false);
    ProxyAnswer answer;
    if (!answer.Read(in))
    {
        NETWORK_ERROR(*this, Format("Ignored a malformed answer from proxy server at %s.", packet->systemAddress.ToString()));
        return;
    }
    NETWORK_FULL(*this, Format("Proxy version %d", answer.proxyVersion));
    // Port 0 is the proxy's way of saying that it has none free. Scripts can tell the cases apart
    // by the argument of "OnServerInitialized": -1 without a relay, -2 with one.
    if (answer.relayPort == 0)
    {
        NETWORK_FULL(*this, "Failed to initialize relay service from proxy server. No available ports reported.");
        SendScriptMessage(kOnServerInitialized, -1);
        return;
    }
    // Stored before the script message, so a handler can already read it through GetRelayPort.
    m_RelayPort = answer.relayPort;
    NETWORK_FULL(*this, Format("Successfully initialized relay service from proxy server. Using port %u.",
                               static_cast<unsigned>(m_RelayPort)));
    SendScriptMessage(kOnServerInitialized, -2);
}

bool NetworkManager::IncomingPasswordIs(const EngineString& given) const
{
    EngineString expected = GetIncomingPassword();
    if (expected.empty())
        return true;
    // The lengths are compared first, and the loop is skipped when they differ, which keeps the
    // index within both texts. Equal bytes give 0 when combined by exclusive or; 0x61 against 0x63
    // gives 2, and that bit stays set to the end.
    bool same = given.size() == expected.size();
    // Every byte compared, so that the time taken tells nothing of where they differ.
    unsigned char difference = 0;
    for (size_t i = 0; same && i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    // Overwrites this method's copy of the password before its memory is released.
    std::fill(expected.begin(), expected.end(), '\0');
    return same && difference == 0;
}

// What the loss means depends on the role: a client loses its session, a server loses the players
// behind the proxy but keeps its direct ones, and a peer that is neither just forgets the relay
// port.
void NetworkManager::OnProxyLost(uint8_t identifier)
{
    NETWORK_FULL(*this, Format("Lost connection to proxy server at %s", m_ProxyAddress.ToString()));
    m_RelayPort = 0;
    if (IsClient())
    {
        SendScriptMessage(kOnDisconnectedFromServer, identifier);
        m_PeerType = kDisconnected;
        m_Players.clear();
        return;
    }
    if (!IsServer())
        return;
    // Without the proxy nothing reaches its clients, nor comes from them: they have left.
    std::vector<SystemAddress> relayed;
    // The addresses are collected first because MsgClientDidDisconnect erases rows and runs
    // scripts, which would upset a loop over the table itself. Each address is then looked up
    // again, as a script may already have removed that player.
    for (const PlayerTable& player : m_Players)
        if (player.relayed)
            relayed.push_back(player.address);
    for (const SystemAddress& address : relayed)
        if (const PlayerTable* player = GetPlayer(address))
        {
            NETWORK_INFO(*this, Format("A proxied client has disconnected from this server. Player ID %d, IP %s",
                                       player->playerIndex, address.ToString()));
            MsgClientDidDisconnect(address);
        }
}

// A relayed client's message, unpacked: it is handled as if its client had
// sent it, for the messages a client may send a server. Only joins, calls,
// state updates and buffer removals pass; a call or an update from a client
// that has not joined through the proxy is refused by its handler's own checks.
void NetworkManager::OnRelayedEnvelope(Packet* packet)
{
    RelayedEnvelope envelope;
    if (!envelope.Read(packet->data, packet->length))
    {
        NETWORK_ERROR(*this, Format("Ignored a malformed relayed message from proxy server at %s.",
                                    packet->systemAddress.ToString()));
        return;
    }
    // Null is possible only for a join: the test below turns away every other message from an
    // unknown client. The cases further down rely on this when they use the pointer without a
    // check.
    const PlayerTable* known = GetPlayer(envelope.client);
    if (envelope.innerIdentifier != ID_USER_CLIENT_INIT && (!known || !known->relayed))
    {
        NETWORK_INFO(*this, Format("Ignored a relayed message from %s, which did not join through the proxy.",
                                   envelope.client.ToString()));
        return;
    }
    // The proxy passes a client's time on in its own clock; it is moved into
    // ours here, so scripts see every message stamped in this peer's time.
    const RakNet::RemoteClock::Conversion conversion = packet->senderClock.RewriteMessageTime(
        packet->data + RelayedEnvelope::kInnerOffset, packet->length - RelayedEnvelope::kInnerOffset,
        RakNet::GetTime());
    if (conversion != RakNet::RemoteClock::kConverted)
    {
        // Kept as a string of its own, so the text does not depend on ToString's buffer while the
        // proxy's address is turned into text in the same call.
        const std::string client = envelope.client.ToString();
        NETWORK_ERROR(*this, Format("Ignored a relayed message from %s through proxy server at %s: %s.",
                                    client.c_str(), packet->systemAddress.ToString(),
                                    RakNet::RemoteClock::Describe(conversion)));
        return;
    }
    // A copy of the packet's fields, not of its bytes: the data pointer leads into the outer
    // packet, so this one is valid only as long as that is and must not be freed by itself. The
    // sender becomes the client, which lets the ordinary handlers find its row. The bit count
    // follows the shortened length, 20 bytes giving 160.
    Packet inner = *packet;
    inner.systemAddress = envelope.client;
    inner.data = packet->data + RelayedEnvelope::kInnerOffset;
    inner.length = packet->length - static_cast<unsigned>(RelayedEnvelope::kInnerOffset);
    inner.bitSize = static_cast<BitSize_t>(inner.length) * 8;
    // Every case below must leave by break, not by return, because the flag is lowered after the
    // switch. If it stayed up, the next client to join directly would be entered as relayed.
    m_HandlingRelayed = true;
    switch (envelope.innerIdentifier)
    {
        case ID_USER_CLIENT_INIT:
        {
            RakNet::BitStream in(inner.data, inner.length, false);
            SkipTimestamp(in, inner);
            RelayedClientInit request;
            if (!request.Read(in))
            {
                NETWORK_ERROR(*this, Format("Ignored a malformed relayed client initialisation from %s.",
                                            envelope.client.ToString()));
                break;
            }
            NETWORK_FULL(*this, Format("Proxy version %d", request.protocolVersion));
            // The transport checks the password of a client that connects here;
            // a relayed one connected to the proxy, so its join is checked here.
            if (!GetPlayer(envelope.client) && !IncomingPasswordIs(request.password))
            {
                NETWORK_ERROR(*this, Format("Refused the proxied client %s: it did not give the server's password.",
                                            envelope.client.ToString()));
                // The refusal is a header naming the client as receiver, then the bare identifier,
                // sent to the proxy. A client already in the table skips the password test, and
                // MsgNewConnection ignores its repeated join.
                m_BitStream->Reset();
                RelayHeader{envelope.client}.Write(*m_BitStream);
                m_BitStream->Write(static_cast<uint8_t>(ID_INVALID_PASSWORD));
                m_Peer->Send(m_BitStream.get(), HIGH_PRIORITY, RELIABLE_ORDERED, 0, m_ProxyAddress, false);
                break;
            }
            MsgNewConnection(&inner);
            break;
        }
        case ID_DISCONNECTION_NOTIFICATION:
            NETWORK_INFO(*this, Format("A proxied client has disconnected from this server. Player ID %d, IP %s",
                                       known->playerIndex, envelope.client.ToString()));
            // The notice arrives wrapped like any other message because the client has no
            // connection to this peer that the transport could report as closed.
            MsgClientDidDisconnect(envelope.client);
            break;
        case ID_RPC:
            // The client's address is passed as the sender, so a called procedure sees the player
            // and not the proxy.
            if (const char* error = m_Peer->HandleRPCPacket(reinterpret_cast<const char*>(inner.data),
                                                             static_cast<int>(inner.length), inner.systemAddress))
                NETWORK_ERROR(*this, Format("Error receiving proxy RPC: %s", error));
            break;
        case ID_USER_ENGINE_STATE_UPDATE:
        case ID_USER_ENGINE_STATE_DELTA:
            NETWORK_FULL(*this, Format("State update from client %s, through proxy", envelope.client.ToString()));
            MsgStateUpdate(&inner);
            break;
        case ID_USER_REMOVE_RPCS:
            MsgRemoveRPCs(&inner);
            break;
        default:
            // Relayed messages are not handed to ProcessPacket, so an identifier that reports an
            // event of this peer's own transport, such as ID_CONNECTION_LOST, has no effect when
            // it comes inside an envelope.
            NETWORK_ERROR(*this, Format("Unhandled relayed message %d from %s", envelope.innerIdentifier,
                                        envelope.client.ToString()));
            break;
    }
    m_HandlingRelayed = false;
}

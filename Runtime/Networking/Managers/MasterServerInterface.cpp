// The master-server client: host registration and updates over the network
// manager's peer, host-list queries over a peer of its own, and what the
// master server answers.
//
// What arrives is the master server's (a packet reaches here only from its
// address) but is checked as any outside input: a reply is decoded whole or
// not at all, a row without its cells is skipped, an address cell must be
// whole 16-byte texts, and a message text must lie inside its packet.

#include "Runtime/Networking/Managers/MasterServerInterface.h"

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/DS_Table.h"
#include "Platform/RakNet/GetTime.h"
#include "Platform/RakNet/LightweightDatabaseClient.h"
#include "Platform/RakNet/MessageIdentifiers.h"
#include "Platform/RakNet/RakPeerInterface.h"
#include "Runtime/Networking/Core/NetworkMessages.h"
#include "Runtime/Networking/Managers/NetworkAddresses.h"
#include "Runtime/Networking/Managers/NetworkLog.h"
#include "Runtime/Networking/Managers/NetworkManager.h"
#include "Runtime/Networking/Managers/NetworkServiceHosts.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/Scene/Time/TimeManager.h"

#include <cstring>

// Keeps this game's host row current on the master server and fetches lists of other hosts from
// it, over two separate connections. Both work asynchronously: without an open connection the
// request is remembered in m_PendingRegister or m_PendingQuery, and ProcessPacket repeats it once
// the connection is accepted. NetworkUpdate has to run regularly, as it sends due row updates and
// reads the query peer; packets of the host connection must be handed to ProcessPacket from
// outside. Registration and queries share m_MasterServerAddress and m_GameType, so a change made
// by one is seen by the other.
IMPLEMENT_CLASS(MasterServerInterface)

namespace
{
// These three are in seconds: the least time between sending the row and a new registration, how
// long the query peer outlives the last query, and, despite its name, the interval between row
// updates.
constexpr double kRegistrationInterval = 2.0;
constexpr double kQueryPeerLifetime = 20.0;
constexpr int kDefaultUpdateRate = 10;
constexpr size_t kAddressCellBytes = kLocalAddressLength;
} // namespace

// Indexed by the kCell constants. The column types in the constructor and the values in
// RefreshHostRow follow the same order, so a column has to be moved or added in all of them
// together.
const char* const MasterServerInterface::kHostCellNames[kHostCellCount] = {
    "NAT", "Game name", "Connected players", "Player limit", "Password protected", "IP address", "Port", "Comment"};

// The two times start at -1e9, far in the past, so the first registration is not held back by the
// two-second interval.
MasterServerInterface::MasterServerInterface(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode),
      m_Peer(NetworkManager::MakePeer()),
      m_QueryClient(new LightweightDatabaseClient()),
      m_HostClient(new LightweightDatabaseClient()),
      m_HostClientPeer(nullptr),
      m_PendingRegister(false),
      m_PendingQuery(false),
      m_HostIdentifier(-1),
      m_Registered(false),
      m_LastHostUpdateTime(-1e9),
      m_MasterServerAddress(0u, kDefaultPort),
      m_UpdateRate(kDefaultUpdateRate),
      m_RowData(new DatabaseCellUpdate[kHostCellCount]),
      m_DedicatedServer(false),
      m_LastQueryTime(-1e9)
{
    // The IP address column is binary because its value contains zero bytes, which a text column
    // read up to its terminator would cut short.
    static const DataStructures::Table::ColumnType types[kHostCellCount] = {
        DataStructures::Table::NUMERIC, DataStructures::Table::STRING, DataStructures::Table::NUMERIC,
        DataStructures::Table::NUMERIC, DataStructures::Table::NUMERIC, DataStructures::Table::BINARY,
        DataStructures::Table::NUMERIC, DataStructures::Table::STRING};
    for (int i = 0; i < kHostCellCount; ++i)
    {
        std::strncpy(m_RowData[i].columnName, kHostCellNames[i], sizeof(m_RowData[i].columnName) - 1);
        m_RowData[i].columnType = types[i];
    }
}

MasterServerInterface::~MasterServerInterface()
{
    // The host client is plugged into a peer that belongs to the network manager, so it is taken
    // off before the client is freed with this object.
    if (m_HostClientPeer)
        m_HostClientPeer->DetachPlugin(m_HostClient.get());
    if (m_Peer)
    {
        // The query peer is owned here: stopped first, then parted from its plugin, then
        // destroyed.
        m_Peer->Shutdown(0, 0, LOW_PRIORITY);
        m_Peer->DetachPlugin(m_QueryClient.get());
        NetworkManager::DestroyPeer(m_Peer);
    }
}

// ---- Helpers.

NetworkManager* MasterServerInterface::Network() const
{
    return GetNetworkManagerPtr();
}

int MasterServerInterface::GetDebugLevel() const
{
    NetworkManager* network = Network();
    return network ? network->GetDebugLevel() : 0;
}

// Either source gives seconds; RakNet's clock counts milliseconds, so 1500 becomes 1.5. The
// callers use only differences between two readings.
double MasterServerInterface::Now() const
{
    if (TimeManager* time = GetTimeManager())
        return time->GetRealtime();
    return static_cast<double>(RakNet::GetTime()) / 1000.0;
}

// The value is one of the engine's own codes or, for several connection failures, RakNet's message
// identifier, so what it means depends on the message it comes with.
void MasterServerInterface::SendEvent(const ScriptMessage& message, int value)
{
    MessageData data;
    data.SetInt(value);
    SendMessageToAllGameObjects(message, data);
}

EngineString MasterServerInterface::GetIPAddress() const
{
    return EngineString(m_MasterServerAddress.ToString(false));
}

// Text that does not parse yields 0xFFFFFFFF, which is stored as 0, the blank address the
// constructor also starts with. The port is kept, and a connection already open to the former
// address is not closed here.
void MasterServerInterface::SetIPAddress(const EngineString& address)
{
    SystemAddress parsed(address.c_str(), m_MasterServerAddress.port);
    m_MasterServerAddress.binaryAddress = parsed.binaryAddress == 0xFFFFFFFFu ? 0 : parsed.binaryAddress;
}

bool MasterServerInterface::ResolveAddress()
{
    if (!ResolveServiceAddress(m_MasterServerAddress, kMasterServerService))
    {
        NETWORK_ERROR(*this, "Cannot resolve master server address, you must be connected to the internet before "
                             "using it or set the address to something accessible to you.");
        return false;
    }
    return true;
}

// ---- Connections.

void MasterServerInterface::ConnectOwnPeer()
{
    // Started on demand, since NetworkUpdate stops this peer when no query has been made for a
    // while.
    if (!m_Peer->IsActive())
    {
        // Port 0 lets the system choose. One connection is enough, as this peer talks to the
        // master server alone.
        SocketDescriptor socket(0, GetNetworkBindAddress().c_str());
        if (!m_Peer->Startup(1, 30, &socket, 1, -99999))
        {
            SendEvent(kOnFailedToConnectToMasterServer, kNetworkStartupFailed);
            return;
        }
    }
    m_Peer->AttachPlugin(m_QueryClient.get());
    // Success means only that the attempt has begun; its outcome arrives later as a packet in
    // ProcessPacket.
    if (!m_Peer->Connect(m_MasterServerAddress.ToString(false), m_MasterServerAddress.port, nullptr, 0, 0,
                         NetworkManager::kConnectAttempts, NetworkManager::kConnectAttemptIntervalMS, 0))
    {
        if (m_Peer->IsConnected(m_MasterServerAddress, true, true))
            NETWORK_ERROR(*this, "Internal error while connecting to master server. Too many connected peers.");
        else
            NETWORK_ERROR(*this, "Internal error while attempting to connect to master server.");
        SendEvent(kOnFailedToConnectToMasterServer, kNetworkConnectRefused);
    }
}

// Connects through the network manager's peer, which must already be running: unlike
// ConnectOwnPeer, this does not start it.
void MasterServerInterface::ConnectHostPeer()
{
    NetworkManager* network = Network();
    RakPeerInterface* peer = network ? network->GetPeer() : nullptr;
    if (!peer || !peer->Connect(m_MasterServerAddress.ToString(false), m_MasterServerAddress.port, nullptr, 0, 0,
                                NetworkManager::kConnectAttempts, NetworkManager::kConnectAttemptIntervalMS, 0))
    {
        NETWORK_ERROR(*this, "Internal error while attempting to connect to master server\n");
        SendEvent(kOnFailedToConnectToMasterServer, kNetworkNATTargetNotResponding);
        return;
    }
    NETWORK_INFO(*this, Format("Attempting to connect to master server at %s:%d",
                               m_MasterServerAddress.ToString(false), m_MasterServerAddress.port));
    // Set only once an attempt is under way. While it is set, RegisterHost ignores calls and
    // NetworkUpdate sends no row updates.
    m_PendingRegister = true;
}

// Only a completed connection counts; one still being set up or being closed gives false.
bool MasterServerInterface::IsHostConnected()
{
    NetworkManager* network = Network();
    RakPeerInterface* peer = network ? network->GetPeer() : nullptr;
    return peer && peer->IsActive() && peer->IsConnected(m_MasterServerAddress, false, false);
}

// True means the row can be sent now. On false the caller must stop: either an error was reported,
// or a connection is under way and the registration will follow when it is accepted.
bool MasterServerInterface::EnsureHostConnected()
{
    if (!ResolveAddress())
        return false;
    if (IsHostConnected())
        return true;
    // A connection already under way answers with 14, which registers again.
    NetworkManager* network = Network();
    RakPeerInterface* peer = network ? network->GetPeer() : nullptr;
    if (peer && peer->IsConnected(m_MasterServerAddress, true, false))
    {
        m_PendingRegister = true;
        return false;
    }
    ConnectHostPeer();
    return false;
}

// ---- Registration.

bool MasterServerInterface::RefreshHostRow()
{
    // Builds a fresh row from the network manager's present state and compares it with m_RowData.
    // True means something differed and m_RowData now holds the new values, ready for SendHostRow;
    // on false it is left as it was.
    NetworkManager* network = Network();
    if (!network)
        return false;
    // The machine's addresses; a peer bound to one address (-network-bind-ip) is reached at that one alone.
    std::string addresses;
    // Zeroed, so a text copied below with at most 15 characters stays terminated and its padding
    // is zero.
    char list[kMaximumLocalAddresses][kLocalAddressLength] = {};
    int count = 0;
    if (!GetNetworkBindAddress().empty())
    {
        const SystemAddress own = network->GetPeer()->GetInternalID(UNASSIGNED_SYSTEM_ADDRESS, 0);
        if (own != UNASSIGNED_SYSTEM_ADDRESS && own.binaryAddress != 0)
            std::strncpy(list[count++], own.ToString(false), kLocalAddressLength - 1);
    }
    else
        count = GetIPs(list);
    // Whole cells are appended, padding included, so two addresses make 32 bytes. ReadHostList
    // relies on this fixed width to split them again.
    for (int i = 0; i < count; ++i)
        addresses.append(list[i], kAddressCellBytes);
    if (count == 0)
        NETWORK_ERROR(*this, "Could not retrieve internal IP address. Host registration failed.");

    // A server that is not dedicated counts itself as a player: with 3 connections out of 8 the
    // row says 4 of 9, on a dedicated server 3 of 8.
    const int extra = m_DedicatedServer ? 0 : 1;
    const double values[kHostCellCount] = {network->GetUseNat() ? 1.0 : 0.0,
                                           0,
                                           static_cast<double>(network->GetConnectionCount() + extra),
                                           static_cast<double>(network->GetMaxConnections() + extra),
                                           network->IsPasswordProtected() ? 1.0 : 0.0,
                                           0,
                                           static_cast<double>(network->GetInternalPort()),
                                           0};
    DataStructures::Table::Cell cells[kHostCellCount];
    // The text and binary columns get a 0 here only to be filled; the three calls below replace
    // it.
    for (int i = 0; i < kHostCellCount; ++i)
        cells[i].Set(values[i]);
    cells[kCellGameName].Set(m_GameName.c_str());
    // The size is passed along because the value has zero bytes inside, where a plain C string
    // would end.
    cells[kCellIPAddress].Set(addresses.data(), static_cast<int>(addresses.size()));
    cells[kCellComment].Set(m_Comment.c_str());

    // With an empty name or comment the cells are not compared and the row counts as changed.
    bool changed = m_GameName.empty() || m_Comment.empty();
    for (int i = 0; i < kHostCellCount && !changed; ++i)
        changed = !(m_RowData[i].cellValue == cells[i]);
    if (!changed)
        return false;
    for (int i = 0; i < kHostCellCount; ++i)
        m_RowData[i].cellValue = cells[i];
    return true;
}

// Sends m_RowData as it stands, so RefreshHostRow has to run first. If the caller wants it and the
// master server has already given an identifier, that row is updated; otherwise the row goes out
// without one, to be added as new.
void MasterServerInterface::SendHostRow(bool withIdentifier)
{
    // Restarts both the two-second wait in RegisterHost and the update interval in NetworkUpdate.
    m_LastHostUpdateTime = Now();
    const bool hasRow = withIdentifier && m_HostIdentifier != -1;
    m_HostClient->UpdateRow(m_GameType.c_str(), nullptr, RUM_UPDATE_OR_ADD_ROW, hasRow,
                            hasRow ? static_cast<unsigned>(m_HostIdentifier) : 0, m_RowData.get(), kHostCellCount,
                            m_MasterServerAddress, false);
    m_Registered = true;
}

void MasterServerInterface::RegisterHost(const EngineString& gameType, const EngineString& gameName,
                                         const EngineString& comment)
{
    // Ignored without an event. After a row sent at 30.0, a call at 31.5 does nothing and one at
    // 32.0 goes ahead.
    if (m_PendingRegister || Now() - m_LastHostUpdateTime < kRegistrationInterval)
        return;
    if (gameType.empty())
    {
        NETWORK_ERROR(*this, "Empty game type given during host registration, aborting");
        SendEvent(kOnMasterServerEvent, kRegistrationFailedGameType);
        return;
    }
    if (gameName.empty())
    {
        NETWORK_ERROR(*this, "Empty game name given during host registration, aborting");
        SendEvent(kOnMasterServerEvent, kRegistrationFailedGameName);
        return;
    }
    NetworkManager* network = Network();
    // An internal port of 0 is treated like no server, since other players could not be told where
    // to connect.
    if (!network || !network->IsServer() || network->GetInternalPort() == 0)
    {
        NETWORK_ERROR(*this, "It's not possible to register a host until it is running.");
        SendEvent(kOnMasterServerEvent, kRegistrationFailedNoServer);
        return;
    }
    // Stored before the connection is checked: if it is not open yet, ProcessPacket repeats this
    // call from these three members.
    m_GameType = gameType;
    m_GameName = gameName;
    m_Comment = comment;
    // The plugin must sit on the peer the network manager uses now. It is moved when that peer has
    // changed, and attached afresh after UnregisterHost has cleared the pointer.
    if (m_HostClientPeer != network->GetPeer())
    {
        if (m_HostClientPeer)
            m_HostClientPeer->DetachPlugin(m_HostClient.get());
        m_HostClientPeer = network->GetPeer();
        m_HostClientPeer->AttachPlugin(m_HostClient.get());
    }
    if (!EnsureHostConnected())
        return;

    // The result is ignored on purpose: a registration sends the row even if nothing in it
    // changed. It goes without an identifier, so the master server treats it as a new host.
    RefreshHostRow();
    SendHostRow(false);
    const DataStructures::Table::Cell* cells[kHostCellCount];
    for (int i = 0; i < kHostCellCount; ++i)
        cells[i] = &m_RowData[i].cellValue;
    NETWORK_INFO(*this, Format("Sent host registration to master server, registering a %sNAT assisted game as\n "
                               "\"%s\", %d, %d, %s, \"%s\"",
                               cells[kCellNAT]->i != 0 ? "" : "non-", m_GameName.c_str(),
                               static_cast<int>(cells[kCellConnectedPlayers]->i),
                               static_cast<int>(cells[kCellPlayerLimit]->i),
                               cells[kCellPasswordProtected]->i != 0 ? "password protected" : "not password protected",
                               m_Comment.c_str()));
}

// If the connection is gone, EnsureHostConnected opens a new one and a full registration replaces
// this update. If the row is unchanged nothing is sent and the last update time stays, so
// NetworkUpdate comes back here each frame and a change goes out as soon as it appears.
void MasterServerInterface::SendHostUpdate()
{
    if (!EnsureHostConnected() || !RefreshHostRow())
        return;
    SendHostRow(true);
    if (m_HostIdentifier == -1)
        NETWORK_INFO(*this, "Sent new host update to master server");
    else
        NETWORK_INFO(*this, Format("Sent host update to master server with identifier %d", m_HostIdentifier));
}

void MasterServerInterface::UnregisterHost()
{
    NetworkManager* network = Network();
    // Has to come before the texts are cleared, because the game type names the table. Without a
    // connection or an identifier there is no row to address, and only the local state is reset.
    if (IsHostConnected() && m_HostIdentifier != -1)
        m_HostClient->RemoveRow(m_GameType.c_str(), nullptr, static_cast<unsigned>(m_HostIdentifier),
                                m_MasterServerAddress, false);
    if (network && network->IsServer() && m_HostClientPeer)
    {
        m_HostClientPeer->DetachPlugin(m_HostClient.get());
        m_HostClientPeer = nullptr;
    }
    m_HostIdentifier = -1;
    m_GameType.clear();
    m_GameName.clear();
    m_Comment.clear();
    m_Registered = false;
}

// ---- Queries.

void MasterServerInterface::QueryHostList(const EngineString& gameType)
{
    // Taken before the early returns, so even a call that is dropped keeps the query peer from
    // being closed as idle.
    m_LastQueryTime = Now();
    // One query waits at a time; a call made meanwhile is dropped, even if it names another game
    // type.
    if (m_PendingQuery)
        return;
    if (gameType.empty())
    {
        NETWORK_ERROR(*this, "Empty game type given in QueryHostList(), aborting query.");
        return;
    }
    // Kept for the repeat after connecting, and for ReadHostList, which labels each host of the
    // reply with it.
    m_GameType = gameType;
    if (!ResolveAddress())
        return;
    // Over an open connection the query goes out at once, and the pending flag is not needed.
    if (m_Peer->IsActive() && m_Peer->IsConnected(m_MasterServerAddress, false, false))
    {
        m_Peer->AttachPlugin(m_QueryClient.get());
        m_QueryClient->QueryTable(m_GameType.c_str(), nullptr, nullptr, 0, nullptr, 0, m_MasterServerAddress, false);
        return;
    }
    ConnectOwnPeer();
    m_PendingQuery = true;
}

// ---- The frame.

void MasterServerInterface::NetworkUpdate()
{
    if (!m_Peer)
        return;
    const double now = Now();
    // A rate of 0 or less turns periodic updates off. With 10, a row sent at 100.0 is looked at
    // again once the clock has passed 110.0. A registration under way sends the whole row anyway,
    // so updates wait for it.
    if (m_UpdateRate > 0 && m_Registered && now - m_LastHostUpdateTime > m_UpdateRate && m_GameName.size() > 1 &&
        !m_PendingRegister)
        SendHostUpdate();
    if (!m_Peer->IsActive())
        return;
    // More than 20 seconds after the last query the peer is stopped, unless a host is registered
    // or registering. The next query starts it again.
    if (!m_Registered && !m_PendingRegister && now - m_LastQueryTime > kQueryPeerLifetime)
    {
        m_Peer->Shutdown(50, 0, LOW_PRIORITY);
        return;
    }
    while (Packet* packet = m_Peer->Receive())
    {
        ProcessPacket(packet);
        // A redirection handled above shuts this peer down, and it may fail to start again for the
        // new address. In that case there is nothing more to read.
        if (!m_Peer->IsActive())
        {
            m_Peer->DeallocatePacket(packet);
            break;
        }
        m_Peer->DeallocatePacket(packet);
    }
}

// Replaces the list rather than adding to it. It is cleared before decoding, so a reply that
// cannot be decoded leaves it empty, and the received event is sent in either case.
void MasterServerInterface::ReadHostList(Packet* packet)
{
    NETWORK_INFO(*this, "Incoming host list query response from master server.");
    // The stream reads the packet's own bytes without a copy, so the packet must not be released
    // before decoding ends. The first byte is the message identifier and is skipped.
    RakNet::BitStream in(packet->data, packet->length, false);
    in.IgnoreBytes(1);
    DataStructures::Table table;
    m_HostList.clear();
    if (TableSerializer::DeserializeTable(&in, &table))
    {
        const unsigned columns = table.GetColumnCount();
        for (const DataStructures::Table::Row& row : table.GetRows())
        {
            // The sender decides how many columns the table has, so an index past the last one
            // gives null instead of reading outside the row.
            auto cell = [&](unsigned column) -> const DataStructures::Table::Cell* {
                return column < columns ? &row.cells[column] : nullptr;
            };
            const DataStructures::Table::Cell* name = cell(kFirstHostColumn + kCellGameName);
            const DataStructures::Table::Cell* ip = cell(kFirstHostColumn + kCellIPAddress);
            const DataStructures::Table::Cell* port = cell(kFirstHostColumn + kCellPort);
            const DataStructures::Table::Cell* guid = cell(kIdentifierColumn);
            // Name, address, port and identifier are required. A row lacking one of them is left
            // out, while the rows after it are still read.
            if (!name || name->isEmpty || name->c.empty() || !ip || ip->isEmpty || ip->c.empty() || !port ||
                port->isEmpty || port->i == 0 || !guid || guid->isEmpty || guid->c.empty())
            {
                NETWORK_ERROR(*this, "Received malformed data in the host list from the master server\n");
                continue;
            }
            // For the optional numbers a missing or empty cell counts as 0.
            auto number = [&](unsigned column) {
                const DataStructures::Table::Cell* value = cell(column);
                return value && !value->isEmpty ? static_cast<int>(value->i) : 0;
            };
            HostData host;
            host.useNat = number(kFirstHostColumn + kCellNAT);
            host.gameType = m_GameType;
            host.gameName = EngineString(name->c.c_str());
            host.connectedPlayers = number(kFirstHostColumn + kCellConnectedPlayers);
            host.playerLimit = number(kFirstHostColumn + kCellPlayerLimit);
            host.port = static_cast<int>(port->i);
            host.passwordProtected = number(kFirstHostColumn + kCellPasswordProtected) != 0;
            const DataStructures::Table::Cell* comment = cell(kFirstHostColumn + kCellComment);
            if (comment && !comment->isEmpty)
                host.comment = EngineString(comment->c.c_str());
            host.guid = EngineString(guid->c.c_str());
            const size_t size = ip->c.size();
            // The size must be a multiple of 16. With 40 bytes the remainder is 8, so no address
            // is taken, but the host is still listed with an empty IP list; 32 bytes give two
            // addresses.
            if (size % kAddressCellBytes != 0)
                NETWORK_ERROR(*this, Format("Malformed data inside IP information packet. Size was %f",
                                            static_cast<double>(size)));
            else
                for (size_t at = 0; at < size; at += kAddressCellBytes)
                {
                    // Each text ends inside its 16 bytes, whatever the sender wrote.
                    const char* entry = ip->c.data() + at;
                    // At most 15 characters are taken from each cell, and the first empty one ends
                    // the list.
                    const size_t length = strnlen(entry, kAddressCellBytes - 1);
                    if (length == 0)
                        break;
                    host.IP.push_back(EngineString(entry, length));
                }
            m_HostList.push_back(host);
        }
    }
    SendEvent(kOnMasterServerEvent, kHostListReceived);
}

// Handles the packets of both connections. NetworkUpdate passes in those of the query peer, while
// those of the host connection come from the network manager's side. Where the reaction differs,
// being a server decides between renewing the registration and dealing with the query.
void MasterServerInterface::ProcessPacket(Packet* packet)
{
    if (!packet || packet->length == 0)
        return;
    NetworkManager* network = Network();
    const bool server = network && network->IsServer();
    const SystemAddress sender = packet->systemAddress;
    switch (packet->data[0])
    {
        case ID_CONNECTION_REQUEST_ACCEPTED:
            NETWORK_INFO(*this, Format("Connected to master server at %s", sender.ToString()));
            if (m_PendingRegister)
            {
                // Cleared first, because RegisterHost returns at once while it is set. The texts
                // are passed as copies, since RegisterHost takes references and assigns to the
                // very members they come from.
                m_PendingRegister = false;
                RegisterHost(EngineString(m_GameType), EngineString(m_GameName), EngineString(m_Comment));
            }
            if (m_PendingQuery)
            {
                // Cleared first here too, or QueryHostList would take the query as still waiting
                // and send nothing.
                m_PendingQuery = false;
                QueryHostList(EngineString(m_GameType));
            }
            break;
        case ID_CONNECTION_ATTEMPT_FAILED:
            NETWORK_ERROR(*this, Format("Failed to connect to master server at %s", sender.ToString()));
            SendEvent(kOnFailedToConnectToMasterServer, ID_CONNECTION_ATTEMPT_FAILED);
            m_PendingRegister = false;
            m_Registered = false;
            break;
        case ID_ALREADY_CONNECTED:
            NETWORK_ERROR(*this, "Already connected to the master server, the server probably hasn't cleaned up "
                                 "because of an abrupt disconnection.");
            SendEvent(kOnFailedToConnectToMasterServer, ID_ALREADY_CONNECTED);
            m_PendingQuery = false;
            break;
        case ID_DISCONNECTION_NOTIFICATION:
            NETWORK_INFO(*this, "Disconnected from master server");
            SendEvent(kOnDisconnectedFromMasterServer, ID_DISCONNECTION_NOTIFICATION);
            m_PendingQuery = false;
            break;
        case ID_CONNECTION_LOST:
            if (server)
            {
                NETWORK_INFO(*this, "Lost connection to master server, reconnecting and resending host info");
                // With the connection gone, SendHostUpdate ends up opening a new one and sets the
                // pending flag again; its acceptance then registers the host anew.
                m_PendingRegister = false;
                m_Registered = false;
                SendHostUpdate();
            }
            else
            {
                NETWORK_ERROR(*this, "Connection with master server lost");
                SendEvent(kOnDisconnectedFromMasterServer, ID_CONNECTION_LOST);
                m_PendingQuery = false;
            }
            break;
        case ID_CONNECTION_BANNED:
            NETWORK_ERROR(*this, "Temporarily banned from the master server");
            SendEvent(kOnFailedToConnectToMasterServer, ID_CONNECTION_BANNED);
            break;
        case ID_DATABASE_QUERY_REPLY:
            ReadHostList(packet);
            break;
        case ID_DATABASE_UNKNOWN_TABLE:
            NETWORK_ERROR(*this, "Unkown game type");
            break;
        case ID_DATABASE_INCORRECT_PASSWORD:
            NETWORK_ERROR(*this, "Incorrect master server password");
            break;
        case ID_MASTERSERVER_HOST_IDENTIFIER:
        {
            RakNet::BitStream in(packet->data, packet->length, false);
            in.IgnoreBytes(1);
            int32_t identifier = -1;
            // A packet too short for the number changes nothing: the former identifier stays and
            // no event is sent.
            if (!in.Read(identifier))
            {
                NETWORK_ERROR(*this, Format("Ignored a malformed host identifier from %s", sender.ToString()));
                break;
            }
            NETWORK_INFO(*this, Format("Received identifier %u from master server", static_cast<unsigned>(identifier)));
            SendEvent(kOnMasterServerEvent, kRegistrationSucceeded);
            // From here on updates address this row, and UnregisterHost is able to remove it.
            m_HostIdentifier = identifier;
            break;
        }
        case ID_MASTERSERVER_REDIRECT:
        {
            RakNet::BitStream in(packet->data, packet->length, false);
            in.IgnoreBytes(1);
            SystemAddress master, facilitator;
            // Both addresses are read before anything is changed, so a redirection cut short has
            // no effect at all.
            if (!in.Read(master) || !in.Read(facilitator))
            {
                NETWORK_ERROR(*this, Format("Ignored a malformed redirection from %s", sender.ToString()));
                break;
            }
            // Kept because the member is overwritten below, while the host side still has to close
            // its connection to this address.
            const SystemAddress old = m_MasterServerAddress;
            if (network)
            {
                network->SetFacilitatorAddress(facilitator);
                network->SetOldMasterServerAddress(old);
            }
            m_MasterServerAddress = master;
            // The registration was with the former server and no longer counts. Clearing the
            // pending flag also drops a registration that was waiting for that server's answer.
            m_PendingRegister = false;
            m_Registered = false;
            if (server)
            {
                network->GetPeer()->CloseConnection(old, true, 0, LOW_PRIORITY);
                NETWORK_INFO(*this, Format("Redirecting master server host updates to %s", master.ToString()));
                NETWORK_INFO(*this, Format("Changing facilitator location to %s", facilitator.ToString()));
                // The host peer has no connection to the new address yet, so this opens one, and
                // the registration follows on acceptance.
                SendHostUpdate();
            }
            else
            {
                NETWORK_INFO(*this, Format("Redirecting master server host list queries to %s", master.ToString()));
                NETWORK_INFO(*this, Format("Changing facilitator location to %s", facilitator.ToString()));
                // The query peer is stopped completely, so that QueryHostList finds it inactive,
                // starts it again and connects to the new address.
                m_Peer->Shutdown(200, 0, LOW_PRIORITY);
                m_Peer->DetachPlugin(m_QueryClient.get());
                // A query still waiting for the former server would make the call below return
                // early.
                m_PendingQuery = false;
                QueryHostList(EngineString(m_GameType));
            }
            break;
        }
        case ID_MASTERSERVER_MSG:
        {
            RakNet::BitStream in(packet->data, packet->length, false);
            in.IgnoreBytes(1);
            // The announced length is compared in bits and in 64-bit arithmetic. In 32 bits a
            // length of 536870912 times 8 would wrap to 0 and pass the test, and the text buffer
            // would then be made that large.
            uint32_t length = 0;
            if (!in.Read(length) || length == 0)
                break;
            // The text must lie inside the packet.
            if (uint64_t(length) * 8 > in.GetNumberOfUnreadBits())
            {
                NETWORK_ERROR(*this, Format("Ignored a message from the master server %s: it announces %u bytes, more "
                                            "than it carries.",
                                            sender.ToString(), length));
                break;
            }
            std::string text(length, '\0');
            in.Read(&text[0], length);
            NETWORK_INFO(*this, Format("Message from master server: %s", text.c_str()));
            break;
        }
        default:
            NETWORK_ERROR(*this, Format("Unknown message from master server (%s) %d", sender.ToString(),
                                        packet->data[0]));
            break;
    }
}

// Goes back to the starting values, so the object can be used again. The query peer is only
// stopped, not destroyed; the next QueryHostList starts it.
void MasterServerInterface::Shutdown()
{
    m_Peer->Shutdown(100, 0, LOW_PRIORITY);
    m_HostList.clear();
    m_MasterServerAddress = SystemAddress(0u, kDefaultPort);
    m_GameType.clear();
    m_GameName.clear();
    m_Comment.clear();
    m_PendingRegister = false;
    m_PendingQuery = false;
    m_Registered = false;
    m_DedicatedServer = false;
    m_HostIdentifier = -1;
    m_UpdateRate = kDefaultUpdateRate;
}

MasterServerInterface* GetMasterServerInterfacePtr()
{
    return dynamic_object_cast<MasterServerInterface>(GetManagerFromSlot(kManagerSlotMasterServerInterface));
}

// Dereferences without a check, so the manager must exist. Callers that may run without it should
// use the pointer form and test the result.
MasterServerInterface& GetMasterServerInterface()
{
    return *GetMasterServerInterfacePtr();
}

// The network manager's settings, lifecycle and queries. The frame update,
// the dispatch of what arrives and the view identifiers are in
// NetworkManagerDispatch.cpp.

#include "Runtime/Networking/Managers/NetworkManager.h"

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/GetTime.h"
#include "Platform/RakNet/MessageIdentifiers.h"
#include "Platform/RakNet/NatPunchthroughClient.h"
#include "Platform/RakNet/PacketPriority.h"
#include "Platform/RakNet/RakPeerInterface.h"
#include "Platform/Windows/WinNet.h"
#include "Runtime/Networking/Core/NetworkMessages.h"
#include "Runtime/CoreServices/Threads/Thread.h"
#include "Runtime/Networking/Core/Ping.h"
#include "Runtime/Networking/Managers/ConnectionTester.h"
#include "Runtime/Networking/Managers/MasterServerInterface.h"
#include "Runtime/Networking/Managers/NetworkLog.h"
#include "Runtime/Networking/Managers/NetworkManagerHandlers.h"
#include "Runtime/Mono/MonoScript/MonoScriptCache.h"
#include "Runtime/Networking/Managers/NetworkServiceHosts.h"
#include "Runtime/Networking/RPC/RPCInvocation.h"
#include "Runtime/Networking/Views/NetworkView.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"

#include <algorithm>
#include <cstring>
#include <ctime>

IMPLEMENT_CLASS_HAS_INIT(NetworkManager)
IMPLEMENT_OBJECT_SERIALIZE(NetworkManager)

namespace
{
// The pair is shared by the whole process: the constructor, the destructor, MakePeer and
// DestroyPeer all go through it.
NetworkManager::MakePeerFunction s_MakePeer = &RakNetworkFactory::GetRakPeerInterface;
NetworkManager::DestroyPeerFunction s_DestroyPeer = &RakNetworkFactory::DestroyRakPeerInterface;

constexpr int kServerBatchSize = 50;
constexpr int kDefaultMinimumAllocatableViewIDs = 100;
// ENet gives a host at most 4,095 peers; the transport takes two more than asked.
constexpr int kMaximumConnections = 4093;
} // namespace

void NetworkManager::InitializeClass()
{
    // Pings load "icmp.dll" of the Windows layer.
    RegisterIcmpLibrary();
    // The scripts' remote procedures reach every manager's peer as the script classes load.
    SetScriptRPCRegistrationCallback(&LearnScriptRPC);
}

// Script classes that load after this no longer call into networking.
void NetworkManager::CleanupClass()
{
    SetScriptRPCRegistrationCallback(nullptr);
}

// Null for either function restores the RakNet one. A peer that already exists is destroyed by
// whatever function is set at that time, so exchange the pair while no peer is alive, or keep the
// two compatible.
void NetworkManager::SetPeerFactory(MakePeerFunction make, DestroyPeerFunction destroy)
{
    s_MakePeer = make ? make : &RakNetworkFactory::GetRakPeerInterface;
    s_DestroyPeer = destroy ? destroy : &RakNetworkFactory::DestroyRakPeerInterface;
}

RakPeerInterface* NetworkManager::MakePeer()
{
    return s_MakePeer();
}

void NetworkManager::DestroyPeer(RakPeerInterface* peer)
{
    s_DestroyPeer(peer);
}

// Moves the NAT facilitator to another address, carrying a live link over to the new one. When
// there was no link, the address is just stored and the next ConnectToFacilitator uses it.
void NetworkManager::SetFacilitatorAddress(const SystemAddress& address)
{
    const SystemAddress previous = m_FacilitatorAddress;
    // Sampled before the close below, which would otherwise make the old link look as if it had
    // never been there. A zero binaryAddress means the old facilitator was never resolved.
    const bool connected = m_Peer->IsActive() && previous.binaryAddress != 0 && m_Peer->IsConnected(previous);
    if (previous.binaryAddress != 0)
        m_Peer->CloseConnection(previous, true, 0, LOW_PRIORITY);
    m_OldFacilitatorAddress = previous;
    m_FacilitatorAddress = address;
    m_NatPunchthrough->SetFacilitator(address);
    if (connected && !m_Peer->Connect(address.ToString(false), address.port, nullptr, 0, 0, kConnectAttempts,
                                      kConnectAttemptIntervalMS, 0))
        NETWORK_ERROR(*this, "Internal problem connecting to new facilitator address");
}

// Makes the peer at once, though it opens no socket until StartPeer. The NAT plugin is created too
// but stays detached, matching m_DoNAT being false; SetUseNat keeps those two in step.
NetworkManager::NetworkManager(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode),
      m_DebugLevel(0),
      m_Sendrate(15.0f),
      m_MessageQueueRunning(true),
      m_LastSendTime(-1.0),
      m_PeerType(kDisconnected),
      m_PlayerID(-1),
      m_HighestPlayerID(0),
      m_MinimumAllocatableViewIDs(kDefaultMinimumAllocatableViewIDs),
      m_Peer(s_MakePeer()),
      m_Packet(nullptr),
      m_LevelPrefix(0),
      m_BitStream(new RakNet::BitStream()),
      m_SendingEnabled(0),
      m_DoNAT(false),
      m_NatPunchthrough(new RakNet::NatPunchthroughClient()),
      m_ConnectingByGuid(false),
      m_FacilitatorReconnectTried(false),
      m_NATConnectPending(false),
      m_NATConnectStart(0),
      m_UsedInitIndices(kMemNetwork),
      m_MaxConnections(0),
      m_FacilitatorAddress(0u, 50005),
      m_OldFacilitatorAddress(0u, 50005),
      m_OldMasterServerAddress(0u, 0),
      m_ProxyAddress(0u, 10746),
      m_UseProxy(false),
      m_RelayPort(0),
      m_ConnectionTesterStatus(-1),
      m_ConnectionTesterAddress(0u, ConnectionTester::kDefaultPort),
      m_PingThread(new Thread())
{
    m_PingThread->SetName("ZarvoPing");
    NetworkManagerHandlers::Register(*this, *m_Peer);
    RegisterScriptRPCNames(*m_Peer);
    m_Peer->SetOccasionalPing(true);
    // Brings the new peer and the fields to the same state a later disconnect leaves. No script
    // message goes out, because the peer type is still kDisconnected.
    Disconnect(0, true);
}

// The ping thread is joined first, so it no longer runs while the members go away. The peer is
// then shut down without a wait and handed back to the factory.
NetworkManager::~NetworkManager()
{
    StopPings();
    NetworkManagerHandlers::Forget(this);
    if (m_Peer)
    {
        // The plugin belongs to this manager, not to the peer, so the peer has to let go of it
        // while both still exist.
        if (m_DoNAT)
            m_Peer->DetachPlugin(m_NatPunchthrough.get());
        m_Peer->Shutdown(0, 0, LOW_PRIORITY);
        s_DestroyPeer(m_Peer);
    }
}

template <class TransferFunction>
void NetworkManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_DebugLevel, "m_DebugLevel");
    transfer.Transfer(m_Sendrate, "m_Sendrate");
    transfer.Transfer(m_AssetToPrefab, "m_AssetToPrefab");
}

// Loading fills m_AssetToPrefab alone; the reverse map is not serialized and has to be rebuilt
// from it here.
void NetworkManager::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    SetAssetToPrefab(m_AssetToPrefab);
}

void NetworkManager::SetAssetToPrefab(const AssetToPrefab& map)
{
    // FinishLoading passes the member itself, in which case there is nothing to copy and just the
    // reverse map is rebuilt. If two identifiers name the same prefab, the one visited last wins
    // in the reverse map.
    if (&map != &m_AssetToPrefab)
        m_AssetToPrefab = map;
    m_PrefabToAsset.clear();
    for (const auto& [guid, prefab] : m_AssetToPrefab)
        m_PrefabToAsset[prefab.GetInstanceID()] = guid;
}

// ---- Lifecycle.

bool NetworkManager::StartPeer(unsigned short connections, int listenPort)
{
    // Checked before the cast below, which would silently wrap: 70000 would become port 4464. Port
    // 0 is allowed and lets the system pick a free one.
    if (listenPort < 0 || listenPort > 0xFFFF)
    {
        NETWORK_ERROR(*this, Format("The listen port %d is not a port number (0 to 65535).", listenPort));
        return false;
    }
    // Held in a local so that the characters behind c_str() stay valid until Startup has used the
    // descriptor.
    const EngineString bindAddress = GetNetworkBindAddress();
    SocketDescriptor socket(static_cast<unsigned short>(listenPort), bindAddress.c_str());
    return m_Peer->Startup(connections, 1, &socket, 1, -99999);
}

// Ends whatever session is running, opens the listening socket and makes this machine player 0. A
// facilitator or proxy that cannot be reached is logged but does not fail the start;
// kNetworkStartupFailed is returned only when the peer itself does not start.
int NetworkManager::InitializeServer(int connections, int listenPort, bool useNat)
{
    connections = std::clamp(connections, 0, kMaximumConnections);
    // False keeps the security layer and the incoming password, which a game sets before it starts
    // the server. The call must precede the assignments below, because ResetState would wipe the
    // player ID and peer type.
    Disconnect(200, false);
    m_MaxConnections = connections;
    SetUseNat(useNat);

    // Two connections more than the players may use, leaving room for links the server opens
    // itself, such as those to the facilitator and the proxy. For 10 players the peer starts with
    // 12, and the largest count, 4093, gives exactly ENet's 4,095.
    if (!StartPeer(static_cast<unsigned short>(connections + 2), listenPort))
    {
        NETWORK_ERROR(*this, "Failed to initialize network interface. Is the listen port already in use?");
        return kNetworkStartupFailed;
    }
    // Incoming connections are held to the player count, so players cannot take the two extra
    // places.
    m_Peer->SetMaximumIncomingConnections(static_cast<unsigned short>(connections));
    m_PlayerID = 0;
    m_HighestPlayerID = 0;
    // Switches on sending for all 32 groups; ResetState left the mask at zero.
    m_SendingEnabled = 0xFFFFFFFFu;
    m_ViewIDAllocator.Clear(kServerBatchSize, m_MinimumAllocatableViewIDs, 0, -1);
    // The server enters itself as owner 0 and takes the first batch of view identifiers, so it has
    // some to hand before any client joins.
    m_ViewIDAllocator.AddOwnBatch(m_ViewIDAllocator.AddBatchOwner(0));
    m_PeerType = kServer;
    NETWORK_INFO(*this, "Running as server. Player ID is 0.");
    // The peer may be linked to the facilitator already or be on the way there, and a second
    // connect is then pointless.
    if (m_DoNAT && !IsFacilitator(UNASSIGNED_SYSTEM_ADDRESS))
        ConnectToFacilitator("Failed to connect to NAT facilitator\n");

    if (!m_UseProxy)
    {
        SendScriptMessage(kOnServerInitialized, 0);
        return kNetworkNoError;
    }
    // Scripts hear "OnServerInitialized" once the proxy answered.
    const SystemAddress proxy = ResolveProxyAddress();
    if (proxy.binaryAddress == 0 ||
        !m_Peer->Connect(proxy.ToString(false), proxy.port, m_ProxyPassword.c_str(),
                         static_cast<int>(m_ProxyPassword.size()), 0, kConnectAttempts, kConnectAttemptIntervalMS, 0))
        NETWORK_ERROR(*this, Format("Failed to connect to proxy server at %s.", proxy.ToString()));
    return kNetworkNoError;
}

// Success means the request went out, not that the server accepted it; the answer arrives later as
// a packet. Unlike InitializeServer, this also drops the security layer and incoming password,
// which belong to a server.
int NetworkManager::ConnectToSingleIP(const EngineString& host, int remotePort, int listenPort,
                                      const EngineString& password)
{
    Disconnect(200, true);
    if (!StartPeer(2, listenPort))
    {
        NETWORK_ERROR(*this, "Failed to initialize network connection before connecting.");
        return kNetworkStartupFailed;
    }
    return ConnectInternal(host, remotePort, password);
}

// Expects a started peer. NAT punchthrough is switched off, since the host is addressed directly
// or through the proxy; ConnectToGuid is the path that uses the facilitator.
int NetworkManager::ConnectInternal(const EngineString& host, int remotePort, const EngineString& password)
{
    SetUseNat(false);
    if (m_UseProxy)
        return ConnectThroughProxy(host, remotePort, password);
    // The range test comes first and short-circuits, so a port that does not fit in 16 bits is not
    // passed to Connect in wrapped form.
    if (remotePort < 0 || remotePort > 0xFFFF ||
        !m_Peer->Connect(host.c_str(), static_cast<unsigned short>(remotePort), password.c_str(),
                         static_cast<int>(password.size()), 0, kConnectAttempts, kConnectAttemptIntervalMS, 0))
    {
        NETWORK_ERROR(*this, "Failed to connect. This is caused by an incorrect parameters, internal error or too "
                             "many existing connections.");
        return kNetworkConnectRefused;
    }
    // The server's address becomes the one that accepts (ID_CONNECTION_REQUEST_ACCEPTED).
    if (!password.empty())
        m_ServerPassword = password;
    NETWORK_INFO(*this, "Running as client. No player ID set yet.");
    return kNetworkNoError;
}

// Connects to the proxy with the proxy's password, while the game server's address and password
// are set aside for the step after the proxy has accepted. The host must be a dotted address here,
// or one that SystemAddress can turn into a nonzero address.
int NetworkManager::ConnectThroughProxy(const EngineString& host, int remotePort, const EngineString& password)
{
    const SystemAddress proxy = ResolveProxyAddress();
    const SystemAddress server(host.c_str(), static_cast<unsigned short>(remotePort));
    if (remotePort < 0 || remotePort > 0xFFFF || server.binaryAddress == 0 || proxy.binaryAddress == 0 ||
        !m_Peer->Connect(proxy.ToString(false), proxy.port, m_ProxyPassword.c_str(),
                         static_cast<int>(m_ProxyPassword.size()), 0, kConnectAttempts, kConnectAttemptIntervalMS, 0))
    {
        NETWORK_ERROR(*this, Format("Failed to connect to proxy server at %s\n", proxy.ToString()));
        return kNetworkStartupFailed;
    }
    NETWORK_INFO(*this, Format("Sent connect request to proxy at %s\n", proxy.ToString()));
    // The game server's own address, which the proxy is asked to reach once it accepted.
    m_ServerAddress = server;
    if (!password.empty())
        m_ServerPassword = password;
    return kNetworkNoError;
}

// Used when a host lists several addresses and it is not known which one can be reached. A single
// address is connected to directly; otherwise each usable one is pinged and the connection itself
// is left for later, when an answer is in.
int NetworkManager::ConnectToIPs(const std::vector<EngineString>& hosts, int remotePort, int listenPort,
                                 const EngineString& password)
{
    if (hosts.size() == 1)
        return ConnectToSingleIP(hosts[0], remotePort, listenPort, password);
    if (hosts.empty())
    {
        NETWORK_ERROR(*this, "Empty host IP list given in Connect\n");
        return kNetworkEmptyConnectTarget;
    }
    // Stored now because the connection is made later, when this parameter is gone.
    if (!password.empty())
        m_ServerPassword = password;
    if (remotePort < 0 || remotePort > 0xFFFF)
    {
        NETWORK_ERROR(*this, Format("The remote port %d is not a port number (0 to 65535).", remotePort));
        return kNetworkConnectRefused;
    }
    for (const EngineString& host : hosts)
    {
        // Only dotted addresses: a name would make every frame wait for the resolver.
        if (host.empty() || !SystemAddress(host.c_str(), 0).binaryAddress)
            continue;
        // The first usable address starts the peer; the following ones find it active and share
        // its socket.
        if (!m_Peer->IsActive() && !StartPeer(2, listenPort))
        {
            NETWORK_ERROR(*this, "Failed to initialize network connection before connecting.");
            return kNetworkStartupFailed;
        }
        m_Peer->Ping(host.c_str(), static_cast<unsigned short>(remotePort), false, 0);
        m_PingTargets.push_back(SystemAddress(host.c_str(), static_cast<unsigned short>(remotePort)));
        // Marks the attempt as open and notes its start in whole seconds. Each further target
        // renews the start, so the time runs from the last ping sent.
        m_NATConnectPending = true;
        m_NATConnectStart = static_cast<int64_t>(time(nullptr));
    }
    return kNetworkNoError;
}

// Keeps m_DoNAT equal to whether the plugin is attached. The early return prevents a second attach
// or a detach of something not attached, and the destructor relies on this match.
void NetworkManager::SetUseNat(bool useNat)
{
    if (useNat == m_DoNAT)
        return;
    m_DoNAT = useNat;
    if (useNat)
        m_Peer->AttachPlugin(m_NatPunchthrough.get());
    else
        m_Peer->DetachPlugin(m_NatPunchthrough.get());
}

// On failure the error is logged and the address is still returned, so callers test binaryAddress
// for zero before they connect.
const SystemAddress& NetworkManager::ResolveProxyAddress()
{
    if (!ResolveServiceAddress(m_ProxyAddress, kProxyService))
        NETWORK_ERROR(*this, "Cannot resolve proxy address, make sure you are connected to the internet before "
                             "connecting to a server.");
    return m_ProxyAddress;
}

// An unresolved proxy has a zero address and matches nothing, even while the proxy is switched on.
bool NetworkManager::IsProxy(const SystemAddress& address) const
{
    return m_UseProxy && m_ProxyAddress.binaryAddress != 0 && address == m_ProxyAddress;
}

// Like ResolveProxyAddress, it returns the address even after a failure, and ConnectToFacilitator
// makes the zero test.
const SystemAddress& NetworkManager::ResolveFacilitatorAddress()
{
    if (!ResolveServiceAddress(m_FacilitatorAddress, kFacilitatorService))
        NETWORK_ERROR(*this, "Cannot resolve facilitator address, make sure you are connected to the internet before "
                             "connecting to a server with NAT punchthrough enabled");
    return m_FacilitatorAddress;
}

// With UNASSIGNED_SYSTEM_ADDRESS: whether the peer is connected (or connecting) to the facilitator.
bool NetworkManager::IsFacilitator(const SystemAddress& address) const
{
    if (m_FacilitatorAddress.binaryAddress == 0)
        return false;
    if (address == UNASSIGNED_SYSTEM_ADDRESS)
        return m_Peer->IsConnected(m_FacilitatorAddress, true);
    return address == m_FacilitatorAddress;
}

// The failure text is a format that receives the facilitator's address; a text without %s simply
// leaves it out. The plugin is told the address before the connection starts, so both use the same
// facilitator.
bool NetworkManager::ConnectToFacilitator(const char* failure)
{
    const SystemAddress facilitator = ResolveFacilitatorAddress();
    m_NatPunchthrough->SetFacilitator(facilitator);
    if (facilitator.binaryAddress == 0 ||
        !m_Peer->Connect(facilitator.ToString(false), facilitator.port, nullptr, 0, 0, kConnectAttempts,
                         kConnectAttemptIntervalMS, 0))
    {
        NETWORK_ERROR(*this, Format(failure, facilitator.ToString()));
        return false;
    }
    return true;
}

// Connects to a server known by its identifier instead of its address. This call just reaches the
// facilitator; the target is remembered so that punchthrough can begin once the facilitator has
// accepted.
int NetworkManager::ConnectToGuid(RakNetGUID target, int listenPort, const EngineString& password)
{
    SetUseNat(true);
    Disconnect(200, true);
    if (!StartPeer(2, listenPort))
    {
        NETWORK_ERROR(*this, "Failed to initialize network connection before connecting.");
        return kNetworkStartupFailed;
    }
    if (!ConnectToFacilitator("Failed to connect to NAT facilitator at %s\n"))
        return kNetworkStartupFailed;
    NETWORK_INFO(*this, Format("Sent connect request to facilitator at %s\n", m_FacilitatorAddress.ToString()));
    // The password, target and flag are set after Disconnect, because ResetState clears the
    // password and the flag.
    if (!password.empty())
        m_ServerPassword = password;
    m_NATTargetGUID = target;
    m_ConnectingByGuid = true;
    return kNetworkNoError;
}

// The common way out of a session, also run before a new one starts. The timeout is how long the
// peer may spend sending what is left, with negative values treated as zero. Settings such as the
// NAT flag and the proxy survive; ResetState clears what belongs to the session.
void NetworkManager::Disconnect(int timeoutMilliseconds, bool resetSecurity)
{
    // The host row is kept up over this manager's own peer, so it has to be withdrawn before
    // Shutdown cuts that connection. The pointer is null while the managers are still being
    // created.
    if (MasterServerInterface* master = GetMasterServerInterfacePtr())
        master->UnregisterHost();
    const int previousPeerType = m_PeerType;
    m_Peer->Shutdown(static_cast<unsigned>(std::max(timeoutMilliseconds, 0)), 0, LOW_PRIORITY);
    // Sent before ResetState, so scripts that handle the message can still read the old player
    // list and peer type. A peer that was not a server or client ends silently.
    if (previousPeerType == kServer || previousPeerType == kClient)
        SendScriptMessage(kOnDisconnectedFromServer, ID_DISCONNECTION_NOTIFICATION);
    if (resetSecurity)
    {
        m_Peer->DisableSecurity();
        m_Peer->SetIncomingPassword(nullptr, 0);
    }
    ResetState();
}

// Returns the session fields to their idle values without touching the peer, so it belongs after
// Shutdown. The views themselves stay; they just forget what they had sent as initial state.
void NetworkManager::ResetState()
{
    m_Players.clear();
    m_PeerType = kDisconnected;
    m_MessageQueueRunning = true;
    m_SendingEnabled = 0;
    m_LevelPrefix = 0;
    m_ServerAddress = UNASSIGNED_SYSTEM_ADDRESS;
    m_ServerPassword.clear();
    m_NATConnectPending = false;
    m_ConnectingByGuid = false;
    m_FacilitatorReconnectTried = false;
    m_RelayPort = 0;
    m_PingTargets.clear();
    m_LastSendTime = -1.0;
    m_HighestPlayerID = 0;
    m_PlayerID = -1;
    m_UsedInitIndices.clear();
    m_BatchAllowances.clear();
    m_RPCs.clear();
    m_BufferUse.clear();
    for (NetworkView& view : m_AllSources)
        view.ClearInitialState();
}

// Runs one ping at a time on the shared thread; while one is busy, others wait in m_PingQueue
// until StartQueuedPing takes them.
void NetworkManager::PingWrapper(Ping* ping)
{
    if (!ping)
        return;
    // The thread or the queue now holds its own reference, so the ping outlives a caller that
    // releases it right away.
    ping->Retain();
    if (!m_PingThread->IsRunning())
    {
        // A thread that has ended still has to be joined before the same Thread object can run
        // again; the wait is short because it is no longer running.
        m_PingThread->Join();
        m_PingThread->SetPriority(kBelowNormalPriority);
        m_PingThread->Run(&PingThread, ping);
    }
    else
        m_PingQueue.push_back(ping);
}

// Meant to be called repeatedly: while the status is -1 the tester is asked again, and any other
// value is kept and returned until force is set. The tester is created at the first need.
int NetworkManager::TestConnection(bool natTest, bool force)
{
    if (m_ConnectionTesterStatus == -1 || force)
    {
        if (!m_ConnectionTester)
            m_ConnectionTester.reset(new ConnectionTester(m_ConnectionTesterAddress));
        m_ConnectionTesterStatus = m_ConnectionTester->RunTest(natTest);
    }
    return m_ConnectionTesterStatus;
}

void NetworkManager::SetConnectionTesterAddress(const SystemAddress& address)
{
    m_ConnectionTesterAddress = address;
    if (!m_ConnectionTester)
        m_ConnectionTester.reset(new ConnectionTester(address));
    m_ConnectionTester->SetAddress(address);
    // A result for the old address says nothing about the new one, so the next TestConnection asks
    // the tester again.
    m_ConnectionTesterStatus = -1;
}

// Starts at most one waiting ping per call, in the order they came. The reference taken in
// PingWrapper passes from the queue to the thread, so there is no second Retain here.
void NetworkManager::StartQueuedPing()
{
    if (m_PingQueue.empty() || m_PingThread->IsRunning())
        return;
    Ping* ping = m_PingQueue.front();
    m_PingQueue.pop_front();
    m_PingThread->Join();
    m_PingThread->SetPriority(kNormalPriority);
    m_PingThread->Run(&PingThread, ping);
}

// Waits for the running ping, then gives back the reference that PingWrapper took for each one
// still queued. The join can block for as long as that ping lasts.
void NetworkManager::StopPings()
{
    m_PingThread->Join();
    for (Ping* ping : m_PingQueue)
        ping->Release();
    m_PingQueue.clear();
}

// Goes further than Disconnect: it also returns the settings a game may have changed to the
// constructor's defaults, so they do not carry over into another run.
void NetworkManager::NetworkOnApplicationQuit()
{
    StopPings();
    Disconnect(100, true);
    m_MinimumAllocatableViewIDs = kDefaultMinimumAllocatableViewIDs;
    SetUseNat(false);
    // A zero address marks the facilitator as unresolved again.
    m_FacilitatorAddress = SystemAddress(0u, 50005);
    m_ConnectionTesterAddress = SystemAddress(0u, ConnectionTester::kDefaultPort);
    m_ConnectionTester.reset();
    m_ConnectionTesterStatus = -1;
    m_MaxConnections = 0;
    m_ProxyAddress = SystemAddress(0u, 10746);
    m_UseProxy = false;
    m_ProxyPassword.clear();
}

// Asks the peer to close the link; the player's row in m_Players is not removed here.
void NetworkManager::CloseConnection(int playerIndex, bool sendDisconnectionNotification)
{
    const SystemAddress address = GetPlayerAddress(playerIndex);
    if (address == UNASSIGNED_SYSTEM_ADDRESS)
    {
        NETWORK_ERROR(*this, "Couldn't close connection because the player is not connected.");
        return;
    }
    m_Peer->CloseConnection(address, sendDisconnectionNotification, 0, LOW_PRIORITY);
}

// Has to come before the server starts. InitializeServer then keeps the layer, while the client
// connects that go through Disconnect with resetSecurity set remove it.
void NetworkManager::InitializeSecurity()
{
    if (m_Peer->IsActive())
    {
        NETWORK_ERROR(*this, "You may not be connected when initializing security layer.");
        return;
    }
    m_Peer->InitializeSecurity();
}

// ---- Settings.

void NetworkManager::SetMinimumAllocatableViewIDs(int count)
{
    // Stored as well as passed on, because InitializeServer clears the allocator and hands it this
    // number again.
    m_MinimumAllocatableViewIDs = count;
    m_ViewIDAllocator.SetMinimumFree(count);
}

void NetworkManager::SetMaxConnections(int connections)
{
    // Minus one closes the game to newcomers without dropping anyone: with 6 players connected the
    // limit becomes 6.
    if (connections == -1)
        connections = GetConnectionCount();
    connections = std::clamp(connections, 0, kMaximumConnections);
    m_Peer->SetMaximumIncomingConnections(static_cast<unsigned short>(connections));
    m_MaxConnections = connections;
}

// Asks twice: with no buffer the peer reports just the length, then the text is sized to it and
// filled. The last resize follows the length the second call reports.
EngineString NetworkManager::GetIncomingPassword() const
{
    int length = 0;
    m_Peer->GetIncomingPassword(nullptr, &length);
    EngineString password;
    if (length <= 0)
        return password;
    password.resize(static_cast<size_t>(length));
    m_Peer->GetIncomingPassword(&password[0], &length);
    password.resize(static_cast<size_t>(std::max(length, 0)));
    return password;
}

// An empty text is passed as null with length 0, which removes the password.
void NetworkManager::SetIncomingPassword(const EngineString& password)
{
    m_Peer->SetIncomingPassword(password.empty() ? nullptr : password.c_str(), static_cast<int>(password.size()));
}

bool NetworkManager::IsPasswordProtected() const
{
    int length = 0;
    m_Peer->GetIncomingPassword(nullptr, &length);
    return length != 0;
}

void NetworkManager::SetReceivingEnabled(int playerIndex, int group, bool enabled)
{
    PlayerTable* player = GetPlayer(playerIndex);
    if (!player)
    {
        NETWORK_ERROR(*this, "SetReceivingEnabled failed because the player is not connected.");
        return;
    }
    // Groups map to the 32 bits of the mask. Group 5 is bit 0x20, and since the number is taken
    // modulo 32, group 37 would share that bit.
    const uint32_t bit = 1u << (static_cast<unsigned>(group) & 31u);
    player->receivePermission = enabled ? (player->receivePermission | bit) : (player->receivePermission & ~bit);
}

// Changes one player's mask; SetSendingGlobal has a separate mask that is not tied to a player.
// The setting is lost when the player's row goes, so it has to be made again after a reconnect.
void NetworkManager::SetSendingEnabled(int playerIndex, int group, bool enabled)
{
    PlayerTable* player = GetPlayer(playerIndex);
    if (!player)
    {
        NETWORK_ERROR(*this, "SetSendingEnabled failed because the player is not connected.");
        return;
    }
    const uint32_t bit = 1u << (static_cast<unsigned>(group) & 31u);
    player->sendPermission = enabled ? (player->sendPermission | bit) : (player->sendPermission & ~bit);
    NETWORK_INFO(*this, Format(enabled ? "Enabling sending group %d for player %d" : "Disabling sending group %d for player %d",
                               group, playerIndex));
}

void NetworkManager::SetSendingGlobal(int group, bool enabled)
{
    const uint32_t bit = 1u << (static_cast<unsigned>(group) & 31u);
    m_SendingEnabled = enabled ? (m_SendingEnabled | bit) : (m_SendingEnabled & ~bit);
}

// An address without a player row may not send to us in any group.
bool NetworkManager::MayReceiveFromPlayer(const SystemAddress& address, int group) const
{
    for (const PlayerTable& player : m_Players)
        if (player.address == address)
            return (player.receivePermission >> (static_cast<unsigned>(group) & 31u)) & 1u;
    return false;
}

// Unlike the receiving check, an unknown address is also logged, at the informational level.
bool NetworkManager::MaySendToPlayer(const SystemAddress& address, int group) const
{
    for (const PlayerTable& player : m_Players)
        if (player.address == address)
            return (player.sendPermission >> (static_cast<unsigned>(group) & 31u)) & 1u;
    NETWORK_INFO(*this, Format("NetworkPlayer instance not found for address %s, probably not connected",
                               address.ToString()));
    return false;
}

// ---- Players.

PlayerTable* NetworkManager::GetPlayer(int playerIndex)
{
    // The pointer leads into m_Players, so do not keep it across anything that adds or removes
    // players or resets the session.
    for (PlayerTable& player : m_Players)
        if (player.playerIndex == playerIndex)
            return &player;
    return nullptr;
}

PlayerTable* NetworkManager::GetPlayer(const SystemAddress& address)
{
    for (PlayerTable& player : m_Players)
        if (player.address == address)
            return &player;
    return nullptr;
}

dynamic_array<int> NetworkManager::GetConnections() const
{
    dynamic_array<int> ids(kMemNetwork);
    ids.reserve(m_Players.size());
    for (const PlayerTable& player : m_Players)
        ids.push_back(player.playerIndex);
    return ids;
}

// UNASSIGNED_SYSTEM_ADDRESS stands for an unknown player, and the queries below turn it into their
// own empty values: port 0, an empty address or a ping of -1.
SystemAddress NetworkManager::GetPlayerAddress(int playerIndex) const
{
    for (const PlayerTable& player : m_Players)
        if (player.playerIndex == playerIndex)
            return player.address;
    return UNASSIGNED_SYSTEM_ADDRESS;
}

int NetworkManager::GetPort(int playerIndex) const
{
    const SystemAddress address = GetPlayerAddress(playerIndex);
    return address == UNASSIGNED_SYSTEM_ADDRESS ? 0 : address.port;
}

EngineString NetworkManager::GetIPAddress(int playerIndex) const
{
    const SystemAddress address = GetPlayerAddress(playerIndex);
    return address == UNASSIGNED_SYSTEM_ADDRESS ? EngineString() : EngineString(address.ToString(false));
}

// An unknown player gives the text "0" rather than an empty string.
EngineString NetworkManager::GetGUID(int playerIndex) const
{
    for (const PlayerTable& player : m_Players)
        if (player.playerIndex == playerIndex)
            return player.guid;
    return EngineString("0");
}

// Minus one means no player has this address, which is also the value m_PlayerID holds while
// disconnected.
int NetworkManager::GetIndexFromSystemAddress(const SystemAddress& address) const
{
    for (const PlayerTable& player : m_Players)
        if (player.address == address)
            return player.playerIndex;
    return -1;
}

int NetworkManager::GetLastPing(int playerIndex) const
{
    const SystemAddress address = GetPlayerAddress(playerIndex);
    return address == UNASSIGNED_SYSTEM_ADDRESS ? -1 : m_Peer->GetLastPing(address);
}

EngineString NetworkManager::GetInternalIP() const
{
    return EngineString(m_Peer->GetInternalID(UNASSIGNED_SYSTEM_ADDRESS, 0).ToString(false));
}

// Before the peer starts there is no socket and so no port to report.
int NetworkManager::GetInternalPort() const
{
    return m_Peer->IsActive() ? m_Peer->GetInternalID(UNASSIGNED_SYSTEM_ADDRESS, 0).port : 0;
}

// The external address is the one other machines see, so behind a router it can differ from
// GetInternalIP.
EngineString NetworkManager::GetExternalIP() const
{
    return EngineString(m_Peer->GetExternalID(UNASSIGNED_SYSTEM_ADDRESS).ToString(false));
}

int NetworkManager::GetExternalPort() const
{
    const SystemAddress external = m_Peer->GetExternalID(UNASSIGNED_SYSTEM_ADDRESS);
    return external == UNASSIGNED_SYSTEM_ADDRESS ? 0 : external.port;
}

// With the unassigned address the peer answers with its own identifier.
EngineString NetworkManager::GetOwnGUID() const
{
    return EngineString(m_Peer->GetGuidFromSystemAddress(UNASSIGNED_SYSTEM_ADDRESS).ToString());
}

// RakNet counts in milliseconds, so a reading of 1500 becomes 1.5 seconds.
double NetworkManager::GetTime() const
{
    return static_cast<double>(RakNet::GetTime()) / 1000.0;
}

// ---- Script messages.

void NetworkManager::SendScriptMessage(const ScriptMessage& message, int argument)
{
    MessageData data;
    data.SetInt(argument);
    SendMessageToAllGameObjects(message, data);
}

void NetworkManager::SendScriptMessage(const ScriptMessage& message)
{
    MessageData data;
    SendMessageToAllGameObjects(message, data);
}

NetworkManager* GetNetworkManagerPtr()
{
    return dynamic_object_cast<NetworkManager>(GetManagerFromSlot(kManagerSlotNetworkManager));
}

// Dereferences without a check, so call it only once the manager is in its slot; code that may run
// earlier uses GetNetworkManagerPtr and tests for null.
NetworkManager& GetNetworkManager()
{
    return *GetNetworkManagerPtr();
}

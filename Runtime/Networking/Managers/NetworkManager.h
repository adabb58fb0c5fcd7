#pragma once
// NetworkManager (slot 13): the multiplayer session of this process. It owns
// one transport peer and runs as a server, as a client or not at all; keeps
// the table of connected players, the view-identifier allocator and the
// game's network settings; turns every arriving packet into an engine action
// or a script message ("OnServerInitialized", "OnPlayerConnected", ...).
//
//   NetworkManager& network = GetNetworkManager();
//   if (network.InitializeServer(8, 25000, false) != 0) ...   // -2: the port is taken
//   ...
//   network.ConnectToSingleIP("127.0.0.1", 25000, 0, "");     // peer type 2 once the server answers
//
// The player loop calls NetworkUpdate once per frame: it takes what arrived,
// dispatches it by identifier and sends state updates at the send rate. Every
// failure is a log line, an error code or a script message; nothing here
// stops the player. Log lines obey the debug level ("m_DebugLevel"): errors at
// 0 and above, informational lines at 1, full lines at 2.
//
// Main thread only; the transport runs its own thread behind its interface.

#include "Platform/RakNet/PacketPriority.h"
#include "Platform/RakNet/RakNetTypes.h"
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Containers/IntrusiveList.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Strings/GUID.h"
#include "Runtime/Networking/Core/NetworkViewID.h"
#include "Runtime/Networking/Core/ViewIDBatchAllocator.h"
#include "Runtime/ObjectModel/Managers/GameManager.h"
#include "Runtime/ObjectModel/References/PPtr.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

class ConnectionTester;
class GameObject;
class NetworkView;
class Object;
class Ping;
class Thread;
class Transform;
struct NetworkInstantiateArguments;
struct Quaternionf;
struct Vector3f;
class RakPeerInterface;
class ScriptMessage;
struct Packet;
struct RPCParameters;
namespace RakNet
{
class BitStream;
class NatPunchthroughClient;
}

enum NetworkPeerType
{
    kDisconnected = 0,
    kServer = 1,
    kClient = 2,
};

// Codes the session calls return to scripts.
enum NetworkErrorCode
{
    kNetworkNoError = 0,
    kNetworkStartupFailed = -2,     // the transport did not start, or a service refused the connect call
    kNetworkConnectRefused = -3,    // the transport refused the connect call
    kNetworkEmptyConnectTarget = -4,
    kNetworkNATTargetNotResponding = -5,
};

// One connected system. On a server, every client; on a client, the server alone.
struct PlayerTable
{
    int playerIndex = -1;
    int initIndex = -1;  // the scope index of every view (server); the lowest free at connect time
    SystemAddress address;
    uint32_t receivePermission = 0xFFFFFFFFu;  // bit g: messages of group g from it are accepted
    uint32_t sendPermission = 0xFFFFFFFFu;     // bit g: messages of group g go to it
    bool isDisconnecting = false;
    bool relayed = false;  // reached through the relay proxy
    EngineString guid;
};

// One remembered remote procedure call (the server's buffer for players who join later).
struct RPCMsg
{
    EngineString name;
    NetworkViewID viewID;
    int sender = -1;  // the calling player; -1 when its address was not in the table
    int group = 0;
    std::vector<uint8_t> bytes;  // the call's bits, whole bytes
    BitSize_t bits = 0;
};

// What a client may still ask of the server in view-identifier batches: a
// bucket as large as its first grant and a small margin, refilled over time.
struct BatchAllowance
{
    double tokens = 0;
    double lastRefill = 0;
    bool refusalLogged = false;
};

class NetworkManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(NetworkManager, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef std::map<GUID, PPtr<GameObject>> AssetToPrefab;
    typedef std::map<InstanceID, GUID> PrefabToAsset;

    NetworkManager(MemoryLabel label, ObjectCreationMode mode);

    // Installs the scripts' remote-procedure registration.
    static void InitializeClass();
    static void CleanupClass();

    // Rebuilds the reverse prefab map.
    void FinishLoading(ObjectLoadMode loadMode) override;
    void NetworkUpdate() override;
    // Only while the application quits: the session ends and the settings
    // made at run time go back to their defaults.
    void NetworkOnApplicationQuit() override;

    // ---- Lifecycle (error codes of NetworkErrorCode).
    int InitializeServer(int connections, int listenPort, bool useNat);
    int ConnectToSingleIP(const EngineString& host, int remotePort, int listenPort, const EngineString& password);
    int ConnectToIPs(const std::vector<EngineString>& hosts, int remotePort, int listenPort,
                     const EngineString& password);
    // Reaches a server behind a router by its GUID, through the NAT facilitator (punch-through).
    int ConnectToGuid(RakNetGUID target, int listenPort, const EngineString& password);
    void Disconnect(int timeoutMilliseconds, bool resetSecurity = true);
    void CloseConnection(int playerIndex, bool sendDisconnectionNotification);
    void InitializeSecurity();

    // ---- State and settings.
    int GetPeerType() const { return m_PeerType; }
    bool IsServer() const { return m_PeerType == kServer; }
    bool IsClient() const { return m_PeerType == kClient; }
    int GetPlayerID() const { return m_PlayerID; }
    // The player IDs of the table, in table order.
    dynamic_array<int> GetConnections() const;
    int GetConnectionCount() const { return static_cast<int>(m_Players.size()); }
    const std::vector<PlayerTable>& GetPlayers() const { return m_Players; }

    float GetSendRate() const { return m_Sendrate; }
    void SetSendRate(float rate) { m_Sendrate = rate; }
    int GetDebugLevel() const { return m_DebugLevel; }
    void SetDebugLevel(int level) { m_DebugLevel = level; }
    bool GetMessageQueueRunning() const { return m_MessageQueueRunning; }
    void SetMessageQueueRunning(bool running) { m_MessageQueueRunning = running; }
    int GetLevelPrefix() const { return m_LevelPrefix; }
    void SetLevelPrefix(int prefix) { m_LevelPrefix = prefix; }
    int GetMinimumAllocatableViewIDs() const { return m_MinimumAllocatableViewIDs; }
    void SetMinimumAllocatableViewIDs(int count);
    int GetMaxConnections() const { return m_MaxConnections; }
    // -1: as many as are connected now.
    void SetMaxConnections(int connections);
    EngineString GetIncomingPassword() const;
    void SetIncomingPassword(const EngineString& password);
    bool IsPasswordProtected() const;

    // Group masks; a group is taken modulo 32.
    void SetReceivingEnabled(int playerIndex, int group, bool enabled);
    void SetSendingEnabled(int playerIndex, int group, bool enabled);
    void SetSendingGlobal(int group, bool enabled);
    bool GetSendingGlobal(int group) const { return (m_SendingEnabled >> (group & 31)) & 1u; }
    bool MayReceiveFromPlayer(const SystemAddress& address, int group) const;
    bool MaySendToPlayer(const SystemAddress& address, int group) const;

    // ---- Players (by player index; an unknown index gives the unassigned
    // address, port 0, "" or -1, and "0" for the GUID).
    SystemAddress GetPlayerAddress(int playerIndex) const;
    int GetPort(int playerIndex) const;
    EngineString GetIPAddress(int playerIndex) const;
    EngineString GetGUID(int playerIndex) const;
    int GetIndexFromSystemAddress(const SystemAddress& address) const;
    int GetLastPing(int playerIndex) const;
    PlayerTable* GetPlayer(int playerIndex);
    PlayerTable* GetPlayer(const SystemAddress& address);

    // ---- This peer's own addresses.
    EngineString GetInternalIP() const;
    int GetInternalPort() const;
    EngineString GetExternalIP() const;
    int GetExternalPort() const;
    EngineString GetOwnGUID() const;
    SystemAddress GetServerAddress() const { return m_ServerAddress; }

    // The transport's clock in seconds.
    double GetTime() const;

    // ---- View identifiers.
    NetworkViewID AllocateViewID();
    // The player owning the identifier's batch, -1 when none; mine: that player is this peer.
    int FindOwner(const NetworkViewID& viewID) const { return m_ViewIDAllocator.FindOwner(viewID); }
    bool WasViewIdAllocatedByMe(const NetworkViewID& viewID) const { return FindOwner(viewID) == m_PlayerID; }
    const ViewIDBatchAllocator& GetViewIDAllocator() const { return m_ViewIDAllocator; }

    // ---- Network views. A view that is enabled and active is in the
    // synchronized or the unsynchronized list by its mode; every view that
    // finished loading is in the list of all views.
    void AddNetworkView(NetworkView& view);
    void AddAllNetworkViews(NetworkView& view);
    void RemoveNetworkView(NetworkView& view);
    NetworkView* ViewIDToNetworkView(const NetworkViewID& viewID);
    // The identifier, or a scene identifier one above every scene view's when it is not a free scene one.
    NetworkViewID ValidateSceneViewID(NetworkView& view, const NetworkViewID& viewID);
    // How many scope indexes players hold or held (the views' bit sets grow to it).
    int GetScopeIndexCount() const { return static_cast<int>(m_UsedInitIndices.size()); }
    // This peer's own address, as its views' owner.
    SystemAddress GetOwnAddress() const;
    // The player index of an address: this peer's own for its own address, -1 when not connected.
    int PlayerIndexOf(const SystemAddress& address) const;
    bool GetUseProxy() const { return m_UseProxy; }
    const SystemAddress& GetProxyAddress() const { return m_ProxyAddress; }
    // The relay proxy's settings (address 0: the default proxy host), used by the next session.
    void SetUseProxy(bool useProxy) { m_UseProxy = useProxy; }
    void SetProxyAddress(const SystemAddress& address) { m_ProxyAddress = address; }
    const EngineString& GetProxyPassword() const { return m_ProxyPassword; }
    void SetProxyPassword(const EngineString& password) { m_ProxyPassword = password; }
    // The port the proxy relays this server's clients on (0 until it answered).
    uint16_t GetRelayPort() const { return m_RelayPort; }

    // ---- Remote procedure calls: routing and the server's buffer.
    // A call made on this peer (the stream: view identifier, mode, arguments).
    void PerformRPC(const char* name, int mode, RakNet::BitStream& stream, const NetworkViewID& viewID, int group);
    void PerformRPCSpecificTarget(const char* name, const PlayerTable& target, RakNet::BitStream& stream, int group);
    // A timestamp of 0 sends none.
    void BroadcastRPC(const char* name, const RakNet::BitStream& stream, PacketPriority priority,
                      const SystemAddress& excluded, RakNetTime timestamp, int group);
    void RelayRPCToPlayer(const char* name, const RakNet::BitStream& stream, int playerIndex);
    // An arriving call: a server forwards it by its mode and buffers it when asked.
    void RelayAndBufferRPC(const char* name, int mode, const NetworkViewID& viewID, int group, RakNetTime timestamp,
                           const SystemAddress& sender, const RakNet::BitStream& stream);
    void AddRPC(const char* name, int sender, const NetworkViewID& viewID, int group, const RakNet::BitStream& stream);
    // -1 every player; the unassigned identifier every view; bit g of the mask group g.
    void RemoveRPCs(int playerIndex, const NetworkViewID& viewID, uint32_t groupMask);
    void SendRPCBuffer(const PlayerTable& player);
    const std::vector<RPCMsg>& GetRPCBuffer() const { return m_RPCs; }
    // Per calling client, the server buffers at most this many calls and bytes.
    static constexpr size_t kMaximumBufferedCallsPerSender = 4096;
    static constexpr size_t kMaximumBufferedBytesPerSender = 4 << 20;

    // ---- Network instantiation and destruction (NetworkManagerInstantiate.cpp).
    // Creates the prefab (a game object, or a component of one, listed in
    // "m_AssetToPrefab") here and on every peer, now and for players who join
    // later; each of its network views gets a fresh identifier. Null while
    // disconnected or for an object that is not a listed prefab.
    Object* Instantiate(Object& prefab, const Vector3f& position, const Quaternionf& rotation, int group);
    // Creates the object a payload describes; sender and timestamp reach "OnNetworkInstantiate".
    Object* NetworkInstantiateImpl(const NetworkInstantiateArguments& payload, const SystemAddress& sender,
                                   RakNetTime timestamp);
    // Destroys the view's game object here and on every peer.
    void DestroyDelayed(const NetworkViewID& viewID);
    // Destroys every view the player's identifiers name (a client: its own only).
    void DestroyPlayerObjects(int playerID);

    // ---- Prefabs of network instantiation.
    const AssetToPrefab& GetAssetToPrefab() const { return m_AssetToPrefab; }
    void SetAssetToPrefab(const AssetToPrefab& map);
    const PrefabToAsset& GetPrefabToAsset() const { return m_PrefabToAsset; }

    // The transport peer.
    RakPeerInterface* GetPeer() const { return m_Peer; }

    // ---- Where the peer comes from: the real transport unless a test or a
    // fuzz target gives its double. Set before any manager is made.
    typedef RakPeerInterface* (*MakePeerFunction)();
    typedef void (*DestroyPeerFunction)(RakPeerInterface*);
    static void SetPeerFactory(MakePeerFunction make, DestroyPeerFunction destroy);
    // A peer from that factory (the master-server client's own, too).
    static RakPeerInterface* MakePeer();
    static void DestroyPeer(RakPeerInterface* peer);

    // ---- Pings: one ICMP echo at a time on the ping worker ("ZarvoPing"),
    // the rest wait in order; the worker holds a reference to its ping.
    void PingWrapper(Ping* ping);
    size_t GetQueuedPingCount() const { return m_PingQueue.size(); }

    // ---- The outside services.
    // The connection test (ConnectionTester.h): its status, running a new
    // test when none has a result yet or when forced.
    int TestConnection(bool natTest, bool force);
    // The last status, without starting anything.
    int GetConnectionTesterStatus() const { return m_ConnectionTesterStatus; }
    const SystemAddress& GetConnectionTesterAddress() const { return m_ConnectionTesterAddress; }
    // A new address (or port) for the tester: its result so far is void.
    void SetConnectionTesterAddress(const SystemAddress& address);
    ConnectionTester* GetConnectionTester() const { return m_ConnectionTester.get(); }
    bool GetUseNat() const { return m_DoNAT; }
    // Attaches the punch-through plug-in exactly while NAT is on.
    void SetUseNat(bool useNat);
    const SystemAddress& GetFacilitatorAddress() const { return m_FacilitatorAddress; }
    // The scripts' setting (address 0: the default facilitator host).
    void SetFacilitatorSetting(const SystemAddress& address) { m_FacilitatorAddress = address; }
    // Resolves the default facilitator host while the address is 0 (an error is logged when it does not resolve).
    const SystemAddress& ResolveFacilitatorAddress();
    RakNetGUID GetNATTargetGUID() const { return m_NATTargetGUID; }
    // A redirection by the master server: the facilitator moves (a live
    // connection to the old one follows it), and the old master server's and
    // facilitator's leaving no longer counts as a player's.
    void SetFacilitatorAddress(const SystemAddress& address);
    void SetOldMasterServerAddress(const SystemAddress& address) { m_OldMasterServerAddress = address; }

    // The server's allowance of view-identifier batches a client may ask for
    // at once beyond its minimum, and how fast it comes back.
    static constexpr int kBatchRequestMargin = 2;
    static constexpr double kBatchRequestRefillSeconds = 0.1;
    // Every connect the session makes (to a server, a service): this many attempts, this far apart.
    static constexpr int kConnectAttempts = 12;
    static constexpr int kConnectAttemptIntervalMS = 500;
    // The most batches a new client gets in its initialisation reply, whatever the minimum asks.
    static constexpr uint32_t kMaximumBatchesPerGrant = 1024;

protected:
    ~NetworkManager() override;

private:
    friend struct NetworkManagerHandlers;

    // ---- Dispatch (NetworkManagerDispatch.cpp).
    void ProcessPacket(uint8_t identifier, Packet* packet);
    void OnConnectionAccepted(Packet* packet);
    void OnDisconnected(uint8_t identifier, Packet* packet);
    void OnPong(Packet* packet);
    void MsgNewConnection(Packet* packet);
    void MsgClientInit(Packet* packet);
    void MsgClientDidDisconnect(const SystemAddress& address);
    void MsgStateUpdate(Packet* packet);
    void MsgRemoveRPCs(Packet* packet);
    bool SendRPCTo(const char* name, const RakNet::BitStream& stream, const PlayerTable& player, RakNetTime* timestamp);
    void SendFailedToConnect(int identifier);
    // NAT punch-through: the facilitator's and the plug-in's results.
    bool IsFacilitator(const SystemAddress& address) const;
    bool ConnectToFacilitator(const char* failure);
    void OnFacilitatorAccepted();
    void OnFacilitatorLost();
    void OnNATTargetGone(uint8_t identifier, Packet* packet);
    void OnPunchthroughFailed(Packet* packet);
    void OnPunchthroughSucceeded(Packet* packet);
    // The relay proxy: only the connection this peer opened to it counts.
    bool IsProxy(const SystemAddress& address) const;
    const SystemAddress& ResolveProxyAddress();
    void OnProxyAnswer(Packet* packet);
    void OnProxyLost(uint8_t identifier);
    // The server's connect password is this one (or it has none).
    bool IncomingPasswordIs(const EngineString& given) const;
    void OnRelayedEnvelope(Packet* packet);
    void SendStateUpdates();
    // The engine's remote procedures.
    void RPCRequestViewIDBatch(RPCParameters& parameters);
    void RPCReceiveViewIDBatch(RPCParameters& parameters);
    void RPCNetworkInstantiate(RPCParameters& parameters);
    void RPCNetworkDestroy(RPCParameters& parameters);

    // ---- Lifecycle helpers.
    bool StartPeer(unsigned short connections, int listenPort);
    int ConnectInternal(const EngineString& host, int remotePort, const EngineString& password);
    int ConnectThroughProxy(const EngineString& host, int remotePort, const EngineString& password);
    void ResetState();
    int NewInitIndex();
    void ReleaseInitIndex(int index);
    uint32_t GrantedBatchCount() const;
    void RefillBatchAllowance(BatchAllowance& allowance, double now) const;
    void SendScriptMessage(const ScriptMessage& message, int argument);
    void SendScriptMessage(const ScriptMessage& message);

    // Stored settings.
    int m_DebugLevel;
    float m_Sendrate;
    AssetToPrefab m_AssetToPrefab;

    // Run-time state.
    bool m_MessageQueueRunning;
    double m_LastSendTime;
    int m_PeerType;
    int m_PlayerID;
    int m_HighestPlayerID;
    int m_MinimumAllocatableViewIDs;
    RakPeerInterface* m_Peer;
    Packet* m_Packet;
    int m_LevelPrefix;
    std::unique_ptr<RakNet::BitStream> m_BitStream;
    SystemAddress m_ServerAddress;
    EngineString m_ServerPassword;
    RakNetGUID m_ServerGUID;
    std::vector<PlayerTable> m_Players;
    ViewIDBatchAllocator m_ViewIDAllocator;
    uint32_t m_SendingEnabled;
    bool m_DoNAT;
    std::unique_ptr<RakNet::NatPunchthroughClient> m_NatPunchthrough;
    RakNetGUID m_NATTargetGUID;
    bool m_ConnectingByGuid;
    bool m_FacilitatorReconnectTried;
    bool m_NATConnectPending;
    int64_t m_NATConnectStart;  // calendar seconds
    // The hosts ConnectToIPs pinged: only their pongs count.
    std::vector<SystemAddress> m_PingTargets;
    dynamic_array<uint8_t> m_UsedInitIndices;
    int m_MaxConnections;
    SystemAddress m_FacilitatorAddress;
    SystemAddress m_OldFacilitatorAddress;
    SystemAddress m_OldMasterServerAddress;
    SystemAddress m_ProxyAddress;
    bool m_UseProxy;
    uint16_t m_RelayPort;
    bool m_HandlingRelayed = false;  // the packet being handled came inside a 135 from the proxy
    EngineString m_ProxyPassword;
    PrefabToAsset m_PrefabToAsset;
    // What each client may still ask for ("__RPCRequestViewIDBatch"), by player index.
    std::map<int, BatchAllowance> m_BatchAllowances;
    std::vector<RPCMsg> m_RPCs;
    struct BufferUse
    {
        size_t calls = 0;
        size_t bytes = 0;
        bool refusalLogged = false;
    };
    std::map<int, BufferUse> m_BufferUse;
    std::unique_ptr<ConnectionTester> m_ConnectionTester;
    int m_ConnectionTesterStatus;
    SystemAddress m_ConnectionTesterAddress;
    std::unique_ptr<Thread> m_PingThread;
    std::deque<Ping*> m_PingQueue;
    void StartQueuedPing();
    void StopPings();
    IntrusiveList<NetworkView> m_Sources;     // synchronized
    IntrusiveList<NetworkView> m_NonSyncSources;
    IntrusiveList<NetworkView> m_AllSources;
};

// The manager of slot 13; null before the managers exist.
NetworkManager* GetNetworkManagerPtr();
NetworkManager& GetNetworkManager();

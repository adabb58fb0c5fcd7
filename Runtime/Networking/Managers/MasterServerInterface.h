#pragma once
// MasterServerInterface (slot 14): the master-server client. A game server
// announces itself as a row of the table named after its game type, through
// the network manager's own peer so that the master server sees the game's
// real address; clients ask for the hosts of a game type over a peer of the
// interface's own, opened on demand and closed 20 s after the last query.
//
//   MasterServerInterface& master = GetMasterServerInterface();
//   master.RegisterHost("Arena", "Friday night", "bring snacks");   // a server
//   master.QueryHostList("Arena");                                 // a client
//   ... "OnMasterServerEvent" 4 ...
//   std::vector<HostData> hosts = master.GetHostList();
//
// Results reach scripts as "OnMasterServerEvent", "OnFailedToConnectToMasterServer"
// and "OnDisconnectedFromMasterServer". The master server is ours
// (Tools/NetworkServices/ZarvoMasterServer) on 127.0.0.1:23466 unless the
// command line or a script names another. Main thread only.

#include "Platform/RakNet/RakNetTypes.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Managers/GameManager.h"

#include <memory>
#include <vector>

class LightweightDatabaseClient;
class NetworkManager;
class RakPeerInterface;
class ScriptMessage;
struct DatabaseCellUpdate;
struct Packet;

// One host of a host list.
struct HostData
{
    int useNat = 0;
    EngineString gameType;
    EngineString gameName;
    int connectedPlayers = 0;
    int playerLimit = 0;
    std::vector<EngineString> IP;
    int port = 0;
    bool passwordProtected = false;
    EngineString comment;
    EngineString guid;  // the identifier text
};

// The "OnMasterServerEvent" values.
enum MasterServerEvent
{
    kRegistrationFailedGameType = 0,
    kRegistrationFailedGameName = 1,
    kRegistrationFailedNoServer = 2,
    kRegistrationSucceeded = 3,
    kHostListReceived = 4,
};

class MasterServerInterface : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(MasterServerInterface, GlobalGameManager)
public:
    MasterServerInterface(MemoryLabel label, ObjectCreationMode mode);

    // The host row's eight cells, in the table's order.
    enum HostCell
    {
        kCellNAT,
        kCellGameName,
        kCellConnectedPlayers,
        kCellPlayerLimit,
        kCellPasswordProtected,
        kCellIPAddress,
        kCellPort,
        kCellComment,
        kHostCellCount
    };
    static const char* const kHostCellNames[kHostCellCount];
    // The reply's columns: 0 to 3 are the master server's own, then the host's eight cells, then the identifier text.
    static constexpr unsigned kFirstHostColumn = 4;
    static constexpr unsigned kIdentifierColumn = 12;
    static constexpr unsigned short kDefaultPort = 23466;

    void RegisterHost(const EngineString& gameType, const EngineString& gameName, const EngineString& comment);
    void SendHostUpdate();
    void UnregisterHost();
    void QueryHostList(const EngineString& gameType);
    void ClearHostList() { m_HostList.clear(); }
    std::vector<HostData> GetHostList() const { return m_HostList; }
    // One packet from the master server, from the own peer or the network manager's.
    void ProcessPacket(Packet* packet);

    void NetworkUpdate() override;
    void NetworkOnApplicationQuit() override { Shutdown(); }
    void Shutdown();

    // ---- Settings the bindings reach.
    EngineString GetIPAddress() const;
    void SetIPAddress(const EngineString& address);
    int GetPort() const { return m_MasterServerAddress.port; }
    void SetPort(int port) { m_MasterServerAddress.port = static_cast<unsigned short>(port); }
    int GetUpdateRate() const { return m_UpdateRate; }
    void SetUpdateRate(int seconds) { m_UpdateRate = seconds; }
    bool GetDedicatedServer() const { return m_DedicatedServer; }
    void SetDedicatedServer(bool dedicated) { m_DedicatedServer = dedicated; }
    const SystemAddress& GetMasterServerAddress() const { return m_MasterServerAddress; }
    int GetHostIdentifier() const { return m_HostIdentifier; }
    bool IsRegistered() const { return m_Registered; }
    RakPeerInterface* GetOwnPeer() const { return m_Peer; }
    // The master server's address: a packet from it goes to ProcessPacket.
    bool IsMasterServer(const SystemAddress& address) const
    {
        return m_MasterServerAddress.binaryAddress != 0 && address == m_MasterServerAddress;
    }
    // Whether the network manager's peer is connected to the master server.
    bool IsHostConnected();

protected:
    ~MasterServerInterface() override;

private:
    bool ResolveAddress();
    void ConnectOwnPeer();
    void ConnectHostPeer();
    bool EnsureHostConnected();
    bool RefreshHostRow();
    void SendHostRow(bool withIdentifier);
    void ReadHostList(Packet* packet);
    void SendEvent(const ScriptMessage& message, int value);
    double Now() const;
    int GetDebugLevel() const;
    NetworkManager* Network() const;

    RakPeerInterface* m_Peer;
    std::unique_ptr<LightweightDatabaseClient> m_QueryClient;
    std::unique_ptr<LightweightDatabaseClient> m_HostClient;
    RakPeerInterface* m_HostClientPeer;
    bool m_PendingRegister;
    bool m_PendingQuery;
    EngineString m_GameType;
    EngineString m_GameName;
    EngineString m_Comment;
    std::vector<HostData> m_HostList;
    int m_HostIdentifier;
    bool m_Registered;
    double m_LastHostUpdateTime;
    SystemAddress m_MasterServerAddress;
    int m_UpdateRate;
    std::unique_ptr<DatabaseCellUpdate[]> m_RowData;
    bool m_DedicatedServer;
    double m_LastQueryTime;
};

// The interface of slot 14; null before the managers exist.
MasterServerInterface* GetMasterServerInterfacePtr();
MasterServerInterface& GetMasterServerInterface();

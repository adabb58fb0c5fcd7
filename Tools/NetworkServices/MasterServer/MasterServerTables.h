#pragma once
// The master server's state and its answers, apart from any socket: a table
// per game type, each row a registered host. The program feeds it what its
// peer receives and sends what it answers; tests and the fuzz target call it
// directly.
//
//   MasterServerTables tables(limits);
//   std::vector<ServiceReply> replies;
//   tables.HandlePacket(packet, now, replies);   // one log line per request
//   tables.Expire(now, isConnected);
//
// A table's columns: 0 the row identifier, 1 the registering system's
// address ("a.b.c.d:port"), 2 its GUID, 3 the time of its last update
// (seconds of the server's clock), 4 to 11 the host's eight cells
// ("NAT", "Game name", "Connected players", "Player limit", "Password
// protected", "IP address", "Port", "Comment"), 12 the identifier text (the
// GUID again, which clients connect by).
//
// A peer writes only its own rows: an update naming another's row, or a
// removal of one, is refused. Rows go when their peer leaves, or when it is
// no longer connected and its row has not been updated for the row lifetime.

#include "Platform/RakNet/DS_Table.h"
#include "Platform/RakNet/RakNetTypes.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct MasterServerLimits
{
    size_t tables = 256;
    size_t rowsPerTable = 4096;
    size_t rowsPerPeer = 8;
    size_t tableName = 64;
    double rowLifetime = 60.0;
};

// What the command line asks the server to tell every peer that connects (for tests).
struct MasterServerAnnouncements
{
    std::string message;       // 202, when not empty
    bool redirect = false;     // 201 with the two addresses
    SystemAddress redirectMaster;
    SystemAddress redirectFacilitator;
    std::string password;      // requests must carry it (80 otherwise)
};

struct ServiceReply
{
    SystemAddress to;
    std::vector<uint8_t> bytes;
};

class MasterServerTables
{
public:
    static constexpr unsigned kHostCells = 8;
    static constexpr unsigned kColumnCount = 13;
    static const char* const kHostCellNames[kHostCells];

    explicit MasterServerTables(MasterServerLimits limits = {}, MasterServerAnnouncements announcements = {});

    // One packet from a peer; what to send back is appended to replies. The log line says what happened.
    std::string HandlePacket(const Packet& packet, double now, std::vector<ServiceReply>& replies);
    // The peer left: its rows go.
    void PeerLeft(const SystemAddress& peer);
    // Rows whose peer is not connected and that were not updated for the lifetime go, then empty tables.
    size_t Expire(double now, const std::function<bool(const SystemAddress&)>& isConnected);

    size_t TableCount() const { return m_Tables.size(); }
    size_t RowCount() const;
    const DataStructures::Table* FindTable(const std::string& name) const;

private:
    struct Owner
    {
        SystemAddress address;
        std::string table;
    };
    std::string Query(const Packet& packet, std::vector<ServiceReply>& replies);
    std::string Update(const Packet& packet, double now, std::vector<ServiceReply>& replies);
    std::string Remove(const Packet& packet, std::vector<ServiceReply>& replies);
    std::string Connected(const Packet& packet, std::vector<ServiceReply>& replies);
    bool PasswordMatches(const std::string& given, const std::string& table, const SystemAddress& from,
                         std::vector<ServiceReply>& replies) const;
    DataStructures::Table& NewTable(const std::string& name);
    size_t RowsOf(const SystemAddress& peer) const;
    void RemoveRow(uint32_t rowId);

    MasterServerLimits m_Limits;
    MasterServerAnnouncements m_Announcements;
    std::map<std::string, DataStructures::Table> m_Tables;
    std::map<uint32_t, Owner> m_Owners;
    uint32_t m_NextRowId = 1;
};

#pragma once
// The client side of the lightweight database: a plug-in that sends a
// database server requests over the peer it is attached to. Replies arrive
// as ordinary packets (ID_DATABASE_QUERY_REPLY with a serialized table,
// ID_DATABASE_UNKNOWN_TABLE, ID_DATABASE_INCORRECT_PASSWORD) for the caller.
//
//   LightweightDatabaseClient client;
//   peer->AttachPlugin(&client);
//   client.QueryTable("Arena", nullptr, nullptr, 0, nullptr, 0, server, false);
//
// The requests (ours), each after its identifier: the table name and the
// password (16-bit length and bytes each), then
//   query (75):      the column count (8 bits) and column indexes (8 bits
//                    each; none: every column), the row count (32 bits) and
//                    row identifiers (32 bits each; none: every row);
//   update row (76): the mode (8 bits), a row-identifier bit and, when set,
//                    the identifier (32 bits), the cell count (8 bits) and per
//                    cell its column name (16-bit length and bytes), type (8
//                    bits) and value as a table cell travels (DS_Table.h);
//   remove row (77): the row identifier (32 bits).
// A server answers 79 and 80 with the table name.

#include "Platform/RakNet/DS_Table.h"
#include "Platform/RakNet/PluginInterface.h"
#include "Platform/RakNet/RakNetTypes.h"

#include <string>
#include <vector>

enum RowUpdateMode
{
    RUM_UPDATE_EXISTING_ROW = 0,
    RUM_UPDATE_OR_ADD_ROW = 1,
    RUM_ADD_NEW_ROW = 2,
};

struct DatabaseCellUpdate
{
    char columnName[DataStructures::Table::kMaximumColumnName + 1] = {};
    DataStructures::Table::ColumnType columnType = DataStructures::Table::NUMERIC;
    DataStructures::Table::Cell cellValue;
};

// The requests as records: a client writes them, a server reads them.
struct DatabaseQueryRequest
{
    static constexpr size_t kMaximumName = 255;
    std::string tableName;
    std::string password;
    std::vector<uint8_t> columns;
    std::vector<uint32_t> rowIds;

    void Write(RakNet::BitStream& out) const;
    // After the identifier; false for anything not whole.
    bool Read(RakNet::BitStream& in);
};

struct DatabaseUpdateRowRequest
{
    // Text and bytes of one cell: at most this much.
    static constexpr size_t kMaximumCellBytes = 4096;
    std::string tableName;
    std::string password;
    uint8_t updateMode = RUM_UPDATE_OR_ADD_ROW;
    bool hasRowId = false;
    uint32_t rowId = 0;
    std::vector<DatabaseCellUpdate> cells;

    void Write(RakNet::BitStream& out) const;
    bool Read(RakNet::BitStream& in);
};

struct DatabaseRemoveRowRequest
{
    std::string tableName;
    std::string password;
    uint32_t rowId = 0;

    void Write(RakNet::BitStream& out) const;
    bool Read(RakNet::BitStream& in);
};

class LightweightDatabaseClient : public PluginInterface
{
public:
    void OnAttach(RakPeerInterface* peer) override { m_Peer = peer; }
    void OnDetach(RakPeerInterface* peer) override;

    // False when not attached or the send was refused.
    bool QueryTable(const char* tableName, const char* queryPassword, const unsigned char* columnSubset,
                    unsigned char numColumnSubset, const unsigned* rowIds, unsigned numRowIDs,
                    SystemAddress systemAddress, bool broadcast);
    bool UpdateRow(const char* tableName, const char* updatePassword, RowUpdateMode updateMode, bool hasRowId,
                   unsigned rowId, const DatabaseCellUpdate* cellUpdates, unsigned char numCellUpdates,
                   SystemAddress systemAddress, bool broadcast);
    bool RemoveRow(const char* tableName, const char* removePassword, unsigned rowId, SystemAddress systemAddress,
                   bool broadcast);

    RakPeerInterface* GetPeer() const { return m_Peer; }

private:
    bool Send(const RakNet::BitStream& message, SystemAddress systemAddress, bool broadcast);

    RakPeerInterface* m_Peer = nullptr;
};

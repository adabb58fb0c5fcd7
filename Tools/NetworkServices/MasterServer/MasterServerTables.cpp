/*
 * Keeps the registered hosts in memory and turns each incoming packet into changes to them, queued
 * replies and one line for the log. HandlePacket picks the handler by the first byte; the database
 * requests are then parsed, checked against the password and only after that looked up or applied.
 * Two maps hold the state and must change together: m_Tables has the rows by table name, m_Owners
 * says which peer and table each row identifier belongs to. Update adds to both and RemoveRow
 * takes from both, while empty tables are dropped in Expire alone.
 */
#include "Tools/NetworkServices/MasterServer/MasterServerTables.h"

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/LightweightDatabaseClient.h"
#include "Platform/RakNet/MessageIdentifiers.h"

#include <algorithm>
#include <cstdio>

namespace
{
// The engine's own identifiers of the master server (the client's message table).
constexpr uint8_t kHostIdentifier = 200;
constexpr uint8_t kRedirect = 201;
constexpr uint8_t kMessage = 202;

using DataStructures::Table;

// Copies the stream's content so that a reply outlives the local BitStream it was built in. A last
// byte that is only partly filled is copied whole.
std::vector<uint8_t> Bytes(const RakNet::BitStream& stream)
{
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}

std::string Printable(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += (c >= 32 && c < 127) ? c : '?';
    return out;
}

// Queues the form shared by the wrong-password and unknown-table answers: the identifier, then the
// table name the request gave.
void ReplyWithTableName(uint8_t identifier, const std::string& table, const SystemAddress& to,
                        std::vector<ServiceReply>& replies)
{
    RakNet::BitStream out;
    out.Write(identifier);
    TableSerializer::WriteText(&out, table);
    replies.push_back({to, Bytes(out)});
}
} // namespace

// The order is that of columns 4 to 11 and must match the types array in NewTable, which is read
// with the same index.
const char* const MasterServerTables::kHostCellNames[kHostCells] = {
    "NAT", "Game name", "Connected players", "Player limit", "Password protected", "IP address", "Port", "Comment"};

MasterServerTables::MasterServerTables(MasterServerLimits limits, MasterServerAnnouncements announcements)
    : m_Limits(limits), m_Announcements(std::move(announcements))
{
}

// Each row has exactly one entry in m_Owners, so counting owners avoids adding up the tables.
size_t MasterServerTables::RowCount() const
{
    return m_Owners.size();
}

// Returns null for an unknown name and, unlike operator[], does not create the table. The pointer
// holds until Expire erases the table.
const DataStructures::Table* MasterServerTables::FindTable(const std::string& name) const
{
    auto found = m_Tables.find(name);
    return found == m_Tables.end() ? nullptr : &found->second;
}

// Returns the named table, creating it with its columns on first use. The order of the AddColumn
// calls fixes the indexes that Update and Expire use as plain numbers, such as 3 for the time of
// the last update.
DataStructures::Table& MasterServerTables::NewTable(const std::string& name)
{
    Table& table = m_Tables[name];
    // No columns means that operator[] has just made the table; an existing one, even without
    // rows, keeps its columns.
    if (table.GetColumnCount() == 0)
    {
        table.AddColumn("__Row ID", Table::NUMERIC);
        table.AddColumn("__System address", Table::STRING);
        table.AddColumn("__System GUID", Table::STRING);
        table.AddColumn("__Last update", Table::NUMERIC);
        static const Table::ColumnType types[kHostCells] = {Table::NUMERIC, Table::STRING, Table::NUMERIC,
                                                            Table::NUMERIC, Table::NUMERIC, Table::BINARY,
                                                            Table::NUMERIC, Table::STRING};
        for (unsigned i = 0; i < kHostCells; ++i)
            table.AddColumn(kHostCellNames[i], types[i]);
        table.AddColumn("guid", Table::STRING);
    }
    return table;
}

// Counts over all tables by scanning every owner. Peers are told apart by address and port, so two
// games behind one IP have separate allowances.
size_t MasterServerTables::RowsOf(const SystemAddress& peer) const
{
    return static_cast<size_t>(std::count_if(m_Owners.begin(), m_Owners.end(),
                                             [&](const auto& owner) { return owner.second.address == peer; }));
}

// Takes a row out of both maps; an identifier without an owner is ignored.
void MasterServerTables::RemoveRow(uint32_t rowId)
{
    auto owner = m_Owners.find(rowId);
    if (owner == m_Owners.end())
        return;
    // An emptied table stays until the next sweep: a query right after a removal lists nothing, not an unknown game.
    auto table = m_Tables.find(owner->second.table);
    if (table != m_Tables.end())
        table->second.RemoveRow(rowId);
    // Erased last, because the owner entry supplies the table name for the lookup above.
    m_Owners.erase(owner);
}

void MasterServerTables::PeerLeft(const SystemAddress& peer)
{
    // Collected first and removed afterwards: RemoveRow erases from m_Owners, which would
    // invalidate the iterator of a loop over it.
    std::vector<uint32_t> rows;
    for (const auto& [rowId, owner] : m_Owners)
        if (owner.address == peer)
            rows.push_back(rowId);
    for (uint32_t rowId : rows)
        RemoveRow(rowId);
}

// Returns how many rows were dropped. It should be called regularly, with the same clock that is
// passed to HandlePacket, since the two times are subtracted.
size_t MasterServerTables::Expire(double now, const std::function<bool(const SystemAddress&)>& isConnected)
{
    std::vector<uint32_t> rows;
    for (const auto& [rowId, owner] : m_Owners)
    {
        const Table* table = FindTable(owner.table);
        const Table::Row* row = nullptr;
        if (table)
            for (const Table::Row& candidate : table->GetRows())
                if (candidate.rowId == rowId)
                    row = &candidate;
        // An owner whose row cannot be found is dropped too. With a lifetime of 60, a row updated
        // at 100 is kept at 160 and may go at 161; isConnected is asked only once the time has run
        // out, and a connected peer keeps its row however old it is.
        if (!row || (now - row->cells[3].i > m_Limits.rowLifetime && !isConnected(owner.address)))
            rows.push_back(rowId);
    }
    for (uint32_t rowId : rows)
        RemoveRow(rowId);
    // Runs after the removals so that tables emptied just now go in the same sweep. Each erased
    // table also frees a place under the limit on tables.
    for (auto table = m_Tables.begin(); table != m_Tables.end();)
        table = table->second.GetRowCount() == 0 ? m_Tables.erase(table) : std::next(table);
    return rows.size();
}

// On a mismatch the refusal is already queued, so a caller only has to return. Callers check this
// before they look at any table or row.
bool MasterServerTables::PasswordMatches(const std::string& given, const std::string& table,
                                         const SystemAddress& from, std::vector<ServiceReply>& replies) const
{
    if (given == m_Announcements.password)
        return true;
    ReplyWithTableName(ID_DATABASE_INCORRECT_PASSWORD, table, from, replies);
    return false;
}

// Greets a new peer with whatever announcements are set; both may be queued, the message before
// the redirect.
std::string MasterServerTables::Connected(const Packet& packet, std::vector<ServiceReply>& replies)
{
    std::string line = std::string("connection from ") + packet.systemAddress.ToString();
    if (!m_Announcements.message.empty())
    {
        RakNet::BitStream out;
        out.Write(kMessage);
        // The length goes ahead of the raw characters and there is no terminator: "hello" makes 1
        // + 4 + 5 = 10 bytes.
        out.Write(static_cast<uint32_t>(m_Announcements.message.size()));
        out.Write(m_Announcements.message.data(), static_cast<unsigned>(m_Announcements.message.size()));
        replies.push_back({packet.systemAddress, Bytes(out)});
        line += ", sent the message";
    }
    if (m_Announcements.redirect)
    {
        RakNet::BitStream out;
        out.Write(kRedirect);
        out.Write(m_Announcements.redirectMaster);
        out.Write(m_Announcements.redirectFacilitator);
        replies.push_back({packet.systemAddress, Bytes(out)});
        line += std::string(", redirected to ") + m_Announcements.redirectMaster.ToString();
    }
    return line;
}

// Builds a temporary table with just the chosen columns and rows and serializes that, leaving the
// stored table untouched.
std::string MasterServerTables::Query(const Packet& packet, std::vector<ServiceReply>& replies)
{
    RakNet::BitStream in(packet.data, packet.length, false);
    in.IgnoreBytes(1);
    DatabaseQueryRequest request;
    const std::string from = packet.systemAddress.ToString();
    if (!request.Read(in))
        return std::string("malformed query from ") + from;
    if (!PasswordMatches(request.password, request.tableName, packet.systemAddress, replies))
        return std::string("query from ") + from + " with a wrong password";
    const Table* table = FindTable(request.tableName);
    if (!table)
    {
        ReplyWithTableName(ID_DATABASE_UNKNOWN_TABLE, request.tableName, packet.systemAddress, replies);
        return std::string("query from ") + from + " for the unknown table \"" + Printable(request.tableName) + "\"";
    }
    // The columns asked for (all when none), the rows asked for (all when none).
    std::vector<unsigned> columns;
    // Keeps the order asked for and skips repeats and indexes past the last column: 7, 5, 7, 40 on
    // 13 columns gives 7, 5.
    for (uint8_t column : request.columns)
        if (column < table->GetColumnCount() && std::find(columns.begin(), columns.end(), column) == columns.end())
            columns.push_back(column);
    // Also reached when every column asked for was out of range, in which case the whole row is
    // sent.
    if (columns.empty())
        for (unsigned i = 0; i < table->GetColumnCount(); ++i)
            columns.push_back(i);
    Table answer;
    for (unsigned column : columns)
        answer.AddColumn(table->GetColumn(column).columnName.c_str(), table->GetColumn(column).columnType);
    for (const Table::Row& row : table->GetRows())
    {
        if (!request.rowIds.empty() &&
            std::find(request.rowIds.begin(), request.rowIds.end(), row.rowId) == request.rowIds.end())
            continue;
        // The copy keeps the stored row's identifier even when column 0 was not asked for, so a
        // client can still name the row later.
        Table::Row* copy = answer.AddRow(row.rowId, false);
        for (size_t i = 0; i < columns.size(); ++i)
            copy->cells[i] = row.cells[columns[i]];
    }
    RakNet::BitStream out;
    out.Write(static_cast<uint8_t>(ID_DATABASE_QUERY_REPLY));
    TableSerializer::SerializeTable(&answer, &out);
    replies.push_back({packet.systemAddress, Bytes(out)});
    char line[160];
    std::snprintf(line, sizeof(line), ": %u of %u rows", answer.GetRowCount(), table->GetRowCount());
    return std::string("query from ") + from + " for \"" + Printable(request.tableName) + "\"" + line;
}

// Registers a host or refreshes its row. All the refusals come before the first change, so a
// refused request leaves no empty table and no owner behind.
std::string MasterServerTables::Update(const Packet& packet, double now, std::vector<ServiceReply>& replies)
{
    RakNet::BitStream in(packet.data, packet.length, false);
    in.IgnoreBytes(1);
    DatabaseUpdateRowRequest request;
    const SystemAddress& sender = packet.systemAddress;
    const std::string from = sender.ToString();
    if (!request.Read(in))
        return std::string("malformed update from ") + from;
    if (!PasswordMatches(request.password, request.tableName, sender, replies))
        return std::string("update from ") + from + " with a wrong password";
    if (request.tableName.empty() || request.tableName.size() > m_Limits.tableName)
        return std::string("refused an update from ") + from + ": the table name is empty or too long";
    const std::string tableText = std::string("\"") + Printable(request.tableName) + "\"";

    // The row: the one named (the sender's own), else the sender's row of the table, else a new one.
    uint32_t rowId = 0;
    // An identifier that no longer exists is not an error. A client that still names row 7 after
    // it expired falls through to the search below and, failing that, gets a new row and a new
    // identifier.
    if (request.hasRowId)
    {
        auto owner = m_Owners.find(request.rowId);
        if (owner != m_Owners.end())
        {
            if (owner->second.address != sender || owner->second.table != request.tableName)
                return std::string("refused an update from ") + from + " of row " + std::to_string(request.rowId) +
                       ", which is not its own";
            rowId = request.rowId;
        }
    }
    // Because of this search a peer has at most one row per table, and a repeated registration
    // updates it. 0 can mean "no row" since identifiers start at 1.
    if (rowId == 0)
        for (const auto& [id, owner] : m_Owners)
            if (owner.address == sender && owner.table == request.tableName)
                rowId = id;
    const bool adding = rowId == 0;
    if (adding)
    {
        if (request.updateMode == RUM_UPDATE_EXISTING_ROW)
            return std::string("refused an update from ") + from + ": no row to update in " + tableText;
        // The limit applies only when the name is new; find is used because operator[] would
        // create the table while checking.
        if (m_Tables.find(request.tableName) == m_Tables.end() && m_Tables.size() >= m_Limits.tables)
            return std::string("refused a registration from ") + from + ": the server keeps no more tables";
        if (RowsOf(sender) >= m_Limits.rowsPerPeer)
            return std::string("refused a registration from ") + from + ": it has its most rows already";
        auto existing = m_Tables.find(request.tableName);
        if (existing != m_Tables.end() && existing->second.GetRowCount() >= m_Limits.rowsPerTable)
            return std::string("refused a registration from ") + from + ": the table " + tableText + " is full";
        rowId = m_NextRowId++;
        // Going back to 1 keeps every identifier positive in the int32_t sent to the client, and
        // skips 0, which means "no row" above.
        if (m_NextRowId == 0x7FFFFFFF)
            m_NextRowId = 1;
        // The row and its owner are added together, as RemoveRow, Expire and RowCount rely on the
        // pair.
        NewTable(request.tableName).AddRow(rowId);
        m_Owners[rowId] = {sender, request.tableName};
    }
    Table& table = m_Tables[request.tableName];
    Table::Row* row = table.GetRowByID(rowId);
    if (!row)
        return std::string("lost row ") + std::to_string(rowId);
    for (const DatabaseCellUpdate& cell : request.cells)
    {
        // Columns 4 to 11 are accepted. A cell that fails the test is skipped without refusing the
        // rest, and cells not sent keep their earlier values.
        const unsigned column = table.ColumnIndex(cell.columnName);
        // Only the host's cells, each of its own type: the server's columns are its own.
        if (column < 4 || column >= 4 + kHostCells || table.GetColumn(column).columnType != cell.columnType)
            continue;
        row->cells[column] = cell.cellValue;
    }
    // The server's own columns are written on every update, from the packet and the clock and not
    // from the request. Column 3 is what Expire measures a row's age by, so even an update without
    // cells keeps the row alive.
    row->cells[0].Set(static_cast<double>(rowId));
    row->cells[1].Set(sender.ToString());
    row->cells[2].Set(packet.guid.ToString());
    row->cells[3].Set(now);
    row->cells[kColumnCount - 1].Set(packet.guid.ToString());
    if (adding)
    {
        // Only a new row is announced; the client needs this identifier to update or remove it
        // later.
        RakNet::BitStream out;
        out.Write(kHostIdentifier);
        out.Write(static_cast<int32_t>(rowId));
        replies.push_back({sender, Bytes(out)});
        return std::string("registered row ") + std::to_string(rowId) + " of " + tableText + " for " + from;
    }
    return std::string("updated row ") + std::to_string(rowId) + " of " + tableText + " for " + from;
}

std::string MasterServerTables::Remove(const Packet& packet, std::vector<ServiceReply>& replies)
{
    RakNet::BitStream in(packet.data, packet.length, false);
    in.IgnoreBytes(1);
    DatabaseRemoveRowRequest request;
    const std::string from = packet.systemAddress.ToString();
    if (!request.Read(in))
        return std::string("malformed removal from ") + from;
    if (!PasswordMatches(request.password, request.tableName, packet.systemAddress, replies))
        return std::string("removal from ") + from + " with a wrong password";
    // An unknown row, another peer's row and a wrong table name get the same refusal, which goes
    // to the log only.
    auto owner = m_Owners.find(request.rowId);
    if (owner == m_Owners.end() || owner->second.address != packet.systemAddress ||
        owner->second.table != request.tableName)
        return std::string("refused the removal of row ") + std::to_string(request.rowId) + " by " + from +
               ": not a row of its own";
    RemoveRow(request.rowId);
    return std::string("removed row ") + std::to_string(request.rowId) + " for " + from;
}

std::string MasterServerTables::HandlePacket(const Packet& packet, double now, std::vector<ServiceReply>& replies)
{
    // The handlers and the switch read the first byte, so an empty packet must stop here; it gives
    // an empty log line.
    if (packet.length == 0)
        return std::string();
    switch (packet.data[0])
    {
        case ID_NEW_INCOMING_CONNECTION:
            return Connected(packet, replies);
        case ID_DISCONNECTION_NOTIFICATION:
        case ID_CONNECTION_LOST:
            // An orderly goodbye and a lost connection are treated alike: the rows go at once,
            // without waiting for the lifetime.
            PeerLeft(packet.systemAddress);
            return std::string(packet.systemAddress.ToString()) + " left";
        case ID_DATABASE_QUERY_REQUEST:
            return Query(packet, replies);
        case ID_DATABASE_UPDATE_ROW:
            return Update(packet, now, replies);
        case ID_DATABASE_REMOVE_ROW:
            return Remove(packet, replies);
        default:
            return std::string("ignored message ") + std::to_string(packet.data[0]) + " from " + packet.systemAddress.ToString();
    }
}

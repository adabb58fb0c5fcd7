/*
 * Builds the query, update-row and remove-row requests of a table database and sends them through
 * the attached peer. Each client call fills a request record, has the record write itself into a
 * bit stream and hands that stream to the shared Send. The records can also be read back by a
 * receiver, so a Write and its Read must keep the same fields, widths and order. Write puts the
 * identifier byte first while Read starts behind it, so a reader has to consume that byte
 * beforehand.
 */
#include "Platform/RakNet/LightweightDatabaseClient.h"

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/MessageIdentifiers.h"
#include "Platform/RakNet/RakPeerInterface.h"

#include <algorithm>
#include <cstring>

namespace
{
// The && fixes the order the writers use, name before password, and leaves the password unread
// when the name fails.
bool ReadNameAndPassword(RakNet::BitStream& in, std::string& table, std::string& password)
{
    return TableSerializer::ReadText(&in, table, DatabaseQueryRequest::kMaximumName) &&
           TableSerializer::ReadText(&in, password, DatabaseQueryRequest::kMaximumName);
}
} // namespace

void DatabaseQueryRequest::Write(RakNet::BitStream& out) const
{
    out.Write(static_cast<uint8_t>(ID_DATABASE_QUERY_REQUEST));
    TableSerializer::WriteText(&out, tableName);
    TableSerializer::WriteText(&out, password);
    // The count travels in one byte, so a longer list is cut to its first 255 entries. Without the
    // cap, 256 columns would be cast to 0, which on the wire asks for every column.
    const uint8_t columnCount = static_cast<uint8_t>(std::min<size_t>(columns.size(), 255));
    out.Write(columnCount);
    for (uint8_t i = 0; i < columnCount; ++i)
        out.Write(columns[i]);
    out.Write(static_cast<uint32_t>(rowIds.size()));
    for (uint32_t rowId : rowIds)
        out.Write(rowId);
}

// Returns false at the first field that fails, and the record may then be partly filled, so use it
// only after true.
bool DatabaseQueryRequest::Read(RakNet::BitStream& in)
{
    uint8_t columnCount = 0;
    uint32_t rowCount = 0;
    // The count is held against the bits still unread before the vector is resized, so a short
    // message cannot claim more columns than it carries.
    if (!ReadNameAndPassword(in, tableName, password) || !in.Read(columnCount) ||
        uint64_t(columnCount) * 8 > in.GetNumberOfUnreadBits())
        return false;
    columns.resize(columnCount);
    for (uint8_t& column : columns)
        if (!in.Read(column))
            return false;
    // The product is taken in 64 bits because it would wrap in 32: 134217728 rows * 32 is
    // 4294967296, which would become 0 and pass the check.
    if (!in.Read(rowCount) || uint64_t(rowCount) * 32 > in.GetNumberOfUnreadBits())
        return false;
    rowIds.resize(rowCount);
    for (uint32_t& rowId : rowIds)
        if (!in.Read(rowId))
            return false;
    return true;
}

void DatabaseUpdateRowRequest::Write(RakNet::BitStream& out) const
{
    out.Write(static_cast<uint8_t>(ID_DATABASE_UPDATE_ROW));
    TableSerializer::WriteText(&out, tableName);
    TableSerializer::WriteText(&out, password);
    out.Write(updateMode);
    // The identifier follows only when this flag is set, and Read branches on the same flag.
    // Writing one without the other would shift every later field.
    out.Write(hasRowId);
    if (hasRowId)
        out.Write(rowId);
    const uint8_t cellCount = static_cast<uint8_t>(std::min<size_t>(cells.size(), 255));
    out.Write(cellCount);
    for (uint8_t i = 0; i < cellCount; ++i)
    {
        const DatabaseCellUpdate& cell = cells[i];
        // strnlen stops at the end of the array, so a name that fills columnName without a
        // terminator is still read within bounds.
        TableSerializer::WriteText(&out, std::string(cell.columnName, strnlen(cell.columnName, sizeof(cell.columnName))));
        // The type goes ahead of the value because DeserializeCell needs it to know how to read
        // the cell.
        out.Write(static_cast<uint8_t>(cell.columnType));
        TableSerializer::SerializeCell(&out, cell.cellValue, cell.columnType);
    }
}

// When the flag is clear, rowId keeps the value it had before the call. The cell count must fit
// the remaining bits at 25 per cell (16 + 8 + 1), so 3 cells need at least 75 bits before anything
// is allocated.
bool DatabaseUpdateRowRequest::Read(RakNet::BitStream& in)
{
    uint8_t cellCount = 0;
    if (!ReadNameAndPassword(in, tableName, password) || !in.Read(updateMode) || !in.Read(hasRowId) ||
        (hasRowId && !in.Read(rowId)) || !in.Read(cellCount))
        return false;
    // Every cell takes its name's length, its type and its present bit at least.
    if (uint64_t(cellCount) * 25 > in.GetNumberOfUnreadBits())
        return false;
    cells.resize(cellCount);
    for (DatabaseCellUpdate& cell : cells)
    {
        std::string name;
        uint8_t type = 0;
        if (!TableSerializer::ReadText(&in, name, DataStructures::Table::kMaximumColumnName) || !in.Read(type) ||
            type > DataStructures::Table::BINARY)
            return false;
        // The name was read with kMaximumColumnName as its limit and columnName is one byte
        // larger, which leaves room for the terminator.
        std::memcpy(cell.columnName, name.data(), name.size());
        cell.columnName[name.size()] = '\0';
        cell.columnType = static_cast<DataStructures::Table::ColumnType>(type);
        // The size limit applies to the value once it has been read, and one oversized cell
        // rejects the whole request.
        if (!TableSerializer::DeserializeCell(&in, cell.cellValue, cell.columnType) ||
            cell.cellValue.c.size() > kMaximumCellBytes)
            return false;
    }
    return true;
}

void DatabaseRemoveRowRequest::Write(RakNet::BitStream& out) const
{
    out.Write(static_cast<uint8_t>(ID_DATABASE_REMOVE_ROW));
    TableSerializer::WriteText(&out, tableName);
    TableSerializer::WriteText(&out, password);
    out.Write(rowId);
}

bool DatabaseRemoveRowRequest::Read(RakNet::BitStream& in)
{
    return ReadNameAndPassword(in, tableName, password) && in.Read(rowId);
}

// Detaching from some other peer leaves the current attachment as it is.
void LightweightDatabaseClient::OnDetach(RakPeerInterface* peer)
{
    if (peer == m_Peer)
        m_Peer = nullptr;
}

// All three requests go out reliable and ordered on channel 0, so those sent to one system arrive
// in the order of the calls. The null test comes first, which makes a call while detached return
// false.
bool LightweightDatabaseClient::Send(const RakNet::BitStream& message, SystemAddress systemAddress, bool broadcast)
{
    return m_Peer && m_Peer->Send(&message, HIGH_PRIORITY, RELIABLE_ORDERED, 0, systemAddress, broadcast);
}

// A null columnSubset or rowIds leaves its list empty, and an empty list means every column or
// every row. A non-null pointer with a count of 0 therefore selects everything too, not nothing.
bool LightweightDatabaseClient::QueryTable(const char* tableName, const char* queryPassword,
                                           const unsigned char* columnSubset, unsigned char numColumnSubset,
                                           const unsigned* rowIds, unsigned numRowIDs, SystemAddress systemAddress,
                                           bool broadcast)
{
    DatabaseQueryRequest request;
    // A std::string must not be assigned a null pointer, so null becomes an empty name, and
    // likewise for the password.
    request.tableName = tableName ? tableName : "";
    request.password = queryPassword ? queryPassword : "";
    if (columnSubset)
        request.columns.assign(columnSubset, columnSubset + numColumnSubset);
    if (rowIds)
        request.rowIds.assign(rowIds, rowIds + numRowIDs);
    RakNet::BitStream out;
    request.Write(out);
    return Send(out, systemAddress, broadcast);
}

// rowId reaches the wire only when hasRowId is true. A null cellUpdates sends a request with no
// cells, whatever numCellUpdates says.
bool LightweightDatabaseClient::UpdateRow(const char* tableName, const char* updatePassword,
                                          RowUpdateMode updateMode, bool hasRowId, unsigned rowId,
                                          const DatabaseCellUpdate* cellUpdates, unsigned char numCellUpdates,
                                          SystemAddress systemAddress, bool broadcast)
{
    DatabaseUpdateRowRequest request;
    request.tableName = tableName ? tableName : "";
    request.password = updatePassword ? updatePassword : "";
    request.updateMode = static_cast<uint8_t>(updateMode);
    request.hasRowId = hasRowId;
    request.rowId = rowId;
    if (cellUpdates)
        request.cells.assign(cellUpdates, cellUpdates + numCellUpdates);
    RakNet::BitStream out;
    request.Write(out);
    return Send(out, systemAddress, broadcast);
}

bool LightweightDatabaseClient::RemoveRow(const char* tableName, const char* removePassword, unsigned rowId,
                                          SystemAddress systemAddress, bool broadcast)
{
    DatabaseRemoveRowRequest request;
    request.tableName = tableName ? tableName : "";
    request.password = removePassword ? removePassword : "";
    request.rowId = rowId;
    RakNet::BitStream out;
    request.Write(out);
    return Send(out, systemAddress, broadcast);
}

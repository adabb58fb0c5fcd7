/*
 * Holds a table of typed columns and identified rows in memory, and carries it through a
 * BitStream. Table keeps cells in step with columns, one per column in each row, and the
 * serializer relies on that when it indexes cells by column. SerializeTable writes the columns
 * before the rows, because a cell's layout depends on its column's type, and DeserializeTable must
 * read in the same order. Incoming lengths and row counts are compared with the unread bits before
 * they are used, and a failed read leaves the table empty.
 */
#include "Platform/RakNet/DS_Table.h"

#include "Platform/RakNet/BitStream.h"

#include <algorithm>
#include <cstring>

namespace DataStructures
{
void Table::Cell::Set(double value)
{
    isEmpty = false;
    i = value;
    c.clear();
}

void Table::Cell::Set(const char* text)
{
    isEmpty = false;
    // A null text still makes the cell count as filled, with an empty string; the numeric field
    // holds the text's length.
    c = text ? text : "";
    i = static_cast<double>(c.size());
}

void Table::Cell::Set(const char* bytes, int length)
{
    isEmpty = false;
    // An explicit length lets the bytes contain zeros; a null pointer or a negative length gives
    // an empty value.
    c.assign(bytes ? bytes : "", bytes && length > 0 ? static_cast<size_t>(length) : 0);
    i = static_cast<double>(c.size());
}

void Table::Cell::Clear()
{
    isEmpty = true;
    i = 0.0;
    c.clear();
}

unsigned Table::AddColumn(const char* name, ColumnType type)
{
    const size_t length = name ? std::strlen(name) : 0;
    // Failure is -1 as unsigned, the same value ColumnIndex gives for an unknown name, so callers
    // must test for it before indexing.
    if (m_Columns.size() >= kMaximumColumns || length > kMaximumColumnName)
        return static_cast<unsigned>(-1);
    m_Columns.push_back({std::string(name ? name : "", length), type});
    // Rows that already exist get a cell for the new column, or indexing them by column would run
    // past their end.
    for (Row& row : m_Rows)
        row.cells.emplace_back();
    return static_cast<unsigned>(m_Columns.size() - 1);
}

unsigned Table::ColumnIndex(const char* name) const
{
    for (size_t i = 0; i < m_Columns.size(); ++i)
        if (m_Columns[i].columnName == name)
            return static_cast<unsigned>(i);
    return static_cast<unsigned>(-1);
}

Table::Row* Table::AddRow(uint32_t rowId, bool checkUnique)
{
    // Without checkUnique an identifier may appear twice; GetRowByID and RemoveRow then act on the
    // first such row.
    if (checkUnique && GetRowByID(rowId))
        return nullptr;
    m_Rows.push_back({rowId, std::vector<Cell>(m_Columns.size())});
    return &m_Rows.back();
}

Table::Row* Table::GetRowByID(uint32_t rowId)
{
    for (Row& row : m_Rows)
        if (row.rowId == rowId)
            return &row;
    return nullptr;
}

bool Table::RemoveRow(uint32_t rowId)
{
    auto found = std::find_if(m_Rows.begin(), m_Rows.end(), [&](const Row& row) { return row.rowId == rowId; });
    if (found == m_Rows.end())
        return false;
    m_Rows.erase(found);
    return true;
}

void Table::Clear()
{
    m_Columns.clear();
    m_Rows.clear();
}
} // namespace DataStructures

using DataStructures::Table;

void TableSerializer::WriteText(RakNet::BitStream* out, const std::string& text)
{
    // The length travels in 16 bits, so a longer text is cut to 65535 bytes and the count still
    // matches what follows.
    const uint16_t length = static_cast<uint16_t>(std::min<size_t>(text.size(), 0xFFFF));
    out->Write(length);
    out->Write(text.data(), length);
}

bool TableSerializer::ReadText(RakNet::BitStream* in, std::string& text, size_t maximum)
{
    uint16_t length = 0;
    // Both limits are tested before the resize, so a false length in the message cannot cause an
    // allocation.
    if (!in->Read(length) || length > maximum || uint64_t(length) * 8 > in->GetNumberOfUnreadBits())
        return false;
    text.resize(length);
    return length == 0 || in->Read(&text[0], length);
}

void TableSerializer::SerializeCell(RakNet::BitStream* out, const Table::Cell& cell, Table::ColumnType type)
{
    // One bit says whether a value follows, so an empty cell costs a single bit.
    out->Write(!cell.isEmpty);
    if (cell.isEmpty)
        return;
    if (type == Table::NUMERIC)
    {
        out->Write(cell.i);
        return;
    }
    const uint32_t length = static_cast<uint32_t>(cell.c.size());
    out->Write(length);
    out->Write(cell.c.data(), length);
}

bool TableSerializer::DeserializeCell(RakNet::BitStream* in, Table::Cell& cell, Table::ColumnType type)
{
    cell.Clear();
    bool present = false;
    if (!in->Read(present))
        return false;
    if (!present)
        return true;
    if (type == Table::NUMERIC)
    {
        double value = 0;
        if (!in->Read(value))
            return false;
        cell.Set(value);
        return true;
    }
    uint32_t length = 0;
    // The product needs 64 bits: a length of 0x20000000 times 8 would wrap to 0 in 32 bits and
    // pass the test.
    if (!in->Read(length) || uint64_t(length) * 8 > in->GetNumberOfUnreadBits())
        return false;
    std::string bytes(length, '\0');
    if (length && !in->Read(&bytes[0], length))
        return false;
    // The length fits an int, since a stream holds at most 256 MB. Passing it along keeps zero
    // bytes that the text form would stop at.
    cell.Set(bytes.data(), static_cast<int>(bytes.size()));
    return true;
}

void TableSerializer::SerializeTable(const Table* table, RakNet::BitStream* out)
{
    out->Write(static_cast<uint8_t>(table->GetColumnCount()));
    for (unsigned i = 0; i < table->GetColumnCount(); ++i)
    {
        WriteText(out, table->GetColumn(i).columnName);
        out->Write(static_cast<uint8_t>(table->GetColumn(i).columnType));
    }
    out->Write(static_cast<uint32_t>(table->GetRowCount()));
    for (const Table::Row& row : table->GetRows())
    {
        out->Write(row.rowId);
        for (unsigned i = 0; i < table->GetColumnCount(); ++i)
            SerializeCell(out, row.cells[i], table->GetColumn(i).columnType);
    }
}

bool TableSerializer::DeserializeTable(RakNet::BitStream* in, Table* table)
{
    table->Clear();
    uint8_t columns = 0;
    if (!in->Read(columns) || columns > Table::kMaximumColumns)
        return false;
    for (unsigned i = 0; i < columns; ++i)
    {
        std::string name;
        uint8_t type = 0;
        // The type is checked against BINARY, the highest one accepted, before it is cast to the
        // enumeration.
        if (!ReadText(in, name, Table::kMaximumColumnName) || !in->Read(type) || type > Table::BINARY ||
            table->AddColumn(name.c_str(), static_cast<Table::ColumnType>(type)) == static_cast<unsigned>(-1))
        {
            table->Clear();
            return false;
        }
    }
    uint32_t rows = 0;
    // Every row takes its identifier and a bit per column at least.
    if (!in->Read(rows) || uint64_t(rows) * (32 + columns) > in->GetNumberOfUnreadBits())
    {
        table->Clear();
        return false;
    }
    for (uint32_t r = 0; r < rows; ++r)
    {
        uint32_t rowId = 0;
        // A reply's rows are read as they come: a repeated identifier is the sender's affair.
        Table::Row* row = in->Read(rowId) ? table->AddRow(rowId, false) : nullptr;
        bool ok = row != nullptr;
        for (unsigned i = 0; ok && i < columns; ++i)
            ok = DeserializeCell(in, row->cells[i], table->GetColumn(i).columnType);
        if (!ok)
        {
            table->Clear();
            return false;
        }
    }
    return true;
}

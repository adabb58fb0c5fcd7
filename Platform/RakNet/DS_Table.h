#pragma once
// A small table of typed columns and rows with identifiers: what the
// lightweight database keeps per table and hands back for a query. Cells are
// numbers (doubles), texts or byte strings, or empty.
//
//   DataStructures::Table table;
//   table.AddColumn("Game name", DataStructures::Table::STRING);
//   table.AddRow(7)->cells[0].Set("Arena");
//   RakNet::BitStream out;
//   TableSerializer::SerializeTable(&table, &out);
//   ...
//   if (!TableSerializer::DeserializeTable(&in, &copy)) ...   // malformed: copy is empty
//
// The serialized form (ours): the column count (8 bits), each column's name
// (16-bit length and bytes, at most 31) and type (8 bits); the row count (32
// bits); each row's identifier (32 bits) and, per column, a present bit and
// the value: a number's 64-bit pattern, a text's or bytes' 32-bit length and
// bytes. Fields are whole and in network order, as the bit stream writes them.

#include <cstdint>
#include <string>
#include <vector>

namespace RakNet
{
class BitStream;
}

namespace DataStructures
{
class Table
{
public:
    enum ColumnType
    {
        NUMERIC = 0,
        STRING = 1,
        BINARY = 2,
    };
    static constexpr unsigned kMaximumColumns = 64;
    static constexpr size_t kMaximumColumnName = 31;

    struct Cell
    {
        bool isEmpty = true;
        // A number's value; a text's or bytes' length.
        double i = 0.0;
        // A text's or bytes' contents.
        std::string c;

        void Set(double value);
        void Set(const char* text);
        void Set(const char* bytes, int length);
        void Clear();
        bool operator==(const Cell& other) const { return isEmpty == other.isEmpty && i == other.i && c == other.c; }
    };
    struct ColumnDescriptor
    {
        std::string columnName;
        ColumnType columnType = NUMERIC;
    };
    struct Row
    {
        uint32_t rowId = 0;
        std::vector<Cell> cells;
    };

    // The new column's index; rows get an empty cell. (unsigned)-1 past the cap or for a name too long.
    unsigned AddColumn(const char* name, ColumnType type);
    unsigned GetColumnCount() const { return static_cast<unsigned>(m_Columns.size()); }
    const ColumnDescriptor& GetColumn(unsigned index) const { return m_Columns[index]; }
    // (unsigned)-1 when no column has the name.
    unsigned ColumnIndex(const char* name) const;

    // A new row with empty cells; null when the identifier is taken (asked only when checkUnique).
    Row* AddRow(uint32_t rowId, bool checkUnique = true);
    Row* GetRowByID(uint32_t rowId);
    bool RemoveRow(uint32_t rowId);
    unsigned GetRowCount() const { return static_cast<unsigned>(m_Rows.size()); }
    // In the order the rows were added.
    const std::vector<Row>& GetRows() const { return m_Rows; }
    std::vector<Row>& GetRows() { return m_Rows; }
    void Clear();

private:
    std::vector<ColumnDescriptor> m_Columns;
    std::vector<Row> m_Rows;
};
} // namespace DataStructures

class TableSerializer
{
public:
    static void SerializeTable(const DataStructures::Table* table, RakNet::BitStream* out);
    // False, and the table empty, when the stream does not hold a whole table.
    static bool DeserializeTable(RakNet::BitStream* in, DataStructures::Table* table);
    static void SerializeCell(RakNet::BitStream* out, const DataStructures::Table::Cell& cell,
                              DataStructures::Table::ColumnType type);
    static bool DeserializeCell(RakNet::BitStream* in, DataStructures::Table::Cell& cell,
                                DataStructures::Table::ColumnType type);
    // A text on the stream: 16-bit length and bytes; reading refuses more than maximum.
    static void WriteText(RakNet::BitStream* out, const std::string& text);
    static bool ReadText(RakNet::BitStream* in, std::string& text, size_t maximum);
};

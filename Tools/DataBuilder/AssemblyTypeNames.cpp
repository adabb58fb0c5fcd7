/*
 * Reads type names straight out of a .NET assembly's bytes, and yields an assembly's content with
 * its GUID heap zeroed. Both entry points load the file into a string and let one shared walk go
 * from the PE headers through the CLI header to the metadata streams. The type reader then works
 * out the row sizes of the leading tables to reach the type definitions. Offsets are 64-bit
 * positions from the start of the file, and reads through the byte reader are bounds-checked, so a
 * damaged file ends in false.
 */
#include "Tools/DataBuilder/AssemblyTypeNames.h"

#include "Tools/DataBuilder/BuildCache.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace databuilder
{
namespace
{
// Little-endian reads that fail instead of reading past the end.
class Bytes
{
public:
    // Keeps a reference, so the string must outlive the reader.
    explicit Bytes(const std::string& data) : m_Data(data) {}
    // Subtracting after the first test keeps the sum from wrapping: offset 10 and size 5 in 12
    // bytes fails because 5 > 2.
    bool Has(uint64_t offset, uint64_t size) const { return offset <= m_Data.size() && size <= m_Data.size() - offset; }
    bool U16(uint64_t offset, uint32_t& out) const { return Read(offset, 2, out); }
    bool U32(uint64_t offset, uint32_t& out) const { return Read(offset, 4, out); }
    bool Index(uint64_t offset, bool wide, uint32_t& out) const { return Read(offset, wide ? 4 : 2, out); }
    // Succeeds only if a terminator comes before both limit and the end of the data; otherwise out
    // holds the partial text.
    bool String(uint64_t offset, uint64_t limit, std::string& out) const
    {
        out.clear();
        for (uint64_t i = offset; i < limit && i < m_Data.size(); ++i)
        {
            if (m_Data[i] == '\0')
                return true;
            out.push_back(m_Data[i]);
        }
        return false;
    }

private:
    bool Read(uint64_t offset, int size, uint32_t& out) const
    {
        if (!Has(offset, static_cast<uint64_t>(size)))
            return false;
        out = 0;
        // Goes from the highest byte down, so the bytes 34 12 give 0x1234.
        for (int i = size - 1; i >= 0; --i)
            out = (out << 8) | static_cast<uint8_t>(m_Data[offset + static_cast<uint64_t>(i)]);
        return true;
    }
    const std::string& m_Data;
};

// Returns false in every case, so callers can report and leave in one statement; a null error
// drops the message.
bool Fail(std::string* error, const std::string& path, const char* why)
{
    if (error)
        *error = "'" + path + "' is not a readable assembly (" + why + ")";
    return false;
}

// The metadata table numbers the first three tables' rows depend on.
enum Table
{
    kModule = 0x00,
    kTypeRef = 0x01,
    kTypeDef = 0x02,
    kField = 0x04,
    kMethodDef = 0x06,
    kModuleRef = 0x1A,
    kTypeSpec = 0x1B,
    kAssemblyRef = 0x23,
};

// Where the metadata streams the readers use lie in the file's bytes.
struct MetadataStreams
{
    // Zero means the stream was not found.
    uint64_t tables = 0;
    uint64_t strings = 0, stringsEnd = 0;
    uint64_t guids = 0, guidsEnd = 0;
};

bool FindMetadataStreams(const std::string& data, const std::string& path, MetadataStreams& streams,
                         std::string* error)
{
    const Bytes bytes(data);

    // PE headers: the optional header's data directory 14 locates the CLI header.
    uint32_t peOffset = 0, magic = 0, sectionCount = 0, optionalSize = 0;
    // The size test comes first because data[0] and data[1] are read directly. The 24 bytes are
    // the PE signature and the COFF header, and having them makes the memcmp stay in range.
    if (data.size() < 64 || data[0] != 'M' || data[1] != 'Z' || !bytes.U32(0x3C, peOffset) ||
        !bytes.Has(peOffset, 24) || std::memcmp(data.data() + peOffset, "PE\0\0", 4) != 0)
        return Fail(error, path, "no PE header");
    const uint64_t optional = uint64_t(peOffset) + 24;
    if (!bytes.U16(peOffset + 6, sectionCount) || !bytes.U16(peOffset + 20, optionalSize) || !bytes.U16(optional, magic))
        return Fail(error, path, "truncated PE header");
    // The data directories start 96 bytes into a PE32 optional header and 112 into a PE32+ one,
    // whose address-sized fields are wider.
    const uint64_t directories = optional + (magic == 0x20b ? 112 : 96);
    uint32_t cliRVA = 0;
    if ((magic != 0x10b && magic != 0x20b) || !bytes.U32(directories + 14 * 8, cliRVA) || cliRVA == 0)
        return Fail(error, path, "no CLI header");

    const uint64_t sections = optional + optionalSize;
    // Maps an address in the loaded image to a file offset through the section table. With a
    // section at address 0x2000 stored at 0x200, 0x2008 becomes 0x208. Only the first byte there
    // is checked, so later reads still need their own checks.
    auto toOffset = [&](uint32_t rva, uint64_t& out) {
        for (uint32_t i = 0; i < sectionCount; ++i)
        {
            uint32_t virtualSize = 0, virtualAddress = 0, rawSize = 0, rawOffset = 0;
            const uint64_t section = sections + uint64_t(i) * 40;
            if (!bytes.U32(section + 8, virtualSize) || !bytes.U32(section + 12, virtualAddress) ||
                !bytes.U32(section + 16, rawSize) || !bytes.U32(section + 20, rawOffset))
                return false;
            if (rva >= virtualAddress && rva - virtualAddress < std::max(virtualSize, rawSize))
            {
                out = uint64_t(rawOffset) + (rva - virtualAddress);
                return bytes.Has(out, 1);
            }
        }
        return false;
    };

    uint64_t cli = 0, metadata = 0;
    uint32_t metadataRVA = 0;
    if (!toOffset(cliRVA, cli) || !bytes.U32(cli + 8, metadataRVA) || !toOffset(metadataRVA, metadata))
        return Fail(error, path, "no metadata");

    // The metadata root: signature, version text, then the stream headers.
    uint32_t signature = 0, versionLength = 0, streamCount = 0;
    if (!bytes.U32(metadata, signature) || signature != 0x424A5342 || !bytes.U32(metadata + 12, versionLength))
        return Fail(error, path, "no metadata signature");
    // Lands on the two-byte flags after the version text; the stream count follows them, and the
    // first stream header follows that.
    uint64_t header = metadata + 16 + versionLength;
    if (!bytes.U16(header + 2, streamCount))
        return Fail(error, path, "truncated metadata root");
    header += 4;
    for (uint32_t i = 0; i < streamCount; ++i)
    {
        uint32_t offset = 0, size = 0;
        std::string name;
        if (!bytes.U32(header, offset) || !bytes.U32(header + 4, size) || !bytes.String(header + 8, header + 40, name))
            return Fail(error, path, "damaged stream header");
        if (name == "#~" || name == "#-")
            streams.tables = metadata + offset;
        else if (name == "#Strings")
        {
            streams.strings = metadata + offset;
            streams.stringsEnd = streams.strings + size;
        }
        else if (name == "#GUID")
        {
            streams.guids = metadata + offset;
            streams.guidsEnd = streams.guids + size;
        }
        // The name and its terminator are padded to a multiple of four: "#~" takes 4 bytes and
        // "#Strings" takes 12, on top of the 8 for offset and size.
        header += 8 + ((name.size() + 4) & ~uint64_t(3));
    }
    // The GUID stream may be absent; its offsets then stay zero.
    if (streams.tables == 0 || streams.strings == 0)
        return Fail(error, path, "no tables or strings");
    return true;
}

} // namespace

// Appends to types without clearing it, so names read before a failing row remain there.
bool ReadAssemblyTypeNames(const std::string& path, std::vector<AssemblyTypeName>& types, std::string* error)
{
    std::string data;
    if (!ReadCacheEntry(path, data))
        return Fail(error, path, "cannot open it");
    MetadataStreams streams;
    if (!FindMetadataStreams(data, path, streams, error))
        return false;
    const Bytes bytes(data);
    const uint64_t tables = streams.tables, strings = streams.strings, stringsEnd = streams.stringsEnd;

    uint32_t heapSizes = 0, validLow = 0, validHigh = 0;
    if (!bytes.Index(tables + 6, false, heapSizes) || !bytes.U32(tables + 8, validLow) ||
        !bytes.U32(tables + 12, validHigh))
        return Fail(error, path, "truncated table header");
    // The heap flags are a single byte, but two were read.
    heapSizes &= 0xFF;
    const uint64_t valid = (uint64_t(validHigh) << 32) | validLow;
    uint32_t rows[64] = {};
    // Row counts are stored only for tables whose bit is set, in table order. After the loop
    // cursor is at the first table's rows: with three bits set, 12 bytes further on.
    uint64_t cursor = tables + 24;
    for (int table = 0; table < 64; ++table)
    {
        if (!(valid & (uint64_t(1) << table)))
            continue;
        if (!bytes.U32(cursor, rows[table]))
            return Fail(error, path, "truncated row counts");
        cursor += 4;
    }

    const bool wideStrings = heapSizes & 1;
    const bool wideGuids = heapSizes & 2;
    // A coded index spends tagBits on naming its table, so it widens to four bytes once a target
    // has too many rows for the rest: with 2 tag bits, at 16384 rows.
    auto coded = [&](std::initializer_list<int> targets, int tagBits) {
        uint32_t most = 0;
        for (int target : targets)
            most = std::max(most, rows[target]);
        return most >= (uint32_t(1) << (16 - tagBits));
    };
    const uint64_t stringSize = wideStrings ? 4 : 2;
    // With narrow indexes the three row sizes come to 10, 6 and 14 bytes. One wrong width would
    // shift every type row read below.
    const uint64_t moduleRow = 2 + stringSize + 3 * (wideGuids ? 4 : 2);
    const uint64_t typeRefRow =
        (coded({kModule, kModuleRef, kAssemblyRef, kTypeRef}, 2) ? 4 : 2) + 2 * stringSize;
    const uint64_t typeDefRow = 4 + 2 * stringSize + (coded({kTypeDef, kTypeRef, kTypeSpec}, 2) ? 4 : 2) +
                                (rows[kField] >= 0x10000 ? 4 : 2) + (rows[kMethodDef] >= 0x10000 ? 4 : 2);

    // Tables lie in number order, so only the Module and TypeRef rows come before the type
    // definitions.
    uint64_t typeDefs = cursor + uint64_t(rows[kModule]) * moduleRow + uint64_t(rows[kTypeRef]) * typeRefRow;
    // Checking the whole table first also bounds the loop by the file's size, whatever row count
    // the header claims.
    if (!bytes.Has(typeDefs, uint64_t(rows[kTypeDef]) * typeDefRow))
        return Fail(error, path, "the type table runs past the end");
    for (uint32_t i = 0; i < rows[kTypeDef]; ++i)
    {
        const uint64_t row = typeDefs + uint64_t(i) * typeDefRow;
        uint32_t name = 0, nameSpace = 0;
        AssemblyTypeName type;
        // The name and namespace indexes follow four bytes of flags and are offsets into the
        // string heap.
        if (!bytes.Index(row + 4, wideStrings, name) || !bytes.Index(row + 4 + stringSize, wideStrings, nameSpace) ||
            !bytes.String(strings + name, stringsEnd, type.name) ||
            !bytes.String(strings + nameSpace, stringsEnd, type.nameSpace))
            return Fail(error, path, "a type name lies outside the strings");
        types.push_back(type);
    }
    return true;
}

// Zeroes the heap in place, so the length and all other bytes stay as read. Failures give false
// without a message, as a null error is passed on.
bool AssemblyContentWithoutVersionID(const std::string& path, std::string& bytes)
{
    MetadataStreams streams;
    if (!ReadCacheEntry(path, bytes) || !FindMetadataStreams(bytes, path, streams, nullptr))
        return false;
    // The GUID heap holds only the module's version ID (and edit-and-continue
    // IDs compilers leave empty); nothing a class does depends on it.
    if (streams.guids != 0)
    {
        // The heap's size comes unchecked from its stream header, so the range is tested before
        // iterators are made from it.
        if (streams.guidsEnd > bytes.size() || streams.guidsEnd < streams.guids)
            return false;
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(streams.guids),
                  bytes.begin() + static_cast<std::ptrdiff_t>(streams.guidsEnd), '\0');
    }
    return true;
}
} // namespace databuilder

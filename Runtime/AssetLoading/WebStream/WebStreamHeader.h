#pragma once
// The streamed web file: a header, an optional table of levels (leading parts
// of the payload usable before the rest arrives) and a payload, compressed
// with LZMA ("ZarvoWeb") or stored plain ("ZarvoRaw"). The payload begins
// with a directory of the files it holds. Integers are big-endian uint32.
// These readers see bytes from downloads and disks: every length is checked
// against the bytes at hand before it is used.

#include "Runtime/CoreServices/Strings/EngineString.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

constexpr char kWebStreamCompressedSignature[] = "ZarvoWeb";
constexpr char kWebStreamRawSignature[] = "ZarvoRaw";
constexpr char kWebStreamDirectoryError[] = "Invalid Zarvo Web File (Can't read Directory).";
// Readers take the directory from the first block of the payload.
constexpr size_t kWebStreamBlockSize = 102400;

struct WebStreamHeader
{
    std::uint32_t streamVersion = 0;
    EngineString text1;
    EngineString text2;
    std::uint32_t reservedValue = 0;
    std::uint32_t headerSize = 0;
    std::uint32_t completeFileSize = 0;
    std::uint32_t levelsNeeded = 0;
    // (compressed end, uncompressed end) of each level.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> levels;
    bool complete = false;
    bool compressed = false;
};

enum WebStreamParseResult
{
    kWebStreamParsed = 0,
    kWebStreamNeedMoreData = 1,
    kWebStreamInvalid = 2,
};

// Parses the header in [begin, end). The strings are appended to, so pass a
// fresh record. 0 parsed, 1 more bytes needed, 2 not a streamed web file.
int ParseWebStreamHeader(WebStreamHeader& header, const std::uint8_t* begin, const std::uint8_t* end);

// Appends the bytes up to the next NUL and moves the cursor past it; false,
// with nothing consumed, when no NUL lies before the end.
bool ReadWebStreamString(const std::uint8_t* end, EngineString& text, const std::uint8_t*& cursor);

struct WebStreamDirectoryEntry
{
    EngineString name;
    std::uint32_t startOffset = 0;
    std::uint32_t endOffset = 0;
};

// Rebuilds the entries from the directory at the start of the uncompressed
// payload, of which `available` bytes are at hand. Entries whose range
// overflows or runs past `payloadSize` are refused like a cut directory, so
// no reader ever indexes outside the payload. On false `error` holds
// kWebStreamDirectoryError; while a download grows, false is expected.
bool ReadWebStreamDirectory(const std::uint8_t* payload, size_t available, std::uint64_t payloadSize,
                            std::vector<WebStreamDirectoryEntry>& entries, EngineString& error);

// Big-endian field readers shared by the header and directory parsers.
inline std::uint32_t ReadBigEndian32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

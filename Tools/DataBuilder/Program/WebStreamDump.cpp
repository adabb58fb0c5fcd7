/*
 * Turns the bytes of a streamed web file into readable text: its header, its level table and the
 * list of files packed in its payload. DumpWebStreamFile parses the header first, since that gives
 * the payload's start and tells whether Unpack must run LZMA on it, and then reads the directory
 * from the plain payload. Text is appended to `out` as each step succeeds, so a false result still
 * leaves the lines printed so far, followed by the reason.
 */
#include "Tools/DataBuilder/Program/WebStreamDump.h"

#include "Runtime/AssetLoading/WebStream/WebStreamHeader.h"

#include <lzma.h>

#include <cstring>

namespace
{
// Takes only unsigned numbers, and snprintf cuts a line at 255 characters. Strings read from the
// file are therefore appended to `out` directly by the callers.
void Line(std::string& out, const char* format, unsigned a = 0, unsigned b = 0, unsigned c = 0)
{
    char buffer[256];
    std::snprintf(buffer, sizeof(buffer), format, a, b, c);
    out += buffer;
}

bool Unpack(const std::uint8_t* body, size_t size, std::vector<std::uint8_t>& payload, std::string& out)
{
    // An .lzma header takes 13 bytes: 1 of properties, 4 of dictionary size and 8 of unpacked
    // size. The size bytes read below lie inside it.
    if (size < 13)
    {
        out += "The LZMA payload is shorter than its header.\n";
        return false;
    }
    // Readers use the low 32 bits of the declared size.
    const std::uint32_t declared = std::uint32_t(body[5]) | (std::uint32_t(body[6]) << 8) |
                                   (std::uint32_t(body[7]) << 16) | (std::uint32_t(body[8]) << 24);
    payload.assign(declared, 0);
    lzma_stream stream = LZMA_STREAM_INIT;
    // UINT64_MAX lifts the decoder's memory limit.
    if (lzma_alone_decoder(&stream, UINT64_MAX) != LZMA_OK)
    {
        out += "The LZMA decoder could not start.\n";
        return false;
    }
    stream.next_in = body;
    stream.avail_in = size;
    stream.next_out = payload.data();
    stream.avail_out = payload.size();
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    // Drops the part the decoder did not fill: 100 declared bytes with 40 still available leave
    // 60.
    payload.resize(payload.size() - stream.avail_out);
    lzma_end(&stream);
    // The whole input was handed over at once, so only the end-of-stream result counts as success.
    if (result != LZMA_STREAM_END)
    {
        Line(out, "The LZMA payload does not unpack (error %u, %u bytes).\n", static_cast<unsigned>(result),
             static_cast<unsigned>(payload.size()));
        return false;
    }
    return true;
}
} // namespace

bool IsWebStreamFile(const std::vector<std::uint8_t>& bytes)
{
    // The length test comes first, so memcmp is not run on fewer than nine bytes.
    return bytes.size() >= 9 && (std::memcmp(bytes.data(), kWebStreamCompressedSignature, 9) == 0 ||
                                 std::memcmp(bytes.data(), kWebStreamRawSignature, 9) == 0);
}

bool DumpWebStreamFile(const std::vector<std::uint8_t>& bytes, std::string& out)
{
    WebStreamHeader header;
    const int parsed = ParseWebStreamHeader(header, bytes.data(), bytes.data() + bytes.size());
    if (parsed != kWebStreamParsed)
    {
        // The parser was given the whole file, so a request for more data means that the file was
        // truncated.
        out += parsed == kWebStreamNeedMoreData ? "The streamed web file's header is cut short.\n"
                                                : "The streamed web file's header is invalid.\n";
        return false;
    }
    out += std::string("Streamed web file: ") + (header.compressed ? "ZarvoWeb (LZMA)" : "ZarvoRaw (plain)") + "\n";
    Line(out, "Header: version %u, header size %u, complete file size %u\n", header.streamVersion, header.headerSize,
         header.completeFileSize);
    out += "Texts: \"" + std::string(header.text1.c_str()) + "\", \"" + std::string(header.text2.c_str()) + "\"\n";
    Line(out, "Levels: %u of %u needed\n", header.levelsNeeded, static_cast<unsigned>(header.levels.size()));
    for (size_t i = 0; i < header.levels.size(); ++i)
        Line(out, "  level %u: compressed end %u, uncompressed end %u\n", static_cast<unsigned>(i),
             header.levels[i].first, header.levels[i].second);

    const std::uint8_t* body = bytes.data() + header.headerSize;
    const size_t bodySize = bytes.size() - header.headerSize;
    std::vector<std::uint8_t> payload;
    if (header.compressed)
    {
        if (!Unpack(body, bodySize, payload, out))
            return false;
    }
    else
        payload.assign(body, body + bodySize);

    std::vector<WebStreamDirectoryEntry> entries;
    EngineString error;
    if (!ReadWebStreamDirectory(payload.data(), payload.size(), payload.size(), entries, error))
    {
        out += std::string(error.c_str()) + "\n";
        return false;
    }
    Line(out, "Directory: %u files in %u payload bytes\n", static_cast<unsigned>(entries.size()),
         static_cast<unsigned>(payload.size()));
    for (const WebStreamDirectoryEntry& entry : entries)
    {
        out += "  " + std::string(entry.name.c_str());
        // The size is the distance between the two offsets: start 64 and end 100 print as size 36.
        Line(out, ": offset %u, size %u\n", entry.startOffset, entry.endOffset - entry.startOffset);
    }
    return true;
}

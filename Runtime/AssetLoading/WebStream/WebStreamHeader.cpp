/*
 * Decodes the two structures of a streamed web file from raw big-endian bytes: the header before
 * the payload and the file directory at the payload's start. Both parsers walk a cursor through
 * shared readers, which check the end before they read and leave the cursor in place on failure.
 * The header parser keeps no state between calls, so a caller with too few bytes starts again from
 * the first byte. Its result separates bytes that may still become a header from bytes that
 * cannot, while the directory parser only succeeds or fails.
 */
#include "Runtime/AssetLoading/WebStream/WebStreamHeader.h"

#include <algorithm>
#include <cstring>

namespace
{
// Compares the remaining distance rather than cursor + 4, so no pointer is formed past the end. On
// false neither value nor cursor has changed.
bool ReadUInt32(const std::uint8_t* end, std::uint32_t& value, const std::uint8_t*& cursor)
{
    if (end - cursor < 4)
        return false;
    value = ReadBigEndian32(cursor);
    cursor += 4;
    return true;
}
} // namespace

bool ReadWebStreamString(const std::uint8_t* end, EngineString& text, const std::uint8_t*& cursor)
{
    if (cursor >= end)
        return false;
    // The search is bounded by the end, so an unterminated string is never read past the bytes at
    // hand. A NUL at the cursor is a valid empty string: nothing is appended and the cursor moves
    // one byte.
    const void* nul = std::memchr(cursor, 0, static_cast<size_t>(end - cursor));
    if (!nul)
        return false;
    const std::uint8_t* terminator = static_cast<const std::uint8_t*>(nul);
    text.append(reinterpret_cast<const char*>(cursor), static_cast<size_t>(terminator - cursor));
    cursor = terminator + 1;
    return true;
}

int ParseWebStreamHeader(WebStreamHeader& header, const std::uint8_t* begin, const std::uint8_t* end)
{
    if (begin == end)
        return kWebStreamNeedMoreData;
    if (!begin || end < begin)
        return kWebStreamInvalid;
    // The signature is decided from its own 9 bytes: bytes that cannot begin
    // either one are refused at once, so a download of other data is never
    // searched for a terminator again and again as it grows.
    const size_t signatureSize = sizeof(kWebStreamRawSignature);
    const size_t available = std::min(static_cast<size_t>(end - begin), signatureSize);
    // Only the bytes present are compared. Five bytes "Zarvo" match both signatures and pass, and
    // the string read below then asks for more data.
    if (std::memcmp(begin, kWebStreamCompressedSignature, available) != 0 &&
        std::memcmp(begin, kWebStreamRawSignature, available) != 0)
        return kWebStreamInvalid;
    const std::uint8_t* cursor = begin;
    EngineString signature;
    if (!ReadWebStreamString(end, signature, cursor))
        return kWebStreamNeedMoreData;
    if (signature == kWebStreamCompressedSignature)
        header.compressed = true;
    else if (signature != kWebStreamRawSignature)
        return kWebStreamInvalid;

    if (!ReadUInt32(end, header.streamVersion, cursor) || !ReadWebStreamString(end, header.text1, cursor) ||
        !ReadWebStreamString(end, header.text2, cursor) || !ReadUInt32(end, header.reservedValue, cursor) ||
        !ReadUInt32(end, header.headerSize, cursor))
        return kWebStreamNeedMoreData;
    // From here on the whole declared header is at hand, so the level table can be measured
    // against headerSize.
    if (header.headerSize > static_cast<size_t>(end - begin))
        return kWebStreamNeedMoreData;

    std::uint32_t levelCount = 0;
    if (!ReadUInt32(end, header.levelsNeeded, cursor) || !ReadUInt32(end, levelCount, cursor))
        return kWebStreamNeedMoreData;
    if (header.levelsNeeded > levelCount)
        return kWebStreamInvalid;
    // The level table lies inside the header: a count whose pairs cannot fit
    // there is damage, and must not size the table.
    const size_t consumed = static_cast<size_t>(cursor - begin);
    // The first test keeps the unsigned subtraction from wrapping. Each level takes 8 bytes: with
    // headerSize 60 and 44 bytes consumed, 16 remain and at most 2 levels are accepted.
    if (consumed > header.headerSize || levelCount > (header.headerSize - consumed) / 8)
        return kWebStreamInvalid;
    header.levels.resize(levelCount);
    for (auto& level : header.levels)
        if (!ReadUInt32(end, level.first, cursor) || !ReadUInt32(end, level.second, cursor))
            return kWebStreamNeedMoreData;

    header.completeFileSize = 0;
    if (header.streamVersion >= 2 && !ReadUInt32(end, header.completeFileSize, cursor))
        return kWebStreamNeedMoreData;
    // Version 3 adds this field. Its four bytes must be present, but the value is not kept.
    std::uint32_t directorySize = 0;
    if (header.streamVersion >= 3 && !ReadUInt32(end, directorySize, cursor))
        return kWebStreamNeedMoreData;
    header.complete = true;
    return kWebStreamParsed;
}

bool ReadWebStreamDirectory(const std::uint8_t* payload, size_t available, std::uint64_t payloadSize,
                            std::vector<WebStreamDirectoryEntry>& entries, EngineString& error)
{
    entries.clear();
    const std::uint8_t* cursor = payload;
    const std::uint8_t* end = payload ? payload + available : payload;
    std::uint32_t count = 0;
    if (!payload || !ReadUInt32(end, count, cursor))
    {
        error = kWebStreamDirectoryError;
        return false;
    }
    // The count sizes nothing in advance. A damaged huge count ends at the first entry that cannot
    // be read, since each entry consumes at least 9 bytes.
    for (std::uint32_t i = 0; i < count; ++i)
    {
        WebStreamDirectoryEntry entry;
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        // The sum is made in 64 bits: offset 0xFFFFFFF0 with size 0x20 gives 0x100000010 and is
        // refused, where 32 bits would wrap to 0x10. The last test also guarantees that endOffset
        // fits its field.
        if (!ReadWebStreamString(end, entry.name, cursor) || !ReadUInt32(end, offset, cursor) ||
            !ReadUInt32(end, size, cursor) || std::uint64_t(offset) + size > payloadSize ||
            std::uint64_t(offset) + size > 0xFFFFFFFFu)
        {
            // Entries read before the bad one are dropped too, so a caller gets the whole
            // directory or none of it.
            entries.clear();
            error = kWebStreamDirectoryError;
            return false;
        }
        entry.startOffset = offset;
        entry.endOffset = offset + size;
        entries.push_back(std::move(entry));
    }
    return true;
}

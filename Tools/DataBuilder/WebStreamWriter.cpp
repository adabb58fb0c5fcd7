/*
 * Packs named files into one payload, a big-endian directory followed by the file bytes, then
 * compresses it if asked and puts a padded header in front. All sizes are worked out before a byte
 * is written, because the directory comes first and has to hold the final offset of each file. The
 * pass that records offsets and the pass that appends the bytes must round up in the same way, or
 * the directory would point into padding. `out` is replaced at the very end, so a failure leaves
 * it as it was.
 */
#include "Tools/DataBuilder/WebStreamWriter.h"

#include <lzma.h>

namespace databuilder
{
namespace
{
// Readers take the directory from the first block of the payload.
constexpr size_t kDirectoryLimit = 102400;
constexpr char kHeaderText1[] = "3.x.x";
constexpr char kHeaderText2[] = "1.0.0f1";

// Most significant byte first: 3 is written as 00 00 00 03. The size patched into the LZMA header
// goes the other way round.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The closing zero counts toward the directory size, which is why an entry takes name.size() + 1
// bytes for its name.
void PutString(std::vector<std::uint8_t>& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

bool Compress(const std::vector<std::uint8_t>& payload, std::vector<std::uint8_t>& out, std::string& error)
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT))
    {
        error = "the LZMA encoder has no default preset";
        return false;
    }
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&stream, &options) != LZMA_OK)
    {
        error = "the LZMA encoder could not start";
        return false;
    }
    // A first guess at the room needed: 1000 bytes of payload get 1000 + 500 + 1024 = 2524. The
    // loop below grows it if that is too little.
    out.resize(payload.size() + payload.size() / 2 + 1024);
    stream.next_in = payload.data();
    stream.avail_in = payload.size();
    stream.next_out = out.data();
    stream.avail_out = out.size();
    lzma_ret result;
    // The whole input is present from the start, so LZMA_FINISH is passed on the first call too.
    // LZMA_OK means the stream has not ended yet.
    while ((result = lzma_code(&stream, LZMA_FINISH)) == LZMA_OK)
    {
        // The resize may move the buffer, so the write position is kept as a count and turned back
        // into a pointer afterwards.
        const size_t written = out.size() - stream.avail_out;
        out.resize(out.size() * 2);
        stream.next_out = out.data() + written;
        stream.avail_out = out.size() - written;
    }
    out.resize(out.size() - stream.avail_out);
    lzma_end(&stream);
    // An .lzma header has 13 bytes: one of properties, four of dictionary size, eight of
    // uncompressed size. The check keeps the patch below inside the buffer.
    if (result != LZMA_STREAM_END || out.size() < 13)
    {
        error = "the LZMA encoder failed (" + std::to_string(static_cast<int>(result)) + ")";
        return false;
    }
    // The alone encoder writes "size unknown"; readers take the real size from here.
    const std::uint64_t size = payload.size();
    // Little-endian in bytes 5 to 12: a size of 0x1234 puts 34 at byte 5 and 12 at byte 6.
    for (int i = 0; i < 8; ++i)
        out[5 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    return true;
}
} // namespace

// Must stay a power of two, since rounding up is done with a bit mask.
constexpr std::uint64_t kFileAlignment = 16;

bool WriteWebStreamFile(const std::vector<WebStreamFileContent>& files, bool compressed,
                        std::vector<std::uint8_t>& out, std::string& error)
{
    // Four bytes for the file count, then name, zero, offset and size per file: a single "a.bin"
    // gives 4 + 5 + 1 + 8 = 18.
    size_t directorySize = 4;
    for (const WebStreamFileContent& file : files)
        directorySize += file.name.size() + 1 + 8;
    if (directorySize > kDirectoryLimit)
    {
        error = "the directory of " + std::to_string(files.size()) + " files passes the first 102400 bytes";
        return false;
    }
    // Readers align fields by their position in the bundle file or payload:
    // each file starts on a 16-byte boundary of both, as its own data does.
    auto aligned = [](std::uint64_t value) { return (value + kFileAlignment - 1) & ~std::uint64_t(kFileAlignment - 1); };
    // Padding goes before a file, never after the last one. With an 18-byte directory, a 10-byte
    // file starts at 32 and ends at 42, and the next starts at 48.
    std::uint64_t payloadSize = directorySize;
    for (const WebStreamFileContent& file : files)
        payloadSize = aligned(payloadSize) + file.bytes.size();
    // Offsets and sizes are stored in 32 bits; past this check the casts below lose nothing.
    if (payloadSize > 0xFFFFFFFFu)
    {
        error = "the files pass 4 GB";
        return false;
    }

    std::vector<std::uint8_t> payload;
    payload.reserve(static_cast<size_t>(payloadSize));
    Put32(payload, static_cast<std::uint32_t>(files.size()));
    std::uint64_t offset = directorySize;
    for (const WebStreamFileContent& file : files)
    {
        offset = aligned(offset);
        PutString(payload, file.name);
        Put32(payload, static_cast<std::uint32_t>(offset));
        Put32(payload, static_cast<std::uint32_t>(file.bytes.size()));
        offset += file.bytes.size();
    }
    for (const WebStreamFileContent& file : files)
    {
        // The directory took exactly directorySize bytes, so this rounding lands on the offset
        // recorded for the file.
        payload.resize(static_cast<size_t>(aligned(payload.size())), 0);
        payload.insert(payload.end(), file.bytes.begin(), file.bytes.end());
    }

    std::vector<std::uint8_t> body;
    if (compressed)
    {
        if (!Compress(payload, body, error))
            return false;
    }
    else
        body = payload;

    std::vector<std::uint8_t> header;
    PutString(header, compressed ? "ZarvoWeb" : "ZarvoRaw");
    Put32(header, 3);
    PutString(header, kHeaderText1);
    PutString(header, kHeaderText2);
    Put32(header, 0);
    // Header size, levels needed, level count, one pair, complete size, directory size.
    const std::uint32_t headerSize = static_cast<std::uint32_t>(aligned(header.size() + 4 * 7));
    // Tested again because the header adds bytes and compression can make a payload larger.
    if (std::uint64_t(headerSize) + body.size() > 0xFFFFFFFFu)
    {
        error = "the file passes 4 GB";
        return false;
    }
    // The seven fields counted in headerSize start here. The texts and numbers before them take 31
    // bytes, so 31 + 28 = 59 is rounded up to 64.
    Put32(header, headerSize);
    Put32(header, 1);
    Put32(header, 1);
    Put32(header, static_cast<std::uint32_t>(body.size()));
    Put32(header, static_cast<std::uint32_t>(payload.size()));
    Put32(header, headerSize + static_cast<std::uint32_t>(body.size()));
    Put32(header, static_cast<std::uint32_t>(directorySize));
    // Zeros fill the gap up to headerSize, where the body begins; a plain payload thus keeps its
    // 16-byte alignment in the file as well.
    header.resize(headerSize, 0);

    out = std::move(header);
    out.insert(out.end(), body.begin(), body.end());
    return true;
}
} // namespace databuilder

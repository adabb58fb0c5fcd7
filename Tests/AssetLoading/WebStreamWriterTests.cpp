// Files the data builder packs must read back through the player's own
// header and directory readers, the compressed payload through liblzma.

#include "Runtime/AssetLoading/WebStream/WebStreamHeader.h"
#include "Tools/DataBuilder/WebStreamWriter.h"

#include <gtest/gtest.h>

#include <lzma.h>

#include <cstdint>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Runs one whole .lzma stream through liblzma in a single call: all the input is there, so
// LZMA_FINISH must end in LZMA_STREAM_END. The caller gives the unpacked size, which sets the size
// of the output buffer. The checks are EXPECT_ ones because gtest's ASSERT_ macros need a function
// that returns void.
Bytes Decompress(const std::uint8_t* data, size_t size, size_t expected)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_alone_decoder(&stream, UINT64_MAX), LZMA_OK);
    Bytes out(expected);
    stream.next_in = data;
    stream.avail_in = size;
    stream.next_out = out.data();
    stream.avail_out = out.size();
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    EXPECT_EQ(result, LZMA_STREAM_END);
    // avail_out is the room the decoder left unused, so a short result shrinks here and fails the
    // caller's size check.
    out.resize(out.size() - stream.avail_out);
    lzma_end(&stream);
    return out;
}

TEST(WebStreamWriter, PackedFilesReadBackThroughTheReaders)
{
    // A long run that packs well, a few bytes, and an empty file, whose start and end offsets have
    // to be equal.
    std::vector<databuilder::WebStreamFileContent> files = {
        {"CAB-first", Bytes(5000, 0x41)},
        {"CAB-second", {1, 2, 3}},
        {"CAB-empty", {}},
    };
    for (bool compressed : {false, true})
    {
        Bytes file;
        std::string error;
        ASSERT_TRUE(databuilder::WriteWebStreamFile(files, compressed, file, error)) << error;
        WebStreamHeader header;
        ASSERT_EQ(ParseWebStreamHeader(header, file.data(), file.data() + file.size()), kWebStreamParsed);
        EXPECT_EQ(header.compressed, compressed);
        EXPECT_EQ(header.streamVersion, 3u);
        // The 2 stands for the terminators of the two texts, which have 12 characters between
        // them.
        EXPECT_EQ(header.text1.size() + header.text2.size() + 2, 14u);
        EXPECT_EQ(header.completeFileSize, file.size());
        ASSERT_EQ(header.levels.size(), 1u);
        // The first number of a level is the packed size of the body, the second its unpacked
        // size.
        EXPECT_EQ(header.levels[0].first, file.size() - header.headerSize);

        const std::uint8_t* body = file.data() + header.headerSize;
        const size_t bodySize = file.size() - header.headerSize;
        Bytes payload(body, body + bodySize);
        if (compressed)
        {
            // The header is one byte of properties, four of dictionary size and eight of unpacked
            // size; the loop below reads up to body[12].
            ASSERT_GE(bodySize, 13u);
            std::uint64_t declared = 0;
            // The size is little-endian, so it is built from the highest byte down: EC 13 followed
            // by zeros gives 0x13EC, or 5100.
            for (int i = 7; i >= 0; --i)
                declared = (declared << 8) | body[5 + i];
            EXPECT_EQ(declared, header.levels[0].second);
            payload = Decompress(body, bodySize, static_cast<size_t>(declared));
        }
        ASSERT_EQ(payload.size(), header.levels[0].second);

        std::vector<WebStreamDirectoryEntry> entries;
        EngineString directoryError;
        ASSERT_TRUE(
            ReadWebStreamDirectory(payload.data(), payload.size(), payload.size(), entries, directoryError));
        ASSERT_EQ(entries.size(), files.size());
        for (size_t i = 0; i < files.size(); ++i)
        {
            EXPECT_EQ(entries[i].name, files[i].name.c_str());
            EXPECT_EQ(Bytes(payload.begin() + entries[i].startOffset, payload.begin() + entries[i].endOffset),
                      files[i].bytes);
        }
    }
}

TEST(WebStreamWriter, RefusesADirectoryPastTheFirstBlock)
{
    std::vector<databuilder::WebStreamFileContent> files(1);
    // The name alone has 100 * 1024 characters, and its directory entry holds offsets besides.
    files[0].name.assign(102400, 'n');
    Bytes file;
    std::string error;
    EXPECT_FALSE(databuilder::WriteWebStreamFile(files, false, file, error));
    EXPECT_NE(error.find("102400"), std::string::npos);
}
} // namespace

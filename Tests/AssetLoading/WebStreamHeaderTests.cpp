#include "Runtime/AssetLoading/WebStream/WebStreamHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

void PutString(Bytes& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

void Put32(Bytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A whole header of the given version with two levels; the header size is the
// real one unless overridden.
Bytes MakeHeader(std::uint32_t version, const std::string& signature = "ZarvoWeb", std::uint32_t levelsNeeded = 2,
                 std::uint32_t levelCount = 2, std::int64_t headerSizeOverride = -1)
{
    Bytes out;
    PutString(out, signature);
    Put32(out, version);
    PutString(out, "3.x.x");
    PutString(out, "1.0.0f1");
    Put32(out, 77);
    const size_t headerSizeAt = out.size();
    Put32(out, 0);
    Put32(out, levelsNeeded);
    Put32(out, levelCount);
    for (std::uint32_t i = 0; i < 2; ++i)
    {
        Put32(out, 100 * (i + 1));
        Put32(out, 1000 * (i + 1));
    }
    if (version >= 2)
        Put32(out, 123456);
    if (version >= 3)
        Put32(out, 99);
    const std::uint32_t headerSize = headerSizeOverride >= 0 ? static_cast<std::uint32_t>(headerSizeOverride)
                                                             : static_cast<std::uint32_t>(out.size());
    for (int i = 0; i < 4; ++i)
        out[headerSizeAt + i] = static_cast<std::uint8_t>(headerSize >> (24 - 8 * i));
    return out;
}

int Parse(const Bytes& bytes, WebStreamHeader& header)
{
    return ParseWebStreamHeader(header, bytes.data(), bytes.data() + bytes.size());
}

TEST(WebStreamHeader, VersionsReadTheirFields)
{
    struct Case
    {
        std::uint32_t version;
        std::uint32_t completeFileSize;
    };
    for (Case c : {Case{1, 0}, Case{2, 123456}, Case{3, 123456}, Case{4, 123456}})
    {
        const Bytes bytes = MakeHeader(c.version);
        WebStreamHeader header;
        ASSERT_EQ(Parse(bytes, header), kWebStreamParsed) << c.version;
        EXPECT_TRUE(header.complete);
        EXPECT_TRUE(header.compressed);
        EXPECT_EQ(header.streamVersion, c.version);
        EXPECT_EQ(header.text1, "3.x.x");
        EXPECT_EQ(header.text2, "1.0.0f1");
        EXPECT_EQ(header.reservedValue, 77u);
        EXPECT_EQ(header.headerSize, bytes.size());
        EXPECT_EQ(header.levelsNeeded, 2u);
        ASSERT_EQ(header.levels.size(), 2u);
        EXPECT_EQ(header.levels[1], std::make_pair(200u, 2000u));
        EXPECT_EQ(header.completeFileSize, c.completeFileSize);
    }
    WebStreamHeader raw;
    ASSERT_EQ(Parse(MakeHeader(2, "ZarvoRaw"), raw), kWebStreamParsed);
    EXPECT_FALSE(raw.compressed);
}

TEST(WebStreamHeader, AnyHeaderCutShortNeedsMoreData)
{
    for (std::uint32_t version : {1u, 3u})
    {
        const Bytes bytes = MakeHeader(version);
        for (size_t length = 0; length < bytes.size(); ++length)
        {
            const Bytes cut(bytes.begin(), bytes.begin() + length);
            WebStreamHeader header;
            EXPECT_EQ(Parse(cut, header), kWebStreamNeedMoreData) << "version " << version << " length " << length;
            EXPECT_FALSE(header.complete);
        }
    }
}

TEST(WebStreamHeader, DamagedHeaders)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        int expected;
    };
    Bytes sevenCharacters;
    PutString(sevenCharacters, "ZarvoWe");
    Bytes headerBeyondBytes = MakeHeader(3, "ZarvoWeb", 2, 2, 5000);
    const Case cases[] = {
        {"nine-character signature", MakeHeader(3, "ZarvoWebX"), kWebStreamInvalid},
        {"first seven characters alone", sevenCharacters, kWebStreamInvalid},
        {"other signature", MakeHeader(3, "ZarvoZip"), kWebStreamInvalid},
        {"header size beyond the bytes", headerBeyondBytes, kWebStreamNeedMoreData},
        {"more levels needed than levels", MakeHeader(3, "ZarvoWeb", 3, 2), kWebStreamInvalid},
        // A huge level count must be refused before the table is sized.
        {"level pairs past the header size", MakeHeader(3, "ZarvoWeb", 2, 0x10000000), kWebStreamInvalid},
        {"header size inside the fields", MakeHeader(3, "ZarvoWeb", 0, 2, 20), kWebStreamInvalid},
    };
    for (const Case& c : cases)
    {
        WebStreamHeader header;
        EXPECT_EQ(Parse(c.bytes, header), c.expected) << c.what;
        EXPECT_FALSE(header.complete) << c.what;
    }
}

Bytes MakeDirectory(std::uint32_t secondOffset, std::uint32_t secondSize)
{
    Bytes out;
    Put32(out, 2);
    PutString(out, "CAB-first");
    Put32(out, 64);
    Put32(out, 10);
    PutString(out, "CAB-second");
    Put32(out, secondOffset);
    Put32(out, secondSize);
    return out;
}

TEST(WebStreamDirectory, ReadsEntriesAndRefusesCutOrOutsideOnes)
{
    std::vector<WebStreamDirectoryEntry> entries;
    EngineString error;
    const Bytes good = MakeDirectory(74, 26);
    ASSERT_TRUE(ReadWebStreamDirectory(good.data(), good.size(), 100, entries, error));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].name, "CAB-second");
    EXPECT_EQ(entries[1].startOffset, 74u);
    EXPECT_EQ(entries[1].endOffset, 100u);

    Bytes empty;
    Put32(empty, 0);
    EXPECT_TRUE(ReadWebStreamDirectory(empty.data(), empty.size(), 4, entries, error));
    EXPECT_TRUE(entries.empty());

    struct Case
    {
        const char* what;
        Bytes bytes;
        size_t available;
    };
    const Case bad[] = {
        {"fewer than four bytes", good, 3},
        {"cut inside a name", good, 20},
        {"cut inside the sizes", good, good.size() - 1},
        {"range past the data", MakeDirectory(74, 27), good.size()},
        {"range overflowing", MakeDirectory(0xFFFFFFF0u, 0x20), good.size()},
    };
    for (const Case& c : bad)
    {
        error.clear();
        EXPECT_FALSE(ReadWebStreamDirectory(c.bytes.data(), c.available, 100, entries, error)) << c.what;
        EXPECT_EQ(error, kWebStreamDirectoryError) << c.what;
        EXPECT_TRUE(entries.empty()) << c.what;
    }
}
} // namespace

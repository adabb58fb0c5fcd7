// The shader bytecode container: signature chunks, the checksum, and chunk
// lookups that refuse what is not a container or points outside it.

#include "Runtime/GraphicsDevice/Direct3D11/DXBCContainer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// The tests build signature chunks and whole containers in memory, then read words and bytes back
// at fixed offsets to pin the layout. A container here is a 32-byte header (magic at 0, checksum
// at 4, total size at 24, chunk count at 28), a table of 4-byte chunk offsets, and the chunks,
// each with an 8-byte header. Chunk and Container make well-formed input; the last test then
// damages one word at a time and expects the parser and the lookup to refuse it.
uint32_t Word(const std::vector<uint8_t>& bytes, size_t at)
{
    uint32_t value;
    // Copied rather than read through a cast pointer, so the offset need not be aligned. The
    // caller keeps at + 4 within the bytes.
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// The size word counts the data without the 8 header bytes: Chunk(kFourCC_SHDR, 12, 2) is 20 bytes
// long, says 12, and has its first 2 at byte 8.
std::vector<uint8_t> Chunk(uint32_t fourCC, size_t dataSize, uint8_t fill)
{
    std::vector<uint8_t> chunk(8 + dataSize, fill);
    std::memcpy(chunk.data(), &fourCC, 4);
    const uint32_t size = uint32_t(dataSize);
    std::memcpy(chunk.data() + 4, &size, 4);
    return chunk;
}

std::vector<uint8_t> Container(const std::vector<std::vector<uint8_t>>& chunks)
{
    return BuildDXBCFromChunks(chunks);
}
} // namespace

TEST(DXBCContainer, SignatureChunksHoldTheElementsAndTheirMasks)
{
    const std::vector<uint8_t> inputs =
        WriteSignatureChunk(kFourCC_ISGN, {{"POSITION", 0, 0, 0x0F}, {"NORMAL", 0, 1, 0x07}});
    ASSERT_EQ(inputs.size(), 80u);  // 16 + 2 x 24 + "POSITION" and "NORMAL" with terminators, rounded up
    EXPECT_EQ(Word(inputs, 0), kFourCC_ISGN);
    // 80 bytes less the 8 of the chunk header.
    EXPECT_EQ(Word(inputs, 4), 72u);
    EXPECT_EQ(Word(inputs, 8), 2u);
    EXPECT_EQ(Word(inputs, 12), 8u);
    // Records from data offset 8: name offset, index, system value, type, register, masks.
    EXPECT_EQ(Word(inputs, 16), 56u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inputs.data() + 8 + 56)), "POSITION");
    EXPECT_EQ(inputs[16 + 20], 0x0F);
    EXPECT_EQ(inputs[16 + 21], 0x0F);
    // The second record starts at 16 + 24 = 40, and its register is 16 bytes in.
    EXPECT_EQ(Word(inputs, 40 + 16), 1u);
    EXPECT_EQ(inputs[40 + 20], 0x07);
    EXPECT_EQ(inputs[40 + 21], 0x07);
    // "POSITION" takes 9 bytes with its terminator, so "NORMAL" is at data offset 65, chunk byte
    // 73, and ends at byte 79.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inputs.data() + 8 + Word(inputs, 40))), "NORMAL");
    EXPECT_EQ(inputs[79], 0);  // the last terminator: 80 needs no padding

    const std::vector<uint8_t> outputs =
        WriteSignatureChunk(kFourCC_OSGN, {{"SV_POSITION", 0, 0, 0x0F}, {"TEXCOORD", 1, 1, 0x03}});
    EXPECT_EQ(Word(outputs, 16 + 8), 1u);
    EXPECT_EQ(outputs[16 + 20], 0x0F);
    // For outputs the second mask holds the components not written: 0x0F leaves none, and
    // TEXCOORD's 0x03 leaves 0x0C. For inputs it repeats the first mask.
    EXPECT_EQ(outputs[16 + 21], 0x00);
    EXPECT_EQ(Word(outputs, 40 + 8), 0u);
    EXPECT_EQ(Word(outputs, 40 + 4), 1u);
    EXPECT_EQ(outputs[40 + 21], 0x0C);
    ASSERT_EQ(outputs.size(), 88u);  // 16 + 48 + 12 + 9, padded with 0xAB
    EXPECT_EQ(outputs[84], 0);
    EXPECT_EQ(outputs[85], 0xAB);
    EXPECT_EQ(outputs[87], 0xAB);
}

// The checksum covers every byte after offset 20, through both forms of the
// final block (data lengths below and above 56 modulo 64).
TEST(DXBCContainer, TheChecksumCoversEveryByteAfterTheHeaderStart)
{
    for (size_t dataSize : {4u, 20u, 30u, 100u})
    {
        std::vector<uint8_t> container = Container({Chunk(kFourCC_SHDR, dataSize, 0x5A), Chunk(kFourCC_ISGN, 8, 1)});
        // Each chunk costs 12 bytes beyond its data: 4 in the offset table and 8 of header.
        // Nothing is padded, so 30 data bytes give a total of 94.
        ASSERT_EQ(container.size(), 32u + 2 * 12 + dataSize + 8);
        EXPECT_EQ(Word(container, 0), kFourCC_DXBC);
        EXPECT_EQ(Word(container, 20), 1u);
        EXPECT_EQ(Word(container, 24), container.size());
        uint8_t checksum[16];
        // The stored checksum lies in bytes 4 to 19, outside the range it covers, so computing it
        // again over the finished container gives the same 16 bytes.
        ComputeDXBCChecksum(container.data(), container.size(), checksum);
        EXPECT_EQ(std::memcmp(checksum, container.data() + 4, 16), 0) << dataSize;
        for (size_t at = 20; at < container.size(); ++at)
        {
            // A new copy each time, so that exactly one bit differs from the intact container.
            std::vector<uint8_t> changed = container;
            changed[at] ^= 0x01;
            uint8_t other[16];
            ComputeDXBCChecksum(changed.data(), changed.size(), other);
            EXPECT_NE(std::memcmp(other, checksum, 16), 0) << "byte " << at << " of " << container.size();
        }
    }
}

TEST(DXBCContainer, LookupsRefuseWhatIsNotAContainerOrLiesOutsideIt)
{
    const std::vector<uint8_t> container = Container({Chunk(kFourCC_ISGN, 8, 1), Chunk(kFourCC_SHDR, 12, 2)});
    // The pointer leads to the chunk's header inside the container's own bytes, so the data starts
    // at shader[8] and the container has to outlive it.
    const uint8_t* shader = FindDXBCChunk(container.data(), container.size(), kFourCC_SHDR);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(GetDXBCChunkDataSize(shader), 12u);
    EXPECT_EQ(shader[8], 2);
    EXPECT_EQ(FindDXBCChunk(container.data(), container.size(), kFourCC_Aon9), nullptr);
    DXBCChunkList* list = ParseDXBCChunks(container.data(), container.size());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->chunks.size(), 2u);
    // The list belongs to the caller and is given back through its own function.
    DestroyDXBCChunkList(list);

    struct Case
    {
        const char* what;
        size_t at;
        uint32_t value;
        size_t size;
    };
    // The container has 76 bytes, its first chunk at 40. Two values are picked to wrap in 32 bits:
    // 0x40000000 chunks times 4 table bytes is 0, and a chunk size of 0xFFFFFFF8 plus the 8 header
    // bytes is 0 too. The offset of 72 leaves 4 bytes where a chunk header needs 8, and 31 is one
    // byte short of the container header.
    const Case cases[] = {
        {"no magic", 0, 0x43425845, container.size()},
        {"a total size beyond the bytes", 24, uint32_t(container.size() + 1), container.size()},
        {"more chunks than the table holds", 28, 0x40000000, container.size()},
        {"an offset past the end", 32, uint32_t(container.size() - 4), container.size()},
        {"a chunk size past the end", 32 + 8 + 4, 0xFFFFFFF8u, container.size()},
        {"a truncated header", 0, kFourCC_DXBC, 31},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> damaged = container;
        std::memcpy(damaged.data() + c.at, &c.value, 4);
        EXPECT_EQ(ParseDXBCChunks(damaged.data(), c.size), nullptr) << c.what;
        // The lookup asks for the second chunk while two of the cases damage the first, so the
        // whole container has to be checked before a match is returned.
        EXPECT_EQ(FindDXBCChunk(damaged.data(), c.size, kFourCC_SHDR), nullptr) << c.what;
    }
}

/*
 * Checks the CRC-32 functions against known values and against zlib. A checksum is built in three
 * stages: Crc32Start gives the running state, Crc32Update folds in bytes and can be called
 * repeatedly, and Crc32Finish turns the state into the result.
 */
#include "Runtime/CoreServices/Hashing/CRC32.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace
{
std::uint32_t ZlibCrc(const std::vector<unsigned char>& bytes)
{
    // The inner call with Z_NULL returns zlib's starting value, which the outer call continues
    // from.
    return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

TEST(Crc32, NoBytesGiveZeroAndKnownTextsGivePublishedValues)
{
    // A null pointer is accepted when the length is 0.
    EXPECT_EQ(Crc32Finish(Crc32Update(Crc32Start(), nullptr, 0)), 0u);
    EXPECT_EQ(Crc32Finish(Crc32Update(Crc32Start(), "123456789", 9)), 0xCBF43926u);
    EXPECT_EQ(ComputeCRC32String("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

// Lengths around the eight-byte step, cut at every point, against zlib.
TEST(Crc32, ChainedRunsEqualOneRunAndZlib)
{
    std::uint32_t seed = 12345;
    for (size_t length : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 1000u})
    {
        std::vector<unsigned char> bytes(length);
        for (auto& b : bytes)
        {
            seed = seed * 1103515245u + 12345u;
            // The byte comes from bits 16 to 23, as the lowest bits of such a generator repeat
            // after very few steps.
            b = static_cast<unsigned char>(seed >> 16);
        }
        const std::uint32_t whole = Crc32Finish(Crc32Update(Crc32Start(), bytes.data(), bytes.size()));
        EXPECT_EQ(whole, ZlibCrc(bytes)) << length;
        // The cut runs from 0 to the full length, so an empty first run and an empty second run
        // are covered too.
        for (size_t cut = 0; cut <= length; ++cut)
        {
            std::uint32_t crc = Crc32Update(Crc32Start(), bytes.data(), cut);
            crc = Crc32Update(crc, bytes.data() + cut, length - cut);
            ASSERT_EQ(Crc32Finish(crc), whole) << length << " cut at " << cut;
        }
    }
}
} // namespace

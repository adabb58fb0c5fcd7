/*
 * Compares MurmurHash2A and MurmurHash64A with tabulated reference values, for short prefixes of
 * one sentence and for the whole of it, and then checks that the alignment of the input does not
 * change the result. The hashes are stored or compared elsewhere only as numbers, so the tests
 * demand exact equality.
 */
#include "Runtime/CoreServices/Hashing/MurmurHash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
const char kText[] = "The quick brown fox jumps over the lazy dog";

// Values of the published reference algorithms, computed independently of
// this code, for every prefix length that exercises a different tail.
struct Expected
{
    // Number of bytes of kText that are hashed; the four values after it pair each function with
    // seed 0 and with one nonzero seed.
    std::size_t length;
    std::uint32_t hash2ASeed0;
    std::uint32_t hash2AShaderSeed;
    std::uint64_t hash64ASeed0;
    std::uint64_t hash64AParticleSeed;
};

// MurmurHash2A reads 4-byte words and MurmurHash64A 8-byte words. Lengths 0 to 16 therefore give
// every possible tail of both, after no full word and after at least one.
const Expected kExpected[] = {
    {0, 0x00000000u, 0xe37c4f59u, 0x0000000000000000ull, 0xe2ef2636501701d7ull},
    {1, 0x7029eef6u, 0x96755c5cu, 0x7a307fb51b9741cdull, 0x873d15626d7c1151ull},
    {2, 0x180612b8u, 0xd700f76du, 0xbf4a8374dd55bee3ull, 0xd825c1cbd654de64ull},
    {3, 0xc6f34446u, 0x8d91e5d8u, 0x27ba74c43db50f9full, 0xcda859d7f35b6107ull},
    {4, 0x0045e2b7u, 0xac9cc27fu, 0x5aed9cd192939260ull, 0xee798d564b9fbd13ull},
    {5, 0xb608b2a5u, 0x6d90e8b5u, 0x075f659ea4700789ull, 0x6d36a5824834018bull},
    {6, 0xf086ad3fu, 0x961a39dcu, 0x787997ec91440b93ull, 0xfb46863a5ca6f7a5ull},
    {7, 0x18d4f78au, 0x0a6c45b6u, 0xafbe39782b9a85adull, 0x8d72a7fb0c68987aull},
    {8, 0x181b5a61u, 0xea905202u, 0xb70636b16e9fc04bull, 0x6d84bd105e42568eull},
    {9, 0xbded12eeu, 0x61c57da7u, 0x773228af5af3fd32ull, 0x1d2a6131f091e901ull},
    {10, 0xabe2d96au, 0x6786df4bu, 0x2bedc6275391b5f5ull, 0x9459d9364c648fe6ull},
    {11, 0xcaa36d13u, 0x1bf90c44u, 0xb705969a415a83fdull, 0x5007de61ced70a98ull},
    {12, 0x39cda752u, 0xbf66040fu, 0x84cee032a4391865ull, 0x1c2beeadeb75b5bbull},
    {13, 0xd93b79c5u, 0x05ecabd7u, 0xad423398ec714cf2ull, 0xf04c0483f087dfd5ull},
    {14, 0xe697112du, 0xe7f4ad30u, 0x870042965902b2c6ull, 0x0c338c0e85828887ull},
    {15, 0x8bf08bcau, 0xdc513f77u, 0xe0c5faf4e404d319ull, 0x472efd3d854df949ull},
    {16, 0x0e1a5cbbu, 0x9c82ea39u, 0x79d0db6b5a1ee2eaull, 0x94a61e0005d1794dull},
};
}  // namespace

TEST(MurmurHash, EveryLengthUpToSixteenMatchesTheReference)
{
    for (const Expected& e : kExpected)
    {
        // Adds the length to any failure message, since the expectations themselves do not name
        // the row.
        SCOPED_TRACE(e.length);
        EXPECT_EQ(MurmurHash2A(kText, e.length, 0), e.hash2ASeed0);
        // The seed must stay the one the table column was computed with; the same holds for the
        // 64-bit seed below.
        EXPECT_EQ(MurmurHash2A(kText, e.length, 0x9747b28cu), e.hash2AShaderSeed);
        EXPECT_EQ(MurmurHash64A(kText, e.length, 0), e.hash64ASeed0);
        EXPECT_EQ(MurmurHash64A(kText, e.length, 0xdeadbeef186726feull), e.hash64AParticleSeed);
    }
    // The whole sentence has 43 bytes: ten 4-byte words or five 8-byte words, with three bytes
    // left over in both cases.
    EXPECT_EQ(MurmurHash2A(kText, std::strlen(kText), 0xd00dd00du), 0xfbeaaa5cu);
    EXPECT_EQ(MurmurHash64A(kText, std::strlen(kText), 0), 0x5589ca33042a861bull);
}

TEST(MurmurHash, UnalignedInputGivesTheSameHash)
{
    // The three extra bytes leave room for the text and its terminator at the largest offset.
    std::vector<char> shifted(sizeof(kText) + 3);
    for (std::size_t offset = 1; offset < 4; ++offset)
    {
        std::memcpy(shifted.data() + offset, kText, sizeof(kText));
        // 37 bytes make nine 4-byte words and one byte, or four 8-byte words and five bytes, so
        // both the word loop and the tail read from the shifted address.
        EXPECT_EQ(MurmurHash2A(shifted.data() + offset, 37, 7), MurmurHash2A(kText, 37, 7));
        EXPECT_EQ(MurmurHash64A(shifted.data() + offset, 37, 7), MurmurHash64A(kText, 37, 7));
    }
}

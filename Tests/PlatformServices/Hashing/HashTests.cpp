/*
 * Compares the MD5 and SHA-1 helpers with the standard test digests, written as lowercase
 * hexadecimal text. MD5 fills a caller's byte array and reports success, while the SHA-1 helper
 * returns its text directly.
 */
#include "Runtime/PlatformServices/Hashing/GenerateHash.h"
#include "Runtime/PlatformServices/Hashing/MD5Hash.h"

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Strings/StringUtility.h"

#include <gtest/gtest.h>

#include <string>

TEST(ComputeMD5Hash, GivesThePublishedDigests)
{
    uint8_t digest[kMD5HashSize];
    ASSERT_TRUE(ComputeMD5Hash("", 0, digest));
    EXPECT_EQ(BytesToHexString(digest, sizeof(digest)), "d41d8cd98f00b204e9800998ecf8427e");
    ASSERT_TRUE(ComputeMD5Hash("abc", 3, digest));
    EXPECT_EQ(BytesToHexString(digest, sizeof(digest)), "900150983cd24fb0d6963f7d28e17f72");
    // A million bytes span many 64-byte MD5 blocks, which the short inputs above do not.
    const std::string million(1000000, 'a');
    ASSERT_TRUE(ComputeMD5Hash(million.data(), million.size(), digest));
    EXPECT_EQ(BytesToHexString(digest, sizeof(digest)), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(ComputeMD5Hash, FailureLeavesTheOutputZeroed)
{
    uint8_t digest[kMD5HashSize];
    // Fills the array with a real digest first, so the zeros found below must come from the
    // failing call.
    ASSERT_TRUE(ComputeMD5Hash("abc", 3, digest));
    // A null pointer with a length of 5 is the failing input; empty text of length 0 is valid and
    // has a digest.
    EXPECT_FALSE(ComputeMD5Hash(nullptr, 5, digest));
    for (uint8_t byte : digest)
        EXPECT_EQ(byte, 0);
}

TEST(GenerateHash, GivesTheSHA1AsFortyLowercaseDigits)
{
    EXPECT_EQ(GenerateHash("", 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(GenerateHash("abc", 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
    const char* zeroGuid = "{00000000-0000-0000-0000-000000000000}";
    EXPECT_EQ(GenerateHash(zeroGuid, std::char_traits<char>::length(zeroGuid)).size(), 40u);
}

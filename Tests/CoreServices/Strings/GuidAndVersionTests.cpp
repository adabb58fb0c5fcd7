/*
 * Checks how version text is packed into a comparable 32-bit number, and how a GUID is written as
 * text and filled with random bits. The two groups share nothing and can change independently.
 */
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Strings/GUID.h"
#include "Runtime/CoreServices/Strings/VersionString.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(VersionString, PacksVersionsSoTheyCompareInReleaseOrder)
{
    // Read the packed value as hex digits: two for the major version, one minor, one patch, one
    // for the release letter, three for the build. "5.0.0b12" gives 05 0 0 6 012, each decimal
    // digit in its own nibble. A missing letter counts as 8, like 'f', an unknown one as 0, and a
    // build number keeps its first three digits, so p1234 ends in A123.
    const struct
    {
        const char* text;
        uint32_t packed;
    } cases[] = {
        {"4.6.3d1", 0x04638001u},  {"4.5.5p1", 0x0455A001u}, {"10.0.0a1", 0x10004001u},
        {"19.1.0f1", 0x19108001u}, {"4", 0x04008000u},       {"", 0u},
        {"4.", 0x04008000u},       {"4.6", 0x04608000u},     {"4.6.", 0x04608000u},
        {"4.6.3", 0x04638000u},    {"2.6.1f3", 0x02618003u}, {"5.0.0b12", 0x05006012u},
        {"5.0.0B123", 0x05006123u}, {"5.0.0R1", 0x05008001u}, {"5.0.0x1", 0x05000001u},
        {"3.5.0f5", 0x03508005u},  {"4a1", 0x04004001u},  {"4.6.3p", 0x0463A000u},  {"45.6.7p1234", 0x4567A123u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseVersionString(c.text), c.packed) << c.text;

    EXPECT_EQ(ParseVersionString(nullptr), 0u);
    // Letters rank a=4, b=6, f=8, p=A, and the patch digit sits above them, so 4.5.1a1 is later
    // than 4.5.0p1.
    const char* ordered[] = {"4.5.0a1", "4.5.0b2", "4.5.0f3", "4.5.0p1", "4.5.1a1", "4.6.0f1", "5.0.0a1"};
    for (size_t i = 1; i < sizeof(ordered) / sizeof(ordered[0]); ++i)
        EXPECT_LT(ParseVersionString(ordered[i - 1]), ParseVersionString(ordered[i])) << ordered[i];
}

TEST(EngineGUID, TextHasTheLowestNibbleOfEachWordFirst)
{
    const GUID guid(0x12345678u, 0x9ABCDEF0u, 0x0000000Fu, 0xF0000000u);
    EXPECT_EQ(GUIDToString(guid), "87654321" "0fedcba9" "f0000000" "0000000f");
    char raw[33];
    // A sentinel just past the 32 digits shows that GUIDToChars writes no terminator.
    raw[32] = '#';
    GUIDToChars(guid, raw);
    EXPECT_EQ(raw[32], '#');
    EXPECT_EQ(std::string(raw, 8), std::string("87654321"));
    EXPECT_FALSE(GUID().IsValid());
    EXPECT_EQ(GUIDToString(GUID()), EngineString(32, '0'));
}

TEST(EngineGUID, RandomGUIDsAreVersionFourAndDistinct)
{
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i)
    {
        GUID guid;
        guid.InitRandom();
        ASSERT_TRUE(guid.IsValid());
        // data[1] holds Data2 | Data3 << 16: the version nibble is the top of Data3.
        EXPECT_EQ(guid.data[1] >> 28, 4u);
        // data[2] holds Data4[0..3] little-endian: the variant bits are the top of Data4[0].
        EXPECT_EQ(guid.data[2] & 0xC0u, 0x80u);
        seen.insert(std::string(GUIDToString(guid).c_str()));
    }
    // The set drops duplicates, so 64 entries mean no GUID repeated.
    EXPECT_EQ(seen.size(), 64u);
}

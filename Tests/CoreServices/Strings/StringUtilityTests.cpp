/*
 * Checks the text helpers: formatting, comparison, number parsing, trimming, splitting and hex
 * conversion. Expected values pin down exact results at the limits, such as where long output is
 * cut, which characters count as letters and how far a parser reads.
 */
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Strings/StringUtility.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(StringFormat, FormatsIntoEngineStringsUpToTheBufferSize)
{
    EXPECT_EQ(Format("%s-%d-%zu", "a", -3, static_cast<size_t>(7)), "a--3-7");
    EXPECT_EQ(IntToString(-42), "-42");
    // 2.25 is exact in binary, so one decimal is a tie and goes to the even digit, 2.2; the width
    // of 5 then pads with zeros.
    EXPECT_EQ(FormatTemp("%05.1f", 2.25), "002.2");
    const std::string longText(20000, 'q');
    const EngineString formatted = Format("%s", longText.c_str());
    // The 20000 characters are cut without an error; 10239 and a terminator make 10240 bytes.
    EXPECT_EQ(formatted.size(), 10239u);
    EXPECT_EQ(formatted, EngineString(10239, 'q'));
    EXPECT_EQ(FormatTemp("%s", longText.c_str()).size(), 10239u);
    EXPECT_EQ(ConcatCStrings("ab", "cd"), "abcd");
    EXPECT_EQ(ConcatStringAndCString(EngineString("ab"), ""), "ab");
}

TEST(StringCompare, ComparesBytesAndFoldsOnlyAsciiLetters)
{
    EXPECT_EQ(StrCmp("abc", "abc"), 0);
    // The result is the difference of the first unequal bytes, not merely a sign.
    EXPECT_EQ(StrCmp("abc", "abd"), 'c' - 'd');
    EXPECT_GT(StrCmp("abc", "ab"), 0);
    // Bytes above 127 compare as signed chars.
    EXPECT_LT(StrCmp("\xC3", "a"), 0);
    EXPECT_LT(StrICmp("ABC", "abd"), 0);
    EXPECT_EQ(StrICmp("HeLLo", "hello"), 0);
    EXPECT_NE(StrICmp("[", "{"), 0);  // '[' is just above 'Z', '{' just above 'z': not folded
    // These are the UTF-8 bytes of Ä and ä, which differ by 0x20 in the second byte but must stay
    // distinct.
    EXPECT_NE(StrICmp("\xC3\x84", "\xC3\xA4"), 0);

    EXPECT_TRUE(BeginsWith("Assets/Foo", "Assets"));
    EXPECT_FALSE(BeginsWith("Ass", "Assets"));
    EXPECT_TRUE(BeginsWith("x", ""));
    EXPECT_TRUE(BeginsWithNoCase(EngineString("Library/Zarvo"), EngineString("library/z")));
    EXPECT_FALSE(BeginsWithNoCase(EngineString("Lib"), EngineString("library")));
}

TEST(StringCompare, ToLowerChangesOnlyAsciiCapitalsOfACopy)
{
    const EngineString source("Data/Level_A.Bytes");
    EXPECT_EQ(ToLower(source), "data/level_a.bytes");
    EXPECT_EQ(source, "Data/Level_A.Bytes");
    // '@' and '[' are the direct neighbours of 'A' and 'Z', so a range check that is off by one
    // shows here.
    const EngineString edges("@[\xC3\x84Z");
    EXPECT_EQ(ToLower(edges), "@[\xC3\x84z");
}

TEST(StringParse, NumbersAndNumericTexts)
{
    EXPECT_EQ(StringToInt("  -123abc"), -123);
    EXPECT_EQ(StringToInt("x"), 0);
    // A value too large for an int is clamped to the maximum instead of wrapping.
    EXPECT_EQ(StringToInt("99999999999"), 2147483647);

    // Either a comma or a dot may serve as the decimal separator, but only once. At least one
    // digit is required, a sign may only lead, and exponents are refused.
    const struct
    {
        const char* text;
        bool numeric;
    } cases[] = {
        {"-1,5", true}, {"1.2.3", false}, {"+", false}, {"12", true},  {".5", true},
        {"1-", false},  {"", false},      {"1,2.", false}, {"+.", false}, {"1e5", false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(IsNumericString(c.text), c.numeric) << c.text;
        EXPECT_EQ(IsNumericString(EngineString(c.text)), c.numeric) << c.text;
    }

    int consumed = -1;
    EXPECT_FLOAT_EQ(SimpleStringToFloat("-12.25xyz", &consumed), -12.25f);
    EXPECT_EQ(consumed, 6);
    // Exponents are not read: parsing stops at 'e', giving 3 with one character consumed.
    EXPECT_FLOAT_EQ(SimpleStringToFloat("3e5", &consumed), 3.0f);
    EXPECT_EQ(consumed, 1);
    EXPECT_FLOAT_EQ(SimpleStringToFloat("0.1"), 0.1f);
    EXPECT_FLOAT_EQ(SimpleStringToFloat("abc", &consumed), 0.0f);
    // A count of 0 tells text without a number from a real zero.
    EXPECT_EQ(consumed, 0);
}

TEST(StringParse, TrimAndSplit)
{
    EXPECT_EQ(Trim(EngineString("  \tword here \n"), " \t\n"), "word here");
    EXPECT_EQ(Trim(EngineString(" \t "), " \t"), "");
    EXPECT_EQ(Trim(EngineString("x"), " "), "x");

    const EngineStringArray pieces = SplitString(EngineString(",,a,bc,,d,"), ',');
    // The six commas make seven fields, and the four empty ones are dropped.
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], "a");
    EXPECT_EQ(pieces[1], "bc");
    EXPECT_EQ(pieces[2], "d");
    // The length bounds the text: nothing past it is read.
    EXPECT_EQ(SplitString("a;b;c", 3, ';').size(), 2u);
    EXPECT_TRUE(SplitString("", 0, ';').empty());
}

TEST(StringHex, BytesRoundTripThroughLowercaseHex)
{
    const uint8_t bytes[] = {0x00, 0x7f, 0xa5, 0xff};
    EXPECT_EQ(BytesToHexString(bytes, sizeof(bytes)), "007fa5ff");
    char raw[3] = {'#', '#', '#'};
    BytesToHex(bytes + 2, 1, raw);
    EXPECT_EQ(std::string(raw, 3), "a5#");  // no terminator written

    uint8_t decoded[4] = {};
    HexToBytes("007FA5ff", 4, decoded);
    EXPECT_EQ(std::memcmp(decoded, bytes, 4), 0);
    // Letters past "f" read on as digits; nothing is rejected.
    HexToBytes("g0zz", 2, decoded);
    EXPECT_EQ(decoded[0], 0x00);  // 16 x 16 kept to 8 bits
    // 'z' reads as 10 + 25 = 35, so the sum is 595, which leaves 83 in 8 bits.
    EXPECT_EQ(decoded[1], static_cast<uint8_t>(35 * 16 + 35));
}

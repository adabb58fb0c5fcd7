/*
 * Checks conversion between UTF-8 and UTF-16 at two levels. The whole-string functions report
 * success or failure and size their result, while the pointer-based ones advance a source and a
 * target pointer and return a status. The tests on full output and illegal input look at where
 * those pointers stop, since a caller can only resume or report a position if they rest on the
 * start of the sequence that was not converted.
 */
#include "Runtime/PlatformServices/Text/UnicodeConverter.h"

#include "Runtime/CoreServices/Strings/EngineString.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
std::vector<char16_t> ToUTF16(const std::vector<uint8_t>& bytes, bool& ok)
{
    // UTF-8 does not yield more UTF-16 units than it has bytes, so this size is enough. The count
    // starts at a wrong value to show that the converter overwrites it, on failure too.
    std::vector<char16_t> units(bytes.size() + 1);
    size_t count = 99;
    ok = UTF8ToUTF16(reinterpret_cast<const char*>(bytes.data()), bytes.size(), units.data(), count);
    units.resize(count);
    return units;
}
} // namespace

TEST(UnicodeConverter, AsciiAndSupplementaryCharactersMakeTheRoundTrip)
{
    bool ok = false;
    EXPECT_EQ(ToUTF16({'a', 'b', 'c'}, ok), (std::vector<char16_t>{0x61, 0x62, 0x63}));
    EXPECT_TRUE(ok);
    // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten,
    // 0x200, give 0xDE00.
    EXPECT_EQ(ToUTF16({0xF0, 0x9F, 0x98, 0x80}, ok), (std::vector<char16_t>{0xD83D, 0xDE00}));
    EXPECT_TRUE(ok);

    dynamic_array<char16_t> units;
    units.push_back(0xD83D);
    units.push_back(0xDE00);
    units.push_back(u'x');
    EngineString text;
    EXPECT_TRUE(UTF16ToUTF8String(units, text));
    EXPECT_EQ(text, "\xF0\x9F\x98\x80x");

    dynamic_array<char16_t> back;
    EXPECT_TRUE(UTF8ToUTF16String(EngineString("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"), back));
    // Nine bytes become five units: two bytes for each accented letter, three for the euro sign,
    // one each for "t" and the space.
    ASSERT_EQ(back.size(), 5u);
    EXPECT_EQ(back[0], 0xE9);
    EXPECT_EQ(back[4], 0x20AC);
}

TEST(UnicodeConverter, IllFormedUTF8FailsWithCountZeroEvenWhenLenient)
{
    const std::vector<std::vector<uint8_t>> illFormed = {
        {0xED, 0xA0, 0x80},        // an encoded surrogate
        {'a', 0x80, 'b'},          // a lone trailing byte
        {0xC0, 0xAF},              // overlong "/"
        {0xE0, 0x80, 0xAF},        // overlong three-byte form
        {0xF0, 0x80, 0x80, 0xAF},  // overlong four-byte form
        {0xF4, 0x90, 0x80, 0x80},  // above U+10FFFF
        {0xF5, 0x80, 0x80, 0x80},  // lead byte past F4
        {0xC3, 0x28},              // a trailing byte that is not one
    };
    for (const std::vector<uint8_t>& bytes : illFormed)
    {
        bool ok = true;
        EXPECT_TRUE(ToUTF16(bytes, ok).empty()) << bytes.size();
        EXPECT_FALSE(ok);
    }
    dynamic_array<char16_t> units;
    // Filled beforehand, so the failure has to clear the old contents.
    units.push_back(u'x');
    EXPECT_FALSE(UTF8ToUTF16String(EngineString("\xED\xA0\x80"), units));
    EXPECT_TRUE(units.empty());
}

TEST(UnicodeConverter, InputEndingInsideASequenceConvertsWhatCameBefore)
{
    bool ok = false;
    // The last two bytes begin a three-byte sequence. The cut-off tail is dropped and the call
    // still succeeds, unlike ill-formed input.
    EXPECT_EQ(ToUTF16({'h', 'i', 0xE2, 0x82}, ok), (std::vector<char16_t>{u'h', u'i'}));
    EXPECT_TRUE(ok);

    const uint8_t bytes[] = {'h', 0xF0, 0x9F};
    const uint8_t* in = bytes;
    char16_t out[4];
    char16_t* target = out;
    // The lower-level call does report the cut, and leaves the source at the lead byte so that
    // conversion could go on from there once more bytes arrive.
    EXPECT_EQ(ConvertUTF8toUTF16(in, bytes + 3, target, out + 4, false), kConversionSourceExhausted);
    EXPECT_EQ(in, bytes + 1);
    EXPECT_EQ(target, out + 1);
}

TEST(UnicodeConverter, FullOutputStopsBeforeTheSequence)
{
    const uint8_t bytes[] = {'a', 0xF0, 0x9F, 0x98, 0x80};
    const uint8_t* in = bytes;
    char16_t out[2];
    char16_t* target = out;
    // Room for "a" and half a pair: the pair is not split.
    EXPECT_EQ(ConvertUTF8toUTF16(in, bytes + 5, target, out + 2, false), kConversionTargetExhausted);
    EXPECT_EQ(in, bytes + 1);
    EXPECT_EQ(target, out + 1);

    const char16_t units[] = {u'a', 0x20AC};
    const char16_t* source = units;
    uint8_t buffer[3];
    uint8_t* written = buffer;
    // The euro sign needs three bytes and only two are left after "a", so none of it is written.
    EXPECT_EQ(ConvertUTF16toUTF8(source, units + 2, written, buffer + 3, false), kConversionTargetExhausted);
    EXPECT_EQ(source, units + 1);
    EXPECT_EQ(written, buffer + 1);
}

TEST(UnicodeConverter, UnpairedSurrogatesAreIllegalUnlessLenient)
{
    const char16_t lowAlone[] = {u'a', 0xDC00, u'b'};
    const char16_t* source = lowAlone;
    uint8_t buffer[16];
    uint8_t* out = buffer;
    EXPECT_EQ(ConvertUTF16toUTF8(source, lowAlone + 3, out, buffer + 16, false), kConversionSourceIllegal);
    // The source stays on the offending unit and the output keeps what came before it.
    EXPECT_EQ(source, lowAlone + 1);
    EXPECT_EQ(out, buffer + 1);

    const char16_t highThenLetter[] = {0xD800, u'b'};
    source = highThenLetter;
    out = buffer;
    EXPECT_EQ(ConvertUTF16toUTF8(source, highThenLetter + 2, out, buffer + 16, true), kConversionOK);
    // The literal is split because a hexadecimal escape takes in every hex digit that follows, and
    // "b" is one.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), reinterpret_cast<char*>(out)), "\xED\xA0\x80" "b");

    // A high surrogate that ends the input is written as a code point of its own, even strictly.
    const char16_t highLast[] = {u'a', 0xD83D};
    source = highLast;
    out = buffer;
    EXPECT_EQ(ConvertUTF16toUTF8(source, highLast + 2, out, buffer + 16, false), kConversionOK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), reinterpret_cast<char*>(out)), "a\xED\xA0\xBD");
}

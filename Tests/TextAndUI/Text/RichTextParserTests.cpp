// Rich-text tags into format changes, as one table of texts.

#include "Runtime/TextAndUI/Text/RichTextParser.h"
#include "Runtime/TextAndUI/Text/UTF16String.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<TextFormatChange> Parse(const char* text, float scale = 1.0f)
{
    std::vector<TextFormatChange> changes;
    ParseTextFormatChanges(UTF16String(text), changes, scale);
    return changes;
}

// What a test expects of one change. position is the index of the tag's opening bracket and length
// normally covers both brackets: in the first row the closing tag starts at 8 and is 4 long. Bits
// 0x1, 0x2, 0x4 and 0x8 stand for b, i, color and size, and a closing tag adds 0x8000 to its
// opening tag's bits.
struct Expected
{
    int position, length;
    uint32_t flags;
};

struct Case
{
    const char* text;
    std::vector<Expected> changes;
};
} // namespace

TEST(RichTextParser, RecognisedTagsBecomeChangesAndBadNestingDropsThemAll)
{
    // An empty list can mean that no tag was recognised, or that bad nesting discarded good ones:
    // in the row where b and i cross, all four tags are valid, yet none is reported. An unknown
    // tag between a matching pair empties the list too. In the b=1 row the length stays 3, so the
    // value is not counted, while the closing tag's position of 7 still includes it.
    const std::vector<Case> cases = {
        {"x<b>bold</b>", {{1, 3, 0x1}, {8, 4, 0x8001}}},
        {"<I>a</i>", {{0, 3, 0x2}, {4, 4, 0x8002}}},
        {"x<b=1>y</b>", {{1, 3, 0x1}, {7, 4, 0x8001}}},
        {"<size=20>a</size>", {{0, 9, 0x8}, {10, 7, 0x8008}}},
        {"<color>a</color>", {{0, 7, 0x4}, {8, 8, 0x8004}}},
        {"x<bold>", {}},
        {"x<b >", {}},
        {"<b><i>x</b></i>", {}},
        {"<b>x<x>y</b>", {}},
        {"<quad></quad>", {}},
        {"<b>x", {}},
        {"x</b>", {}},
        {"a<", {}},
        {"<b>", {}},  // the text ends right after the name's ">": still a tag, never closed
    };
    for (const Case& c : cases)
    {
        const std::vector<TextFormatChange> changes = Parse(c.text);
        // Has to be an ASSERT, because the loop below indexes both lists with one counter. A
        // failure also ends the test, so later rows do not run.
        ASSERT_EQ(changes.size(), c.changes.size()) << c.text;
        for (size_t i = 0; i < changes.size(); ++i)
        {
            EXPECT_EQ(changes[i].position, c.changes[i].position) << c.text << " #" << i;
            EXPECT_EQ(changes[i].length, c.changes[i].length) << c.text << " #" << i;
            EXPECT_EQ(changes[i].flags, c.changes[i].flags) << c.text << " #" << i;
        }
    }
}

TEST(RichTextParser, ColourValuesAreNamesOrHexadecimal)
{
    struct ColorCase
    {
        const char* value;
        ColorRGBA32 color;
    };
    // Short hexadecimal forms double each digit: "#ff00" becomes ff, ff, 00, 00, which is yellow
    // with an alpha of 0. Without alpha digits the alpha is 255. Five digits, or a name with a
    // trailing space, give opaque white.
    const ColorCase cases[] = {
        {"#f00", {255, 0, 0, 255}},        {"#ff000080", {255, 0, 0, 128}}, {"#ff00", {255, 255, 0, 0}},
        {"#12345", {255, 255, 255, 255}},  {"Red", {255, 0, 0, 255}},       {"LightBlue", {173, 216, 230, 255}},
        {"\"\"", {255, 255, 255, 255}},  {"blue ", {255, 255, 255, 255}},
        {"#A0b1C2", {0xA0, 0xB1, 0xC2, 255}}, {"", {255, 255, 255, 255}},
    };
    for (const ColorCase& c : cases)
    {
        const ColorRGBA32 color = ParseRichTextColor(c.value);
        EXPECT_EQ(color.r, c.color.r) << c.value;
        EXPECT_EQ(color.g, c.color.g) << c.value;
        EXPECT_EQ(color.b, c.color.b) << c.value;
        EXPECT_EQ(color.a, c.color.a) << c.value;
    }
    // A quoted value loses its marks; two marks alone stay (and are no colour).
    EXPECT_EQ(Parse("<color='blue'>x</color>")[0].color.r, 0);
    EXPECT_EQ(Parse("<color=\"\">x</color>")[0].color.r, 255);
    const std::vector<TextFormatChange> red = Parse("<COLOR=Red>x</color>");
    ASSERT_EQ(red.size(), 2u);
    EXPECT_EQ(red[0].color.r, 255);
    // White, the fallback, also has a red of 255; only the green of 0 proves that the name was
    // found.
    EXPECT_EQ(red[0].color.g, 0);
}

TEST(RichTextParser, SizesScaleAndQuadsTakeTheirAttributes)
{
    EXPECT_EQ(Parse("<size=20>a</size>")[0].size, 20);
    EXPECT_EQ(Parse("<size=20>a</size>", 0.5f)[0].size, 10);
    // A value that is no number gives size 0, but the tag is still reported.
    EXPECT_EQ(Parse("<size=abc>a</size>")[0].size, 0);
    // A space after the digits is accepted, unlike the one after a colour name.
    EXPECT_EQ(Parse("<size=20 >a</size>")[0].size, 20);

    const std::vector<TextFormatChange> quad =
        Parse("a<quad material=1 size=20 x=0.5 y=0 width=0.5 height=1 color =red>b");
    // A quad has no closing tag, yet it yields two changes: the second has the same position,
    // length 0 and the flags 0x38 with 0x8000 added, so openings and closings stay paired.
    ASSERT_EQ(quad.size(), 2u);
    EXPECT_EQ(quad[0].flags, 0x38u);
    EXPECT_EQ(quad[0].material, 1);
    EXPECT_EQ(quad[0].size, 20);
    EXPECT_EQ(quad[0].x, 0.5f);
    EXPECT_EQ(quad[0].width, 0.5f);
    EXPECT_EQ(quad[0].height, 1.0f);
    EXPECT_EQ(quad[0].color.g, 255);  // "color =red" has a space before its "=": ignored
    EXPECT_EQ(quad[1].flags, 0x8038u);
    EXPECT_EQ(quad[1].length, 0);
    EXPECT_EQ(quad[1].position, quad[0].position);
}

TEST(RichTextParser, AValueRunningToTheEndReadsNothingPastIt)
{
    // The tag's length reaches one past the last code unit; nothing beyond the text is read.
    const std::vector<TextFormatChange> open = Parse("ab<color=#ff0000");
    EXPECT_TRUE(open.empty());  // never closed
    std::vector<TextFormatChange> changes;
    const UTF16String text("<b></b><color=red");
    // The b pair takes 3 + 4 = 7 code units, so 7 is the index of the color tag's opening bracket.
    int pos = 7;
    bool closing = false;
    EXPECT_EQ(ParseRichTextTagName(text, pos, closing), 2);
    // Continues with the same pos after the name has been read, so the order of the two calls
    // matters. The value stops at the end of the text, 7 + 10 = 17.
    const std::string value = ParseRichTextValue(text, pos, false);
    EXPECT_EQ(value, "red");
    EXPECT_EQ(pos, text.length);
    // Nothing was added to changes, so this shows that an empty list counts as well nested.
    EXPECT_TRUE(CheckTextFormatNesting(changes));
}

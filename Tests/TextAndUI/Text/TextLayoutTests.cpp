// The text layout engine on a static font of fixed advances: lines, wrapping,
// alignment, tabs, rich text and its quads, kerning and the limits.

#include "Runtime/TextAndUI/Text/TextLayout.h"
#include "Tests/TextAndUI/TestSupport/FontTestSupport.h"

#include <cfloat>
#include <string>

namespace
{
class TextLayoutTest : public FontTest
{
protected:
    // Every printable ASCII character advances `advance` and is a glyph 10 high from the line's top;
    // 'W' is twice as wide. Line spacing 16 at size 16, ascent 13.
    Font* MakeFixedFont(float advance = 8.0f)
    {
        Font::CharacterInfos records;
        for (int c = 32; c < 127; ++c)
        {
            CharacterInfo info;
            info.index = c;
            info.width = c == 'W' ? 2 * advance : advance;
            info.vert = Rectf(0.0f, 0.0f, info.width, -10.0f);
            info.uv = Rectf(float(c) / 128.0f, 0.0f, 1.0f / 128.0f, 1.0f);
            records.push_back(info);
        }
        Font* font = MakeStaticFont(records);
        font->SetFontSize(16);
        font->SetLineSpacing(16.0f);
        font->SetAscent(13.0f);
        return font;
    }

    struct Laid
    {
        std::unique_ptr<TextLayout> layout;
        dynamic_array<UIVertex> vertices{kMemTempAlloc};
        bool prepared = false;
        bool ran = false;
    };

    std::unique_ptr<Laid> Lay(Font* font, const char* text, float wrap = 0.0f, int alignment = 0, bool richText = false,
                              int tabSize = 4, float maxHeight = FLT_MAX, int fontSize = 0)
    {
        auto laid = std::make_unique<Laid>();
        laid->layout = std::make_unique<TextLayout>(UTF16String(text), font, ColorRGBA32(255, 255, 255, 255), fontSize,
                                                    Vector2f(wrap, maxHeight), richText, 0, 1.0f, alignment, tabSize,
                                                    true, 1.0f, false, false, &laid->vertices);
        laid->prepared = laid->layout->Prepare();
        laid->ran = laid->layout->Run();
        return laid;
    }

    static Vector2f Cursor(const Laid& laid, int index) { return laid.layout->GetCursorPositions()[size_t(index)]; }
    // The left edge of character i's quad.
    static float QuadLeft(const Laid& laid, int index) { return laid.vertices[size_t(4 * index)].position.x; }
};
} // namespace

TEST_F(TextLayoutTest, AnEmptyTextIsOneLineAndALineFeedStartsTheNext)
{
    Font* font = MakeFixedFont();
    auto empty = Lay(font, "");
    EXPECT_TRUE(empty->ran);
    ASSERT_EQ(empty->layout->GetLineStarts().size(), 1u);
    EXPECT_EQ(Cursor(*empty, 0).x, 0.0f);
    const Rectf bounds = empty->layout->GetBounds();
    EXPECT_EQ(bounds.x, 0.0f);
    EXPECT_EQ(bounds.width, 0.0f);
    EXPECT_EQ(bounds.height, 16.0f);
    EXPECT_EQ(empty->layout->GetVertexCount(), 4);

    auto two = Lay(font, "a\n");
    ASSERT_EQ(two->layout->GetLineStarts().size(), 2u);
    EXPECT_EQ(Cursor(*two, 0).x, 0.0f);
    EXPECT_EQ(Cursor(*two, 1).x, 8.0f);
    EXPECT_EQ(Cursor(*two, 1).y, 0.0f);
    EXPECT_EQ(Cursor(*two, 2).x, 0.0f);
    EXPECT_EQ(Cursor(*two, 2).y, 16.0f);
    EXPECT_EQ(two->layout->GetVertexCount(), 12);  // a, the line feed, the final line break
}

TEST_F(TextLayoutTest, WordsWrapAtSpacesAndALongWordBetweenCharacters)
{
    Font* font = MakeFixedFont();
    // "abcdefg" in a 30-wide line: a b c fit (24), d would end at 32.
    auto word = Lay(font, "abcdefg", 30.0f);
    ASSERT_EQ(word->layout->GetLineStarts().size(), 3u);
    EXPECT_EQ(word->layout->GetLineStarts()[1], 3);
    EXPECT_EQ(QuadLeft(*word, 3), 0.0f);
    EXPECT_EQ(word->vertices[12].position.y, 16.0f);

    // "ab cd" in 30: "cd" moves to the next line, the space stays behind.
    auto words = Lay(font, "ab cd", 30.0f);
    ASSERT_EQ(words->layout->GetLineStarts().size(), 2u);
    EXPECT_EQ(words->layout->GetLineStarts()[1], 3);
    EXPECT_EQ(QuadLeft(*words, 3), 0.0f);
    EXPECT_EQ(QuadLeft(*words, 4), 8.0f);
    EXPECT_EQ(words->layout->GetBounds().width, 24.0f);  // "ab " counts its space in the widest line

    // A single character wider than the line at its start leaves an empty line in front of it.
    auto wide = Lay(font, "W", 10.0f);
    ASSERT_EQ(wide->layout->GetLineStarts().size(), 2u);
    EXPECT_EQ(wide->layout->GetLineStarts()[0], 0);
    EXPECT_EQ(wide->layout->GetLineStarts()[1], 0);
}

TEST_F(TextLayoutTest, CentredLinesRoundTheirHalfWidthAndTabsStopAtMultiples)
{
    Font* font = MakeFixedFont(7.0f);
    auto centred = Lay(font, "a", 0.0f, 1);
    EXPECT_EQ(QuadLeft(*centred, 0), -3.0f);
    EXPECT_EQ(centred->layout->GetBounds().x, -4.0f);
    EXPECT_EQ(centred->layout->GetBounds().width, 7.0f);

    // Tab size 2: stops every 14 pixels (two spaces of 7).
    auto tabs = Lay(font, "\ta\t\t", 0.0f, 0, false, 2);
    EXPECT_EQ(Cursor(*tabs, 1).x, 14.0f);
    EXPECT_EQ(Cursor(*tabs, 2).x, 21.0f);
    EXPECT_EQ(Cursor(*tabs, 3).x, 28.0f);
    EXPECT_EQ(Cursor(*tabs, 4).x, 42.0f);
    EXPECT_EQ(tabs->layout->GetAdvances()[2], 7.0f);  // the distance the tab moved

    // Tab size 0: every tab goes back to the line's start.
    auto none = Lay(font, "ab\tc", 0.0f, 0, false, 0);
    EXPECT_EQ(Cursor(*none, 3).x, 0.0f);
    EXPECT_EQ(QuadLeft(*none, 3), 0.0f);

    // A tab whose next stop passes the wrap width ends the line.
    auto wrapped = Lay(font, "abc\td", 25.0f, 0, false, 2);
    ASSERT_EQ(wrapped->layout->GetLineStarts().size(), 2u);
    EXPECT_EQ(wrapped->layout->GetLineStarts()[1], 4);
    EXPECT_EQ(QuadLeft(*wrapped, 4), 0.0f);
}

TEST_F(TextLayoutTest, AQuadTagDrawsAnImageAtTheAscentAndRaisesItsLine)
{
    Font* font = MakeFixedFont();
    font->SetLineSpacing(10.0f);
    auto laid = Lay(font, "a<quad width=0.5 height=1>b", 0.0f, 0, true);
    // The quad takes the slot of the tag's last character (index 25).
    const UIVertex* quad = &laid->vertices[4 * 25];
    EXPECT_EQ(quad[1].position.x - quad[0].position.x, 6.5f);
    EXPECT_EQ(quad[2].position.y - quad[1].position.y, 13.0f);
    EXPECT_EQ(Cursor(*laid, 26).x, 8.0f + 7.0f);
    ASSERT_EQ(laid->layout->GetLineHeights().size(), 1u);
    EXPECT_EQ(laid->layout->GetLineHeights()[0], 13.0f);
    EXPECT_EQ(laid->layout->GetIndices(0).size(), 18u);  // a, the quad, b
}

TEST_F(TextLayoutTest, KerningScalesWithThePixelSizeAndReachesAcrossSpaces)
{
    Font* font = MakeFixedFont();
    font->GetKerningValues().pairs = {{{'A', 'V'}, -2.0f}};
    auto pair = Lay(font, "AV", 0.0f, 0, false, 4, FLT_MAX, 32);
    EXPECT_EQ(QuadLeft(*pair, 1), 8.0f - 4.0f);
    auto spaced = Lay(font, "A V", 0.0f, 0, false, 4, FLT_MAX, 32);
    EXPECT_EQ(QuadLeft(*spaced, 2), 16.0f - 4.0f);
}

TEST_F(TextLayoutTest, HeightAndLengthLimitsAndMaterialsOutOfRange)
{
    Font* font = MakeFixedFont();
    auto low = Lay(font, "a", 0.0f, 0, false, 4, 10.0f);
    EXPECT_FALSE(low->prepared);

    const std::string longText(16383, 'x');
    auto laid = Lay(font, longText.c_str());
    EXPECT_EQ(laid->layout->GetCharacterLimit(), 16382);
    EXPECT_LE(laid->layout->GetVertexCount(), 65532);
    EXPECT_EQ(laid->vertices.size(), 65532u);

    auto material = Lay(font, "<material=9>a</material>", 0.0f, 0, true);
    EXPECT_TRUE(LogContains("Only 8 materials are allowed per TextMesh."));
    EXPECT_EQ(material->layout->GetMaterialCount(), 1);
    EXPECT_EQ(material->layout->GetIndices(0).size(), 6u);

    // A quad whose attributes run to the end (its implicit end closes it): its characters get no
    // quads, nothing past the text is read, and the cursor positions there are the pen's.
    auto open = Lay(font, "ab<quad x=0.5", 0.0f, 0, true);
    EXPECT_TRUE(open->ran);
    EXPECT_EQ(open->layout->GetVertexCount(), 12);  // a, b, the final line break
    EXPECT_EQ(Cursor(*open, 5).x, 16.0f);
}

TEST_F(TextLayoutTest, TallerSizesLowerTheirLineToASharedBaseLine)
{
    Font* font = MakeFixedFont();
    // The larger size asks for a 32-high line; a static font's base-line offset is the extra height.
    auto laid = Lay(font, "a<size=32>b</size>", 0.0f, 0, true);
    ASSERT_EQ(laid->layout->GetLineHeights().size(), 1u);
    EXPECT_EQ(laid->layout->GetLineHeights()[0], 32.0f);
    EXPECT_EQ(laid->vertices[0].position.y, 16.0f);
}

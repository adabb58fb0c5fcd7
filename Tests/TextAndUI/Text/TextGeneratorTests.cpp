// Canvas text: the best-fit search over font sizes, the block's placement in
// its extents around the pivot with y up, and what an empty or unusable
// request gives.

#include "Runtime/TextAndUI/Text/TextGenerator.h"
#include "Tests/TextAndUI/TestSupport/FontTestSupport.h"

#include <algorithm>
#include <vector>

namespace
{
class TextGeneratorTest : public FontTest
{
protected:
    void SetUp() override
    {
        FontTest::SetUp();
        m_Font = MakeDynamicFont(std::string(kDejaVuFolder) + "DejaVuSans.ttf", 16, {"DejaVu Sans"});
        // What the data builder stores for DejaVu Sans at 16.
        m_Font->SetLineSpacing(18.625f);
        m_Font->SetAscent(14.84375f);
        m_Settings.font = m_Font;
        m_Settings.horizontalOverflow = 1;
        m_Settings.extents = Vector2f(300.0f, 100.0f);
        m_Settings.pivot = Vector2f(0.0f, 1.0f);
    }

    // The height of one line of "Hg" at the size.
    int LineHeightAt(int size)
    {
        TextGenerator gen;
        TextGenerationSettings s = m_Settings;
        s.fontSize = size;
        s.extents.y = 1000.0f;
        EXPECT_TRUE(TextGenerator::Populate(gen, "Hg", s));
        return gen.lines.empty() ? 0 : gen.lines[0].height;
    }
    static std::vector<int> Passes(const TextGenerator& gen)
    {
        return std::vector<int>(gen.GetPassSizes().begin(), gen.GetPassSizes().end());
    }

    Font* m_Font = nullptr;
    TextGenerationSettings m_Settings;
};
} // namespace

TEST_F(TextGeneratorTest, BestFitSearchesTheSizesBetweenTheBoundsAndEndsWithTheBestOne)
{
    // Room for one line at 32 but not at 33.
    const int at32 = LineHeightAt(32);
    ASSERT_LT(at32, LineHeightAt(33));
    TextGenerator gen;
    TextGenerationSettings s = m_Settings;
    s.bestFit = true;
    s.minSize = 10;
    s.maxSize = 40;
    s.fontSize = 20;
    s.extents.y = float(at32);
    ASSERT_TRUE(TextGenerator::Populate(gen, "Hg", s));
    EXPECT_EQ(Passes(gen), (std::vector<int>{20, 30, 35, 32, 33, 32}));
    EXPECT_EQ(gen.fontSizeUsedForBestFit, 32);
    EXPECT_EQ(gen.lines[0].height, at32);

    // Nothing fits: the search ends at the starting size, never trying the minimum.
    s.fontSize = 40;
    s.extents.y = 1.0f;
    TextGenerator::Populate(gen, "Hg", s);
    EXPECT_EQ(Passes(gen), (std::vector<int>{40, 25, 17, 13, 11, 40}));
    EXPECT_EQ(gen.fontSizeUsedForBestFit, 40);

    // A maximum below the minimum is the minimum.
    s.minSize = 12;
    s.maxSize = 5;
    s.fontSize = 30;
    s.extents.y = 1000.0f;
    TextGenerator::Populate(gen, "Hg", s);
    EXPECT_EQ(Passes(gen), (std::vector<int>{12, 12}));
    EXPECT_EQ(gen.fontSizeUsedForBestFit, 12);
}

TEST_F(TextGeneratorTest, TheBlockIsPlacedAroundThePivotWithYUp)
{
    TextGenerator gen;
    ASSERT_TRUE(TextGenerator::Populate(gen, "Hello", m_Settings));
    // Pivot at the top left: the first line lies below y = 0.
    float lowest = 0.0f, highest = -1e9f;
    for (const UIVertex& v : gen.vertices)
    {
        lowest = std::min(lowest, v.position.y);
        highest = std::max(highest, v.position.y);
    }
    EXPECT_LT(lowest, 0.0f);
    EXPECT_LE(highest, 0.0f);
    EXPECT_LE(gen.characters[0].cursorPos.y, 0.0f);
    EXPECT_EQ(gen.vertices[0].normal, Vector3f(0.0f, 0.0f, -1.0f));
    EXPECT_EQ(gen.vertices[0].tangent.w, -1.0f);

    // Overflowing horizontally with updateBounds, the block's own width is the
    // extent, and a centred pivot centres it on the origin.
    TextGenerationSettings s = m_Settings;
    s.updateBounds = true;
    s.pivot = Vector2f(0.5f, 0.5f);
    ASSERT_TRUE(TextGenerator::Populate(gen, "Hello", s));
    EXPECT_GT(gen.rectExtentsWidth, 0.0f);
    EXPECT_NE(gen.rectExtentsWidth, s.extents.x);
    EXPECT_EQ(gen.rectExtentsHeight, s.extents.y);
    EXPECT_FLOAT_EQ(gen.characters[0].cursorPos.x, -gen.rectExtentsWidth / 2.0f);
    EXPECT_FLOAT_EQ(gen.characters[5].cursorPos.x, gen.rectExtentsWidth / 2.0f);
}

TEST_F(TextGeneratorTest, AMiddleOrBottomAnchorOnExtentsLowerThanALineIsPlacedAsTheTopRow)
{
    TextGenerationSettings s = m_Settings;
    s.extents = Vector2f(300.0f, 4.0f);
    s.allowVerticalOverflow = true;
    std::vector<float> top;
    for (int anchor : {1, 4, 7})
    {
        s.anchor = anchor;
        TextGenerator gen;
        ASSERT_TRUE(TextGenerator::Populate(gen, "Ab", s));
        std::vector<float> ys;
        for (const UICharInfo& c : gen.characters)
            ys.push_back(c.cursorPos.y);
        if (anchor == 1)
            top = ys;
        else
            EXPECT_EQ(ys, top) << "anchor " << anchor;
    }
    // With room for the line, the bottom row is placed lower.
    s.extents.y = 200.0f;
    s.anchor = 7;
    TextGenerator low;
    ASSERT_TRUE(TextGenerator::Populate(low, "Ab", s));
    s.anchor = 1;
    TextGenerator high;
    ASSERT_TRUE(TextGenerator::Populate(high, "Ab", s));
    EXPECT_LT(low.characters[0].cursorPos.y, high.characters[0].cursorPos.y);
}

TEST_F(TextGeneratorTest, EmptyTextMissingFontAndSizeZeroBestFit)
{
    TextGenerator gen;
    ASSERT_TRUE(TextGenerator::Populate(gen, "", m_Settings));
    EXPECT_EQ(gen.lines.size(), 1u);
    EXPECT_EQ(gen.characters.size(), 1u);
    EXPECT_EQ(gen.vertexCount, 4);
    EXPECT_EQ(gen.vertices.size(), 4u);

    TextGenerationSettings s = m_Settings;
    s.font = nullptr;
    EXPECT_FALSE(TextGenerator::Populate(gen, "x", s));
    EXPECT_FALSE(gen.populated);

    // Font size 0 of a font whose own size is 0, searched from a minimum of 0:
    // there is no size to scale from, and nothing is laid out.
    m_Font->SetFontSize(0);
    s = m_Settings;
    s.bestFit = true;
    s.minSize = 0;
    s.maxSize = 20;
    EXPECT_FALSE(TextGenerator::Populate(gen, "x", s));
    EXPECT_FALSE(gen.populated);
}

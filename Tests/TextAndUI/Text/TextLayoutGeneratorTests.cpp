// The cache of laid-out texts: matching, release after unused frames, the
// block's place in a rectangle, carets and hit tests.

#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/TextAndUI/Text/TextLayoutGenerator.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "Tests/TextAndUI/TestSupport/FontTestSupport.h"

namespace
{
class TextLayoutGeneratorTest : public FontTest
{
protected:
    void SetUp() override
    {
        FontTest::SetUp();
        m_Time = CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
        m_Font = MakePrintableAsciiFont();
    }
    void TearDown() override
    {
        // The cache goes first, while the font its generators were laid out with and the time
        // manager still exist.
        ClearTextLayoutGenerators();
        // The slot is emptied before the object is destroyed, so it never points at a dead
        // manager.
        SetManagerInSlot(kManagerSlotTimeManager, nullptr);
        DestroyOneObject(m_Time);
        FontTest::TearDown();
    }

    TextLayoutGenerator* Get(const char* text, ColorRGBA32 color = ColorRGBA32(255, 255, 255, 255), int anchor = 0,
                             float wrap = 0.0f)
    {
        return GetTextLayoutGenerator(UTF16String(text), m_Font, anchor, kAlignmentFromAnchor, wrap, 4.0f, 1.0f, true,
                                      true, color, 0, 0);
    }

    TimeManager* m_Time = nullptr;
    Font* m_Font = nullptr;
};
} // namespace

TEST_F(TextLayoutGeneratorTest, TheSameSettingsShareAGeneratorUntilItIsUnusedForMoreThanFiveFrames)
{
    TextLayoutGenerator* first = Get("Fuel");
    EXPECT_EQ(Get("Fuel"), first);
    EXPECT_NE(Get("Fuel", ColorRGBA32(255, 0, 0, 255)), first);
    // This call only shows that some generator comes back; the count on the next line shows that
    // no third one was made for it.
    EXPECT_NE(Get("Fuel", ColorRGBA32(255, 255, 255, 255), kAnyTextAnchor), nullptr);
    EXPECT_EQ(GetTextLayoutGeneratorCount(), 2);  // anchor 9 matched the first
    ASSERT_NE(first->mesh, nullptr);
    EXPECT_EQ(first->mesh->GetHideFlags(), kHideAndDontSave);
    // Four letters and the final line break take 4 vertices each: 5 x 4 = 20.
    EXPECT_EQ(first->mesh->GetVertexCount(), 20u);
    EXPECT_EQ(first->rect.width, 32.0f);

    // Nothing is released in this loop, so both generators survive it, last used ten frames ago.
    for (int frame = 0; frame < 10; ++frame)
        m_Time->Update();
    const int f = m_Time->GetFrameCount();
    Get("Fuel");  // used in frame f
    // The first release drops the red generator, by then unused for 11 frames. The white one was
    // renewed in frame f and stays through f+5, when its age is exactly 5; at f+6 its age passes 5
    // and the cache is empty.
    for (int i = 1; i <= 5; ++i)
    {
        m_Time->Update();
        ReleaseUnusedTextLayoutGenerators();
        EXPECT_EQ(GetTextLayoutGeneratorCount(), 1) << "frame f+" << i;
    }
    m_Time->Update();
    ReleaseUnusedTextLayoutGenerators();
    EXPECT_EQ(m_Time->GetFrameCount(), f + 6);
    EXPECT_EQ(GetTextLayoutGeneratorCount(), 0);
}

TEST_F(TextLayoutGeneratorTest, TheAnchorPlacesTheBlockAndCaretsAndHitsFollowIt)
{
    TextLayoutGenerator* centred = Get("ab\ncd", ColorRGBA32(255, 255, 255, 255), 4);
    EXPECT_EQ(centred->rect.height, 32.0f);
    // The x offset is the middle of the rectangle, 100 / 2, not the block's left edge at 42,
    // because centred lines are laid out to both sides of x = 0. The y offset is the top of the
    // block.
    const Vector2f offset = centred->GetTextOffset(Rectf(0.0f, 0.0f, 100.0f, 50.0f));
    EXPECT_EQ(offset.x, 50.0f);
    EXPECT_EQ(offset.y, 9.0f);  // (50 - 32) / 2

    TextLayoutGenerator* text = Get("ab\ncd");
    const Rectf area(10.0f, 20.0f, 100.0f, 50.0f);
    // Indices outside the text are clamped: -5 becomes 0, and 99 becomes 5, the caret behind "d",
    // which is two characters (16) to the right on the second line (16 down).
    EXPECT_EQ(text->GetCursorPosition(area, -5).x, 10.0f);
    EXPECT_EQ(text->GetCursorPosition(area, 99).x, 10.0f + 16.0f);
    EXPECT_EQ(text->GetCursorPosition(area, 99).y, 20.0f + 16.0f);
    // Left of the second line's first character, right of its last, above every line.
    EXPECT_EQ(text->GetCursorIndexAtPosition(area, Vector2f(0.0f, 40.0f)), 3);
    // The area's origin is taken off first, so (90, 40) becomes (80, 20): the second line, which
    // spans 16 to 32, far beyond its end. The line feed counts as index 2, so "c" is 3 and the end
    // is 5.
    EXPECT_EQ(text->GetCursorIndexAtPosition(area, Vector2f(90.0f, 40.0f)), 5);
    EXPECT_EQ(text->GetCursorIndexAtPosition(area, Vector2f(12.0f, 0.0f)), 0);
    // Relative to the area this is (10, 5), on the first line just past the caret at 8, which is
    // index 1.
    EXPECT_EQ(text->GetCursorIndexAtPosition(area, Vector2f(20.0f, 25.0f)), 1);
}

TEST_F(TextLayoutGeneratorTest, AContentImageBesideTheTextNarrowsItsWrap)
{
    Texture2D* image =
        static_cast<Texture2D*>(Object::CreateByClassID(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
    image->Reset();
    ASSERT_TRUE(image->InitTexture(40, 20, kTexFormatAlpha8, 0, 1));
    m_Made.push_back(image);
    TextLayoutGenerator* beside = GetTextLayoutGeneratorForContent(Rectf(0.0f, 0.0f, 100.0f, 40.0f), UTF16String("x"),
                                                                   image, m_Font, 0, true, true,
                                                                   ColorRGBA32(255, 255, 255, 255), 0, 0, 0);
    ASSERT_NE(beside, nullptr);
    // The image's width is taken from the rectangle's: 100 - 40 = 60.
    EXPECT_EQ(beside->wrapWidth, 60.0f);
    // Only the last argument differs from the call above, 2 instead of 0, and no generator is
    // returned, so callers must be prepared for null.
    EXPECT_EQ(GetTextLayoutGeneratorForContent(Rectf(0.0f, 0.0f, 100.0f, 40.0f), UTF16String("x"), image, m_Font, 0,
                                               true, true, ColorRGBA32(255, 255, 255, 255), 0, 0, 2),
              nullptr);
}

TEST_F(TextLayoutGeneratorTest, AStaticFontIgnoresSizeOverridesWithAWarningAndALostMeshIsMadeAnew)
{
    TextLayoutGenerator* text = GetTextLayoutGenerator(UTF16String("a"), m_Font, 0, 0, 0.0f, 4.0f, 1.0f, true, true,
                                                       ColorRGBA32(255, 255, 255, 255), 30, 1);
    EXPECT_TRUE(LogContains("Font size and style overrides are only supported for dynamic fonts."));
    EXPECT_EQ(text->fontSize, 0);
    // The cache hands out the same generator after its mesh was destroyed, laid out anew.
    DestroyOneObject(text->mesh);
    // The request still asks for size 30 while the generator stores 0. It is found all the same,
    // so a dropped override does not lead to a new entry on every call.
    TextLayoutGenerator* again = GetTextLayoutGenerator(UTF16String("a"), m_Font, 0, 0, 0.0f, 4.0f, 1.0f, true, true,
                                                        ColorRGBA32(255, 255, 255, 255), 30, 1);
    ASSERT_EQ(again, text);
    ASSERT_NE(text->mesh, nullptr);
    // Looking the mesh up by ID proves that it is a live object and that pointer and ID were
    // renewed together.
    EXPECT_EQ(Object::IDToPointer(text->meshID), text->mesh);
    EXPECT_EQ(text->mesh->GetVertexCount(), 8u);
}

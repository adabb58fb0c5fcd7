// A dynamic font's glyph texture: how glyphs are packed, stored turned and
// recorded, what reaches the device, and how a full texture is rebuilt.

#include "Runtime/TextAndUI/Text/TextFormatChange.h"
#include "Runtime/TextAndUI/Text/UTF16String.h"
#include "Tests/TextAndUI/TestSupport/FontTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
class FontTextureTest : public FontTest
{
protected:
    Font* MakeSans(int fontSize)
    {
        return MakeDynamicFont(std::string(kDejaVuFolder) + "DejaVuSans.ttf", fontSize, {"DejaVu Sans"});
    }

    bool Request(Font& font, const char* text, int size = 0, uint32_t style = 0)
    {
        UTF16String units(text);
        return font.RequestCharactersInTexture(units.text, units.length, size, style);
    }

    const CharacterInfo* Find(Font& font, uint32_t code, int size)
    {
        for (const CharacterInfo& info : font.GetCharacterInfos())
            if (info.index == int(code) && (info.size == size || (info.size == 0 && size == font.GetFontSize())))
                return &info;
        return nullptr;
    }
};

// Sixty different letters and digits.
const char* const kManyGlyphs = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
} // namespace

TEST_F(FontTextureTest, TheFirstGlyphGoesToTheCornerAndLeavesTwoCorners)
{
    Font* font = MakeSans(20);
    EXPECT_EQ(font->GetCellSize(), 256u);  // the smallest power of two from 8 x 20, within the width
    ASSERT_TRUE(Request(*font, "H"));
    const CharacterInfo* h = Find(*font, 'H', 20);
    ASSERT_NE(h, nullptr);
    const int w = int(std::lround(h->uv.width * 256.0f));
    const int ht = int(std::lround(-h->uv.height * 256.0f));
    EXPECT_EQ(h->uv.x, 0.0f);
    EXPECT_FLOAT_EQ(h->uv.y, float(ht) / 256.0f);
    EXPECT_FALSE(h->flipped);
    const int W = w + 1, H = ht + 1;  // spacing 1, padding 0
    const std::vector<Font::Corner> expected = {{0, H}, {W, 0}};
    std::vector<Font::Corner> corners(font->GetFreeCorners().begin(), font->GetFreeCorners().end());
    if (H > W)
        std::swap(corners[0], corners[1]);
    ASSERT_EQ(corners.size(), 2u);
    EXPECT_EQ(corners[0].x, expected[0].x);
    EXPECT_EQ(corners[0].y, expected[0].y);
    EXPECT_EQ(corners[1].x, expected[1].x);
    EXPECT_EQ(corners[1].y, expected[1].y);
    EXPECT_EQ(h->lastUsedFrame, GetFontFrameCounter());
}

TEST_F(FontTextureTest, AGlyphWiderThanTallIsStoredTurned)
{
    Font* font = MakeSans(32);
    uint32_t width = 0, height = 0;
    int32_t pitch = 0;
    Rectf vert;
    float advance = 0.0f;
    ASSERT_NE(font->RenderGlyph(0x2014, 32, 0, width, height, pitch, vert, advance), nullptr);  // an em dash
    ASSERT_GT(width, height);
    ASSERT_TRUE(Request(*font, "\xE2\x80\x94"));
    const CharacterInfo* dash = Find(*font, 0x2014, 32);
    ASSERT_NE(dash, nullptr);
    EXPECT_TRUE(dash->flipped);
    EXPECT_EQ(std::lround(dash->uv.width * 256.0f), long(height));
    EXPECT_EQ(std::lround(-dash->uv.height * 256.0f), long(width));
    EXPECT_EQ(dash->vert.width, float(width));  // the quad stays upright
    EXPECT_EQ(dash->width, advance);
}

TEST_F(FontTextureTest, TheSpaceTakesAnEmptyQuadAndRepeatedCharactersUploadNothing)
{
    Font* font = MakeSans(16);
    font->SetCharacterPadding(2);
    const int clearUploads = m_Device.uploads;
    ASSERT_TRUE(Request(*font, " Hg\x1f"));
    EXPECT_EQ(m_Device.uploads, clearUploads + 2);  // H and g; nothing for the space
    const CharacterInfo* space = Find(*font, ' ', 16);
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->vert.width, 4.0f);    // 0 grown by the padding
    EXPECT_EQ(space->vert.height, -4.0f);
    EXPECT_GT(space->width, 0.0f);
    EXPECT_EQ(std::lround(space->uv.width * 256.0f), 4);
    EXPECT_EQ(Find(*font, 0x1f, 16), nullptr);  // control characters are never added
    EXPECT_EQ(font->GetCharacterInfos().size(), 3u);
    ASSERT_TRUE(Request(*font, "gH  gH"));
    EXPECT_EQ(m_Device.uploads, clearUploads + 2);
    EXPECT_EQ(font->GetCharacterInfos().size(), 3u);
    // Other sizes and styles are glyphs of their own.
    ASSERT_TRUE(Request(*font, "H", 24, kStyleBold));
    EXPECT_EQ(font->GetCharacterInfos().size(), 4u);
    EXPECT_TRUE(font->HasCharacterInTexture('H', 24, kStyleBold));
    EXPECT_FALSE(font->HasCharacterInTexture('H', 24, kStyleNormal));
}

TEST_F(FontTextureTest, APaddingNoCellCanHoldAddsNothing)
{
    Font* font = MakeSans(16);
    font->SetCharacterPadding(1717859072);
    EXPECT_FALSE(Request(*font, "H"));
    EXPECT_EQ(Find(*font, 'H', 16), nullptr);
}

TEST_F(FontTextureTest, RichTextFormatsRequestTheirOwnSizesAndSkipTheirTags)
{
    Font* font = MakeSans(16);
    // "a<size=30>b</size>c" with its two tags.
    UTF16String text("a<size=30>b</size>c");
    std::vector<TextFormatChange> changes(2);
    changes[0].position = 1;
    changes[0].length = 9;
    changes[0].flags = kFormatSize;
    changes[0].size = 30;
    changes[1].position = 11;
    changes[1].length = 7;
    ASSERT_TRUE(font->RequestCharactersInTexture(text.text, text.length, 0, 0, &changes));
    EXPECT_TRUE(font->HasCharacterInTexture('a', 16, 0));
    EXPECT_TRUE(font->HasCharacterInTexture('b', 30, 0));
    EXPECT_FALSE(font->HasCharacterInTexture('b', 16, 0));
    EXPECT_TRUE(font->HasCharacterInTexture('c', 16, 0));
    EXPECT_FALSE(font->HasCharacterInTexture('<', 16, 0));
    EXPECT_EQ(font->GetCharacterInfos().size(), 3u);
}

TEST_F(FontTextureTest, AFullTextureIsRebuiltWithThisFramesGlyphsThenGrown)
{
    // How many of the glyphs, one request each, fill one 256 x 256 cell (font size 32) at 80 pixels.
    Font* probe = MakeSans(32);
    size_t fit = 0;
    for (; kManyGlyphs[fit] && probe->GetCharacterInfos().size() == fit; ++fit)
    {
        IncrementFontFrameCounter();  // a rebuild then keeps only the new glyph
        ASSERT_TRUE(Request(*probe, std::string(1, kManyGlyphs[fit]).c_str(), 80));
    }
    --fit;
    ASSERT_GT(fit, 12u);
    ASSERT_LT(fit, 40u);

    // An earlier frame's glyphs, then ten of this frame: the glyph that does
    // not fit rebuilds at the same size with this frame's ten and itself.
    Font* font = MakeSans(32);
    ASSERT_TRUE(Request(*font, std::string(kManyGlyphs, kManyGlyphs + fit - 10).c_str(), 80));
    IncrementFontFrameCounter();
    ASSERT_TRUE(Request(*font, std::string(kManyGlyphs + fit - 10, kManyGlyphs + fit).c_str(), 80));
    ASSERT_EQ(font->GetCharacterInfos().size(), fit);
    ASSERT_TRUE(Request(*font, std::string(1, kManyGlyphs[fit]).c_str(), 80));
    EXPECT_EQ(font->GetTextureWidth(), 256u);
    EXPECT_EQ(font->GetTextureHeight(), 256u);
    EXPECT_EQ(font->GetCharacterInfos().size(), 11u);
    EXPECT_TRUE(font->HasCharacterInTexture(uint32_t(kManyGlyphs[fit]), 80, 0));
    EXPECT_TRUE(font->HasCharacterInTexture(uint32_t(kManyGlyphs[fit - 1]), 80, 0));
    EXPECT_FALSE(font->HasCharacterInTexture(uint32_t(kManyGlyphs[0]), 80, 0));

    // A request that does not fit even after the rebuild grows the texture, the height first.
    const std::string request(kManyGlyphs + fit + 1, kManyGlyphs + std::min(std::strlen(kManyGlyphs), 2 * fit + 1));
    ASSERT_GT(request.size() + 11, fit);
    ASSERT_TRUE(Request(*font, request.c_str(), 80));
    EXPECT_EQ(font->GetTextureWidth(), 256u);
    EXPECT_EQ(font->GetTextureHeight(), 512u);
    for (char c : request)
        EXPECT_TRUE(font->HasCharacterInTexture(uint32_t(c), 80, 0)) << c;
    EXPECT_TRUE(font->HasCharacterInTexture(uint32_t(kManyGlyphs[fit - 1]), 80, 0));
}

TEST_F(FontTextureTest, ATextureBeyondTheDeviceLimitFailsWithItsError)
{
    GetGraphicsCaps().maxTextureSize = 256;
    Font* font = MakeSans(16);
    EXPECT_FALSE(Request(*font, kManyGlyphs, 80));
    EXPECT_TRUE(LogContains("Failed to generate dynamic font texture, because all the needed characters do not fit "
                            "onto a single texture. Try using less text or a smaller font size."));
    EXPECT_EQ(font->GetTextureWidth(), 256u);
    EXPECT_EQ(font->GetTextureHeight(), 256u);
    EXPECT_TRUE(font->GetCharacterInfos().empty());
    // A request that fits works again at the limit.
    EXPECT_TRUE(Request(*font, "AB", 16));
}

TEST_F(FontTextureTest, AFontWithoutATextureRefusesRequests)
{
    Font* font = MakeSans(16);
    font->SetTexture(PPtr<Texture>());
    EXPECT_FALSE(Request(*font, "A"));
    EXPECT_TRUE(MakeStaticFont({})->RequestCharactersInTexture(nullptr, 0, 0, 0));
}

TEST_F(FontTextureTest, AFontFinishedWithoutADeviceWaitsForOneAndThenUploads)
{
    // A tool, or the built-in resources loaded before graphics: no device.
    SetGfxDevice(nullptr);
    Font* font = MakeSans(16);
    Texture2D* texture = dynamic_object_cast<Texture2D>(font->GetTexture().Get());
    ASSERT_NE(texture, nullptr);
    EXPECT_FALSE(texture->IsUploaded());
    EXPECT_TRUE(Request(*font, "Hi"));
    EXPECT_FALSE(texture->IsUploaded());
    EXPECT_EQ(m_Device.uploads, 0);

    // Once a device exists the texture starts over on it: cleared, then the glyphs asked for.
    SetGfxDevice(&m_Device);
    EXPECT_TRUE(font->IsWaitingForDevice());
    ASSERT_TRUE(Request(*font, "Hi"));
    EXPECT_TRUE(texture->IsUploaded());
    EXPECT_FALSE(font->IsWaitingForDevice());
    EXPECT_EQ(m_Device.uploads, 3);
    ASSERT_NE(Find(*font, 'H', 16), nullptr);
    ASSERT_NE(Find(*font, 'i', 16), nullptr);
}

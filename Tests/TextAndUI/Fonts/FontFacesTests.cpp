// Dynamic fonts' faces: a font's own data, installed fonts through fontconfig
// (a folder of fonts-dejavu copies the test gives it), the fallback names,
// and one glyph rendered through FreeType.

#include "Runtime/CoreServices/Memory/Allocator.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/TextAndUI/Fonts/InstalledFonts.h"
#include "Tests/TextAndUI/TestSupport/FontTestSupport.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <filesystem>
#include <fstream>

namespace
{
// Checks which FreeType face a dynamic font ends up using and what that face renders. The tests
// build a font from its own data, from family names or from both, then inspect the face cache,
// where faces are keyed by family and style. Lookup goes from the font's own data to installed
// files of the named families and then to the fallback families. The installed font tests run
// against a folder filled through the fixture's file list, so their expected paths follow from
// that list.
bool EndsWith(const std::string& text, const std::string& tail)
{
    // The size test has to come first: with a longer tail the unsigned subtraction would wrap
    // round to a huge offset.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class InstalledFontsTest : public FontTest
{
protected:
    std::vector<std::string> InstalledFonts() override
    {
        // An entry with "=" copies the font on the left under the name on the right. Upper.TTF
        // checks that the extension's case is ignored, while legacy.fon and type1.pfb must be
        // skipped by the scan although their contents are good fonts.
        return {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf=Upper.TTF", "DejaVuSans-BoldOblique.ttf",
                "DejaVuSansCondensed-Bold.ttf", "DejaVuSans-Oblique.ttf=legacy.fon", "DejaVuSans.ttf=type1.pfb"};
    }
};
} // namespace

TEST_F(FontTest, AFontsOwnBoldDataServesThePlainStyleWithoutSyntheticBold)
{
    Font* font = MakeDynamicFont(std::string(kDejaVuFolder) + "DejaVuSans-Bold.ttf", 16);
    FontFaceCache& cache = font->GetFaceCache();
    // One bold file has to be entered under two keys, its real style and the plain style, so that
    // a request for plain text finds it without a search.
    ASSERT_EQ(cache.count(FontRef("DejaVu Sans", kStyleBold)), 1u);
    ASSERT_EQ(cache.count(FontRef("DejaVu Sans", kStyleNormal)), 1u);
    EXPECT_EQ(font->GetFontNames().front(), "DejaVu Sans");
    FT_FaceRec_* plain = FindFaceForCharacter(cache, font->GetFontNames(), font->GetFallbackFonts(), 0, 'A');
    EXPECT_EQ(plain, cache[FontRef("DejaVu Sans", 0)]);
    EXPECT_EQ(GetFaceStyle(plain), uint32_t(kStyleBold));

    // The transform values are 16.16 fixed point: 0x10000 is 1.0, 0x14000 is 1.25 and 0x4000 is
    // 0.25. xx widens the glyph for bold and xy slants it for italic. Asking for plain from a bold
    // face leaves the width at 1.0.
    long xx = 0, xy = 0;
    GetSyntheticStyleTransform(kStyleNormal, GetFaceStyle(plain), xx, xy);
    EXPECT_EQ(xx, 0x10000);
    EXPECT_EQ(xy, 0);
    GetSyntheticStyleTransform(kStyleBold, kStyleNormal, xx, xy);
    EXPECT_EQ(xx, 0x14000);
    GetSyntheticStyleTransform(kStyleItalic, kStyleNormal, xx, xy);
    EXPECT_EQ(xy, 0x4000);
    // Only the part of the style that the face lacks is synthesized: a bold face asked for bold
    // italic is slanted but not widened again.
    GetSyntheticStyleTransform(kStyleBoldAndItalic, kStyleBold, xx, xy);
    EXPECT_EQ(xx, 0x10000);
    EXPECT_EQ(xy, 0x4000);
    // Advances come in 64ths of a pixel and round to the nearest whole one: 480 / 64 is 7.5 and
    // gives 8, while 479 / 64 is about 7.48 and gives 7.
    EXPECT_EQ(RoundGlyphAdvance(480), 8.0f);
    EXPECT_EQ(RoundGlyphAdvance(479), 7.0f);
}

TEST_F(FontTest, GlyphsRenderAtTheirEmHeightAndMonochromeModeGivesTwoLevels)
{
    Font* font = MakeDynamicFont(std::string(kDejaVuFolder) + "DejaVuSans.ttf", 16);
    uint32_t width = 0, height = 0;
    int32_t pitch = 0;
    Rectf vert;
    float advance = 0.0f;
    ASSERT_NE(font->RenderGlyph('H', 12, 0, width, height, pitch, vert, advance), nullptr);
    FT_FaceRec_* face = font->GetFaceCache().begin()->second;
    // Rendering sets the size on the cached face itself, so this reads what the last RenderGlyph
    // call left there.
    EXPECT_EQ(face->size->metrics.y_ppem, 12);
    EXPECT_EQ(vert.width, float(width));
    EXPECT_EQ(vert.height, -float(height));
    EXPECT_GT(advance, 0.0f);
    ASSERT_NE(font->RenderGlyph('H', 0, 0, width, height, pitch, vert, advance), nullptr);
    EXPECT_EQ(face->size->metrics.y_ppem, 16);  // size 0 is the font's own

    font->SetFontRenderingMode(2);
    const uint8_t* pixels = font->RenderGlyph('g', 24, 0, width, height, pitch, vert, advance);
    ASSERT_NE(pixels, nullptr);
    int ink = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            // Rows are pitch bytes apart, which need not equal the width. The 64-bit product also
            // keeps the offset signed, as pitch is.
            const uint8_t value = pixels[int64_t(y) * pitch + x];
            EXPECT_TRUE(value == 0 || value == 255) << int(value);
            ink += value == 255;
        }
    // Without this a blank bitmap would pass the two-level check, because 0 is one of the allowed
    // values.
    EXPECT_GT(ink, 0);

    // An unknown mode is reported but must still yield a bitmap.
    font->SetFontRenderingMode(7);
    EXPECT_NE(font->RenderGlyph('g', 24, 0, width, height, pitch, vert, advance), nullptr);
    EXPECT_TRUE(LogContains("Unknown font rendering mode."));
}

TEST_F(FontTest, DamagedFontDataFallsBackToTheInstalledFontOfItsName)
{
    const std::string path = m_Folder / "cut.ttf";
    std::vector<char> data = ReadFontFile(std::string(kDejaVuFolder) + "DejaVuSans.ttf");
    data.resize(300);
    // The stream is a temporary that closes at the end of this statement, so the 300 bytes are on
    // disk before the font reads the file.
    std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
    Font* font = MakeDynamicFont(path, 16, {"DejaVu Sans"});
    EXPECT_TRUE(LogContains("Failed to load font from memory"));
    uint32_t width = 0, height = 0;
    int32_t pitch = 0;
    Rectf vert;
    float advance = 0.0f;
    EXPECT_NE(font->RenderGlyph('Z', 20, 0, width, height, pitch, vert, advance), nullptr);
    EXPECT_EQ(font->GetFaceCache().count(FontRef("DejaVu Sans", 0)), 1u);
}

TEST_F(FontTest, FreeTypesMemoryIsCountedUnderTheFontLabel)
{
    Allocator* allocator = GetMemoryManager().GetAllocator(kMemFont);
    ASSERT_NE(allocator, nullptr);
    const size_t before = allocator->GetAllocatedBytes();
    Font* font = MakeDynamicFont(std::string(kDejaVuFolder) + "DejaVuSans.ttf", 16);
    const size_t withFace = allocator->GetAllocatedBytes();
    // The font's own bytes alone cannot satisfy this strict bound; something more, such as the
    // opened face, has to be counted under the label too.
    EXPECT_GT(withFace, before + font->GetFontData().size());
    Destroy(font);
    EXPECT_LT(allocator->GetAllocatedBytes(), withFace);
}

TEST_F(FontTest, ACharacterNoNamedFontHasComesFromTheFirstFallbackFamily)
{
    EXPECT_EQ(GetSystemFallbackFontNames().size(), 7u);
    EXPECT_EQ(GetSystemFallbackFontNames()[0], "DejaVu Sans");  // fontconfig's family for "Arial" here
    // With no data of its own and a family that is not installed, the font can only get 'A' from
    // the fallback names.
    Font* font = MakeDynamicFont("", 16, {"No Such Family"});
    uint32_t width = 0, height = 0;
    int32_t pitch = 0;
    Rectf vert;
    float advance = 0.0f;
    EXPECT_NE(font->RenderGlyph('A', 16, 0, width, height, pitch, vert, advance), nullptr);
    EXPECT_EQ(font->GetFaceCache().count(FontRef("DejaVu Sans", 0)), 1u);
    // The name that was not found is remembered as such only when an installed file failed to open.
    EXPECT_EQ(font->GetFaceCache().count(FontRef("No Such Family", 0)), 0u);
}

TEST_F(InstalledFontsTest, TheFoldersKeepFontFilesOfAnyCaseAndTheMapPrefersCanonicalStyleNames)
{
    std::vector<EngineString> files;
    ScanFontFolders(files);
    std::vector<std::string> names;
    for (const EngineString& file : files)
        names.push_back(std::filesystem::path(file.c_str()).filename());
    // The expected order is by byte value: '-' sorts before '.', and '.' before 'C'.
    EXPECT_EQ(names, (std::vector<std::string>{"DejaVuSans-BoldOblique.ttf", "DejaVuSans.ttf",
                                               "DejaVuSansCondensed-Bold.ttf", "Upper.TTF"}));

    // The two bold files share (DejaVu Sans, bold): "Bold" wins over "Condensed Bold" in either order.
    const EngineString bold = m_Folder.Engine("fonts/Upper.TTF");
    const EngineString condensed = m_Folder.Engine("fonts/DejaVuSansCondensed-Bold.ttf");
    // The third order adds the same file twice, so a duplicate must not disturb the choice either.
    for (const auto& order : {std::vector<EngineString>{bold, condensed}, std::vector<EngineString>{condensed, bold},
                              std::vector<EngineString>{bold, bold, condensed}})
    {
        InstalledFontMap map;
        for (const EngineString& file : order)
            AddFontFileToMap(map, file);
        EXPECT_EQ(map[FontRef("DejaVu Sans", kStyleBold)].path, bold);
    }

    EXPECT_TRUE(EndsWith(GetInstalledFontFile(FontRef("DejaVu Sans", kStyleBoldAndItalic)).path.c_str(),
                         "BoldOblique.ttf"));
    EXPECT_TRUE(EndsWith(GetInstalledFontFile(FontRef("DejaVu Sans", kStyleNormal)).path.c_str(), "DejaVuSans.ttf"));
    // The only plain oblique copy is named legacy.fon, which the scan skips. The lookup then
    // returns an empty path instead of a near style, and the next line shows that family names
    // match by exact case.
    EXPECT_TRUE(GetInstalledFontFile(FontRef("DejaVu Sans", kStyleItalic)).path.empty());
    EXPECT_TRUE(GetInstalledFontFile(FontRef("dejavu sans", kStyleNormal)).path.empty());
}

TEST_F(InstalledFontsTest, AStyleWordInANameFindsTheStyledFace)
{
    Font* font = MakeDynamicFont("", 16, {"DejaVu Sans Bold"});
    FT_FaceRec_* face = FindFaceForCharacter(font->GetFaceCache(), font->GetFontNames(), font->GetFallbackFonts(),
                                             kStyleNormal, 'A');
    ASSERT_NE(face, nullptr);
    // The request was for the plain style, so the bold face can only come from the word "Bold" in
    // the name.
    EXPECT_EQ(GetFaceStyle(face), uint32_t(kStyleBold));
}

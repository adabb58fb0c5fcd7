// The font asset: its glyph lookups, its stored form through every reader,
// old grid fonts, and a dynamic font's stored glyphs.

#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Tests/TextAndUI/TestSupport/FontTestSupport.h"

#include <cmath>
#include <cstring>

namespace
{
// Only the fields the lookups need are filled in. The height of -8 is negative because glyph
// rectangles here run downward from their top edge; uv is left as the constructor sets it.
CharacterInfo Record(int index, float width, int size = 0, int style = 0)
{
    CharacterInfo info;
    info.index = index;
    info.width = width;
    info.size = size;
    info.style = style;
    info.vert = Rectf(0.0f, 0.0f, width, -8.0f);
    return info;
}

// Returns the object's stored bytes without any type tree, so the reader has to know the layout by
// other means.
dynamic_array<UInt8> WriteStreamed(Object& object)
{
    dynamic_array<UInt8> bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<false> write(kReadWriteFromSerializedFile);
    write.GetCache().Open(&memory);
    object.TransferWithStreamedBinaryWrite(write);
    // Finishing comes before the return, so that whatever the cache still holds is in the array
    // the caller gets.
    write.GetCache().FinishWriting();
    return bytes;
}

// Reads with the streamed reader, or through the type tree the class's code builds.
void Read(Object& object, const dynamic_array<UInt8>& bytes, bool typeTreeChecked)
{
    MemoryCacheReader memory(bytes.data(), bytes.size(), 4096);
    if (typeTreeChecked)
    {
        // The tree is built from the object's own present code, so it describes the same layout
        // the writer used. This path therefore tests the checked reader on matching data;
        // ReadOldFont covers a layout that differs.
        TypeTree tree;
        ProxyTransfer proxy(tree, kReadWriteFromSerializedFile, &object, 0);
        object.TransferWithProxyTransfer(proxy);
        SafeBinaryRead read;
        read.Start(tree, 0, bytes.size(), kReadWriteFromSerializedFile).Open(&memory, 0, bytes.size());
        object.TransferWithSafeBinaryRead(read);
        read.GetCache().Finish();
    }
    else
    {
        StreamedBinaryRead<false> read(kReadWriteFromSerializedFile);
        read.GetCache().Open(&memory, 0, bytes.size());
        object.TransferWithStreamedBinaryRead(read);
        read.GetCache().Finish();
    }
}

// A font as an old build stored it: version 3 with a grid of cells.
struct GridFontVersion3
{
    // The struct names its class "Font", so that its record stands for a stored font despite the
    // C++ name.
    static const char* GetClassStringStatic() { return "Font"; }
    EngineString m_Name = "Pixel";
    int32_t m_AsciiStartOffset = 32;
    float m_Kerning = 1.0f;
    float m_LineSpacing = 1.0f;
    int32_t m_CharacterSpacing = 1;
    int32_t m_CharacterPadding = 0;
    int32_t m_ConvertCase = 0;
    PPtr<Material> m_DefaultMaterial;
    std::vector<CharacterInfo> m_CharacterRects;
    PPtr<Texture> m_Texture;
    float m_PixelScale = 0.1f;
    bool m_GridFont = true;
    int32_t m_FontCountX = 16;
    int32_t m_FontCountY = 8;
    std::vector<std::pair<int32_t, float>> m_PerCharacterKerning;

    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(3);
        // This order is the byte order of the record, and the names go into the type tree that the
        // checked reader works from. Changing either gives a record that is no longer the old
        // form.
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_AsciiStartOffset, "m_AsciiStartOffset");
        transfer.Transfer(m_Kerning, "m_Kerning");
        transfer.Transfer(m_LineSpacing, "m_LineSpacing");
        transfer.Transfer(m_CharacterSpacing, "m_CharacterSpacing");
        transfer.Transfer(m_CharacterPadding, "m_CharacterPadding");
        transfer.Transfer(m_ConvertCase, "m_ConvertCase");
        transfer.Transfer(m_DefaultMaterial, "m_DefaultMaterial");
        transfer.Transfer(m_CharacterRects, "m_CharacterRects");
        transfer.Transfer(m_Texture, "m_Texture");
        transfer.Transfer(m_PixelScale, "m_PixelScale");
        transfer.Transfer(m_GridFont, "m_GridFont");
        // The bool before this takes one byte; aligning pads it so that the next integer starts on
        // a four-byte boundary.
        transfer.Align();
        transfer.Transfer(m_FontCountX, "m_FontCountX");
        transfer.Transfer(m_FontCountY, "m_FontCountY");
        transfer.Transfer(m_PerCharacterKerning, "m_PerCharacterKerning");
    }
};

// The old record read into a new font through its stored type tree.
void ReadOldFont(Font& font, GridFontVersion3& old)
{
    // The tree and the bytes both come from the Transfer of the old struct, so they agree with
    // each other while differing from what Font stores now. The font is then read through that
    // tree, which lets it find old fields such as the grid counts. All three transfers use the
    // same flags, since flags can change what is written.
    TypeTree tree;
    ProxyTransfer proxy(tree, kNoTransferInstructionFlags, &old, 0);
    proxy.TransferObjectRoot(old);
    dynamic_array<UInt8> bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<false> write(kNoTransferInstructionFlags);
    write.GetCache().Open(&memory);
    write.TransferObjectRoot(old);
    write.GetCache().FinishWriting();
    MemoryCacheReader reader(bytes.data(), bytes.size(), 4096);
    SafeBinaryRead read;
    read.Start(tree, 0, bytes.size(), kNoTransferInstructionFlags).Open(&reader, 0, bytes.size());
    font.TransferWithSafeBinaryRead(read);
    read.GetCache().Finish();
}
} // namespace

TEST_F(FontTest, CachedRecordsAreNumberedByPositionAndDuplicatesResolveByTheirTable)
{
    // Two records have index -1, at positions 0 and 5, and take those positions as their index.
    // Codes 65 and 300 each appear twice with different widths, so the width returned tells which
    // duplicate won.
    Font::CharacterInfos records = {Record(-1, 1.0f), Record(65, 2.0f), Record(65, 3.0f), Record(300, 4.0f),
                                    Record(300, 5.0f), Record(-1, 6.0f)};
    Font* font = MakeStaticFont(records);
    EXPECT_EQ(font->GetCharacterInfos()[0].index, 0);
    EXPECT_EQ(font->GetCharacterInfos()[5].index, 5);
    EXPECT_EQ(font->GetCharacterWidth(0, 0, 0), 1.0f);
    EXPECT_EQ(font->GetCharacterWidth(5, 0, 0), 6.0f);
    EXPECT_EQ(font->GetCharacterWidth(65, 0, 0), 3.0f);   // the later ascii record
    EXPECT_EQ(font->GetCharacterWidth(300, 0, 0), 4.0f);  // the earlier other record
    // A code with no record has width 0 and is not an error.
    EXPECT_EQ(font->GetCharacterWidth(301, 0, 0), 0.0f);
    EXPECT_FALSE(font->HasCharacterInTexture(7, 0, 0));  // an empty ascii slot is not a glyph
    EXPECT_TRUE(font->HasCharacter(300, 0, 0));
}

TEST_F(FontTest, CaseConversionLooksUpTheLowByteInUpperCase)
{
    // The second argument turns on case conversion. The two records are 'A' (0x41) and 0x2D, so
    // each lookup below must be converted to find one.
    Font* font = MakeStaticFont({Record('A', 7.0f), Record(0x2D, 9.0f)}, 1);
    EXPECT_EQ(font->GetCharacterWidth('a', 0, 0), 7.0f);
    // 0x161 has the low byte 0x61, which is 'a' and becomes 'A', hence 7. 0x4E2D has the low byte
    // 0x2D, which has no upper case and is looked up as it is, hence 9.
    EXPECT_EQ(font->GetCharacterWidth(0x161, 0, 0), 7.0f);
    EXPECT_EQ(font->GetCharacterWidth(0x4E2D, 0, 0), 9.0f);
}

TEST_F(FontTest, StaticFontsAnswerOtherSizesAndStylesAsTheirOwnWithAnError)
{
    Font* font = MakeStaticFont({Record('A', 7.0f)});
    font->SetFontSize(12);
    font->SetLineSpacing(14.0f);
    // Size 12 is the font's own, so asking for it is no override and logs nothing. This must be
    // checked before the next call, which does log.
    EXPECT_EQ(font->GetCharacterWidth('A', 12, 0), 7.0f);
    EXPECT_TRUE(CapturedLog().empty());
    EXPECT_EQ(font->GetCharacterWidth('A', 20, 1), 7.0f);
    EXPECT_TRUE(LogContains("Font size and style overrides are only supported for dynamic fonts."));
    // Size 0 stands for the font's own size and gives the spacing as set. Size 24 is twice 12, so
    // 14 scales to 28.
    EXPECT_EQ(font->GetLineSpacing(0), 14.0f);
    EXPECT_EQ(font->GetLineSpacing(24), 28.0f);
    // The call logs its own message and leaves the names unchanged, which is why the list is still
    // empty.
    font->SetFontNames({"Other"});
    EXPECT_TRUE(LogContains("Font.names can only be set for dynamic fonts."));
    EXPECT_TRUE(font->GetFontNames().empty());
}

TEST_F(FontTest, AGridFontOfAnOldBuildBecomesOneRecordPerCell)
{
    Texture2D* texture =
        static_cast<Texture2D*>(Object::CreateByClassID(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
    texture->Reset();
    // A texture of 256 by 128 pixels under the old font's 16 by 8 cells makes each cell 16 by 16
    // pixels, the 16 that the checks below use.
    ASSERT_TRUE(texture->InitTexture(256, 128, kTexFormatAlpha8, 0, 1));
    m_Made.push_back(texture);
    GridFontVersion3 old;
    old.m_Texture = texture;
    // Keys are character codes, and the first cell is code 32, so 33 belongs to record 1 and 40 to
    // record 8. Code 33 is given twice to show that the last pair wins.
    old.m_PerCharacterKerning = {{33, 0.5f}, {40, 0.25f}, {33, 0.75f}};
    Font* font = static_cast<Font*>(Object::CreateByClassID(ClassID(Font), 0, kMemBaseObject, kCreateObjectDefault));
    m_Made.push_back(font);
    font->Reset();
    ReadOldFont(*font, old);
    font->FinishLoading(kDidLoadFromDisk);

    // The result, 0.0625, replaces the 0.1 stored in the old record.
    EXPECT_FLOAT_EQ(font->GetPixelScale(), 16.0f / 256.0f);
    ASSERT_EQ(font->GetCharacterInfos().size(), 128u);
    for (const CharacterInfo& info : font->GetCharacterInfos())
    {
        EXPECT_EQ(info.vert.width, 16.0f);
        EXPECT_EQ(info.vert.height, -16.0f);
    }
    // Each factor scales the cell width: 0.75 gives 12 pixels and 0.25 gives 4. Record 2 has no
    // pair and keeps the full 16.
    EXPECT_FLOAT_EQ(font->GetCharacterInfos()[1].width, 0.75f * 16.0f);  // the last pair of '!'
    EXPECT_FLOAT_EQ(font->GetCharacterInfos()[8].width, 0.25f * 16.0f);
    EXPECT_FLOAT_EQ(font->GetCharacterInfos()[2].width, 16.0f);
    // Records run row by row, so 17 is 16 + 1. Rows count from the top of the texture while v
    // counts from the bottom, so y is the lower edge of the second row: 1 - 1/8 - 1/8 = 0.75.
    const Rectf& second = font->GetCharacterInfos()[17].uv;  // row 1, column 1
    EXPECT_FLOAT_EQ(second.x, 1.0f / 16.0f);
    EXPECT_FLOAT_EQ(second.y, 1.0f - 1.0f / 8.0f - 1.0f / 8.0f);
    // The stored line spacing of 1 becomes 16 pixels, the height of one cell.
    EXPECT_FLOAT_EQ(font->GetLineSpacing(), 16.0f);
}

TEST_F(FontTest, AGridOfDamagedCellCountsIsReadAsNoGrid)
{
    // The cases are a negative count, a product of 4.9 billion that does not fit in 32 bits, and a
    // count of zero that would make a division by columns fail.
    for (const auto& [columns, rows] : {std::pair{-3, 8}, std::pair{70000, 70000}, std::pair{0, 4}})
    {
        // Clears the log on each round, so that a message from an earlier case cannot satisfy this
        // one.
        StartLogCapture();
        GridFontVersion3 old;
        old.m_FontCountX = columns;
        old.m_FontCountY = rows;
        Font* font = static_cast<Font*>(Object::CreateByClassID(ClassID(Font), 0, kMemBaseObject, kCreateObjectDefault));
        m_Made.push_back(font);
        font->Reset();
        ReadOldFont(*font, old);
        font->FinishLoading(kDidLoadFromDisk);
        EXPECT_TRUE(font->GetCharacterInfos().empty()) << columns << " x " << rows;
        EXPECT_TRUE(LogContains("is damaged")) << columns << " x " << rows;
        // The stored 0.1 stays, since no cell size could be worked out to replace it.
        EXPECT_FLOAT_EQ(font->GetPixelScale(), 0.1f);
    }
}

TEST_F(FontTest, RecordsRoundTripThroughEveryReaderAndADynamicFontStoresNone)
{
    Font* font = MakeStaticFont({Record(65, 7.0f), Record(300, 4.0f, 0, 0)});
    // The fields are given distinct values, so that one lost or misplaced by a reader shows up
    // below. The negative uv height checks that signs survive.
    font->GetCharacterInfosForWriting()[1].flipped = true;
    font->GetCharacterInfosForWriting()[1].uv = Rectf(0.25f, 0.5f, 0.125f, -0.25f);
    // The same two letters appear in both orders with different values, because a kerning pair is
    // ordered: 86 then 65 must give -1.5, not -2.
    font->GetKerningValues().pairs = {{{65, 86}, -2.0f}, {{86, 65}, -1.5f}};
    font->SetFontSize(16);
    font->GetFontNamesForWriting() = {"Alpha", "Beta"};
    font->SetFontRenderingMode(2);
    const dynamic_array<UInt8> bytes = WriteStreamed(*font);
    for (bool typeTree : {false, true})
    {
        Font* copy = MakeStaticFont({});
        Read(*copy, bytes, typeTree);
        // The read replaces the records of a font made with none, so the lookup tables are rebuilt
        // before widths are asked for.
        copy->CacheRects();
        ASSERT_EQ(copy->GetCharacterInfos().size(), 2u) << typeTree;
        EXPECT_TRUE(copy->GetCharacterInfos()[1].flipped);
        EXPECT_EQ(copy->GetCharacterInfos()[1].uv.height, -0.25f);
        EXPECT_EQ(copy->GetCharacterWidth(300, 0, 0), 4.0f);
        EXPECT_EQ(copy->GetKerningForPair(86, 65), -1.5f);
        // A pair that is not in the table has no kerning and gives 0.
        EXPECT_EQ(copy->GetKerningForPair(65, 65), 0.0f);
        EXPECT_EQ(copy->GetFontSize(), 16);
        EXPECT_EQ(copy->GetFontNames().size(), 2u);
        EXPECT_EQ(copy->GetFontRenderingMode(), 2);
    }

    // A dynamic font writes no records, and ignores stored ones.
    font->SetConvertCase(kDynamicFont);
    const dynamic_array<UInt8> dynamicBytes = WriteStreamed(*font);
    Font* fromDynamic = MakeStaticFont({});
    // The receiving font starts out static and learns that it is dynamic from the bytes
    // themselves.
    Read(*fromDynamic, dynamicBytes, false);
    EXPECT_TRUE(fromDynamic->GetCharacterInfos().empty());
    // The static font's bytes marked dynamic: m_ConvertCase follows the empty name and five fields.
    dynamic_array<UInt8> marked = bytes;
    const int32_t dynamicMark = kDynamicFont;
    // The empty name takes 4 bytes for its length and the five fields 4 each, so the offset is 4 +
    // 20 = 24. Naming the font or adding a field before m_ConvertCase would move it.
    std::memcpy(&marked[24], &dynamicMark, 4);
    // The font already holds record 70, while the marked bytes hold 65 and 300. Keeping just 70
    // shows that stored records are ignored without clearing those the font has.
    Font* dynamic = MakeStaticFont({Record(70, 1.0f)});
    Read(*dynamic, marked, false);
    EXPECT_TRUE(dynamic->IsDynamic());
    ASSERT_EQ(dynamic->GetCharacterInfos().size(), 1u);
    EXPECT_EQ(dynamic->GetCharacterInfos()[0].index, 70);
}

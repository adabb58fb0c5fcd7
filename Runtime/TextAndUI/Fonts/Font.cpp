/*
 * Holds a font's character records and answers queries about glyphs, widths, line spacing and
 * kerning. After Transfer has read the stored form, FinishLoading scales old grid fonts and has
 * CacheRects copy the records into two lookups: a 256-entry table for characters of default size
 * and style, and a list sorted by index, size and style. FindCharacter searches both for the glyph
 * and width queries. The lookups hold copies, so a change to m_CharacterRects shows only after
 * CacheRects has run again.
 */
#include "Runtime/TextAndUI/Fonts/Font.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/TextAndUI/Text/TextMesh.h"
#include "Runtime/Textures/Texture.h"

#include <algorithm>
#include <cmath>
#include <limits>

IMPLEMENT_CLASS_HAS_INIT(Font)
IMPLEMENT_OBJECT_SERIALIZE(Font)

namespace
{
int s_FontFrameCounter = 0;

// Old grid fonts name at most one cell per 16-bit character.
constexpr int64_t kMaxGridCells = 65536;
} // namespace

int GetFontFrameCounter()
{
    return s_FontFrameCounter;
}

void IncrementFontFrameCounter()
{
    ++s_FontFrameCounter;
}

// The kerning table is a "map" of ((first, second), value) in stored order.
template <>
struct SerializeTraits<KerningValues> : serialize_detail::ArrayTraitsBase<KerningPair>
{
    typedef KerningValues value_type;
    typedef KerningPair element_type;
    static const char* GetTypeString() { return "map"; }
    static constexpr bool IgnoreTypeInSafeRead() { return true; }
    template <class TransferFunction>
    static void Transfer(value_type& data, TransferFunction& transfer)
    {
        transfer.TransferSTLStyleArray(data.pairs, kNoTransferMetaFlags);
    }
};

// Size and style are not part of the stored record. The index goes through an unsigned reference,
// so -1 is passed as 4294967295.
template <class TransferFunction>
void CharacterInfo::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(reinterpret_cast<UInt32&>(index), "index");
    transfer.Transfer(uv, "uv");
    transfer.Transfer(vert, "vert");
    transfer.Transfer(width, "width");
    transfer.Transfer(flipped, "flipped");
    transfer.Align();
    // Records from before the advance existed advanced by the quad's width.
    if (!transfer.IsCurrentVersion())
        width = vert.width;
}
// Tools and tests write character records on their own, and an optimised
// build inlines every use inside this file, so each back-end is emitted here.
template void CharacterInfo::Transfer(SafeBinaryRead&);
template void CharacterInfo::Transfer(StreamedBinaryRead<true>&);
template void CharacterInfo::Transfer(StreamedBinaryRead<false>&);
template void CharacterInfo::Transfer(StreamedBinaryWrite<false>&);
template void CharacterInfo::Transfer(ProxyTransfer&);
template void CharacterInfo::Transfer(RemapPPtrTransfer&);

// Compares index, then size, then style, with index and style as unsigned, so an index of -1 sorts
// last. InsertIntoLookup and FindCharacter both rely on this order.
bool CharacterInfo::operator<(const CharacterInfo& other) const
{
    if (uint32_t(index) != uint32_t(other.index))
        return uint32_t(index) < uint32_t(other.index);
    if (size != other.size)
        return size < other.size;
    return uint32_t(style) < uint32_t(other.style);
}

Font::Font(MemoryLabel label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_AsciiStartOffset(0), m_Kerning(1.0f), m_LineSpacing(0.1f), m_CharacterSpacing(1),
      m_CharacterPadding(0), m_ConvertCase(0), m_PixelScale(0.1f), m_FontData(kMemFont), m_FontSize(0),
      m_Ascent(0.0f), m_DefaultStyle(0), m_FontRenderingMode(0), m_AsciiLookup(256),
      m_TextureWidth(256), m_TextureHeight(256), m_CellSize(1), m_CellIndex(0)
{
    ResetPacker();
}

Font::~Font()
{
    CloseFaces();
}

void Font::InitializeClass()
{
    InitializeFreeType();
}

void Font::CleanupClass()
{
    CleanupFreeType();
}

void Font::CloseFaces()
{
    for (auto& entry : m_FaceCache)
        CloseFace(entry.second);
    m_FaceCache.clear();
}

void Font::Reset()
{
    Super::Reset();
    m_Kerning = 1.0f;
    m_LineSpacing = 0.1f;
    m_AsciiStartOffset = 0;
    m_ConvertCase = 0;
}

// Turns an old grid font into ordinary character records, one per cell. Sizes are still in cells
// here, because the texture's width is not consulted yet. m_PixelScale is left as minus the column
// count, and that negative value makes FinishLoading call ResolveGridPixelScale.
template <class TransferFunction>
void Font::TransferGridFont(TransferFunction& transfer)
{
    bool grid = false;
    transfer.Transfer(grid, "m_GridFont");
    if (!grid)
        return;
    int32_t columns = 0, rows = 0;
    transfer.Transfer(columns, "m_FontCountX");
    transfer.Transfer(rows, "m_FontCountY");
    std::vector<std::pair<int32_t, float>> advances;
    transfer.Transfer(advances, "m_PerCharacterKerning");
    // Multiplied in 64 bits, because a product such as 65536 x 65536 does not fit an int and could
    // slip past the limit.
    if (columns <= 0 || rows <= 0 || int64_t(columns) * rows > kMaxGridCells)
    {
        ErrorStringObject(Format("The grid font '%s' is damaged: %d x %d cells. It is read as a font without a grid.",
                                 GetName(), columns, rows),
                          GetInstanceID());
        return;
    }
    const int cells = columns * rows;
    std::vector<float> widths(size_t(cells), 1.0f);
    for (const auto& advance : advances)
    {
        // Advances are listed by character code: with a start offset of 32, code 65 is cell 33.
        // Codes outside the grid are dropped, and of two entries for one cell the later counts.
        const int64_t cell = int64_t(advance.first) - m_AsciiStartOffset;
        if (cell >= 0 && cell < cells)
            widths[size_t(cell)] = advance.second;
    }
    m_PixelScale = -float(columns);
    for (int i = 0; i < cells; ++i)
    {
        CharacterInfo info;
        info.index = i;
        // Cells run left to right from the top row, while v is counted from the bottom. In a 4 x 4
        // grid cell 5 is column 1, row 1, so u = 0.25 and v = 1 - 0.25 - 0.25 = 0.5.
        info.uv = Rectf(float(i % columns) / float(columns), 1.0f - float(i / columns) / float(rows) - 1.0f / float(rows),
                        1.0f / float(columns), 1.0f / float(rows));
        info.vert = Rectf(0.0f, 0.0f, 1.0f, -1.0f);
        info.width = widths[size_t(i)];
        m_CharacterRects.push_back(info);
    }
}

template <class TransferFunction>
void Font::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(4);
    transfer.Transfer(m_AsciiStartOffset, "m_AsciiStartOffset");
    transfer.Transfer(m_Kerning, "m_Kerning");
    transfer.Transfer(m_LineSpacing, "m_LineSpacing");
    transfer.Transfer(m_CharacterSpacing, "m_CharacterSpacing");
    transfer.Transfer(m_CharacterPadding, "m_CharacterPadding");
    transfer.Transfer(m_ConvertCase, "m_ConvertCase");
    transfer.Transfer(m_DefaultMaterial, "m_DefaultMaterial");
    // A dynamic font's glyphs belong to its texture of this run: none are
    // stored, and stored ones are not taken.
    if (m_ConvertCase == kDynamicFont && !transfer.IsRemapPPtrTransfer())
    {
        CharacterInfos unused;
        transfer.Transfer(unused, "m_CharacterRects");
    }
    else
        transfer.Transfer(m_CharacterRects, "m_CharacterRects");
    transfer.Transfer(m_Texture, "m_Texture", kMetaFlagHidden);
    transfer.Transfer(m_KerningValues, "m_KerningValues", kMetaFlagHidden);
    // Version 1 data holds the spacing less one: 0.1 there becomes 1.1.
    if (transfer.IsVersion(1))
        m_LineSpacing += 1.0f;
    transfer.Transfer(m_PixelScale, "m_PixelScale", kMetaFlagHidden);
    // Has to follow m_PixelScale, which it overwrites, and m_AsciiStartOffset, which it subtracts
    // from the codes.
    if (transfer.IsVersionAtMost(3))
        TransferGridFont(transfer);
    transfer.Align();
    transfer.Transfer(m_FontData, "m_FontData", kMetaFlagHidden);
    // The size is stored as a float but kept as an int, so it goes through a local that is copied
    // back only when reading: 13.7 becomes 13.
    float fontSize = float(m_FontSize);
    transfer.Transfer(fontSize, "m_FontSize", kMetaFlagHidden);
    if (transfer.IsReading())
    {
        // Truncated toward zero; values no int holds (NaN, huge) count as 0.
        m_FontSize = std::fabs(fontSize) < 2147483520.0f ? int32_t(fontSize) : 0;
    }
    transfer.Transfer(m_Ascent, "m_Ascent", kMetaFlagHidden);
    transfer.Transfer(m_DefaultStyle, "m_DefaultStyle", kMetaFlagHidden);
    transfer.Transfer(m_FontNames, "m_FontNames", kMetaFlagHidden);
    transfer.Transfer(m_FallbackFonts, "m_FallbackFonts", kMetaFlagHidden);
    transfer.Align();
    transfer.Transfer(m_FontRenderingMode, "m_FontRenderingMode");
}

// Completes TransferGridFont once the texture can be asked. With 16 columns and a texture 256 wide
// the scale becomes 16 / 256 = 0.0625, a cell measures 16 and a width of 1 grows to 16. The scale
// ends up positive, so a later FinishLoading does not scale again.
void Font::ResolveGridPixelScale()
{
    Texture* texture = m_Texture;
    if (!texture)
    {
        if (Material* material = m_DefaultMaterial)
            texture = material->GetTexture(FastPropertyName("_MainTex"));
    }
    // A texture of no width says nothing of the cells' size.
    if (texture && texture->GetDataWidth() > 0)
        m_PixelScale = -m_PixelScale / float(texture->GetDataWidth());
    else
        m_PixelScale = 1.0f;
    const float cell = 1.0f / m_PixelScale;
    for (CharacterInfo& info : m_CharacterRects)
    {
        info.vert = Rectf(0.0f, 0.0f, cell, -cell);
        info.width = info.width / m_PixelScale;
    }
    m_LineSpacing = m_LineSpacing / m_PixelScale;
}

void Font::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // Must come before CacheRects, which copies the records: the lookups would otherwise keep
    // sizes measured in cells.
    if (m_PixelScale < 0.0f)
        ResolveGridPixelScale();
    CacheRects();
    if (IsDynamic())
    {
        if (m_FontNames.empty())
        {
            ErrorStringObject("Font does not contain font names!", GetInstanceID());
            m_FontNames.push_back("Arial");
        }
        LoadFontDataFace();
        ResetCachedTexture();
    }
    // A font changed from code: the texts showing it are laid out again.
    if (!(loadMode & kDidLoadFromDisk))
        TextMesh::RebuildAllTextMeshes();
}

void Font::InsertIntoLookup(const CharacterInfo& info)
{
    // Inserting at the lower bound keeps the list sorted, which the binary search in FindCharacter
    // needs.
    const auto at = std::lower_bound(m_CharacterLookup.begin(), m_CharacterLookup.end(), info);
    if (at != m_CharacterLookup.end() && !(info < *at))
        return;  // the first record of a key wins
    m_CharacterLookup.insert(at, info);
}

void Font::CacheRects()
{
    m_AsciiLookup.assign(256, CharacterInfo());
    m_CharacterLookup.clear();
    for (size_t i = 0; i < m_CharacterRects.size(); ++i)
    {
        CharacterInfo& info = m_CharacterRects[i];
        if (info.index == -1)
            info.index = int32_t(i);
        // In the table a later record replaces an earlier one, unlike in the sorted list. A
        // negative index becomes large as unsigned and so goes to the list.
        if (uint32_t(info.index) < 256 && info.size == 0 && info.style == 0)
            m_AsciiLookup[size_t(info.index)] = info;
        else
            InsertIntoLookup(info);
    }
}

void Font::SetCharacterInfos(const CharacterInfos& infos)
{
    m_CharacterRects = infos;
    CacheRects();
}

void Font::SetFontNames(const FontNames& names)
{
    if (!IsDynamic())
    {
        ErrorStringObject("Font.names can only be set for dynamic fonts.", GetInstanceID());
        return;
    }
    if (names == m_FontNames)
        return;
    m_FontNames = names;
    ResetCachedTexture();
}

// Returns a pointer into one of the lookups, good only until that lookup changes, or null. Without
// presenceOnly an index below 256 at default size and style gives its table entry even when blank;
// with it, a width of 0 there does not count as present.
const CharacterInfo* Font::FindCharacter(uint32_t code, int size, uint32_t style, bool presenceOnly) const
{
    // Case conversion works on the low byte alone: mode 1 turns 'a' (97) into 'A' (65), mode 2
    // does the reverse.
    if (m_ConvertCase == 1 || m_ConvertCase == 2)
    {
        uint8_t byte = uint8_t(code & 0xFF);
        if (m_ConvertCase == 1 && byte >= 'a' && byte <= 'z')
            byte = uint8_t(byte - 'a' + 'A');
        else if (m_ConvertCase == 2 && byte >= 'A' && byte <= 'Z')
            byte = uint8_t(byte - 'A' + 'a');
        code = uint32_t(int32_t(int8_t(byte)));
    }
    // The subtraction wraps instead of going negative: code 10 with offset 32 gives 4294967274,
    // which fails the table's range test.
    const uint32_t index = code - uint32_t(m_AsciiStartOffset);
    // The font's own size is looked up as size 0. Doing this before the override check lets a font
    // that is not dynamic be asked for its own size without an error.
    if (size == m_FontSize)
        size = 0;
    if (!IsDynamic() && (size != 0 || style != 0))
    {
        ErrorStringObject("Font size and style overrides are only supported for dynamic fonts.", GetInstanceID());
        size = 0;
        style = 0;
    }
    if (index < 256 && size == 0 && style == 0)
    {
        const CharacterInfo& info = m_AsciiLookup[index];
        if (!presenceOnly || info.width != 0.0f)
            return &info;
    }
    CharacterInfo key;
    key.index = int32_t(index);
    key.size = size;
    key.style = int32_t(style);
    const auto at = std::lower_bound(m_CharacterLookup.begin(), m_CharacterLookup.end(), key);
    if (at != m_CharacterLookup.end() && !(key < *at))
        return &*at;
    return nullptr;
}

void Font::GetCharacterRenderInfo(uint32_t code, int size, uint32_t style, Rectf& vert, Rectf& uv, bool& flipped) const
{
    if (const CharacterInfo* info = FindCharacter(code, size, style, false))
    {
        vert = info->vert;
        uv = info->uv;
        flipped = info->flipped;
        return;
    }
    vert = Rectf();
    uv = Rectf();
    flipped = false;
}

float Font::GetCharacterWidth(uint32_t code, int size, uint32_t style) const
{
    const CharacterInfo* info = FindCharacter(code, size, style, false);
    return info ? info->width * m_Kerning : 0.0f;
}

bool Font::HasCharacterInTexture(uint32_t code, int size, uint32_t style) const
{
    return FindCharacter(code, size, style, true) != nullptr;
}

// A dynamic font is taken to have any code from 32 up, without looking for a glyph; control codes
// such as 10 are refused.
bool Font::HasCharacter(uint32_t code, int size, uint32_t style) const
{
    if (IsDynamic())
        return code >= 32;
    return HasCharacterInTexture(code, size, style);
}

// Scales in proportion: a spacing of 18 at font size 16 gives 36 at size 32. Size 0 means the
// font's own size, and the second test avoids dividing by zero.
float Font::GetLineSpacing(int size) const
{
    if (size != 0 && m_FontSize != 0)
        return m_LineSpacing * float(size) / float(m_FontSize);
    return m_LineSpacing;
}

// The inverse of GetLineSpacing: 16 * 36 / 18 = 32.
float Font::GetFontSizeForLineSpacing(float lineSpacing) const
{
    return float(m_FontSize) * lineSpacing / m_LineSpacing;
}

// The binary search needs the pairs in ascending order of first, then second character. A pair
// that is not listed adds 0.
float Font::GetKerningForPair(uint16_t first, uint16_t second) const
{
    const auto& pairs = m_KerningValues.pairs;
    const auto key = std::make_pair(first, second);
    const auto at = std::lower_bound(pairs.begin(), pairs.end(), key,
                                     [](const KerningPair& entry, const std::pair<UInt16, UInt16>& wanted) {
                                         return entry.first < wanted;
                                     });
    return at != pairs.end() && at->first == key ? at->second : 0.0f;
}

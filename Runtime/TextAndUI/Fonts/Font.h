#pragma once
// Font: the asset every text drawer measures and draws glyphs with. A static
// font is a texture made when the game was built plus one glyph record
// (CharacterInfo) per character; a dynamic font (m_ConvertCase -2) carries a
// font file, or names installed fonts, and renders glyphs through FreeType
// into an Alpha8 texture it owns and repacks (FontTexture.cpp, FontFaces.h).
//
//   font->RequestCharactersInTexture(text, length, 32, kStyleNormal);  // glyphs into the texture
//   Rectf vert, uv; bool flipped;
//   font->GetCharacterRenderInfo('Z', 32, kStyleNormal, vert, uv, flipped);
//
// Queries at the font's own size and style of characters below 256 are one
// array access; others are a binary search. Main thread only, except that the
// loading thread runs the readers on a font nobody sees yet.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Containers/STLAllocator.h"
#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Names/NamedObject.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/TextAndUI/Fonts/FontFaces.h"

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

class Material;
class Texture;
struct TextFormatChange;

// FontStyle bits.
enum FontStyle : uint32_t
{
    kStyleNormal = 0,
    kStyleBold = 1,
    kStyleItalic = 2,
    kStyleBoldAndItalic = 3,
};

// m_ConvertCase of a dynamic font.
constexpr int kDynamicFont = -2;

// One glyph record. The first 48 bytes and flipped are what scripts see.
struct CharacterInfo
{
    int32_t index = -1;  // character code minus the font's m_AsciiStartOffset; -1 unset
    Rectf uv;            // where the glyph lies in the texture
    Rectf vert;          // the quad from the pen on the base line; height negative when upright
    float width = 0.0f;  // advance
    int32_t size = 0;    // rendered pixel size; 0 is the font's m_FontSize
    int32_t style = 0;   // FontStyle bits it was rendered with
    int32_t lastUsedFrame = 0;  // FontFrameCounter when it went into the dynamic texture
    bool flipped = false;       // stored turned in the texture

    static const char* GetTypeString() { return "CharacterInfo"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 44; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // The lookup order: index and style unsigned, size signed.
    bool operator<(const CharacterInfo& other) const;
};

// One stored kerning entry: the advance added between first and second.
typedef std::pair<std::pair<UInt16, UInt16>, float> KerningPair;

// The kerning table, kept in stored order (sorted by first, then second) and
// searched by binary search; serialized as a "map".
struct KerningValues
{
    std::vector<KerningPair, stl_allocator<KerningPair, kMemFont>> pairs;
};

// The process-wide frame count that stamps glyphs added to dynamic textures;
// the player loop advances it once a frame, after the GUI events are dropped.
int GetFontFrameCounter();
void IncrementFontFrameCounter();

class Font : public NamedObject
{
    REGISTER_DERIVED_CLASS(Font, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef std::vector<CharacterInfo, stl_allocator<CharacterInfo, kMemFont>> CharacterInfos;
    typedef FontNameList FontNames;
    typedef FontFallbackList FallbackFonts;

    Font(MemoryLabel label, ObjectCreationMode mode);

    // Starts and stops FreeType and the installed-font registries (once per process).
    static void InitializeClass();
    static void CleanupClass();

    // ---- Object.
    void Reset() override;
    void FinishLoading(ObjectLoadMode loadMode) override;

    // ---- Glyph queries. A size equal to m_FontSize counts as 0; a static
    // font answers every size and style as 0 and 0, with an error.
    void GetCharacterRenderInfo(uint32_t code, int size, uint32_t style, Rectf& vert, Rectf& uv, bool& flipped) const;
    float GetCharacterWidth(uint32_t code, int size, uint32_t style) const;
    bool HasCharacterInTexture(uint32_t code, int size, uint32_t style) const;
    // A dynamic font has every code from the space on.
    bool HasCharacter(uint32_t code, int size, uint32_t style) const;
    float GetLineSpacing(int size = 0) const;
    float GetFontSizeForLineSpacing(float lineSpacing) const;
    // The kerning between two characters at m_FontSize; 0 without an entry.
    float GetKerningForPair(uint16_t first, uint16_t second) const;

    // Rebuilds both lookup tables from m_CharacterRects.
    void CacheRects();
    // Replaces the glyph records (the scripts' characterInfo) and rebuilds the lookups.
    void SetCharacterInfos(const CharacterInfos& infos);
    // Dynamic fonts only; an unchanged list changes nothing.
    void SetFontNames(const FontNames& names);

    // ---- The dynamic texture (FontTexture.cpp). The changes are taken over
    // and freed. True when every character is in the texture, or the font is static.
    bool RequestCharactersInTexture(const uint16_t* chars, int count, int size, uint32_t style,
                                    std::vector<TextFormatChange>* changes = nullptr);
    // The scripts' RequestCharactersInTexture: the same without format changes.
    bool CacheFontForText(const uint16_t* chars, int count, int size, uint32_t style)
    {
        return RequestCharactersInTexture(chars, count, size, style, nullptr);
    }
    // Empties the texture and every glyph record. Without a graphics device (a
    // tool's, or a font finished before graphics start) the texture is made
    // but nothing is uploaded; the first request once a device exists starts
    // the texture over on it (IsWaitingForDevice).
    bool ResetCachedTexture();
    // A dynamic font whose texture never reached a device, while one exists now.
    bool IsWaitingForDevice() const;

    // ---- Faces (FontFaces.cpp).
    // Opens the face of m_FontData (a dynamic font's own file).
    void LoadFontDataFace();
    // A glyph as 8-bit coverage: pixels (valid until the next render) or null,
    // its size and pitch, the quad from the pen and the advance.
    const uint8_t* RenderGlyph(uint32_t code, int size, uint32_t style, uint32_t& width, uint32_t& height,
                               int32_t& pitch, Rectf& vert, float& advance);
    FontFaceCache& GetFaceCache() { return m_FaceCache; }

    // ---- Fields.
    bool IsDynamic() const { return m_ConvertCase == kDynamicFont; }
    int GetConvertCase() const { return m_ConvertCase; }
    void SetConvertCase(int value) { m_ConvertCase = value; }
    int GetAsciiStartOffset() const { return m_AsciiStartOffset; }
    void SetAsciiStartOffset(int value) { m_AsciiStartOffset = value; }
    float GetKerning() const { return m_Kerning; }
    float GetLineSpacingField() const { return m_LineSpacing; }
    void SetLineSpacing(float value) { m_LineSpacing = value; }
    int GetFontSize() const { return m_FontSize; }
    void SetFontSize(int value) { m_FontSize = value; }
    float GetAscent() const { return m_Ascent; }
    void SetAscent(float value) { m_Ascent = value; }
    float GetPixelScale() const { return m_PixelScale; }
    void SetPixelScale(float value) { m_PixelScale = value; }
    int GetCharacterSpacing() const { return m_CharacterSpacing; }
    void SetCharacterSpacing(int value) { m_CharacterSpacing = value; }
    int GetCharacterPadding() const { return m_CharacterPadding; }
    void SetCharacterPadding(int value) { m_CharacterPadding = value; }
    uint32_t GetDefaultStyle() const { return m_DefaultStyle; }
    void SetDefaultStyle(uint32_t style) { m_DefaultStyle = style; }
    int GetFontRenderingMode() const { return m_FontRenderingMode; }
    void SetFontRenderingMode(int mode) { m_FontRenderingMode = mode; }
    PPtr<Material> GetMaterial() const { return m_DefaultMaterial; }
    void SetMaterial(PPtr<Material> material) { m_DefaultMaterial = material; }
    PPtr<Texture> GetTexture() const { return m_Texture; }
    void SetTexture(PPtr<Texture> texture) { m_Texture = texture; }
    const CharacterInfos& GetCharacterInfos() const { return m_CharacterRects; }
    CharacterInfos& GetCharacterInfosForWriting() { return m_CharacterRects; }
    const FontNames& GetFontNames() const { return m_FontNames; }
    FontNames& GetFontNamesForWriting() { return m_FontNames; }
    FallbackFonts& GetFallbackFonts() { return m_FallbackFonts; }
    dynamic_array<char>& GetFontData() { return m_FontData; }
    KerningValues& GetKerningValues() { return m_KerningValues; }
    uint32_t GetTextureWidth() const { return m_TextureWidth; }
    uint32_t GetTextureHeight() const { return m_TextureHeight; }
    uint32_t GetCellSize() const { return m_CellSize; }
    uint32_t GetCellIndex() const { return m_CellIndex; }

    // The packer's rectangles and corners, in the current cell's coordinates.
    struct PackedRect
    {
        int32_t x, y, width, height;
    };
    struct Corner
    {
        int32_t x, y;
        // By x + y, then x: the packer fills from the top-left corner outwards.
        bool operator<(const Corner& other) const
        {
            const int64_t a = int64_t(x) + y, b = int64_t(other.x) + other.y;
            return a != b ? a < b : x < other.x;
        }
    };
    typedef std::set<Corner, std::less<Corner>, stl_allocator<Corner, kMemFont>> CornerSet;
    // Where the next glyphs of the current cell may go.
    const CornerSet& GetFreeCorners() const { return m_FreeCorners; }

protected:
    ~Font() override;

private:
    // The record a query finds; null when none (step 5 of the lookup counts an
    // empty ascii slot as absent only for HasCharacterInTexture).
    const CharacterInfo* FindCharacter(uint32_t code, int size, uint32_t style, bool presenceOnly) const;
    void InsertIntoLookup(const CharacterInfo& info);
    void CloseFaces();
    // Legacy grid data (m_PixelScale below 0) in FinishLoading.
    void ResolveGridPixelScale();
    template <class TransferFunction>
    void TransferGridFont(TransferFunction& transfer);

    // The dynamic texture's steps.
    bool AddCharacterToTexture(uint32_t code, int size, uint32_t style);
    void AddCharacterInfo(const Rectf& uv, const Rectf& vert, float advance, uint32_t code, bool flipped, int size,
                          uint32_t style);
    void GrowTexture(int maxSize);
    void ResetPacker();
    bool IsRectFree(int32_t x, int32_t y, int32_t width, int32_t height) const;
    void UploadGlyph(const uint8_t* pixels, int x, int y, int width, int height);
    void NotifyTextureRebuilt();

    int32_t m_AsciiStartOffset;
    float m_Kerning;
    float m_LineSpacing;
    int32_t m_CharacterSpacing;
    int32_t m_CharacterPadding;
    int32_t m_ConvertCase;
    PPtr<Material> m_DefaultMaterial;
    CharacterInfos m_CharacterRects;
    PPtr<Texture> m_Texture;
    KerningValues m_KerningValues;
    float m_PixelScale;
    dynamic_array<char> m_FontData;
    int32_t m_FontSize;
    float m_Ascent;
    uint32_t m_DefaultStyle;
    FontNames m_FontNames;
    FallbackFonts m_FallbackFonts;
    int32_t m_FontRenderingMode;

    CharacterInfos m_AsciiLookup;
    std::vector<CharacterInfo> m_CharacterLookup;

    // The packer of the dynamic texture.
    uint32_t m_TextureWidth;
    uint32_t m_TextureHeight;
    uint32_t m_CellSize;
    uint32_t m_CellIndex;
    std::vector<PackedRect, stl_allocator<PackedRect, kMemFont>> m_PackedRects;
    CornerSet m_FreeCorners;
    CornerSet::iterator m_CornerCursor;

    FontFaceCache m_FaceCache;
};

#pragma once
// TextLayout: one string laid out with a font into one quad per character,
// triangle indices per rich-text material, the caret position in front of
// every character, the lines and the block's bounds. Lines break at line
// feeds, at tab stops past the wrap width and, with a wrap width, at the last
// space or tab before a character that would pass it (a line without one
// breaks between characters). Layout space: x to the right from the line's
// start, y downwards from the top of the first line.
//
//   dynamic_array<UIVertex> vertices(kMemTempAlloc);
//   TextLayout layout(text, font, white, 0, Vector2f(200, FLT_MAX), true, 0, 1.0f, 0, 4, true, 1.0f, true,
//                     false, &vertices);
//   layout.Prepare();                 // tags parsed, glyphs requested, arrays sized
//   layout.Run();                     // every character; false when it did not fit
//   Rectf bounds = layout.GetBounds();
//
// Character i owns vertices 4i..4i+3; tag characters, spaces, tabs and line
// breaks own empty quads (colour and uv0 zero). Only position, colour and
// uv0 are written, and only up to GetVertexCount(). At most 16382 characters are laid out (16-bit
// indices). One layout per generation; main thread only.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/TextAndUI/Text/TextFormatChange.h"
#include "Runtime/TextAndUI/Text/TextFormatStack.h"
#include "Runtime/TextAndUI/Text/UIVertex.h"
#include "Runtime/TextAndUI/Text/UTF16String.h"

#include <cstdint>
#include <vector>

class Font;

constexpr int kMaxTextMaterials = 8;
// Characters one 16-bit index range holds: four vertices each plus the final line break's.
constexpr int kMaxLaidOutCharacters = 16382;

class TextLayout
{
public:
    // extents: the wrap width (0 or less: none) and the height the text must fit in.
    // fontSize 0 is the font's own; tabSize is in spaces.
    TextLayout(const UTF16String& text, Font* font, ColorRGBA32 color, int fontSize, const Vector2f& extents,
               bool richText, int fontStyle, float lineSpacing, int alignment, int tabSize, bool pixelCorrect,
               float scale, bool convertColors, bool allowVerticalOverflow, dynamic_array<UIVertex>* vertices);

    // False when even the first line is taller than the height.
    bool Prepare();
    // True when everything fit.
    bool Run();

    Rectf GetBounds() const;
    int GetVertexCount() const { return int(m_VertexWrite - m_VertexBase); }
    int GetCharacterLimit() const { return m_CharLimit; }
    int GetMaterialCount() const { return m_MaterialCount; }
    float GetDefaultLineHeight() const { return m_DefaultLineHeight; }
    // The height of the line the run is on (where it stopped, when it did not fit).
    float GetLineHeight() const { return m_LineHeight; }
    float GetMaxWidth() const { return m_MaxWidth; }
    dynamic_array<uint16_t>& GetIndices(int material) { return m_MaterialIndices[material]; }
    const dynamic_array<Vector2f>& GetCursorPositions() const { return m_CursorPositions; }
    // Hands the cursor positions over (the layout keeps none), sparing a copy.
    void TakeCursorPositions(dynamic_array<Vector2f>& out) { out.swap(m_CursorPositions); }
    const dynamic_array<int>& GetLineStarts() const { return m_LineStarts; }
    const dynamic_array<float>& GetLineHeights() const { return m_LineHeights; }
    const dynamic_array<float>& GetAdvances() const { return m_Advances; }
    const std::vector<TextFormatChange>& GetFormatChanges() const { return m_Changes; }

private:
    float Round(float value) const;
    void WriteEmptyQuad();
    void AppendQuadIndices(int firstVertex, int material);
    ColorRGBA32 VertexColor(ColorRGBA32 color) const;
    // The font's answers for one glyph at the current size and style, rounded as the quads use them.
    struct GlyphMetrics
    {
        Rectf vert;
        Rectf uv;
        float advance = 0.0f;
        uint32_t stamp = 0;
        bool flipped = false;
    };
    const GlyphMetrics& GetGlyphMetrics(uint32_t code, const TextFormat& format);
    float CharHeight(int index) const;
    float MaxCharHeight(int first, int last) const;  // of first..last inclusive; 0 for an empty range
    void ShiftTextVertices(float dx, float dy, int firstCharacter, bool cursors, int characterCount);

    void ApplyFormatChanges();
    bool AddGlyph(uint32_t code);
    void AddSpace();
    bool AddTab();
    bool AddLineBreak();
    // Ends the line with the current character (a line break or a tab past the wrap width) as an empty quad.
    void CloseLineAtThisCharacter(bool shiftCursors);
    void StartNextLine();
    void AlignLine(float width, int first, int count);
    float GetBaselineOffset(float height) const;
    void AddLine(int start, float height);

    std::vector<TextFormatChange> m_Changes;
    dynamic_array<uint16_t> m_MaterialIndices[kMaxTextMaterials];
    dynamic_array<UIVertex>* m_Vertices;
    Font* m_Font;
    int m_PixelSize;
    UTF16String m_Text;
    int m_Alignment;
    float m_WrapWidth;
    float m_MaxHeight;
    bool m_RichText;
    bool m_PixelCorrect;
    int m_FontStyle;
    int m_TabWidth;
    float m_LineSpacing;
    float m_Scale;
    bool m_AllowVerticalOverflow;
    int m_NextChange;
    int m_Index;
    int m_PreviousChar;
    int m_WordStart;
    int m_LineStart;
    int m_CharLimit;
    int m_MaterialCount;
    float m_LineHeight;
    float m_LineWidth;
    float m_WordWidth;
    float m_WordEndX;
    float m_WordStartX;
    float m_SpaceRun;
    int m_SpaceCount;
    float m_MaxWidth;
    Vector3f m_Pen;
    TextFormatStack m_FormatStack;
    float m_DefaultLineHeight;
    std::vector<float> m_CharHeights;
    // Without format changes every character asks for the default line
    // height, and m_CharHeights stays empty.
    bool m_UniformCharHeights;
    float m_TopCharHeight;  // the line height the format stack's top asks for
    // Text is nearly all ASCII: its glyphs are asked of the font once per size and style.
    static constexpr uint32_t kCachedGlyphs = 128;
    GlyphMetrics m_Glyphs[kCachedGlyphs];
    GlyphMetrics m_UncachedGlyph;
    uint32_t m_GlyphStamp;
    int m_GlyphSize;
    uint32_t m_GlyphStyle;
    bool m_Fits;
    dynamic_array<Vector2f> m_CursorPositions;
    dynamic_array<int> m_LineStarts;
    dynamic_array<float> m_LineHeights;
    dynamic_array<float> m_Advances;
    UIVertex* m_VertexWrite;
    UIVertex* m_VertexBase;
    UIVertex* m_VertexEnd;
    bool m_SwapRedBlue;
};

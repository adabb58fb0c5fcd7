/*
 * Lays text out in two steps that must run in order: Prepare parses the tags, requests the glyphs
 * and sizes the arrays, then Run walks the code units with a pen whose y grows downwards. Each
 * code unit the walk handles, tags and white space included, takes four vertices, so a character's
 * quad is found at four times its index. A line's place is known only when it ends, so quads are
 * written at the pen first and shifted later for alignment, baseline and wrapping. A false result
 * means the text did not fit the height.
 */
#include "Runtime/TextAndUI/Text/TextLayout.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/TextAndUI/Fonts/Font.h"
#include "Runtime/TextAndUI/Text/RichTextParser.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr uint16_t kTab = 9;
constexpr uint16_t kLineFeed = 10;
constexpr uint16_t kSpace = 32;

int TruncateToInt(float value)
{
    // Values beyond this bound would not convert to int, so they go to the int limits. The negated
    // comparison also catches NaN, which gives 0.
    if (!(std::fabs(value) < 2147483520.0f))
        return std::isnan(value) ? 0 : (value > 0 ? INT32_MAX : INT32_MIN);
    return int(value);
}
} // namespace

TextLayout::TextLayout(const UTF16String& text, Font* font, ColorRGBA32 color, int fontSize, const Vector2f& extents,
                       bool richText, int fontStyle, float lineSpacing, int alignment, int tabSize, bool pixelCorrect,
                       float scale, bool convertColors, bool allowVerticalOverflow, dynamic_array<UIVertex>* vertices)
    : m_Vertices(vertices), m_Font(font), m_PixelSize(0), m_Text(text), m_Alignment(alignment),
      m_WrapWidth(extents.x), m_MaxHeight(extents.y), m_RichText(richText), m_PixelCorrect(pixelCorrect),
      m_FontStyle(fontStyle), m_TabWidth(tabSize), m_LineSpacing(lineSpacing), m_Scale(scale),
      m_AllowVerticalOverflow(allowVerticalOverflow), m_NextChange(0), m_Index(0),
      m_PreviousChar(-1), m_WordStart(0), m_LineStart(0), m_CharLimit(0), m_MaterialCount(1), m_LineHeight(0.0f),
      m_LineWidth(0.0f), m_WordWidth(0.0f), m_WordEndX(0.0f), m_WordStartX(0.0f), m_SpaceRun(0.0f), m_SpaceCount(0),
      m_MaxWidth(0.0f), m_FormatStack(color, 0, uint32_t(fontStyle)), m_DefaultLineHeight(0.0f),
      m_UniformCharHeights(false), m_TopCharHeight(0.0f), m_Glyphs{}, m_GlyphStamp(1), m_GlyphSize(0),
      m_GlyphStyle(uint32_t(fontStyle)), m_Fits(true),
      m_CursorPositions(kMemDynamicArray), m_LineStarts(kMemDynamicArray), m_LineHeights(kMemDynamicArray),
      m_Advances(kMemDynamicArray), m_VertexWrite(nullptr), m_VertexBase(nullptr), m_VertexEnd(nullptr),
      m_SwapRedBlue(false)
{
    // A base of 20 at scale 1.25 gives 25 pixels, with halves rounded up.
    const int baseSize = fontSize != 0 ? fontSize : font->GetFontSize();
    m_PixelSize = TruncateToInt(std::floor(float(baseSize) * scale + 0.5f));
    // The initialiser could give the stack only size 0, as the pixel size was not known yet. The
    // bottom entry must hold the real size, since every tag copies from it.
    m_FormatStack = TextFormatStack(color, m_PixelSize, uint32_t(fontStyle));
    m_GlyphSize = m_PixelSize;
    m_SwapRedBlue = convertColors && GetGraphicsCaps().needsToSwizzleVertexColors;
}

float TextLayout::Round(float value) const
{
    return m_PixelCorrect ? std::floor(value + 0.5f) : value;
}

// Call this once per object: m_TabWidth comes in as a number of spaces and leaves as a width, and
// a second call would multiply it again.
bool TextLayout::Prepare()
{
    if (m_RichText)
        ParseTextFormatChanges(m_Text, m_Changes, m_Scale);

    // Finds the smallest size used in the text, which sets the default line height below; larger
    // characters raise their own lines during the run.
    int minSize = INT32_MAX;
    m_MaterialCount = 1;
    for (TextFormatChange& change : m_Changes)
    {
        if (change.flags & kFormatSize)
            minSize = std::min(minSize, change.size == 0 ? m_PixelSize : TruncateToInt(m_Scale * float(change.size)));
        if (change.flags & (kFormatMaterial | kFormatImage))
        {
            // The material picks one of a fixed set of index arrays, so an index out of range
            // falls back to 0. Quads are checked too because they are drawn with a material of
            // their own.
            if (change.material < 0 || change.material >= kMaxTextMaterials)
            {
                WarningString(Format("Only %d materials are allowed per TextMesh.", kMaxTextMaterials));
                change.material = 0;
            }
            m_MaterialCount = std::max(m_MaterialCount, change.material + 1);
        }
    }
    minSize = std::min(minSize, m_PixelSize);

    // Requested on its own because the tab width needs the space's advance even if the text has no
    // space.
    const uint16_t space = kSpace;
    m_Font->RequestCharactersInTexture(&space, 1, m_PixelSize, uint32_t(m_FontStyle));
    // The font gets a copy, so m_Changes stays as it is for the run.
    std::vector<TextFormatChange> changes = m_Changes;
    m_Font->RequestCharactersInTexture(m_Text.text, m_Text.length, m_PixelSize, uint32_t(m_FontStyle), &changes);

    float spaceAdvance = m_Font->GetCharacterWidth(kSpace, m_PixelSize, uint32_t(m_FontStyle));
    if (spaceAdvance == 0.0f)
        spaceAdvance = 4.0f;
    m_TabWidth = TruncateToInt(float(m_TabWidth) * spaceAdvance);

    m_LineHeight = m_DefaultLineHeight = Round(m_Font->GetLineSpacing(minSize) * m_LineSpacing);
    m_CharHeights.clear();
    // Without tags every character has the default height, and the per-character list is neither
    // filled nor read.
    m_UniformCharHeights = m_Changes.empty();
    m_TopCharHeight = Round(m_Font->GetLineSpacing(m_FormatStack.Top().size) * m_LineSpacing);
    m_Pen = Vector3f(0.0f, 0.0f, 0.0f);
    m_CharLimit = m_Text.length;
    // Indices are 16 bits wide, so the vertex count is limited: 16382 characters need 65532
    // vertices and pass, one more needs 65536 and is cut. The sum is done in 64 bits so that a
    // huge length cannot overflow it.
    if (4 * int64_t(m_Text.length) + 4 > 65535)
        m_CharLimit = kMaxLaidOutCharacters;

    // Entries the run does not reach keep the pen's start and no advance.
    m_CursorPositions.resize(size_t(m_CharLimit) + 1, Vector2f(0.0f, 0.0f));
    m_Advances.resize(size_t(m_CharLimit) + 1, 0.0f);
    if (!m_UniformCharHeights)
        m_CharHeights.reserve(size_t(m_CharLimit) + 2);
    // The run writes position, colour and uv0 of every quad it reaches; the
    // rest of the array, and the other fields, are left as they come.
    m_Vertices->resize_uninitialized(4 * size_t(m_CharLimit) + 4);
    // These pointers go straight into the caller's array, which must not be resized until the run
    // is over.
    m_VertexWrite = m_VertexBase = m_Vertices->data();
    m_VertexEnd = m_VertexBase + m_Vertices->size();
    // A first line higher than the space already counts as not fitting.
    m_Fits = m_LineHeight <= m_MaxHeight;
    return m_Fits;
}

bool TextLayout::Run()
{
    // The loop includes m_CharLimit itself: that extra step acts as a line feed and closes the
    // last line. The character is read after ApplyFormatChanges because that call may move m_Index
    // past tags.
    for (m_Index = 0; m_Index <= m_CharLimit; ++m_Index)
    {
        if (!m_UniformCharHeights)
            ApplyFormatChanges();
        const uint16_t c = m_Index < m_CharLimit ? m_Text.text[m_Index] : kLineFeed;
        // Component by component: the pen's x was just stored alone, and one
        // wide load of x and y would wait for that store to retire.
        Vector2f& cursor = m_CursorPositions[size_t(m_Index)];
        cursor.x = m_Pen.x;
        cursor.y = m_Pen.y;
        if (c == kTab)
        {
            if (!AddTab())
                return false;
        }
        else if (c == kLineFeed)
        {
            if (!AddLineBreak())
            {
                // AddLineBreak reports that no further line has room, which does not matter at the
                // text's end. With height 50 and lines of 20, two lines fit although a third would
                // need 60; a break with more text behind it does not.
                m_Fits = m_Fits && m_Index == m_CharLimit;
                if (!m_AllowVerticalOverflow)
                    return m_Fits;
            }
        }
        else if (c == kSpace)
            AddSpace();
        else if (!AddGlyph(c))
            return false;
    }
    return m_Fits;
}

// Keeps four vertices per code unit for characters that draw nothing: all corners lie on the pen,
// transparent, and no triangles refer to them.
void TextLayout::WriteEmptyQuad()
{
    if (m_VertexWrite + 4 > m_VertexEnd)
        return;
    for (int v = 0; v < 4; ++v)
    {
        m_VertexWrite[v].position = m_Pen;
        m_VertexWrite[v].color = ColorRGBA32(0, 0, 0, 0);
        m_VertexWrite[v].uv0 = Vector2f(0.0f, 0.0f);
    }
    m_VertexWrite += 4;
}

// Two triangles share the corner first: 8 gives 9, 10, 8 and 10, 11, 8.
inline void TextLayout::AppendQuadIndices(int first, int material)
{
    dynamic_array<uint16_t>& indices = m_MaterialIndices[material];
    const size_t size = indices.size();
    // Doubling the capacity keeps long texts from reallocating for each quad. If the memory is
    // refused, this quad goes without triangles and the layout carries on.
    if (indices.capacity() < size + 6 && !indices.reserve(std::max(2 * indices.capacity(), size + 6))) [[unlikely]]
        return;
    indices.resize_uninitialized(size + 6);
    uint16_t* out = indices.data() + size;
    const uint16_t i = uint16_t(first);
    out[0] = uint16_t(i + 1);
    out[1] = uint16_t(i + 2);
    out[2] = i;
    out[3] = uint16_t(i + 2);
    out[4] = uint16_t(i + 3);
    out[5] = i;
}

ColorRGBA32 TextLayout::VertexColor(ColorRGBA32 color) const
{
    if (m_SwapRedBlue)
        std::swap(color.r, color.b);
    return color;
}

const TextLayout::GlyphMetrics& TextLayout::GetGlyphMetrics(uint32_t code, const TextFormat& format)
{
    // A new size or style makes all cached entries stale at once by raising the stamp, with no
    // need to clear the table.
    if (format.size != m_GlyphSize || format.style != m_GlyphStyle)
    {
        ++m_GlyphStamp;
        m_GlyphSize = format.size;
        m_GlyphStyle = format.style;
    }
    // Codes beyond the table share one entry that is refilled each time, so the returned reference
    // holds only until the next call.
    GlyphMetrics& glyph = code < kCachedGlyphs ? m_Glyphs[code] : m_UncachedGlyph;
    if (code < kCachedGlyphs && glyph.stamp == m_GlyphStamp)
        return glyph;
    Rectf vert;
    m_Font->GetCharacterRenderInfo(code, format.size, format.style, vert, glyph.uv, glyph.flipped);
    glyph.vert = Rectf(Round(vert.x), Round(vert.y), Round(vert.width), Round(vert.height));
    glyph.advance = Round(m_Font->GetCharacterWidth(code, format.size, format.style));
    glyph.stamp = m_GlyphStamp;
    return glyph;
}

// The list has entries up to the current character; an index outside it is answered by the nearest
// entry.
float TextLayout::CharHeight(int index) const
{
    if (m_UniformCharHeights)
        return m_DefaultLineHeight;
    if (m_CharHeights.empty())
        return m_LineHeight;
    return m_CharHeights[size_t(std::min<int64_t>(std::max(index, 0), int64_t(m_CharHeights.size()) - 1))];
}

// Both ends are included; an empty range gives 0.
float TextLayout::MaxCharHeight(int first, int last) const
{
    if (m_UniformCharHeights)
        return first <= last ? m_DefaultLineHeight : 0.0f;
    float height = 0.0f;
    for (int i = first; i <= last; ++i)
        height = std::max(height, CharHeight(i));
    return height;
}

// Moves characters already laid out. The vertex range ends at the write position and the caret
// range at the text's end, so a count that reaches too far touches nothing unwritten.
void TextLayout::ShiftTextVertices(float dx, float dy, int firstCharacter, bool cursors, int characterCount)
{
    if (characterCount <= 0 || firstCharacter < 0)
        return;
    UIVertex* vertex = m_VertexBase + 4 * int64_t(firstCharacter);
    UIVertex* end = std::min(vertex + 4 * int64_t(characterCount), m_VertexWrite);
    for (; vertex < end; ++vertex)
    {
        vertex->position.x += dx;
        vertex->position.y += dy;
    }
    if (!cursors)
        return;
    const int last = std::min(firstCharacter + characterCount, m_CharLimit + 1);
    for (int i = firstCharacter; i < last; ++i)
    {
        m_CursorPositions[size_t(i)].x += dx;
        m_CursorPositions[size_t(i)].y += dy;
    }
}

// Consumes the tags that start at the current character and leaves m_Index on the first character
// behind them. It loops because tags can follow each other directly, and because a quad's implicit
// end has the same position and no length. It adds one height per code unit, so the list stays in
// step with the index: "a<b>c" goes from index 1 to 4 and adds four.
void TextLayout::ApplyFormatChanges()
{
    bool applied = false;
    while (m_NextChange < int(m_Changes.size()) && m_Changes[size_t(m_NextChange)].position <= m_Index)
    {
        const TextFormatChange& change = m_Changes[size_t(m_NextChange)];
        const int first = m_Index;
        m_Index += std::max(change.length, 0);
        if (m_Index > m_CharLimit)
        {
            // A tag that runs past the text's end: what remains of it writes nothing.
            m_Index = m_CharLimit;
            for (int i = first; i < m_Index; ++i)
                m_CursorPositions[size_t(i)] = Vector2f(m_Pen.x, m_Pen.y);
            m_CharHeights.resize(size_t(m_Index) + 1, m_LineHeight);
            ++m_NextChange;
            return;
        }
        for (int i = first; i < m_Index; ++i)
        {
            m_CursorPositions[size_t(i)] = Vector2f(m_Pen.x, m_Pen.y);
            m_Advances[size_t(i)] = 0.0f;
            WriteEmptyQuad();
            m_CharHeights.push_back(m_LineHeight);
        }
        m_FormatStack.Apply(change);
        applied = true;
        // An opening quad takes over the empty quad just written for its last tag character. The
        // format is already pushed, so top has the quad's own colour, size and material.
        if ((change.flags & (kFormatClosing | kFormatImage)) == kFormatImage && m_VertexWrite - 4 >= m_VertexBase)
        {
            const TextFormat& top = m_FormatStack.Top();
            const float ascent = m_Font->GetAscent();
            float h = ascent;
            // The image stands on the baseline and is as high as the ascent at the current size:
            // ascent 12 in a font of size 16 becomes 24 at size 32. A font without a size of its
            // own uses the ascent unscaled.
            if (m_Font->GetFontSize() != 0 || m_Font->IsDynamic())
            {
                const float size = top.size != 0 ? float(top.size) : float(m_Font->GetFontSize());
                if (m_Font->GetFontSize() != 0)
                    h = size / float(m_Font->GetFontSize()) * ascent;
            }
            // Keeps the proportions of the texture rectangle; a height of 0 gives no width instead
            // of a division by zero.
            const float w = change.height != 0.0f ? change.width / change.height * h : 0.0f;
            const float topY = m_Pen.y + ascent - h;
            const float bottomY = m_Pen.y + ascent;
            UIVertex* quad = m_VertexWrite - 4;
            const Vector3f corners[4] = {Vector3f(m_Pen.x, topY, m_Pen.z), Vector3f(m_Pen.x + w, topY, m_Pen.z),
                                         Vector3f(m_Pen.x + w, bottomY, m_Pen.z), Vector3f(m_Pen.x, bottomY, m_Pen.z)};
            const Vector2f uvs[4] = {Vector2f(change.x, change.y + change.height),
                                     Vector2f(change.x + change.width, change.y + change.height),
                                     Vector2f(change.x + change.width, change.y), Vector2f(change.x, change.y)};
            const ColorRGBA32 color = VertexColor(top.color);
            for (int v = 0; v < 4; ++v)
            {
                quad[v].position = corners[v];
                quad[v].uv0 = uvs[v];
                quad[v].color = color;
            }
            m_Pen.x += Round(w);
            m_LineWidth = m_Pen.x;
            m_LineHeight = std::max(m_LineHeight, h);
            // m_Index is already past the tag, so the quad belongs to the character before it.
            AppendQuadIndices(4 * m_Index - 4, std::min(std::max(top.material, 0), kMaxTextMaterials - 1));
        }
        ++m_NextChange;
    }
    // The height is recomputed only after a format change; otherwise the last value holds for this
    // character too.
    if (applied)
        m_TopCharHeight = Round(m_Font->GetLineSpacing(m_FormatStack.Top().size) * m_LineSpacing);
    m_CharHeights.push_back(m_TopCharHeight);
}

// Places the glyph first and tests the wrap width afterwards, so on a wrap the glyph's quad is
// moved together with its word. Returns false when the next line has no room and overflow is not
// allowed.
bool TextLayout::AddGlyph(uint32_t code)
{
    const TextFormat& top = m_FormatStack.Top();
    const GlyphMetrics& glyph = GetGlyphMetrics(code, top);
    const Rectf& vert = glyph.vert;
    const Rectf& uv = glyph.uv;
    const float advance = glyph.advance;
    m_Advances[size_t(m_Index)] = advance;

    // The pairs must be sorted by first and second character for the binary search. Values are in
    // the font's own size: -1 at size 16 becomes -2 at 32 pixels.
    const KerningValues& kerning = m_Font->GetKerningValues();
    if (!kerning.pairs.empty() && m_PreviousChar != -1)
    {
        const auto first = uint16_t(m_PreviousChar), second = uint16_t(code);
        const auto at = std::lower_bound(kerning.pairs.begin(), kerning.pairs.end(), std::make_pair(first, second),
                                         [](const KerningPair& entry, const std::pair<UInt16, UInt16>& key) {
                                             return entry.first < key;
                                         });
        if (at != kerning.pairs.end() && at->first == std::make_pair(first, second))
        {
            float k = at->second;
            if (m_PixelSize != 0 && m_Font->GetFontSize() != 0)
                k = Round(float(m_PixelSize) * at->second / float(m_Font->GetFontSize()));
            m_Pen.x += k;
        }
    }

    if (m_VertexWrite + 4 <= m_VertexEnd)
    {
        UIVertex* quad = m_VertexWrite;
        quad[0].position = Vector3f(m_Pen.x + vert.x, m_Pen.y - vert.y, m_Pen.z);
        quad[1].position = Vector3f(m_Pen.x + vert.x + vert.width, m_Pen.y - vert.y, m_Pen.z);
        quad[2].position = Vector3f(m_Pen.x + vert.x + vert.width, m_Pen.y - (vert.y + vert.height), m_Pen.z);
        quad[3].position = Vector3f(m_Pen.x + vert.x, m_Pen.y - (vert.y + vert.height), m_Pen.z);
        quad[0].uv0 = Vector2f(uv.x, uv.y + uv.height);
        quad[1].uv0 = Vector2f(uv.x + uv.width, uv.y + uv.height);
        quad[2].uv0 = Vector2f(uv.x + uv.width, uv.y);
        quad[3].uv0 = Vector2f(uv.x, uv.y);
        // Exchanging two opposite corners mirrors the texture rectangle along its diagonal, for
        // glyphs stored turned.
        if (glyph.flipped)
            std::swap(quad[0].uv0, quad[2].uv0);
        const ColorRGBA32 color = VertexColor(top.color);
        for (int v = 0; v < 4; ++v)
            quad[v].color = color;
        m_VertexWrite += 4;
        AppendQuadIndices(4 * m_Index, std::min(std::max(top.material, 0), kMaxTextMaterials - 1));
    }
    m_LineHeight = std::max(m_LineHeight, CharHeight(m_Index));

    // A wrap width of 0 or less turns wrapping off.
    if (m_WrapWidth > 0.0f && m_Pen.x + advance > m_WrapWidth)
    {
        if (m_WordStart == m_LineStart)
        {
            // No space or tab since the line began: it breaks in front of this character.
            m_WordWidth = 0.0f;
            m_WordStart = m_Index;
            m_WordStartX = m_WordEndX = m_Pen.x;
        }
        // The closing line takes its height from its own characters alone, and the new line starts
        // with that of the word moving into it, so a large word does not stretch the line it
        // leaves.
        float h = m_WordStart > m_LineStart ? MaxCharHeight(m_LineStart, m_WordStart - 1) : CharHeight(m_LineStart);
        m_LineHeight = std::max(m_DefaultLineHeight, MaxCharHeight(m_WordStart, m_Index));
        bool stop = false;
        // If the next line has no room, the word is not moved: its characters so far stay on this
        // line and count for its height, and the current one is dropped.
        if (m_MaxHeight < m_Pen.y + h + m_LineHeight)
        {
            m_Fits = false;
            if (!m_AllowVerticalOverflow)
            {
                stop = true;
                h = std::max(h, MaxCharHeight(m_WordStart, m_Index - 1));
            }
        }
        const float d = GetBaselineOffset(h);
        if (d != 0.0f)
        {
            const int end = stop ? m_Index : m_WordStart;
            ShiftTextVertices(0.0f, d, m_LineStart, true, end - m_LineStart);
        }
        if (stop)
        {
            AddLine(m_LineStart, h);
            // Takes back the quad written above for the character that does not fit.
            if (m_VertexWrite - 4 >= m_VertexBase)
            {
                m_VertexWrite -= 4;
                // Its triangles go with it.
                dynamic_array<uint16_t>& indices = m_MaterialIndices[std::min(std::max(top.material, 0), kMaxTextMaterials - 1)];
                if (indices.size() >= 6)
                    indices.resize(indices.size() - 6);
            }
            // Spaces right before the dropped character are left out of both the width and the
            // shifted range.
            AlignLine(m_Pen.x - m_SpaceRun, m_LineStart, m_Index - m_SpaceCount - m_LineStart);
            m_MaxWidth = std::max(m_MaxWidth, m_Pen.x);
            m_Pen.y += h;
            return false;
        }
        AddLine(m_LineStart, h);
        // m_WordEndX is where the pen stood before the spaces in front of the word, so they do not
        // push the line off centre.
        AlignLine(m_WordEndX, m_LineStart, m_WordStart - m_LineStart);
        m_MaxWidth = std::max(m_MaxWidth, m_WordStartX);
        m_Pen.y += h;
        // Carries the word, current glyph included, to the start of the next line. With the word
        // at 55 and the pen at 95, everything moves left by 55 and the pen goes on from 40. The
        // baseline shift of the new line follows when that line closes.
        ShiftTextVertices(-m_WordStartX, h, m_WordStart, true, m_Index - m_WordStart + 1);
        m_LineStart = m_WordStart;
        m_Pen.x -= m_WordStartX;
        m_LineWidth = m_WordWidth;
        m_WordStartX = 0.0f;
    }

    m_SpaceCount = 0;
    m_PreviousChar = int(code);
    m_WordWidth += advance;
    m_Pen.x += advance;
    // Spaces enter the line's width once a glyph follows them, so spaces at a line's end stay out
    // of it.
    m_LineWidth += advance + m_SpaceRun;
    m_SpaceRun = 0.0f;
    return true;
}

// A space never wraps by itself, even past the wrap width; the next glyph does, with the word
// start recorded here as the place to break.
void TextLayout::AddSpace()
{
    WriteEmptyQuad();
    const TextFormat& top = m_FormatStack.Top();
    const float a = m_Font->GetCharacterWidth(kSpace, top.size, top.style);
    m_Advances[size_t(m_Index)] = a;
    // Recorded at the first space of a run, so that several in a row share one word end.
    if (m_SpaceRun == 0.0f)
        m_WordEndX = m_Pen.x;
    ++m_SpaceCount;
    m_WordStart = m_Index + 1;
    m_SpaceRun += a;
    m_WordWidth = 0.0f;
    m_Pen.x += a;
    m_WordStartX = m_Pen.x;
}

bool TextLayout::AddTab()
{
    if (m_SpaceRun == 0.0f)
        m_WordEndX = m_Pen.x;
    m_SpaceRun = 0.0f;
    m_SpaceCount = 0;
    // A tab width of 0 has no stops: the tab goes back to the line's start.
    float next = 0.0f;
    if (m_TabWidth != 0)
    {
        // Picks the next stop strictly beyond the pen: with width 20, a pen at 20 goes to 40 and
        // one at 45 to 60.
        const double stops = std::floor(double(m_Pen.x) / double(m_TabWidth));
        next = float(double(m_TabWidth) * (stops + 1.0));
    }
    // A stop beyond the wrap width turns the tab into a line break, and the text goes on at the
    // start of the next line.
    if (m_WrapWidth > 0.0f && m_WrapWidth < next)
    {
        CloseLineAtThisCharacter(true);
        if (m_MaxHeight < m_Pen.y + CharHeight(m_Index))
        {
            m_Fits = false;
            if (!m_AllowVerticalOverflow)
                return false;
        }
        StartNextLine();
        return true;
    }
    m_Advances[size_t(m_Index)] = next - m_Pen.x;
    m_Pen.x = m_LineWidth = next;
    WriteEmptyQuad();
    m_WordWidth = 0.0f;
    m_WordStartX = m_Pen.x;
    m_WordStart = m_Index + 1;
    return true;
}

// Expects m_Pen.y to have been moved down by whoever closed the previous line. The new line begins
// behind the current character.
void TextLayout::StartNextLine()
{
    m_LineHeight = m_DefaultLineHeight;
    m_WordStart = m_LineStart = m_Index + 1;
    m_Pen.x = 0.0f;
    m_LineWidth = 0.0f;
    m_SpaceRun = 0.0f;
    m_SpaceCount = 0;
}

// The empty quad comes first so that the shifted range, which includes this character, is fully
// written. shiftCursors applies to the baseline shift; the alignment moves the carets in either
// case.
void TextLayout::CloseLineAtThisCharacter(bool shiftCursors)
{
    WriteEmptyQuad();
    m_Advances[size_t(m_Index)] = 0.0f;
    AlignLine(m_LineWidth, m_LineStart, m_Index - m_LineStart + 1);
    const float d = GetBaselineOffset(m_LineHeight);
    if (d != 0.0f)
        ShiftTextVertices(0.0f, d, m_LineStart, shiftCursors, m_Index - m_LineStart + 1);
    AddLine(m_LineStart, m_LineHeight);
    m_MaxWidth = std::max(m_MaxWidth, m_LineWidth);
    m_Pen.y += m_LineHeight;
}

// False means that another line has no room. With overflow allowed the next line is started all
// the same, and the caller goes on.
bool TextLayout::AddLineBreak()
{
    CloseLineAtThisCharacter(false);
    const bool ok = !(m_MaxHeight < m_Pen.y + CharHeight(m_Index));
    if (!ok && !m_AllowVerticalOverflow)
        return false;
    StartNextLine();
    return ok;
}

// Sets the line against x = 0: it starts there, is centred on it or ends there. The caller adds
// the rectangle's offset.
void TextLayout::AlignLine(float width, int first, int count)
{
    float dx = 0.0f;
    if (m_Alignment == 1)
        dx = Round(-width / 2.0f);
    else if (m_Alignment == 2)
        dx = -width;
    if (dx != 0.0f)
        ShiftTextVertices(dx, 0.0f, first, true, count);
}

// How far a line's characters move down so that larger ones do not reach into the line above. For
// a dynamic font the height is turned back into a font size: 32 against 16 with ascent 12 gives (2
// - 1) * 12 = 12.
float TextLayout::GetBaselineOffset(float height) const
{
    if (!m_Font->IsDynamic())
        return height - m_DefaultLineHeight;
    if (m_Font->GetFontSize() == 0 || m_LineSpacing == 0.0f)
        return 0.0f;
    const float offset =
        Round((m_Font->GetFontSizeForLineSpacing(height / m_LineSpacing) / float(m_Font->GetFontSize()) - 1.0f) *
              m_Font->GetAscent());
    return std::isfinite(offset) ? offset : 0.0f;
}

void TextLayout::AddLine(int start, float height)
{
    m_LineStarts.push_back(start);
    m_LineHeights.push_back(height);
}

// The height is the pen's y, the sum of all closed lines, so this is meaningful after Run. x
// matches the shift AlignLine gave the widest line.
Rectf TextLayout::GetBounds() const
{
    const float width = Round(m_MaxWidth);
    float x = 0.0f;
    if (m_Alignment == 1)
        x = -Round(m_MaxWidth / 2.0f);
    else if (m_Alignment == 2)
        x = -Round(m_MaxWidth);
    return Rectf(x, 0.0f, width, m_Pen.y);
}
